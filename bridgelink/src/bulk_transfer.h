// Bulk writes in packets of the pipe's size, bulk reads, and FPGA images in packets with an
// 8-byte header.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "driver/driver.h"

namespace bridgelink {

inline constexpr std::size_t kPipeSizeEntries = 10;
inline constexpr std::size_t kFpgaHeaderSize = 8;

// The table of maximum packet sizes per pipe number, as the last pipe query reported them, is the
// only state the library keeps between calls: a pipe keeps its size after the device that
// reported it is gone. Threads on different boards share it, so it is read and written under a
// lock, and a transfer takes its size from the same locked step that recorded its own device's.

// The table's size for a pipe (0 for a pipe outside the table or never reported).
std::int32_t PipeSize(std::int32_t pipe);

// Queries the device's pipes into the table and gives `pipe`'s size as it stands afterwards: 1,
// or DriverRequestFailed with the table unchanged (`size` then holds its earlier entry).
std::int16_t RefreshPipeSizes(driver::Device& device, std::int32_t pipe, std::int32_t& size);
// The number of packets written, or DriverRequestFailed. A pipe whose size no query reported
// gets no packet; a pipe number outside the table sends nothing and fails.
std::int32_t WriteBulkPipe(std::span<const std::uint8_t> data, driver::Device& device,
                           std::int32_t pipe);
// 1, or DriverRequestFailed.
std::int16_t ReadBulkPipe(std::span<std::uint8_t> buffer, driver::Device& device,
                          std::int32_t pipe);
// The HEX reader's result (bytes in the image), FileOpenFailed, DriverRequestFailed, or the
// reader's HexBadLine / HexNoEndRecord / HexImageTooLarge; nothing is sent unless the file reads
// completely.
std::int32_t SendFpgaImage(const char* filePath, driver::Device& device, std::int32_t pipe);

// Marker pairs of FPGA packets.
inline constexpr std::uint8_t kFirstPacketMarker = 0xAA;
inline constexpr std::uint8_t kMiddlePacketMarker = 0xBB;
inline constexpr std::uint8_t kLastPacketMarker = 0xCC;

}  // namespace bridgelink
