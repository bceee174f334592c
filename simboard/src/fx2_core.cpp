/*
 * Models the chip around its 8051: one 64 KiB memory, the register page and the record of which
 * program is in RAM and whether it runs. Power-on may load an EEPROM image and start it, and
 * firmwareLoad() lets the host hold the CPU, write RAM and release it. Control and bulk transfers
 * then hand data to the registers and run the CPU for a limited budget until the program has
 * answered. A board firmware that is modelled rather than executed counts as running, but its code
 * is never stepped.
 */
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

// The CPU and the registers keep pointers into the memory, so the vector must not be resized after
// construction.
Fx2Core::Fx2Core() : memory_(kMemorySize), cpu_(kFx2Variant), registers_(cpu_, memory_.data()) {
    cpu_.mapCode(memory_.data());
    cpu_.setBus(&registers_);
    for (int page = 0; page < 256; ++page) {
        // The register page is left unmapped, so that its accesses go to the registers over the
        // bus. The other pages share their bytes with code memory, which makes downloaded data
        // executable.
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
    // The board firmware is booted as a C2 image, also when the model plays it.
    registers_.powerOn(eepromModelled_ || (eeprom_ && eeprom_->renumerated));
    ramLoaded_ = false;
    program_ = Program::held;
    inRam_ = Program::downloaded;
    // The modelled firmware is marked as running at once; no image is copied and the CPU is not
    // started.
    if (eepromModelled_) {
        program_ = Program::boardFirmware;
        return;
    }
    if (!eeprom_) return;
    // The boot loader copies the EEPROM's records into RAM and releases the CPU.
    for (const auto& segment : eeprom_->segments) {
        // Cuts a segment at the end of memory: one at 0xFFF0 has room for 16 bytes.
        const std::size_t room = memory_.size() - segment.address;
        std::copy_n(segment.bytes.begin(), std::min(segment.bytes.size(), room),
                    memory_.begin() + segment.address);
    }
    // Has to come before start(), which takes the program from here when the host has downloaded
    // nothing.
    inRam_ = Program::boardFirmware;
    start();
}

void Fx2Core::start() {
    cpu_.reset();
    // RAM written while the CPU was held makes this a downloaded program; otherwise a release
    // restarts whatever was there before. The flag is cleared afterwards so that the next release
    // is judged afresh.
    program_ = ramLoaded_ ? Program::downloaded : inRam_;
    inRam_ = program_;
    ramLoaded_ = false;
    if (!executes()) return;
    registers_.setStarting(true);
    cpu_.run(kStartBudget);
    if (registers_.disconnected()) {
        // Renumerating: the run ends when the program is back on the bus.
        registers_.setStarting(false);
        cpu_.run(kReconnectBudget);
        registers_.setStarting(true);
        // Once the program is back on the bus it gets another start budget to finish its setup. If
        // it stayed off the bus, the start ends here.
        if (!registers_.disconnected()) cpu_.run(kStartBudget);
    }
    registers_.setStarting(false);
}

bool Fx2Core::executes() const {
    return program_ == Program::downloaded ||
           (program_ == Program::boardFirmware && !eepromModelled_);
}

std::uint8_t* Fx2Core::locate(std::uint16_t address, std::size_t length) {
    // Computed in size_t so that it cannot wrap at 0x10000. The whole range must lie in one of the
    // two RAM areas, with an exclusive end.
    const std::size_t end = std::size_t{address} + length;
    if (end <= kInternalRamSize) return memory_.data() + address;
    if (address >= kScratchRamStart && end <= std::size_t{kScratchRamStart} + kScratchRamSize) {
        return memory_.data() + address;
    }
    return nullptr;
}

TransferResult Fx2Core::firmwareLoad(const SetupPacket& setup, std::span<std::uint8_t> data) {
    // CPUCS is a register outside both RAM areas, so it is handled before locate() would refuse
    // it.
    if (setup.value == kCpucs) {
        if (data.size() != 1) return {UsbStatus::stall, 0};
        if (setup.deviceToHost()) {
            data[0] = cpuHeld() ? 1 : 0;
        } else if (data[0] & 0x01) {
            program_ = Program::held;
        } else if (cpuHeld()) {
            ++cpuStarts_;
            start();
        }
        return {UsbStatus::ok, 1};
    }
    std::uint8_t* memory = locate(setup.value, data.size());
    if (memory == nullptr) return {UsbStatus::stall, 0};
    if (setup.deviceToHost()) {
        std::copy_n(memory, data.size(), data.begin());
    } else {
        std::copy(data.begin(), data.end(), memory);
        // Writes to a running CPU and empty writes do not count as a download, so they leave the
        // program's identity alone.
        if (cpuHeld() && !data.empty()) ramLoaded_ = true;
    }
    return {UsbStatus::ok, data.size()};
}

TransferResult Fx2Core::runControl(const SetupPacket& setup, std::span<std::uint8_t> data) {
    registers_.setupArrived(setup, data);
    cpu_.run(controlBudget_);
    // Stays a timeout if the budget runs out while the request is neither completed nor stalled.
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
    // Ends the request after its state and byte count have been read, whatever the outcome.
    registers_.hostGone();
    return result;
}

std::uint64_t Fx2Core::runUntil(Fx2Bulk::Wait wait, std::uint64_t budget) {
    // With a wait set, the bulk side stops the CPU as soon as the event happens. It is removed
    // afterwards so that later runs are not cut short by it.
    registers_.bulk().waitFor(wait);
    const std::uint64_t ran = cpu_.run(budget);
    registers_.bulk().waitFor(Fx2Bulk::Wait::nothing);
    return ran;
}

TransferResult Fx2Core::bulkOut(std::span<const std::uint8_t> data, std::size_t packetSize) {
    Fx2Bulk& bulk = registers_.bulk();
    // The lower bound keeps the loop moving, since a packet size of 0 would never use up the data.
    packetSize = std::clamp<std::size_t>(packetSize, 1, Fx2Bulk::kBufferSize * 2);
    std::size_t sent = 0;
    // A transfer of no bytes is one zero-length packet.
    do {
        if (!bulk.outArmed() && executes()) runUntil(Fx2Bulk::Wait::outBuffer, controlBudget_);
        // The program gave back no buffer within its budget; the count tells how much went out
        // before that.
        if (!bulk.outArmed()) return {UsbStatus::timeout, sent};
        const std::size_t n = std::min(packetSize, data.size() - sent);
        bulk.hostOut(data.subspan(sent, n));
        sent += n;
    } while (sent < data.size());
    return {UsbStatus::ok, sent};
}

TransferResult Fx2Core::bulkIn(std::span<std::uint8_t> data) {
    Fx2Bulk& bulk = registers_.bulk();
    // The first packet may take as long as the host waits; after it the read ends at a short
    // packet, or once the program has sent nothing more for a while.
    std::uint64_t sinceProgress = 0;
    while (!bulk.inCompletes(data.size()) && executes()) {
        const std::uint64_t limit = bulk.inPackets() == 0 ? controlBudget_ : kQuietBudget;
        if (sinceProgress >= limit) break;
        const std::size_t before = bulk.inPackets();
        const std::uint64_t ran = runUntil(Fx2Bulk::Wait::inData, limit - sinceProgress);
        if (cpu_.idle()) break;
        // A newly arrived packet restarts the allowance; otherwise the cycles just run are added
        // to it.
        sinceProgress = bulk.inPackets() > before ? 0 : sinceProgress + ran;
    }
    // Counts packets rather than bytes, so a lone zero-length packet is a successful read of 0
    // bytes.
    if (bulk.inPackets() == 0) return {UsbStatus::timeout, 0};
    return {UsbStatus::ok, bulk.hostIn(data)};
}

}  // namespace simboard
