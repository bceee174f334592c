#include "registers_panel.h"

#include "ui_style.h"

namespace thermbench::ui {

namespace {

struct LabelPlace {
    const char* caption;
    int x;
    int y;
};

constexpr LabelPlace kPlaces[RegistersPanel::kCount] = {
    {"Thyst Setpoint", 480, 840}, {"Configuration 1", 480, 360},
    {"OTI Setpoint", 480, 1080},  {"Temperature (10 Bit)", 480, 600},
    {"ADC  Value", 2880, 600},    {"Configuration 2", 2880, 360},
};

}  // namespace

RegistersPanel::RegistersPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Registers (click to read)"), parent) {
    for (int i = 0; i < kCount; ++i) {
        auto* l = new ClickableLabel(QString::fromLatin1(kPlaces[i].caption), this);
        // One name for the whole row of labels; the index tells them apart.
        l->setObjectName(QStringLiteral("read_writedisplaytext"));
        l->setProperty("index", i);
        l->setFont(uiFont(9.75, true));
        l->setToolTip(QStringLiteral("Click to set as default"));
        l->setGeometry(twipRect(kPlaces[i].x, kPlaces[i].y, 2250, 240));
        setTextColour(l, kNormalText);
        connect(l, &ClickableLabel::clicked, this, [this, i] { emit registerClicked(i); });
        labels_[i] = l;
    }
    labels_[5]->hide();

    // The control dialog comes with a later change; the button waits disabled.
    ainControl_ = new QPushButton(QStringLiteral("Ain Control"), this);
    ainControl_->setObjectName(QStringLiteral("cmdAinControl"));
    ainControl_->setGeometry(twipRect(2880, 1200, 1455, 375));
    ainControl_->setEnabled(false);
}

}  // namespace thermbench::ui
