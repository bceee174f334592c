/*
 * Builds fixed captions and four changeable labels, then shows either a value in both number bases
 * or dashes with a reason. Each of the two states overwrites what the other left behind.
 */
#include "register_info_panel.h"

#include "ui_style.h"

namespace thermbench::ui {

namespace {
// Tops of the four rows in twips; the spacing of 240 equals the label height.
constexpr int kRows[] = {360, 600, 840, 1080};
}

RegisterInfoPanel::RegisterInfoPanel(QWidget* parent)
    : QGroupBox(QStringLiteral("Register Information"), parent) {
    // The panel is the parent of each label and deletes it, so the pointers of plain captions can
    // be dropped. A null name leaves the label without an object name.
    auto label = [this](const QString& text, int x, int row, int width, bool bold,
                        const char* name) {
        auto* l = new QLabel(text, this);
        l->setFont(uiFont(8.25, bold));
        l->setGeometry(twipRect(x, kRows[row], width, 240));
        if (name) l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    label(QStringLiteral("Current Reg:"), 120, 0, 1440, true, nullptr);
    label(QStringLiteral("Current Addr:"), 120, 1, 1440, true, nullptr);
    label(QStringLiteral("Register Value :"), 120, 2, 1440, true, "Label10");
    label(QStringLiteral("Register Value :"), 120, 3, 1440, true, nullptr);
    name_ = label(QStringLiteral("Configuration"), 1560, 0, 1200, false, "lblRegisterName");
    address_ = label(QStringLiteral("0"), 1560, 1, 600, false, "lblRegisterAddress");
    hexValue_ = label(QStringLiteral("0"), 1560, 2, 600, false, "lblRegisterHex");
    decValue_ = label(QStringLiteral("0"), 1560, 3, 600, false, "lblRegisterDec");
    label(QStringLiteral("(Hex)"), 2160, 1, 600, false, nullptr);
    label(QStringLiteral("(Hex)"), 2160, 2, 600, false, "Label7");
    label(QStringLiteral("(Dec)"), 2160, 3, 600, false, "Label11");
}

void RegisterInfoPanel::showValue(int value) {
    hexValue_->setText(hexText(value));
    decValue_->setText(QString::number(value));
    // Removes the reason that showNotRead may have left as a tooltip.
    hexValue_->setToolTip({});
    decValue_->setToolTip({});
}

void RegisterInfoPanel::showNotRead(const QString& why) {
    // Both bases change together, so a stale number cannot remain beside the dashes.
    for (QLabel* value : {hexValue_, decValue_}) {
        value->setText(QStringLiteral("--"));
        value->setToolTip(why);
    }
}

}  // namespace thermbench::ui
