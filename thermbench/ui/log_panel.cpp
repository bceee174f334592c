/*
 * Runs the logging controls and writes the log. Making a log settles the file name, starts the
 * timer, checks the box and writes a header; from then on each tick of LogTick looks for a new
 * reading in the shared ProgramState and appends a line when one is due. The check box state is
 * the on/off switch: LogTick writes only while it is Checked, and its change signal updates the
 * captions. Unchecking the box, a rejected name and a failed write all end in stopLogging, which
 * returns the panel to its idle look.
 */
#include "log_panel.h"

#include <QFontMetrics>
#include <algorithm>

#include "data_log.h"
#include "register_model.h"
#include "ui_style.h"

namespace thermbench::ui {

ToggleCheckBox::ToggleCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    // The third state is the idle one: greyed, neither logging nor just switched off.
    setTristate(true);
    setStyleSheet(QStringLiteral(
        "QCheckBox { border: 1px solid #606060; border-radius: 2px; padding: 2px 1px;"
        " background: #e8e8e8; }"
        "QCheckBox:checked { background: #b8f0b8; border-style: inset; }"
        "QCheckBox::indicator { width: 0px; height: 0px; }"));
}

// Qt's own step for a tristate box passes through PartiallyChecked; here a click never lands on
// it, so only code can set that state.
void ToggleCheckBox::nextCheckState() {
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

LogPanel::LogPanel(ProgramState& state, QTimer* timer1, Hooks hooks, QWidget* parent)
    : QGroupBox(QStringLiteral("Log to File"), parent),
      state_(state),
      timer1_(timer1),
      hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("LogPanel"));
    makeLog_ = new QPushButton(QStringLiteral("Make New Log"), this);
    makeLog_->setObjectName(QStringLiteral("MakeLog_CMD"));
    makeLog_->setGeometry(6, 16, 101, 23);

    check3_ = new ToggleCheckBox(QStringLiteral("Not Logging to File"), this);
    check3_->setObjectName(QStringLiteral("Check3"));
    check3_->setGeometry(4, 44, 105, 22);
    check3_->setCheckState(Qt::PartiallyChecked);
    check3_->setEnabled(false);

    label15_ = new QLabel(QStringLiteral("Delay(Sec):"), this);
    label15_->setObjectName(QStringLiteral("Label15"));
    label15_->setGeometry(6, 74, 62, 20);
    text1_ = new QLineEdit(QStringLiteral("1"), this);
    text1_->setObjectName(QStringLiteral("Text1"));
    text1_->setAlignment(Qt::AlignRight);
    text1_->setMaxLength(4);
    text1_->setGeometry(70, 73, 37, 21);

    label8_ = new QLabel(QStringLiteral("Logged:"), this);
    label8_->setObjectName(QStringLiteral("Label8"));
    label8_->setGeometry(6, 104, 44, 20);
    label8_->setEnabled(false);
    label14_ = new QLabel(QStringLiteral("0"), this);
    label14_->setObjectName(QStringLiteral("Label14"));
    label14_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label14_->setGeometry(48, 104, 32, 20);
    label13_ = new QLabel(QStringLiteral("Lines"), this);
    label13_->setObjectName(QStringLiteral("Label13"));
    label13_->setGeometry(83, 104, 28, 20);
    label13_->setEnabled(false);

    // Connected after the initial text and state are set, so neither runs a handler during
    // construction. delay_ starts at 1.0 to agree with the "1" in the entry.
    connect(text1_, &QLineEdit::textChanged, this, &LogPanel::delayEdited);
    connect(makeLog_, &QPushButton::clicked, this, &LogPanel::MakeNewLog);
    connect(check3_, &QCheckBox::stateChanged, this, &LogPanel::LoggingCheckChanged);
}

void LogPanel::delayEdited(const QString& text) {
    const auto delay = parseLogDelay(text.toStdString());
    // Runs at each edit, and LogTick reads delay_ afresh, so a new delay counts from the next tick
    // without restarting the log.
    if (delay) delay_ = *delay;
    QPalette palette = text1_->palette();
    palette.setColor(QPalette::Base, delay ? QColor(Qt::white) : QColor(255, 150, 150));
    text1_->setPalette(palette);
    text1_->setToolTip(
        delay ? QString()
              : QStringLiteral("Not a number of seconds: the log keeps a delay of %1 s.")
                    .arg(delay_));
}

void LogPanel::stopLogging() {
    check3_->setText(QStringLiteral("Not Logging to File"));
    // This emits stateChanged and re-enters LoggingCheckChanged, which ignores PartiallyChecked,
    // so the two do not call each other endlessly.
    check3_->setCheckState(Qt::PartiallyChecked);
    check3_->setEnabled(false);
    label14_->clear();
    label8_->setEnabled(false);
    label13_->setEnabled(false);
    makeLog_->setEnabled(true);
}

void LogPanel::MakeNewLog() {
    const QString name = hooks_.chooseFile ? hooks_.chooseFile() : QString();
    // Cancelling leaves the path and the panel as they were.
    if (name.isEmpty()) return;
    state_.LogFilePath = withLogExtension(name.toStdString());
    if (!acceptedLogName(state_.LogFilePath)) {
        if (hooks_.message)
            hooks_.message(QStringLiteral("There was a Problem!"),
                           QStringLiteral("Either an invalid filename or no file was selected, "
                                          "no settings were loaded."),
                           true);
        state_.LogFilePath.clear();
        stopLogging();
        return;
    }
    // 5 ms is only how often LogTick looks for a due reading; the spacing of the lines comes from
    // delay_.
    timer1_->setInterval(5);
    timer1_->start();
    check3_->setEnabled(true);
    // LoggingCheckChanged runs inside this call and lights the captions.
    check3_->setCheckState(Qt::Checked);
    makeLog_->setEnabled(false);
    // Readings taken before the log was made are not its lines.
    loggedReading_ = state_.ReadingCount;
    // Left empty when no sensor matches the address, which makes LogTick put a header before the
    // first line it writes.
    headerModel_.reset();
    if (const SensorInfo* sensor = sensorAt(state_.DeviceAddress)) {
        // A failure here shows at the first line.
        appendToFile(state_.LogFilePath,
                     logHeader(sensor->model, !fileEmptyOrMissing(state_.LogFilePath)));
        headerModel_ = sensor->model;
    }
}

void LogPanel::LogTick() {
    if (check3_->checkState() != Qt::Checked || state_.LogFilePath.empty()) return;
    // Only a cycle that ran since the last line has values to write.
    if (state_.ReadingCount == loggedReading_) return;
    // The line is due, and stamped, by the time its reading was taken, not by the time it is
    // written: a reading taken before a pause that was not due then is never written, however
    // long the timer ticks on. No reset of LastLogTime near midnight: logLineDue counts across it.
    const double takenAt = state_.ReadingTimeOfDay;
    // Returning here leaves loggedReading_ alone, so the same reading is tested again at the next
    // tick, for example after the delay was shortened.
    if (!logLineDue(takenAt, delay_, state_.LastLogTime)) return;
    const SensorInfo* sensor = sensorAt(state_.ReadingAddress);
    if (!sensor) return;
    state_.LastLogTime = static_cast<float>(takenAt);
    loggedReading_ = state_.ReadingCount;
    // Another sensor's lines have other columns: they go under a header of their own.
    std::string bytes;
    // Header and line go out in one append. After KT410 lines, a KT420 reading writes the KT420
    // header and its line together.
    if (headerModel_ != sensor->model) bytes = logHeader(sensor->model, true);
    bytes += logDataLine(sensor->model, takenAt, state_.CurrentTemperature, state_.AinVolts);
    int error = 0;
    if (!appendToFile(state_.LogFilePath, bytes, &error)) {
        // The path and the check state change before the message: a modal box keeps timers
        // running, and a tick during it must find logging off, or it would try the file again and
        // stack up messages.
        state_.LogFilePath.clear();
        check3_->setCheckState(Qt::PartiallyChecked);
        makeLog_->setEnabled(true);
        if (hooks_.message)
            hooks_.message(QStringLiteral("Error"),
                           QStringLiteral("There has been a problem writing to the log file.\n"
                                          "This file may be locked by another application.\n") +
                               QString::fromStdString(describeLogWriteError(error)),
                           false);
        stopLogging();
        return;
    }
    headerModel_ = sensor->model;
    // The label's text is the only store of the count, so clearing it in stopLogging also drops
    // the count.
    const long lines = static_cast<long>(leadingNumber(label14_->text().toStdString())) + 1;
    label14_->setText(QStringLiteral(" %1").arg(lines));
    fitCount();
}

void LogPanel::fitCount() {
    // With a "Logged:" caption 40 pixels wide, left is 6 + 40 + 2 = 48 and right is 83 - 2 = 81,
    // which gives the count 33 pixels.
    const int left = label8_->x() + label8_->fontMetrics().horizontalAdvance(label8_->text()) + 2;
    const int right = label13_->x() - 2;
    label14_->setGeometry(left, label14_->y(), std::max(0, right - left), label14_->height());
    // Starts from the caption's font each time, not the count's last one, so a short count after a
    // long one regains full size. From 8.25 points it takes at most 13 steps of 0.25 down to 5,
    // where it stops even if the text is still too wide.
    QFont font = label8_->font();
    while (font.pointSizeF() > 5 &&
           QFontMetrics(font).horizontalAdvance(label14_->text()) > label14_->width()) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    label14_->setFont(font);
}

void LogPanel::LoggingCheckChanged(int value) {
    if (value == Qt::Checked) {
        check3_->setText(QStringLiteral("Logging to File"));
        label8_->setEnabled(true);
        label13_->setEnabled(true);
    } else if (value == Qt::Unchecked) {
        // The file is never held open, so there is nothing to close.
        stopLogging();
    }
}

}  // namespace thermbench::ui
