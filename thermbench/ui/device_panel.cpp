/*
 * Lays out the sensor list and the chosen sensor's name at fixed places in a group box; it fills
 * no list and connects no signals, leaving both to whoever uses the accessors.
 */
#include "device_panel.h"

#include "ui_style.h"

namespace thermbench::ui {

// The child widgets belong to the panel through their Qt parent, so nothing here deletes them. The
// name label starts as KT410 and does not follow the list by itself.
DevicePanel::DevicePanel(QWidget* parent) : QGroupBox(QStringLiteral("Device"), parent) {
    auto* found = new QLabel(QStringLiteral("Devices Found"), this);
    found->setGeometry(twipRect(360, 480, 1500, 240));

    cmbAddress_ = new QComboBox(this);
    cmbAddress_->setObjectName(QStringLiteral("cmbAddress"));
    cmbAddress_->setEditable(true);
    // Typing never adds an entry; only the three sensors are listed.
    cmbAddress_->setInsertPolicy(QComboBox::NoInsert);
    cmbAddress_->setGeometry(twipRect(360, 720, 1095, 315));

    label9_ = new QLabel(QStringLiteral("Selected Device:"), this);
    label9_->setObjectName(QStringLiteral("Label9"));
    label9_->setFont(uiFont(9.75, true));
    label9_->setGeometry(twipRect(2160, 480, 2000, 240));

    lblDevice_ = new QLabel(QStringLiteral("KT410"), this);
    lblDevice_->setObjectName(QStringLiteral("lblDevice"));
    lblDevice_->setFont(uiFont(12, true));
    setTextColour(lblDevice_, kDarkRed);
    lblDevice_->setGeometry(twipRect(2520, 720, 1400, 330));
}

}  // namespace thermbench::ui
