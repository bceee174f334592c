#include "driver/usb_ids.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::optional<UsbId> parseUsbId(std::string_view item) {
    const auto colon = item.find(':');
    UsbId id;
    if (colon == std::string_view::npos || !parseHex16(item.substr(0, colon), id.vendor) ||
        !parseHex16(item.substr(colon + 1), id.product)) {
        return std::nullopt;
    }
    return id;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The installed list sits in the data folder of the prefix the library is installed in; in the
// build tree, in share/ beside lib/.
std::vector<std::filesystem::path> listCandidates() {
    std::vector<std::filesystem::path> candidates{kSystemIdsFile};
    if (const auto here = libraryFolder()) {
        for (const auto& data : {*here / BRIDGELINK_LIB_TO_DATA, here->parent_path() / "share"}) {
            candidates.push_back((data / "bridgelink" / "usb-ids").lexically_normal());
        }
    }
    return candidates;
}

struct LoadedList {
    std::vector<UsbId> ids;
    std::string source;
};

LoadedList loadList() {
    for (const auto& path : listCandidates()) {
        std::ifstream file(path);
        if (!file) continue;
        std::ostringstream text;
        text << file.rdbuf();
        std::string error;
        // A broken list is skipped as a whole rather than read in part.
        if (auto ids = parseUsbIdFile(text.str(), error)) return {std::move(*ids), path.string()};
    }
    return {{kUnconfiguredFx2}, {}};
}

// Read once: every request scans the bus, and the list changes only with an install.
const LoadedList& installedList() {
    static const LoadedList list = loadList();
    return list;
}

}  // namespace

std::optional<std::vector<UsbId>> parseUsbIds(std::string_view text) {
    std::vector<UsbId> ids;
    while (true) {
        const auto comma = text.find(',');
        const auto id = parseUsbId(text.substr(0, comma));
        if (!id) return std::nullopt;
        ids.push_back(*id);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return ids;
}

std::optional<std::vector<UsbId>> parseUsbIdFile(std::string_view text, std::string& error) {
    std::vector<UsbId> ids;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        const auto id = parseUsbId(line);
        if (!id) {
            error = "line " + std::to_string(number) + ": not a VID:PID: " + std::string(line);
            return std::nullopt;
        }
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    }
    return ids;
}

std::vector<UsbId> supportedUsbIds() {
    auto ids = installedList().ids;
    if (const char* extra = std::getenv(kExtraIdsVariable)) {
        if (const auto parsed = parseUsbIds(extra)) {
            for (const auto& id : *parsed) {
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
            }
        }
    }
    return ids;
}

std::string usbIdSource() {
    return installedList().source;
}

}  // namespace bridgelink::driver
