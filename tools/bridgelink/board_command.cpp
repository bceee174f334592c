// install-board: the suite's board firmware onto an FX2LP board that runs no firmware.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "board_setup.h"
#include "commands.h"
#include "library.h"

namespace bridgelink_tool {

// Checks run from the cheapest to the one that changes the board: operand count, firmware file,
// board state, download. The file is the one named, or the installed firmware if there is no
// operand. A failure on the way returns before the download starts.
int runInstallBoard(const Arguments& args) {
    if (args.operands.size() > 1) return usageError("usage: bridgelink install-board [FILE.hex]");
    const std::string firmware =
        args.operands.empty() ? bridgelink::installedBoardFirmware() : args.operands[0];
    if (firmware.empty()) {
        std::fprintf(stderr,
                     "bridgelink: the board firmware %s is not installed (it comes with the "
                     "Bridgelink library package); name a HEX file instead\n",
                     bridgelink::kBoardFirmwareFile);
        return kExitFailed;
    }
    // A file that cannot be sent is an error whatever the board runs.
    if (const std::string problem = bridgelink::checkFirmwareFile(firmware); !problem.empty()) {
        std::fprintf(stderr, "bridgelink: %s; nothing was sent\n",
                     common::printable(problem).c_str());
        return kExitFailed;
    }
    // DescribeDevices is looked up by name at run time, and dlsym gives null for a library that
    // lacks it, so that pointer may be null in the calls.
    const bridgelink::BoardCalls calls{
        api().VendorIORequest, api().LoadFirmWare,
        reinterpret_cast<decltype(&::DescribeDevices)>(dlsym(libraryHandle(), "DescribeDevices"))};
    const std::string device = "device " + std::to_string(args.device);
    const auto check = bridgelink::checkBoard(calls, args.device);
    // A case either returns or breaks out to the download below.
    switch (check.state) {
        // --force is not consulted here: a board that cannot be reached ends the command either
        // way.
        case bridgelink::BoardState::unreachable:
            std::fprintf(stderr, "bridgelink: %s cannot be reached\n", device.c_str());
            return reportResult(check.result);
        case bridgelink::BoardState::answers:
            if (args.force) break;
            std::printf(
                "%s already answers the board requests; nothing downloaded (--force "
                "downloads anyway)\n",
                device.c_str());
            return kExitOk;
        case bridgelink::BoardState::otherFirmware:
            if (args.force) break;
            std::fprintf(stderr,
                         "bridgelink: %s runs a program of its own that does not answer the "
                         "board requests; --force replaces it\n",
                         device.c_str());
            return kExitFailed;
        // The one state that leads to a download without --force.
        case bridgelink::BoardState::unprogrammed:
            break;
    }
    std::string error;
    // On failure the reason comes back in error, which is printed as it stands.
    if (!bridgelink::installBoardFirmware(calls, args.device, firmware, error)) {
        std::fprintf(stderr, "bridgelink: %s\n", error.c_str());
        return kExitFailed;
    }
    std::printf("%s: %s downloaded; the board answers\n", device.c_str(), firmware.c_str());
    return kExitOk;
}

}  // namespace bridgelink_tool
