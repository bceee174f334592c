#include <gtest/gtest.h>

#include <hostscope/classes.h>
#include <hostscope/registry.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace hostscope::registry {
namespace {

using hostscopetest::ScopedEnv;
using hostscopetest::TempDir;

ClassEntry osEntry(const std::string& library) {
    return {kOsProgId,        kOsClassId,          library,       "Apartment",
            kTypeLibraryName, kTypeLibraryVersion, kTypeLibraryId};
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(dir))
        names.push_back(file.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostscopeRegistryTest, DataDirectoriesFollowTheEnvironment) {
    const std::optional<std::string> unset;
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

    const auto without = [&](const std::string& key) {
        const auto at = text.find(key + "=");
        return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
    };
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
    TempDir dir;
    ScopedEnv dataHome{"XDG_DATA_HOME", dir / "home"};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", dir / "system1" + ":" + dir / "system2"};
    const std::string userClasses = classesDirectory(dir / "home");
};

TEST_F(HostscopeRegistryFilesTest, WritingReplacesEntriesAndLeavesNoTemporaryFiles) {
    std::string error;
    ASSERT_TRUE(writeUserEntries({osEntry("/first/lib.so")}, error)) << error;
    ASSERT_TRUE(writeUserEntries({osEntry("/second/lib.so")}, error)) << error;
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

    entryIn(dir / "system2", "/system2/lib.so");
    EXPECT_EQ(findClass(kOsProgId, error)->entry.library, "/system2/lib.so");
    entryIn(dir / "system1", "/system1/lib.so");
    EXPECT_EQ(findClass(kOsProgId, error)->entry.library, "/system1/lib.so");
    entryIn(dir / "home", "/home/lib.so");
    EXPECT_EQ(findClass(kOsProgId, error)->entry.library, "/home/lib.so");

    // A broken user entry is reported rather than silently passed over.
    hostscopetest::writeFile(entryPath(dir / "home", kOsProgId), "ProgID=Hostscope.OS\n");
    EXPECT_FALSE(findClass(kOsProgId, error));
    EXPECT_NE(error.find("no CLSID"), std::string::npos) << error;

    // The file must be about the class asked for, and names cannot leave the folder.
    hostscopetest::writeFile(entryPath(dir / "home", "Hostscope.Other"),
                             formatEntry(osEntry("/home/lib.so")));
    EXPECT_FALSE(findClass("Hostscope.Other", error));
    EXPECT_FALSE(findClass("../classes/Hostscope.OS", error));
    EXPECT_FALSE(findClass("", error));
}

}  // namespace
}  // namespace hostscope::registry
