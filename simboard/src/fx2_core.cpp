#include "simboard/fx2_core.h"

#include <algorithm>
#include <utility>

#include "loader_image.h"

namespace simboard {

namespace {

constexpr std::size_t kExternalMemorySize = 0x10000;

// External memory lies between internal RAM and the scratch RAM; a range may not straddle.
bool isExternal(std::uint16_t address, std::size_t length) {
    return address >= Fx2Core::kInternalRamSize &&
           std::size_t{address} + length <= Fx2Core::kScratchRamStart;
}

}  // namespace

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

Fx2Core::Fx2Core() : externalMemory_(kExternalMemorySize) {}

void Fx2Core::powerOn() {
    // RAM contents are undefined at power-on; zero keeps runs repeatable.
    internalRam_.fill(0);
    scratchRam_.fill(0);
    std::fill(externalMemory_.begin(), externalMemory_.end(), 0);
    program_ = Program::boardFirmware;
}

const std::uint8_t* Fx2Core::locate(std::uint16_t address, std::size_t length) const {
    const std::size_t end = std::size_t{address} + length;
    if (end <= kInternalRamSize) return internalRam_.data() + address;
    if (address >= kScratchRamStart && end <= std::size_t{kScratchRamStart} + kScratchRamSize) {
        return scratchRam_.data() + (address - kScratchRamStart);
    }
    return nullptr;
}

std::uint8_t* Fx2Core::locate(std::uint16_t address, std::size_t length) {
    return const_cast<std::uint8_t*>(std::as_const(*this).locate(address, length));
}

TransferResult Fx2Core::firmwareLoad(const SetupPacket& setup, std::span<std::uint8_t> data) {
    if (setup.value == kCpucs) {
        if (data.size() != 1) return {UsbStatus::stall, 0};
        if (setup.deviceToHost()) {
            data[0] = cpuHeld() ? 1 : 0;
        } else if (data[0] & 0x01) {
            program_ = Program::held;
        } else if (cpuHeld()) {
            ++cpuStarts_;
            const bool loader = std::equal(bridgelink::LoaderImage.begin(),
                                           bridgelink::LoaderImage.end(), internalRam_.begin());
            program_ = loader ? Program::loader : Program::boardFirmware;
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

bool Fx2Core::xdataWrite(std::uint16_t address, std::span<const std::uint8_t> bytes) {
    std::uint8_t* memory = locate(address, bytes.size());
    if (memory == nullptr && isExternal(address, bytes.size())) {
        memory = externalMemory_.data() + address;
    }
    if (memory == nullptr) return false;
    std::copy(bytes.begin(), bytes.end(), memory);
    return true;
}

bool Fx2Core::xdataRead(std::uint16_t address, std::span<std::uint8_t> bytes) const {
    const std::uint8_t* memory = locate(address, bytes.size());
    if (memory == nullptr && isExternal(address, bytes.size())) {
        memory = externalMemory_.data() + address;
    }
    if (memory == nullptr) return false;
    std::copy_n(memory, bytes.size(), bytes.begin());
    return true;
}

}  // namespace simboard
