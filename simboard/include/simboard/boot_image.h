// A program for the FX2 to boot from its EEPROM: the bytes at their addresses, all inside the
// internal RAM that the boot loader fills (0x0000-0x3FFF and 0xE000-0xE1FF). Read from an Intel
// HEX file, the program starts as if a host had downloaded it (the chip's default device keeps
// endpoint 0 until the program renumerates); read from an EEPROM image in the chip's "C2"
// format, the chip sets RENUM and the program answers every endpoint-0 request from the start.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
    bool renumerated = false;  // a C2 boot: RENUM=1 when the program starts

    // The first byte of a C2 image.
    static constexpr std::uint8_t kC2 = 0xC2;

    // nullopt, and the reason in `error`, for a text that is not Intel HEX, has a bad checksum,
    // no end record or no data, or places data outside internal RAM.
    static std::optional<BootImage> fromHex(std::string_view text, std::string& error);
    // A C2 image: 0xC2, VID, PID, DID (little-endian), a configuration byte, then records of a
    // big-endian length (10 bits) and address and the data; the last record has bit 7 of its
    // length set and writes CPUCS (0x80 0x01 0xE6 0x00 0x00).
    static std::optional<BootImage> fromEeprom(std::span<const std::uint8_t> bytes,
                                               std::string& error);
    // The same program as a C2 image, with the default device's IDs.
    std::vector<std::uint8_t> toEeprom() const;
    // A file whose first byte is 0xC2 is a C2 image, any other Intel HEX.
    static std::optional<BootImage> fromFile(const std::string& path, std::string& error);
    // The suite's own board firmware (firmware/board), built into the library, as a C2 boot.
    static const BootImage& boardFirmware();
};

}  // namespace simboard
