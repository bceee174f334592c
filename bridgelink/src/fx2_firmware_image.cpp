/*
 * Checks that a HEX file is usable FX2 firmware and fills the caller's segment table along the
 * way. The file check turns away unsuitable paths, then passes the text to checkFx2Firmware(),
 * which parses it and examines the notes the parser took. The first problem found is returned, and
 * nullopt means none was. The table may already hold data when a problem comes back.
 */
#include "fx2_firmware_image.h"

#include <bridgelink/bridgelink.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace bridgelink {

namespace {

bool inChipRam(std::uint32_t start, std::uint32_t count) {
    // One past the last byte: 16 bytes at 0x3FF0 give 0x4000. The range must lie wholly within one
    // of the two areas.
    const std::uint32_t end = start + count;
    return end <= kFx2ProgramRamEnd || (start >= kFx2ScratchRamStart && end <= kFx2ScratchRamEnd);
}

std::string addressRange(std::uint32_t start, std::uint32_t count) {
    char text[32];
    // Shows the last address inclusively: 16 bytes at 0x4000 print as 0x4000-0x400F. A count of 0
    // prints the start twice.
    std::snprintf(text, sizeof text, "0x%04X-0x%04X", start, start + (count ? count - 1 : 0));
    return text;
}

// A firmware file is a few KiB; far more is not one, and reading on would only cost memory.
constexpr std::uintmax_t kLargestFirmwareFile = 4u << 20;

}  // namespace

std::string Fx2ImageProblem::text() const {
    return line == 0 ? reason : "line " + std::to_string(line) + ": " + reason;
}

std::optional<Fx2ImageProblem> checkFx2Firmware(std::string_view text, SegmentTable& table) {
    HexLint lint;
    const std::int32_t result = ReadHexText(text, table, HexVariant::sixteenBit, &lint);
    switch (result) {
        case HexBadLine:
            return Fx2ImageProblem{lint.lastLine, "not a HEX record"};
        case HexNoEndRecord:
            return Fx2ImageProblem{0, "the file ends without an end record"};
        case HexImageTooLarge:
            return Fx2ImageProblem{lint.lastLine,
                                   "the data reach beyond the 64 KiB the 8051 addresses"};
        default:
            break;
    }
    if (result < 0) return Fx2ImageProblem{0, "the file cannot be read"};
    // Bad checksums do not stop the parser, it only lists them, so they are looked for after a
    // successful read.
    if (!lint.badChecksumLines.empty())
        return Fx2ImageProblem{lint.badChecksumLines.front(), "bad checksum"};
    if (result == 0) return Fx2ImageProblem{0, "the file holds no data"};
    // Goes through records, not the table's segments, because a record still knows its line.
    for (const auto& record : lint.dataRecords) {
        if (record.count == 0 || inChipRam(record.address, record.count)) continue;
        return Fx2ImageProblem{record.line,
                               "data at " + addressRange(record.address, record.count) +
                                   " lie outside the chip's RAM (0x0000-0x3FFF, 0xE000-0xE1FF)"};
    }
    return std::nullopt;
}

std::optional<Fx2ImageProblem> checkFx2FirmwareFile(const std::string& path, SegmentTable& table) {
    // With an error code, file system errors do not throw.
    std::error_code failed;
    const auto status = std::filesystem::status(path, failed);
    if (!std::filesystem::exists(status)) return Fx2ImageProblem{0, "no such file"};
    if (!std::filesystem::is_regular_file(status)) return Fx2ImageProblem{0, "not a file"};
    if (std::filesystem::file_size(path, failed) > kLargestFirmwareFile)
        return Fx2ImageProblem{0, "too large for firmware (over 4 MiB)"};
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fx2ImageProblem{0, std::string("cannot be opened: ") + std::strerror(errno)};
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (file.bad()) return Fx2ImageProblem{0, "cannot be read"};
    return checkFx2Firmware(text, table);
}

}  // namespace bridgelink
