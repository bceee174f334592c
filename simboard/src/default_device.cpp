/*
 * Describes the USB device that the chip presents by itself, with no firmware loaded. The endpoint
 * table for the alternate settings is the source for the configuration descriptor, which is
 * generated on request, so a changed table carries through to counts and lengths. getDescriptor()
 * picks the builder, cuts the result to the host's length and stalls what the device does not
 * have.
 */
#include "simboard/default_device.h"

#include <algorithm>

namespace simboard::default_device {

namespace {

constexpr std::uint8_t kDeviceType = 1;
constexpr std::uint8_t kConfigurationType = 2;
constexpr std::uint8_t kStringType = 3;
constexpr std::uint8_t kQualifierType = 6;
constexpr std::uint8_t kOtherSpeedType = 7;
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kEp0Size = 64;

std::uint8_t low(unsigned value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

std::uint8_t high(unsigned value) {
    return static_cast<std::uint8_t>(value >> 8);
}

// Polling intervals in the descriptor's units for each speed (frames at full speed, a power
// of two of microframes at high speed).
std::uint8_t interval(EndpointType type, bool highSpeed) {
    switch (type) {
        case EndpointType::interrupt:
            // At high speed the value n means 2^(n-1) microframes, so 1 is every microframe; at
            // full speed 10 means every 10 frames, or 10 ms.
            return highSpeed ? 1 : 10;
        case EndpointType::isochronous:
            return 1;
        default:
            return 0;
    }
}

}  // namespace

// The position in the list is the alternate setting number, so the order matters. Setting 0 has no
// endpoints. Sizes are the high-speed ones; configurationDescriptor() derives the full-speed
// sizes.
Settings highSpeedSettings() {
    constexpr auto bulk = EndpointType::bulk;
    constexpr auto interrupt = EndpointType::interrupt;
    constexpr auto iso = EndpointType::isochronous;
    return {
        {},
        {{0x01, bulk, 64},
         {0x81, bulk, 64},
         {0x02, bulk, 512},
         {0x04, bulk, 512},
         {0x86, bulk, 512},
         {0x88, bulk, 512}},
        {{0x01, interrupt, 64},
         {0x81, interrupt, 64},
         {0x02, interrupt, 512},
         {0x04, bulk, 512},
         {0x86, interrupt, 512},
         {0x88, bulk, 512}},
        {{0x01, interrupt, 64},
         {0x81, interrupt, 64},
         {0x02, iso, 512},
         {0x04, bulk, 512},
         {0x86, iso, 512},
         {0x88, bulk, 512}},
    };
}

std::vector<std::uint8_t> deviceDescriptor() {
    // bcdDevice is the chip's revision; A0.01 stands for one.
    return {18,
            kDeviceType,
            0x00,
            0x02,
            kVendorClass,
            0xFF,
            0xFF,
            kEp0Size,
            low(kVendorId),
            high(kVendorId),
            low(kProductId),
            high(kProductId),
            0x01,
            0xA0,
            0,
            0,
            0,
            1};
}

std::vector<std::uint8_t> qualifierDescriptor() {
    // Carries the same class and endpoint 0 size as the device descriptor, and the same count of
    // one configuration.
    return {10, kQualifierType, 0x00, 0x02, kVendorClass, 0xFF, 0xFF, kEp0Size, 1, 0};
}

std::vector<std::uint8_t> configurationDescriptor(const Settings& settings, bool highSpeed,
                                                  std::uint8_t type) {
    // Bus-powered, 100 mA, one interface in as many settings as there are.
    std::vector<std::uint8_t> bytes{9, type, 0, 0, 1, 1, 0, 0x80, 50};
    for (std::size_t number = 0; number < settings.size(); ++number) {
        const auto& endpoints = settings[number];
        // All entries carry interface number 0 and differ in the alternate setting byte that
        // follows it.
        bytes.insert(bytes.end(),
                     {9, 4, 0, low(static_cast<unsigned>(number)),
                      low(static_cast<unsigned>(endpoints.size())), kVendorClass, 0xFF, 0xFF, 0});
        for (const auto& endpoint : endpoints) {
            // Full speed caps every endpoint at 64 bytes: 512 becomes 64, and 64 stays as it is.
            const unsigned size =
                highSpeed ? endpoint.maxPacketSize : std::min<unsigned>(endpoint.maxPacketSize, 64);
            // The endpoint type is written unchanged as the attributes byte, so the enumerators
            // must keep USB's own codes, such as 2 for bulk.
            bytes.insert(bytes.end(),
                         {7, 5, endpoint.address, static_cast<std::uint8_t>(endpoint.type),
                          low(size), high(size), interval(endpoint.type, highSpeed)});
        }
    }
    // The total covers all settings. With highSpeedSettings() it is 9 + 4 * 9 + 18 * 7 = 171,
    // stored as 0xAB, 0x00.
    bytes[2] = low(static_cast<unsigned>(bytes.size()));
    bytes[3] = high(static_cast<unsigned>(bytes.size()));
    return bytes;
}

TransferResult getDescriptor(const SetupPacket& setup, const Settings& settings,
                             std::span<std::uint8_t> data) {
    // 0x80 is a standard request from device to host, addressed to the device; any other
    // combination stalls.
    if (setup.requestType != 0x80) return {UsbStatus::stall, 0};
    const std::uint8_t type = high(setup.value);
    const std::uint8_t index = low(setup.value);
    std::vector<std::uint8_t> descriptor;
    switch (type) {
        case kDeviceType:
            descriptor = deviceDescriptor();
            break;
        case kQualifierType:
            descriptor = qualifierDescriptor();
            break;
        case kConfigurationType:
        case kOtherSpeedType:
            if (index != 0) return {UsbStatus::stall, 0};
            // The flag follows the type: a configuration request gets high-speed sizes, and an
            // other-speed request gets the same settings at full speed.
            descriptor = configurationDescriptor(settings, type == kConfigurationType, type);
            break;
        case kStringType:
        default:
            // There are no strings, in keeping with the zero string indexes in the device
            // descriptor.
            return {UsbStatus::stall, 0};
    }
    // The data stage is the descriptor cut to wLength.
    const std::size_t n = std::min(descriptor.size(), data.size());
    std::copy_n(descriptor.begin(), n, data.begin());
    return {UsbStatus::ok, n};
}

}  // namespace simboard::default_device
