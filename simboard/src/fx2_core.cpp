#include "simboard/fx2_core.h"

#include <algorithm>

namespace simboard {

const char* toString(UsbStatus status) {
    switch (status) {
        case UsbStatus::ok:
            return "ok";
        case UsbStatus::stall:
            return "stall";
        case UsbStatus::noDevice:
            return "no device";
        case UsbStatus::timeout:
            return "timeout";
    }
    return "?";
}

void Fx2Core::powerOn() {
    // RAM contents are undefined at power-on; zero keeps runs repeatable.
    internalRam_.fill(0);
    scratchRam_.fill(0);
    cpucs_ = 0;
}

std::uint8_t* Fx2Core::locate(std::uint16_t address, std::size_t length) {
    const std::size_t end = std::size_t{address} + length;
    if (end <= kInternalRamSize) return internalRam_.data() + address;
    if (address >= kScratchRamStart && end <= std::size_t{kScratchRamStart} + kScratchRamSize) {
        return scratchRam_.data() + (address - kScratchRamStart);
    }
    return nullptr;
}

TransferResult Fx2Core::firmwareLoad(const SetupPacket& setup, std::span<std::uint8_t> data) {
    if (setup.value == kCpucs) {
        if (data.size() != 1) return {UsbStatus::stall, 0};
        if (setup.deviceToHost()) {
            data[0] = cpucs_;
        } else {
            const bool wasHeld = cpuHeld();
            cpucs_ = data[0] & 0x01;
            if (wasHeld && !cpuHeld()) ++cpuStarts_;
        }
        return {UsbStatus::ok, 1};
    }
    std::uint8_t* memory = locate(setup.value, data.size());
    if (memory == nullptr) return {UsbStatus::stall, 0};
    if (setup.deviceToHost()) {
        std::copy_n(memory, data.size(), data.begin());
    } else {
        std::copy(data.begin(), data.end(), memory);
    }
    return {UsbStatus::ok, data.size()};
}

}  // namespace simboard
