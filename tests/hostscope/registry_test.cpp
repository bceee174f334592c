/*
 * Checks how class entries are stored as files, found again and removed. Entries made by osEntry
 * go out through writeUserEntries and come back through findClass, which tries the user's data
 * directory before the system ones, in their listed order. The fixture points the XDG variables at
 * a temporary directory, so a user's real entries are not touched. Later tests cover files that
 * are not plain entries, a second process removing entries at the same time, and the stricter
 * rules for root, which need root to run.
 */
#include <gtest/gtest.h>

#include <hostscope/classes.h>
#include <hostscope/registry.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace hostscope::registry {
namespace {

using hostscopetest::ScopedEnv;
using hostscopetest::TempDir;

// Only the library differs between the entries made here, so tests can tell from it which file an
// answer came from.
ClassEntry osEntry(const std::string& library) {
    return {kOsProgId,        kOsClassId,          library,       "Apartment",
            kTypeLibraryName, kTypeLibraryVersion, kTypeLibraryId};
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(dir))
        names.push_back(file.path().filename());
    // Directory iteration has no fixed order, so the names are sorted to make them comparable with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostscopeRegistryTest, DataDirectoriesFollowTheEnvironment) {
    const std::optional<std::string> unset;
    // An empty variable counts as unset, as the second and third cases show by giving the same
    // defaults. In "/a:relative::/b:" the relative part and the two empty ones drop out, which
    // leaves /a and /b.
    const struct {
        std::optional<std::string> dataHome, home, dataDirs;
        std::string userDir;
        std::vector<std::string> systemDirs;
    } cases[] = {
        {"/data", "/h", "/a:/b", "/data", {"/a", "/b"}},
        {unset, "/h", unset, "/h/.local/share", {"/usr/local/share", "/usr/share"}},
        {"", "/h", "", "/h/.local/share", {"/usr/local/share", "/usr/share"}},
        // Relative paths are not base directories and are skipped.
        {"relative", "/h", "/a:relative::/b:", "/h/.local/share", {"/a", "/b"}},
    };
    for (const auto& c : cases) {
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome), home("HOME", c.home),
            dataDirs("XDG_DATA_DIRS", c.dataDirs);
        EXPECT_EQ(userDataHome(), c.userDir) << c.dataHome.value_or("(unset)");
        EXPECT_EQ(systemDataDirs(), c.systemDirs) << c.dataDirs.value_or("(unset)");
    }
}

TEST(HostscopeRegistryTest, EntryTextRoundTripsAndMalformedEntriesAreRefused) {
    const ClassEntry entry = osEntry("/opt/lib/libhostscope.so");
    const std::string text = formatEntry(entry);
    std::string error;
    const auto parsed = parseEntry(text, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->progId, entry.progId);
    EXPECT_EQ(parsed->classId, entry.classId);
    EXPECT_EQ(parsed->library, entry.library);
    EXPECT_EQ(parsed->threadingModel, "Apartment");
    EXPECT_EQ(parsed->typeLibrary, "Hostscope");
    EXPECT_EQ(parsed->typeLibraryVersion, "1.0");
    EXPECT_EQ(parsed->typeLibraryId, kTypeLibraryId);

    // Cuts out one line, from the key up to and including its newline. The key has to be present
    // in the text, since the result of find is used unchecked.
    const auto without = [&](const std::string& key) {
        const auto at = text.find(key + "=");
        return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
    };
    // The first three lack a line an entry cannot do without, and the fourth has a line that is no
    // key and value. The last puts XY in place of the first two digits of the class identifier;
    // the length stays right, so the digits themselves have to be checked.
    const std::string broken[] = {
        without("CLSID"),
        without("Library"),
        without("ThreadingModel"),
        text + "no equals sign\n",
        std::string(text).replace(text.find("{11795CA9"), 3, "{XY"),
    };
    for (const auto& bad : broken) {
        EXPECT_FALSE(parseEntry(bad, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

class HostscopeRegistryFilesTest : public ::testing::Test {
  protected:
    // Declared first because the members below build their paths from it. Destruction runs in
    // reverse, so the environment objects go before the directory they name.
    TempDir dir;
    ScopedEnv dataHome{"XDG_DATA_HOME", dir / "home"};
    // The division sign binds more tightly than the plus, so two finished paths are joined with a
    // colon. system1 comes first and therefore wins over system2.
    ScopedEnv dataDirs{"XDG_DATA_DIRS", dir / "system1" + ":" + dir / "system2"};
    const std::string userClasses = classesDirectory(dir / "home");
};

TEST_F(HostscopeRegistryFilesTest, WritingReplacesEntriesAndLeavesNoTemporaryFiles) {
    std::string error;
    ASSERT_TRUE(writeUserEntries({osEntry("/first/lib.so")}, error)) << error;
    ASSERT_TRUE(writeUserEntries({osEntry("/second/lib.so")}, error)) << error;
    // The listing would also show a temporary file left by either write, because
    // directory_iterator does not skip hidden names.
    EXPECT_EQ(filesIn(userClasses), std::vector<std::string>{"Hostscope.OS.class"});
    const auto found = findClass(kOsProgId, error);
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(found->entry.library, "/second/lib.so");
    EXPECT_EQ(found->file, userClasses + "/Hostscope.OS.class");

    // A value that would break the file is refused before anything is written.
    EXPECT_FALSE(writeUserEntries({osEntry("/third/lib.so\nLibrary=/evil.so")}, error));
    EXPECT_EQ(findClass(kOsProgId, error)->entry.library, "/second/lib.so");
}

TEST_F(HostscopeRegistryFilesTest, RemovingTouchesOnlyEntriesOfTheSameLibrary) {
    std::string error;
    ASSERT_TRUE(writeUserEntries({osEntry("/mine/lib.so")}, error));
    // Same library but another class, while the other entry in the call below has the right class
    // and another library. Neither matches the stored entry in both respects, so it stays, and the
    // call still succeeds.
    ClassEntry otherClass = osEntry("/mine/lib.so");
    otherClass.classId = kCpuClassId;
    ASSERT_TRUE(removeUserEntries({osEntry("/other/lib.so"), otherClass}, error)) << error;
    EXPECT_TRUE(findClass(kOsProgId, error));
    ASSERT_TRUE(removeUserEntries({osEntry("/mine/lib.so")}, error)) << error;
    EXPECT_FALSE(findClass(kOsProgId, error));
    EXPECT_TRUE(removeUserEntries({osEntry("/mine/lib.so")}, error));  // nothing left: fine
}

TEST_F(HostscopeRegistryFilesTest, UserEntriesWinOverSystemEntries) {
    const auto entryIn = [&](const std::string& dataDir, const std::string& library) {
        hostscopetest::writeFile(entryPath(dataDir, kOsProgId), formatEntry(osEntry(library)));
    };
    std::string error;
    EXPECT_FALSE(findClass(kOsProgId, error));
    EXPECT_NE(error.find("not registered"), std::string::npos) << error;

    // Entries are added from the lowest rank upwards: each new one has to hide those before it,
    // which would not show in the opposite order.
    entryIn(dir / "system2", "/system2/lib.so");
    EXPECT_EQ(findClass(kOsProgId, error)->entry.library, "/system2/lib.so");
    entryIn(dir / "system1", "/system1/lib.so");
    EXPECT_EQ(findClass(kOsProgId, error)->entry.library, "/system1/lib.so");
    entryIn(dir / "home", "/home/lib.so");
    EXPECT_EQ(findClass(kOsProgId, error)->entry.library, "/home/lib.so");

    // A broken user entry does not hide a good system entry; it is named, and named again in
    // the error when nothing serves.
    hostscopetest::writeFile(entryPath(dir / "home", kOsProgId), "ProgID=Hostscope.OS\n");
    const auto found = findClass(kOsProgId, error);
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(found->entry.library, "/system1/lib.so");
    ASSERT_EQ(found->skipped.size(), 1u);
    EXPECT_EQ(found->skipped[0], entryPath(dir / "home", kOsProgId) + ": no CLSID");
    // With both system directories gone, the broken user entry is the last one left. The error has
    // to say that the class is not registered and also why this file did not serve.
    std::filesystem::remove_all(dir / "system1");
    std::filesystem::remove_all(dir / "system2");
    EXPECT_FALSE(findClass(kOsProgId, error));
    EXPECT_NE(error.find("not registered"), std::string::npos) << error;
    EXPECT_NE(error.find("no CLSID"), std::string::npos) << error;

    // The file must be about the class asked for, and names cannot leave the folder.
    hostscopetest::writeFile(entryPath(dir / "home", "Hostscope.Other"),
                             formatEntry(osEntry("/home/lib.so")));
    EXPECT_FALSE(findClass("Hostscope.Other", error));
    EXPECT_FALSE(findClass("../classes/Hostscope.OS", error));
    EXPECT_FALSE(findClass("", error));
}

// findClass in a child process: "found", or the reason.
std::string findInChild(const std::string& progId) {
    // Opening a FIFO that has no writer can block, and reading /dev/zero never reaches an end. The
    // lookup therefore runs in a child process and reports back as a string.
    return hostscopetest::inChild([&] {
        std::string error;
        return findClass(progId, error) ? std::string("found") : error;
    });
}

TEST_F(HostscopeRegistryFilesTest, OnlyRegularFilesOfEntrySizeAreRead) {
    const std::string entry = entryPath(dir / "home", kOsProgId);
    std::filesystem::create_directories(userClasses);
    // Each case puts something else in the place of the entry. The link shows that the type of its
    // target counts, since /dev/zero is a device. The huge file is an entry followed by a line
    // with 1 << 20, or 1048576, characters, so it is a regular file and size is what rules it out.
    const struct {
        const char* what;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"a FIFO", [&] { mkfifo(entry.c_str(), 0644); }, "is not a regular file"},
        {"a link to /dev/zero", [&] { symlink("/dev/zero", entry.c_str()); },
         "is not a regular file"},
        {"a huge file",
         [&] {
             hostscopetest::writeFile(
                 entry, formatEntry(osEntry("/lib.so")) + "# " + std::string(1 << 20, 'x') + "\n");
         },
         "is too large"},
    };
    for (const auto& c : cases) {
        // Clears the place for the next case, since mkfifo and symlink fail if the name exists.
        // For a link this removes the link and not its target.
        std::filesystem::remove(entry);
        c.make();
        const std::string result = findInChild(kOsProgId);
        EXPECT_NE(result.find(c.reason), std::string::npos) << c.what << ": " << result;
        // Unregistering does not hang on it either, and leaves it alone.
        std::string error;
        EXPECT_FALSE(removeUserEntries({osEntry("/lib.so")}, error)) << c.what;
    }
    // A link to a regular entry is still an entry.
    std::filesystem::remove(entry);
    hostscopetest::writeFile(dir / "elsewhere.class", formatEntry(osEntry("/lib.so")));
    symlink((dir / "elsewhere.class").c_str(), entry.c_str());
    EXPECT_EQ(findInChild(kOsProgId), "found");
}

TEST_F(HostscopeRegistryFilesTest, RemovingTheLastEntryRemovesTheFoldersRegistrationMade) {
    std::string error;
    ASSERT_TRUE(writeUserEntries({osEntry("/mine/lib.so")}, error)) << error;
    ASSERT_TRUE(removeUserEntries({osEntry("/mine/lib.so")}, error)) << error;
    // The hostscope folder goes once it is empty, but the data home above it stays, since other
    // programs keep their files there too.
    EXPECT_FALSE(std::filesystem::exists(dir / "home/hostscope"));
    EXPECT_TRUE(std::filesystem::exists(dir / "home"));
    // Someone else's file keeps its folder.
    ASSERT_TRUE(writeUserEntries({osEntry("/mine/lib.so")}, error)) << error;
    hostscopetest::writeFile(userClasses + "/Other.class", "x");
    ASSERT_TRUE(removeUserEntries({osEntry("/mine/lib.so")}, error)) << error;
    EXPECT_EQ(filesIn(userClasses), std::vector<std::string>{"Other.class"});
}

TEST_F(HostscopeRegistryFilesTest, RegisteringRacingUnregisteringAlwaysSucceeds) {
    // Unregistering the last entry removes the folder that a registration is about to use.
    constexpr int kRounds = 500;
    int failures = 0;
    std::string lastError;
    // Another process unregisters for as long as the registrations go on, as a second
    // hostscope-register would.
    const pid_t remover = fork();
    if (remover == 0) {
        // Ends the child after 60 seconds through SIGALRM if this process dies before it can send
        // the kill below.
        alarm(60);
        for (;;) {
            std::string error;
            removeUserEntries({osEntry("/mine/lib.so")}, error);
        }
    }
    // Many rounds, because the folder has to vanish at just the wrong moment between its creation
    // and its use. Failures are counted and not reported one by one, and the last error is kept
    // for the message.
    for (int i = 0; i < kRounds; ++i) {
        std::string error;
        if (!writeUserEntries({osEntry("/mine/lib.so")}, error)) {
            ++failures;
            lastError = error;
        }
    }
    kill(remover, SIGKILL);
    // Waits until the child is really gone, so it cannot still be working in the temporary
    // directory when the fixture removes it.
    waitpid(remover, nullptr, 0);
    EXPECT_EQ(failures, 0) << lastError;
}

TEST_F(HostscopeRegistryFilesTest, EntriesOfALibraryThatIsGoneCanBeRemoved) {
    const std::string library = dir / "gone/libhostscope.so.2";
    ClassEntry cpu = osEntry(library);
    // The entry's file is named after its ProgID, so without this change the second entry would
    // overwrite the first.
    cpu.progId = kCpuProgId;
    cpu.classId = kCpuClassId;
    std::string error;
    ASSERT_TRUE(writeUserEntries({osEntry(library), cpu}, error)) << error;
    // Another library's entry stays.
    ClassEntry other = osEntry("/other/lib.so");
    other.progId = "Other.OS";
    ASSERT_TRUE(writeUserEntries({other}, error));

    // The folder "gone" was never created, so the match cannot depend on the library existing. The
    // detour through ".." names the same path, and both entries count: the result is 2, and the
    // second call below finds 0.
    EXPECT_EQ(removeUserEntriesNaming(dir / "gone/../gone/libhostscope.so.2", error), 2u) << error;
    EXPECT_EQ(filesIn(userClasses), std::vector<std::string>{"Other.OS.class"});
    EXPECT_EQ(removeUserEntriesNaming(library, error), 0u) << error;
}

// Root with a user's environment (sudo -E): the user's files are the user's to change.
class HostscopeRegistryAsRootTest : public HostscopeRegistryFilesTest {
  protected:
    void SetUp() override {
        // Giving files to another user needs root. A skip in SetUp also keeps the test body from
        // running.
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
    }
    static constexpr uid_t kUser = 65534;
};

TEST_F(HostscopeRegistryAsRootTest, RootTrustsOnlyEntriesThatOnlyRootControls) {
    hostscopetest::writeFile(entryPath(dir / "system1", kOsProgId),
                             formatEntry(osEntry("/system1/lib.so")));
    hostscopetest::writeFile(entryPath(dir / "home", kOsProgId),
                             formatEntry(osEntry("/home/lib.so")));
    std::string error;
    EXPECT_EQ(findClass(kOsProgId, error)->entry.library, "/home/lib.so");

    const std::string userEntry = entryPath(dir / "home", kOsProgId);
    // The steps build on each other, so their order matters. First the entry file belongs to the
    // user; then the file goes back to root and the data home above it belongs to the user; then
    // that goes back too, and the classes folder becomes writable for everyone. In each case
    // somebody other than root could change or replace the entry, so the lookup has to pass over
    // it and take the one in system1.
    const auto cases = std::vector<std::pair<std::string, std::function<void()>>>{
        {"a user's entry", [&] { ASSERT_EQ(chown(userEntry.c_str(), kUser, 0), 0); }},
        {"in a user's folder",
         [&] {
             ASSERT_EQ(chown(userEntry.c_str(), 0, 0), 0);
             ASSERT_EQ(chown((dir / "home").c_str(), kUser, 0), 0);
         }},
        {"in a folder anyone may change",
         [&] {
             ASSERT_EQ(chown((dir / "home").c_str(), 0, 0), 0);
             ASSERT_EQ(chmod(userClasses.c_str(), 0777), 0);
         }},
    };
    for (const auto& [what, make] : cases) {
        make();
        const auto found = findClass(kOsProgId, error);
        ASSERT_TRUE(found) << what << ": " << error;
        EXPECT_EQ(found->entry.library, "/system1/lib.so") << what;
        ASSERT_EQ(found->skipped.size(), 1u) << what;
        EXPECT_NE(found->skipped[0].find("not used as root"), std::string::npos)
            << found->skipped[0];
    }
}

TEST_F(HostscopeRegistryAsRootTest, RootWritesNothingIntoAUsersFolder) {
    const std::string home = dir / "home";
    std::filesystem::create_directories(home);
    // The folder must exist beforehand with the user as owner; a folder created by the
    // registration itself would belong to root and hide the case under test.
    ASSERT_EQ(chown(home.c_str(), kUser, 0), 0);
    std::string error;
    int cause = 0;
    EXPECT_FALSE(writeUserEntries({osEntry("/mine/lib.so")}, error, &cause));
    EXPECT_EQ(cause, EACCES);
    EXPECT_NE(error.find("belongs to uid 65534"), std::string::npos) << error;
    // The refusal has to come before any subfolder is made, since one left behind would belong to
    // root inside the user's directory.
    EXPECT_TRUE(filesIn(home).empty());
    // Nor removes from it.
    hostscopetest::writeFile(entryPath(home, kOsProgId), formatEntry(osEntry("/mine/lib.so")));
    EXPECT_FALSE(removeUserEntries({osEntry("/mine/lib.so")}, error));
    EXPECT_FALSE(removeUserEntriesNaming("/mine/lib.so", error));
    EXPECT_TRUE(std::filesystem::exists(entryPath(home, kOsProgId)));
}

}  // namespace
}  // namespace hostscope::registry
