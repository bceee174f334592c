/*
 * Shows the bits of the control byte as four check boxes and two radio buttons, and turns each
 * user change into a read, an edit of the bits concerned and a write. Board access runs inside the
 * guard passed by the owner, and the byte travels through the shared ProgramState's DataWords.
 * ControlsLoading is set while the constructor fills the controls, so that their signals write
 * nothing back.
 */
#include "frm_control.h"

#include <QButtonGroup>
#include <QGroupBox>

#include "ui_style.h"

namespace thermbench::ui {

namespace {

// The object name matters beyond styling: box() finds the check box by it.
QCheckBox* makeBox(QWidget* parent, const char* name, const char* caption, int y) {
    auto* b = new QCheckBox(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(10, y, 190, 22);
    return b;
}

}  // namespace

// State and USB object are held by reference and must outlive the dialog, which deletes itself
// when closed.
frmControl::frmControl(ProgramState& state, USB_Utils& usb, Guard guard, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      state_(state),
      usb_(usb),
      guard_(std::move(guard)) {
    setObjectName(QStringLiteral("frmControl"));
    setWindowTitle(QStringLiteral("Control"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(640, 132);

    auto* ain = new QGroupBox(QStringLiteral("Ain Control"), this);
    ain->setGeometry(8, 6, 170, 80);
    chkAin12_ = makeBox(ain, "chkAin12", "Enable Ain1/2", 20);
    chkAin34_ = makeBox(ain, "chkAin34", "Enable Ain3/4", 46);

    auto* vref = new QGroupBox(QStringLiteral("Vref Control"), this);
    vref->setGeometry(186, 6, 250, 80);
    chkVrefExt30_ = makeBox(vref, "chkVrefExt30", "Enable external Vref on KT430", 20);
    chkVrefExt20_ = makeBox(vref, "chkVrefExt20", "Enable external Vref on KT420", 46);
    chkVrefExt30_->setFixedWidth(235);
    chkVrefExt20_->setFixedWidth(235);

    auto* convst = new QGroupBox(QStringLiteral("CONVST Control"), this);
    convst->setGeometry(444, 6, 188, 80);
    optConHi_ = new QRadioButton(QStringLiteral("Vdd"), convst);
    optConHi_->setObjectName(QStringLiteral("optConHi"));
    optConHi_->setGeometry(10, 20, 160, 22);
    optConVar_ = new QRadioButton(QStringLiteral("External"), convst);
    optConVar_->setObjectName(QStringLiteral("optConVar"));
    optConVar_->setGeometry(10, 46, 160, 22);
    // One exclusive pair that can also show no selection, kept by hand.
    optConHi_->setAutoExclusive(false);
    // Without auto-exclusion Qt also lets a click uncheck a selected button, which selectOption
    // has to undo.
    optConVar_->setAutoExclusive(false);

    cmdClose_ = new QPushButton(QStringLiteral("Close"), this);
    cmdClose_->setObjectName(QStringLiteral("cmdClose"));
    cmdClose_->setGeometry((640 - 90) / 2, 96, 90, 26);
    connect(cmdClose_, &QPushButton::clicked, this, &QWidget::close);

    struct Bit {
        QCheckBox* box;
        int mask;
    };
    for (const Bit& b : {Bit{chkVrefExt20_, 0x01}, Bit{chkAin34_, 0x04}, Bit{chkAin12_, 0x08},
                         Bit{chkVrefExt30_, 0x10}}) {
        // The table entry is captured by value, because the list it comes from is gone once the
        // loop ends.
        connect(b.box, &QCheckBox::toggled, this, [this, b](bool on) {
            // For mask 0x08, switching off turns 0x1C into 0x14 and switching on turns it back;
            // the other bits stay.
            change([&](int byte) { return on ? byte | b.mask : byte & ~b.mask & 0xFF; });
        });
    }
    // `clicked` comes from the user alone, while `toggled` would also fire when setOption changes
    // the buttons. Vdd clears bit 7 and sets bit 1: 0x90 becomes 0x12.
    connect(optConHi_, &QRadioButton::clicked, this, [this] {
        selectOption(optConHi_, optConVar_, [](int byte) { return (byte & 0x7F) | 0x02; });
    });
    // The reverse of the above: bit 1 is cleared and bit 7 set, so 0x12 becomes 0x90.
    connect(optConVar_, &QRadioButton::clicked, this, [this] {
        selectOption(optConVar_, optConHi_, [](int byte) { return (byte & 0xFD) | 0x80; });
    });

    // "External" is selected before the board's byte is applied.
    ControlsLoading = true;
    optConVar_->setChecked(true);
    guard_([this] { load(); });
    ControlsLoading = false;
}

void frmControl::load() {
    // The read has to come first, as the byte is then taken from DataWords[0].
    usb_.ReadControlByte();
    const int b = state_.DataWords[0];
    chkVrefExt20_->setChecked(b & 0x01);
    chkVrefExt30_->setChecked(b & 0x10);
    chkAin12_->setChecked(b & 0x08);
    chkAin34_->setChecked(b & 0x04);
    // Selecting one option clears the other, so bits 1 and 7 together show "External".
    setOption(optConHi_, optConVar_, b & 0x02);
    // With both bits clear neither option stays selected, not even the "External" set before
    // loading.
    setOption(optConVar_, optConHi_, b & 0x80);
}

// Deselecting leaves the other option alone, so load() can apply the two bits one after the other.
void frmControl::setOption(QRadioButton* option, QRadioButton* other, bool selected) {
    option->setChecked(selected);
    if (selected) other->setChecked(false);
}

// Qt has already toggled the option when `clicked` arrives, so an unchecked one here was selected
// before the click.
void frmControl::selectOption(QRadioButton* option, QRadioButton* other,
                              const std::function<int(int)>& apply) {
    // A click on the selected option leaves it selected and changes nothing.
    const bool wasSelected = !option->isChecked();
    setOption(option, other, true);
    if (!wasSelected) change(apply);
}

void frmControl::change(const std::function<int(int)>& apply) {
    if (ControlsLoading) return;
    // The byte is read again so that bits changed since the dialog opened are kept. The guard must
    // run the action before it returns, as the action refers to `apply` on the caller's stack.
    guard_([&] {
        usb_.ReadControlByte();
        const int n = apply(state_.DataWords[0]) & 0xFF;
        state_.DataWords[0] = n;
        state_.DataWords[1] = n;
        usb_.WriteControlByte();
    });
}

// Searches all descendants by object name and type, and gives null for an unknown name or for a
// radio button's.
QCheckBox* frmControl::box(const char* name) const {
    return findChild<QCheckBox*>(QString::fromLatin1(name));
}

QRadioButton* frmControl::option(const char* name) const {
    return findChild<QRadioButton*>(QString::fromLatin1(name));
}

}  // namespace thermbench::ui
