#include "read_write_page.h"

#include <QRegularExpression>

#include "ui_style.h"

namespace thermbench::ui {

namespace {

// Register label index to register pointer.
constexpr std::int16_t kPointers[RegistersPanel::kCount] = {2, 1, 3, 0, 4, 5};

bool isSetpointIndex(int index) {
    return index == 0 || index == 2;
}
bool isByteIndex(int index) {
    return index == 1 || index == 5;
}
bool isReadOnlyIndex(int index) {
    return index == 3 || index == 4;
}

QString registerName(std::int16_t pointer) {
    const auto name = registerInfo(pointer)->name;
    return QString::fromLatin1(name.data(), name.size());
}

}  // namespace

ReadWritePage::ReadWritePage(ProgramState& state, LinkNewComPort& link, Warning warn, Guard guard,
                             QWidget* parent)
    : QWidget(parent),
      state_(state),
      link_(link),
      warn_(std::move(warn)),
      guard_(std::move(guard)) {
    bits_ = new ReadWritePanel(this);
    bits_->setGeometry(pageRect(240, 720, 4335, 2535));
    write_ = new WritePanel(this);
    write_->setGeometry(pageRect(4680, 720, 1815, 1455));
    info_ = new RegisterInfoPanel(this);
    info_->setGeometry(pageRect(6600, 720, 2775, 1455));
    power_ = new PowerManagementPanel(this);
    power_->setGeometry(pageRect(4680, 2280, 4695, 975));
    device_ = new DevicePanel(this);
    device_->setGeometry(pageRect(240, 3480, 4335, 1815));
    registers_ = new RegistersPanel(this);
    registers_->setGeometry(pageRect(4680, 3480, 4695, 1815));

    // Enabled but idle until the switch sets its interval.
    timer3_ = new QTimer(this);
    timer3_->setObjectName(QStringLiteral("Timer3"));

    // ReadRegisterField tells the two lowest digits, whichever tab is showing.
    link_.setFieldObserver([this](std::int32_t field) {
        bits_->digit(1)->setText(field & 2 ? QStringLiteral("1") : QStringLiteral("0"));
        bits_->digit(0)->setText(field & 1 ? QStringLiteral("1") : QStringLiteral("0"));
    });

    connect(registers_, &RegistersPanel::registerClicked, this,
            [this](int index) { guard_([&] { SelectRegister(index); }); });
    connect(bits_, &ReadWritePanel::digitClicked, this,
            [this](int bit) { guard_([&] { ToggleBit(bit); }); });
    connect(bits_->continuousSwitch(), &QAbstractButton::toggled, this,
            [this] { ToggleContinuousReading(); });
    connect(timer3_, &QTimer::timeout, this, [this] { guard_([&] { RefreshRegisterDisplay(); }); });
    connect(write_->hexButton(), &QPushButton::clicked, this,
            [this] { guard_([&] { WriteFromHex(); }); });
    connect(write_->decimalButton(), &QPushButton::clicked, this,
            [this] { guard_([&] { WriteFromDecimal(); }); });
    connect(power_->options(), &OptionGroup::optionSelected, this, [this](QAbstractButton* b) {
        guard_([&] { runPowerOption(b == power_->powerDown()); });
    });
    connect(power_->singleRead(), &QPushButton::clicked, this,
            [this] { guard_([&] { singleRead(); }); });
}

void ReadWritePage::colourRegisterLabel(int index, const QColor& colour) {
    setTextColour(registers_->label(index), colour);
}

void ReadWritePage::SelectRegister(int index) {
    bits_->showDigitsAbove(isReadOnlyIndex(index) ? 9 : isSetpointIndex(index) ? 8 : 7);
    state_.SelectedRegisterIndex = static_cast<std::int16_t>(index);
    state_.DefaultRegisterIndex = static_cast<std::int16_t>(index);
    for (int i = 0; i < RegistersPanel::kCount; ++i)
        colourRegisterLabel(i, i == index ? kGreen : kNormalText);
    RefreshRegisterDisplay();
}

void ReadWritePage::RefreshRegisterDisplay() {
    const int index = state_.SelectedRegisterIndex;
    if (index < 0 || index >= RegistersPanel::kCount) return;
    const std::int16_t pointer = kPointers[index];
    bits_->setBitNames(bitNames(pointer));
    if (isSetpointIndex(index))
        write_->setEntries(true, 4, 5);
    else if (isByteIndex(index))
        write_->setEntries(true, 2, 3);
    else
        write_->setEntriesEnabled(false);

    info_->showName(registerName(pointer));
    state_.RegisterPointer = pointer;
    info_->showAddress(hexText(pointer));
    // Shown until the read below succeeds: a read the board's lock held off shows no value,
    // never the one of the register shown before.
    info_->showNotRead(QStringLiteral("Not read: the board is busy"));
    bits_->showNoBits();
    if (isByteIndex(index)) {
        link_.ReadRegisterByte();
        info_->showValue(state_.RegisterValue);
    } else {
        link_.ReadRegisterField();
        info_->showValue(state_.RawHigh * 256 + state_.RawLow);
    }
    ShowRegisterBits();
}

void ReadWritePage::ShowRegisterBits() {
    if (state_.EntryWriteInProgress && isSetpointIndex(state_.SelectedRegisterIndex)) {
        state_.RawHigh = state_.WriteValue / 256;
        state_.RawLow = state_.WriteValue & 0xFF;
        state_.WriteValue = state_.WriteValue >> 7;
    }
    bits_->showBits(state_.EntryWriteInProgress ? state_.WriteValue : state_.RegisterValue);
}

void ReadWritePage::ShowRegisterNumbers() {
    info_->showAddress(hexText(state_.RegisterPointer));
    const int index = state_.SelectedRegisterIndex;
    if (isByteIndex(index))
        info_->showValue(state_.RegisterValue);
    else if (index >= 0 && index < RegistersPanel::kCount)
        info_->showValue(state_.RawHigh * 256 + state_.RawLow);
}

void ReadWritePage::ToggleContinuousReading() {
    if (bits_->continuousSwitch()->isChecked()) {
        timer3_->setInterval(100);
        timer3_->start();
        bits_->continuousLabel()->setText(QStringLiteral("Continuous Reading is On"));
    } else {
        timer3_->stop();
        bits_->continuousLabel()->setText(QStringLiteral("Continuous Reading is Off"));
    }
}

void ReadWritePage::ResolveSelectedRegister() {
    const int index = state_.SelectedRegisterIndex;
    if (index >= 0 && index < RegistersPanel::kCount) state_.RegisterPointer = kPointers[index];
}

void ReadWritePage::ToggleBit(int bit) {
    if (!write_->hexEntry()->isEnabled()) return;  // a read-only register is selected
    ResolveSelectedRegister();
    // Read, flip and write with the board held throughout: another program's change to the
    // other bits is never undone.
    const USB_Utils::Sequence sequence(link_.transport());
    const int setMask = 1 << bit;
    const int clearMask = 0xFFFF & ~setMask;
    ClickableLabel* digit = bits_->digit(bit);
    // The new bit is the opposite of what the digit shows; the others come from a fresh read.
    auto flip = [&] {
        if (digit->text() != QStringLiteral("1")) {
            digit->setText(QStringLiteral("1"));
            state_.WriteValue = state_.RegisterValue | setMask;
        } else {
            digit->setText(QStringLiteral("0"));
            state_.WriteValue = state_.RegisterValue & clearMask;
        }
    };
    if (state_.RegisterPointer == Configuration1Register ||
        state_.RegisterPointer == Configuration2Register) {
        link_.ReadRegisterByte();
        flip();
        link_.WriteRegister();
        link_.ReadRegisterByte();
        ShowRegisterBits();
    } else {
        link_.ReadRegisterWord();
        flip();
        state_.WriteValue *= 128;
        link_.WriteRegister();
        state_.RawHigh = state_.DataWords[1];
        state_.RawLow = state_.DataWords[2];
    }
    ShowRegisterNumbers();
}

int ReadWritePage::selectedRegisterLimit() const {
    const int index = state_.SelectedRegisterIndex;
    const int pointer =
        index >= 0 && index < RegistersPanel::kCount ? kPointers[index] : state_.RegisterPointer;
    return pointer == Configuration1Register || pointer == Configuration2Register ? 0xFF : 0xFFFF;
}

bool ReadWritePage::refusedByRegister(int value) {
    ResolveSelectedRegister();
    // Bits the register does not keep: thermctl refuses them with the same words.
    const auto problem = rawValueProblem(state_.RegisterPointer, value);
    if (problem) warn_(QStringLiteral("Not written: ") + QString::fromStdString(*problem));
    return problem.has_value();
}

void ReadWritePage::rejectEntries(ColourButton* button) {
    write_->decimalEntry()->setText(QStringLiteral("00"));
    write_->hexEntry()->setText(QStringLiteral("00"));
    button->setColour(kRed);
}

void ReadWritePage::writeEntryValue(int value) {
    state_.EntryWriteInProgress = true;
    // Shown while the write is shown; a write that did not happen (the board busy) must not
    // leave the flag set, or every later read would show the unwritten bits.
    struct Shown {
        bool& flag;
        ~Shown() { flag = false; }
    } shown{state_.EntryWriteInProgress};
    state_.WriteValue = value;
    ResolveSelectedRegister();
    // The read-back shows this write, never another program's that came between.
    const USB_Utils::Sequence sequence(link_.transport());
    link_.WriteRegister();
    ShowRegisterBits();
    // A byte register shows what it reads back; Configuration 1 was read back by the write.
    if (state_.RegisterPointer == Configuration2Register) link_.ReadRegisterByte();
    ShowRegisterNumbers();
}

void ReadWritePage::WriteFromHex() {
    QLineEdit* entry = write_->hexEntry();
    const QString text = entry->text().toUpper();
    if (text != entry->text()) entry->setText(text);

    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-F]+$"));
    static const QRegularExpression leadingHex(QStringLiteral("^[0-9A-F]*"));
    const QString leading = leadingHex.match(text).captured(0);
    const bool tooLarge = !leading.isEmpty() && leading.toULongLong(nullptr, 16) > 0xFFFF;
    // Zero is a value like any other: "0" writes it as "00" does.
    if (text.isEmpty() || tooLarge || leading.size() > 8) {
        rejectEntries(write_->hexButton());
        return;
    }
    // A typo must not write: any character that is not a hex digit rejects the entry.
    if (!hexDigits.match(text).hasMatch()) {
        rejectEntries(write_->hexButton());
        return;
    }
    if (!entry->isEnabled() && !write_->decimalEntry()->isEnabled()) return;

    const int value = text.toInt(nullptr, 16);
    // A value wider than the register would be cut to its low byte: rejected instead.
    if (value > selectedRegisterLimit() || refusedByRegister(value)) {
        rejectEntries(write_->hexButton());
        return;
    }
    writeEntryValue(value);
    write_->decimalEntry()->setText(QString::number(value));
    write_->hexButton()->setColour(kGreen);
    write_->decimalButton()->setColour(kGreen);
}

void ReadWritePage::WriteFromDecimal() {
    QLineEdit* entry = write_->decimalEntry();
    // Only a whole number counts; blanks around it are allowed.
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = entry->text().trimmed();
    if (!wholeNumber.match(text).hasMatch()) {
        warn_(QStringLiteral("Please Enter a Decimal Value"));
        rejectEntries(write_->decimalButton());
        return;
    }
    bool fits = false;
    const qlonglong number = text.toLongLong(&fits);
    if (!fits || number > 65535) {
        rejectEntries(write_->decimalButton());
        return;
    }
    // A sign is no digit: rejected like any other failed character check.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch()) {
        rejectEntries(write_->decimalButton());
        return;
    }
    if (!entry->isEnabled()) return;

    const int value = static_cast<int>(number);
    if (value > selectedRegisterLimit() || refusedByRegister(value)) {
        rejectEntries(write_->decimalButton());
        return;
    }
    writeEntryValue(value);
    write_->hexEntry()->setText(hexText(value));
    write_->hexButton()->setColour(kGreen);
    write_->decimalButton()->setColour(kGreen);
}

void ReadWritePage::powerUp() {
    const USB_Utils::Sequence sequence(link_.transport());
    state_.RegisterPointer = Configuration1Register;
    link_.ReadRegisterByte();
    state_.WriteValue = state_.RegisterValue & 0xFE;
    link_.WriteRegister();
}

void ReadWritePage::powerDown() {
    const USB_Utils::Sequence sequence(link_.transport());
    state_.RegisterPointer = Configuration1Register;
    link_.ReadRegisterByte();
    state_.WriteValue = state_.RegisterValue | kShutdownBit;
    link_.WriteRegister();
}

void ReadWritePage::runPowerOption(bool down) {
    if (down)
        powerDown();
    else
        powerUp();
    power_->singleRead()->setEnabled(down);
}

void ReadWritePage::showPowerOption(bool down) {
    QRadioButton* wanted = down ? power_->powerDown() : power_->continuous();
    if (wanted->isChecked()) return;
    {
        // The sequence runs here, inside the caller's transfer guard.
        const QSignalBlocker blockContinuous(power_->continuous());
        const QSignalBlocker blockDown(power_->powerDown());
        const QSignalBlocker blockGroup(power_->options());
        wanted->setChecked(true);
    }
    runPowerOption(down);
}

void ReadWritePage::singleRead() {
    powerUp();
    SelectRegister(3);
    powerDown();
    power_->singleRead()->setEnabled(true);
}

}  // namespace thermbench::ui
