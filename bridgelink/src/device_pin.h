// The board this thread's calls are held to, by its location rather than its device index:
// indices move whenever a board comes or goes, a location does not.
#pragma once

#include <optional>
#include <string_view>

#include "driver/driver.h"

namespace bridgelink {

// "1-2.3" (bus 1, port 3 of the hub on port 2), "0-1" for simulated board 1; nullopt when
// malformed. Bus and ports are 0-255, at most 7 ports.
std::optional<driver::DeviceLocation> parseLocation(std::string_view text);

void pinThread(std::optional<driver::DeviceLocation> location);
const std::optional<driver::DeviceLocation>& threadPin();

// The device number at the pinned location in this scan, or nullopt when nothing is there.
std::optional<int> pinnedDeviceNumber(const driver::Scan& scan,
                                      const driver::DeviceLocation& location);

}  // namespace bridgelink
