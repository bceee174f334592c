// What the library's device descriptions say about boards that are present but not usable, and
// what to do about it, for every program that talks to boards.
#pragma once

#include <bridgelink/bridgelink.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridgelink {

struct DeviceReport {
    std::vector<BridgelinkDeviceInfo> devices;  // usable ones first, as the library lists them
    std::vector<BridgelinkDeviceNames> names;   // of devices[i]; empty texts where unknown
    std::string backendProblem;                 // why no board can be reached at all, or empty
    // False when the library lacks DescribeDevices: `devices` then holds the boards of
    // GetDevices by device index and path alone, with no location, status or IDs.
    bool described = false;
};

// Asks an open library for its report. Without the DescribeDevices extension the report comes
// from GetDevices, which every build of the library has.
DeviceReport readDeviceReport(void* libraryHandle);

// The lines of the library's USB ID list (or of BRIDGELINK_USB_IDS) that it skipped, each with
// its place, as DescribeUsbIds gives them; none when the library lacks that export.
std::vector<std::string> usbIdProblems(void* libraryHandle);
// Says each of them on stderr ("PROGRAM: PROBLEM; skipped"), once per process: the library
// itself shows nothing.
void sayUsbIdProblems(void* libraryHandle);

// "1-2.3": bus and port path as the kernel names USB devices; empty when the location is unknown.
std::string portPathText(const BridgelinkDeviceInfo& device);
// "04b4:8613"
std::string usbIdText(const BridgelinkDeviceInfo& device);
// "usable", "no permission", "busy", "does not open"
const char* statusText(int status);

// How every program names a board by its serial number: "serial:TEXT".
inline constexpr std::string_view kSerialPrefix = "serial:";
// What the board firmware reports as its serial number when its EEPROM holds none: every such
// board says it, so it names none of them.
inline constexpr std::string_view kNoSerial = "NO-SERIAL";
// The device's serial number when it names this board alone: empty when it has none.
std::string ownSerial(const BridgelinkDeviceInfo& device);
// The device index of the usable board whose serial number is exactly `serial`; nullopt when no
// usable board has it as its own.
std::optional<int> deviceIndexBySerial(const DeviceReport& report, std::string_view serial);

// One paragraph per board that does not open and for a backend problem, each naming the board
// and the fix; empty when nothing is wrong.
std::string diagnose(const DeviceReport& report);

// diagnose(), or when no board is present at all a line that says so: for a program whose
// transfer failed.
std::string explainFailure(const DeviceReport& report);

}  // namespace bridgelink
