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

// Maximum packet size per pipe number, as the last pipe query reported it. The only state the
// library keeps between calls: a pipe keeps its size after the device that reported it is gone.
std::array<std::int32_t, kPipeSizeEntries>& PipeSizeTable();

// 1, or DriverRequestFailed with the table unchanged.
std::int16_t RefreshPipeSizes(driver::Device& device);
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
