#include "driver/usb_ids.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "library_folder.h"

namespace bridgelink::driver {

namespace {

#ifndef BRIDGELINK_LIB_TO_DATA
#define BRIDGELINK_LIB_TO_DATA "../share"
#endif

constexpr UsbId kUnconfiguredFx2{0x04B4, 0x8613};

bool parseHex16(std::string_view text, std::uint16_t& value) {
    if (text.empty() || text.size() > 4) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size();
}

bool parseUsbId(std::string_view item, UsbId& id) {
    const auto colon = item.find(':');
    return colon != std::string_view::npos && parseHex16(item.substr(0, colon), id.vendor) &&
           parseHex16(item.substr(colon + 1), id.product);
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Takes one item: the ID when it is one (and new), else a problem naming `place`.
void take(std::string_view item, const std::string& place, ParsedUsbIds& parsed) {
    UsbId id;
    if (!parseUsbId(item, id)) {
        parsed.problems.push_back(place + ": \"" + std::string(item) + "\" is not a VID:PID");
        return;
    }
    const bool known = std::any_of(parsed.ids.begin(), parsed.ids.end(),
                                   [&](const SourcedUsbId& s) { return s.id == id; });
    if (!known) parsed.ids.push_back({id, place});
}

// The installed list sits in the data folder of the prefix the library is installed in; in the
// build tree, in share/ beside lib/.
std::vector<std::filesystem::path> listCandidates() {
    // Another configuration folder, for tests and trial installs that must not see the machine's.
    const char* configDir = std::getenv("BRIDGELINK_CONFIG_DIR");
    std::vector<std::filesystem::path> candidates{configDir && *configDir
                                                      ? std::filesystem::path(configDir) / "usb-ids"
                                                      : std::filesystem::path(kSystemIdsFile)};
    if (const auto here = libraryFolder()) {
        for (const auto& data : {*here / BRIDGELINK_LIB_TO_DATA, here->parent_path() / "share"}) {
            candidates.push_back((data / "bridgelink" / "usb-ids").lexically_normal());
        }
    }
    return candidates;
}

struct LoadedList {
    std::string file;
    ParsedUsbIds parsed;
};

LoadedList loadList() {
    for (const auto& path : listCandidates()) {
        std::ifstream file(path);
        if (!file) continue;
        std::ostringstream text;
        text << file.rdbuf();
        return {path.string(), parseUsbIdFile(text.str(), path.string())};
    }
    return {{}, {{{kUnconfiguredFx2, "built-in"}}, {}}};
}

// Read once: every request scans the bus, and the list changes only with an install.
const LoadedList& installedList() {
    static const LoadedList list = loadList();
    return list;
}

}  // namespace

ParsedUsbIds parseUsbIds(std::string_view text) {
    ParsedUsbIds parsed;
    for (int number = 1;; ++number) {
        const auto comma = text.find(',');
        const auto item = trim(text.substr(0, comma));
        // Empty entries ("1234:5678," or an empty value) name nothing.
        if (!item.empty()) {
            take(item, std::string(kExtraIdsVariable) + " entry " + std::to_string(number), parsed);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return parsed;
}

ParsedUsbIds parseUsbIdFile(std::string_view text, const std::string& name) {
    ParsedUsbIds parsed;
    for (int number = 1; !text.empty(); ++number) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trim(line.substr(0, line.find('#')));
        if (!line.empty()) take(line, name + " line " + std::to_string(number), parsed);
    }
    return parsed;
}

UsbIdReport usbIdReport() {
    const auto& list = installedList();
    UsbIdReport report{list.file, list.parsed.ids, list.parsed.problems};
    if (const char* extra = std::getenv(kExtraIdsVariable)) {
        const auto parsed = parseUsbIds(extra);
        for (const auto& id : parsed.ids) {
            const bool known = std::any_of(report.ids.begin(), report.ids.end(),
                                           [&](const SourcedUsbId& s) { return s.id == id.id; });
            if (!known) report.ids.push_back({id.id, kExtraIdsVariable});
        }
        report.problems.insert(report.problems.end(), parsed.problems.begin(),
                               parsed.problems.end());
    }
    return report;
}

std::vector<UsbId> supportedUsbIds() {
    // The problems are not said here: the library shows nothing. Programs read them from
    // DescribeUsbIds and say them.
    std::vector<UsbId> ids;
    for (const auto& id : usbIdReport().ids)
        ids.push_back(id.id);
    return ids;
}

std::string usbIdSource() {
    return installedList().file;
}

std::string usbIdText(UsbId id) {
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", id.vendor, id.product);
    return text;
}

}  // namespace bridgelink::driver
