// The main window driven through its named controls, checked on screen and on the board.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include "basic_widgets.h"
#include "bridgelink_binding.h"
#include "hand_cursor.h"
#include "linear_gauge.h"
#include "link_new_com_port.h"
#include "main_form.h"
#include "simboard/board.h"
#include "simboard/usb_bus.h"
#include "ui_style.h"

using namespace thermbench;
using namespace thermbench::ui;
using SimModel = simboard::SensorModel;

// Lets a vector of ints travel through QVariant, which the data tables need for their `bytes` and
// `sent` columns. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// One write to a sensor as `writes()` takes it from the board's request list. `data` holds three
// bytes there: the register pointer and two data bytes, where a byte register's value is sent
// twice.
struct SensorWrite {
    std::uint8_t request;
    std::vector<std::uint8_t> data;  // pointer and data bytes
};

}  // namespace

// QTest runs `init()` before and `cleanup()` after every test and every data row, so each row gets
// a fresh board and form. Tests act on the form through its widgets and check the result at both
// ends: in the labels and in the simulated sensor's registers.
class MainFormTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void startsOnKt410Configuration1();
    void logFileIsChosenInDlgCommonDialog();
    void deviceChoice_data();
    void deviceChoice();
    void typedDeviceNameAppliesOnlyWhenKnown();
    void tabEntryMarksRegisterYellow();
    void visualTimerFollowsTabs();
    void registerKinds_data();
    void registerKinds();
    void bitToggles_data();
    void bitToggles();
    void readOnlyDigitsWriteNothing();
    void hexEntries_data();
    void hexEntries();
    void decimalEntries_data();
    void decimalEntries();
    void editingReddensOnlyItsButton();
    void powerDownAndContinuous();
    void singleRead();
    void modeShownPerSensor();
    void continuousReadingFollowsSensor();
    void unpluggedBoardEndsProgram();
    void boardHeldElsewhereIsShownBusy();
    void busyReadsAndWritesShowNothingThatWasNotRead();
    void busyIsToldAndGoesWithTheOtherProgram();
    void setpointBitsTheRegisterDoesNotKeepAreRefused();
    void powerChangesNeverUndoAnotherProgramsWrite();
    void startWithoutBoardFails();
    void failureMessageBox();
    void aboutBoxOpensOnce();
    void pointerRules_data();
    void pointerRules();
    void handCursorImage();

  private:
    void plugBoard();
    void makeForm();
    // Finds hidden controls as well, at any depth. A missing name or a wrong type ends the whole
    // run through qFatal, so callers may use the result without a null check.
    template <class T>
    T* child(const char* name) const {
        T* found = form->findChild<T*>(QString::fromLatin1(name));
        if (!found) qFatal("no control %s", name);
        return found;
    }
    ClickableLabel* registerLabel(int index) const;
    QLabel* bitName(int bit) const;
    void clickLabel(QWidget* label) { QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(4, 4)); }
    void enterTab(int index) { form->tabs()->setCurrentIndex(index); }
    void chooseDevice(int index);
    void setRegister(SimModel model, std::vector<std::uint8_t> bytes);
    // Reads the simulated sensor directly, past the form, so it shows what a write really left
    // there and not what the form believes.
    std::uint16_t reg(SimModel model, int pointer) {
        return board->sensor(model).registerValue(static_cast<std::uint8_t>(pointer));
    }
    std::vector<SensorWrite> writes();  // register writes since the last call
    QString digits(int highest) const;  // visible digits, bit `highest` first
    void typeInto(const char* entryName, const QString& text);

    // Shared with the USB bus once plugged in. It stands before `form`, so that the form,
    // destroyed in reverse order, goes first.
    std::shared_ptr<simboard::Board> board;
    // The board's clock in seconds. It stands still unless a test moves it, whatever real time
    // passes; the form's own QTimers run on real time.
    double now = 0.0;
    std::unique_ptr<MainForm> form;
    std::vector<std::int16_t> failures;
    QStringList warnings;
};

// Clock, temperature and power are set before the board goes on the bus, so a form never meets a
// board that is only half set up. The ambient 25 C is what the Temperature rows expect as 0x1900.
void MainFormTest::plugBoard() {
    board = std::make_shared<simboard::Board>();
    board->setClock([this] { return now; });
    board->ambient().fix(25.0);
    board->powerOn();
    simboard::UsbBus::process().plug(0, board);
}

// The hooks record failures and messages in members, so a test can check them after the action.
// Title and text are joined with "|", and the flag of `message` is ignored. The new form is built
// before the assignment drops an old one, so tests that need a second form call `form.reset()`
// first.
void MainFormTest::makeForm() {
    MainForm::Hooks hooks;
    hooks.onUsbFailure = [this](std::int16_t result) { failures.push_back(result); };
    hooks.warn = [this](const QString& text) { warnings << text; };
    hooks.message = [this](const QString& title, const QString& text, bool) {
        warnings << title + QStringLiteral("|") + text;
    };
    form = std::make_unique<MainForm>(std::move(hooks));
}

void MainFormTest::init() {
    setenv(simboard::UsbBus::kBoardsVariable, "", 1);
    // The bus belongs to the process, not to the test object, so a board left from an earlier row
    // would still be plugged in.
    simboard::UsbBus::process().clear();
    failures.clear();
    warnings.clear();
    now = 1.0;
    plugBoard();
    makeForm();
    form->show();
    // Waits until the window is on screen, so that the clicks and keys that follow reach a window
    // that is really shown.
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Throws away what the start sent, so the first `writes()` in a test sees that test's own
    // traffic.
    writes();
}

// The form goes first because it reaches the board through the bus; after that the bus and the
// test give up their references. This also runs when a check has ended a test early.
void MainFormTest::cleanup() {
    form.reset();
    simboard::UsbBus::process().clear();
    board.reset();
}

// All register labels share one object name and differ in their "index" property: 0 Thyst, 1
// Configuration 1, 2 OTI, 3 Temperature, 4 ADC, 5 Configuration 2. This is not the register
// pointer, which is 2 for Thyst, 3 for OTI and 0 for Temperature.
ClickableLabel* MainFormTest::registerLabel(int index) const {
    for (auto* l : form->findChildren<ClickableLabel*>(QStringLiteral("read_writedisplaytext")))
        if (l->property("index").toInt() == index) return l;
    qFatal("no register label %d", index);
}

QLabel* MainFormTest::bitName(int bit) const {
    for (auto* l : form->findChildren<QLabel*>(QStringLiteral("bitname")))
        if (l->property("index").toInt() == bit) return l;
    qFatal("no bit name %d", bit);
}

// Sends no key when the entry is already current, so a caller that needs a change must start from
// another one. The index has to be in the list: past its end the loop would never finish.
void MainFormTest::chooseDevice(int index) {
    auto* list = child<QComboBox>("cmbAddress");
    // The arrow keys pick the neighbouring entry, as a click in the list does.
    while (list->currentIndex() < index)
        QTest::keyClick(list, Qt::Key_Down);
    while (list->currentIndex() > index)
        QTest::keyClick(list, Qt::Key_Up);
}

// Sets a register from behind the form's back: pointer first, then the data, straight into the
// sensor. It does not show up in `writes()`. A failed QVERIFY leaves this helper and marks the
// test failed, but the caller goes on.
void MainFormTest::setRegister(SimModel model, std::vector<std::uint8_t> bytes) {
    QVERIFY(board->sensor(model).i2cWrite(bytes));
}

// Keeps requests that go from host to device (bit 0x80 of the type is clear) with index 3, and
// copies their first three bytes. A kept request must therefore hold at least three. The whole
// list is cleared, reads included, so look at `board->requests()` before calling this.
std::vector<SensorWrite> MainFormTest::writes() {
    std::vector<SensorWrite> result;
    for (const auto& r : board->requests())
        if (!(r.setup.requestType & 0x80) && r.setup.index == 3)
            result.push_back({r.setup.request, {r.data.begin(), r.data.begin() + 3}});
    board->clearRequests();
    return result;
}

// Hidden digits are skipped, so `digits(9)` gives ten, nine or eight characters depending on the
// register. Visibility is asked relative to the form: it works on a form that was never shown, but
// the tab with the digits must be in front.
QString MainFormTest::digits(int highest) const {
    QString text;
    for (int bit = highest; bit >= 0; --bit) {
        auto* d = child<QLabel>(QStringLiteral("bit%1").arg(bit).toLatin1().constData());
        if (d->isVisibleTo(form.get())) text += d->text();
    }
    return text;
}

// The text goes in as key presses, so length limits and edit signals act as they do for a user.
// The old text is deleted separately because typing over the selection would leave it there when
// `text` is empty.
void MainFormTest::typeInto(const char* entryName, const QString& text) {
    auto* entry = child<QLineEdit>(entryName);
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Delete);
    QTest::keyClicks(entry, text);
}

// Checks the state straight after `init()`, before any control was touched: sensor, register,
// labels and all three timers at rest.
void MainFormTest::startsOnKt410Configuration1() {
    QCOMPARE(form->windowTitle(), QStringLiteral("KT410/20/30 Evaluation Software"));
    QCOMPARE(form->size(), QSize(641, 370));
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QCOMPARE(form->tabs()->currentIndex(), 0);
    auto* list = child<QComboBox>("cmbAddress");
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->itemText(0), QStringLiteral("KT410"));
    QCOMPARE(list->itemText(2), QStringLiteral("KT430"));
    QCOMPARE(child<QLabel>("lblDevice")->text(), QStringLiteral("KT410"));
    QCOMPARE(form->state().DeviceAddress, 0x48);
    // Configuration 1 was read and marked while the tab was still hidden.
    QCOMPARE(child<QLabel>("lblRegisterName")->text(), QStringLiteral("Configuration 1"));
    QCOMPARE(textColour(registerLabel(1)), kGreen);
    // `isHidden()` asks for the label's own state. `isVisible()` would be false for every label
    // here, because their tab is not in front.
    QVERIFY(registerLabel(5)->isHidden());
    QCOMPARE(child<QLabel>("continuous_reading_label")->text(),
             QStringLiteral("Continuous Reading is Off"));
    QVERIFY(!child<QTimer>("Timer3")->isActive());
    QVERIFY(!form->visualTimer()->isActive());
    QVERIFY(!form->logTimer()->isActive());
    // The second gauge stands hidden where the first is, with its scale and tooltip.
    auto* gauge = child<LinearGauge>("limits_gauge");
    auto* second = child<LinearGauge>("LGauge2");
    QVERIFY(second->isHidden());
    QCOMPARE(second->toolTip(), gauge->toolTip());
    QCOMPARE(second->geometry().topLeft(), gauge->geometry().topLeft());
    QVERIFY(second->height() < gauge->height());
}

// The log's file is a new one as often as not: a save dialog, where a name typed without an
// extension gets ".xls".
void MainFormTest::logFileIsChosenInDlgCommonDialog() {
    QTemporaryDir dir;
    // The folder the dialog remembers goes to settings of this test's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       dir.filePath(QStringLiteral("settings")));
    enterTab(2);
    QString filter;
    QString title;
    // Starts at the opposite of the expected value, so the check below fails if the dialog was
    // never looked at.
    auto mode = QFileDialog::AcceptOpen;
    bool found = false;
    // The dialog is modal: it is looked at, and a name typed, from inside its own event loop.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog == nullptr) continue;
            found = dialog->objectName() == QStringLiteral("dlgCommonDialog");
            filter = dialog->nameFilters().join(QLatin1Char(';'));
            title = dialog->windowTitle();
            mode = dialog->acceptMode();
            dialog->setDirectory(dir.path());
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // Without the name field the dialog is closed at once; left open, it would keep the
            // click that opened it from returning.
            if (!name) return dialog->reject();
            name->setText(QStringLiteral("run 1"));
            QTest::keyClick(name, Qt::Key_Return);
        }
    });
    // This click returns when the dialog has closed, so the timer has to be set up before it and
    // the captured values are ready right after it.
    QTest::mouseClick(child<QPushButton>("MakeLog_CMD"), Qt::LeftButton);
    QVERIFY(found);
    QCOMPARE(filter, QStringLiteral("Excel Files (*.xls)"));
    QCOMPARE(title, QStringLiteral("Make New Log"));
    QCOMPARE(mode, QFileDialog::AcceptSave);
    QCOMPARE(warnings, QStringList());
    const QString made = dir.filePath(QStringLiteral("run 1.xls"));
    // "run 1" was typed; the state holds the name with ".xls" added, in the folder given to the
    // dialog.
    QCOMPARE(QString::fromStdString(form->state().LogFilePath), made);
    QVERIFY(QFileInfo(made).size() > 0);  // the header
}

// `readRequest` is the request code that reads this sensor. Each has its own, so the code shows
// which sensor was really asked.
void MainFormTest::deviceChoice_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("adcShown");
    QTest::addColumn<int>("readRequest");
    QTest::newRow("KT410") << 0 << 0x48 << false << 0xE5;
    QTest::newRow("KT420") << 1 << 0x29 << true << 0xE7;
    QTest::newRow("KT430") << 2 << 0x28 << true << 0xE9;
}

void MainFormTest::deviceChoice() {
    QFETCH(int, entry);
    QFETCH(int, address);
    QFETCH(bool, adcShown);
    QFETCH(int, readRequest);
    enterTab(1);
    clickLabel(registerLabel(2));  // leave Configuration 1 first
    // The form starts on entry 0, where `chooseDevice(0)` would do nothing. Going to entry 1 first
    // makes the KT410 row a real change too.
    if (entry == 0) chooseDevice(1);
    board->clearRequests();
    chooseDevice(entry);
    const QString name = child<QComboBox>("cmbAddress")->itemText(entry);
    QCOMPARE(form->state().DeviceAddress, address);
    QCOMPARE(child<QLabel>("lblDevice")->text(), name);
    QCOMPARE(child<QLabel>("lblTemp")->text(), name);
    // ADC Value and Configuration 2 are offered for KT420 and KT430 but not for KT410.
    QCOMPARE(registerLabel(4)->isVisibleTo(form.get()), adcShown);
    QCOMPARE(registerLabel(5)->isVisibleTo(form.get()), adcShown);
    // Configuration 1 of the chosen sensor is read and shown, marked green.
    QCOMPARE(child<QLabel>("lblRegisterName")->text(), QStringLiteral("Configuration 1"));
    QCOMPARE(textColour(registerLabel(1)), kGreen);
    QCOMPARE(textColour(registerLabel(2)), kNormalText);
    const auto requests = board->requests();
    QVERIFY(!requests.empty());
    // The last request must be the read of register 1 on the chosen sensor, so what is shown comes
    // from that sensor and was not kept from the one before.
    QCOMPARE(int{requests.back().setup.request}, readRequest);
    QCOMPARE(int{requests.back().setup.value}, 1);
}

// Typing alone picks nothing from the list; the text is taken up by the time the tab changes. An
// unknown name leaves address and label on the old sensor, a known one switches both.
void MainFormTest::typedDeviceNameAppliesOnlyWhenKnown() {
    auto* edit = child<QComboBox>("cmbAddress")->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("KT999"));
    enterTab(1);
    QCOMPARE(form->state().DeviceAddress, 0x48);
    QCOMPARE(child<QLabel>("lblDevice")->text(), QStringLiteral("KT410"));
    enterTab(0);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("KT430"));
    enterTab(1);
    QCOMPARE(form->state().DeviceAddress, 0x28);
    QCOMPARE(child<QLabel>("lblDevice")->text(), QStringLiteral("KT430"));
}

// Green marks a register picked by a click, yellow one that was still selected when the tab was
// entered. Both cases read the register again, which the test proves by changing it in the sensor
// beforehand.
void MainFormTest::tabEntryMarksRegisterYellow() {
    enterTab(1);
    QCOMPARE(textColour(registerLabel(1)), kYellow);
    for (int i : {0, 2, 3, 4, 5})
        QCOMPARE(textColour(registerLabel(i)), kNormalText);
    clickLabel(registerLabel(2));
    QCOMPARE(textColour(registerLabel(2)), kGreen);
    QCOMPARE(textColour(registerLabel(1)), kNormalText);
    // Clicking the selected label again re-reads it and keeps it green.
    setRegister(SimModel::KT410, {3, 0x46, 0x00});
    clickLabel(registerLabel(2));
    QCOMPARE(textColour(registerLabel(2)), kGreen);
    QCOMPARE(child<QLabel>("lblRegisterHex")->text(), QStringLiteral("4600"));

    enterTab(2);
    // Changed while the tab is away: the old 4600 would still show if entering the tab only
    // recoloured the label.
    setRegister(SimModel::KT410, {3, 0x50, 0x00});
    enterTab(1);
    QCOMPARE(textColour(registerLabel(2)), kYellow);
    QCOMPARE(child<QLabel>("lblRegisterHex")->text(), QStringLiteral("5000"));
    QCOMPARE(child<QLabel>("lblRegisterName")->text(), QStringLiteral("OTI Setpoint"));
}

// The timer runs when monitoring is on and the register tab is not in front. Entering tab 1 stops
// it and entering tab 2 starts it; going on to tab 0 leaves it running.
void MainFormTest::visualTimerFollowsTabs() {
    enterTab(2);
    QVERIFY(!form->visualTimer()->isActive());
    // The flag is set by hand, not by starting the monitoring, so it is the tab change alone that
    // starts the timer.
    form->state().MonitoringRunning = true;
    enterTab(1);
    QVERIFY(!form->visualTimer()->isActive());
    enterTab(2);
    QVERIFY(form->visualTimer()->isActive());
    QCOMPARE(form->visualTimer()->interval(), 50);
    enterTab(0);
    QVERIFY(form->visualTimer()->isActive());
    enterTab(1);
    QVERIFY(!form->visualTimer()->isActive());
}

// A register's shape decides what is shown: setpoints have nine digits, the configurations eight,
// Temperature and ADC ten. Temperature and ADC are read-only, so their entries are disabled, no
// bytes are prepared and the two limits are not used.
void MainFormTest::registerKinds_data() {
    QTest::addColumn<int>("entry");               // device list entry
    QTest::addColumn<int>("index");               // register label
    QTest::addColumn<std::vector<int>>("bytes");  // written to the sensor first (pointer first)
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("dec");
    QTest::addColumn<QString>("digitText");  // visible digits, highest first
    QTest::addColumn<QStringList>("names");  // bit names 0 upwards, visible ones
    QTest::addColumn<bool>("entriesEnabled");
    QTest::addColumn<int>("hexLimit");
    QTest::addColumn<int>("decLimit");
    const QStringList bits9{"Bit 0", "Bit 1", "Bit 2", "Bit 3", "Bit 4",
                            "Bit 5", "Bit 6", "Bit 7", "Bit 8"};
    // A setpoint is the top nine bits of the word in steps of 0.5 C: 0x4600 shifted right by 7 is
    // 140, in binary 010001100, and 140 * 0.5 is 70 C.
    QTest::newRow("OTI 70 C") << 0 << 2 << std::vector<int>{3, 0x46, 0x00} << "OTI Setpoint"
                              << "3"
                              << "4600"
                              << "17920"
                              << "010001100" << bits9 << true << 4 << 5;
    // Negative values are in two's complement: 0xFF80 shifted right by 7 gives nine ones, which is
    // -1 step or -0.5 C. The decimal label still shows the word unsigned, 65408.
    QTest::newRow("Thyst -0.5 C") << 0 << 0 << std::vector<int>{2, 0xFF, 0x80} << "Thyst Setpoint"
                                  << "2"
                                  << "FF80"
                                  << "65408"
                                  << "111111111" << bits9 << true << 4 << 5;
    QTest::newRow("Configuration 1")
        << 0 << 1 << std::vector<int>{1, 0x40, 0x40} << "Configuration 1"
        << "1"
        << "40"
        << "64"
        << "01000000"
        << QStringList{"ShtDwn", "Cmp/Int", "OTI Pol.", "F0", "F1", "ChX", "ChX", "ChX"} << true
        << 2 << 3;
    QTest::newRow("Configuration 2")
        << 1 << 5 << std::vector<int>{5, 0x80, 0x80} << "Configuration 2"
        << "5"
        << "80"
        << "128"
        << "10000000"
        << QStringList{"Unused", "Unused", "Unused", "Unused", "Unused", "Unused", "Test1", "Mode"}
        << true << 2 << 3;
    // Ten bits in steps of 0.25 C: 0x1900 shifted right by 6 is 100, in binary 0001100100, and 100
    // * 0.25 is the 25 C set in `plugBoard()`.
    QTest::newRow("Temperature 25 C")
        << 0 << 3 << std::vector<int>{} << "Temperature"
        << "0"
        << "1900"
        << "6400"
        << "0001100100" << QStringList{bits9} + QStringList{"Bit 9"} << false << 0 << 0;
    QTest::newRow("ADC") << 1 << 4 << std::vector<int>{} << "ADC Value"
                         << "4"
                         << "0"
                         << "0"
                         << "0000000000" << QStringList{bits9} + QStringList{"Bit 9"} << false << 0
                         << 0;
}

void MainFormTest::registerKinds() {
    QFETCH(int, entry);
    QFETCH(int, index);
    QFETCH(std::vector<int>, bytes);
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, hex);
    QFETCH(QString, dec);
    QFETCH(QString, digitText);
    QFETCH(QStringList, names);
    QFETCH(bool, entriesEnabled);
    QFETCH(int, hexLimit);
    QFETCH(int, decLimit);
    enterTab(1);
    chooseDevice(entry);
    const SimModel model = entry == 0 ? SimModel::KT410 : SimModel::KT420;
    if (!bytes.empty()) setRegister(model, {bytes.begin(), bytes.end()});
    clickLabel(registerLabel(index));

    QCOMPARE(child<QLabel>("lblRegisterName")->text(), name);
    QCOMPARE(child<QLabel>("lblRegisterAddress")->text(), address);
    QCOMPARE(child<QLabel>("lblRegisterHex")->text(), hex);
    QCOMPARE(child<QLabel>("lblRegisterDec")->text(), dec);
    QCOMPARE(digits(9), digitText);
    for (int bit = 0; bit < 10; ++bit) {
        // The length of `names` doubles as the number of bits that should be visible; names from
        // there upwards must be hidden.
        QCOMPARE(bitName(bit)->isVisibleTo(form.get()), bit < names.size());
        if (bit < names.size()) QCOMPARE(bitName(bit)->text(), names[bit]);
    }
    QCOMPARE(child<QWidget>("Line13")->isVisibleTo(form.get()), names.size() > 8);
    QCOMPARE(child<QLineEdit>("Text6")->isEnabled(), entriesEnabled);
    QCOMPARE(child<QLineEdit>("Text7")->isEnabled(), entriesEnabled);
    // Six and seven characters are more than any limit in the table, so what stays in the field is
    // the limit itself.
    if (entriesEnabled) {
        typeInto("Text6", QStringLiteral("ABCDEF"));
        typeInto("Text7", QStringLiteral("1234567"));
        QCOMPARE(child<QLineEdit>("Text6")->text().size(), hexLimit);
        QCOMPARE(child<QLineEdit>("Text7")->text().size(), decLimit);
    }
    // Choosing a register and typing into its entries must not write; that takes one of the two
    // buttons.
    QVERIFY(writes().empty());
}

// `bit` counts the digits shown, not the bits of the register. The two agree for the
// configurations, while a setpoint's digit 0 is register bit 7.
void MainFormTest::bitToggles_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("index");
    QTest::addColumn<std::vector<int>>("bytes");
    QTest::addColumn<int>("bit");
    QTest::addColumn<std::vector<int>>("sent");  // pointer and two data bytes
    QTest::addColumn<int>("after");              // register as the sensor holds it
    QTest::addColumn<QString>("digitText");
    QTest::addColumn<QString>("hex");
    QTest::newRow("Configuration 1 set F0") << 0 << 1 << std::vector<int>{1, 0x41, 0x41} << 3
                                            << std::vector<int>{1, 0x49, 0x49} << 0x49 << "01001001"
                                            << "49";
    QTest::newRow("Configuration 1 clear ShtDwn")
        << 0 << 1 << std::vector<int>{1, 0x41, 0x41} << 0 << std::vector<int>{1, 0x40, 0x40} << 0x40
        << "01000000"
        << "40";
    QTest::newRow("Configuration 2 set Mode")
        << 1 << 5 << std::vector<int>{} << 7 << std::vector<int>{5, 0x80, 0x80} << 0x80
        << "10000000"
        << "80";
    // Digit 3 is register bit 10, or 0x0400: 0x4600 without it is 0x4200.
    QTest::newRow("OTI clear bit 3") << 1 << 2 << std::vector<int>{3, 0x46, 0x00} << 3
                                     << std::vector<int>{3, 0x42, 0x00} << 0x4200 << "010000100"
                                     << "4200";
    // Digit 8 is register bit 15, the sign: clearing it turns 0xFF80 into 0x7F80, from -0.5 C to
    // the highest positive setpoint.
    QTest::newRow("Thyst clear sign bit")
        << 0 << 0 << std::vector<int>{2, 0xFF, 0x80} << 8 << std::vector<int>{2, 0x7F, 0x80}
        << 0x7F80 << "011111111"
        << "7F80";
}

void MainFormTest::bitToggles() {
    QFETCH(int, entry);
    QFETCH(int, index);
    QFETCH(std::vector<int>, bytes);
    QFETCH(int, bit);
    QFETCH(std::vector<int>, sent);
    QFETCH(int, after);
    QFETCH(QString, digitText);
    QFETCH(QString, hex);
    enterTab(1);
    chooseDevice(entry);
    const SimModel model = entry == 0 ? SimModel::KT410 : SimModel::KT420;
    if (!bytes.empty()) setRegister(model, {bytes.begin(), bytes.end()});
    clickLabel(registerLabel(index));
    // Choosing a sensor may write its mode to it; such writes are dropped here so that they are
    // not counted below.
    writes();
    // Power Down leaves Configuration 1's pointer behind; the digit must not follow it.
    auto* down = child<QRadioButton>("optOneShot");
    QTest::mouseClick(down, Qt::LeftButton, {}, QPoint(6, down->height() / 2));
    // Makes sure the trap is set: the state now points to Configuration 1 whichever register is on
    // screen.
    QCOMPARE(form->state().RegisterPointer, 1);
    writes();
    clickLabel(child<QLabel>(QStringLiteral("bit%1").arg(bit).toLatin1().constData()));
    const auto sentNow = writes();
    // One click gives exactly one write, carrying the whole register with one bit changed.
    QCOMPARE(sentNow.size(), std::size_t{1});
    QCOMPARE(std::vector<int>(sentNow[0].data.begin(), sentNow[0].data.end()), sent);
    QCOMPARE(int{reg(model, sent[0])}, after);
    QCOMPARE(digits(9), digitText);
    QCOMPARE(child<QLabel>("lblRegisterHex")->text(), hex);
}

// Temperature is read-only. Its lowest, a middle and its highest digit are clicked, and neither
// the board nor the display may change.
void MainFormTest::readOnlyDigitsWriteNothing() {
    enterTab(1);
    clickLabel(registerLabel(3));
    const QString before = digits(9);
    for (int bit : {0, 3, 9})
        clickLabel(child<QLabel>(QStringLiteral("bit%1").arg(bit).toLatin1().constData()));
    QVERIFY(writes().empty());
    QCOMPARE(digits(9), before);
}

// A refused entry leaves "00" in both fields. A written zero can look the same, so the button
// colour and the register tell them apart: green and 0 when written, red and unchanged when
// refused.
void MainFormTest::hexEntries_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("written");  // register value after, -1: nothing written
    QTest::addColumn<QString>("hexAfter");
    QTest::addColumn<QString>("decAfter");
    QTest::addColumn<QString>("digitText");
    QTest::addColumn<QColor>("hexButton");
    // 0x3200 shifted right by 7 is 100, in binary 001100100, which is 50 C.
    QTest::newRow("Thyst 3200") << 0 << "3200" << 0x3200 << "3200"
                                << "12800"
                                << "001100100" << kGreen;
    QTest::newRow("OTI ff80 lower case") << 2 << "ff80" << 0xFF80 << "FF80"
                                         << "65408"
                                         << "111111111" << kGreen;
    QTest::newRow("Configuration 1 00 writes 0") << 1 << "00" << 0 << "00"
                                                 << "0"
                                                 << "00000000" << kGreen;
    // "0" and "00" are the same number.
    QTest::newRow("Configuration 1 single 0 writes 0") << 1 << "0" << 0 << "0"
                                                       << "0"
                                                       << "00000000" << kGreen;
    QTest::newRow("typo 1G rejected") << 1 << "1G" << -1 << "00"
                                      << "00"
                                      << "" << kRed;
    QTest::newRow("typo G1 rejected") << 1 << "G1" << -1 << "00"
                                      << "00"
                                      << "" << kRed;
    QTest::newRow("setpoint 32.0 rejected") << 0 << "32.0" << -1 << "00"
                                            << "00"
                                            << "" << kRed;
    QTest::newRow("empty rejected") << 0 << "" << -1 << "00"
                                    << "00"
                                    << "" << kRed;
}

void MainFormTest::hexEntries() {
    QFETCH(int, index);
    QFETCH(QString, typed);
    QFETCH(int, written);
    QFETCH(QString, hexAfter);
    QFETCH(QString, decAfter);
    QFETCH(QString, digitText);
    QFETCH(QColor, hexButton);
    enterTab(1);
    // Configuration 1 starts at a value other than 0, so that writing 0 is a visible change and a
    // refused entry can be seen to leave it alone.
    setRegister(SimModel::KT410, {1, 0x1A, 0x1A});
    clickLabel(registerLabel(index));
    // Turns the label's index into the register pointer: Thyst 0 to 2, OTI 2 to 3, Configuration 1
    // stays 1.
    const int pointer = index == 0 ? 2 : index == 2 ? 3 : 1;
    const int before = reg(SimModel::KT410, pointer);
    typeInto("Text6", typed);
    QCOMPARE(child<ColourButton>("Command4")->colour(), kRed);
    writes();
    QTest::mouseClick(child<QPushButton>("Command4"), Qt::LeftButton);

    const auto sent = writes();
    QCOMPARE(child<QLineEdit>("Text6")->text(), hexAfter);
    QCOMPARE(child<QLineEdit>("Text7")->text(), decAfter);
    QCOMPARE(child<ColourButton>("Command4")->colour(), hexButton);
    // A hex entry that cannot be read is refused without a message, unlike letters in the decimal
    // entry, which bring up a warning.
    QVERIFY(warnings.isEmpty());
    if (written < 0) {
        QVERIFY(sent.empty());
        QCOMPARE(int{reg(SimModel::KT410, pointer)}, before);
        return;
    }
    QCOMPARE(sent.size(), std::size_t{1});
    QCOMPARE(int{reg(SimModel::KT410, pointer)}, written);
    QCOMPARE(digits(8).right(digitText.size()), digitText);
    QCOMPARE(child<QLabel>("lblRegisterHex")->text(), hexText(written));
    QCOMPARE(child<QLabel>("lblRegisterDec")->text(), QString::number(written));
    // A successful write brings both entries into step, so the decimal button turns green although
    // nothing was typed there.
    QCOMPARE(child<ColourButton>("Command5")->colour(), kGreen);
    QVERIFY(!form->state().EntryWriteInProgress);
}

// Text that is no whole number is refused with a warning. A whole number out of range, such as
// 70000 or -5, is refused silently, and only the "00" and the red button tell.
void MainFormTest::decimalEntries_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("written");  // register value after, -1: nothing written
    QTest::addColumn<QString>("hexAfter");
    QTest::addColumn<bool>("warned");
    QTest::newRow("OTI 65408") << 2 << "65408" << 0xFF80 << "FF80" << false;
    QTest::newRow("Thyst 12800") << 0 << "12800" << 0x3200 << "3200" << false;
    // Wider than the byte register: not cut to its low byte (257 would write 0x01, shutdown).
    QTest::newRow("Configuration 1 999 too wide") << 1 << "999" << -1 << "00" << false;
    QTest::newRow("Configuration 1 257 too wide") << 1 << "257" << -1 << "00" << false;
    // The blank counts towards the limit of three characters, so " 12" just fits. It is read as 12
    // and shown as C in the hex field.
    QTest::newRow("Configuration 1 blanks around") << 1 << " 12" << 12 << "C" << false;
    QTest::newRow("Configuration 1 00 writes 0") << 1 << "00" << 0 << "0" << false;
    QTest::newRow("too large") << 0 << "70000" << -1 << "00" << false;
    QTest::newRow("Configuration 1 single 0 writes 0") << 1 << "0" << 0 << "0" << false;
    QTest::newRow("negative") << 0 << "-5" << -1 << "00" << false;
    QTest::newRow("letters") << 1 << "abc" << -1 << "00" << true;
    QTest::newRow("fraction 12.5") << 0 << "12.5" << -1 << "00" << true;
    QTest::newRow("fraction 12.53") << 0 << "12.53" << -1 << "00" << true;
    QTest::newRow("exponent 1e3") << 0 << "1e3" << -1 << "00" << true;
}

void MainFormTest::decimalEntries() {
    QFETCH(int, index);
    QFETCH(QString, typed);
    QFETCH(int, written);
    QFETCH(QString, hexAfter);
    QFETCH(bool, warned);
    enterTab(1);
    setRegister(SimModel::KT410, {1, 0x1A, 0x1A});
    clickLabel(registerLabel(index));
    const int pointer = index == 0 ? 2 : index == 2 ? 3 : 1;
    const int before = reg(SimModel::KT410, pointer);
    typeInto("Text7", typed);
    writes();
    QTest::mouseClick(child<QPushButton>("Command5"), Qt::LeftButton);

    const auto sent = writes();
    QCOMPARE(child<QLineEdit>("Text6")->text(), hexAfter);
    // The list is compared as a whole: exactly one warning where one is due, and none in the other
    // rows.
    QCOMPARE(warnings, warned ? QStringList{"Please Enter a Decimal Value"} : QStringList{});
    if (written < 0) {
        QVERIFY(sent.empty());
        QCOMPARE(int{reg(SimModel::KT410, pointer)}, before);
        QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("00"));
        QCOMPARE(child<ColourButton>("Command5")->colour(), kRed);
        return;
    }
    QCOMPARE(sent.size(), std::size_t{1});
    QCOMPARE(int{reg(SimModel::KT410, pointer)}, written);
    QCOMPARE(child<ColourButton>("Command4")->colour(), kGreen);
    QCOMPARE(child<ColourButton>("Command5")->colour(), kGreen);
}

void MainFormTest::editingReddensOnlyItsButton() {
    enterTab(1);
    clickLabel(registerLabel(0));
    typeInto("Text6", QStringLiteral("3"));
    QCOMPARE(child<ColourButton>("Command4")->colour(), kRed);
    QCOMPARE(child<ColourButton>("Command5")->colour(), kGreen);
    // 256 is 0x0100, a whole number of setpoint steps, so the write goes through and the hex field
    // follows with "100".
    typeInto("Text7", QStringLiteral("256"));
    QCOMPARE(child<ColourButton>("Command5")->colour(), kRed);
    QTest::mouseClick(child<QPushButton>("Command5"), Qt::LeftButton);
    QCOMPARE(child<ColourButton>("Command4")->colour(), kGreen);
    QCOMPARE(child<ColourButton>("Command5")->colour(), kGreen);
    QCOMPARE(child<QLineEdit>("Text6")->text(), QStringLiteral("100"));
    // A shorter limit for the next register stops typing but keeps the text as it is.
    clickLabel(registerLabel(1));
    QCOMPARE(child<QLineEdit>("Text6")->text(), QStringLiteral("100"));
    QCOMPARE(child<QLineEdit>("Text7")->text(), QStringLiteral("256"));
    QCOMPARE(child<ColourButton>("Command4")->colour(), kGreen);
}

// ShtDwn is bit 0 of Configuration 1. Starting from 0x1A, powering down gives 0x1B and continuous
// gives 0x1A again: the other bits must come through both writes unchanged.
void MainFormTest::powerDownAndContinuous() {
    enterTab(1);
    setRegister(SimModel::KT410, {1, 0x1A, 0x1A});
    auto* down = child<QRadioButton>("optOneShot");
    auto* continuous = child<QRadioButton>("optContinuous");
    auto* single = child<QPushButton>("cmdOneShot");
    QVERIFY(continuous->isChecked());
    QVERIFY(!single->isEnabled());
    writes();
    // Clicked 6 pixels from the left edge, on the round indicator. A radio button reacts on its
    // indicator and text, not across its full width, so a click in the centre could miss.
    QTest::mouseClick(down, Qt::LeftButton, {}, QPoint(6, down->height() / 2));
    QVERIFY(down->isChecked());
    QCOMPARE(reg(SimModel::KT410, 1), 0x1B);
    QVERIFY(form->state().ShutdownFlags[0]);
    QVERIFY(single->isEnabled());
    QTest::mouseClick(continuous, Qt::LeftButton, {}, QPoint(6, continuous->height() / 2));
    QCOMPARE(reg(SimModel::KT410, 1), 0x1A);
    QVERIFY(!form->state().ShutdownFlags[0]);
    QVERIFY(!single->isEnabled());
    const auto sent = writes();
    // Each change of mode takes one write; the clicks cause no others.
    QCOMPARE(sent.size(), std::size_t{2});
    QCOMPARE(sent[0].data, (std::vector<std::uint8_t>{1, 0x1B, 0x1B}));
    QCOMPARE(sent[1].data, (std::vector<std::uint8_t>{1, 0x1A, 0x1A}));
}

void MainFormTest::singleRead() {
    enterTab(1);
    clickLabel(registerLabel(2));
    auto* down = child<QRadioButton>("optOneShot");
    QTest::mouseClick(down, Qt::LeftButton, {}, QPoint(6, down->height() / 2));
    // The temperature changes while the sensor is powered down, and the clock moves on by a
    // second. The 30 C can reach the display only through a new reading, not from an old one.
    board->ambient().fix(30.0);
    now += 1.0;
    writes();
    QTest::mouseClick(child<QPushButton>("cmdOneShot"), Qt::LeftButton);
    // Powered up for one reading only, then down again.
    const auto sent = writes();
    QCOMPARE(sent.size(), std::size_t{2});
    QCOMPARE(sent[0].data, (std::vector<std::uint8_t>{1, 0, 0}));
    QCOMPARE(sent[1].data, (std::vector<std::uint8_t>{1, 1, 1}));
    QCOMPARE(reg(SimModel::KT410, 1) & 1, 1);
    QVERIFY(form->state().ShutdownFlags[0]);
    QVERIFY(down->isChecked());
    QVERIFY(child<QPushButton>("cmdOneShot")->isEnabled());
    QCOMPARE(child<QLabel>("lblRegisterName")->text(), QStringLiteral("Temperature"));
    QCOMPARE(textColour(registerLabel(3)), kGreen);
    // The high byte holds whole degrees, so 30 C is 0x1E00. The single read has also moved the
    // display from OTI to Temperature.
    QCOMPARE(child<QLabel>("lblRegisterHex")->text(), QStringLiteral("1E00"));
}

void MainFormTest::modeShownPerSensor() {
    enterTab(1);
    auto* down = child<QRadioButton>("optOneShot");
    auto* continuous = child<QRadioButton>("optContinuous");
    QTest::mouseClick(down, Qt::LeftButton, {}, QPoint(6, down->height() / 2));
    // Choosing a sensor shows its own recorded mode, writing it to that sensor.
    chooseDevice(1);
    QVERIFY(continuous->isChecked());
    QVERIFY(!child<QPushButton>("cmdOneShot")->isEnabled());
    // Choosing KT420 shows and writes continuous mode there, and KT410 stays powered down: the
    // mode is kept for each sensor, not for the window.
    QCOMPARE(reg(SimModel::KT420, 1) & 1, 0);
    QCOMPARE(reg(SimModel::KT410, 1) & 1, 1);
    chooseDevice(0);
    QVERIFY(down->isChecked());
    QVERIFY(child<QPushButton>("cmdOneShot")->isEnabled());

    // ShtDwn set from the digits shows only when the tab is entered again.
    chooseDevice(2);
    clickLabel(registerLabel(1));
    clickLabel(child<QLabel>("bit0"));
    QCOMPARE(reg(SimModel::KT430, 1) & 1, 1);
    // The register already has ShtDwn set, but the radio buttons still show the earlier mode until
    // the tab is entered again below.
    QVERIFY(continuous->isChecked());
    enterTab(0);
    enterTab(1);
    QVERIFY(down->isChecked());
    QVERIFY(child<QPushButton>("cmdOneShot")->isEnabled());
}

// One control switches continuous reading on and off. The simulated time is moved by hand, while
// the 100 ms timer needs real time.
void MainFormTest::continuousReadingFollowsSensor() {
    enterTab(1);
    clickLabel(registerLabel(3));
    auto* timer = child<QTimer>("Timer3");
    QTest::mouseClick(child<QWidget>("SSRibbon5"), Qt::LeftButton);
    QCOMPARE(child<QLabel>("continuous_reading_label")->text(),
             QStringLiteral("Continuous Reading is On"));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 100);
    // It goes on while another tab is in front.
    enterTab(0);
    board->ambient().fix(30.0);
    now += 1.0;
    // Runs the event loop until the value appears, which gives the reading timer the chance to
    // tick. A plain compare would be made before the first tick.
    QTRY_COMPARE(child<QLabel>("lblRegisterHex")->text(), QStringLiteral("1E00"));
    QTest::mouseClick(child<QWidget>("SSRibbon5"), Qt::LeftButton);
    QVERIFY(!timer->isActive());
    QCOMPARE(child<QLabel>("continuous_reading_label")->text(),
             QStringLiteral("Continuous Reading is Off"));
}

// Clearing the bus stands for pulling the cable. The next access reports the failure once; after
// that the form does no more board work, so a further click adds no second report.
void MainFormTest::unpluggedBoardEndsProgram() {
    enterTab(1);
    QTest::mouseClick(child<QWidget>("SSRibbon5"), Qt::LeftButton);
    const QString before = child<QLabel>("lblRegisterName")->text();
    simboard::UsbBus::process().clear();
    clickLabel(registerLabel(2));
    QCOMPARE(failures.size(), std::size_t{1});
    QVERIFY(failures[0] != 0);
    QVERIFY(form->usbFailed());
    // No tick may try again while the message is showing.
    QVERIFY(!child<QTimer>("Timer3")->isActive());
    clickLabel(registerLabel(3));
    QCOMPARE(failures.size(), std::size_t{1});
}

void MainFormTest::boardHeldElsewhereIsShownBusy() {
    // A lock folder of this test's own, so that holding the board stops no other test.
    QTemporaryDir locks;
    setenv(BoardLock::kFolderVariable, locks.path().toLocal8Bit().constData(), 1);
    // The form is made anew after the variable is set, so that its lock lies in the folder of this
    // test. The form from `init()` was made before that.
    form.reset();
    makeForm();
    // Another program holds the board, e.g. stopped in the middle of an access.
    const int other = open(BoardLock::pathFor("0-0").c_str(), O_RDONLY | O_CLOEXEC);
    // The file is opened without O_CREAT, so it must exist by now: the new form has to be made
    // before this point.
    QVERIFY(other >= 0);
    // An flock belongs to the open file, not to the process, so this second descriptor holds off
    // the form just as another program would.
    QCOMPARE(flock(other, LOCK_EX), 0);
    // Counted once the lock is held: an equal number later proves that nothing was sent to the
    // board in between.
    const auto requests = board->requestCount();
    QVERIFY(!form->boardBusyShown());

    enterTab(1);  // reads the board: waits its bound, then says why it did nothing
    QVERIFY(form->boardBusyShown());
    QVERIFY(form->boardBusyReason().contains(QStringLiteral("busy")));
    QCOMPARE(board->requestCount(), requests);
    QVERIFY(failures.empty());  // busy does not end the program

    QElapsedTimer clock;
    clock.start();
    enterTab(0);  // needs no board
    // Going to the first tab must not try for the lock at all; the limit would catch a wait for
    // the board.
    QVERIFY(clock.elapsed() < 500);

    enterTab(2);
    form->monitorTickAndWait();  // the live view's cycle does not run either
    QVERIFY(form->boardBusyShown());
    QCOMPARE(board->requestCount(), requests);

    // Closing the descriptor gives up the lock. The label does not go at that moment but with the
    // monitoring cycle below, which gets the board again.
    close(other);
    form->monitorTickAndWait();
    QVERIFY(!form->boardBusyShown());
    QVERIFY(board->requestCount() > requests);
    QVERIFY(failures.empty());
    unsetenv(BoardLock::kFolderVariable);
}

// While the board is held, a register's name may change on screen but no value may be shown for
// it, and a write that was held off must neither reach the sensor nor turn up later.
void MainFormTest::busyReadsAndWritesShowNothingThatWasNotRead() {
    QTemporaryDir locks;
    setenv(BoardLock::kFolderVariable, locks.path().toLocal8Bit().constData(), 1);
    form.reset();
    makeForm();
    enterTab(1);
    // OTI gets a value of its own first, so that a leftover from it could be told from a real
    // Temperature reading.
    setRegister(SimModel::KT410, {3, 0x50, 0x00});
    clickLabel(registerLabel(2));  // OTI Setpoint, read
    QCOMPARE(child<QLabel>("lblRegisterHex")->text(), QStringLiteral("5000"));

    const int other = open(BoardLock::pathFor("0-0").c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(flock(other, LOCK_EX), 0);
    // The Temperature register is not read: its name, but no value, and not OTI's.
    clickLabel(registerLabel(3));
    QVERIFY(form->boardBusyShown());
    QCOMPARE(child<QLabel>("lblRegisterName")->text(), QStringLiteral("Temperature"));
    QCOMPARE(child<QLabel>("lblRegisterHex")->text(), QStringLiteral("--"));
    QCOMPARE(child<QLabel>("lblRegisterDec")->text(), QStringLiteral("--"));
    // The digits turn to dashes as well: nine are read here, from bit 8 down, although Temperature
    // has ten.
    QCOMPARE(digits(8), QStringLiteral("---------"));

    // A write the lock held off leaves nothing behind once the board is free again.
    clickLabel(registerLabel(2));
    typeInto("Text6", QStringLiteral("3C00"));
    // The lock is still held here, so the click cannot write 3C00; the register is checked after
    // the lock is released.
    QTest::mouseClick(child<QPushButton>("Command4"), Qt::LeftButton);
    close(other);
    QCOMPARE(int{reg(SimModel::KT410, 3)}, 0x5000);
    clickLabel(registerLabel(2));
    QVERIFY(!form->boardBusyShown());
    QCOMPARE(child<QLabel>("lblRegisterHex")->text(), QStringLiteral("5000"));
    // 0x5000 shifted right by 7 is 160, in binary 010100000. The 3C00 that was typed would show as
    // 001111000.
    QCOMPARE(digits(8), QStringLiteral("010100000"));  // OTI's field, not the unwritten 3C00
    QVERIFY(failures.empty());
    unsetenv(BoardLock::kFolderVariable);
}

// Ain Control clicked while another program holds the board says why nothing opened; the busy
// label goes soon after the board is free again, without an access of this window.
void MainFormTest::busyIsToldAndGoesWithTheOtherProgram() {
    QTemporaryDir locks;
    setenv(BoardLock::kFolderVariable, locks.path().toLocal8Bit().constData(), 1);
    form.reset();
    makeForm();
    enterTab(1);
    const int other = open(BoardLock::pathFor("0-0").c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(flock(other, LOCK_EX), 0);
    // Taken before the first click and compared after the label has gone: neither the refused
    // dialog nor the disappearing label may cost a request.
    const auto requests = board->requestCount();
    QTest::mouseClick(child<QPushButton>("cmdControl2"), Qt::LeftButton);
    QVERIFY(form->controlDialog() == nullptr);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(
        warnings[0].startsWith(QStringLiteral("Ain Control|The control dialog did not open.\n\n"
                                              "The board is busy")),
        qPrintable(warnings[0]));
    QVERIFY(form->boardBusyShown());
    // Runs the event loop for 1.2 s so that the form's timers get their turns; a label that simply
    // timed out would be gone.
    QTest::qWait(1200);  // held still: the label stays
    QVERIFY(form->boardBusyShown());

    close(other);
    QTRY_VERIFY_WITH_TIMEOUT(!form->boardBusyShown(), 2000);
    QCOMPARE(board->requestCount(), requests);  // looked at the lock, not at the board
    QTest::mouseClick(child<QPushButton>("cmdControl2"), Qt::LeftButton);
    QVERIFY(form->controlDialog() != nullptr);
    // Still the one message from the first click: the second one opened the dialog without any.
    QCOMPARE(warnings.size(), 1);
    QVERIFY(failures.empty());
    unsetenv(BoardLock::kFolderVariable);
}

// Another program toggles a channel bit of Configuration 1 (read, change, write, holding the
// board) while the window switches the sensor down and up: a read-modify-write of either that
// let the other's write in between would undo it.
void MainFormTest::powerChangesNeverUndoAnotherProgramsWrite() {
    // Two sides change different bits of one register, the form bit 0 and the thread bit 5. Each
    // writes back the whole byte, so each could restore an old value of the other's bit. Both
    // count such losses.
    QTemporaryDir locks;
    setenv(BoardLock::kFolderVariable, locks.path().toLocal8Bit().constData(), 1);
    form.reset();
    makeForm();
    enterTab(1);
    std::atomic<bool> running{true};
    std::atomic<int> undone{0};
    // The thread has its own state, binding and lock object and shares with the form just the
    // board and the lock file, as a separate program would.
    std::thread other([&] {
        ProgramState own;
        own.DeviceAddress = sensorInfo(SensorModel::KT410).address;
        BridgelinkBinding binding;
        USB_Utils usb(own, binding, nullptr);
        usb.setBoardLock(std::make_unique<BoardLock>(BoardLock::pathFor("0-0")));
        LinkNewComPort link(own, usb);
        // The bit as this thread believes it to be, taken once from the sensor and then followed
        // through its own writes.
        bool set = (reg(SimModel::KT410, 1) & 0x20) != 0;
        while (running) {
            // Lives until the end of the loop body, so the board is held over read, change and
            // write together and given up before the next round.
            const USB_Utils::Sequence sequence(usb);
            own.RegisterPointer = Configuration1Register;
            link.ReadRegisterByte();
            // Nobody else changes bit 5 on purpose, so a value other than the last one written
            // here means that the form wrote back an old byte.
            if (((own.RegisterValue & 0x20) != 0) != set) ++undone;
            set = !set;
            own.WriteValue = set ? (own.RegisterValue | 0x20) : (own.RegisterValue & ~0x20);
            link.WriteRegister();
        }
    });
    auto* down = child<QRadioButton>("optOneShot");
    auto* continuous = child<QRadioButton>("optContinuous");
    // Losses are counted and checked after the join. A failing QCOMPARE returns from the test, and
    // leaving while the thread still runs would end the process.
    int lost = 0;
    for (int i = 0; i < 300; ++i) {
        QRadioButton* button = i % 2 == 0 ? down : continuous;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
        // Even rounds power down and expect bit 0 set, odd rounds expect it clear. It is checked
        // after each click, since the next click would hide a loss.
        if ((reg(SimModel::KT410, 1) & 1) != (i % 2 == 0 ? 1 : 0)) ++lost;
    }
    // Must come before the join, which would otherwise wait forever for the loop to end.
    running = false;
    other.join();
    QCOMPARE(undone.load(), 0);
    QCOMPARE(lost, 0);
    QVERIFY(failures.empty());
    unsetenv(BoardLock::kFolderVariable);
}

// 0x4801 and 18433 are the same number, one above the valid 0x4800. It is refused through either
// entry with a message, not rounded to a step the user did not type.
void MainFormTest::setpointBitsTheRegisterDoesNotKeepAreRefused() {
    enterTab(1);
    clickLabel(registerLabel(2));  // OTI Setpoint
    const int before = reg(SimModel::KT410, 3);
    for (const auto& [entry, button, typed] :
         {std::tuple{"Text6", "Command4", "4801"}, std::tuple{"Text7", "Command5", "18433"}}) {
        // Both lists are emptied for each pass, so the second entry is not judged by what the
        // first one left.
        warnings.clear();
        writes();
        typeInto(entry, QString::fromLatin1(typed));
        QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton);
        QVERIFY(writes().empty());
        QCOMPARE(int{reg(SimModel::KT410, 3)}, before);
        QCOMPARE(child<ColourButton>(button)->colour(), kRed);
        QCOMPARE(child<QLineEdit>(entry)->text(), QStringLiteral("00"));
        QCOMPARE(warnings,
                 QStringList{"Not written: the low 7 bits of a setpoint are always 0 (a step is "
                             "0x80, 0.5 C)"});
    }
}

// The old form goes before the bus is emptied, so the one failure counted is the new form's. The
// new form reports it while it is being made.
void MainFormTest::startWithoutBoardFails() {
    form.reset();
    simboard::UsbBus::process().clear();
    failures.clear();
    makeForm();
    QVERIFY(form->usbFailed());
    QCOMPARE(failures.size(), std::size_t{1});
    QVERIFY(!form->isVisible());
}

void MainFormTest::failureMessageBox() {
    QString title;
    QString text;
    // Queued before the box opens, because `showUsbFailure` does not return until the box is
    // closed; the timer fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // QVERIFY returns from the lambda alone. The texts then stay empty and the checks after
        // the call fail too.
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        QCOMPARE(box->icon(), QMessageBox::Critical);
        box->button(QMessageBox::Ok)->click();
    });
    showUsbFailure(nullptr);
    QCOMPARE(title, QStringLiteral("Error!"));
    QCOMPARE(text, QStringLiteral("USB communication failed"));
}

// Goes through opening and closing twice, once with Return and once with Escape, so it also shows
// that the box can be opened again after it was closed.
void MainFormTest::aboutBoxOpensOnce() {
    auto aboutBoxes = [] {
        int count = 0;
        for (auto* w : QApplication::topLevelWidgets())
            if (qobject_cast<frmAbout*>(w) && w->isVisible()) ++count;
        return count;
    };
    for (auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        QTest::mouseClick(child<QPushButton>("Command3"), Qt::LeftButton);
        // The second click must find the box already open and not make another.
        QTest::mouseClick(child<QPushButton>("Command3"), Qt::LeftButton);
        QCOMPARE(aboutBoxes(), 1);
        QPointer<frmAbout> about = form->aboutBox();
        QCOMPARE(about->windowTitle(), QStringLiteral("About the KT410/20/30 Evaluation Software"));
        QCOMPARE(about->findChild<QLabel*>("lblDescription")->text(),
                 QStringLiteral("This software allows the user to read and write to the "
                                "KT410/20/30 connected to the USB port."));
        QVERIFY(form->isEnabled());  // modeless
        QTest::keyClick(about, key);
        // The QPointer turns null once the box is destroyed, not merely hidden. The event loop
        // gets time for this, since the deletion may come after the key press.
        QTRY_VERIFY(about.isNull());
        QCOMPARE(aboutBoxes(), 0);
    }
}

// Fixed captions and the tab control call for the arrow; things that can be clicked or typed into
// keep the window's hand.
void MainFormTest::pointerRules_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("arrow");  // false: the window keeps the hand
    QTest::newRow("Evaluation") << "Label1" << true;
    QTest::newRow("Selected Device") << "Label9" << true;
    QTest::newRow("(Hex)") << "Label7" << true;
    QTest::newRow("Register Value") << "Label10" << true;
    QTest::newRow("(Dec)") << "Label11" << true;
    QTest::newRow("Visual Display caption") << "Label12" << true;
    QTest::newRow("tab control") << "Main_Form_Tab" << true;
    QTest::newRow("register name") << "read_writedisplaytext" << false;
    QTest::newRow("hex entry") << "Text6" << false;
    QTest::newRow("About button") << "Command3" << false;
}

void MainFormTest::pointerRules() {
    QFETCH(QString, control);
    QFETCH(bool, arrow);
    QCOMPARE(form->cursor().shape(), Qt::BitmapCursor);
    auto* target = form->findChild<QWidget*>(control);
    QVERIFY(target);
    // The move event is built by hand and sent straight to the control, so the result does not
    // depend on where the real pointer stands.
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), target->mapToGlobal(QPointF(3, 3)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QCOMPARE(form->cursor().shape(), arrow ? Qt::ArrowCursor : Qt::BitmapCursor);
    // Over a digit the hand shows whatever the window shows.
    for (int bit = 0; bit < 10; ++bit)
        QCOMPARE(child<QWidget>(QStringLiteral("bit%1").arg(bit).toLatin1().constData())
                     ->cursor()
                     .shape(),
                 Qt::BitmapCursor);
}

void MainFormTest::handCursorImage() {
    const QCursor& hand = handCursor();
    QCOMPARE(hand.hotSpot(), QPoint(13, 3));
    const QImage image = hand.pixmap().toImage();
    QCOMPARE(image.size(), QSize(32, 32));
    // Two colours and transparency only; the fingertip is at the hot spot.
    QSet<QRgb> colours;
    // Visible pixels are made fully opaque before they are collected, so differing transparency
    // does not count as another colour. Exactly black and white must remain.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (qAlpha(image.pixel(x, y)) != 0) colours.insert(image.pixel(x, y) | 0xFF000000);
    QCOMPARE(colours, (QSet<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
    QVERIFY(qAlpha(image.pixel(13, 3)) != 0);
    // Three rows above the hot spot the image is transparent, so the fingertip does not reach the
    // top edge.
    QCOMPARE(qAlpha(image.pixel(13, 0)), 0);
    QCOMPARE(&handCursor(), &hand);  // drawn once
}

// Makes a full QApplication, which the widgets here need.
QTEST_MAIN(MainFormTest)
#include "main_form_test.moc"
