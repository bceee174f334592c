// Firmware download: the loader into internal RAM first, then the segments at 0x2000 and above
// through the loader, then, with the CPU held, the segments below 0x2000 into internal RAM.
#pragma once

#include <cstdint>
#include <span>

#include "driver/driver.h"

namespace bridgelink {

inline constexpr std::uint16_t kExternalBoundary = 0x2000;
inline constexpr std::uint16_t kLoaderIndex = 0xBEEF;
inline constexpr int kSegmentPauseMs = 10;

// The whole download on the device at path, after the device selection. Returns the number of
// data bytes (at most 32767), or HexBadLine, HexNoEndRecord, FileOpenFailed, DeviceNotOpen or
// DriverRequestFailed. Nothing reaches the board unless the file reads completely.
std::int16_t LoadHexFirmware(driver::Scan& scan, const char* devicePath, const char* filePath);

// 0, DriverRequestFailed, DeviceNotOpen or ResetFailed.
std::int16_t DownloadLoader(driver::Scan& scan, const char* devicePath);
// 0, DriverRequestFailed or DeviceNotOpen.
std::int16_t DownloadInternal(driver::Scan& scan, const char* devicePath,
                              std::span<const std::uint8_t> bytes, std::uint16_t address);
// Writes 1 (hold in reset) or 0 (run) to the CPU control register: 0 or ResetFailed.
std::int16_t SetCpuReset(driver::Scan& scan, const char* devicePath, std::uint8_t hold);
void WaitMilliseconds(int milliseconds);

}  // namespace bridgelink
