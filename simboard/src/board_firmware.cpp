#include "simboard/board_firmware.h"

#include <algorithm>

namespace simboard {

namespace {

constexpr TransferResult kStall{UsbStatus::stall, 0};

}  // namespace

TransferResult BoardFirmware::handle(const SetupPacket& setup, std::span<std::uint8_t> data) {
    if (!setup.isVendor()) return kStall;
    const bool in = setup.deviceToHost();
    switch (setup.request) {
        case boardStatus:
            if (!in || data.empty()) return kStall;
            data[0] = kStatusReady;
            return {UsbStatus::ok, 1};
        case generalRead:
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
            const std::size_t count = std::min<std::size_t>(setup.index, data.size());
            std::fill_n(data.begin(), count, controlByte_);
            return {UsbStatus::ok, count};
        }
        case controlWrite:
            if (in || data.empty()) return kStall;
            controlByte_ = data[0];
            return {UsbStatus::ok, data.size()};
        default:
            return kStall;
    }
}

// The index field is the number of bytes the two-wire transfer moves; only that many come back.
TransferResult BoardFirmware::sensorRead(std::uint8_t address, const SetupPacket& setup,
                                         std::span<std::uint8_t> data) {
    const std::size_t count = setup.index;
    if (count > data.size() || count > kMaxDataStage) return kStall;
    if (!bus_.read(address, data.first(count))) return kStall;
    return {UsbStatus::ok, count};
}

TransferResult BoardFirmware::sensorWrite(std::uint8_t address, const SetupPacket& setup,
                                          std::span<std::uint8_t> data) {
    const std::size_t count = setup.index;
    if (count > data.size() || count > kMaxDataStage) return kStall;
    if (!bus_.write(address, data.first(count))) return kStall;
    return {UsbStatus::ok, data.size()};
}

}  // namespace simboard
