/*
 * Converts firmware between Intel HEX text, C2 EEPROM bytes and a list of addressed segments. Both
 * readers check that the data lands in the chip's RAM before handing out an image, and on failure
 * they return nothing and fill the error text. toEeprom() writes the record layout that
 * fromEeprom() reads. The renumerated flag marks images in C2 form, and the core passes it to its
 * registers at power-on.
 */
#include "simboard/boot_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "board_firmware_hex.h"
#include "fx2_firmware_image.h"

namespace simboard {

namespace {

std::optional<BootImage> imageOf(const bridgelink::SegmentTable& table) {
    BootImage image;
    for (const auto& segment : table.segments()) {
        // The bytes are copied, so the image does not depend on the table after this returns.
        image.segments.push_back({static_cast<std::uint16_t>(segment.start),
                                  {segment.data, segment.data + segment.count}});
    }
    return image;
}

}  // namespace

// The EEPROM boot fills the same on-chip RAM that a download does, so the same check applies.
std::optional<BootImage> BootImage::fromHex(std::string_view text, std::string& error) {
    bridgelink::SegmentTable table;
    if (const auto problem = bridgelink::checkFx2Firmware(text, table)) {
        error = problem->text();
        return std::nullopt;
    }
    return imageOf(table);
}

std::optional<BootImage> BootImage::fromEeprom(std::span<const std::uint8_t> bytes,
                                               std::string& error) {
    constexpr std::size_t kHeader = 8;
    // Of the eight header bytes only the first is examined; the IDs and the configuration byte are
    // skipped.
    if (bytes.size() < kHeader || bytes[0] != kC2) {
        error = "not a C2 EEPROM image";
        return std::nullopt;
    }
    BootImage image;
    image.renumerated = true;
    std::size_t at = kHeader;
    while (true) {
        // A record starts with two length bytes and two address bytes, so four must remain.
        // Running out here means no record with the end mark was seen.
        if (at + 4 > bytes.size()) {
            error = "C2 image without its last record";
            return std::nullopt;
        }
        const bool last = (bytes[at] & 0x80) != 0;
        // The length has ten bits, two of them in the first byte: 0x03 0xFF is 1023. Bit 7 of that
        // first byte is the end mark.
        const std::size_t length = (bytes[at] & 0x03) << 8 | bytes[at + 1];
        const auto address = static_cast<std::uint16_t>(bytes[at + 2] << 8 | bytes[at + 3]);
        at += 4;
        // Tested before the end mark is acted on, so a last record whose data is cut off is also
        // refused.
        if (at + length > bytes.size()) {
            error = "C2 record at offset " + std::to_string(at - 4) + " runs past the end";
            return std::nullopt;
        }
        if (last) break;  // its byte releases the CPU
        const std::size_t end = address + length;
        // The end is exclusive: 16 bytes at 0x3FF0 end at 0x4000 and pass, 17 do not. The second
        // range is the 512-byte scratch RAM.
        const bool internal = end <= 0x4000 || (address >= 0xE000 && end <= 0xE200);
        if (!internal) {
            // The position has already moved past the record's header, so 4 is taken off to name
            // where the record starts.
            error = "C2 record at offset " + std::to_string(at - 4) +
                    " places data outside the chip's RAM";
            return std::nullopt;
        }
        image.segments.push_back({address,
                                  {bytes.begin() + static_cast<long>(at),
                                   bytes.begin() + static_cast<long>(at + length)}});
        at += length;
    }
    if (image.segments.empty()) {
        error = "C2 image holds no data";
        return std::nullopt;
    }
    return image;
}

std::vector<std::uint8_t> BootImage::toEeprom() const {
    std::vector<std::uint8_t> bytes{kC2, 0xB4, 0x04, 0x13, 0x86, 0x00, 0x00, 0x00};
    // The most that the ten-bit length field can hold. A segment of 2000 bytes becomes records of
    // 1023 and 977, the second addressed 1023 further on.
    constexpr std::size_t kRecord = 1023;
    for (const auto& segment : segments) {
        for (std::size_t at = 0; at < segment.bytes.size(); at += kRecord) {
            const std::size_t n = std::min(kRecord, segment.bytes.size() - at);
            const auto address = static_cast<std::uint16_t>(segment.address + at);
            bytes.insert(
                bytes.end(),
                {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                 static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
            bytes.insert(bytes.end(), segment.bytes.begin() + static_cast<long>(at),
                         segment.bytes.begin() + static_cast<long>(at + n));
        }
    }
    // The last record has the end mark, length 1, and writes 0 to CPUCS at 0xE600, which lets the
    // CPU run.
    bytes.insert(bytes.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});
    return bytes;
}

std::optional<BootImage> BootImage::fromFile(const std::string& path, std::string& error) {
    // The first byte picks the parser. The test only peeks, so the C2 byte is still there for the
    // read; a file that cannot be opened goes on to the HEX check.
    if (std::ifstream file{path, std::ios::binary}; file && file.peek() == kC2) {
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        return fromEeprom(bytes, error);
    }
    bridgelink::SegmentTable table;
    if (const auto problem = bridgelink::checkFx2FirmwareFile(path, table)) {
        error = problem->text();
        return std::nullopt;
    }
    return imageOf(table);
}

const BootImage& BootImage::boardFirmware() {
    // Parsed on the first call and shared afterwards. If the built-in text were refused, callers
    // would get an image without segments.
    static const BootImage image = [] {
        std::string error;
        auto parsed = fromHex(kBoardFirmwareHex, error);
        if (!parsed) return BootImage{};
        parsed->renumerated = true;  // the board's EEPROM holds it as a C2 image
        return std::move(*parsed);
    }();
    return image;
}

}  // namespace simboard
