// The "Visual Display" tab driven against the simulated board: monitoring ticks, the limits
// gauge and its drags, Easy Setup, the data log and the control dialog.
#include <sys/stat.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <qcustomplot.h>

#include "chart_export.h"
#include "data_log.h"
#include "main_form.h"
#include "simboard/board.h"
#include "simboard/usb_bus.h"
#include "usb_utils.h"

using namespace thermbench;
using namespace thermbench::ui;
using SimModel = simboard::SensorModel;

namespace {

// A write transfer cut down to what the tests compare. sensorWrites() keeps three data bytes and
// controlWrites() keeps two, so an expected list needs the same number of bytes for the defaulted
// == to match.
struct Write {
    int request;
    std::vector<int> data;  // the first three bytes of the data stage
    bool operator==(const Write&) const = default;
};

// Binary mode keeps the log's lone \r characters as they are. A file that cannot be opened gives
// an empty string, the same as an empty file, so a caller that cares about existence checks it
// separately.
std::string readAll(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

class VisualDisplayTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls init() before every test function and again before every data row, and
    // cleanup() after each, so each row starts with a fresh board and a fresh form.
    void init();
    void cleanup();

    void monitorTickPerSensor_data();
    void monitorTickPerSensor();
    void otiHysteresis();
    void aShutDownSensorIsNeitherChartedNorLogged();
    void setupStripChartsPerSensor();
    void gaugeReloadConversions_data();
    void gaugeReloadConversions();
    void gaugeCaptions_data();
    void gaugeCaptions();
    void gaugeWritesAndGaps_data();
    void gaugeWritesAndGaps();
    void mouseDragWritesBothSetpoints();
    void programValuesRaiseNoNotification();
    void easySetupStartsAndStops();
    void easySetupRestoresDraggedSetpoint();
    void logFilesByteForByte_data();
    void logFilesByteForByte();
    void logRestartMarker();
    void logRejectedNames_data();
    void logRejectedNames();
    void logWriteFailure();
    void logDelayAcrossMidnight();
    void logWritesOnlyReadingsTaken();
    void logLinesCarryTheTimeOfTheirReading();
    void logSensorChangeStartsANewHeader();
    void logDelayEntry_data();
    void logDelayEntry();
    void controlDialogOpening_data();
    void controlDialogOpening();
    void controlDialogChanges_data();
    void controlDialogChanges();
    void controlDialogOpensOnce();
    void stripHistoryIsCapped();
    void sensorChangeClearsCharts();
    void pointerOverGaugeAndCharts();
    void closingMainWindowUnloadsDialog();
    void slowBoardReadingsSitAtTheirTime();
    void ticksDuringACycleAreSkippedNotQueued();
    void handlerWaitsForTheRunningCycle();
    void chartSavesForReports();
    void chartFollowsUntilPannedOrZoomed();
    void legendHidesNoSamples();
    void samplingTextCountsThisRunAndStaysWhole();

  private:
    void chooseSensor(int index);
    // Runs whole monitoring cycles one after the other, each a simulated second later. Tests about
    // overlapping cycles call MonitorTick() directly instead.
    void tick(int count = 1);
    // What a monitoring cycle leaves for the log, without running one.
    void readingArrived() {
        ++form->state().ReadingCount;
        // The reading is marked as belonging to the sensor selected now. A reading taken from
        // another address is not one the log may write under the present sensor's header.
        form->state().ReadingAddress = form->state().DeviceAddress;
        form->state().ReadingTimeOfDay = timeOfDay;
    }
    // Both write getters empty the board's request list as they return, so a call also serves to
    // discard what came before. Calling one of them throws away the writes the other would have
    // found.
    std::vector<Write> sensorWrites();
    std::vector<Write> controlWrites();
    void setSetpoints(SimModel model, int thystCount, int otiCount);
    std::uint16_t reg(SimModel model, int pointer) {
        return board->sensor(model).registerValue(static_cast<std::uint8_t>(pointer));
    }
    VisualDisplayPage* page() const { return form->visualDisplayPage(); }
    LogPanel* log() const { return page()->logPanel(); }

    // Shared with the process-wide bus while plugged in. Tests use this pointer to set inputs and
    // inspect registers behind the form's back.
    std::shared_ptr<simboard::Board> board;
    // The board's clock in seconds. It stands still unless a test advances it, so conversions do
    // not depend on how fast the machine runs.
    double now = 0.0;
    // Seconds since midnight as the form sees them through its hook, for instance 43200 at noon.
    // It is independent of the board's clock: tick() advances that one only, and tests of the log
    // move this one themselves.
    double timeOfDay = 0.0;
    // The answer of the replaced file chooser. An empty string stands for a cancelled dialog.
    QString chosenFile;
    // Each message the form shows, as title, text and warning flag joined by bars, in the order
    // shown.
    QStringList messages;
    // Its hooks capture this object and read the members above, so cleanup() destroys the form
    // while they are still alive.
    std::unique_ptr<MainForm> form;
    // Lives as long as the test object, not one test. Log files append to what they find, so each
    // test and each data row that logs uses a file name of its own.
    QTemporaryDir dir;
};

void VisualDisplayTest::init() {
    setenv(simboard::UsbBus::kBoardsVariable, "", 1);
    // The bus is shared by the whole process, so a board left plugged in by an earlier test has to
    // go first.
    simboard::UsbBus::process().clear();
    board = std::make_shared<simboard::Board>();
    now = 1.0;
    // The clock is set before power-on, so the board's first conversion already runs on simulated
    // time.
    board->setClock([this] { return now; });
    board->ambient().fix(25.0);
    board->powerOn();
    // The board is on the bus before the form is built, so the form finds it when it starts.
    simboard::UsbBus::process().plug(0, board);
    messages.clear();
    chosenFile.clear();
    timeOfDay = 12 * 3600.0;

    MainForm::Hooks hooks;
    // QFAIL records the failure and returns from the lambda only. The running test goes on to its
    // end but counts as failed.
    hooks.onUsbFailure = [](std::int16_t) { QFAIL("USB failure"); };
    hooks.warn = [](const QString&) {};
    hooks.chooseLogFile = [this] { return chosenFile; };
    hooks.message = [this](const QString& title, const QString& text, bool warning) {
        // The bool is formatted as 1 or 0, so a plain error ends in "|0" and a warning in "|1".
        messages << QStringLiteral("%1|%2|%3").arg(title, text).arg(warning);
    };
    hooks.timeOfDay = [this] { return timeOfDay; };
    form = std::make_unique<MainForm>(std::move(hooks));
    form->show();
    // Mouse events and the visibility checks need a window that is really on screen. A failure
    // here makes Qt Test skip the test function.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Requests made while the form started are dropped, so a test sees only those it causes.
    board->clearRequests();
}

void VisualDisplayTest::cleanup() {
    // The form goes first, while its board is still plugged in, since it may still use the bus or
    // the hooks as it shuts down.
    form.reset();
    simboard::UsbBus::process().clear();
    board.reset();
}

// Selects a sensor the way a user does: over to the Read/Write tab, a choice in the list, and back
// to Visual Display. Index 0 is the KT410, 1 the KT420 and 2 the KT430, the same order as
// SimModel. The requests this causes are dropped.
void VisualDisplayTest::chooseSensor(int index) {
    auto* list = form->readWritePage()->devicePanel()->list();
    form->tabs()->setCurrentIndex(1);
    list->setCurrentIndex(index);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex(), so the signal
    // is raised by hand.
    emit list->activated(index);
    form->tabs()->setCurrentIndex(2);
    board->clearRequests();
}

// With 2 ms per request a KT420 cycle (34 requests) outlasts its 50 ms tick: samples placed by
// count would fall behind the clock; placed by the time of their cycle they keep up with it.
void VisualDisplayTest::slowBoardReadingsSitAtTheirTime() {
    chooseSensor(1);
    board->setLatency(std::chrono::milliseconds(2));
    QElapsedTimer elapsed;
    elapsed.start();
    // This loop runs on real time, because the latency of the board is real too. The simulated
    // clock stands still meanwhile.
    while (elapsed.elapsed() < 1500) {
        form->MonitorTick();
        // qWait() runs the event loop, which lets results from the worker reach the chart between
        // ticks.
        QTest::qWait(static_cast<int>(StripChart::kSampleSeconds * 1000));
    }
    // The last cycle has to finish before the time is taken, otherwise its sample could be missing
    // from the chart.
    form->monitorWorker()->waitIdle();
    const double seconds = elapsed.elapsed() / 1000.0;
    QVERIFY(form->skippedTicks() > 0);
    const StripChart* strip = page()->strip2();
    // A cycle of 68 ms begun at 0 is still running at the 50 ms tick, so the next starts near 100
    // ms. That makes about 15 samples in 1.5 s, and asking for 5 leaves room for a slow machine.
    QVERIFY(strip->sampleCount(0) >= 5);
    // Sample times count from the chart's first sample. Placed by count, 15 samples at 0.05 s
    // would end near 0.7 s, well before the lower bound of about 1.1 s, so the check tells the two
    // ways apart.
    const double newest = strip->sampleTime(0, strip->sampleCount(0) - 1);
    // The newest cycle started at most one cycle (about 70 ms) and a tick before the end.
    QVERIFY2(
        newest <= seconds && newest >= seconds - 0.4,
        qPrintable(QStringLiteral("newest sample at %1 s after %2 s").arg(newest).arg(seconds)));
    QVERIFY(page()->samplingStatus()->text().contains(QStringLiteral("skipped")));
}

void VisualDisplayTest::ticksDuringACycleAreSkippedNotQueued() {
    chooseSensor(1);
    board->setLatency(std::chrono::milliseconds(2));
    // The skips are measured as a difference, so that the count the form already holds does not
    // matter.
    const long skippedBefore = form->skippedTicks();
    form->MonitorTick();
    for (int i = 0; i < 5; ++i)
        form->MonitorTick();  // the first cycle is still running
    // The five extra ticks take far less than the 68 ms of the cycle, so all of them meet a busy
    // worker. A queued tick would run now and show up as more requests and a second sample.
    form->monitorWorker()->waitIdle();
    QCOMPARE(form->skippedTicks() - skippedBefore, 5L);
    // One cycle's requests, not six.
    QCOMPARE(board->requests().size(), std::size_t(34));
    QCOMPARE(page()->strip2()->sampleCount(0), 1);
}

// A handler that needs the board while a cycle runs waits for the cycle's end: the two never
// interleave their requests (a pointer write of one followed by a read of the other would read
// the wrong register).
void VisualDisplayTest::handlerWaitsForTheRunningCycle() {
    chooseSensor(1);
    board->setLatency(std::chrono::milliseconds(2));
    form->MonitorTick();
    // Waits until the first request is out. Without it openControl() could come before the worker
    // has begun, and the test would pass without any overlap.
    QTRY_VERIFY_WITH_TIMEOUT(!board->requests().empty(), 2000);
    form->openControl();  // reads the board control byte (0xEB)
    form->monitorWorker()->waitIdle();
    const auto requests = board->requests();
    // The list's size means "no control read found". The minimum taken in the loop replaces it
    // with the position of the first one.
    std::size_t controlAt = requests.size();
    std::size_t lastSensor = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].setup.request == USB_Utils::kControlReadRequest)
            controlAt = std::min(controlAt, i);
        else
            lastSensor = i;
    }
    QVERIFY(controlAt < requests.size());
    // The cycle has 34 requests, at positions 0 to 33. The control read can therefore come at
    // position 34 at the earliest.
    QCOMPARE(lastSensor, std::size_t(33));
    QVERIFY(controlAt > lastSensor);
}

void VisualDisplayTest::chartSavesForReports() {
    // Two areas, temperature and voltage. The pens name their area first, so pen 0 draws in the
    // temperature area and pens 1 and 2 in the voltage area. The quotes in one pen's name are
    // there to test CSV quoting.
    StripChart chart({{"T", -55, 127, "C"}, {"V", 0, 2.5, "V"}},
                     {{0, Qt::black, "Temp"}, {1, Qt::red, "Ain \"1\""}, {1, Qt::blue, "Ain2"}},
                     {{0, -1}, {-1, 0}});
    chart.resize(400, 300);
    for (int i = 0; i < 100; ++i) {
        // Samples start at 500 s but are shown from 0, since the chart counts from its first
        // sample. Sample 40 is at 502.0 s, appears at 2.000 and has the value 20 + 40 = 60, the
        // first row expected below.
        const double at = 500.0 + i * 0.05;
        chart.append(0, at, 20 + i);
        // This pen has a value at every second time only. In the CSV the odd rows keep its column
        // but leave the cell blank, as in "2.050,61,".
        if (i % 2 == 0) chart.append(1, at, 1.25);
        chart.append(2, at, 2.0);
    }
    // A hidden pen must leave no column in the export, neither in the header nor in the rows.
    chart.setPenVisible(2, false);
    // Only what is on screen: the last 60 s hold all 100 samples; look at 2 s to 3 s.
    chart.plot()->graph(0)->keyAxis()->setRange(2.0, 3.0);
    QString error;
    const QString csv = dir.filePath(QStringLiteral("shown.csv"));
    QVERIFY(saveChartCsv(chart, csv, error));
    // Both ends of the range are included: 2.000 to 3.000 in steps of 0.05 gives 21 rows. A quote
    // inside a name is doubled, as CSV requires.
    QCOMPARE(QString::fromStdString(readAll(csv)),
             QStringLiteral("time_s,\"Temp\",\"Ain \"\"1\"\"\"\n"
                            "2.000,60,1.25\n2.050,61,\n2.100,62,1.25\n2.150,63,\n2.200,64,1.25\n"
                            "2.250,65,\n2.300,66,1.25\n2.350,67,\n2.400,68,1.25\n2.450,69,\n"
                            "2.500,70,1.25\n2.550,71,\n2.600,72,1.25\n2.650,73,\n2.700,74,1.25\n"
                            "2.750,75,\n2.800,76,1.25\n2.850,77,\n2.900,78,1.25\n2.950,79,\n"
                            "3.000,80,1.25\n"));

    const QString png = dir.filePath(QStringLiteral("chart.png"));
    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    // The umask belongs to the process. With 022 a new file of mode 0666 ends up as 0644, which
    // makes the expected modes independent of the user's settings; the old mask is put back after
    // the exports.
    const mode_t mask = umask(022);
    QVERIFY2(saveChartPng(chart, png, error), qPrintable(error));
    QVERIFY(!QImage(png).isNull());
    QVERIFY2(saveChartPdf(chart, pdf, error), qPrintable(error));
    QVERIFY(readAll(pdf).starts_with("%PDF"));
    umask(mask);
    // Every export gets the mode a new file gets, as the CSV does.
    const auto mode = [](const QString& path) {
        // The structure starts zeroed, so if stat() fails the mode is 0 and the comparison fails
        // rather than using garbage. The mask 0777 removes the file type bits.
        struct stat info {};
        stat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 0777;
    };
    QCOMPARE(mode(png), mode_t(0644));
    QCOMPARE(mode(pdf), mode_t(0644));
    // A folder that cannot be written: a reason, and no file.
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/chart.png"));
    QVERIFY(!saveChartPng(chart, missing, error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(missing));
    // The CSV takes the same path: a folder that does not exist makes the save return false.
    QVERIFY(!saveChartCsv(chart, dir.filePath(QStringLiteral("no/such.csv")), error));
}

// Only a pan (a drag) or a zoom (the wheel) stops the chart following the newest samples; a right
// click, which opens the export menu, or a plain click does not.
void VisualDisplayTest::chartFollowsUntilPannedOrZoomed() {
    StripChart chart({{"T", -55, 127, "C"}}, {{0, Qt::black, "Temp"}}, {{0, -1}, {-1, 0}});
    chart.resize(400, 300);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    double at = 1000.0;
    const auto sample = [&] {
        chart.append(0, at, 20);
        at += 1.0;
    };
    const auto newestShown = [&] {
        // Samples are one second apart and the first sits at 0, so the newest is at count minus
        // one: 99 after 100 samples. Whole seconds are exact in a double, which is why == works
        // here.
        return chart.plot()->xAxis->range().upper == chart.sampleCount(0) - 1;
    };
    // 100 samples span more than the 60 s on screen, so the range has had to scroll before the
    // first check.
    for (int i = 0; i < 100; ++i)
        sample();
    QVERIFY(newestShown());
    QWidget* plot = chart.plot();
    const QPoint middle = plot->rect().center();
    QTest::mouseClick(plot, Qt::RightButton, {}, middle);
    QTest::mouseClick(plot, Qt::LeftButton, {}, middle);
    // Each action is followed by another sample, because appending is what moves the range.
    // Without it a chart that had stopped following would still show the newest sample.
    sample();
    QVERIFY(chart.following());
    QVERIFY(newestShown());

    // A press, a move of 60 pixels and a release make a pan. The two clicks above had no movement
    // between press and release.
    QTest::mousePress(plot, Qt::LeftButton, {}, middle);
    QTest::mouseMove(plot, middle + QPoint(60, 0));
    QTest::mouseRelease(plot, Qt::LeftButton, {}, middle + QPoint(60, 0));
    sample();
    QVERIFY(!chart.following());
    QVERIFY(!newestShown());

    // A double click makes the chart follow again, which also sets up the wheel check below.
    QTest::mouseDClick(plot, Qt::LeftButton, {}, middle);
    sample();
    QVERIFY(chart.following());
    QVERIFY(newestShown());

    // An angle delta of 120 is one notch of a usual wheel. The event is built by hand and sent
    // straight to the plot, so no real pointer has to be over it.
    QWheelEvent wheel(middle, plot->mapToGlobal(middle), {}, {0, 120}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &wheel);
    sample();
    QVERIFY(!chart.following());
    QVERIFY(!newestShown());
}

// The legends sit beside the area titles, not over the plot, where the newest samples of the top
// pens (the setpoints at 75 and 80 C) scroll in.
void VisualDisplayTest::legendHidesNoSamples() {
    chooseSensor(1);
    tick();
    StripChart* chart = page()->strip2();
    // QCustomPlot computes its layout during a replot. Before one, the legend's rectangle could be
    // empty or out of date.
    chart->plot()->replot();
    for (int area = 0; area < 2; ++area) {
        const QRect legend = chart->legend(area)->outerRect();
        QVERIFY(legend.isValid());
        // Each legend is compared with the plot rectangles of both areas, since a legend leaving
        // its own area could cover the other one.
        for (QCPAxisRect* plotArea : chart->plot()->axisRects())
            QVERIFY2(!legend.intersects(plotArea->rect()),
                     qPrintable(QStringLiteral("legend %1 over a plot").arg(area)));
        QVERIFY(chart->plot()->rect().contains(legend));
    }
    // The temperature area has Temp, THyst and OTI; the voltage area has the four inputs of the
    // KT420.
    QCOMPARE(chart->legend(0)->itemCount(), 3);
    QCOMPARE(chart->legend(1)->itemCount(), 4);
}

// The grey text tells about the live view since it started (a return to the tab, or Easy Setup),
// and is shown whole whatever the count.
void VisualDisplayTest::samplingTextCountsThisRunAndStaysWhole() {
    chooseSensor(1);
    // Monitoring has to be running, so that leaving the tab and coming back counts as a new start
    // of the live view.
    QTest::mouseClick(page()->easySetupButton(), Qt::LeftButton);
    form->visualTimer()->stop();  // ticks are run here
    board->setLatency(std::chrono::milliseconds(2));
    form->MonitorTick();
    for (int i = 0; i < 3; ++i)
        form->MonitorTick();  // the first cycle is still running
    form->monitorWorker()->waitIdle();
    // The first of the four ticks runs and the other three find it busy.
    QCOMPARE(form->skippedTicks(), 3L);
    // Going away and back starts the live view anew, which sets the skip count to zero and empties
    // the text.
    form->tabs()->setCurrentIndex(1);
    form->tabs()->setCurrentIndex(2);
    QCOMPARE(form->skippedTicks(), 0L);
    QVERIFY(page()->samplingStatus()->text().isEmpty());

    QLabel* status = page()->samplingStatus();
    // With no skips the text ends at the rate, otherwise the count follows. The nine digits of the
    // last value test the widest text against the width of the label.
    for (long skipped : {0L, 7L, 1035L, 123456789L}) {
        page()->showSampling(12.9, skipped);
        QVERIFY(status->text().endsWith(skipped ? QStringLiteral("%1 skipped").arg(skipped)
                                                : QStringLiteral("readings/s")));
        QVERIFY2(status->fontMetrics().horizontalAdvance(status->text()) <=
                     status->contentsRect().width(),
                 qPrintable(status->text()));
    }
}

void VisualDisplayTest::tick(int count) {
    for (int i = 0; i < count; ++i) {
        now += 1.0;  // a conversion completes between ticks
        // Waits for the cycle to end, so the caller can check registers, charts and state at once.
        form->monitorTickAndWait();
    }
}

std::vector<Write> VisualDisplayTest::sensorWrites() {
    std::vector<Write> result;
    for (const auto& r : board->requests())
        if (!(r.setup.requestType & 0x80) && r.setup.index == 3)
            result.push_back({r.setup.request, {r.data[0], r.data[1], r.data[2]}});
    board->clearRequests();
    return result;
}

// Keeps the writes of the board control byte. Only the first two data bytes are compared, as the
// new value is sent in both.
std::vector<Write> VisualDisplayTest::controlWrites() {
    std::vector<Write> result;
    for (const auto& r : board->requests())
        if (r.setup.request == USB_Utils::kControlWriteRequest)
            result.push_back({r.setup.request, {r.data[0], r.data[1]}});
    board->clearRequests();
    return result;
}

// Writes straight to the simulated sensor, not through the form, so the form learns of it only
// when it reads. The counts are half degrees: 100 is 50 C and 140 is 70 C.
void VisualDisplayTest::setSetpoints(SimModel model, int thystCount, int otiCount) {
    const auto put = [&](int pointer, int count) {
        // A 9-bit two's complement count sits at the top of the 16-bit word. 100 becomes 0x3200;
        // 492, which is -20 in 9 bits, becomes 0xF600, or -10 C. The mask also lets a caller pass
        // a negative count.
        const int word = (count & 0x1FF) << 7;
        const std::uint8_t bytes[] = {std::uint8_t(pointer), std::uint8_t(word >> 8),
                                      std::uint8_t(word & 0xFF)};
        QVERIFY(board->sensor(model).i2cWrite(bytes));
    };
    put(2, thystCount);
    put(3, otiCount);
}

// All temperatures are multiples of a quarter degree, which float and double both hold exactly, so
// the test can compare without a tolerance.
void VisualDisplayTest::monitorTickPerSensor_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<double>("celsius");
    QTest::addColumn<bool>("onStrip2");
    QTest::addColumn<QList<int>>("ainPens");  // Strip2 pens that receive a voltage
    QTest::newRow("KT410") << 0 << 23.25 << false << QList<int>{};
    QTest::newRow("KT420 below zero") << 1 << -10.25 << true << QList<int>{1, 2, 3, 4};
    QTest::newRow("KT430") << 2 << 100.0 << true << QList<int>{1};
}

void VisualDisplayTest::monitorTickPerSensor() {
    QFETCH(int, entry);
    QFETCH(double, celsius);
    QFETCH(bool, onStrip2);
    QFETCH(QList<int>, ainPens);
    // Before any reading the gauge shows no figure.
    QCOMPARE(page()->gauge()->caption(), QStringLiteral("--.--C"));
    chooseSensor(entry);
    // The cast relies on the list entries and SimModel having the same order.
    const auto model = SimModel(entry);
    setSetpoints(model, 100, 140);
    // Input 1 is the KT420's Ain1, while the KT430's only input is taken from source 4. The
    // different voltages show which source was measured.
    board->setSourceVolts(model, 1, 0.625);
    board->setSourceVolts(model, 4, 2.5);
    board->ambient().fix(celsius);
    // Taken before the cycle, because measuring may change the configuration for a while and the
    // cycle has to put it back.
    const std::uint16_t cfg = reg(model, 1);
    tick();

    QCOMPARE(form->state().CurrentTemperature, float(celsius));
    StripChart* shown = onStrip2 ? page()->strip2() : page()->strip1();
    StripChart* hidden = onStrip2 ? page()->strip1() : page()->strip2();
    QVERIFY(shown->isVisible());
    QVERIFY(!hidden->isVisible());
    QCOMPARE(shown->lastSample(0), celsius);
    // The hidden chart must receive nothing at all, not even setpoints.
    for (int pen = 0; pen < hidden->penCount(); ++pen)
        QCOMPARE(hidden->sampleCount(pen), 0);
    // Setpoints: pens 1 and 2 on Strip1, 5 and 6 on Strip2.
    QCOMPARE(shown->lastSample(onStrip2 ? 5 : 1), 50.0);
    QCOMPARE(shown->lastSample(onStrip2 ? 6 : 2), 70.0);
    // For the KT410 the loop does not run at all, since Strip1 has no voltage pens. On Strip2 an
    // input the sensor lacks must stay without samples, not get zeros.
    for (int pen = 1; onStrip2 && pen <= 4; ++pen)
        QCOMPARE(shown->sampleCount(pen), ainPens.contains(pen) ? 1 : 0);
    if (!ainPens.isEmpty()) {
        // The first measured input: Ain1 (KT420) or the KT430's one input on pen 1.
        const float first = form->state().AinVolts[0];
        QCOMPARE(shown->lastSample(1), double(first));
        // 0.625 V is reported to two decimals as 0.63 for the KT420; the KT430 gives 2.5.
        QVERIFY(first == 0.63f || first == 2.5f);
    }
    QCOMPARE(reg(model, 1), cfg);  // configuration restored
    QCOMPARE(page()->gauge()->level(), float(celsius));
    QCOMPARE(page()->gauge()->caption(), gaugeCaption(float(celsius)));
}

void VisualDisplayTest::aShutDownSensorIsNeitherChartedNorLogged() {
    chooseSensor(1);
    const auto model = SimModel::KT420;
    board->ambient().fix(30.0);
    tick();
    StripChart* chart = page()->strip2();
    // The counts after one good cycle are the baseline: cycles during shutdown must leave both as
    // they are.
    const int samples = chart->sampleCount(0);
    const auto readings = form->state().ReadingCount;
    const auto putConfig = [&](std::uint8_t value) {
        // The first byte points at register 1, the configuration; the second is its new value.
        const std::uint8_t bytes[] = {1, value};
        QVERIFY(board->sensor(model).i2cWrite(bytes));
    };
    putConfig(0x01);  // ShtDwn: the registers freeze
    board->ambient().fix(60.0);
    tick(3);
    QCOMPARE(chart->sampleCount(0), samples);
    QCOMPARE(form->state().ReadingCount, readings);  // so the log writes nothing either
    // The ambient is now 60 C, but the last good reading stays in the state and is not replaced by
    // a frozen register value.
    QCOMPARE(form->state().CurrentTemperature, 30.0f);
    auto* sampling = page()->findChild<QLabel*>(QStringLiteral("lblSampling"));
    QCOMPARE(sampling->text(), QStringLiteral("KT420 shut down: not read"));
    QCOMPARE(reg(model, 1) & 0x01, 1);  // the cycle put it back as it was

    putConfig(0x00);
    // Once the shutdown bit is clear, readings must resume without selecting the sensor again.
    tick(2);
    QVERIFY(chart->sampleCount(0) > samples);
    QVERIFY(form->state().ReadingCount > readings);
}

void VisualDisplayTest::otiHysteresis() {
    setSetpoints(SimModel::KT410, 100, 140);  // Thyst 50, OTI 70
    struct Step {
        double celsius;
        bool alarm;
    };
    // The alarm sets on reaching 70, holds at 60 and 50.25, and clears on reaching 50. The two
    // steps at 60 C expect opposite results, which shows that the state depends on the path and
    // not on the temperature alone.
    for (const Step s : {Step{69.75, false}, Step{70.0, true}, Step{60.0, true}, Step{50.25, true},
                         Step{50.0, false}, Step{60.0, false}}) {
        board->ambient().fix(s.celsius);
        tick();
        QCOMPARE(page()->indicator()->state(), s.alarm);
        QCOMPARE(form->state().OtiActive, std::int16_t(s.alarm ? 1 : 0));
    }
    // Thyst above OTI: a temperature between them clears in the cycle that would set it.
    setSetpoints(SimModel::KT410, 160, 140);
    board->ambient().fix(75.0);
    tick();
    QVERIFY(!page()->indicator()->state());
}

void VisualDisplayTest::setupStripChartsPerSensor() {
    chooseSensor(1);
    auto* strip2 = page()->strip2();
    // Label numbers are not pen numbers. Labels 0 and 1 are the area titles, 2 to 5 the inputs and
    // 6 to 8 the temperature pens, while pen 0 is the temperature, 1 to 4 the inputs and 5 and 6
    // the setpoints.
    const QStringList kt420{"KT420 Temperature",
                            "KT420 Voltage",
                            "Ain1",
                            "Ain2",
                            "Ain3",
                            "Ain4",
                            "Temp",
                            "THyst",
                            "OTI"};
    for (int i = 0; i < 9; ++i)
        QCOMPARE(strip2->label(i), kt420[i]);
    for (int pen = 0; pen < 7; ++pen)
        QVERIFY(strip2->penVisible(pen));
    chooseSensor(2);
    const QStringList kt430{
        "KT430 Temperature", "KT430 Voltage", "Ain", "", "", "", "Temp", "THyst", "OTI"};
    for (int i = 0; i < 9; ++i)
        QCOMPARE(strip2->label(i), kt430[i]);
    // Blank labels alone are not enough: the pens of the missing inputs have to be hidden as well.
    for (int pen : {2, 3, 4})
        QVERIFY(!strip2->penVisible(pen));
    QVERIFY(strip2->penVisible(1));
    // The voltage legend is one entry wide, not four with three of them blank.
    strip2->plot()->replot();
    QCOMPARE(strip2->legend(1)->itemCount(), 1);
    const int oneEntry = strip2->legend(1)->outerRect().width();
    chooseSensor(1);
    strip2->plot()->replot();
    QCOMPARE(strip2->legend(1)->itemCount(), 4);
    // One entry must take less than half the width of four. That leaves room for margins but fails
    // if three blank entries were still laid out.
    QVERIFY2(oneEntry * 2 < strip2->legend(1)->outerRect().width(),
             qPrintable(QString::number(oneEntry)));
    chooseSensor(0);
    QVERIFY(page()->strip1()->isVisible());
    QVERIFY(!strip2->isVisible());
    QCOMPARE(page()->strip1()->label(0), QStringLiteral("KT410 Temperature"));
}

// The register holds half degrees in 9 bits, so 255 is 127.5 and 256 is -128. The gauge's scale
// runs from -55 to 127 and clips both.
void VisualDisplayTest::gaugeReloadConversions_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("celsius");  // as the gauge holds it, within its scale
    QTest::newRow("50") << 100 << 50.0;
    QTest::newRow("-10") << 492 << -10.0;
    QTest::newRow("127.5 at the scale's top") << 255 << 127.0;
    QTest::newRow("-128 at the scale's bottom") << 256 << -55.0;
    QTest::newRow("half degree") << 1 << 0.5;
}

void VisualDisplayTest::gaugeReloadConversions() {
    QFETCH(int, count);
    QFETCH(double, celsius);
    // Both setpoints get the same count, so every element of the gauge has to show the same
    // temperature whichever register it comes from.
    setSetpoints(SimModel::KT410, count, count);
    page()->RefreshLimitsGauge(1);
    auto* g = page()->gauge();
    // Elements 0 and 1 are range markers with a lower and an upper limit; 2 and 3 are the Thyst
    // and OTI sliders with a single value. The gauge's accessors act on the current element.
    for (int e = 0; e < 4; ++e) {
        g->setCurrentElement(e);
        QCOMPARE(e >= 2 ? g->value() : g->upperLimit(), celsius);
        if (e < 2) QCOMPARE(g->lowerLimit(), celsius);
    }
    // Reading the setpoints moves the register pointer to 2 and 3, so the refresh has to leave it
    // at 0 again.
    QCOMPARE(form->state().RegisterPointer, std::int16_t(0));
}

// Captions have two decimals. 0.125 is exact in binary and so a true tie, which goes to 0.13;
// -0.25 must keep its sign although its whole part is zero.
void VisualDisplayTest::gaugeCaptions_data() {
    QTest::addColumn<float>("celsius");
    QTest::addColumn<QString>("caption");
    QTest::newRow("fraction") << 23.25f << "23.25C";
    QTest::newRow("negative") << -5.5f << "-5.50C";
    QTest::newRow("zero") << 0.0f << "0.00C";
    QTest::newRow("hundred") << 100.0f << "100.00C";
    QTest::newRow("quarter below zero") << -0.25f << "-0.25C";
    QTest::newRow("half away from zero") << 0.125f << "0.13C";
}

void VisualDisplayTest::gaugeCaptions() {
    QFETCH(float, celsius);
    QFETCH(QString, caption);
    QCOMPARE(gaugeCaption(celsius), caption);
}

// Whole degrees sit in the high byte of the word. Thyst 60 is only 10 below OTI 70, less than the
// gap of 12, so it snaps to 70 - 16 = 54, or 0x3600. At 58 the distance is exactly 12 and it
// stays.
void VisualDisplayTest::gaugeWritesAndGaps_data() {
    QTest::addColumn<double>("fs");
    QTest::addColumn<double>("thyst");
    QTest::addColumn<double>("oti");
    QTest::addColumn<int>("moved");  // element reported
    QTest::addColumn<int>("thystWord");
    QTest::addColumn<int>("otiWord");
    // With FS 100 the gap is 12 and the snap 16.
    QTest::newRow("thyst too close snaps") << 100.0 << 60.0 << 70.0 << 2 << 0x3600 << 0x4600;
    QTest::newRow("oti too close snaps") << 100.0 << 50.0 << 60.0 << 3 << 0x3200 << 0x4200;
    QTest::newRow("thyst at the limit stays") << 100.0 << 58.0 << 70.0 << 2 << 0x3A00 << 0x4600;
    // With a full scale of 1 the gap is too small to matter, so the rows from here to the last
    // show rounding and sign only: 50.5 goes to 50, 51.5 to 52, and -10 is 0xF6 in the high byte.
    QTest::newRow("half rounds to even, down") << 1.0 << 50.5 << 70.0 << 2 << 0x3200 << 0x4600;
    QTest::newRow("half rounds to even, up") << 1.0 << 51.5 << 70.0 << 2 << 0x3400 << 0x4600;
    QTest::newRow("negative") << 1.0 << -10.0 << 20.0 << 2 << 0xF600 << 0x1400;
    QTest::newRow("small negative is zero") << 1.0 << -0.4 << 20.0 << 2 << 0x0000 << 0x1400;
    QTest::newRow("range marker moves both") << 100.0 << 40.0 << 80.0 << 0 << 0x2800 << 0x5000;
}

void VisualDisplayTest::gaugeWritesAndGaps() {
    QFETCH(double, fs);
    QFETCH(double, thyst);
    QFETCH(double, oti);
    QFETCH(int, moved);
    QFETCH(int, thystWord);
    QFETCH(int, otiWord);
    auto* g = page()->gauge();
    g->setFullScale(fs);
    // Row value 0 stands for a dragged range marker, whose lower limit is Thyst and whose upper
    // limit is OTI. Otherwise both sliders are set, and the one named by the row counts as moved.
    if (moved == 0) {
        g->setCurrentElement(0);
        g->setUpperLimit(oti);
        g->setLowerLimit(thyst);
    } else {
        g->setCurrentElement(2);
        g->setValue(thyst);
        g->setCurrentElement(3);
        g->setValue(oti);
    }
    // bargraph_move() takes the current element as the one the user moved. It has to be selected
    // last, because setting the values above changed the selection.
    g->setCurrentElement(moved);
    page()->bargraph_move();
    QCOMPARE(int(reg(SimModel::KT410, 2)), thystWord);
    QCOMPARE(int(reg(SimModel::KT410, 3)), otiWord);
    // Both registers are written, Thyst first, after every change.
    const auto writes = sensorWrites();
    QCOMPARE(writes.size(), std::size_t(2));
    QCOMPARE(writes[0].data[0], 2);
    QCOMPARE(writes[1].data[0], 3);
    // The range markers follow the moved slider (both sliders for a marker).
    g->setCurrentElement(2);
    const double t = g->value();
    g->setCurrentElement(3);
    const double o = g->value();
    for (int e : {0, 1}) {
        g->setCurrentElement(e);
        // Only the limit belonging to a moved slider is checked: the lower one after a Thyst move,
        // the upper one after an OTI move, both after a marker move.
        if (moved != 3) QCOMPARE(g->lowerLimit(), t);
        if (moved != 2) QCOMPARE(g->upperLimit(), o);
    }
}

void VisualDisplayTest::mouseDragWritesBothSetpoints() {
    // Easy Setup unlocks the sliders and sets Thyst to 50 and OTI to 70, where the drag begins.
    // Its timer is then stopped and its writes dropped, so only the requests of the drag are
    // counted.
    QTest::mouseClick(page()->easySetupButton(), Qt::LeftButton);
    form->visualTimer()->stop();
    sensorWrites();
    auto* g = page()->gauge();
    QCOMPARE(g->fullScale(), 127.0);  // FS: the scale's upper end
    QSignalSpy changed(g, &LinearGauge::changed);
    const int x = g->width() - 14;  // on the slider triangles
    // Turns a temperature into the pixel row of the scale and sends the event straight to the
    // gauge. The release passes no buttons, because a Qt event lists the buttons still held after
    // it.
    const auto send = [&](QEvent::Type type, double celsius, Qt::MouseButtons buttons) {
        const QPointF at(x, g->yForValue(celsius));
        QMouseEvent e(type, at, g->mapToGlobal(at), Qt::LeftButton, buttons, {});
        QApplication::sendEvent(g, &e);
    };
    // OTI from 70 to 95: far enough from Thyst 50 to stay.
    send(QEvent::MouseButtonPress, 70, Qt::LeftButton);
    send(QEvent::MouseMove, 85, Qt::LeftButton);
    send(QEvent::MouseMove, 95, Qt::LeftButton);
    QCOMPARE(changed.count(), 0);  // one notification, when the drag ends
    send(QEvent::MouseButtonRelease, 95, Qt::NoButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(g->currentElement(), 3);
    g->setCurrentElement(3);
    // A pixel is not a whole degree, so the drag may land one degree off 95. The register is
    // compared with what the gauge really holds, times 256 for the high byte.
    const int oti = int(std::nearbyint(g->value()));
    QVERIFY(std::abs(oti - 95) <= 1);
    QCOMPARE(int(reg(SimModel::KT410, 3)), oti * 256);
    QCOMPARE(int(reg(SimModel::KT410, 2)), 0x3200);
    QCOMPARE(sensorWrites().size(), std::size_t(2));
}

void VisualDisplayTest::programValuesRaiseNoNotification() {
    auto* g = page()->gauge();
    // The changed signal is for the user's drags. If values set by the program raised it too,
    // refreshing the gauge would write the setpoints back to the sensor.
    QSignalSpy changed(g, &LinearGauge::changed);
    setSetpoints(SimModel::KT410, 100, 140);
    page()->RefreshLimitsGauge(1);
    page()->bargraph_move();
    tick(3);
    // Sliders are locked until Easy Setup: a press and drag moves nothing.
    const QPoint at(g->width() - 14, g->yForValue(70));
    QTest::mousePress(g, Qt::LeftButton, {}, at);
    QTest::mouseRelease(g, Qt::LeftButton, {}, at + QPoint(0, 30));
    QCOMPARE(changed.count(), 0);
}

void VisualDisplayTest::easySetupStartsAndStops() {
    chooseSensor(1);
    // Puts samples on the chart first, so that the check for an empty chart after the click means
    // something.
    tick(2);
    sensorWrites();
    auto* button = page()->easySetupButton();
    QCOMPARE(button->text(), QStringLiteral("Easy Setup"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("Stop"));
    QVERIFY(form->state().MonitoringRunning);
    QVERIFY(form->visualTimer()->isActive());
    QCOMPARE(form->visualTimer()->interval(), 50);
    QCOMPARE(page()->strip2()->sampleCount(0), 0);  // cleared
    // Easy Setup writes 50 C to register 2 and then 70 C to register 3, whatever they held before.
    const std::vector<Write> expected{{0xE8, {2, 0x32, 0x00}}, {0xE8, {3, 0x46, 0x00}}};
    QCOMPARE(sensorWrites(), expected);
    auto* g = page()->gauge();
    g->setCurrentElement(2);
    QCOMPARE(g->value(), 50.0);
    g->setCurrentElement(3);
    QCOMPARE(g->value(), 70.0);

    tick(3);
    // Leaving the tab pauses the timer but does not end monitoring: the button still reads Stop,
    // and the return starts the timer again.
    form->tabs()->setCurrentIndex(1);
    QVERIFY(!form->visualTimer()->isActive());
    form->tabs()->setCurrentIndex(2);
    QVERIFY(form->visualTimer()->isActive());
    QCOMPARE(button->text(), QStringLiteral("Stop"));

    sensorWrites();
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(button->text(), QStringLiteral("Easy Setup"));
    QVERIFY(!form->state().MonitoringRunning);
    QVERIFY(!form->visualTimer()->isActive());
    // Stopping leaves the setpoints in the sensor as they are.
    QVERIFY(sensorWrites().empty());
    QCOMPARE(page()->strip2()->sampleCount(0), 3);  // kept
}

void VisualDisplayTest::easySetupRestoresDraggedSetpoint() {
    auto* button = page()->easySetupButton();
    QTest::mouseClick(button, Qt::LeftButton);
    auto* g = page()->gauge();
    g->setCurrentElement(3);
    // Stands in for a drag of OTI to 80, which is written as 0x5000.
    g->setValue(80);
    page()->bargraph_move();
    QCOMPARE(int(reg(SimModel::KT410, 3)), 80 * 256);
    // The first click stops monitoring and the second starts it again. It is the start that writes
    // 70 C over the dragged value, in the register and on the gauge.
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(int(reg(SimModel::KT410, 3)), 0x4600);
    g->setCurrentElement(3);
    QCOMPARE(g->value(), 70.0);
}

// Numbers have no zero before the point and a space in place of a plus sign, as in " .63v" and
// "-.25". The degree sign is the single byte 0xB0, and its literal ends before the C because C
// would otherwise be read as another hex digit.
void VisualDisplayTest::logFilesByteForByte_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<double>("celsius");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("KT410") << 0 << -0.25
                           << QByteArray(
                                  "\rKT410 Log File\r\r\nTime\tTemp\xB0"
                                  "C\r\n"
                                  "12:00:00\t-.25\xB0"
                                  "C\r\n"
                                  "12:00:01\t-.25\xB0"
                                  "C\r\n");
    QTest::newRow("KT420") << 1 << 23.25
                           << QByteArray(
                                  "\rKT420 Log File\r\r\nTime\tTemp\xB0"
                                  "C\tAin1\tAin2"
                                  "\tAin3\tAin4\r\n"
                                  "12:00:00\t 23.25\xB0"
                                  "C\t .63v\t 0v\t 0v\t 2.5v\r\n"
                                  "12:00:01\t 23.25\xB0"
                                  "C\t .63v\t 0v\t 0v\t 2.5v\r\n");
    QTest::newRow("KT430") << 2 << 100.0
                           << QByteArray(
                                  "\rKT430 Log File\r\r\nTime\tTemp\xB0"
                                  "C\tAin\r\n"
                                  "12:00:00\t 100\xB0"
                                  "C\t 2.5v\r\n"
                                  "12:00:01\t 100\xB0"
                                  "C\t 2.5v\r\n");
}

// The chosen file does not exist yet, so the expected bytes begin with the header and have no
// restart marker.
void VisualDisplayTest::logFilesByteForByte() {
    QFETCH(int, entry);
    QFETCH(double, celsius);
    QFETCH(QByteArray, expected);
    chooseSensor(entry);
    const auto model = SimModel(entry);
    board->setSourceVolts(model, 1, 0.625);
    board->setSourceVolts(model, 2, 0.0);
    board->setSourceVolts(model, 3, 0.0);
    board->setSourceVolts(model, 4, 2.5);
    board->ambient().fix(celsius);
    tick();  // before the log: not one of its lines
    chosenFile = dir.filePath(QStringLiteral("sensor%1.xls").arg(entry));
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    QVERIFY(form->logTimer()->isActive());
    // The log timer ticks far more often than lines are due; LogTick() decides by the reading and
    // the delay whether to write.
    QCOMPARE(form->logTimer()->interval(), 5);
    QCOMPARE(log()->loggingBox()->text(), QStringLiteral("Logging to File"));
    QVERIFY(!log()->makeLogButton()->isEnabled());
    // Delay 1: a reading within the second waits for it; no reading, no line.
    for (double t : {0.0, 0.5, 0.995, 1.0, 1.5}) {
        timeOfDay = 12 * 3600.0 + t;
        // At 0.995 there is a log tick without a new reading, so nothing may be written. The lines
        // come at 0.0 and 1.0; the readings at 0.5 and 1.5 are less than a second after the last
        // line.
        if (t != 0.995) tick();
        log()->LogTick();
    }
    QCOMPARE(QByteArray::fromStdString(readAll(chosenFile)), expected);
    QCOMPARE(log()->linesLabel()->text(), QStringLiteral(" 2"));
    QVERIFY(messages.isEmpty());
}

void VisualDisplayTest::logRestartMarker() {
    chosenFile = dir.filePath(QStringLiteral("restart.xls"));
    // Gives the file some content, which must stay. The new log goes behind it, set off by the
    // restart marker.
    QVERIFY(appendToFile(chosenFile.toStdString(), "old"));
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    QCOMPARE(QByteArray::fromStdString(readAll(chosenFile)),
             QByteArray("old\r\t\t\tRestart\rKT410 Log File\r\r\nTime\tTemp\xB0"
                        "C\r\n"));
    // Unchecking stops the lines; a new log starts the count afresh.
    QTest::mouseClick(log()->loggingBox(), Qt::LeftButton);
    QCOMPARE(log()->loggingBox()->checkState(), Qt::PartiallyChecked);
    QVERIFY(!log()->loggingBox()->isEnabled());
    QVERIFY(log()->makeLogButton()->isEnabled());
    QVERIFY(log()->linesLabel()->text().isEmpty());
    // Ten seconds is well past the delay and a fresh reading is there, so only the stopped logging
    // can hold the line back.
    timeOfDay += 10;
    tick();
    log()->LogTick();
    QVERIFY(!QByteArray::fromStdString(readAll(chosenFile)).contains("12:00"));

    // A count of seven digits stays between its captions.
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    QLabel* count = log()->linesLabel();
    // The label's own text carries the count: the next line adds one to what stands there, so
    // 999999 reaches seven digits without writing a million lines.
    count->setText(QStringLiteral(" 999999"));
    timeOfDay += 10;
    readingArrived();
    log()->LogTick();
    QCOMPARE(count->text(), QStringLiteral(" 1000000"));
    auto* caption = log()->findChild<QLabel*>(QStringLiteral("Label8"));
    auto* lines = log()->findChild<QLabel*>(QStringLiteral("Label13"));
    const int captionEnd = caption->x() + caption->fontMetrics().horizontalAdvance(caption->text());
    // The count is right-aligned, so its text begins one text width left of the label's right
    // edge. The caption's text must end before that point.
    const int countStart =
        count->geometry().right() - count->fontMetrics().horizontalAdvance(count->text());
    QVERIFY2(captionEnd < countStart,
             qPrintable(QStringLiteral("%1 %2").arg(captionEnd).arg(countStart)));
    QVERIFY(count->geometry().right() < lines->x());
}

// The name must end in ".xls" in lower case. Having it somewhere in the middle is not enough.
void VisualDisplayTest::logRejectedNames_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("upper case") << "log.XLS";
    QTest::newRow("more behind") << "log.xls.txt";
}

void VisualDisplayTest::logRejectedNames() {
    QFETCH(QString, name);
    chosenFile = dir.filePath(name);
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    QCOMPARE(messages, QStringList{"There was a Problem!|Either an invalid filename or no file "
                                   "was selected, no settings were loaded.|1"});
    // A refused name leaves no trace: no path in the state, no file on disk and no running timer,
    // and a new attempt is possible.
    QVERIFY(form->state().LogFilePath.empty());
    QVERIFY(!QFile::exists(chosenFile));
    QVERIFY(!form->logTimer()->isActive());
    QCOMPARE(log()->loggingBox()->text(), QStringLiteral("Not Logging to File"));
    QVERIFY(log()->makeLogButton()->isEnabled());
    // A cancelled dialog changes nothing.
    chosenFile.clear();
    messages.clear();
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    QVERIFY(messages.isEmpty());
}

void VisualDisplayTest::logWriteFailure() {
    // A full device behind an accepted name.
    chosenFile = dir.filePath(QStringLiteral("full.xls"));
    // On Linux every write to /dev/full fails with "no space left". The link gives it a name that
    // the log accepts.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), chosenFile));
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    QVERIFY(messages.isEmpty());  // the header's failure shows at the first line
    tick();
    log()->LogTick();
    QCOMPARE(messages, QStringList{"Error|There has been a problem writing to the log file.\n"
                                   "This file may be locked by another application.\n"
                                   "The disk is full.|0"});
    // The failure ends logging by emptying the path and freeing the button, although the log timer
    // goes on ticking.
    QVERIFY(form->state().LogFilePath.empty());
    QCOMPARE(log()->loggingBox()->checkState(), Qt::PartiallyChecked);
    QVERIFY(!log()->loggingBox()->isEnabled());
    QVERIFY(log()->makeLogButton()->isEnabled());
    QVERIFY(form->logTimer()->isActive());
    // Five seconds later a line would be due again, so a second message would show that logging
    // had not really ended.
    timeOfDay += 5;
    tick();
    log()->LogTick();  // nothing more to report
    QCOMPARE(messages.size(), 1);
}

void VisualDisplayTest::logDelayAcrossMidnight() {
    chosenFile = dir.filePath(QStringLiteral("midnight.xls"));
    log()->delayEntry()->setText(QStringLiteral("2"));
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    // Every 5 ms from 23:59:50 to 00:00:10, with a reading every 50 ms.
    int ticks = 0;
    // Twenty seconds in steps of 5 ms are about 4000 log ticks. Every tenth brings a reading, as
    // the live view's 50 ms would.
    for (double t = 86390.0; t < 86410.0; t += 0.005) {
        timeOfDay = t >= 86400.0 ? t - 86400.0 : t;
        if (ticks++ % 10 == 0) readingArrived();
        log()->LogTick();
    }
    const std::string bytes = readAll(chosenFile);
    const auto lines = std::count(bytes.begin(), bytes.end(), '\n') - 2;
    // Lines fall at 23:59:50, 52, 54, 56 and 58, then at 00:00:00 and on to 00:00:08. Between
    // 86398 and 0 the plain difference is negative, yet it has to count as 2 s.
    QCOMPARE(lines, 10);  // one line per 2 s, midnight included
    QVERIFY(bytes.find("23:59:58") != std::string::npos);
    QVERIFY(bytes.find("00:00:00") != std::string::npos);
    QVERIFY(bytes.find("00:00:01") == std::string::npos);
}

// A line stands for a monitoring cycle that ran: on the Read/Write tab the live view stops, and
// the log stops with it however long its timer keeps ticking.
void VisualDisplayTest::logWritesOnlyReadingsTaken() {
    chosenFile = dir.filePath(QStringLiteral("paused.xls"));
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    const auto lines = [this] {
        const std::string bytes = readAll(chosenFile);
        return std::count(bytes.begin(), bytes.end(), '\n') - 2;  // the header's two
    };
    for (int second = 0; second < 3; ++second) {
        tick();
        log()->LogTick();
        timeOfDay += 1;
    }
    QCOMPARE(lines(), 3);
    form->tabs()->setCurrentIndex(1);
    // Fifteen seconds pass with the delay of 1 s long over. Without a new reading, the old one
    // must not be repeated under new times.
    for (int second = 0; second < 15; ++second) {
        log()->LogTick();
        timeOfDay += 1;
    }
    QCOMPARE(lines(), 3);
    QCOMPARE(log()->linesLabel()->text(), QStringLiteral(" 3"));
    form->tabs()->setCurrentIndex(2);
    // Back on the tab, one new cycle gives exactly one more line.
    tick();
    log()->LogTick();
    QCOMPARE(lines(), 4);
}

// A line carries the time its reading was taken and is due by that time: a reading taken before
// a pause that was not due then is not written later with the time of writing.
void VisualDisplayTest::logLinesCarryTheTimeOfTheirReading() {
    board->ambient().fix(30.0);
    chosenFile = dir.filePath(QStringLiteral("taken.xls"));
    log()->delayEntry()->setText(QStringLiteral("5"));
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    tick();
    log()->LogTick();  // 12:00:00
    // This reading is taken at 12:00:03.6, so with a delay of 5 it is not due. The ticks below run
    // on to 12:00:13.6, and judged by the time of writing it would become due on the way.
    timeOfDay += 3.6;
    board->ambient().fix(31.0);
    tick();
    log()->LogTick();                  // not due before 12:00:05
    form->tabs()->setCurrentIndex(1);  // the live view pauses
    for (int half = 0; half < 20; ++half) {
        timeOfDay += 0.5;
        log()->LogTick();
    }
    form->tabs()->setCurrentIndex(2);
    timeOfDay = 12 * 3600.0 + 20.7;
    board->ambient().fix(32.0);
    tick();
    // The line is written at 12:00:21.6 but must say 12:00:20, the second in which its reading was
    // taken.
    timeOfDay += 0.9;  // written in the next second
    log()->LogTick();
    QCOMPARE(QByteArray::fromStdString(readAll(chosenFile)),
             QByteArray("\rKT410 Log File\r\r\nTime\tTemp\xB0"
                        "C\r\n12:00:00\t 30\xB0"
                        "C\r\n12:00:20\t 32\xB0"
                        "C\r\n"));
}

// The KT420's lines have four more columns than the KT410's header: they get a header of their
// own, and no line mixes one sensor's temperature with the other's inputs.
void VisualDisplayTest::logSensorChangeStartsANewHeader() {
    board->ambient().fix(46.0);
    chosenFile = dir.filePath(QStringLiteral("change.xls"));
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    tick();
    log()->LogTick();
    // Logging goes on through the change of sensor; the file stays the same and only its columns
    // differ.
    chooseSensor(1);
    timeOfDay += 1;
    log()->LogTick();  // no KT420 reading yet
    board->ambient().fix(23.5);
    timeOfDay += 1;
    tick();
    log()->LogTick();
    // The new header comes with the first KT420 reading at 12:00:02, not with the change itself,
    // and it is set off by a blank line and the restart marker. No KT420 inputs were set here, so
    // the voltages are the board's own defaults.
    QCOMPARE(QByteArray::fromStdString(readAll(chosenFile)),
             QByteArray("\rKT410 Log File\r\r\nTime\tTemp\xB0"
                        "C\r\n12:00:00\t 46\xB0"
                        "C\r\n\r\t\t\tRestart\rKT420 Log File\r\r\nTime\tTemp\xB0"
                        "C\tAin1\tAin2\tAin3\tAin4\r\n12:00:02\t 23.5\xB0"
                        "C\t .5v\t 1v\t 1.5v\t 2v\r\n"));
    // The new header does not restart the count, which covers the lines of both sensors.
    QCOMPARE(log()->linesLabel()->text(), QStringLiteral(" 2"));
}

void VisualDisplayTest::logDelayEntry_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("delay");
    // Readings come at 0, 0.5, 1, 1.5, 2 and 2.5 s. A delay of 1 takes those at 0, 1 and 2; a
    // delay of 2.5 takes the first and the last; 0 and 0.5 take all six.
    QTest::addColumn<int>("lines");  // with a reading every 0.5 s for 3 s
    QTest::newRow("letters") << "x" << false << 1.0 << 3;
    QTest::newRow("empty") << "" << false << 1.0 << 3;
    QTest::newRow("negative") << "-1" << false << 1.0 << 3;
    // Typed a key at a time: the "3" was a delay.
    QTest::newRow("number and unit") << "3s" << false << 3.0 << 1;
    QTest::newRow("blank") << " " << false << 1.0 << 3;
    QTest::newRow("zero: every reading") << "0" << true << 0.0 << 6;
    QTest::newRow("fraction") << "2.5" << true << 2.5 << 2;
    QTest::newRow("point first") << ".5" << true << 0.5 << 6;
}

// A delay that is not a number of seconds is refused as the workbench's entries are: the entry
// turns red and the delay in effect stays.
void VisualDisplayTest::logDelayEntry() {
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QFETCH(double, delay);
    QFETCH(int, lines);
    QLineEdit* entry = log()->delayEntry();
    // Clearing the entry is itself a refused value and leaves the default of 1 s, which is why
    // that delay holds for the rows where nothing typed is accepted.
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, typed);
    QCOMPARE(entry->text(), typed);
    QCOMPARE(log()->delay(), delay);
    const QColor red(255, 150, 150);
    // Compares two conditions: the entry is red exactly when the text was refused. The tooltip
    // goes with it and is empty for an accepted value.
    QCOMPARE(entry->palette().color(QPalette::Base) == red, !accepted);
    QCOMPARE(entry->toolTip().isEmpty(), accepted);

    chosenFile = dir.filePath(QStringLiteral("delay %1.xls").arg(QTest::currentDataTag()));
    QTest::mouseClick(log()->makeLogButton(), Qt::LeftButton);
    for (int half = 0; half < 6; ++half) {
        timeOfDay = 12 * 3600.0 + half * 0.5;
        readingArrived();
        log()->LogTick();
    }
    const std::string bytes = readAll(chosenFile);
    QCOMPARE(std::count(bytes.begin(), bytes.end(), '\n') - 2, lines);
}

// The rows show the bits: 0x08 is Ain1/2, 0x04 Ain3/4, 0x10 the KT430 reference, 0x01 the KT420
// reference, 0x02 Vdd and 0x80 External. 0x8D is 0x80 + 0x08 + 0x04 + 0x01. With both 0x80 and
// 0x02 set, External is shown.
void VisualDisplayTest::controlDialogOpening_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<QList<bool>>("boxes");  // Ain12, Ain34, VrefExt30, VrefExt20
    QTest::addColumn<bool>("vdd");
    QTest::addColumn<bool>("external");
    QTest::newRow("0x8D") << 0x8D << QList<bool>{true, true, false, true} << false << true;
    QTest::newRow("0x00") << 0x00 << QList<bool>{false, false, false, false} << false << false;
    QTest::newRow("both CONVST bits")
        << 0x82 << QList<bool>{false, false, false, false} << false << true;
    QTest::newRow("0x1A") << 0x1A << QList<bool>{true, false, true, false} << true << false;
}

void VisualDisplayTest::controlDialogOpening() {
    QFETCH(int, byte);
    QFETCH(QList<bool>, boxes);
    QFETCH(bool, vdd);
    QFETCH(bool, external);
    // Set behind the form's back, so the dialog can know the byte only by reading it from the
    // board.
    board->setControlByte(std::uint8_t(byte));
    QTest::mouseClick(page()->controlButton(), Qt::LeftButton);
    frmControl* dialog = form->controlDialog();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Control"));
    const char* names[] = {"chkAin12", "chkAin34", "chkVrefExt30", "chkVrefExt20"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(dialog->box(names[i])->isChecked(), boxes[i]);
    QCOMPARE(dialog->option("optConHi")->isChecked(), vdd);
    QCOMPARE(dialog->option("optConVar")->isChecked(), external);
    QVERIFY(!dialog->controlsLoading());
    // Filling the boxes changes them just as a click would. The loading flag keeps those changes
    // from being written, so opening the dialog must leave the byte alone.
    QVERIFY(controlWrites().empty());
    QCOMPARE(int(board->controlByte()), byte);
}

// Only the bits of the clicked control change. Vdd on 0x8D clears 0x80 and sets 0x02, giving 0x0F;
// Ain3/4 off clears 0x04, giving 0x89. Bits without a control, as in 0x60, are kept.
void VisualDisplayTest::controlDialogChanges_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("written");
    QTest::newRow("Vdd") << 0x8D << "optConHi" << 0x0F;
    QTest::newRow("External") << 0x0F << "optConVar" << 0x8D;
    QTest::newRow("Ain1/2, bits 5 and 6 kept") << 0x60 << "chkAin12" << 0x68;
    QTest::newRow("Ain3/4 off") << 0x8D << "chkAin34" << 0x89;
    QTest::newRow("Vref KT430 on") << 0x00 << "chkVrefExt30" << 0x10;
    QTest::newRow("Vref KT420 off") << 0x8D << "chkVrefExt20" << 0x8C;
}

void VisualDisplayTest::controlDialogChanges() {
    QFETCH(int, byte);
    QFETCH(QString, control);
    QFETCH(int, written);
    board->setControlByte(std::uint8_t(byte));
    form->openControl();
    frmControl* dialog = form->controlDialog();
    // Drops everything recorded while the dialog opened, so only the click's write is left to
    // compare.
    controlWrites();
    auto* button = dialog->findChild<QAbstractButton*>(control);
    // On the indicator: a button takes clicks on its indicator and text only.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
    // The new byte goes out in the first two data bytes.
    const std::vector<Write> expected{{0xEC, {written, written}}};
    QCOMPARE(controlWrites(), expected);
    QCOMPARE(int(board->controlByte()), written);
}

void VisualDisplayTest::controlDialogOpensOnce() {
    board->setControlByte(0x8D);
    form->openControl();
    frmControl* first = form->controlDialog();
    board->clearRequests();
    // The dialog can be opened from both pages. With it already open, either button must lead to
    // the same one.
    QTest::mouseClick(form->readWritePage()->registersPanel()->ainControlButton(), Qt::LeftButton);
    QTest::mouseClick(page()->controlButton(), Qt::LeftButton);
    QCOMPARE(form->controlDialog(), first);
    QCOMPARE(form->findChildren<frmControl*>().size(), qsizetype(1));
    QVERIFY(board->requests().empty());  // not read again
    // Close unloads it; the next opening reads afresh.
    QTest::mouseClick(first->findChild<QPushButton*>(QStringLiteral("cmdClose")), Qt::LeftButton);
    // The dialog is destroyed from the event loop after the click, so the test waits for the
    // pointer to become null.
    QTRY_VERIFY(form->controlDialog() == nullptr);
    board->setControlByte(0x00);
    form->openControl();
    // The byte 0x8D had this box checked. Finding it unchecked shows that the new dialog read the
    // board again.
    QVERIFY(!form->controlDialog()->box("chkAin12")->isChecked());
}

void VisualDisplayTest::stripHistoryIsCapped() {
    StripChart chart({{"T", -55, 127, "C"}}, {{0, Qt::black, "Temp"}}, {{0, -1}, {-1, 0}});
    const int total = StripChart::kHistoryCap + 10000;
    for (int i = 0; i < total; ++i)
        chart.append(0, 1000.0 + i * StripChart::kSampleSeconds, i % 100);
    // The history may be trimmed in blocks, so the test asks only that at least the cap is kept
    // and that something was dropped.
    QVERIFY(chart.sampleCount(0) >= StripChart::kHistoryCap);
    QVERIFY(chart.sampleCount(0) < total);
    // The oldest samples are the ones to go; the newest must survive the trimming.
    QCOMPARE(chart.lastSample(0), double((total - 1) % 100));
    chart.clear();
    QCOMPARE(chart.sampleCount(0), 0);
}

void VisualDisplayTest::sensorChangeClearsCharts() {
    tick(2);
    chooseSensor(1);
    tick(3);
    // Strip1 was cleared although it is no longer the chart on show.
    QCOMPARE(page()->strip1()->sampleCount(0), 0);
    QCOMPARE(page()->strip2()->sampleCount(0), 3);
    chooseSensor(2);
    QCOMPARE(page()->strip2()->sampleCount(0), 0);
    // After the KT420, the KT430 refreshes only Ain1; Ain2-Ain4 keep the KT420's values.
    board->setSourceVolts(SimModel::KT420, 2, 1.0);
    chooseSensor(1);
    tick();
    const float ain2 = form->state().AinVolts[1];
    QVERIFY(ain2 > 0.9f);
    chooseSensor(2);
    tick();
    // An exact comparison is right here, because the value must be left untouched and not measured
    // again.
    QCOMPARE(form->state().AinVolts[1], ain2);
}

void VisualDisplayTest::pointerOverGaugeAndCharts() {
    chooseSensor(1);
    // Sends a move without buttons to the middle of the widget. The real pointer stays where it is
    // and plays no part.
    const auto moveOver = [](QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(w, &e);
    };
    moveOver(page()->gauge());
    // The hand is a custom bitmap set on the form, so the shape is BitmapCursor and not one of
    // Qt's standard hands.
    QVERIFY(form->cursor().shape() == Qt::BitmapCursor);  // the hand
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(page()->gauge(), &leave);
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    moveOver(page()->gauge());
    moveOver(page()->strip2()->plot());
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    for (const char* name : {"Label8", "Label13", "Label15"}) {
        // The hand is put back before each label, so every label has to restore the arrow by
        // itself.
        moveOver(page()->gauge());
        moveOver(log()->findChild<QWidget*>(QString::fromLatin1(name)));
        QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    }
    // Strip1 leaves the pointer alone.
    chooseSensor(0);
    moveOver(page()->gauge());
    moveOver(page()->strip1()->plot());
    QVERIFY(form->cursor().shape() == Qt::BitmapCursor);
}

void VisualDisplayTest::closingMainWindowUnloadsDialog() {
    form->openControl();
    // A QPointer turns null when its object is destroyed, so the test can see the deletion without
    // touching freed memory.
    QPointer<frmControl> dialog = form->controlDialog();
    QVERIFY(dialog);
    // Closing the form does not delete it, as the test still owns it, so the dialog has to be
    // unloaded by the close itself.
    form->close();
    QTRY_VERIFY(dialog.isNull());
}

// Supplies main() with a QApplication, which the widgets and the sent mouse events need.
QTEST_MAIN(VisualDisplayTest)
#include "visual_display_test.moc"
