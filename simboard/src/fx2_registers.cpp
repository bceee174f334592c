#include "simboard/fx2_registers.h"

#include <algorithm>

namespace simboard {

namespace {

constexpr std::uint8_t kUsbIntFlag = 0x10;  // EXIF bit 4
constexpr std::uint8_t kAutovector = 0x08;  // INTSETUP bit 3
constexpr std::uint8_t kLjmp = 0x02;
constexpr std::uint8_t kSudavOffset = 0x00;  // the setup-data interrupt's autovector entry
constexpr std::uint8_t kCpucsClockOut = 0x02;
constexpr std::uint8_t kCpucsClockSpeed = 0x18;  // 12, 24 or 48 MHz

// The FX2's 8051 takes four clocks a cycle; most instructions are one cycle.
std::uint64_t instructionRate(std::uint8_t cpucs) {
    static constexpr std::uint64_t kClock[] = {12'000'000, 24'000'000, 48'000'000, 48'000'000};
    return kClock[(cpucs & kCpucsClockSpeed) >> 3] / 4;
}

}  // namespace

Fx2Registers::Fx2Registers(Mcs51& cpu, std::uint8_t* memory)
    : cpu_(cpu), memory_(memory), i2c_(cpu), bulk_(cpu, memory) {
    cpu_.hookSfr(kInt2clr);
    cpu_.addInterruptSource({kExif, kUsbIntFlag, kEie, 0x01, kUsbVector, kEip, 0x01});
}

void Fx2Registers::powerOn(bool renumerated) {
    page_.fill(0);
    reg(kCpucs) = kCpucsClockOut;
    // Connected at high speed, as the default device's table assumes.
    reg(kUsbcs) = static_cast<std::uint8_t>(kHighSpeed | (renumerated ? kRenum : 0));
    reg(kSudptrctl) = 0x01;
    i2c_.powerOn();
    i2c_.setInstructionsPerSecond(instructionRate(reg(kCpucs)));
    bulk_.powerOn();
    starting_ = false;
    hostData_ = {};
    moved_ = 0;
    dataDone_ = handshake_ = false;
    state_ = Ep0State::idle;
}

void Fx2Registers::setupArrived(const SetupPacket& setup, std::span<std::uint8_t> data) {
    setup_ = setup;
    hostData_ = data;
    moved_ = 0;
    dataDone_ = data.empty();
    handshake_ = false;
    state_ = Ep0State::pending;
    const std::uint8_t bytes[8] = {setup.requestType,
                                   setup.request,
                                   static_cast<std::uint8_t>(setup.value),
                                   static_cast<std::uint8_t>(setup.value >> 8),
                                   static_cast<std::uint8_t>(setup.index),
                                   static_cast<std::uint8_t>(setup.index >> 8),
                                   static_cast<std::uint8_t>(setup.length),
                                   static_cast<std::uint8_t>(setup.length >> 8)};
    std::copy(std::begin(bytes), std::end(bytes), &reg(kSetupdat));
    // A setup packet ends any stall and takes endpoint 0 back from whatever was armed.
    reg(kEp0cs) = kHsnak;
    reg(kEp0bch) = reg(kEp0bcl) = 0;
    reg(kUsbirq) |= kSudav;
    if (reg(kUsbie) & kSudav) raiseUsbInterrupt();
}

void Fx2Registers::hostGone() {
    hostData_ = {};
    if (state_ == Ep0State::pending) state_ = Ep0State::idle;
}

std::uint8_t Fx2Registers::readXdata(std::uint16_t address) {
    if ((address >> 8) != kRegisterPage) return memory_[address];
    if (Fx2I2c::handles(address)) return i2c_.read(address);
    if (Fx2Bulk::handles(address)) return bulk_.read(address);
    if (address == kUsbirq && starting_) cpu_.stop();
    return reg(address);
}

// Only the two-wire controller changes with time; the rest changes when the firmware writes or
// the host acts, which happens between runs.
std::uint64_t Fx2Registers::steadyUntil(std::uint16_t address) {
    if (Fx2I2c::handles(address)) return i2c_.steadyUntil(address);
    if (address == kUsbirq && starting_) return 0;  // the read ends the run
    return ~std::uint64_t{0};
}

std::uint8_t Fx2Registers::portB() const {
    const std::uint8_t driven = cpu_.sfr(kOeb);
    return static_cast<std::uint8_t>(cpu_.sfr(kIob) & driven);
}

void Fx2Registers::writeXdata(std::uint16_t address, std::uint8_t value) {
    if ((address >> 8) != kRegisterPage) {
        memory_[address] = value;
        return;
    }
    if (Fx2I2c::handles(address)) {
        i2c_.write(address, value);
        return;
    }
    if (Fx2Bulk::handles(address)) {
        bulk_.write(address, value);
        return;
    }
    switch (address) {
        case kCpucs:
            // The 8051 cannot hold itself in reset; only the host reaches that bit.
            reg(kCpucs) = static_cast<std::uint8_t>(value & ~0x01);
            i2c_.setInstructionsPerSecond(instructionRate(reg(kCpucs)));
            return;
        case kUsbirq:  // bits are cleared by writing 1
            reg(kUsbirq) = static_cast<std::uint8_t>(reg(kUsbirq) & ~value);
            return;
        case kUsbie:
            reg(kUsbie) = value;
            if (reg(kUsbirq) & value) raiseUsbInterrupt();
            return;
        case kEp0bcl:
            reg(kEp0bcl) = value;
            armEp0();
            return;
        case kUsbcs: {
            const bool wasOff = disconnected();
            reg(kUsbcs) =
                static_cast<std::uint8_t>((reg(kUsbcs) & kHighSpeed) | (value & ~kHighSpeed));
            if (wasOff && !disconnected()) {
                ++reconnects_;
                cpu_.stop();  // a new device: the host enumerates it before anything else
            }
            return;
        }
        case kSudptrl:
            reg(kSudptrl) = value;
            if (reg(kSudptrctl) & 0x01) {
                sendDescriptor(static_cast<std::uint16_t>(reg(kSudptrh) << 8 | value));
            }
            return;
        case kEp0cs:
            if (value & kStall) {
                reg(kEp0cs) |= kStall;
                if (state_ == Ep0State::pending) {
                    state_ = Ep0State::stalled;
                    cpu_.stop();
                }
                return;
            }
            if (value & kHsnak) {
                reg(kEp0cs) = static_cast<std::uint8_t>(reg(kEp0cs) & ~kHsnak);
                handshake_ = true;
                finishIfComplete();
            }
            return;
        default:
            if (address >= kSetupdat && address < kSetupdat + 8) return;  // read-only
            reg(address) = value;
    }
}

void Fx2Registers::sfrWritten(std::uint8_t address, std::uint8_t) {
    if (address == kInt2clr) {
        cpu_.setSfr(kExif, static_cast<std::uint8_t>(cpu_.sfr(kExif) & ~kUsbIntFlag));
    }
}

std::uint16_t Fx2Registers::interruptTarget(std::uint16_t vector) {
    // Autovectoring replaces the low byte of the jump at the vector with the source's entry.
    if (vector == kUsbVector && (reg(kIntsetup) & kAutovector) && memory_[kUsbVector] == kLjmp) {
        return static_cast<std::uint16_t>(memory_[kUsbVector + 1] << 8 | kSudavOffset);
    }
    return vector;
}

void Fx2Registers::raiseUsbInterrupt() {
    cpu_.setSfr(kExif, static_cast<std::uint8_t>(cpu_.sfr(kExif) | kUsbIntFlag));
}

// Writing EP0BCL hands endpoint 0 to the USB side: an IN packet of that many bytes leaves
// EP0BUF, or EP0BUF is armed for the next OUT packet. The host is waiting in the transfer,
// so the packet moves at once and the buffer is the firmware's again.
void Fx2Registers::armEp0() {
    if (state_ != Ep0State::pending || dataDone_) {
        reg(kEp0cs) |= kBusy;  // nobody takes or sends a packet
        return;
    }
    std::uint8_t* buffer = memory_ + kEp0buf;
    if (setup_.deviceToHost()) {
        const std::size_t n =
            reg(kEp0bch) != 0 ? kEp0Size : std::min<std::size_t>(reg(kEp0bcl), kEp0Size);
        if (moved_ + n > hostData_.size()) {
            // More than the host asked for: its transfer fails.
            state_ = Ep0State::stalled;
            cpu_.stop();
            return;
        }
        std::copy_n(buffer, n, hostData_.begin() + static_cast<std::ptrdiff_t>(moved_));
        moved_ += n;
        if (n < kEp0Size || moved_ == hostData_.size()) dataDone_ = true;
    } else {
        const std::size_t n = std::min(kEp0Size, hostData_.size() - moved_);
        std::copy_n(hostData_.begin() + static_cast<std::ptrdiff_t>(moved_), n, buffer);
        reg(kEp0bch) = 0;
        reg(kEp0bcl) = static_cast<std::uint8_t>(n);
        moved_ += n;
        if (moved_ == hostData_.size()) dataDone_ = true;
    }
    reg(kEp0cs) = static_cast<std::uint8_t>(reg(kEp0cs) & ~kBusy);
    finishIfComplete();
}

// The automatic data stage: the descriptor's own length (wTotalLength for configuration
// descriptors), cut to what the host asked for. The chip reads from an even address.
void Fx2Registers::sendDescriptor(std::uint16_t address) {
    address = static_cast<std::uint16_t>(address & ~1u);
    if (state_ != Ep0State::pending || dataDone_ || !setup_.deviceToHost()) return;
    const std::uint8_t* descriptor = memory_ + address;
    constexpr std::uint8_t kConfiguration = 2;
    constexpr std::uint8_t kOtherSpeed = 7;
    std::size_t length = descriptor[0];
    if (descriptor[1] == kConfiguration || descriptor[1] == kOtherSpeed) {
        length = descriptor[2] | descriptor[3] << 8;
    }
    length = std::min({length, hostData_.size(), std::size_t{0x10000} - address});
    std::copy_n(descriptor, length, hostData_.begin());
    moved_ = length;
    dataDone_ = true;
    finishIfComplete();
}

void Fx2Registers::finishIfComplete() {
    if (state_ == Ep0State::pending && dataDone_ && handshake_) {
        state_ = Ep0State::done;
        cpu_.stop();
    }
}

}  // namespace simboard
