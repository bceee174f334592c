/*
 * Pairs a hex and a decimal entry with a coloured button each, where green means written and red
 * means changed since. An edit turns the entry's own button red; nothing here turns it green
 * again, so the panel's user does that through hexButton() or decimalButton().
 */
#include "write_panel.h"

#include <QLabel>

#include "ui_style.h"

namespace thermbench::ui {

WritePanel::WritePanel(QWidget* parent) : QGroupBox(QStringLiteral("Write"), parent) {
    // The initial 00 is set before textChanged is connected below, so the buttons start green. The
    // validator is handed back through the reference so that its limit can be changed later.
    auto entry = [this](const char* name, int y, int limit, EntryLengthValidator*& validator) {
        auto* e = new QLineEdit(QStringLiteral("00"), this);
        e->setObjectName(QString::fromLatin1(name));
        e->setFont(uiFont(11.25, true));
        e->setGeometry(twipRect(480, y, 735, 375));
        validator = new EntryLengthValidator(e, limit);
        e->setValidator(validator);
        return e;
    };
    auto button = [this](const char* name, int y) {
        auto* b = new ColourButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(twipRect(1320, y, 255, 375));
        b->setToolTip(QStringLiteral("Press to update"));
        b->setColour(kGreen);
        return b;
    };
    (new QLabel(QStringLiteral("Hex"), this))->setGeometry(twipRect(120, 480, 360, 240));
    (new QLabel(QStringLiteral("Dec"), this))->setGeometry(twipRect(120, 840, 360, 240));
    text6_ = entry("Text6", 360, 2, hexLimit_);
    text7_ = entry("Text7", 720, 3, decimalLimit_);
    command4_ = button("Command4", 360);
    command5_ = button("Command5", 720);
    // Any change of an entry, typed or set by the program, marks it as not written.
    connect(text6_, &QLineEdit::textChanged, this, [this] { command4_->setColour(kRed); });
    connect(text7_, &QLineEdit::textChanged, this, [this] { command5_->setColour(kRed); });
}

// The limits are stored even when the entries are being disabled.
void WritePanel::setEntries(bool enabled, int hexLimit, int decimalLimit) {
    setEntriesEnabled(enabled);
    hexLimit_->setLimit(hexLimit);
    decimalLimit_->setLimit(decimalLimit);
}

void WritePanel::setEntriesEnabled(bool enabled) {
    text6_->setEnabled(enabled);
    text7_->setEnabled(enabled);
}

}  // namespace thermbench::ui
