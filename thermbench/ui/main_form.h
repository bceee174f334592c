// The program's main window: the three tabs, the choice of sensor, the timers and the state
// that the sensor layer works on.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "bridgelink_binding.h"
#include "frm_about.h"
#include "frm_control.h"
#include "link_new_com_port.h"
#include "main_page.h"
#include "monitor_worker.h"
#include "program_state.h"
#include "read_write_page.h"
#include "usb_utils.h"
#include "visual_display_page.h"

namespace thermbench::ui {

class MainForm : public QWidget {
    Q_OBJECT
  public:
    struct Hooks {
        // Told of a failed transfer; the program's own hook tells the user and ends the program.
        USB_Utils::FailureHandler onUsbFailure;
        // Shows a message about a rejected entry.
        std::function<void(const QString& text)> warn;
        // The log's file dialog, message boxes and the time of day its lines carry; empty ones
        // use the real thing.
        std::function<QString()> chooseLogFile;
        std::function<void(const QString& title, const QString& text, bool warning)> message;
        std::function<double()> timeOfDay;
    };

    // Loads the window: fills the sensor list and reads the KT410's Configuration 1. Without
    // a board that read fails: onUsbFailure runs and usbFailed() is true afterwards.
    explicit MainForm(Hooks hooks, QWidget* parent = nullptr);
    ~MainForm() override;

    bool usbFailed() const { return usbFailed_; }
    ProgramState& state() { return state_; }

    QTabWidget* tabs() const { return tab_; }
    ReadWritePage* readWritePage() const { return readWrite_; }
    VisualDisplayPage* visualDisplayPage() const { return visual_; }
    MainPage* mainPage() const { return main_; }
    frmAbout* aboutBox() const { return about_; }
    QTimer* visualTimer() const { return visualTimer_; }
    QTimer* logTimer() const { return timer1_; }
    frmControl* controlDialog() const { return control_; }

    // visual_timer's tick: starts the sensor layer's cycle on the board worker unless the previous
    // one is still running (then the tick is skipped and counted); the window draws the reading
    // when the cycle ends.
    void MonitorTick();
    // A tick that waits for its cycle to be drawn (for tests and pictures).
    void monitorTickAndWait();
    long skippedTicks() const { return skippedTicks_; }
    MonitorWorker* monitorWorker() const { return worker_; }
    // Loads the control dialog when needed and brings it to the front.
    void openControl();

    void UpDate_Device_Selection();
    void move_mouse_away();
    void openAbout();

    // Whether another program holds the board, as the window shows it, and why.
    bool boardBusyShown() const;
    QString boardBusyReason() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Runs a handler that uses the board: after a running cycle, with a bounded wait; a board
    // held by another program is shown as busy and the handler goes no further. True when the
    // handler ran to its end.
    bool guarded(const std::function<void()>& handler);
    void showBoardBusy(const QString& reason);
    void clearBoardBusy();
    // busyCheck's tick: takes the busy label away once the board is free, without waiting.
    void checkBoardFree();
    void usbFailure(std::int16_t result);
    void cycleFinished(const CycleResult& result);
    void countReading();
    void liveViewStarted();
    void deviceChosen();
    void tabChanged(int index);
    void watchPointer(QWidget* widget);

    Hooks hooks_;
    ProgramState state_;
    BridgelinkBinding binding_;
    std::unique_ptr<USB_Utils> usb_;
    std::unique_ptr<LinkNewComPort> link_;
    bool usbFailed_ = false;
    int guardDepth_ = 0;
    MonitorWorker* worker_ = nullptr;
    long skippedTicks_ = 0;
    double cycleTimeOfDay_ = 0.0;  // when the running cycle began, seconds since midnight
    std::deque<std::chrono::steady_clock::time_point> readingTimes_;  // the last few seconds
    std::chrono::steady_clock::time_point lastSamplingShown_{};

    QTabWidget* tab_;
    QLabel* busy_;
    QString busyReason_;
    QTimer* busyCheck_;
    MainPage* main_;
    ReadWritePage* readWrite_;
    VisualDisplayPage* visual_;
    QPointer<frmAbout> about_;
    QPointer<frmControl> control_;
    QTimer* visualTimer_;
    QTimer* timer1_;
};

// The message box of a failed transfer: "USB communication failed", title "Error!".
// The failure box; detail, when given, is the box's detailed text (why, and the fix).
void showUsbFailure(QWidget* parent, const QString& detail = {});

}  // namespace thermbench::ui
