#include "main_form.h"

#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QTabBar>
#include <QTime>

#include "hand_cursor.h"
#include "ui_style.h"

namespace thermbench::ui {

namespace {

struct SensorEntry {
    const char* name;
    SensorModel model;
};
// Compared in this order when the list's text is applied.
constexpr SensorEntry kEntries[] = {
    {"KT410", SensorModel::KT410}, {"KT430", SensorModel::KT430}, {"KT420", SensorModel::KT420}};

}  // namespace

void showUsbFailure(QWidget* parent, const QString& detail) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error!"),
                    QStringLiteral("USB communication failed"), QMessageBox::Ok, parent);
    if (!detail.isEmpty()) box.setDetailedText(detail);
    box.exec();
}

MainForm::MainForm(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(kProgramTitle);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(641, 370);

    if (!hooks_.timeOfDay) {
        hooks_.timeOfDay = [] { return QTime::currentTime().msecsSinceStartOfDay() / 1000.0; };
    }
    usb_ = std::make_unique<USB_Utils>(state_, binding_,
                                       [this](std::int16_t result) { usbFailure(result); });
    link_ = std::make_unique<LinkNewComPort>(state_, *usb_);
    worker_ = new MonitorWorker(
        binding_, [this](const CycleResult& result) { cycleFinished(result); }, this);

    visualTimer_ = new QTimer(this);
    visualTimer_->setObjectName(QStringLiteral("visual_timer"));
    visualTimer_->setInterval(50);
    timer1_ = new QTimer(this);
    timer1_->setObjectName(QStringLiteral("Timer1"));
    timer1_->setInterval(200);

    tab_ = new QTabWidget(this);
    tab_->setObjectName(QStringLiteral("Main_Form_Tab"));
    tab_->setGeometry(twipRect(0, 0, 9615, 5535));
    main_ = new MainPage;
    auto warn = [this](const QString& text) {
        if (hooks_.warn) hooks_.warn(text);
    };
    readWrite_ = new ReadWritePage(state_, *link_, warn,
                                   [this](const std::function<void()>& h) { guarded(h); });
    LogPanel::Hooks logHooks;
    logHooks.chooseFile = hooks_.chooseLogFile ? hooks_.chooseLogFile : [this] {
        QFileDialog dlgCommonDialog(this, QStringLiteral("Make New Log"));
        dlgCommonDialog.setObjectName(QStringLiteral("dlgCommonDialog"));
        // A save dialog: a new name is typed, and gets ".xls" when it has no extension. An
        // existing log is added to behind a restart marker, not replaced: no question about it.
        dlgCommonDialog.setAcceptMode(QFileDialog::AcceptSave);
        dlgCommonDialog.setOption(QFileDialog::DontConfirmOverwrite);
        dlgCommonDialog.setFileMode(QFileDialog::AnyFile);
        dlgCommonDialog.setNameFilter(QStringLiteral("Excel Files (*.xls)"));
        dlgCommonDialog.setDefaultSuffix(QStringLiteral("xls"));
        // The one thing kept between runs: where the last log went.
        QSettings settings(QStringLiteral("thermbench"), QStringLiteral("thermbench"));
        const QString folder = settings.value(QStringLiteral("log/folder")).toString();
        if (!folder.isEmpty() && QDir(folder).exists()) dlgCommonDialog.setDirectory(folder);
        if (dlgCommonDialog.exec() != QDialog::Accepted ||
            dlgCommonDialog.selectedFiles().isEmpty())
            return QString();
        const QString chosen = dlgCommonDialog.selectedFiles().front();
        settings.setValue(QStringLiteral("log/folder"), QFileInfo(chosen).absolutePath());
        return chosen;
    };
    if (!hooks_.message) {
        hooks_.message = [this](const QString& title, const QString& text, bool warning) {
            QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, title, text,
                            QMessageBox::Ok, this);
            box.exec();
        };
    }
    logHooks.message = hooks_.message;
    visual_ = new VisualDisplayPage(
        state_, *link_, [this](const std::function<void()>& h) { guarded(h); }, visualTimer_,
        timer1_, std::move(logHooks));
    // In the tab bar's free corner, so that it shows on every tab.
    busy_ = new QLabel(QStringLiteral("Board busy"));
    busy_->setObjectName(QStringLiteral("lblBoardBusy"));
    busy_->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold; padding: 0 6px;"));
    busy_->hide();
    tab_->setCornerWidget(busy_, Qt::TopRightCorner);
    // While the label shows, a look without waiting whether the board is free again, so that it
    // goes when the other program is done rather than at the next access.
    busyCheck_ = new QTimer(this);
    busyCheck_->setObjectName(QStringLiteral("busyCheck"));
    busyCheck_->setInterval(500);
    connect(busyCheck_, &QTimer::timeout, this, &MainForm::checkBoardFree);
    tab_->addTab(main_, QStringLiteral("Main"));
    tab_->addTab(readWrite_, QStringLiteral("Read/Write"));
    tab_->addTab(visual_, QStringLiteral("Visual Display"));
    tab_->setCurrentIndex(0);

    auto* list = readWrite_->devicePanel()->list();
    for (const auto& entry : {"KT410", "KT420", "KT430"})
        list->addItem(QString::fromLatin1(entry));
    list->setCurrentIndex(0);

    connect(list, &QComboBox::activated, this, [this] { guarded([this] { deviceChosen(); }); });
    // The Main tab needs no board: it answers at once, even while another program holds it.
    connect(tab_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 0) return tabChanged(index);
        guarded([&] { tabChanged(index); });
    });
    connect(main_->aboutButton(), &QPushButton::clicked, this, &MainForm::openAbout);
    connect(visualTimer_, &QTimer::timeout, this, &MainForm::MonitorTick);
    connect(visual_, &VisualDisplayPage::liveViewStarted, this, &MainForm::liveViewStarted);
    connect(timer1_, &QTimer::timeout, visual_->logPanel(), &LogPanel::LogTick);
    readWrite_->registersPanel()->ainControlButton()->setEnabled(true);
    readWrite_->registersPanel()->ainControlButton()->setObjectName(QStringLiteral("cmdControl2"));
    connect(readWrite_->registersPanel()->ainControlButton(), &QPushButton::clicked, this,
            &MainForm::openControl);
    connect(visual_->controlButton(), &QPushButton::clicked, this, &MainForm::openControl);
    // Over the gauge the hand, until it reports the pointer gone; over Strip2 the arrow.
    connect(visual_->gauge(), &LinearGauge::mouseMoved, this, [this] { setCursor(handCursor()); });
    connect(visual_->gauge(), &LinearGauge::mouseLeft, this, &MainForm::move_mouse_away);
    connect(visual_->strip2(), &StripChart::mouseMoved, this, &MainForm::move_mouse_away);

    // The hand until the pointer first passes over one of these.
    setCursor(handCursor());
    for (QWidget* w : std::initializer_list<QWidget*>{
             tab_, tab_->tabBar(), main_, readWrite_, visual_, main_->evaluationLabel(),
             readWrite_->devicePanel()->selectedDeviceCaption(), visual_->selectedDeviceCaption()})
        watchPointer(w);
    for (const char* name : {"Label7", "Label10", "Label11"})
        watchPointer(readWrite_->infoPanel()->findChild<QWidget*>(QString::fromLatin1(name)));
    for (const char* name : {"Label8", "Label13", "Label15"})
        watchPointer(visual_->logPanel()->findChild<QWidget*>(QString::fromLatin1(name)));
    watchPointer(visual_->otiCaption());

    state_.DeviceAddress = sensorInfo(SensorModel::KT410).address;
    guarded([this] { readWrite_->SelectRegister(1); });
}

MainForm::~MainForm() {
    // Before the transport it borrows goes.
    delete worker_;
}

bool MainForm::guarded(const std::function<void()>& handler) {
    if (usbFailed_) return false;  // the program is ending
    if (guardDepth_ > 0) {
        handler();  // the outermost handler catches
        return true;
    }
    // The board is this handler's until it returns: a running cycle ends first, and no cycle
    // starts in the middle of this handler's requests. A cycle waits at most as long for a
    // board held elsewhere, so this wait is bounded too.
    std::unique_lock board(worker_->boardMutex(), std::defer_lock);
    if (!board.try_lock_for(std::chrono::milliseconds(BoardLock::kDefaultWait) * 2)) {
        showBoardBusy(QStringLiteral("The board is still busy with the previous reading."));
        return false;
    }
    ++guardDepth_;
    bool done = false;
    try {
        handler();
        clearBoardBusy();
        done = true;
    } catch (const BoardBusy& busy) {
        showBoardBusy(QString::fromStdString(busy.what()));
    } catch (const TransferFailed&) {
        // The failure handler has told the user; nothing more of this handler runs.
    }
    --guardDepth_;
    return done;
}

void MainForm::showBoardBusy(const QString& reason) {
    busyReason_ = reason;
    busy_->setToolTip(reason +
                      QStringLiteral("\nNothing was read or written; the window tries again at "
                                     "the next reading or when you act again. This goes when "
                                     "the board is free again."));
    busy_->show();
    if (!busyCheck_->isActive()) busyCheck_->start();
}

void MainForm::clearBoardBusy() {
    busy_->hide();
    busyCheck_->stop();
}

void MainForm::checkBoardFree() {
    // Never waits: a cycle of this window, a handler running, or another program holding the
    // board leave the label for the next look.
    if (guardDepth_ > 0 || usbFailed_) return;
    std::unique_lock board(worker_->boardMutex(), std::try_to_lock);
    if (!board.owns_lock()) return;
    if (BoardLock* lock = usb_->boardLock()) {
        if (!lock->lock(BoardLock::Clock::now())) return;
        lock->unlock();
    }
    clearBoardBusy();
}

bool MainForm::boardBusyShown() const {
    return !busy_->isHidden();
}

QString MainForm::boardBusyReason() const {
    return busy_->toolTip();
}

void MainForm::usbFailure(std::int16_t result) {
    if (usbFailed_) return;  // told once
    // No tick may start another transfer while the user reads the message.
    visualTimer_->stop();
    readWrite_->rereadTimer()->stop();
    timer1_->stop();
    usbFailed_ = true;
    if (hooks_.onUsbFailure) hooks_.onUsbFailure(result);
}

void MainForm::watchPointer(QWidget* widget) {
    if (!widget) return;
    widget->setMouseTracking(true);
    widget->installEventFilter(this);
}

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) move_mouse_away();
    return QWidget::eventFilter(watched, event);
}

void MainForm::move_mouse_away() {
    setCursor(Qt::ArrowCursor);
}

void MainForm::openAbout() {
    // Parentless, so that it outlives the main window when that closes first.
    if (!about_) about_ = new frmAbout;
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void MainForm::closeEvent(QCloseEvent* event) {
    // The control dialog goes with the main window; the About box stays.
    if (control_) control_->close();
    QWidget::closeEvent(event);
}

void MainForm::MonitorTick() {
    if (usbFailed_) return;
    // The time of day the reading is taken, for the log's line: one cycle runs at a time.
    const double startedAt = hooks_.timeOfDay();
    if (!worker_->startCycle(state_, usb_->location())) {
        ++skippedTicks_;
        countReading();
        return;
    }
    cycleTimeOfDay_ = startedAt;
}

void MainForm::monitorTickAndWait() {
    worker_->waitIdle();
    MonitorTick();
    worker_->waitIdle();
}

void MainForm::cycleFinished(const CycleResult& result) {
    if (usbFailed_) return;
    if (result.failure != 0) {
        usbFailure(result.failure);
        return;
    }
    if (result.busy) {
        // Nothing was read: nothing is drawn, and the next tick tries again.
        showBoardBusy(QString::fromStdString(*result.busy));
        return;
    }
    clearBoardBusy();
    // A reading of a sensor that is no longer chosen belongs to no chart.
    if (result.state.DeviceAddress != state_.DeviceAddress) return;
    const ProgramState& done = result.state;
    // A shut-down sensor's registers are frozen: nothing of them is charted, logged or shown as
    // the live values; the page says why the chart stands still.
    if (result.reading && result.reading->shutDown) {
        const std::size_t flag = flagIndex(result.reading->model);
        state_.ShutdownFlags[flag] = true;
        visual_->showShutDown(result.reading->model);
        lastSamplingShown_ = {};  // the rate again at the first reading after it
        return;
    }
    state_.CurrentTemperature = done.CurrentTemperature;
    state_.ThystTemperature = done.ThystTemperature;
    state_.OtiTemperature = done.OtiTemperature;
    state_.OtiActive = done.OtiActive;
    state_.AinVolts = done.AinVolts;
    if (result.reading) {
        const std::size_t flag = flagIndex(result.reading->model);
        state_.ShutdownFlags[flag] = done.ShutdownFlags[flag];
        ++state_.ReadingCount;
        state_.ReadingAddress = done.DeviceAddress;
        state_.ReadingTimeOfDay = cycleTimeOfDay_;
    }
    visual_->drawReading(result.reading);
    readingTimes_.push_back(std::chrono::steady_clock::now());
    countReading();
}

void MainForm::liveViewStarted() {
    // The rate and the skipped ticks tell about this run of the live view, not earlier ones.
    skippedTicks_ = 0;
    readingTimes_.clear();
    lastSamplingShown_ = {};
    visual_->showSampling(-1, 0);
}

void MainForm::countReading() {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    while (!readingTimes_.empty() && now - readingTimes_.front() > seconds(5))
        readingTimes_.pop_front();
    if (now - lastSamplingShown_ < milliseconds(500)) return;
    lastSamplingShown_ = now;
    double rate = 0;
    if (readingTimes_.size() >= 2) {
        rate = (readingTimes_.size() - 1) /
               duration<double>(readingTimes_.back() - readingTimes_.front()).count();
    }
    visual_->showSampling(rate, skippedTicks_);
}

void MainForm::openControl() {
    if (!control_) {
        const bool read = guarded([this] {
            control_ = new frmControl(
                state_, *usb_, [this](const std::function<void()>& h) { guarded(h); }, this);
        });
        if (usbFailed_) return;
        if (!read || !control_) {
            // The label in the tab bar alone is missed: the next reading may take it away at
            // once. The dialog shows the board's byte, so it does not open without it.
            QString reason = busyReason_;
            if (!reason.isEmpty()) reason[0] = reason[0].toUpper();
            hooks_.message(QStringLiteral("Ain Control"),
                           QStringLiteral("The control dialog did not open.\n\n%1\n\nClick Ain "
                                          "Control again when the other program is done with "
                                          "the board.")
                               .arg(reason),
                           true);
            return;
        }
        const QRect screen = control_->screen()->availableGeometry();
        control_->move(screen.center() - control_->rect().center());
    }
    control_->show();
    control_->raise();
    control_->activateWindow();
}

void MainForm::UpDate_Device_Selection() {
    auto* page = readWrite_;
    const QString text = page->devicePanel()->list()->currentText();
    const SensorEntry* chosen = nullptr;
    for (const auto& entry : kEntries)
        if (text == QLatin1String(entry.name)) chosen = &entry;
    if (!chosen) return;

    page->devicePanel()->deviceName()->setText(text);
    state_.DeviceAddress = sensorInfo(chosen->model).address;
    const bool hasAdc = chosen->model != SensorModel::KT410;
    page->registersPanel()->label(4)->setVisible(hasAdc);
    page->registersPanel()->label(5)->setVisible(hasAdc);
    visual_->showDevice(page->devicePanel()->deviceName()->text());

    // Selecting the other option runs its sequence on this sensor.
    auto* power = page->powerPanel();
    page->showPowerOption(state_.ShutdownFlags[flagIndex(chosen->model)]);
    power->singleRead()->setEnabled(power->powerDown()->isChecked());
}

void MainForm::deviceChosen() {
    UpDate_Device_Selection();
    readWrite_->SelectRegister(1);
    visual_->clearCharts();
}

void MainForm::tabChanged(int index) {
    if (index == 1) {
        visualTimer_->stop();
        const int entry = state_.ReadWriteTabVisited ? state_.DefaultRegisterIndex : 1;
        readWrite_->colourRegisterLabel(entry, kGreen);
        readWrite_->SelectRegister(entry);
        readWrite_->colourRegisterLabel(entry, kYellow);
        state_.ReadWriteTabVisited = true;
        UpDate_Device_Selection();
    } else if (index == 2) {
        if (state_.MonitoringRunning) {
            visualTimer_->start();
            liveViewStarted();
        }
        visual_->RefreshLimitsGauge(1);
        visual_->SetupStripCharts();
    }
}

}  // namespace thermbench::ui
