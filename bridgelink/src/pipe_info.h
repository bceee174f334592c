// The 6-byte pipe records of the pipe listing.
#pragma once

#include <array>
#include <cstdint>

#include "driver/driver.h"

namespace bridgelink {

inline constexpr std::size_t kPipeRecordSize = 6;

// Pipe number, type, endpoint number, direction, packet size low byte, packet size >> 7.
std::array<std::uint8_t, kPipeRecordSize> pipeRecord(std::size_t pipe,
                                                     const driver::PipeEntry& entry);

}  // namespace bridgelink
