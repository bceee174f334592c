/*
 * Answers control requests the way the board's firmware would, without running any 8051 code.
 * handle() splits them by request type: standard requests are answered from the descriptor tables
 * and the stored configuration and halt state, vendor requests mostly become transfers on the
 * two-wire bus. The size of the data span plays the part of wLength throughout, and a request that
 * matches no case ends as a stall that moved no bytes. The serial number is the one descriptor
 * text fetched from the bus, and it is read afresh for each request.
 */
#include "simboard/board_firmware.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace simboard {

namespace {

constexpr TransferResult kStall{UsbStatus::stall, 0};

// The firmware's descriptors at high speed: device, qualifier, configuration.
constexpr std::uint8_t kDevice[] = {18,   1,    0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, 0xB4,
                                    0x04, 0x13, 0x86, 0x00, 0x01, 1,    2,    3,  1};
constexpr std::uint8_t kQualifier[] = {10, 6, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, 1, 0};
// Bytes 2 and 3 hold the total length, 9 + 9 + 7 + 7 = 32, and descriptor() patches the packet
// sizes by fixed offsets, so adding or moving an entry means changing both.
constexpr std::uint8_t kConfiguration[] = {
    9, 2, 32,   0,    1,    1,    0,    0x80, 50,  //
    9, 4, 0,    0,    2,    0xFF, 0xFF, 0xFF, 0,   // interface 0, setting 0
    7, 5, 0x02, 0x02, 0x00, 0x02, 0,               // EP2 OUT bulk 512
    7, 5, 0x86, 0x02, 0x00, 0x02, 0};              // EP6 IN bulk 512

std::vector<std::uint8_t> stringDescriptor(std::string_view text) {
    // The length has to fit one byte: 126 characters give 254, while 127 would give 256 and wrap
    // to 0.
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    // USB strings are UTF-16LE, so a character becomes its own code followed by a zero byte; that
    // holds for ASCII text.
    for (char c : text)
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
    return bytes;
}

// What the chip's automatic data stage sends: the descriptor, cut to wLength.
TransferResult send(std::span<const std::uint8_t> descriptor, std::span<std::uint8_t> data) {
    const std::size_t n = std::min(descriptor.size(), data.size());
    std::copy_n(descriptor.begin(), n, data.begin());
    return {UsbStatus::ok, n};
}

}  // namespace

TransferResult BoardFirmware::handle(const SetupPacket& setup, std::span<std::uint8_t> data) {
    // Bits 5 and 6 of the request type select standard, class or vendor; zero is standard. Class
    // requests then fall to the stall below.
    if ((setup.requestType & 0x60) == 0) return standard(setup, data);
    if (!setup.isVendor()) return kStall;
    const bool in = setup.deviceToHost();
    switch (setup.request) {
        case boardStatus:
            if (!in || data.empty()) return kStall;
            data[0] = kStatusReady;
            return {UsbStatus::ok, 1};
        case generalRead:
            // The bus address comes from the low seven bits of the value field, so 0x0150
            // addresses 0x50. This request can reach any address, where the others have theirs
            // fixed.
            return in ? sensorRead(static_cast<std::uint8_t>(setup.value & 0x7F), setup, data)
                      : kStall;
        case kt410Read:
            return in ? sensorRead(kKt410Address, setup, data) : kStall;
        case kt410Write:
            return in ? kStall : sensorWrite(kKt410Address, setup, data);
        case kt420Read:
            return in ? sensorRead(kKt420Address, setup, data) : kStall;
        case kt420Write:
            return in ? kStall : sensorWrite(kKt420Address, setup, data);
        case kt430Read:
            return in ? sensorRead(kKt430Address, setup, data) : kStall;
        case kt430Write:
            return in ? kStall : sensorWrite(kKt430Address, setup, data);
        case controlRead: {
            if (!in) return kStall;
            // The index field is the count here too, but a count above the buffer is cut rather
            // than stalled as in sensorRead(). An index of 3 returns the control byte three times.
            const std::size_t count = std::min<std::size_t>(setup.index, data.size());
            std::fill_n(data.begin(), count, controlByte_);
            return {UsbStatus::ok, count};
        }
        case controlWrite:
            if (in || data.empty()) return kStall;
            // The first byte is kept and the rest ignored, yet the whole data stage is reported as
            // moved.
            controlByte_ = data[0];
            return {UsbStatus::ok, data.size()};
        default:
            return kStall;
    }
}

// A case that breaks out of the switch reaches the stall at the end, so a branch that accepts a
// request has to return on its own.
TransferResult BoardFirmware::standard(const SetupPacket& setup, std::span<std::uint8_t> data) {
    const std::uint8_t recipient = setup.requestType & 0x1F;
    const bool in = setup.deviceToHost();
    const auto two = [&](std::uint8_t low) -> TransferResult {
        // Status is a 16-bit value sent low byte first. A buffer too small for it stalls;
        // descriptors, by contrast, are cut to fit.
        if (data.size() < 2) return kStall;
        data[0] = low;
        data[1] = 0;
        return {UsbStatus::ok, 2};
    };
    const auto one = [&](std::uint8_t value) -> TransferResult {
        if (data.empty()) return kStall;
        data[0] = value;
        return {UsbStatus::ok, 1};
    };
    // The low byte of the index keeps the direction bit, so 0x86 is EP6 IN and 0x06 would be
    // another endpoint.
    const std::uint8_t endpoint = setup.index & 0xFF;
    switch (setup.request) {
        case getStatus:
            if (!in) break;
            if (recipient == 0) return two(0);
            // The interface exists only once a configuration is selected.
            if (recipient == 1 && configuration_ && setup.index == 0) return two(0);
            // Endpoint 0 reports no halt in either direction, and this has to be tested before
            // haltBit() is consulted.
            if (recipient == 2 && (endpoint & 0x7F) == 0) return two(0);
            if (recipient == 2 && haltBit(endpoint)) return two(halted(endpoint) ? 1 : 0);
            break;
        case clearFeature:
        case setFeature:
            // Feature 0 on an endpoint is ENDPOINT_HALT, the one feature supported; device
            // features such as remote wakeup stall.
            if (in || recipient != 2 || setup.value != 0) break;
            if (haltBit(endpoint)) {
                if (setup.request == setFeature) {
                    halted_ |= haltBit(endpoint);
                } else {
                    halted_ &= static_cast<std::uint8_t>(~haltBit(endpoint));
                }
                return {UsbStatus::ok, 0};
            }
            // Setting or clearing the halt of endpoint 0 is acknowledged without changing any
            // state.
            if ((endpoint & 0x7F) == 0) return {UsbStatus::ok, 0};
            break;
        case getDescriptor:
            if (in && recipient == 0) return descriptor(setup, data);
            break;
        case getConfiguration:
            if (in && recipient == 0) return one(configuration_);
            break;
        case setConfiguration:
            // Value 1 is the number given in kConfiguration and 0 returns the device to the
            // unconfigured state; anything higher stalls.
            if (in || recipient != 0 || setup.value > 1) break;
            configuration_ = static_cast<std::uint8_t>(setup.value);
            return {UsbStatus::ok, 0};
        case getInterface:
            if (in && recipient == 1 && configuration_ && setup.index == 0) return one(0);
            break;
        case setInterface:
            if (!in && recipient == 1 && configuration_ && setup.index == 0 && setup.value == 0) {
                return {UsbStatus::ok, 0};
            }
            break;
        default:
            break;
    }
    return kStall;
}

TransferResult BoardFirmware::descriptor(const SetupPacket& setup, std::span<std::uint8_t> data) {
    // The value field packs the type above the index: 0x0302 asks for string 2.
    const std::uint8_t type = setup.value >> 8;
    const std::uint8_t index = setup.value & 0xFF;
    switch (type) {
        case 1:
            return send(kDevice, data);
        case 6:
            return send(kQualifier, data);
        case 2:
        case 7: {
            if (index != 0) break;
            std::vector<std::uint8_t> config(std::begin(kConfiguration), std::end(kConfiguration));
            // The other-speed descriptor has the same layout as the configuration and differs in
            // its type byte and packet sizes.
            config[1] = type;
            if (type == 7) {  // at full speed, the other one, 64-byte packets
                // Offsets 22 and 29 are the low bytes of the two wMaxPacketSize fields and 23 and
                // 30 the high ones, which turns 0x0200 into 0x0040.
                config[22] = config[29] = 0x40;
                config[23] = config[30] = 0x00;
            }
            return send(config, data);
        }
        case 3:
            switch (index) {
                case 0:
                    // String 0 is the language list, with the single entry 0x0409, US English.
                    // Indexes 1 to 3 below match bytes 14 to 16 of kDevice.
                    return send(std::vector<std::uint8_t>{4, 3, 0x09, 0x04}, data);
                case 1:
                    return send(stringDescriptor(kManufacturer), data);
                case 2:
                    return send(stringDescriptor(kProduct), data);
                case 3:
                    return send(stringDescriptor(serialNumber()), data);
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return kStall;
}

std::string BoardFirmware::serialNumber() {
    const std::uint8_t at[] = {kSerialAt >> 8, kSerialAt & 0xFF};
    // One byte more than the longest serial, because a count byte precedes the characters.
    std::uint8_t stored[kSerialMax + 1] = {};
    // Writing the two address bytes, high one first, positions the EEPROM for the read that
    // follows, so the order matters. If either transfer fails the fallback serial is used.
    if (!bus_.write(kEepromAddress, at) || !bus_.read(kEepromAddress, stored)) return kNoSerial;
    const std::size_t count = stored[0];
    if (count < 1 || count > kSerialMax) return kNoSerial;
    std::string serial(stored + 1, stored + 1 + count);
    for (char c : serial) {
        // A single space, control or non-ASCII byte rejects the whole serial instead of being
        // dropped. Bytes from 0x80 up fail one of the two tests whether char is signed or not.
        if (c <= ' ' || c > '~') return kNoSerial;
    }
    return serial;
}

// The index field is the number of bytes the two-wire transfer moves; only that many come back.
TransferResult BoardFirmware::sensorRead(std::uint8_t address, const SetupPacket& setup,
                                         std::span<std::uint8_t> data) {
    const std::size_t count = setup.index;
    // Checked before first(count), which requires that count is within the span.
    if (count > data.size() || count > kMaxDataStage) return kStall;
    if (!bus_.read(address, data.first(count))) return kStall;
    return {UsbStatus::ok, count};
}

TransferResult BoardFirmware::sensorWrite(std::uint8_t address, const SetupPacket& setup,
                                          std::span<std::uint8_t> data) {
    const std::size_t count = setup.index;
    if (count > data.size() || count > kMaxDataStage) return kStall;
    if (!bus_.write(address, data.first(count))) return kStall;
    // The host's whole data stage was accepted, even if the index sent less of it to the bus:
    // index 1 with two bytes writes one and reports 2.
    return {UsbStatus::ok, data.size()};
}

}  // namespace simboard
