/*
 * Builds a version record from uname() and the first readable os-release file. The kernel release
 * string supplies three numbers by a digit scan that stops at the first thing out of form, while
 * os-release is searched line by line for the names that make up the text. Only a failing uname()
 * makes the query fail; without a readable os-release the text stays as it was.
 */
#include "version_record.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "small_file.h"

namespace hostscope {

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Shell-style quoting as os-release uses it.
std::string unquote(std::string_view raw) {
    std::string value;
    if (raw.starts_with('"')) {
        for (std::size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size() &&
                std::string_view("$\"\\`").find(raw[i + 1]) != std::string_view::npos) {
                ++i;
            }
            value += raw[i];
        }
    } else if (raw.starts_with('\'')) {
        const auto end = raw.find('\'', 1);
        value = raw.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    } else {
        value = raw;
    }
    return value;
}

std::string cutToLimit(std::string text) {
    if (text.size() <= kCsdVersionLimit) return text;
    std::size_t cut = kCsdVersionLimit;
    // text[cut] is the first byte dropped; while it is a continuation byte, the cut lies inside a
    // character. With a three-byte character at offsets 126 to 128, the cut moves from 127 to 126.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

// A real os-release holds a few hundred bytes.
constexpr off_t kOsReleaseSizeLimit = 64 * 1024;

}  // namespace

void applyKernelRelease(std::string_view release, VersionRecord& record) {
    std::int32_t* const fields[] = {&record.majorVersion, &record.minorVersion,
                                    &record.buildNumber};
    std::size_t at = 0;
    // "6.1.0-13-amd64" gives 6, 1 and 0. Fields that the scan does not reach keep their value, so
    // the record should come in cleared.
    for (std::int32_t* field : fields) {
        if (at >= release.size() || release[at] < '0' || release[at] > '9') break;
        std::int64_t value = 0;
        for (; at < release.size() && release[at] >= '0' && release[at] <= '9'; ++at) {
            // Clamping at every digit keeps the 64-bit product from overflowing, however long the
            // number is.
            value = std::min<std::int64_t>(value * 10 + (release[at] - '0'),
                                           std::numeric_limits<std::int32_t>::max());
        }
        *field = static_cast<std::int32_t>(value);
        if (at >= release.size() || release[at] != '.') break;
        ++at;
    }
}

std::optional<std::string> osReleaseValue(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto equals = line.find('=');
        if (line.starts_with('#') || equals == std::string_view::npos) continue;
        // A later assignment replaces an earlier one, and an empty value still counts as found.
        if (line.substr(0, equals) == key) value = unquote(line.substr(equals + 1));
    }
    return value;
}

std::string distributionText(std::string_view osRelease) {
    if (auto pretty = osReleaseValue(osRelease, "PRETTY_NAME"); pretty && !pretty->empty()) {
        return cutToLimit(std::move(*pretty));
    }
    std::string text = osReleaseValue(osRelease, "NAME").value_or("");
    if (!text.empty()) {
        if (const auto version = osReleaseValue(osRelease, "VERSION"); version && !version->empty())
            text += " " + *version;
    }
    return cutToLimit(std::move(text));
}

bool queryVersion(VersionRecord& record, const std::vector<std::string>& osReleaseFiles) {
    utsname names{};
    if (uname(&names) != 0) return false;
    record.platformId = kLinuxPlatformId;
    applyKernelRelease(names.release, record);
    // The file is read as registry entries are: a folder, FIFO or device in its place, or an
    // oversized file, is passed over instead of throwing, blocking or filling memory.
    for (const auto& path : osReleaseFiles) {
        std::string text;
        std::string error;
        int cause = 0;
        if (readSmallFile(path, kOsReleaseSizeLimit, text, error, cause) != ReadOutcome::Read)
            continue;
        // The first file that can be read ends the search, even if it names no distribution.
        record.csdVersion = distributionText(text);
        break;
    }
    return true;
}

bool querySystemVersion(VersionRecord& record) {
    return queryVersion(record, {"/etc/os-release", "/usr/lib/os-release"});
}

}  // namespace hostscope
