#include "simboard/boot_image.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "board_firmware_hex.h"
#include "hex_reader.h"

namespace simboard {

namespace {

constexpr std::uint32_t kInternalRamEnd = 0x4000;
constexpr std::uint32_t kScratchRamStart = 0xE000;
constexpr std::uint32_t kScratchRamEnd = 0xE200;

bool inInternalRam(std::uint32_t start, std::uint32_t count) {
    const std::uint32_t end = start + count;
    return end <= kInternalRamEnd || (start >= kScratchRamStart && end <= kScratchRamEnd);
}

}  // namespace

std::optional<BootImage> BootImage::fromHex(std::string_view text, std::string& error) {
    bridgelink::SegmentTable table;
    bridgelink::HexLint lint;
    const std::int32_t result =
        bridgelink::ReadHexText(text, table, bridgelink::HexVariant::sixteenBit, &lint);
    if (result == -1) {
        error = "not an Intel HEX file (a line does not begin with ':' or its fields are bad)";
        return std::nullopt;
    }
    if (result == -2) {
        error = "the Intel HEX file has no end record";
        return std::nullopt;
    }
    if (result < 0) {
        error = "the Intel HEX file does not fit the 64 KiB the 8051 addresses";
        return std::nullopt;
    }
    if (!lint.badChecksumLines.empty()) {
        error = "bad checksum on line " + std::to_string(lint.badChecksumLines.front());
        return std::nullopt;
    }
    if (result == 0) {
        error = "the Intel HEX file holds no data";
        return std::nullopt;
    }
    BootImage image;
    for (const auto& segment : table.segments()) {
        if (!inInternalRam(segment.start, segment.count)) {
            char where[48];
            std::snprintf(where, sizeof where, "0x%04X-0x%04X", segment.start,
                          segment.start + segment.count - 1);
            error = std::string("data at ") + where +
                    " lies outside the internal RAM an EEPROM boot fills (0x0000-0x3FFF, "
                    "0xE000-0xE1FF)";
            return std::nullopt;
        }
        image.segments.push_back({static_cast<std::uint16_t>(segment.start),
                                  {segment.data, segment.data + segment.count}});
    }
    return image;
}

std::optional<BootImage> BootImage::fromFile(const std::string& path, std::string& error) {
    std::error_code failed;
    if (!std::filesystem::is_regular_file(path, failed)) {
        error = std::filesystem::exists(path, failed) ? "not a file" : "no such file";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file || file.bad()) {
        error = "cannot be read";
        return std::nullopt;
    }
    return fromHex(text, error);
}

const BootImage& BootImage::boardFirmware() {
    static const BootImage image = [] {
        std::string error;
        auto parsed = fromHex(kBoardFirmwareHex, error);
        return parsed ? std::move(*parsed) : BootImage{};
    }();
    return image;
}

}  // namespace simboard
