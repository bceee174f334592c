// The "Visual Display" tab: limits gauge, over-temperature indicator, log panel, the "Ain Control"
// and "Easy Setup" buttons and the two strip charts. The monitoring tick runs the sensor layer's
// cycle and hands the reading here to be drawn.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "linear_gauge.h"
#include "link_new_com_port.h"
#include "log_panel.h"
#include "monitor_cycle.h"
#include "program_state.h"
#include "state_indicator.h"
#include "strip_chart.h"

namespace thermbench::ui {

class VisualDisplayPage : public QWidget {
    Q_OBJECT
  public:
    using Guard = std::function<void(const std::function<void()>&)>;

    VisualDisplayPage(ProgramState& state, LinkNewComPort& link, Guard guard, QTimer* visualTimer,
                      QTimer* timer1, LogPanel::Hooks logHooks, QWidget* parent = nullptr);

    void showDevice(const QString& name) { lblTemp_->setText(name); }
    QLabel* deviceName() const { return lblTemp_; }
    QLabel* selectedDeviceCaption() const { return label12_; }
    QLabel* otiCaption() const { return otiText_; }

    LinearGauge* gauge() const { return gauge_; }
    StripChart* strip1() const { return strip1_; }
    StripChart* strip2() const { return strip2_; }
    StateIndicator* indicator() const { return indicator_; }
    LogPanel* logPanel() const { return log_; }
    QPushButton* easySetupButton() const { return command1_; }
    QPushButton* controlButton() const { return cmdControl_; }

    void clearCharts();
    void RefreshLimitsGauge(int reloadSetpoints);
    void SetupStripCharts();
    // Draws one monitoring cycle: chart samples, gauge level and caption, indicator.
    void drawReading(const std::optional<MonitorReading>& reading);
    // The readings per second achieved and the ticks skipped because the board was still busy
    // with the previous cycle; a negative rate clears the text.
    // The live view's sensor is shut down: no readings until it converts again.
    void showShutDown(SensorModel model);
    void showSampling(double perSecond, long skipped);
    QLabel* samplingStatus() const { return sampling_; }
    void ShowOtiIndicator();
    void bargraph_move();
    void EasySetup();

  signals:
    // Easy Setup started the monitoring timer.
    void liveViewStarted();

  private:
    void EnforceThystGap();
    void EnforceOtiGap();
    void WriteSetpointFromSlider(int n);

    ProgramState& state_;
    LinkNewComPort& link_;
    Guard guard_;
    QTimer* visualTimer_;
    QLabel* label12_;
    QLabel* lblTemp_;
    LinearGauge* gauge_;
    StateIndicator* indicator_;
    QLabel* otiText_;
    LogPanel* log_;
    QPushButton* cmdControl_;
    QPushButton* command1_;
    StripChart* strip1_;
    StripChart* strip2_;
    QLabel* sampling_;
};

// The two charts: Strip1 (KT410: temperature and setpoints) and Strip2 (temperature area with
// pens 0, 5, 6 and voltage area with pens 1-4).
StripChart* makeStrip1(QWidget* parent);
StripChart* makeStrip2(QWidget* parent);

// "##0.00" followed by "C": 23.25 gives 23.25C, -5.5 gives -5.50C.
QString gaugeCaption(float celsius);

}  // namespace thermbench::ui
