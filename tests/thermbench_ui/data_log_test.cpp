// The data log's bytes, names and timing, without a window.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fstream>
#include <sstream>

#include "data_log.h"

using namespace thermbench;

namespace {

// Opened in binary so that "\r\n" and the degree byte 0xB0 compare exactly as they lie on disk. A
// file that cannot be opened gives an empty string, the same as an empty file, so an empty result
// does not show that the file exists.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// Each test reads its rows from the `_data` slot of the same name, which QTest finds by that
// suffix: renaming one of the pair without the other leaves the test without rows. The last two
// tests have no rows and work on files in a temporary folder.
class DataLogTest : public QObject {
    Q_OBJECT

  private slots:
    void numberFormat_data();
    void numberFormat();
    void headerBytes_data();
    void headerBytes();
    void dataLineBytes_data();
    void dataLineBytes();
    void logNames_data();
    void logNames();
    void delayText_data();
    void delayText();
    void logDelay_data();
    void logDelay();
    void lineDue_data();
    void lineDue();
    void appendsAndReportsFailures();
    void aShortWriteLeavesNoPartialLine();
};

// The expected text keeps one place for the sign, a blank or a minus, and drops a zero before the
// point: 0.75 becomes " .75" and -0.25 becomes "-.25", while zero itself stays " 0".
void DataLogTest::numberFormat_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("positive") << 23.25f << QByteArray(" 23.25");
    QTest::newRow("negative") << -5.5f << QByteArray("-5.5");
    QTest::newRow("zero") << 0.0f << QByteArray(" 0");
    QTest::newRow("below one") << 0.75f << QByteArray(" .75");
    QTest::newRow("negative below one") << -0.25f << QByteArray("-.25");
    QTest::newRow("volts") << 2.5f << QByteArray(" 2.5");
    QTest::newRow("whole") << 100.0f << QByteArray(" 100");
    // 0.63f is stored as about 0.62999999, so the text comes out as ".63" when the digits are
    // limited to what a float holds. The next row shows that limit: a third gives seven digits.
    QTest::newRow("single precision") << 0.63f << QByteArray(" .63");
    QTest::newRow("seven digits") << 1.0f / 3.0f << QByteArray(" .3333333");
    QTest::newRow("coldest") << -128.0f << QByteArray("-128");
    QTest::newRow("count") << 1000000.0f << QByteArray(" 1000000");
}

void DataLogTest::numberFormat() {
    QFETCH(float, value);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(formatLogNumber(value)), text);
}

void DataLogTest::headerBytes_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QByteArray>("bytes");
    // The literal is split after \xB0 because a hex escape takes in every hex digit that follows:
    // written in one piece, "\xB0C" would be read as one number and the C would be lost.
    QTest::newRow("KT410 new") << int(SensorModel::KT410) << false
                               << QByteArray(
                                      "\rKT410 Log File\r\r\nTime\tTemp\xB0"
                                      "C\r\n");
    // A restart puts "\r\t\t\tRestart" in front and leaves the rest of the header as for a new
    // log.
    QTest::newRow("KT410 restart") << int(SensorModel::KT410) << true
                                   << QByteArray(
                                          "\r\t\t\tRestart\rKT410 Log File\r\r\nTime\tTemp\xB0"
                                          "C\r\n");
    // The columns follow the sensor: none for KT410 beyond the temperature, four Ain columns for
    // KT420 and a single one, without a digit in its name, for KT430.
    QTest::newRow("KT420 new") << int(SensorModel::KT420) << false
                               << QByteArray(
                                      "\rKT420 Log File\r\r\nTime\tTemp\xB0"
                                      "C\tAin1\tAin2\tAin3\tAin4\r\n");
    QTest::newRow("KT430 restart") << int(SensorModel::KT430) << true
                                   << QByteArray(
                                          "\r\t\t\tRestart\rKT430 Log File\r\r\nTime\tTemp\xB0"
                                          "C\tAin\r\n");
}

void DataLogTest::headerBytes() {
    QFETCH(int, model);
    QFETCH(bool, restart);
    QFETCH(QByteArray, bytes);
    QCOMPARE(QByteArray::fromStdString(logHeader(SensorModel(model), restart)), bytes);
}

void DataLogTest::dataLineBytes_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<double>("time");
    QTest::addColumn<float>("temperature");
    QTest::addColumn<QByteArray>("bytes");
    // The time is 86399.99 s. The fraction of a second is cut, giving 23:59:59; rounding would
    // carry it into 24:00:00, which is no time of day.
    QTest::newRow("KT410") << int(SensorModel::KT410) << 3600.0 * 23 + 60 * 59 + 59.99 << -0.25f
                           << QByteArray(
                                  "23:59:59\t-.25\xB0"
                                  "C\r\n");
    QTest::newRow("KT420") << int(SensorModel::KT420) << 14 * 3600.0 + 5 * 60 + 9.4 << 23.25f
                           << QByteArray(
                                  "14:05:09\t 23.25\xB0"
                                  "C\t 1.23v\t .5v\t 0v\t 2.5v\r\n");
    QTest::newRow("KT430") << int(SensorModel::KT430) << 0.0 << 100.0f
                           << QByteArray(
                                  "00:00:00\t 100\xB0"
                                  "C\t 1.23v\r\n");
}

void DataLogTest::dataLineBytes() {
    QFETCH(int, model);
    QFETCH(double, time);
    QFETCH(float, temperature);
    QFETCH(QByteArray, bytes);
    // The same four voltages go in for every model. KT420 prints them all, KT430 the first and
    // KT410 none, so the rows also check that unused inputs do not reach the line.
    const std::array<float, 4> ain{1.23f, 0.5f, 0.0f, 2.5f};
    QCOMPARE(QByteArray::fromStdString(logDataLine(SensorModel(model), time, temperature, ain)),
             bytes);
}

// A name without an extension gets ".xls", as the chart's CSV export adds its own; any other
// extension stays and is refused.
void DataLogTest::logNames_data() {
    // `accepted` is the verdict on `named`, the name after the extension was added, not on what
    // was typed.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("xls") << "/tmp/a.xls"
                         << "/tmp/a.xls" << true;
    QTest::newRow("upper case") << "/tmp/a.XLS"
                                << "/tmp/a.XLS" << false;
    QTest::newRow("more behind") << "/tmp/a.xls.txt"
                                 << "/tmp/a.xls.txt" << false;
    QTest::newRow("other extension") << "/tmp/a.txt"
                                     << "/tmp/a.txt" << false;
    QTest::newRow("bare extension") << ".xls"
                                    << ".xls" << true;
    QTest::newRow("no extension") << "/tmp/run 1"
                                  << "/tmp/run 1.xls" << true;
    // The point in "v1.2" belongs to the folder and must not count as the start of an extension,
    // or the file would be left as "run".
    QTest::newRow("a point in the folder only") << "/tmp/v1.2/run"
                                                << "/tmp/v1.2/run.xls" << true;
    QTest::newRow("the extension's letters") << "xls"
                                             << "xls.xls" << true;
    // With nothing behind the last slash there is no file name to extend: the text stays as it is
    // and is refused.
    QTest::newRow("a folder") << "/tmp/"
                              << "/tmp/" << false;
}
void DataLogTest::logNames() {
    QFETCH(QString, name);
    QFETCH(QString, named);
    QFETCH(bool, accepted);
    QCOMPARE(QString::fromStdString(withLogExtension(name.toStdString())), named);
    QCOMPARE(acceptedLogName(named.toStdString()), accepted);
}

// This reading is lenient: it takes the number at the front, ignores what follows and gives 0
// where there is none, so "3s" is 3. `logDelay_data` holds the strict counterpart, where "3s" is
// refused.
void DataLogTest::delayText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("delay");
    QTest::newRow("whole") << "1" << 1.0;
    QTest::newRow("fraction") << "2.5" << 2.5;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("no number") << "abc" << 0.0;
    QTest::newRow("leading number") << "3s" << 3.0;
    QTest::newRow("leading blank") << " 2" << 2.0;
    QTest::newRow("point only") << "." << 0.0;
}

void DataLogTest::delayText() {
    QFETCH(QString, text);
    QFETCH(double, delay);
    QCOMPARE(leadingNumber(text.toStdString()), delay);
}

// Digits with at most one point pass, and blanks may stand around them but not inside. Signs and
// exponents are refused, although a general number parser would take "+1" and "1e3".
void DataLogTest::logDelay_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("delay");  // -1: refused
    QTest::newRow("whole") << "1" << 1.0;
    QTest::newRow("zero") << "0" << 0.0;
    QTest::newRow("fraction") << "2.5" << 2.5;
    QTest::newRow("point first") << ".5" << 0.5;
    QTest::newRow("point last") << "5." << 5.0;
    QTest::newRow("empty") << "" << -1.0;
    QTest::newRow("point only") << "." << -1.0;
    QTest::newRow("letters") << "x" << -1.0;
    QTest::newRow("negative") << "-1" << -1.0;
    QTest::newRow("sign") << "+1" << -1.0;
    QTest::newRow("number and unit") << "3s" << -1.0;
    QTest::newRow("blanks around") << " 2 " << 2.0;
    QTest::newRow("blanks only") << "  " << -1.0;
    QTest::newRow("blank inside") << "2 5" << -1.0;
    QTest::newRow("two points") << "1.2.3" << -1.0;
    QTest::newRow("exponent") << "1e3" << -1.0;
}

void DataLogTest::logDelay() {
    QFETCH(QString, text);
    QFETCH(double, delay);
    const auto parsed = parseLogDelay(text.toStdString());
    // A refused text gives an empty optional, which becomes the -1 that the rows use for it. No
    // accepted row expects a negative delay, so the two outcomes share one column.
    QCOMPARE(parsed.value_or(-1.0), delay);
}

// Times are seconds since midnight, so `now` can be smaller than `last`. `last` is a float while
// `now` is a double, which matters late in the day, when neighbouring floats lie 1/128 s apart.
void DataLogTest::lineDue_data() {
    QTest::addColumn<double>("now");
    QTest::addColumn<double>("delay");
    QTest::addColumn<float>("last");
    QTest::addColumn<bool>("due");
    QTest::newRow("delay passed") << 101.0 << 1.0 << 100.0f << true;
    // 100.995 - 100 is 0.995 s, just short of the delay of 1 s; nothing is rounded up.
    QTest::newRow("delay not passed") << 100.995 << 1.0 << 100.0f << false;
    QTest::newRow("delay zero") << 100.0 << 0.0 << 100.0f << true;
    QTest::newRow("fractional delay") << 102.5 << 2.5 << 100.0f << true;
    // Late in the day the chosen delay still holds (no line at every tick).
    QTest::newRow("after 86000 s") << 86100.005 << 1.0 << 86100.0f << false;
    // The day's 86400 s are added when the clock has wrapped: 0.4 + 86400 - 86399.5 is 0.9 s, not
    // yet due, and 0.6 in the next row gives 1.1 s, due.
    QTest::newRow("across midnight, early") << 0.4 << 1.0 << 86399.5f << false;
    QTest::newRow("across midnight, due") << 0.6 << 1.0 << 86399.5f << true;
    QTest::newRow("program start") << 0.5 << 1.0 << 0.0f << false;
}

void DataLogTest::lineDue() {
    QFETCH(double, now);
    QFETCH(double, delay);
    QFETCH(float, last);
    QFETCH(bool, due);
    QCOMPARE(logLineDue(now, delay, last), due);
}

void DataLogTest::appendsAndReportsFailures() {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("log.xls")).toStdString();
    // A file that does not exist counts as empty; once bytes are in it, the same question gets the
    // opposite answer below.
    QVERIFY(fileEmptyOrMissing(path));
    QVERIFY(appendToFile(path, "ab"));
    // The second call must add to the first one's bytes, with no separator between them and
    // without cutting the file.
    QVERIFY(appendToFile(path, "\r\n"));
    QCOMPARE(readAll(path), std::string("ab\r\n"));
    QVERIFY(!fileEmptyOrMissing(path));
    // A full device takes the open but not the bytes; the cause is named.
    int error = 0;
    QVERIFY(!appendToFile("/dev/full", "x", &error));
    QCOMPARE(describeLogWriteError(error), std::string("The disk is full."));
    // The folder "missing" is not created on the way, so the append fails. The error argument may
    // be left out.
    QVERIFY(!appendToFile(dir.filePath(QStringLiteral("missing/log.xls")).toStdString(), "x"));
}

void DataLogTest::aShortWriteLeavesNoPartialLine() {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("log.xls")).toStdString();
    QVERIFY(appendToFile(path, "header\r\n"));
    // The disk fills in the middle of the next line: a file size limit cuts the write short.
    const pid_t child = fork();
    if (child == 0) {
        // By default this signal ends the process as soon as a write passes the limit. Ignored, it
        // lets the write return with EFBIG, which is the cause checked below.
        std::signal(SIGXFSZ, SIG_IGN);
        // The header takes 8 bytes, so 4 of the line's 18 still fit below the limit of 12: without
        // a clean-up the file would end in "12:0".
        const rlimit limit{12, 12};
        setrlimit(RLIMIT_FSIZE, &limit);
        int cause = 0;
        const bool ok = appendToFile(path,
                                     "12:00:00\t 21.5\xB0"
                                     "C\r\n",
                                     &cause);
        // `_exit` skips destructors and exit handlers, so the child does not delete the temporary
        // folder that the parent still reads. The exit code carries the result, since a QVERIFY in
        // the child would not reach the parent's report.
        _exit(!ok && cause == EFBIG ? 0 : 1);
    }
    // -1 does not read as a normal exit, so a failed `waitpid` fails the check instead of passing
    // as code 0.
    int status = -1;
    waitpid(child, &status, 0);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QCOMPARE(readAll(path), std::string("header\r\n"));

    // Read-only: the cause, not a guess about locks.
    QFile::setPermissions(QString::fromStdString(path), QFileDevice::ReadOwner);
    int error = 0;
    // Root may write a read-only file regardless of its permission bits, so the refusal can be
    // checked for other users alone.
    if (geteuid() != 0) {
        QVERIFY(!appendToFile(path, "x", &error));
        QCOMPARE(describeLogWriteError(error),
                 std::string("Permission to write the file was denied."));
    }
}

// No application object is made: nothing here needs an event loop or a window.
QTEST_APPLESS_MAIN(DataLogTest)
#include "data_log_test.moc"
