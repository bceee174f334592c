// The USB IDs of the boards to look for: the installed list (or its override under /etc) and
// the IDs that BRIDGELINK_USB_IDS adds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridgelink::driver {

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// Extra board IDs, "VID:PID[,VID:PID...]" in hex, for firmware that re-enumerates as itself.
inline constexpr const char* kExtraIdsVariable = "BRIDGELINK_USB_IDS";
// A machine's own list, which replaces the installed one.
inline constexpr const char* kSystemIdsFile = "/etc/bridgelink/usb-ids";

// "VID:PID[,VID:PID...]"; nullopt when malformed.
std::optional<std::vector<UsbId>> parseUsbIds(std::string_view text);
// The list file: one VID:PID a line, '#' starts a comment; nullopt (and the line) when malformed.
std::optional<std::vector<UsbId>> parseUsbIdFile(std::string_view text, std::string& error);

// The first list file that exists of: /etc/bridgelink/usb-ids, the installed list beside the
// library; the unconfigured FX2 (04B4:8613) when neither does. Then BRIDGELINK_USB_IDS.
std::vector<UsbId> supportedUsbIds();
// The list file that supportedUsbIds() read, or empty when it used its built-in list.
std::string usbIdSource();

}  // namespace bridgelink::driver
