#include "power_management_panel.h"

#include "ui_style.h"

namespace thermbench::ui {

PowerManagementPanel::PowerManagementPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Power Management"), parent) {
    optContinuous_ = new QRadioButton(QStringLiteral("Continuous"), this);
    optContinuous_->setObjectName(QStringLiteral("optContinuous"));
    optContinuous_->setGeometry(twipRect(240, 420, 1440, 300));
    optOneShot_ = new QRadioButton(QStringLiteral("Power Down"), this);
    optOneShot_->setObjectName(QStringLiteral("optOneShot"));
    optOneShot_->setGeometry(twipRect(1800, 420, 1440, 300));
    cmdOneShot_ = new QPushButton(QStringLiteral("Single Read"), this);
    cmdOneShot_->setObjectName(QStringLiteral("cmdOneShot"));
    cmdOneShot_->setGeometry(twipRect(3300, 360, 1215, 405));

    group_ = new OptionGroup(this);
    group_->add(optContinuous_);
    group_->add(optOneShot_);
    optContinuous_->setChecked(true);
}

}  // namespace thermbench::ui
