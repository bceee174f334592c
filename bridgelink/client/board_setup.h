// The suite's board firmware on FX2LP development boards: where the image is installed, what a
// board runs, and the download that makes an unprogrammed board (an FX2 without EEPROM, whose
// CPU stays held in reset at 04B4:8613) answer the board requests. For every program that talks
// to boards; the caller passes the exports however it bound them.
#pragma once

#include <bridgelink/bridgelink.h>

#include <cstdint>
#include <string>

#include "device_diagnosis.h"

namespace bridgelink {

inline constexpr const char* kBoardFirmwareFile = "board-firmware.hex";

// The installed image: share/bridgelink/firmware/ under the calling program's prefix (or the
// build tree's share/); empty when neither holds it.
std::string installedBoardFirmware();

struct BoardCalls {
    decltype(&::VendorIORequest) vendorIORequest = nullptr;
    decltype(&::LoadFirmWare) loadFirmware = nullptr;
    // Optional: lets a download follow the board through its ReNumeration by its USB location.
    decltype(&::DescribeDevices) describeDevices = nullptr;
    // How long a board may stay away after a download: the board firmware, downloaded to a
    // board whose chip still answers as the default device, leaves the bus and comes back as a
    // new device at the same port (ReNumeration), which the host then enumerates.
    int renumerationWaitMs = 5000;
};

enum class BoardState {
    answers,        // it answers the board status request
    unprogrammed,   // its CPU is held in reset: it runs no program
    otherFirmware,  // a program runs that does not answer the status request
    unreachable,    // its CPU control register cannot be read
};

struct BoardCheck {
    BoardState state = BoardState::unreachable;
    std::int16_t result = 0;  // VendorIORequest's result when unreachable
};

BoardCheck checkBoard(const BoardCalls& calls, std::int16_t device);

// For a program whose transfer failed: a paragraph for each usable board of the report whose
// CPU is held in reset, saying how to give it firmware; empty when there is none. Needs only
// vendorIORequest.
std::string explainUnprogrammed(const BoardCalls& calls, const DeviceReport& report);

// Empty when the HEX file can be sent to an FX2LP as firmware: it reads whole, its checksums add
// up and its data lie in the chip's RAM. Else "FILE: line N: reason" (or "FILE: reason").
std::string checkFirmwareFile(const std::string& hexFile);

// Checks the HEX file (checkFirmwareFile), downloads it and waits for the board to answer the
// status request: up to renumerationWaitMs for a board at the same bus and port when
// describeDevices is given (the device index may point elsewhere while the board is away), else
// up to 0.5 s at the same device index. False with the reason in `error` (which names
// LoadFirmWare's result code when the download failed, and says when the board did not come back
// to its port).
bool installBoardFirmware(const BoardCalls& calls, std::int16_t device, const std::string& hexFile,
                          std::string& error);

// For a program's --load-firmware: downloads the installed board firmware to the board when it
// runs no program, leaves a board that answers as it is, and refuses to replace a program of
// another kind. Empty when the board answers afterwards, else what is wrong; `loaded` tells
// whether anything was downloaded.
std::string loadFirmwareIfUnprogrammed(const BoardCalls& calls, std::int16_t device, bool& loaded);

}  // namespace bridgelink
