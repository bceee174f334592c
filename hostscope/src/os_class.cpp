/*
 * Turns one reading of the system version into display texts and hands out copies of them. The
 * constructor runs the query and builds the texts; after that the getters only read, so a later
 * change in the system does not show in an existing object. Callers by name go through idOfName
 * and invoke, which share one method table and end in the same getters.
 */
#include "os_class.h"

namespace hostscope {

namespace {

const char* const kNoServicePack = "No service pack info available.";

// Both bounds belong to the range.
bool between(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
}

// Major or minor text of platform 2: the names differ, the ranges do not.
std::string versionText(std::int32_t value, const char* belowThree) {
    // With major version 5 the text is " 5", with 2 it is the belowThree text, and with 7 it is
    // "Unrecognised Version". Negative values and those above 10 give an empty text.
    if (between(value, 0, 2)) return belowThree;
    if (between(value, 3, 5)) return numberText(value);
    if (between(value, 6, 10)) return "Unrecognised Version";
    return {};
}

// Both idOfName and invoke work from this table, so a getter has to be listed here to be reachable
// by name.
constexpr Method<OS> kMethods[] = {
    {"OSCSDVersion", callGetter<OS, char*, &OS::OSCSDVersion>},
    {"OSPlatformID", callGetter<OS, char*, &OS::OSPlatformID>},
    {"OSBuildNumber", callGetter<OS, char*, &OS::OSBuildNumber>},
    {"OSMinorRev", callGetter<OS, char*, &OS::OSMinorRev>},
    {"OSMajorRev", callGetter<OS, char*, &OS::OSMajorRev>},
    {"OSStringValue", callGetter<OS, char*, &OS::OSStringValue>},
};

}  // namespace

std::string numberText(std::int32_t value) {
    // Zero counts as non-negative: 0 gives " 0", 5 gives " 5" and -3 gives "-3".
    return (value >= 0 ? " " : "") + std::to_string(value);
}

OS::OS(const VersionQuery& query) {
    OSLoadVersionInfo(query);
}

// Relies on the text members being empty on entry, as they are in the constructor. Platform 0 sets
// no build text, and a platform outside 0 to 10 sets only the service pack text.
void OS::OSLoadVersionInfo(const VersionQuery& query) {
    record_ = {};
    // A failed query leaves the record cleared, whatever it wrote before failing; no failure
    // leaves the object, which reports none.
    bool queried = false;
    try {
        queried = query(record_);
    } catch (...) {
    }
    if (!queried) record_ = {};

    // The fallback wording appears only in OSStringValue; OSCSDVersion returns the record's own
    // text, which may be empty.
    servicePackText_ = record_.csdVersion.empty() ? kNoServicePack : record_.csdVersion;

    const std::int32_t platform = record_.platformId;
    const std::int32_t build = record_.buildNumber;
    switch (platform) {
        case 0:
            platformText_ = "Win32 on Windows 3.1";
            majorText_ = "Not Available";
            minorText_ = "Minor Version Not Available";
            break;
        case 1:
            platformText_ = "Win32";
            // The mask is taken on the signed word, so a set bit 31 gives a negative major.
            majorText_ = numberText((build & static_cast<std::int32_t>(0xFF000000)) / 16777216);
            // On this platform one word packs three numbers: 0x040A08AE gives major 4, minor 10
            // and build 0x8AE, which is 2222. The masked values are exact multiples of their
            // divisors, so the divisions lose nothing.
            minorText_ = numberText((build & 0x00FF0000) / 65536);
            buildText_ = numberText(build & 0xFFF);
            break;
        case 2:
            platformText_ = "Win32 on Windows NT/Windows 2000";
            majorText_ = versionText(record_.majorVersion, "Unrecognised Major Version");
            minorText_ = versionText(record_.minorVersion, "Unrecognised Minor Version");
            buildText_ = numberText(build);
            break;
        default:
            if (between(platform, 3, 10)) {
                platformText_ = "Unrecognised Platform";
                majorText_ = "Unrecognised MajorVersion Number ";
                minorText_ = "Unrecognised Minor Version Number";
                // The blank from numberText stays inside the brackets: build 2600 reads "( 2600)".
                buildText_ = "Unrecognised Build Number (" + numberText(build) + ")";
            }
            break;
    }
}

Result OS::OSCSDVersion(char** text) {
    return copyOut(record_.csdVersion, text);
}
Result OS::OSPlatformID(char** text) {
    return copyOut(platformText_, text);
}
Result OS::OSBuildNumber(char** text) {
    return copyOut(buildText_, text);
}
Result OS::OSMinorRev(char** text) {
    return copyOut(minorText_, text);
}
Result OS::OSMajorRev(char** text) {
    return copyOut(majorText_, text);
}

Result OS::OSStringValue(char** text) {
    try {
        // Joining the texts allocates before copyOut is reached, so running out of memory here is
        // turned into a result code instead of an exception. The numbers bring their own blanks,
        // as in "Version: 4. 10  Build: 2222".
        return copyOut("Operating System: " + platformText_ + "  Version:" + majorText_ + "." +
                           minorText_ + "  Build:" + buildText_ + "  SP:" + servicePackText_,
                       text);
    } catch (const std::bad_alloc&) {
        if (text) *text = nullptr;
        return kOutOfMemory;
    }
}

Result OS::idOfName(const char* name, DispatchId* id) {
    return idOfNameIn(kMethods, name, id);
}

Result OS::invoke(DispatchId id, const Variant*, std::uint32_t argumentCount, Variant* result) {
    return invokeIn(kMethods, *this, id, argumentCount, result);
}

}  // namespace hostscope
