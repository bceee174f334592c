/*
 * Keeps one optional board location per thread and translates between its text form, its stored
 * form and the device number it has in a scan. A pin set by pinThread holds for the calling thread
 * until replaced, and the number is looked up afresh in the scan given, since it can differ
 * between scans.
 */
#include "device_pin.h"

#include <charconv>

namespace bridgelink {

namespace {

thread_local std::optional<driver::DeviceLocation> pinned;

std::optional<std::uint8_t> takeNumber(std::string_view& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values above 255 are refused here, before the cast could wrap 256 to 0.
    if (error != std::errc{} || end == text.data() || value > 255) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<driver::DeviceLocation> parseLocation(std::string_view text) {
    driver::DeviceLocation location;
    const auto bus = takeNumber(text);
    if (!bus || text.empty() || text.front() != '-') return std::nullopt;
    location.bus = *bus;
    // A dash comes before the first port and a dot before each later one: "1-2.3" gives bus 1 and
    // ports 2, 3. A trailing separator fails because no number follows it.
    char separator = '-';
    while (!text.empty()) {
        if (text.front() != separator || location.ports.size() == 7) return std::nullopt;
        text.remove_prefix(1);
        const auto port = takeNumber(text);
        if (!port) return std::nullopt;
        location.ports.push_back(*port);
        separator = '.';
    }
    return location;
}

void pinThread(std::optional<driver::DeviceLocation> location) {
    pinned = std::move(location);
}

const std::optional<driver::DeviceLocation>& threadPin() {
    return pinned;
}

std::optional<int> pinnedDeviceNumber(const driver::Scan& scan,
                                      const driver::DeviceLocation& location) {
    for (int number = 0; number < driver::kDeviceNumbers; ++number) {
        if (scan.exists(number) && scan.location(number) == location) return number;
    }
    return std::nullopt;
}

}  // namespace bridgelink
