/*
 * Checks how a kernel release string and os-release text become the fields of a VersionRecord, and
 * how an OS object turns such a record into its text. The first tests feed strings straight to the
 * parsers, and the next ones let queryVersion choose among files in a temporary directory. Reads
 * that could block or never end go through a child process. The last two tests build an OS object,
 * once with a query that throws and once with the default one.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "os_class.h"
#include "test_support.h"
#include "version_record.h"

namespace hostscope {
namespace {

// A missing part counts as 0, and an empty one ends the reading: "6..1" gives 6, 0, 0 and the 1 is
// not used. A number too large for 32 bits becomes INT32_MAX, while the parts after it are still
// read.
TEST(HostscopeVersionRecordTest, KernelReleaseGivesMajorMinorAndBuild) {
    const struct {
        const char* release;
        std::int32_t major, minor, build;
    } cases[] = {
        {"6.1.0-13-amd64", 6, 1, 0},
        {"6.18.44-fc-v1607", 6, 18, 44},
        {"5.10", 5, 10, 0},
        {"4.19.0-rc3.7", 4, 19, 0},
        {"3", 3, 0, 0},
        {"6..1", 6, 0, 0},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"99999999999.2.3", INT32_MAX, 2, 3},
    };
    for (const auto& c : cases) {
        VersionRecord record;
        applyKernelRelease(c.release, record);
        EXPECT_EQ(record.majorVersion, c.major) << c.release;
        EXPECT_EQ(record.minorVersion, c.minor) << c.release;
        EXPECT_EQ(record.buildNumber, c.build) << c.release;
    }
}

// Inside double quotes a backslash is dropped before a quote, a backslash or a dollar sign, but \n
// stays as two characters. Of repeated keys the last wins, and VERSION without NAME gives no text.
TEST(HostscopeVersionRecordTest, OsReleaseGivesTheServicePackText) {
    const struct {
        const char *osRelease, *text;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Example OS 1'\n", "Example OS 1"},
        {"PRETTY_NAME=Plain\r\n", "Plain"},
        {R"(PRETTY_NAME="Say \"hi\" \\ \$HOME \n")", R"(Say "hi" \ $HOME \n)"},
        {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Last\"\n", "Last"},
        // Without PRETTY_NAME, or with an empty one: NAME and VERSION.
        {"# PRETTY_NAME=\"commented\"\n\nNAME=Foo\nVERSION=\"2 (x)\"\n", "Foo 2 (x)"},
        {"PRETTY_NAME=\"\"\nNAME=Foo\n", "Foo"},
        {"VERSION=2\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(distributionText(c.osRelease), c.text) << c.osRelease;
    }
}

TEST(HostscopeVersionRecordTest, LongTextIsCutWithoutSplittingACharacter) {
    // The limit is 127 bytes, not characters.
    EXPECT_EQ(distributionText("PRETTY_NAME=" + std::string(200, 'b')), std::string(127, 'b'));
    // U+00E9 takes bytes 127 and 128; it goes whole.
    EXPECT_EQ(distributionText("PRETTY_NAME=" + std::string(126, 'a') + "\xC3\xA9z"),
              std::string(126, 'a'));
    // 125 bytes plus the two of U+00E9 make exactly 127, so the character stays and only the z is
    // cut. The z also ends the hex escape; a letter from a to f there would be read as part of it.
    EXPECT_EQ(distributionText("PRETTY_NAME=" + std::string(125, 'a') + "\xC3\xA9z"),
              std::string(125, 'a') + "\xC3\xA9");
}

TEST(HostscopeVersionRecordTest, ReadsTheFirstOsReleaseFileThatExists) {
    hostscopetest::TempDir dir;
    const std::string etc = dir / "etc-os-release", lib = dir / "lib-os-release";
    hostscopetest::writeFile(lib, "PRETTY_NAME=\"From lib\"\n");

    VersionRecord record;
    // The first path does not exist yet, so the second is read.
    ASSERT_TRUE(queryVersion(record, {etc, lib}));
    EXPECT_EQ(record.platformId, kLinuxPlatformId);
    EXPECT_EQ(record.csdVersion, "From lib");

    hostscopetest::writeFile(etc, "PRETTY_NAME=\"From etc\"\n");
    // Clears the text of the previous query, which could otherwise pass for a new result.
    record = {};
    ASSERT_TRUE(queryVersion(record, {etc, lib}));
    EXPECT_EQ(record.csdVersion, "From etc");

    record = {};
    // Having no file at all is no failure: the query succeeds with an empty text.
    ASSERT_TRUE(queryVersion(record, {dir / "none", dir / "neither"}));
    EXPECT_EQ(record.csdVersion, "");
}

// The service-pack text that queryVersion finds, read in a child process.
std::string servicePackInChild(const std::vector<std::string>& files) {
    return hostscopetest::inChild([&] {
        VersionRecord record;
        // A failed query gets a text of its own, so that it cannot be mistaken for an empty
        // service pack.
        return queryVersion(record, files) ? record.csdVersion : std::string("query failed");
    });
}

TEST(HostscopeVersionRecordTest, OsReleaseThatIsNoSmallRegularFileIsPassedOver) {
    hostscopetest::TempDir dir;
    const std::string etc = dir / "etc-os-release", lib = dir / "lib-os-release";
    hostscopetest::writeFile(lib, "PRETTY_NAME=\"From lib\"\n");
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directory(etc); }},
        {"a FIFO", [&] { mkfifo(etc.c_str(), 0644); }},
        {"a link to /dev/zero", [&] { symlink("/dev/zero", etc.c_str()); }},
        {"a huge file",
         [&] { hostscopetest::writeFile(etc, "PRETTY_NAME=x\n#" + std::string(1 << 20, 'x')); }},
    };
    for (const auto& c : cases) {
        // Clears what the previous case made. For the link this removes the link itself, not
        // /dev/zero.
        std::filesystem::remove_all(etc);
        c.make();
        // The huge file has a valid PRETTY_NAME in its first line, so a reader that took only the
        // beginning would return "x" and fail here.
        EXPECT_EQ(servicePackInChild({etc, lib}), "From lib") << c.what;
        // Alone it leaves the text empty, for the object's fallback text.
        EXPECT_EQ(servicePackInChild({etc}), "") << c.what;
    }
}

TEST(HostscopeVersionRecordTest, AQueryThatThrowsLeavesTheFallbackTexts) {
    // The query sets one field and then throws. The expected text shows that this platform number
    // is kept, while the untouched fields get their fallback texts.
    Ref<OS> os(new OS([](VersionRecord& record) -> bool {
        record.platformId = 1;
        throw std::runtime_error("read error");
    }));
    char* text = nullptr;
    // The exception must not leave the object: the call still reports success.
    ASSERT_EQ(os->OSStringValue(&text), kOk);
    EXPECT_STREQ(text,
                 "Operating System: Win32 on Windows 3.1  Version:Not Available.Minor Version Not "
                 "Available  Build:  SP:No service pack info available.");
    // The caller owns the returned text and releases it with freeString.
    freeString(text);
}

TEST(HostscopeVersionRecordTest, ThisSystemIsAnUnrecognisedPlatform) {
    Ref<OS> os(new OS());
    char* text = nullptr;
    ASSERT_EQ(os->OSStringValue(&text), kOk);
    // The comparison stops at the opening bracket, since what follows differs from one system to
    // another.
    EXPECT_TRUE(std::string(text).starts_with(
        "Operating System: Unrecognised Platform  Version:Unrecognised MajorVersion Number "
        ".Unrecognised Minor Version Number  Build:Unrecognised Build Number ("))
        << text;
    freeString(text);
}

}  // namespace
}  // namespace hostscope
