// The "Log to File" panel: makes a log file, then writes one line per interval on Timer1's tick,
// each for a monitoring cycle that ran since the line before and stamped with the time that cycle
// began: a paused live view (the Read/Write tab, Stop) writes nothing, and a change of sensor
// starts a new header in the same file. The file's bytes come from data_log.h; the file dialog
// and the message boxes are hooks so that tests can drive every path.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

#include "program_state.h"
#include "register_model.h"

namespace thermbench::ui {

// A check box drawn as a toggle button with a greyed third state; a click on a checked box
// unchecks it, any other click checks it.
class ToggleCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    explicit ToggleCheckBox(const QString& text, QWidget* parent = nullptr);

  protected:
    void nextCheckState() override;
};

class LogPanel : public QGroupBox {
    Q_OBJECT
  public:
    struct Hooks {
        std::function<QString()> chooseFile;  // empty when cancelled
        std::function<void(const QString& title, const QString& text, bool warning)> message;
    };

    LogPanel(ProgramState& state, QTimer* timer1, Hooks hooks, QWidget* parent = nullptr);

    void MakeNewLog();
    void LogTick();
    void LoggingCheckChanged(int value);

    QPushButton* makeLogButton() const { return makeLog_; }
    ToggleCheckBox* loggingBox() const { return check3_; }
    QLineEdit* delayEntry() const { return text1_; }
    QLabel* linesLabel() const { return label14_; }
    // The delay in effect: the last one the entry held that was a number of seconds.
    double delay() const { return delay_; }

  private:
    void stopLogging();
    // A text that is not a number of seconds turns the entry red and keeps the delay.
    void delayEdited(const QString& text);
    // Places the count between "Logged:" and "Lines"; a count too long for that room gets a
    // smaller font rather than running into the captions.
    void fitCount();

    ProgramState& state_;
    QTimer* timer1_;
    Hooks hooks_;
    QPushButton* makeLog_;
    ToggleCheckBox* check3_;
    QLabel* label15_;
    QLineEdit* text1_;
    QLabel* label8_;
    QLabel* label14_;
    QLabel* label13_;
    double delay_ = 1.0;
    std::uint64_t loggedReading_ = 0;         // ReadingCount when the last line was written
    std::optional<SensorModel> headerModel_;  // the sensor the file's last header is for
};

}  // namespace thermbench::ui
