/*
 * Runs the two command-line tools, one that registers a library's classes and one that calls their
 * methods, and checks exit codes, standard output and standard error. The fixture points both
 * tools at data folders inside a temporary directory, so a registration made by one run is what a
 * later run finds. Exit code 0 stands for success, 1 for a request that failed and 2 for a command
 * line that could not be accepted. Several tests are sequences in which a step relies on the
 * registry or files left by the step before, so their order matters.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "run_tool.h"
#include "test_support.h"

namespace {

using ToolRun = tooltest::Run;

// GoogleTest builds a new fixture for each test, so no registration carries over from one test to
// the next.
class HostscopeToolsTest : public ::testing::Test {
  protected:
    ToolRun run(const char* tool, const std::string& arguments) {
        // Both variables are set so that the tools use the temporary folders instead of the
        // registry of whoever runs the tests. The / operator binds tighter than +, so dir / "home"
        // is already a path string when the pieces are joined, giving for example
        // XDG_DATA_HOME=/tmp/hostscope-test-abc123/home.
        return tooltest::runTool(
            tool, arguments, "XDG_DATA_HOME=" + dir / "home" + " XDG_DATA_DIRS=" + dir / "system");
    }
    ToolRun registerTool(const std::string& arguments) {
        return run(HOSTSCOPE_REGISTER_PATH, arguments);
    }
    ToolRun call(const std::string& arguments) { return run(HOSTSCOPE_CALL_PATH, arguments); }

    // Starts empty: "home" and "system" exist only once a test or a tool makes them. Its
    // destructor removes everything below it.
    hostscopetest::TempDir dir;
};

TEST_F(HostscopeToolsTest, HelpAndUsageErrors) {
    const struct {
        const char* tool;
        const char* arguments;
        int exitCode;
    } cases[] = {
        {HOSTSCOPE_REGISTER_PATH, "--help", 0},
        {HOSTSCOPE_CALL_PATH, "-h", 0},
        {HOSTSCOPE_REGISTER_PATH, "", 2},
        {HOSTSCOPE_REGISTER_PATH, "-x lib.so", 2},
        {HOSTSCOPE_REGISTER_PATH, "a.so b.so", 2},
        {HOSTSCOPE_CALL_PATH, "", 2},
        {HOSTSCOPE_CALL_PATH, "Hostscope.OS", 2},
        {HOSTSCOPE_CALL_PATH, "Hostscope.OS OSMajorRev extra", 2},
        {HOSTSCOPE_CALL_PATH, "Hostscope.OS OSMajorRev --repeat 0", 2},
        {HOSTSCOPE_CALL_PATH, "Hostscope.OS OSMajorRev --repeat", 2},
        {HOSTSCOPE_CALL_PATH, "Hostscope.OS OSMajorRev --interval -1", 2},
        {HOSTSCOPE_CALL_PATH, "Hostscope.OS OSMajorRev --interval soon", 2},
        {HOSTSCOPE_CALL_PATH, "Hostscope.OS OSMajorRev --verbose", 2},
    };
    for (const auto& c : cases) {
        const ToolRun result = run(c.tool, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.tool << " " << c.arguments;
        if (c.exitCode == 0) {
            // Help that was asked for goes to standard output, while a usage error leaves that
            // stream empty and puts its hint on standard error. The text stops at "hostscope-" so
            // that one check fits both tools.
            EXPECT_NE(result.out.find("Usage: hostscope-"), std::string::npos);
        } else {
            EXPECT_TRUE(result.out.empty()) << c.arguments;
            EXPECT_NE(result.err.find("Try 'hostscope-"), std::string::npos) << result.err;
        }
    }
}

TEST_F(HostscopeToolsTest, RegisterCallAndUnregister) {
    // The steps below share this registration until the -u run, so a failure here ends the test at
    // once.
    ToolRun result = registerTool(HOSTSCOPE_LIBRARY_PATH);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("registered"), std::string::npos);

    result = call("Hostscope.OS OSStringValue");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Only the start is compared, because what follows depends on the system that runs the test.
    EXPECT_TRUE(result.out.starts_with("Operating System: Unrecognised Platform  Version:"))
        << result.out;
    // Each repetition prints the whole value on a line of its own. The space before each newline
    // belongs to the value.
    EXPECT_EQ(call("Hostscope.OS OSMajorRev --repeat 2").out,
              "Unrecognised MajorVersion Number \nUnrecognised MajorVersion Number \n");

    result = call("Hostscope.CPU CPUGetCPUUsage --repeat 3 --interval 0");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    int lines = 0;
    for (std::size_t at = 0; at < result.out.size(); at = result.out.find('\n', at) + 1) {
        // stoi stops at the first character that is no digit, so the later lines still in the
        // substring do not disturb the number.
        const int percent = std::stoi(result.out.substr(at));
        EXPECT_TRUE(percent >= 0 && percent <= 100) << result.out;
        ++lines;
    }
    EXPECT_EQ(lines, 3);
    result = call("Hostscope.CPU CPUGetCPUUsageAverage --interval 0.01");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(std::stoi(result.out) >= 0 && std::stoi(result.out) <= 100) << result.out;

    // Output that cannot be written is a failure.
    for (const ToolRun& failed :
         {call("Hostscope.OS OSStringValue >/dev/full"),
          registerTool(std::string(HOSTSCOPE_LIBRARY_PATH) + " >/dev/full")}) {
        // /dev/full can be opened, but each write to it fails with "No space left on device". The
        // same two requests succeeded above, so the exit code comes from the output alone.
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_NE(failed.err.find(": cannot write standard output: No space left on device"),
                  std::string::npos)
            << failed.err;
    }

    // An unknown method is answered with the valid ones.
    result = call("Hostscope.CPU OSMajorRev");
    // OSMajorRev does exist, but on Hostscope.OS: names are looked up within the class that was
    // given. The command line is well formed, hence 1 and not 2.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Hostscope.CPU has no method OSMajorRev: unknown name; its methods "
                              "are CPUGetCPUUsageAverage, CPUGetCPUUsage\n"),
              std::string::npos)
        << result.err;

    // Every class with its methods, what each returns, and where it is registered.
    result = call("--list");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Each piece is searched for separately, so the order of the classes is left open. The tab
    // after CPUGetCPUUsage keeps that entry from matching the longer CPUGetCPUUsageAverage.
    for (const char* expected :
         {"Hostscope.OS\tregistered in ",
          "\n  OSStringValue\tstring: ", "Hostscope.CPU\tregistered in ",
          "\n  CPUGetCPUUsageAverage\tunsigned 8-bit: ", "\n  CPUGetCPUUsage\tsigned 32-bit: "})
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;

    result = registerTool(std::string("-u ") + HOSTSCOPE_LIBRARY_PATH);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The same call that succeeded at the start must now fail, which shows that the entry itself
    // is gone.
    result = call("Hostscope.OS OSStringValue");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("not registered"), std::string::npos) << result.err;

    // Unregistering what is not registered is no success.
    result = registerTool(std::string("-u ") + HOSTSCOPE_LIBRARY_PATH);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("nothing unregistered"), std::string::npos) << result.err;
}

// A busy processor reads as busy: the tool waits before the first reading, and takes the four
// samples that the average needs.
TEST_F(HostscopeToolsTest, ProcessorCallsGiveARealReading) {
    ASSERT_EQ(registerTool(HOSTSCOPE_LIBRARY_PATH).exitCode, 0);
    const pid_t busy = fork();
    if (busy == 0) {
        // Ends the child after 30 seconds should the parent die before it can kill it. The
        // volatile counter keeps the endless loop from being optimised away.
        alarm(30);
        for (volatile unsigned long spin = 0;; spin = spin + 1) {
        }
    }
    const ToolRun usage = call("Hostscope.CPU CPUGetCPUUsage");
    const ToolRun average = call("Hostscope.CPU CPUGetCPUUsageAverage --interval 0.2");
    // The child is stopped and reaped before the first ASSERT on the results, since a failing
    // ASSERT returns from the test and would leave it spinning.
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);
    ASSERT_EQ(usage.exitCode, 0) << usage.err;
    // Anything above zero will do, because one spinning process may be a small share of a machine
    // with many processors.
    EXPECT_GT(std::stoi(usage.out), 0) << usage.out;
    ASSERT_EQ(average.exitCode, 0) << average.err;
    EXPECT_GT(std::stoi(average.out), 0) << average.out;
    EXPECT_NE(call("--help").out.find("--samples N"), std::string::npos);
    // The sample count is accepted only where it has a meaning; with this method it is a usage
    // error.
    EXPECT_EQ(call("Hostscope.OS OSMajorRev --samples 2").exitCode, 2);
}

TEST_F(HostscopeToolsTest, EntriesOfALibraryThatIsGoneAreUnregisteredByItsPath) {
    const std::string copy = dir / "copy/libhostscope.so.2";
    std::filesystem::create_directories(dir / "copy");
    // A copy is registered so that the test can delete the file without touching the library the
    // other tests load.
    std::filesystem::copy_file(HOSTSCOPE_LIBRARY_PATH, copy);
    ASSERT_EQ(registerTool(copy).exitCode, 0);
    std::filesystem::remove(copy);
    ToolRun result = registerTool("-u " + copy);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("2 entries; the file is gone"), std::string::npos) << result.out;
    // Removing the last entries also removes the registry folder, not just the files in it.
    EXPECT_FALSE(std::filesystem::exists(dir / "home/hostscope"));
    // With the file and its entries both gone, the path matches nothing and the same command now
    // fails.
    result = registerTool("-u " + copy);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("does not exist, and no entry in"), std::string::npos) << result.err;
}

TEST_F(HostscopeToolsTest, ABrokenUserEntryDoesNotHideAGoodSystemEntry) {
    // Goes past registerTool, which would write to "home". Taking "system" as the data home for
    // this one run puts the good entry where the later call finds it through XDG_DATA_DIRS.
    ASSERT_EQ(tooltest::runTool(HOSTSCOPE_REGISTER_PATH, HOSTSCOPE_LIBRARY_PATH,
                                "XDG_DATA_HOME=" + dir / "system")
                  .exitCode,
              0);
    const std::string broken = dir / "home/hostscope/classes/Hostscope.OS.class";
    hostscopetest::writeFile(broken, "ProgID=Hostscope.OS\n");
    const ToolRun result = call("Hostscope.OS OSMajorRev");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Unrecognised MajorVersion Number \n");
    // Comparing the whole stream shows that the skipped entry is reported once and that nothing
    // else is.
    EXPECT_EQ(result.err, "hostscope-call: passed over " + broken + ": no CLSID\n");
}

// As root with a user's environment (sudo -E): the user's folder stays the user's.
TEST_F(HostscopeToolsTest, RootDoesNotRegisterIntoAUsersFolder) {
    // Only root can give a folder to another user, and the rule under test applies only to root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    std::filesystem::create_directories(dir / "home");
    // The folder has to exist first, as its owner is what the tool judges. The classes folder
    // below it is not there yet, so the message names both paths.
    ASSERT_EQ(chown((dir / "home").c_str(), 65534, 65534), 0);
    const ToolRun result = registerTool(HOSTSCOPE_LIBRARY_PATH);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("as root, the registry folder " + dir / "home/hostscope/classes" +
                              " is not used (" + dir / "home" + " belongs to uid 65534"),
              std::string::npos)
        << result.err;
    // The refusal comes before anything is created, even an empty subfolder.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "home"));
}

TEST_F(HostscopeToolsTest, RegisterReportsFailures) {
    hostscopetest::writeFile(dir / "text.so", "not a library");
    for (const std::string& library : {dir / "missing.so", dir / "text.so"}) {
        const ToolRun result = registerTool(library);
        EXPECT_EQ(result.exitCode, 1) << library;
        EXPECT_NE(result.err.find("cannot load"), std::string::npos) << result.err;
    }
    // A FIFO would hold the loader forever (the timeout stands in for forever).
    const std::string fifo = dir / "fifo.so";
    // Opening a FIFO for reading blocks until a writer appears, and here none ever does.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& library : {fifo, dir.path()}) {
        const ToolRun result =
            run("timeout", std::string("10 ") + HOSTSCOPE_REGISTER_PATH + " " + library);
        // timeout itself exits with 124 when the time runs out, so 1 can only mean that the tool
        // answered.
        EXPECT_EQ(result.exitCode, 1) << library;
        EXPECT_NE(result.err.find("cannot load " + library + ": not a regular file"),
                  std::string::npos)
            << result.err;
    }
    // A registry folder that cannot be made is a failure, not a silent success.
    const ToolRun result =
        tooltest::runTool(HOSTSCOPE_REGISTER_PATH, HOSTSCOPE_LIBRARY_PATH,
                          "XDG_DATA_HOME=" + dir / "text.so/data" + " XDG_DATA_DIRS=" + dir.path());
    // text.so is a regular file, so no folder can be made below it, even by root.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("registry could not be written"), std::string::npos) << result.err;

    // The cause is named: a full disk (a file size limit of 0 stands in for it; the message goes
    // to the pipe, which the limit does not hold back).
    const ToolRun full =
        tooltest::runTool("sh",
                          std::string("-c \"trap '' XFSZ; ulimit -f 0; exec ") +
                              HOSTSCOPE_REGISTER_PATH + " " + HOSTSCOPE_LIBRARY_PATH + " 2>&1\"",
                          "XDG_DATA_HOME=" + dir / "full" + " XDG_DATA_DIRS=" + dir.path());
    // Ignoring XFSZ, which survives exec, turns the limit into a failed write instead of a fatal
    // signal. Standard error is joined to standard output, so the message is looked for in
    // full.out.
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.out.find("registry could not be written: no space left"), std::string::npos)
        << full.out;
    if (geteuid() != 0) {  // root writes anywhere
        std::filesystem::create_directories(dir / "locked");
        // Without write permission nothing can be created inside. The folder stays readable and
        // empty, so the fixture can still remove it.
        std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
        const ToolRun denied =
            tooltest::runTool(HOSTSCOPE_REGISTER_PATH, HOSTSCOPE_LIBRARY_PATH,
                              "XDG_DATA_HOME=" + dir / "locked" + " XDG_DATA_DIRS=" + dir.path());
        EXPECT_NE(denied.err.find("permission denied"), std::string::npos) << denied.err;
    }
}

}  // namespace
