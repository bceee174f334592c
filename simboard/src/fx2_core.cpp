#include "simboard/fx2_core.h"

#include <algorithm>

namespace simboard {

namespace {

constexpr std::size_t kMemorySize = 0x10000;
// The FX2's 8051: MOVX @Ri takes its high byte from MPAGE, and it has a second data pointer.
constexpr Mcs51::Variant kFx2Variant{Fx2Registers::kMpage, true};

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

Fx2Core::Fx2Core() : memory_(kMemorySize), cpu_(kFx2Variant), registers_(cpu_, memory_.data()) {
    cpu_.mapCode(memory_.data());
    cpu_.setBus(&registers_);
    for (int page = 0; page < 256; ++page) {
        if (page == Fx2Registers::kRegisterPage) continue;
        cpu_.mapXdata(static_cast<std::uint8_t>(page), memory_.data() + page * 256);
    }
    powerOn();
}

void Fx2Core::powerOn() {
    // RAM contents are undefined at power-on; zero keeps runs repeatable.
    std::fill(memory_.begin(), memory_.end(), 0);
    for (int a = 0; a < 256; ++a)
        cpu_.iram(static_cast<std::uint8_t>(a)) = 0;
    cpu_.reset();
    registers_.powerOn();
    program_ = Program::boardFirmware;
    ramLoaded_ = false;
}

std::uint8_t* Fx2Core::locate(std::uint16_t address, std::size_t length) {
    const std::size_t end = std::size_t{address} + length;
    if (end <= kInternalRamSize) return memory_.data() + address;
    if (address >= kScratchRamStart && end <= std::size_t{kScratchRamStart} + kScratchRamSize) {
        return memory_.data() + address;
    }
    return nullptr;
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
            cpu_.reset();
            program_ = ramLoaded_ ? Program::downloaded : Program::boardFirmware;
        }
        return {UsbStatus::ok, 1};
    }
    std::uint8_t* memory = locate(setup.value, data.size());
    if (memory == nullptr) return {UsbStatus::stall, 0};
    if (setup.deviceToHost()) {
        std::copy_n(memory, data.size(), data.begin());
    } else {
        std::copy(data.begin(), data.end(), memory);
        if (cpuHeld() && !data.empty()) ramLoaded_ = true;
    }
    return {UsbStatus::ok, data.size()};
}

TransferResult Fx2Core::runControl(const SetupPacket& setup, std::span<std::uint8_t> data) {
    registers_.setupArrived(setup, data);
    cpu_.run(controlBudget_);
    TransferResult result{UsbStatus::timeout, 0};
    switch (registers_.ep0State()) {
        case Fx2Registers::Ep0State::done:
            result = {UsbStatus::ok, registers_.ep0Moved()};
            break;
        case Fx2Registers::Ep0State::stalled:
            result = {UsbStatus::stall, 0};
            break;
        case Fx2Registers::Ep0State::idle:
        case Fx2Registers::Ep0State::pending:
            break;
    }
    registers_.hostGone();
    return result;
}

}  // namespace simboard
