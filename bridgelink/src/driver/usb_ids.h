// The USB IDs of the boards to look for: the installed list (or its override under /etc) and
// the IDs that BRIDGELINK_USB_IDS adds. A line or entry that is not a VID:PID is skipped and
// reported; the rest of the list still counts.
#pragma once

#include <cstdint>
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

// An ID and where it was found: "FILE line N", "BRIDGELINK_USB_IDS" or "built-in".
struct SourcedUsbId {
    UsbId id;
    std::string origin;
};

// What a list (or the variable) held; `problems` names each item skipped, with its place and
// its text: `/etc/bridgelink/usb-ids line 3: "04b4 8613" is not a VID:PID`.
struct ParsedUsbIds {
    std::vector<SourcedUsbId> ids;  // without duplicates, in order
    std::vector<std::string> problems;
};

// "VID:PID[,VID:PID...]", as BRIDGELINK_USB_IDS holds it.
ParsedUsbIds parseUsbIds(std::string_view text);
// The list file: one VID:PID a line, '#' starts a comment; `name` places the problems.
ParsedUsbIds parseUsbIdFile(std::string_view text, const std::string& name);

// The IDs in effect: those of the first list file that exists of /etc/bridgelink/usb-ids and the
// installed list beside the library (the unconfigured FX2, 04B4:8613, when neither does), then
// those of BRIDGELINK_USB_IDS.
struct UsbIdReport {
    std::string file;  // the list file read; empty for the built-in list
    std::vector<SourcedUsbId> ids;
    std::vector<std::string> problems;
};
UsbIdReport usbIdReport();

// The IDs of usbIdReport(); its problems are left to DescribeUsbIds.
std::vector<UsbId> supportedUsbIds();
// The list file that supportedUsbIds() read, or empty when it used its built-in list.
std::string usbIdSource();

// "04b4:8613"
std::string usbIdText(UsbId id);

}  // namespace bridgelink::driver
