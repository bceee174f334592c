/*
 * Turns a result code into its number followed by a name, so that a code without a name can still
 * be looked up.
 */
#include "result_names.h"

#include <bridgelink/bridgelink.h>

#include <string>

namespace bridgelink {

// The number comes from the code itself and only the name from the switch: -7 gives "-7
// VendorRequestFailed".
std::string describeResult(std::int16_t code) {
    const char* name = nullptr;
    switch (code) {
        case OpenFailed:
            name = "OpenFailed";
            break;
        case FileOpenFailed:
            name = "FileOpenFailed";
            break;
        case NoDevice:
            name = "NoDevice";
            break;
        case DriverRequestFailed:
            name = "DriverRequestFailed";
            break;
        case DeviceNotOpen:
            name = "DeviceNotOpen";
            break;
        case VendorRequestFailed:
            name = "VendorRequestFailed";
            break;
        case ResetFailed:
            name = "ResetFailed";
            break;
        case BadDeviceIndex:
            name = "BadDeviceIndex";
            break;
        case HexImageTooLarge:
            name = "HexImageTooLarge";
            break;
        case FpgaHexBadLine:
            name = "FpgaHexBadLine";
            break;
        case FpgaHexNoEndRecord:
            name = "FpgaHexNoEndRecord";
            break;
        default:
            // Counts are successes too, so 3 packets read "3 Success"; a negative code without a
            // case, such as -14, reads "-14 UnknownError". This branch keeps name from being null
            // when the text is joined.
            name = code >= 0 ? "Success" : "UnknownError";
            break;
    }
    return std::to_string(code) + " " + name;
}

}  // namespace bridgelink
