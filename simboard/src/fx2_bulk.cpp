#include "simboard/fx2_bulk.h"

#include <algorithm>

namespace simboard {

namespace {

// EP2468STAT: empty and full bits of EP2, EP4, EP6, EP8 from bit 0 up. EP4 and EP8 are not
// served: always empty.
constexpr std::uint8_t kEp2Empty = 0x01;
constexpr std::uint8_t kEp2Full = 0x02;
constexpr std::uint8_t kEp4Empty = 0x04;
constexpr std::uint8_t kEp6Empty = 0x10;
constexpr std::uint8_t kEp6Full = 0x20;
constexpr std::uint8_t kEp8Empty = 0x40;

std::uint8_t endpointStatus(std::size_t packets, bool stalled) {
    std::uint8_t value = static_cast<std::uint8_t>(packets << 4);  // NPAK
    if (packets == 0) value |= Fx2Bulk::kEmpty;
    if (packets == Fx2Bulk::kBuffers) value |= Fx2Bulk::kFull;
    if (stalled) value |= Fx2Bulk::kStall;
    return value;
}

}  // namespace

Fx2Bulk::Fx2Bulk(Mcs51& cpu, std::uint8_t* memory) : cpu_(cpu), memory_(memory) {
    powerOn();
}

void Fx2Bulk::powerOn() {
    armed_ = 0;
    out_.clear();
    in_.clear();
    host_.clear();
    ep6CountHigh_ = 0;
    stalls_ = 0;
    wait_ = Wait::nothing;
    updateStatus();
}

bool Fx2Bulk::handles(std::uint16_t address) {
    switch (address) {
        case kEp2Bch:
        case kEp2Bcl:
        case kEp6Bch:
        case kEp6Bcl:
        case kEp2Cs:
        case kEp6Cs:
            return true;
        default:
            return false;
    }
}

std::uint8_t Fx2Bulk::read(std::uint16_t address) const {
    const std::size_t count = out_.empty() ? 0 : out_.front().size();
    switch (address) {
        case kEp2Bch:
            return static_cast<std::uint8_t>(count >> 8);
        case kEp2Bcl:
            return static_cast<std::uint8_t>(count);
        case kEp6Bch:
            return ep6CountHigh_;
        case kEp2Cs:
            return endpointStatus(out_.size(), stalls_ & 1);
        case kEp6Cs:
            return endpointStatus(in_.size(), stalls_ & 2);
        default:
            return 0;
    }
}

void Fx2Bulk::write(std::uint16_t address, std::uint8_t value) {
    switch (address) {
        case kEp2Bcl:
            // The packet shown is done with (SKIP or not: there is no FIFO side to commit it to)
            // and its buffer goes back to the USB side; at reset this arms the empty buffers.
            if (!out_.empty()) {
                out_.pop_front();
                showFront();
                ++armed_;
            } else if (armed_ < kBuffers) {
                ++armed_;
            }
            if (wait_ == Wait::outBuffer) cpu_.stop();
            break;
        case kEp6Bch:
            ep6CountHigh_ = value & 0x07;
            break;
        case kEp6Bcl: {
            // Commits the IN packet; with both buffers committed the firmware has none to write.
            if (in_.size() == kBuffers) break;
            const std::size_t count =
                std::min<std::size_t>(std::size_t{ep6CountHigh_} << 8 | value, kBufferSize * 2);
            in_.emplace_back(memory_ + kEp6Buffer, memory_ + kEp6Buffer + count);
            passOn();
            break;
        }
        case kEp2Cs:
            stalls_ = static_cast<std::uint8_t>((stalls_ & ~1) | (value & kStall));
            break;
        case kEp6Cs:
            stalls_ = static_cast<std::uint8_t>((stalls_ & ~2) | ((value & kStall) << 1));
            break;
        default:
            break;
    }
    updateStatus();
}

void Fx2Bulk::hostOut(std::span<const std::uint8_t> packet) {
    if (armed_ == 0) return;
    --armed_;
    out_.emplace_back(packet.begin(), packet.begin() + std::min(packet.size(), kBufferSize * 2));
    if (out_.size() == 1) showFront();
    updateStatus();
}

std::size_t Fx2Bulk::hostIn(std::span<std::uint8_t> data) {
    const std::size_t n = host_.take(data);
    passOn();
    updateStatus();
    return n;
}

// The packet at the front of EP2 is what the 8051 finds at EP2FIFOBUF.
void Fx2Bulk::showFront() {
    if (out_.empty()) return;
    std::copy(out_.front().begin(), out_.front().end(), memory_ + kEp2Buffer);
}

void Fx2Bulk::passOn() {
    bool arrived = false;
    while (!in_.empty() && host_.bytes() + in_.front().size() <= hostCapacity_) {
        host_.push(in_.front());
        in_.pop_front();
        arrived = true;
    }
    if (arrived && wait_ == Wait::inData) cpu_.stop();
}

void Fx2Bulk::updateStatus() {
    std::uint8_t status = kEp4Empty | kEp8Empty;
    if (out_.empty()) status |= kEp2Empty;
    if (out_.size() == kBuffers) status |= kEp2Full;
    if (in_.empty()) status |= kEp6Empty;
    if (in_.size() == kBuffers) status |= kEp6Full;
    cpu_.setSfr(kEp2468Stat, status);
}

}  // namespace simboard
