/*
 * Builds the live view of a temperature sensor and turns gauge changes into register writes. A
 * reading goes through drawReading to the chart of its model, while the gauge and the indicator
 * are refreshed from the shared program state. In the other direction a gauge change runs
 * bargraph_move, which brings limits and setpoints into line and writes registers 2 and 3. Gauge
 * elements 2 and 3 are the THyst and OTI sliders and share their numbers with the registers;
 * elements 0 and 1 carry both as limits. Element and register are selected first and used
 * afterwards, so a selection must directly precede its access.
 */
#include "visual_display_page.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <cmath>

#include "chart_export.h"
#include "register_model.h"
#include "ui_style.h"

namespace thermbench::ui {

namespace {

// Rounded to four decimals, as fixed-point values are.
double round4(double v) {
    return std::round(v * 10000.0) / 10000.0;
}
// Whole numbers round halves to even (the default rounding mode).
double roundEven(double v) {
    // 2.5 gives 2 and 3.5 gives 4, where std::round would give 3 and 4.
    return std::nearbyint(v);
}

const QColor kTempPen{0, 128, 0};
const QColor kThystPen{0, 0, 255};
const QColor kOtiPen{255, 0, 0};

}  // namespace

StripChart* makeStrip1(QWidget* parent) {
    using Area = StripChart::Area;
    using Pen = StripChart::Pen;
    using Label = StripChart::Label;
    auto* chart = new StripChart(
        {Area{QStringLiteral("KT410 Temperature"), -55, 127, "°C"}},
        {Pen{0, kTempPen, QStringLiteral("Temp")}, Pen{0, kThystPen, QStringLiteral("THyst")},
         Pen{0, kOtiPen, QStringLiteral("OTI")}},
        {Label{0, -1}, Label{-1, 0}, Label{-1, 1}, Label{-1, 2}}, parent);
    chart->setObjectName(QStringLiteral("Strip1"));
    return chart;
}

// The order of pens and labels is a contract with the code below. Labels 0 and 1 are the area
// titles, 2 to 5 the pens 1 to 4, and 6 to 8 the pens 0, 5 and 6. SetupStripCharts rewrites labels
// 0 to 5 by index and drawReading appends by pen number, so a pen or label inserted in the middle
// would shift both.
StripChart* makeStrip2(QWidget* parent) {
    using Area = StripChart::Area;
    using Pen = StripChart::Pen;
    using Label = StripChart::Label;
    auto* chart = new StripChart(
        {Area{QStringLiteral("KT420 Temperature"), -55, 127, "°C"},
         // A word: a lone "V" turned on its side reads as ">".
         Area{QStringLiteral("KT420 Voltage"), 0, 2.6, "Volts"}},
        {Pen{0, kTempPen, QStringLiteral("Temp")}, Pen{1, QColor(0, 160, 160), "Ain1"},
         Pen{1, QColor(160, 0, 160), "Ain2"}, Pen{1, QColor(160, 120, 0), "Ain3"},
         Pen{1, QColor(90, 90, 90), "Ain4"}, Pen{0, kThystPen, QStringLiteral("THyst")},
         Pen{0, kOtiPen, QStringLiteral("OTI")}},
        {Label{0, -1}, Label{1, -1}, Label{-1, 1}, Label{-1, 2}, Label{-1, 3}, Label{-1, 4},
         Label{-1, 0}, Label{-1, 5}, Label{-1, 6}},
        parent);
    chart->setObjectName(QStringLiteral("Strip2"));
    return chart;
}

QString gaugeCaption(float celsius) {
    // Away from zero at the second decimal; no "-0.00".
    double v = std::round(static_cast<double>(celsius) * 100.0) / 100.0;
    // Negative zero compares equal to 0.0, so this assignment is not idle: it drops the sign that
    // -0.004 keeps when it is rounded to zero.
    if (v == 0.0) v = 0.0;
    return QString::number(v, 'f', 2) + QStringLiteral("C");
}

VisualDisplayPage::VisualDisplayPage(ProgramState& state, LinkNewComPort& link, Guard guard,
                                     QTimer* visualTimer, QTimer* timer1, LogPanel::Hooks logHooks,
                                     QWidget* parent)
    : QWidget(parent),
      state_(state),
      link_(link),
      guard_(std::move(guard)),
      visualTimer_(visualTimer) {
    label12_ = new QLabel(QStringLiteral("Selected Device:"), this);
    label12_->setObjectName(QStringLiteral("Label12"));
    label12_->setFont(uiFont(12, true));
    // Twips measured from the top of the tab control: the top edge is 480 - 420 = 60 twips, or 4
    // pixels, the left edge 24 pixels, and the size 140 by 22 pixels.
    label12_->setGeometry(pageRect(360, 480, 2100, 330));

    lblTemp_ = new QLabel(QStringLiteral("KT410"), this);
    lblTemp_->setObjectName(QStringLiteral("lblTemp"));
    lblTemp_->setFont(uiFont(12, true));
    setTextColour(lblTemp_, kDarkRed);
    lblTemp_->setGeometry(pageRect(2520, 480, 900, 330));

    gauge_ = new LinearGauge(this);
    gauge_->setObjectName(QStringLiteral("limits_gauge"));
    gauge_->setGeometry(pageRect(360, 960, 960, 4335));
    // No figure until a reading is taken: 0.00C would be a temperature nobody read.
    gauge_->setCaption(QStringLiteral("--.--C"));
    // Handlers that write registers are handed to guard_ as a callable. A direct call of
    // bargraph_move or EasySetup does not pass through it.
    connect(gauge_, &LinearGauge::changed, this, [this] { guard_([this] { bargraph_move(); }); });
    // A second, shorter gauge of the same scale at the same place, which nothing addresses; it
    // stays hidden, since shown it would only cover the lower part of the one in use.
    auto* lgauge2 = new LinearGauge(this);
    lgauge2->setObjectName(QStringLiteral("LGauge2"));
    lgauge2->setGeometry(pageRect(360, 960, 960, 3615));
    lgauge2->hide();

    auto* alert = new QGroupBox(QStringLiteral("Alert (comparator mode only)"), this);
    alert->setObjectName(QStringLiteral("AlertPanel"));
    alert->setFont(uiFont(6.25));
    alert->setGeometry(pageRect(1680, 960, 1695, 855));
    indicator_ = new StateIndicator(alert);
    indicator_->setObjectName(QStringLiteral("SSPanel11"));
    indicator_->setToolTip(
        QStringLiteral("Interrupt Status: Green=OK, Red=Bad, Invisible=Disabled"));
    // Plain pixels relative to the group box, not twips.
    indicator_->setGeometry(14, 19, 30, 30);
    otiText_ = new QLabel(QStringLiteral("OTI "), alert);
    otiText_->setObjectName(QStringLiteral("visualdisplaytext"));
    otiText_->setFont(uiFont(9.75, true));
    otiText_->setToolTip(
        QStringLiteral("Clicking will cause the bargraph to measure details of this parameter"));
    otiText_->setGeometry(54, 22, 50, 24);

    log_ = new LogPanel(state_, timer1, std::move(logHooks), this);
    log_->setFont(uiFont(7));
    // findChildren also returns nested widgets, so a font meant for a single one of them has to be
    // set after this loop or it would be overwritten.
    for (QWidget* w : log_->findChildren<QWidget*>())
        w->setFont(uiFont(8.25));
    log_->loggingBox()->setFont(uiFont(7.25));
    log_->setGeometry(pageRect(1680, 1920, 1695, 2055));

    // Small and grey between the log panel and the buttons: noticed when the board is slow.
    sampling_ = new QLabel(this);
    sampling_->setObjectName(QStringLiteral("lblSampling"));
    sampling_->setGeometry(pageRect(1680, 3990, 1695, 300));
    sampling_->setAlignment(Qt::AlignCenter);
    sampling_->setFont(uiFont(7));
    sampling_->setStyleSheet(QStringLiteral("color: #606060;"));

    cmdControl_ = new QPushButton(QStringLiteral("Ain Control"), this);
    cmdControl_->setObjectName(QStringLiteral("cmdControl"));
    cmdControl_->setGeometry(pageRect(1800, 4320, 1455, 375));

    command1_ = new QPushButton(QStringLiteral("Easy Setup"), this);
    command1_->setObjectName(QStringLiteral("Command1"));
    command1_->setFont(uiFont(8.25, true));
    command1_->setToolTip(QStringLiteral("Click for EasySetup"));
    command1_->setGeometry(pageRect(1800, 4800, 1455, 375));
    connect(command1_, &QPushButton::clicked, this, [this] { guard_([this] { EasySetup(); }); });

    strip1_ = makeStrip1(this);
    strip1_->setGeometry(pageRect(3480, 720, 5895, 4695));
    strip2_ = makeStrip2(this);
    strip2_->setGeometry(pageRect(3480, 720, 5895, 4695));
    // Both charts occupy the same rectangle, so one of them has to be hidden; SetupStripCharts
    // swaps them by model.
    strip2_->hide();
    addChartExportMenu(*strip1_);
    addChartExportMenu(*strip2_);
}

void VisualDisplayPage::clearCharts() {
    strip1_->clear();
    strip2_->clear();
}

// With reloadSetpoints equal to 1 the setpoints are first read from the board, register 3 and then
// 2, and copied into the limits. With another value the link is not used and only level and
// caption follow the program state.
void VisualDisplayPage::RefreshLimitsGauge(int reloadSetpoints) {
    if (reloadSetpoints == 1) {
        double oti = 0, thyst = 0;
        for (int r : {3, 2}) {
            state_.RegisterPointer = static_cast<std::int16_t>(r);
            link_.ReadRegisterField();
            const int c = state_.RegisterValue;
            gauge_->setCurrentElement(r);
            // The field is a 9-bit two's complement count of half degrees: 100 gives 50, and 462
            // gives -(512 - 462) / 2 = -25. From 256 up the value is negative.
            gauge_->setValue(c < 256 ? c / 2.0 : -(512 - c) / 2.0);
            (r == 3 ? oti : thyst) = gauge_->value();
        }
        // The limits take what value() returned after the set, not the register figure, so they
        // match the sliders even if the gauge adjusted a value.
        for (int e : {0, 1}) {
            gauge_->setCurrentElement(e);
            gauge_->setUpperLimit(oti);
            gauge_->setLowerLimit(thyst);
        }
    }
    // Leaves register 0 selected on both paths, whichever setpoint was read last.
    state_.RegisterPointer = 0;
    gauge_->setLevel(state_.CurrentTemperature);
    gauge_->setCaption(gaugeCaption(state_.CurrentTemperature));
}

void VisualDisplayPage::SetupStripCharts() {
    const SensorInfo* sensor = sensorAt(state_.DeviceAddress);
    // An address without a known sensor leaves charts, labels and pens as they were.
    if (!sensor) return;
    const bool kt410 = sensor->model == SensorModel::KT410;
    strip1_->setVisible(kt410);
    strip2_->setVisible(!kt410);
    if (sensor->model == SensorModel::KT420) {
        const char* texts[] = {
            "KT420 Temperature", "KT420 Voltage", "Ain1", "Ain2", "Ain3", "Ain4"};
        for (int i = 0; i < 6; ++i)
            strip2_->setLabel(i, QString::fromLatin1(texts[i]));
        // The two models share this chart, so the pens hidden for a KT430 have to be shown again
        // here.
        for (int pen : {2, 3, 4})
            strip2_->setPenVisible(pen, true);
    } else if (sensor->model == SensorModel::KT430) {
        // The empty texts blank the labels of pens 2 to 4, which are hidden below. Labels 6 to 8
        // (Temp, THyst, OTI) suit both models and are not touched.
        const char* texts[] = {"KT430 Temperature", "KT430 Voltage", "Ain", "", "", ""};
        for (int i = 0; i < 6; ++i)
            strip2_->setLabel(i, QString::fromLatin1(texts[i]));
        for (int pen : {2, 3, 4})
            strip2_->setPenVisible(pen, false);
    }
}

void VisualDisplayPage::showSampling(double perSecond, long skipped) {
    if (perSecond < 0) {
        sampling_->clear();
        sampling_->setToolTip({});
        return;
    }
    QString text = QStringLiteral("%1 readings/s").arg(perSecond, 0, 'f', 1);
    if (skipped > 0) text += QStringLiteral(", %1 skipped").arg(skipped);
    sampling_->setText(text);
    // The whole text in the room there is: a smaller font rather than a clipped count.
    QFont font = uiFont(7);
    // Shrinks from 7 points in quarter steps, at most twelve of them. At 4 points it stops, even
    // if the text is still too wide.
    while (font.pointSizeF() > 4 &&
           QFontMetrics(font).horizontalAdvance(text) > sampling_->contentsRect().width()) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    sampling_->setFont(font);
    sampling_->setStyleSheet(skipped > 0 ? QStringLiteral("color: #a00000;")
                                         : QStringLiteral("color: #606060;"));
    sampling_->setToolTip(
        skipped > 0
            ? QStringLiteral("The board took longer than the 50 ms tick: %1 ticks found the "
                             "previous reading still running and were skipped. Samples "
                             "are drawn at the time they were taken.")
                  .arg(skipped)
            : QStringLiteral("Readings drawn per second over the last few seconds."));
}

// Writes to the same label as showSampling, so the later call wins. A showSampling with a rate of
// 0 or more sets text, font, colour and tooltip again, and nothing of this notice remains.
void VisualDisplayPage::showShutDown(SensorModel model) {
    const std::string_view name = sensorInfo(model).name;
    // The name is a string_view, which need not end in a zero, so its length is passed along.
    sampling_->setText(QStringLiteral("%1 shut down: not read")
                           .arg(QLatin1String(name.data(), static_cast<qsizetype>(name.size()))));
    sampling_->setFont(uiFont(7, true));
    sampling_->setStyleSheet(QStringLiteral("color: #a00000;"));
    sampling_->setToolTip(
        QStringLiteral("The sensor is in power-down (ShtDwn, bit 0 of Configuration 1): it "
                       "converts nothing, so its registers hold old values, which are neither "
                       "charted nor logged. Choose Continuous under Power Management on the "
                       "Read/Write tab to measure again."));
}

// An empty reading adds no samples, but the gauge and the indicator are still refreshed from the
// program state.
void VisualDisplayPage::drawReading(const std::optional<MonitorReading>& reading) {
    if (reading) {
        const MonitorReading& r = *reading;
        // One time in seconds for all pens of the reading, taken from its start: the chart keeps a
        // reading's time once and shares it among the pens.
        const double at = std::chrono::duration<double>(r.startedAt.time_since_epoch()).count();
        if (r.model == SensorModel::KT410) {
            strip1_->append(0, at, r.temperature);
            strip1_->append(1, at, r.thyst);
            strip1_->append(2, at, r.oti);
        } else {
            // Pens 0, 5 and 6 belong to the temperature area. Input i goes to pen i + 1, so ain[3]
            // lands on pen 4, and an input without a value adds no sample.
            strip2_->append(0, at, r.temperature);
            strip2_->append(5, at, r.thyst);
            strip2_->append(6, at, r.oti);
            // The KT430's one input is carried by pen 1.
            for (int i = 0; i < 4; ++i)
                if (r.ain[i]) strip2_->append(i + 1, at, *r.ain[i]);
        }
    }
    // 0 spares the board two register reads for every reading drawn.
    RefreshLimitsGauge(0);
    ShowOtiIndicator();
}

void VisualDisplayPage::ShowOtiIndicator() {
    indicator_->setState(state_.OtiActive == 1);
}

void VisualDisplayPage::bargraph_move() {
    // Taken before anything else, because the calls below select other elements and would lose
    // which one moved.
    const int k = gauge_->currentElement();
    if (k == 0 || k == 1) {
        const double upper = gauge_->upperLimit(), lower = gauge_->lowerLimit();
        // 1 - k is the other limit element: 0 gives 1 and 1 gives 0. Both then carry the same
        // pair, and the sliders follow it.
        gauge_->setCurrentElement(1 - k);
        gauge_->setUpperLimit(upper);
        gauge_->setLowerLimit(lower);
        gauge_->setCurrentElement(2);
        gauge_->setValue(lower);
        gauge_->setCurrentElement(3);
        gauge_->setValue(upper);
    } else if (k == 2) {
        EnforceThystGap();
    } else if (k == 3) {
        EnforceOtiGap();
    }
    // Both registers are written whichever element moved, since a moved limit changes both
    // sliders.
    WriteSetpointFromSlider(2);
    WriteSetpointFromSlider(3);
}

// Keeps THyst at least 12 % of full scale below OTI by moving THyst; one that is too close drops
// to 16 % below. With a full scale of 100 and OTI at 70 the limit is 58: THyst at 60 goes to 54,
// while 58 stays.
void VisualDisplayPage::EnforceThystGap() {
    gauge_->setCurrentElement(2);
    const double t = round4(gauge_->value());
    gauge_->setCurrentElement(3);
    const double o = round4(gauge_->value());
    const double fs = gauge_->fullScale();
    const double limit = o - round4(fs * 12 / 100);
    const double target = o - round4(fs * 16 / 100);
    gauge_->setCurrentElement(2);
    if (limit < t) gauge_->setValue(target);
    // Read back after the possible move, so that the limits show the value the slider ended up
    // with.
    const double kept = gauge_->value();
    for (int e : {0, 1}) {
        gauge_->setCurrentElement(e);
        gauge_->setLowerLimit(kept);
    }
}

// The counterpart for a moved OTI: THyst stays and OTI is pushed up, compared in whole numbers.
// With a full scale of 100 and THyst at 50 the limit is 62: OTI at 60.4 counts as 60 and goes to
// 66, while 61.6 counts as 62 and stays 61.6.
void VisualDisplayPage::EnforceOtiGap() {
    gauge_->setCurrentElement(3);
    const double o = roundEven(gauge_->value());
    gauge_->setCurrentElement(2);
    const double t = roundEven(gauge_->value());
    const double fs = gauge_->fullScale();
    const double limit = t + roundEven(fs * 12 / 100);
    const double target = t + roundEven(fs * 16 / 100);
    gauge_->setCurrentElement(3);
    if (o < limit) gauge_->setValue(target);
    const double kept = gauge_->value();
    for (int e : {0, 1}) {
        gauge_->setCurrentElement(e);
        gauge_->setUpperLimit(kept);
    }
}

// Sends slider n to register n in whole degrees, with the degrees in the high byte: 25 gives 6400,
// and -25 gives (512 - 50) * 128 = 59136. The slider itself is not rounded. Element and register
// pointer are left at n.
void VisualDisplayPage::WriteSetpointFromSlider(int n) {
    gauge_->setCurrentElement(n);
    state_.RegisterPointer = static_cast<std::int16_t>(n);
    const double v = gauge_->value();
    const int r = static_cast<int>(roundEven(v));
    if (v >= 0) {
        state_.WriteValue = r * 256;
    } else {
        // 16-bit two's complement of r * 256; r = 0 (from -0.5 up) gives 65536, written as 0.
        const int w = (512 - 2 * std::abs(r)) * 128;
        state_.WriteValue = w >= 65536 ? 0 : w;
    }
    link_.WriteRegister();
}

void VisualDisplayPage::EasySetup() {
    // The button's caption is the state of the toggle: a caption other than these two does
    // nothing, so renaming the button means changing the comparisons too.
    const QString caption = command1_->text();
    if (caption == QLatin1String("Stop")) {
        command1_->setText(QStringLiteral("Easy Setup"));
        state_.MonitoringRunning = false;
        visualTimer_->stop();
    } else if (caption == QLatin1String("Easy Setup")) {
        command1_->setText(QStringLiteral("Stop"));
        strip2_->clear();
        state_.MonitoringRunning = true;
        visualTimer_->start();
        // Slots connected directly run at once, before the setpoints below are written.
        emit liveViewStarted();
        state_.RegisterPointer = 2;
        state_.WriteValue = 12800;  // 100 half degrees: 50 C
        link_.WriteRegister();
        state_.RegisterPointer = 3;
        state_.WriteValue = 17920;  // 140 half degrees: 70 C
        link_.WriteRegister();
        // From now on both sliders can be dragged.
        for (int e : {2, 3}) {
            gauge_->setCurrentElement(e);
            gauge_->setDraggable(true);
        }
        // Reads both registers back, so sliders and limits show what the board returns and not the
        // figures just sent.
        RefreshLimitsGauge(1);
    }
}

}  // namespace thermbench::ui
