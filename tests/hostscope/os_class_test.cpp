/*
 * Feeds chosen version records to OS objects and compares the texts they return. A record gets in
 * through a VersionQuery, which the object runs once while it is being created, so a different
 * record needs a new object. The methods then build their texts from the stored record, and
 * OSStringValue joins them into one line. Returned strings belong to the caller, which is why the
 * tests go through call().
 */
#include <gtest/gtest.h>

#include <string>

#include "os_class.h"

namespace hostscope {
namespace {

// Captures the record by value, so the query stays usable after the caller's record is gone.
VersionQuery answering(VersionRecord record) {
    return [record](VersionRecord& out) {
        out = record;
        return true;
    };
}

// Runs one text method and releases its string after copying it. A null pointer turns into
// "(null)", which keeps it apart from the empty text that several cases expect.
std::string call(OS& os, Result (OS::*method)(char**)) {
    char* text = nullptr;
    EXPECT_EQ((os.*method)(&text), kOk);
    std::string copy = text ? text : "(null)";
    freeString(text);
    return copy;
}

struct Texts {
    std::string platform, major, minor, build;
};

Texts textsOf(const VersionRecord& record) {
    Ref<OS> os(new OS(answering(record)));
    return {call(*os, &OS::OSPlatformID), call(*os, &OS::OSMajorRev), call(*os, &OS::OSMinorRev),
            call(*os, &OS::OSBuildNumber)};
}

// Takes the platform first, unlike the record itself, to suit the tables below. The build is
// unsigned so that words with bit 31 set, such as 0x80000000, can be written in hex; the cast
// keeps their bits.
VersionRecord record(std::int32_t platform, std::int32_t major, std::int32_t minor,
                     std::uint32_t build) {
    return {major, minor, static_cast<std::int32_t>(build), platform, ""};
}

TEST(HostscopeOsTest, TextsFollowThePlatformTables) {
    // On platform 1 the top byte of the build word is the major version, the next byte the minor
    // and the low twelve bits the build: 0x040A07CE splits into 4, 10 and 0x7CE = 1998. The top
    // byte is signed, so 0xFF gives -1. Numbers carry a leading space where a minus sign would
    // stand. Platforms 3 and 10 still get an "Unrecognised" text, while 11 and -1 give empty ones;
    // on platform 2 the version numbers 11 and -1 do the same.
    const struct {
        VersionRecord record;
        const char *platform, *major, *minor, *build;
    } cases[] = {
        {record(0, 4, 0, 950), "Win32 on Windows 3.1", "Not Available",
         "Minor Version Not Available", ""},
        // Platform 1 takes all three numbers from the build word, ignoring the versions.
        {record(1, 9, 9, 0x040A07CE), "Win32", " 4", " 10", " 1998"},
        {record(1, 0, 0, 0x00001234), "Win32", " 0", " 0", " 564"},  // low twelve bits only
        {record(1, 0, 0, 0xFF100005), "Win32", "-1", " 16", " 5"},   // bit 31 makes it negative
        {record(1, 0, 0, 0x80000000), "Win32", "-128", " 0", " 0"},
        {record(2, 5, 0, 2195), "Win32 on Windows NT/Windows 2000", " 5",
         "Unrecognised Minor Version", " 2195"},
        {record(2, 6, 0, 0), "Win32 on Windows NT/Windows 2000", "Unrecognised Version",
         "Unrecognised Minor Version", " 0"},
        {record(2, 4, 3, 2600), "Win32 on Windows NT/Windows 2000", " 4", " 3", " 2600"},
        {record(2, 2, 10, 1), "Win32 on Windows NT/Windows 2000", "Unrecognised Major Version",
         "Unrecognised Version", " 1"},
        {record(2, 3, 5, 0), "Win32 on Windows NT/Windows 2000", " 3", " 5", " 0"},
        {record(2, 11, -1, static_cast<std::uint32_t>(-124)), "Win32 on Windows NT/Windows 2000",
         "", "", "-124"},
        {record(2, -1, 11, 0), "Win32 on Windows NT/Windows 2000", "", "", " 0"},
        {record(3, 6, 1, 7), "Unrecognised Platform", "Unrecognised MajorVersion Number ",
         "Unrecognised Minor Version Number", "Unrecognised Build Number ( 7)"},
        {record(10, 0, 0, static_cast<std::uint32_t>(-5)), "Unrecognised Platform",
         "Unrecognised MajorVersion Number ", "Unrecognised Minor Version Number",
         "Unrecognised Build Number (-5)"},
        {record(11, 4, 3, 2600), "", "", "", ""},
        {record(-1, 4, 3, 2600), "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("platform " + std::to_string(c.record.platformId) + ", build word " +
                     std::to_string(c.record.buildNumber));
        const Texts texts = textsOf(c.record);
        EXPECT_EQ(texts.platform, c.platform);
        EXPECT_EQ(texts.major, c.major);
        EXPECT_EQ(texts.minor, c.minor);
        EXPECT_EQ(texts.build, c.build);
    }
}

TEST(HostscopeOsTest, StringValueJoinsTheTexts) {
    // The labels end at the colon for version, build and service pack, so the space in "Version:
    // 4. 10" comes from the numbers. An empty service pack is replaced by a sentence in the joined
    // line, but OSCSDVersion still returns it empty. With platform 42 the four texts are empty and
    // the bare labels remain.
    const struct {
        VersionRecord record;
        const char *line, *csdVersion;
    } cases[] = {
        {{0, 0, 0x040A07CE, 1, " A"},
         "Operating System: Win32  Version: 4. 10  Build: 1998  SP: A",
         " A"},
        {{0, 0, 0, 0, ""},
         "Operating System: Win32 on Windows 3.1  Version:Not Available.Minor Version Not "
         "Available  Build:  SP:No service pack info available.",
         ""},
        {{6, 18, 44, 3, "Debian GNU/Linux 12 (bookworm)"},
         "Operating System: Unrecognised Platform  Version:Unrecognised MajorVersion Number "
         ".Unrecognised Minor Version Number  Build:Unrecognised Build Number ( 44)  "
         "SP:Debian GNU/Linux 12 (bookworm)",
         "Debian GNU/Linux 12 (bookworm)"},
        {{4, 3, 2600, 42, "Service Pack 6"},
         "Operating System:   Version:.  Build:  SP:Service Pack 6",
         "Service Pack 6"},
    };
    for (const auto& c : cases) {
        Ref<OS> os(new OS(answering(c.record)));
        EXPECT_EQ(call(*os, &OS::OSStringValue), c.line);
        EXPECT_EQ(call(*os, &OS::OSCSDVersion), c.csdVersion);
    }
}

TEST(HostscopeOsTest, AsksTheSystemOnceWhenCreated) {
    int queries = 0;
    // Counts through a reference, so queries has to outlive both objects that are given this
    // function.
    const VersionQuery counting = [&queries](VersionRecord& out) {
        ++queries;
        out = {4, 3, 2600, 2, "SP"};
        return true;
    };
    Ref<OS> first(new OS(counting));
    EXPECT_EQ(queries, 1);
    const std::string line = call(*first, &OS::OSStringValue);
    // Called between the two joined lines to show that asking for a single text neither queries
    // again nor changes what follows.
    call(*first, &OS::OSMajorRev);
    EXPECT_EQ(call(*first, &OS::OSStringValue), line);
    EXPECT_EQ(queries, 1);

    Ref<OS> second(new OS(counting));
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(call(*second, &OS::OSStringValue), line);
}

TEST(HostscopeOsTest, FailedQueryLeavesTheRecordCleared) {
    // Whatever the query wrote before it failed is dropped.
    Ref<OS> os(new OS([](VersionRecord& out) {
        // These values would give platform 2 and version 5.1 if they were kept. The expected line
        // is that of a record with zeros and an empty string, where platform 0 reads as Windows
        // 3.1.
        out = {5, 1, 2600, 2, "SP"};
        return false;
    }));
    EXPECT_EQ(call(*os, &OS::OSStringValue),
              "Operating System: Win32 on Windows 3.1  Version:Not Available.Minor Version Not "
              "Available  Build:  SP:No service pack info available.");
    EXPECT_EQ(call(*os, &OS::OSCSDVersion), "");
}

}  // namespace
}  // namespace hostscope
