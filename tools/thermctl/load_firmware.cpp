/*
 * Settles which board numbers to handle, takes three calls from the binding, and passes them to
 * bridgelink::loadFirmwareIfUnprogrammed for one board after another.
 */
#include "load_firmware.h"

#include <cstdio>

#include "board_setup.h"

namespace thermctl {

bool loadFirmwareWhereMissing(thermbench::BridgelinkBinding& binding, std::vector<int> devices,
                              bool allBoards) {
    if (devices.empty()) {
        if (allBoards) {
            // Entries with a negative index are passed over. If nothing is left, the loop below
            // does not run and the result is true.
            for (const auto& device : binding.deviceReport().devices) {
                if (device.deviceIndex >= 0) devices.push_back(device.deviceIndex);
            }
        } else {
            devices.push_back(0);
        }
    }
    bridgelink::BoardCalls calls;
    calls.vendorIORequest = binding.vendorIORequest();
    calls.loadFirmware = binding.loadFirmWare();
    calls.describeDevices = binding.describeDevices();
    for (const int device : devices) {
        bool loaded = false;
        const std::string error = bridgelink::loadFirmwareIfUnprogrammed(
            calls, static_cast<std::int16_t>(device), loaded);
        if (!error.empty()) {
            // The first error ends the run: with boards 0, 1 and 2 and an error on 1, board 2 is
            // not tried.
            std::fprintf(stderr, "thermctl: %s\n", error.c_str());
            return false;
        }
        if (loaded) {
            std::fprintf(stderr,
                         "thermctl: device %d ran no firmware: the board firmware is "
                         "downloaded and answers\n",
                         device);
        }
    }
    return true;
}

}  // namespace thermctl
