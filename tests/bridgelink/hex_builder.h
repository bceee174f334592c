// Builds Intel HEX text for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hextest {

// Formats one record line: colon, byte count, address, type, data, checksum, newline. The count
// field has two hex digits, so data may hold at most 255 bytes; a longer vector would widen the
// field and shift all that follows.
inline std::string record(std::uint8_t type, std::uint16_t address,
                          const std::vector<std::uint8_t>& data) {
    char cell[16];
    std::string line = ":";
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(cell, sizeof cell, "%02X%04X%02X", static_cast<unsigned>(data.size()), address,
                  type);
    line += cell;
    for (const auto byte : data) {
        std::snprintf(cell, sizeof cell, "%02X", byte);
        line += cell;
        sum += byte;
    }
    // The checksum brings the sum of the record's bytes to 0 modulo 256. For the end record the
    // sum is 1, which gives FF; a sum ending in 00 gives 0x100, which the outer mask turns into
    // 00.
    std::snprintf(cell, sizeof cell, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + cell + "\n";
}

inline std::string data(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
    return record(0, address, bytes);
}

inline std::string end() {
    return ":00000001FF\n";
}

inline std::string linearBase(std::uint16_t value) {
    return record(4, 0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

inline std::string segmentBase(std::uint16_t value) {
    return record(2, 0, {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

// Records of `width` bytes covering [start, start + length), byte i = pattern(address); a linear
// base record starts every 64 KiB above the first.
inline std::string image(std::uint32_t start, std::uint32_t length, std::uint32_t width = 16) {
    std::string text;
    for (std::uint32_t at = start; at < start + length; at += width) {
        // True for the first record at or just past a 64 KiB boundary: with width 32, address
        // 0x10000 passes and 0x10020 does not.
        if (at >= 0x10000 && at % 0x10000 < width) {
            text += linearBase(static_cast<std::uint16_t>(at >> 16));
        }
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = at; i < std::min(at + width, start + length); ++i) {
            bytes.push_back(static_cast<std::uint8_t>(i * 7 + (i >> 8)));
        }
        text += data(static_cast<std::uint16_t>(at), bytes);
    }
    return text;
}

// Must stay the same formula as in image. Without the added high byte the pattern would repeat
// every 256 bytes; with it, address 0 gives 0x00 and 0x100 gives 0x01.
inline std::uint8_t patternAt(std::uint32_t address) {
    return static_cast<std::uint8_t>(address * 7 + (address >> 8));
}

}  // namespace hextest
