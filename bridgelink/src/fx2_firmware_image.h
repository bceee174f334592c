// What an FX2LP can run as firmware downloaded into it or booted from its EEPROM: a HEX file that
// reads whole, whose records add up, with data only where the chip has RAM for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hex_reader.h"

namespace bridgelink {

// The on-chip RAM that a download through the controller (and the EEPROM boot) fills, from the
// memory map of the chip's technical reference manual: 16 KiB of program and data memory at
// 0x0000 and 512 bytes of scratch RAM at 0xE000. Above 0x4000 a development board has no
// external memory, and from 0xE200 lie the chip's registers (CPUCS at 0xE600 among them).
inline constexpr std::uint32_t kFx2ProgramRamEnd = 0x4000;
inline constexpr std::uint32_t kFx2ScratchRamStart = 0xE000;
inline constexpr std::uint32_t kFx2ScratchRamEnd = 0xE200;

struct Fx2ImageProblem {
    std::size_t line = 0;  // the line at fault, 0 for the file as a whole
    std::string reason;

    // "line N: reason", or the reason alone.
    std::string text() const;
};

// Reads the text into `table` (16-bit addresses) and says what would make it unfit to send to
// the chip; nullopt when it is fit.
std::optional<Fx2ImageProblem> checkFx2Firmware(std::string_view text, SegmentTable& table);

// The same for a file: a file that cannot be read is a problem too.
std::optional<Fx2ImageProblem> checkFx2FirmwareFile(const std::string& path, SegmentTable& table);

}  // namespace bridgelink
