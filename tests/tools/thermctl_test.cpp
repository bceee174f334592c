/*
 * Runs the command-line program as a child process against simulated boards and compares its exit
 * code, standard output and standard error with fixed text. Most tests go through the thermctl
 * helper, which hands arguments and environment variables to runTool; those that send signals
 * start the program with Background and poll the files it writes. A few tests call the formatting
 * and parsing functions directly in the test process. The exit codes carry meaning throughout: 0
 * for success, 1 for a failure while running, 2 for refused arguments and 130 for an interrupt.
 * Files live in a ScratchFolder that must outlive the program using it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "readings_format.h"
#include "register_arguments.h"
#include "run_tool.h"

namespace {

using tooltest::Run;

// The caller's variables come after the default temperature, so a second BRIDGELINK_SIM_TEMP
// replaces the 25. DeviceChoosesABoardThatIsThere depends on this order when it gives two boards
// 30 and 60 degrees.
Run thermctl(const std::string& arguments, const std::string& environment = "") {
    return tooltest::runTool(THERMCTL_PATH, arguments, "BRIDGELINK_SIM_TEMP=25 " + environment);
}

TEST(ThermctlTest, ReadsRegistersWithTheirMeaning) {
    // The temperature registers hold signed 16-bit values in steps of 1/256 degree. So 0x1900 is
    // 6400, and 6400 / 256 = 25.00; 0xFF80 is -128, which gives -0.5. Write and mode print a
    // result in the same form as read, so one table serves them too.
    const struct {
        const char* arguments;
        const char* out;
    } cases[] = {
        {"--simulate read temperature", "0x1900\t25.00 °C\n"},
        {"--simulate read 3", "0x5000\t80.0 °C\n"},
        {"--simulate --sensor KT420 read thyst", "0x4B00\t75.0 °C\n"},
        {"--simulate --sensor KT420 read config1", "0x00\t0b00000000\n"},
        {"--simulate --sensor=kt430 read adc", "0x0000\t0.0000 V\n"},  // nothing converted yet
        {"--simulate --sensor KT420 write oti 70C", "0x4600\t70.0 °C\n"},
        {"--simulate --sensor KT420 write thyst -0.5C", "0xFF80\t-0.5 °C\n"},
        {"--simulate write config1 0x60", "0x60\t0b01100000\n"},
        {"--simulate --sensor KT430 mode powerdown", "powerdown\t0x01\t0b00000001\n"},
        {"--simulate mode continuous", "continuous\t0x00\t0b00000000\n"},
    };
    // Each case starts a new process, so a value written by one row is not there for the next.
    for (const auto& c : cases) {
        const auto run = thermctl(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << c.arguments;
    }
}

// Splits text at newlines and drops them. A last line without a newline still counts as a line, so
// a test that cares about a cut-off line has to look at the raw text as well. Empty text gives an
// empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Time (ISO 8601 with milliseconds and offset), then the elapsed seconds.
const std::regex kTimeAndSeconds(
    R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d[\t,]\d+\.\d{3})");

// The library shows nothing; the program says what the library skipped, once.
TEST(ThermctlTest, SaysTheUsbIdEntriesThatTheLibrarySkipped) {
    // The first entry is well formed and the second is not, so the message has to count entries
    // from 1 and leave the good one alone.
    const auto run = thermctl("--simulate dump", "BRIDGELINK_USB_IDS=04b4:1004,nonsense");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string said =
        "thermctl: BRIDGELINK_USB_IDS entry 2: \"nonsense\" is not a VID:PID; "
        "skipped\n";
    // Comparing the whole of standard error, not searching in it, is what proves the message comes
    // once: a repeat would make the text longer and fail here.
    EXPECT_EQ(run.err, said);
}

// The time and the elapsed seconds differ from run to run, so each line is split: the changing
// start is matched by pattern, and the rest is compared exactly. The sensor decides the columns:
// KT420 adds four voltages, KT430 one, and the default sensor none.
TEST(ThermctlTest, WatchPrintsOneLinePerCycleInEachFormat) {
    const struct {
        const char* arguments;
        const char* header;  // nullptr: JSON Lines, no header
        const char* values;  // what follows the time and the seconds
    } cases[] = {
        {"--sensor KT420 watch --count 3",
         "# "
         "time\tseconds\ttemperature_c\tthyst_c\toti_c\toti_active\tain1_v\tain2_v\tain3_v\tain4_v",
         "\t25.00\t75.0\t80.0\t0\t0.50\t1.00\t1.50\t2.00"},
        {"watch --count 3 --format tsv",
         "# time\tseconds\ttemperature_c\tthyst_c\toti_c\toti_active", "\t25.00\t75.0\t80.0\t0"},
        {"--sensor KT430 watch --count 3 --format csv",
         "time,seconds,temperature_c,thyst_c,oti_c,oti_active,ain_v", ",25.00,75.0,80.0,0,1.25"},
        {"--sensor KT420 watch --count 3 --format=json", nullptr,
         ",\"temperature_c\":25.00,\"thyst_c\":75.0,\"oti_c\":80.0,\"oti_active\":false,"
         "\"ain1_v\":0.50,\"ain2_v\":1.00,\"ain3_v\":1.50,\"ain4_v\":2.00}"},
    };
    for (const auto& c : cases) {
        // The short interval is added after the command's own options and keeps three cycles well
        // below a second of waiting.
        const auto run = thermctl(std::string("--simulate ") + c.arguments + " --interval 0.05");
        ASSERT_EQ(run.exitCode, 0) << c.arguments << run.err;
        auto got = lines(run.out);
        // The header is checked and then removed, so that what remains is one line for each cycle.
        // The emptiness check has to come first, because front and erase need an element.
        if (c.header != nullptr) {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.front(), c.header) << c.arguments;
            got.erase(got.begin());
        }
        ASSERT_EQ(got.size(), 3u) << c.arguments << "\n" << run.out;
        for (const auto& line : got) {
            std::string rest = line;
            // JSON puts other fields between the time and the seconds, so the shared pattern
            // cannot match the line directly. The two captured values are joined with a tab, which
            // gives the form of a TSV row, and that text is matched as a whole.
            if (c.header == nullptr) {
                // {"time":"...","board":0,"sensor":"KT420","seconds":0.050,...}
                const std::regex start(
                    R"re(\{"time":"([^"]+)","board":0,"sensor":"KT420","seconds":(\d+\.\d{3}))re");
                std::smatch match;
                ASSERT_TRUE(std::regex_search(line, match, start)) << line;
                EXPECT_TRUE(
                    std::regex_match(match[1].str() + "\t" + match[2].str(), kTimeAndSeconds))
                    << line;
                rest = match.suffix();
            } else {
                std::smatch match;
                ASSERT_TRUE(std::regex_search(line, match, kTimeAndSeconds)) << line;
                // The search would also accept a match further along, so the position check makes
                // sure nothing stands before the time.
                EXPECT_EQ(match.position(0), 0) << line;
                // What follows the match begins with the separator, which is why the expected
                // values in the table start with a tab or a comma.
                rest = match.suffix();
            }
            EXPECT_EQ(rest, c.values) << c.arguments;
        }
    }
}

// In a POSIX TZ string the offset is what must be added to local time to get UTC, so its sign is
// the reverse of the printed one. IST-5:30 lies east: 14:05 UTC becomes 19:35 and is printed with
// +05:30. NST3:30 lies west: 10:35 with -03:30. These strings carry their own rule, so no time
// zone database is needed.
TEST(ThermctlTest, WallClockTimeIsLocalWithItsOffset) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772373909042));
    const struct {
        const char* zone;
        const char* text;
    } cases[] = {
        {"UTC0", "2026-03-01T14:05:09.042+00:00"},
        {"IST-5:30", "2026-03-01T19:35:09.042+05:30"},
        {"NST3:30", "2026-03-01T10:35:09.042-03:30"},
    };
    const char* saved = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned. After
    // the loop the pointer itself is used just to tell whether the variable was set.
    const std::string savedZone = saved ? saved : "";
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        // The C library keeps the zone it last read, so a changed TZ has to be loaded before the
        // next conversion.
        tzset();
        // A failed comparison must not leave the test here, or the zone would not be put back for
        // the tests that follow in this process; hence EXPECT and not ASSERT.
        EXPECT_EQ(thermctl::isoLocalTime(at), c.text) << c.zone;
    }
    // An unset TZ and an empty one do not mean the same, so a variable that was missing is removed
    // again rather than set to an empty text.
    if (saved) {
        setenv("TZ", savedZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// A scratch folder, removed with everything in it.
struct ScratchFolder {
    ScratchFolder() {
        // mkdtemp writes the chosen name over the six X characters, so the template has to be a
        // writable array and not a string literal.
        char path[] = "/tmp/thermctl-test-XXXXXX";
        folder = mkdtemp(path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(folder); }
    // Builds a path and creates nothing, so tests can also use it for names that must not exist
    // yet.
    std::string file(const char* name) const { return folder + "/" + name; }
    std::string folder;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, which lets the
// polling loops below start before the program has created its output.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ThermctlTest, WatchAppendsToItsOutputFile) {
    const ScratchFolder scratch;
    const std::string file = scratch.file("log.csv");
    // The second run finds the file of the first and has to add its rows without a second header:
    // 1 + 2 * 2 = 5 lines.
    for (int run = 0; run < 2; ++run) {
        const auto result =
            thermctl("--simulate watch --count 2 --interval 0.05 --format csv --output " + file);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // With --output the rows go to the file and standard output stays empty.
        EXPECT_TRUE(result.out.empty());
    }
    const auto got = lines(readFile(file));
    ASSERT_EQ(got.size(), 5u);  // one header, then the lines of both runs
    EXPECT_EQ(got[0], "time,seconds,temperature_c,thyst_c,oti_c,oti_active");
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const std::string& line) { return line.starts_with("time"); }),
              1);

    // Linux lets /dev/full be opened like a normal file but fails each write with "No space left
    // on device", so this reaches the write error and not the open error.
    const auto full = thermctl("--simulate watch --count 1 --output /dev/full");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "thermctl: cannot write /dev/full: No space left on device\n");
    // The folder "no" does not exist inside the scratch folder, so here it is the opening that
    // fails.
    const auto missing = thermctl("--simulate watch --count 1 --output " + scratch.file("no/such"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;

    // A FIFO nobody reads: the lines would go nowhere, so it fails as a closed pipe does.
    const std::string fifo = scratch.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing normally blocks until a reader comes. The call returning at all
    // shows that the program does not wait for one.
    const auto unread = thermctl("--simulate watch --count 1 --output " + fifo);
    EXPECT_EQ(unread.exitCode, 1);
    EXPECT_EQ(unread.err, "thermctl: cannot write " + fifo + ": no program reads this FIFO\n");
}

// thermctl started in the background, its output in files.
struct Background {
    Background(const std::string& arguments, const std::string& environment,
               const ScratchFolder& scratch)
        : out(scratch.file("out")), err(scratch.file("err")) {
        // The exec makes the shell become env, and env in turn becomes the program, so pid is the
        // program itself and a signal sent to it does not stop at a shell. An inherited
        // BRIDGELINK_SIM is removed so that it cannot change the boards the test asked for.
        const std::string command = "exec env -u BRIDGELINK_SIM " + environment +
                                    " " THERMCTL_PATH " " + arguments + " >" + out + " 2>" + err +
                                    " </dev/null";
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            // Reached when the shell could not be started. _exit ends the forked copy without
            // running the test process's exit handlers or writing its buffered output a second
            // time.
            _exit(127);
        }
    }
    // Waits until the output holds at least n lines; false if the program ended first.
    bool waitForLines(std::size_t n) const {
        // The file is read again on each round, and a line still being written counts too. There
        // is no time limit: the loop ends when the lines are there or the program has ended.
        while (lines(readFile(out)).size() < n) {
            // With WNOHANG, waitpid gives 0 while the program runs. Any other result ends the
            // wait, and if the program had ended it is now reaped, so exitStatus must not be
            // called after a false; the callers stop with ASSERT_TRUE.
            if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Blocks until the program ends and reaps it, so it can be called once. Death by a signal is
    // reported as a shell does it, 128 plus the signal number: SIGINT is 2, giving 130. A program
    // that catches SIGINT and exits with 130 looks the same, so the tests also check what it wrote
    // to standard error.
    int exitStatus() {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out;
    std::string err;
    pid_t pid = -1;
};

TEST(ThermctlTest, CtrlCEndsTheCycleThenExits130) {
    const ScratchFolder scratch;
    Background watch("--simulate --sensor KT420 watch --interval 0.05 --format csv",
                     "BRIDGELINK_SIM_TEMP=25", scratch);
    // Four lines are the header and three cycles, so the signal arrives when watch is well under
    // way.
    ASSERT_TRUE(watch.waitForLines(4));
    kill(watch.pid, SIGINT);
    // Waiting for the end comes before reading the files, so that they hold everything the program
    // wrote.
    EXPECT_EQ(watch.exitStatus(), 130);
    EXPECT_EQ(
        readFile(watch.err),
        "thermctl: interrupted; stopping after the cycle in progress (again to stop at once)\n");
    const std::string text = readFile(watch.out);
    ASSERT_TRUE(text.ends_with("\n"));  // no line cut short
    for (const auto& line : lines(text)) {
        if (line.starts_with("time")) continue;
        EXPECT_TRUE(line.ends_with(",25.00,75.0,80.0,0,0.50,1.00,1.50,2.00")) << line;
    }
}

TEST(ThermctlTest, ASecondCtrlCEndsAtOnce) {
    // Each request takes 0.3 s, so the first cycle (12 requests) is still running when both
    // signals arrive; without the second one it would finish and print its line.
    const ScratchFolder scratch;
    Background watch("--simulate watch", "BRIDGELINK_SIM_LATENCY_US=300000", scratch);
    // The header appears before the first cycle is finished, so one line means that the program is
    // up and its slow first cycle lies ahead.
    ASSERT_TRUE(watch.waitForLines(1));
    kill(watch.pid, SIGINT);
    // A second SIGINT sent while the first is still pending would merge with it and be lost. The
    // message on standard error shows that the first was handled, so the next one counts as a
    // second.
    while (readFile(watch.err).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(watch.pid, SIGINT);
    EXPECT_EQ(watch.exitStatus(), 130);
    EXPECT_EQ(lines(readFile(watch.out)).size(), 1u);  // the header only
    EXPECT_NE(readFile(watch.err).find("interrupted again, stopping at once"), std::string::npos);
}

TEST(ThermctlTest, AClosedPipeEndsWatchQuietly) {
    // head leaves after the header and two rows, and the next write of watch meets a closed pipe.
    // The exit code is that of head, the last command of the pipeline; the empty standard error is
    // what shows that watch kept quiet.
    const auto run = tooltest::runTool("sh", std::string("-c '") + THERMCTL_PATH +
                                                 " --simulate watch --interval 0.05 | head -n 3'");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(lines(run.out).size(), 3u);
    EXPECT_EQ(run.err, "");
}

TEST(ThermctlTest, DumpShowsEveryRegisterRawAndDecoded) {
    auto run = thermctl("--simulate --sensor KT420 dump");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "temperature 0  0x1900  25.00 °C\n"
              "config1     1  0x00    shutdown=0  mode=comparator  polarity=active-low  "
              "fault_queue=1  channel=0\n"
              "thyst       2  0x4B00  75.0 °C\n"
              "oti         3  0x5000  80.0 °C\n"
              "adc         4  0x0000  code=0  volts=0.0000 V\n"
              "config2     5  0x00    test1=0  convst_mode=0\n");
    // The four rows are temperature, config1, thyst and oti; adc and config2 belong to the larger
    // sensors.
    run = thermctl("--simulate dump");  // the KT410 has four registers
    EXPECT_EQ(lines(run.out).size(), 4u);

    run = thermctl("--simulate --sensor KT430 dump --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Each piece is searched for on its own, so the pieces prove the field names, number formats
    // and order within a piece, but not the order of the pieces. The raw 6400 is 0x1900, again
    // 25.00 degrees.
    for (const char* part : {
             R"({"board":0,"sensor":"KT430","registers":[{"name":"temperature","pointer":0,)",
             R"("raw":6400,"raw_hex":"0x1900","temperature_c":25.00})",
             R"({"name":"config1","pointer":1,"raw":0,"raw_hex":"0x00","shutdown":false,)"
             R"("mode":"comparator","polarity":"active-low","fault_queue":1,"channel":0})",
             R"("setpoint_c":80.0})",
             R"("code":0,"volts":0.0000})",
             R"("test1":false,"convst_mode":false}]})",
         }) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
}

TEST(ThermctlTest, ConfigurationFieldsAreDecodedByName) {
    // In config1, bit 0 is shutdown, bit 1 mode, bit 2 polarity, bits 3 and 4 select the fault
    // queue (1, 2, 4 or 6) and bits 5 to 7 hold the channel. So 0x88 has queue code 1, which is 2
    // faults, and channel 4. The ADC code is the upper ten bits: 0x8000 >> 6 = 512, and 512 * 2.5
    // / 1024 = 1.25 V.
    const struct {
        int pointer;
        std::int32_t raw;
        const char* text;
    } cases[] = {
        {1, 0x1F, "shutdown=1  mode=interrupt  polarity=active-high  fault_queue=6  channel=0"},
        {1, 0x88, "shutdown=0  mode=comparator  polarity=active-low  fault_queue=2  channel=4"},
        {1, 0x70, "shutdown=0  mode=comparator  polarity=active-low  fault_queue=4  channel=3"},
        {5, 0xC0, "test1=1  convst_mode=1"},
        {0, 0xE700, "-25.00 °C"},
        {3, 0xFF80, "-0.5 °C"},
        {4, 0x8000, "code=512  volts=1.2500 V"},
    };
    for (const auto& c : cases) {
        // Formats a single register in the test process, without a board. The row also carries the
        // name and the raw value, so the decoded part is searched for.
        const std::string text = thermctl::dumpText({{c.pointer, c.raw}});
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
}

TEST(ThermctlTest, ServeStartsWithoutBoardsButNotWithoutItsAddress) {
    // A bench PC may boot before its boards are plugged in: serve waits for them.
    auto run = tooltest::runTool("timeout -s TERM 2 " THERMCTL_PATH, "serve --listen 127.0.0.1:0",
                                 "BRIDGELINK_SIM=");
    EXPECT_EQ(run.exitCode, 124) << run.err;  // still serving when timeout ended it
    EXPECT_NE(run.err.find("no boards found yet"), std::string::npos) << run.err;

    // Boards named by location: one that is there, one that is not (down, reason missing).
    run = tooltest::runTool("timeout -s TERM 2 " THERMCTL_PATH,
                            "--device 0-1 --device 0-5 serve --listen 127.0.0.1:0",
                            "BRIDGELINK_SIM=0,1");
    EXPECT_EQ(run.exitCode, 124) << run.err;
    EXPECT_NE(run.err.find("board 0-5 (USB 0-5) down: missing"), std::string::npos) << run.err;
    // The board that is present must not be reported as down, so here the text has to be absent.
    EXPECT_EQ(run.err.find("board 0-1 (USB 0-1) down"), std::string::npos) << run.err;
    // Boards named by serial number, followed wherever they are plugged.
    run = tooltest::runTool("timeout -s TERM 2 " THERMCTL_PATH,
                            "--device serial:SIM1 --device serial:SIM4 serve --listen 127.0.0.1:0",
                            "BRIDGELINK_SIM=0,1");
    EXPECT_EQ(run.exitCode, 124) << run.err;
    EXPECT_NE(run.err.find("board SIM4 down: missing"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("board SIM1 (USB 0-1) down"), std::string::npos) << run.err;
    // Only serve follows a board by its location.
    run = thermctl("--simulate --device 0-0 read temperature");
    // Code 2 marks this as a wrong use of the arguments, though a board is there to be read.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("only serve takes a USB location"), std::string::npos) << run.err;

    // A name that does not resolve.
    run = thermctl("--simulate serve --listen nosuchhost.invalid:9875");
    EXPECT_EQ(run.exitCode, 1);
    // The .invalid domain is reserved and does not resolve. The reason after the colon comes from
    // the system's resolver and varies, so the comparison stops before it.
    EXPECT_TRUE(run.err.starts_with("thermctl: cannot resolve nosuchhost.invalid: ")) << run.err;

    // A port that another socket holds.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    run = thermctl("--simulate serve --listen 127.0.0.1:" + port);
    // The socket stays open until the program has run, because closing it earlier would free the
    // port and the server would start.
    close(holder);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "thermctl: cannot listen on 127.0.0.1:" + port + ": address in use\n");

    // Readings leave the machine only over TLS to users who log in.
    run = thermctl("--simulate serve --listen 0.0.0.0:0");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("needs TLS and basic authentication"), std::string::npos) << run.err;
}

TEST(ThermctlTest, AWebConfigurationIsCheckedAtStart) {
    const ScratchFolder scratch;
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the program reads it. The later one-line writes rely on this too.
    std::ofstream(scratch.file("junk.pem")) << "-----BEGIN CERTIFICATE-----\nnonsense\n";
    // Text of the bcrypt form, so that the cases using it get past the hash check and fail for the
    // reason under test.
    const std::string hash = "$2b$04$QH937GloEn5BqTmZl2ouwOuxCApfDVjBH59tRP.lmzPfYFw.aLHPW";
    // The junk.pem case gets as far as reading the file, so relative names are looked up beside
    // the configuration and not in the working directory. In the case with two cert_file keys
    // neither file exists, yet the repeat is what gets reported: duplicates are found before the
    // files are looked for.
    const struct {
        const char* yaml;
        const char* why;
    } cases[] = {
        {"tls_server_config: [", "not valid YAML"},
        {"tls_server_config:\n  cert_file: a.crt\n", "needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n", "does not exist"},
        {"tls_server_config:\n  cert_file: junk.pem\n  key_file: junk.pem\n",
         "not a PEM certificate and its key"},
        {"tls_server_config:\n  client_auth_type: RequireAndVerifyClientCert\n",
         "client_auth_type is not supported"},
        {"basic_auth_users:\n  alice: secret\n", "not a bcrypt hash"},
        {"basic_auth_user:\n  alice: x\n", "basic_auth_user is not supported"},
        {"tls_server_config:\n  cert_file: a.crt\n  cert_file: b.crt\n", "given twice"},
        {"basic_auth_users: {}\nbasic_auth_users: {}\n", "given twice"},
    };
    for (const auto& c : cases) {
        // Opening the stream truncates the file, so each case replaces the configuration of the
        // one before.
        std::ofstream(scratch.file("web.yml")) << c.yaml;
        const auto run = thermctl("--simulate serve --listen 127.0.0.1:0 --web.config.file " +
                                  scratch.file("web.yml"));
        EXPECT_EQ(run.exitCode, 1) << c.yaml;
        EXPECT_TRUE(run.err.starts_with("thermctl: " + scratch.file("web.yml") + ": ")) << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << c.yaml << run.err;
    }
    // Both entries are identical, so the refusal is about the repeated name and not about
    // conflicting hashes.
    std::ofstream(scratch.file("web.yml"))
        << "basic_auth_users:\n  alice: '" << hash << "'\n  alice: '" << hash << "'\n";
    const auto twice = thermctl("--simulate serve --listen 127.0.0.1:0 --web.config.file " +
                                scratch.file("web.yml"));
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("user alice is given twice"), std::string::npos) << twice.err;
    // Files handed over by systemd's LoadCredential=, under $CREDENTIALS_DIRECTORY.
    std::ofstream(scratch.file("web.yml"))
        << "tls_server_config:\n  cert_file: ${CREDENTIALS_DIRECTORY}/server.crt\n"
           "  key_file: $CREDENTIALS_DIRECTORY/server.key\n";
    for (const auto& [environment, why] :
         {std::pair{"CREDENTIALS_DIRECTORY=", "CREDENTIALS_DIRECTORY is not set"},
          std::pair{"CREDENTIALS_DIRECTORY=/nonexistent/creds",
                    "cert_file /nonexistent/creds/server.crt does not exist"}}) {
        // Both spellings of the variable are in the file. The second case expects the expanded
        // path in the message, which shows that the variable was replaced before the file was
        // looked for.
        const auto run = tooltest::runTool(
            THERMCTL_PATH,
            "--simulate serve --listen 127.0.0.1:0 --web.config.file " + scratch.file("web.yml"),
            environment);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
    }
    // Users alone, on loopback: served without TLS. Beyond loopback both are needed.
    std::ofstream(scratch.file("web.yml")) << "basic_auth_users:\n  alice: '" << hash << "'\n";
    const auto run = thermctl("--simulate serve --listen 0.0.0.0:0 --web.config.file " +
                              scratch.file("web.yml"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("needs TLS and basic authentication"), std::string::npos) << run.err;
}

TEST(ThermctlTest, AWatchFileHoldsOnlyWholeLinesOfOneKind) {
    const ScratchFolder scratch;
    const std::string file = scratch.file("log.csv");
    // A disk that fills up after about 600 bytes, in the middle of a line.
    const std::string limited =
        "/bin/sh -c 'trap \"\" XFSZ; ulimit -f 1; exec \"$0\" \"$@\"' " THERMCTL_PATH;
    // The shell ignores SIGXFSZ, and an ignored signal stays ignored across exec, so passing the
    // limit makes the write fail instead of killing the program. The shell puts the program's path
    // in $0 and its arguments in $@. A header of 52 bytes and 20 rows of 54 make 1132 bytes, more
    // than one block whether the shell counts 512 or 1024 bytes.
    auto run = tooltest::runTool(
        limited, "--simulate watch --count 20 --interval 0.05 --format csv --output " + file,
        "BRIDGELINK_SIM_TEMP=25");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    std::string text = readFile(file);
    ASSERT_FALSE(text.empty());
    // The row that hit the limit must be taken out again, so the file ends with the newline of the
    // last whole row. Five commas in each line mean six full columns.
    EXPECT_EQ(text.back(), '\n');
    for (const auto& line : lines(text))
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 5) << line;

    // Half a line left by an older run is cut before the next record, not glued to it.
    std::ofstream(file, std::ios::app) << "2026-12-14T02:00:00.000+00:00,1.0";
    run = thermctl("--simulate watch --count 1 --format csv --output " + file);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    text = readFile(file);
    // Both ways of keeping the fragment are excluded. Closing it with a newline would leave "1.0"
    // at a line end, and gluing the new row to it would give 1 + 5 = 6 commas in one line.
    EXPECT_EQ(text.find("1.0\n"), std::string::npos);
    for (const auto& line : lines(text))
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 5) << line;

    // Rows of another sensor under this header would be misread: refused, nothing written.
    run = thermctl("--simulate --sensor KT420 watch --count 1 --format csv --output " + file);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("holds other columns"), std::string::npos) << run.err;
    // The text from the previous read serves as the reference, so even one added byte fails.
    EXPECT_EQ(readFile(file), text);

    // JSON Lines go only to a new file or under JSON Lines of watch.
    const std::string other = scratch.file("other.txt");
    std::ofstream(other) << "hello world\n";
    // One target holds CSV rows of watch itself and the other foreign text; both must be refused
    // and left as they were.
    for (const std::string& target : {file, other}) {
        const std::string before = readFile(target);
        run = thermctl("--simulate watch --count 1 --format json --output " + target);
        EXPECT_EQ(run.exitCode, 1) << target;
        EXPECT_NE(run.err.find("other than watch's JSON Lines"), std::string::npos) << run.err;
        EXPECT_EQ(readFile(target), before);
    }
    const std::string json = scratch.file("log.jsonl");
    // The first round creates the file and the second adds to it. JSON Lines have no header, so
    // two runs of one cycle make two lines.
    for (int i = 0; i < 2; ++i) {
        run = thermctl("--simulate watch --count 1 --format json --output " + json);
        EXPECT_EQ(run.exitCode, 0) << run.err;
    }
    EXPECT_EQ(lines(readFile(json)).size(), 2u);
}

TEST(ThermctlTest, DeviceChoosesABoardThatIsThere) {
    EXPECT_EQ(thermctl("--device 1 read temperature", "BRIDGELINK_SIM=0,1").exitCode, 0);
    const auto run = thermctl("--device 1 read temperature", "BRIDGELINK_SIM=0");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "thermctl: no usable board 1 (bridgelink list shows the boards)\n");
    // A missing board 1 is a failure at run time and gives 1, while 8 is outside the range of
    // device numbers and is refused as an argument with 2.
    EXPECT_EQ(thermctl("--device 8 read temperature", "BRIDGELINK_SIM=0").exitCode, 2);

    // By serial number, the same syntax as bridgelink's: each board shows its own temperature.
    const std::string boards = "BRIDGELINK_SIM=1,3 BRIDGELINK_SIM_TEMP=30,60";
    EXPECT_EQ(thermctl("--device serial:SIM3 read temperature", boards).out, "0x3C00\t60.00 °C\n");
    EXPECT_EQ(thermctl("--device serial:SIM1 read temperature", boards).out, "0x1E00\t30.00 °C\n");
    const auto unknown = thermctl("--device serial:SIM2 read temperature", boards);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "thermctl: no usable board has the serial number SIM2\n");
    EXPECT_EQ(thermctl("--device serial: read temperature", boards).exitCode, 2);
    // Repeating --device is for serve, which watches several boards; a read is about one.
    EXPECT_EQ(
        thermctl("--device serial:SIM1 --device serial:SIM3 read temperature", boards).exitCode, 2);
}

TEST(ThermctlTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    // Setpoints move in steps of half a degree, which is 0x80 in the register, so 70.25C falls
    // between steps and 0x4601 sets a bit below them. 128C would be 0x8000, which reads back as
    // -128. Config1 is one byte wide, so 0x100 does not fit, and it takes no temperature.
    const char* cases[] = {
        "",
        "--simulate read",
        "--simulate read bogus",
        "--simulate read adc",  // the KT410 has no ADC
        "--simulate read 6",
        "--simulate write temperature 0x1900",
        "--simulate write config1 0x100",
        "--simulate --sensor KT420 write oti 70.25C",
        "--simulate --sensor KT420 write oti 128C",
        "--simulate --sensor KT420 write oti 0x4601",
        "--simulate write config1 70C",
        "--simulate --sensor KT999 read temperature",
        "--simulate mode sleep",
        "--simulate watch --interval 0",
        "--simulate watch --count 0",
        "--simulate frobnicate",
        "--simulate watch --format xml",
        "--simulate watch --output",
        "--simulate read temperature --format csv",
        "--simulate --device 0 --device 1 read temperature",
        "--simulate --sensor KT410 --sensor KT420 dump",
        "--simulate dump extra",
        "--simulate read temperature --json",
        "--simulate serve --listen 9875",
        "--simulate read temperature --listen 127.0.0.1:9875",
        // Each command takes only its own options.
        "--simulate serve --count 5",
        "--simulate --interval 1 read temperature",
        "--simulate write oti 70C --count 3",
        "--simulate dump --web.config.file x.yml",
        "--simulate --device 0x-0 read temperature",
        "--simulate=yes read temperature",
        "--simulate watch --count 1 --count 2",
        "--simulate serve --listen 127.0.0.1:0 --listen 127.0.0.1:1",
        "--simulate watch --format tsv --format=csv --count 1",
    };
    for (const char* arguments : cases) {
        const auto run = thermctl(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments;
        // Refused input must leave standard output empty, so that a script reading it does not
        // take an error for data.
        EXPECT_TRUE(run.out.empty()) << arguments;
        EXPECT_NE(run.err.find("thermctl:"), std::string::npos) << arguments;
    }
    EXPECT_EQ(thermctl("--help").exitCode, 0);
    EXPECT_EQ(thermctl("--simulate serve --count 5").err,
              "thermctl: --count is not an option of serve (it belongs to watch)\n"
              "Try 'thermctl --help'.\n");
    EXPECT_TRUE(
        thermctl("--simulate=yes list").err.starts_with("thermctl: --simulate takes no value\n"));
}

TEST(ThermctlTest, UsbFailureExitsOne) {
    // No simulated board plugged: every request fails.
    const auto run = thermctl("read temperature", "BRIDGELINK_SIM=");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "USB communication failed\nthermctl: no evaluation board is connected (none with a "
              "USB ID that Bridgelink looks for); check the cable, or use --simulate for a "
              "simulated board.\n");
    const auto listed = thermctl("list", "BRIDGELINK_SIM=");
    // An empty list is a valid answer, not a failure, unlike a read that needs a board.
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_TRUE(listed.out.empty());
}

// An FX2 board without EEPROM runs no firmware: the failure says so, and --load-firmware
// downloads the board firmware first, to each board serve is to watch.
TEST(ThermctlTest, LoadFirmwareGivesABoardWithoutFirmwareTheBoardFirmware) {
    // The trailing space lets another variable be appended directly, as the serve case below does.
    const std::string noEeprom = "BRIDGELINK_SIM_EEPROM=none ";
    auto run = thermctl("--simulate read temperature", noEeprom);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err,
              "USB communication failed\nthermctl: the board 04b4:8613 at USB 0-0 (device 0) runs "
              "no firmware: it is an FX2 without EEPROM. --load-firmware (or 'bridgelink "
              "install-board') downloads the suite's board firmware to it.\n");

    run = thermctl("--simulate --load-firmware read temperature", noEeprom);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0x1900\t25.00 °C\n");
    EXPECT_EQ(run.err,
              "thermctl: device 0 ran no firmware: the board firmware is downloaded and answers\n");
    // A board that answers is left as it is.
    run = thermctl("--simulate --load-firmware read temperature");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");

    // serve without --device: every board. (SIGTERM after half a second ends it.)
    run = tooltest::runTool(
        "timeout",
        std::string("0.5 ") + THERMCTL_PATH + " --load-firmware serve --listen 127.0.0.1:0",
        noEeprom + "BRIDGELINK_SIM=1,3");
    // The boards simulated as 1 and 3 are reported as devices 0 and 1, because device numbers
    // count the boards present. A message for each shows that the download did not stop after the
    // first.
    EXPECT_NE(run.err.find("thermctl: device 0 ran no firmware"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("thermctl: device 1 ran no firmware"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("USB communication failed"), std::string::npos) << run.err;
}

TEST(ThermctlTest, OutputThatCannotBeWrittenFails) {
    // The redirection is part of the argument text and is carried out by the shell. Short output
    // stays in a buffer until it is flushed, so the error may show just at the end; --help and a
    // single read cover that case, and watch covers a long run.
    for (const char* arguments :
         {"--sensor KT420 read temperature", "--sensor KT420 watch --interval 0.05",
          "--sensor KT420 watch --interval 0.05 --format json", "--sensor KT430 dump --json",
          "--sensor KT410 write oti 70C", "--help"}) {
        // watch without --count would run until interrupted: it must stop by itself.
        const auto run = thermctl(std::string(arguments) + " >/dev/full", "BRIDGELINK_SIM=0");
        EXPECT_EQ(run.exitCode, 1) << arguments;
        EXPECT_EQ(run.err, "thermctl: cannot write standard output: No space left on device\n")
            << arguments;
    }
}

TEST(ThermctlTest, RegisterArguments) {
    // Names are matched without regard to case, short forms such as cfg2 work, and numbers may be
    // decimal or hexadecimal. The highest register is 5, so 6 gives no value.
    EXPECT_EQ(thermctl::parseRegister("Temperature"), 0);
    EXPECT_EQ(thermctl::parseRegister("cfg2"), 5);
    EXPECT_EQ(thermctl::parseRegister("0x3"), 3);
    EXPECT_EQ(thermctl::parseRegister("6"), std::nullopt);
    EXPECT_EQ(thermctl::parseSensor("430"), thermbench::SensorModel::KT430);
    std::string error;
    // A value with a unit is converted: 50 * 256 = 12800. Below zero it wraps to 16 bits: -10 *
    // 256 = -2560, and 65536 - 2560 = 62976. Without a unit the number is taken as the raw
    // register value.
    EXPECT_EQ(thermctl::parseRegisterValue(2, "50C", error), 12800);
    EXPECT_EQ(thermctl::parseRegisterValue(2, "-10°C", error), 62976);
    EXPECT_EQ(thermctl::parseRegisterValue(2, "12800", error), 12800);
    EXPECT_EQ(thermctl::parseRegisterValue(5, "0xC0", error), 0xC0);
    // The ADC register refuses any value, and the reason is returned through the error argument,
    // which names the register.
    EXPECT_EQ(thermctl::parseRegisterValue(4, "1", error), std::nullopt);
    EXPECT_EQ(error, "ADC Value is read-only");
}

}  // namespace
