// A program for the FX2 to boot from its EEPROM: the bytes of an Intel HEX file at their
// addresses, all inside the internal RAM that the boot loader fills (0x0000-0x3FFF and
// 0xE000-0xE1FF).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simboard {

struct BootImage {
    struct Segment {
        std::uint16_t address = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Segment> segments;

    // nullopt, and the reason in `error`, for a text that is not Intel HEX, has a bad checksum,
    // no end record or no data, or places data outside internal RAM.
    static std::optional<BootImage> fromHex(std::string_view text, std::string& error);
    static std::optional<BootImage> fromFile(const std::string& path, std::string& error);
    // The suite's own board firmware (firmware/board), built into the library.
    static const BootImage& boardFirmware();
};

}  // namespace simboard
