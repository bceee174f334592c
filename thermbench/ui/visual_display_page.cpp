#include "visual_display_page.h"

#include "ui_style.h"

namespace thermbench::ui {

VisualDisplayPage::VisualDisplayPage(QWidget* parent) : QWidget(parent) {
    label12_ = new QLabel(QStringLiteral("Selected Device:"), this);
    label12_->setObjectName(QStringLiteral("Label12"));
    label12_->setFont(uiFont(12, true));
    label12_->setGeometry(pageRect(360, 480, 2100, 330));

    deviceName_ = new QLabel(QStringLiteral("KT410"), this);
    deviceName_->setObjectName(QStringLiteral("lblVisualDevice"));
    deviceName_->setFont(uiFont(12, true));
    setTextColour(deviceName_, kDarkRed);
    deviceName_->setGeometry(pageRect(2520, 480, 1400, 330));
}

}  // namespace thermbench::ui
