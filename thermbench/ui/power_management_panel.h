// The "Power Management" panel: continuous conversion or power-down, and single readings.
#pragma once

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "option_group.h"

namespace thermbench::ui {

class PowerManagementPanel : public QGroupBox {
    Q_OBJECT
  public:
    explicit PowerManagementPanel(QWidget* parent = nullptr);

    QRadioButton* continuous() const { return optContinuous_; }
    QRadioButton* powerDown() const { return optOneShot_; }
    QPushButton* singleRead() const { return cmdOneShot_; }
    OptionGroup* options() const { return group_; }

  private:
    QRadioButton* optContinuous_;
    QRadioButton* optOneShot_;
    QPushButton* cmdOneShot_;
    OptionGroup* group_;
};

}  // namespace thermbench::ui
