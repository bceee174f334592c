// The "Visual Display" tab. For now it names the chosen sensor; the gauge, the charts, the
// alert and the log panel come with the live monitoring.
#pragma once

#include <QLabel>
#include <QWidget>

namespace thermbench::ui {

class VisualDisplayPage : public QWidget {
    Q_OBJECT
  public:
    explicit VisualDisplayPage(QWidget* parent = nullptr);

    void showDevice(const QString& name) { deviceName_->setText(name); }
    QLabel* deviceName() const { return deviceName_; }
    QLabel* selectedDeviceCaption() const { return label12_; }

    // Hooks for the monitoring: nothing to do while the page has no charts or gauge.
    void clearCharts() {}
    void RefreshLimitsGauge(int /*reloadSetpoints*/) {}
    void SetupStripCharts() {}

  private:
    QLabel* label12_;
    QLabel* deviceName_;
};

}  // namespace thermbench::ui
