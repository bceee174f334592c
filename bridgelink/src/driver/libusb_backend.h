// Backend that reaches real boards through libusb-1.0.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/driver.h"

struct libusb_context;

namespace bridgelink::driver {

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// Extra board IDs, "VID:PID[,VID:PID...]" in hex, for firmware that re-enumerates as itself.
inline constexpr const char* kExtraIdsVariable = "BRIDGELINK_USB_IDS";

// The unconfigured FX2/FX2LP (04B4:8613) and the IDs BRIDGELINK_USB_IDS adds.
std::vector<UsbId> supportedUsbIds();
// Nullopt when the text is malformed.
std::optional<std::vector<UsbId>> parseUsbIds(std::string_view text);

class LibusbBackend : public Backend {
  public:
    // Device numbers 0-7 are the supported devices present, ordered by bus, then port path.
    std::unique_ptr<Scan> scan() override;

  private:
    libusb_context* context();
};

}  // namespace bridgelink::driver
