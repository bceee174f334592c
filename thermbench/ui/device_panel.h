// The "Device" panel: the sensor list and the name of the chosen sensor.
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

namespace thermbench::ui {

class DevicePanel : public QGroupBox {
    Q_OBJECT
  public:
    explicit DevicePanel(QWidget* parent = nullptr);

    QComboBox* list() const { return cmbAddress_; }
    QLabel* deviceName() const { return lblDevice_; }
    QLabel* selectedDeviceCaption() const { return label9_; }

  private:
    QComboBox* cmbAddress_;
    QLabel* label9_;
    QLabel* lblDevice_;
};

}  // namespace thermbench::ui
