// Where the OS class gets its version record on Linux: uname() and os-release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostscope {

struct VersionRecord {
    std::int32_t majorVersion = 0;
    std::int32_t minorVersion = 0;
    std::int32_t buildNumber = 0;
    std::int32_t platformId = 0;
    std::string csdVersion;  // the service-pack text, at most kCsdVersionLimit bytes
};

// Linux is none of the platforms 0 to 2 that the OS class's tables name; 3 is the first id they
// treat as an unrecognised platform.
inline constexpr std::int32_t kLinuxPlatformId = 3;
inline constexpr std::size_t kCsdVersionLimit = 127;

// Fills a cleared record; false when the system could not be asked.
using VersionQuery = std::function<bool(VersionRecord&)>;

// uname() for the platform and the numbers, /etc/os-release or else /usr/lib/os-release for the
// service-pack text.
bool querySystemVersion(VersionRecord& record);
// The same with the os-release files to try, in order; one that is not a regular file of at most
// 64 KiB is passed over.
bool queryVersion(VersionRecord& record, const std::vector<std::string>& osReleaseFiles);

// Major, minor and build from the first three numbers of a kernel release such as
// "6.1.0-13-amd64"; missing numbers are 0, numbers beyond 32 bits saturate.
void applyKernelRelease(std::string_view release, VersionRecord& record);

// The unquoted value of the last assignment to `key` in os-release text.
std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key);

// PRETTY_NAME, else NAME followed by VERSION, else empty; cut to kCsdVersionLimit bytes without
// splitting a UTF-8 character.
std::string distributionText(std::string_view osRelease);

}  // namespace hostscope
