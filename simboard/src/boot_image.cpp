#include "simboard/boot_image.h"

#include "board_firmware_hex.h"
#include "fx2_firmware_image.h"

namespace simboard {

namespace {

std::optional<BootImage> imageOf(const bridgelink::SegmentTable& table) {
    BootImage image;
    for (const auto& segment : table.segments()) {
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

std::optional<BootImage> BootImage::fromFile(const std::string& path, std::string& error) {
    bridgelink::SegmentTable table;
    if (const auto problem = bridgelink::checkFx2FirmwareFile(path, table)) {
        error = problem->text();
        return std::nullopt;
    }
    return imageOf(table);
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
