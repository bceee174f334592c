// Request encodings shared by the backends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/driver.h"

namespace bridgelink::driver {

// The FX2 core's own RAM and CPU-control request.
inline constexpr std::uint8_t kFirmwareLoadRequest = 0xA0;
// Linux usbfs refuses larger control data stages; the core takes any split.
inline constexpr std::size_t kMaxControlChunk = 4096;

inline std::uint8_t requestTypeByte(const VendorRequestRecord& record) {
    return static_cast<std::uint8_t>((record.direction ? 0x80 : 0x00) |
                                     ((record.requestType & 0x03) << 5) |
                                     (record.recipient & 0x1F));
}

inline std::uint8_t requestTypeByte(const LegacyVendorRecord& record) {
    return static_cast<std::uint8_t>((record.direction ? 0x80 : 0x00) | 0x40);
}

// Splits a RAM download into 0xA0 writes of at most kMaxControlChunk bytes; stops at the first
// refused chunk. send(address, bytes) returns success.
template <typename Send>
bool downloadInChunks(std::uint16_t address, std::span<const std::uint8_t> data, Send&& send) {
    std::size_t offset = 0;
    do {
        const std::size_t size = std::min(kMaxControlChunk, data.size() - offset);
        if (!send(static_cast<std::uint16_t>(address + offset), data.subspan(offset, size))) {
            return false;
        }
        offset += size;
    } while (offset < data.size());
    return true;
}

// The alternate setting of interface 0 whose pipes the library uses: the current one if it has a
// bulk OUT and a bulk IN pipe, else the lowest that has (setting 1 of the chip's default device,
// whose setting 0 has no endpoints), else the current one. `settings` is indexed by number.
inline std::size_t settingWithBulkPipes(const std::vector<std::vector<PipeEntry>>& settings,
                                        std::size_t current) {
    const auto hasBulkPair = [&](std::size_t number) {
        if (number >= settings.size()) return false;
        const auto& pipes = settings[number];
        const auto bulk = [](bool in) {
            return [in](const PipeEntry& pipe) {
                return pipe.type == PipeType::bulk && ((pipe.endpointAddress & 0x80) != 0) == in;
            };
        };
        return std::any_of(pipes.begin(), pipes.end(), bulk(false)) &&
               std::any_of(pipes.begin(), pipes.end(), bulk(true));
    };
    if (hasBulkPair(current)) return current;
    for (std::size_t number = 0; number < settings.size(); ++number) {
        if (hasBulkPair(number)) return number;
    }
    return current;
}

}  // namespace bridgelink::driver
