/*
 * Turns the firmware's accesses to the two-wire registers into calls on the addressed bus device.
 * Data moves during the register access itself, while byteEnd_ and stopEnd_, counted in
 * instructions, decide when the status register shows it as finished. A transfer starts with a
 * START request in kI2cs, continues with an address byte and data through kI2dat, and ends in
 * endTransfer on a STOP, a new START or a bus fault.
 */
#include "simboard/fx2_i2c.h"

#include <algorithm>

namespace simboard {

namespace {

// Nine clocks: eight bits and the acknowledge; the address byte has the START before it.
constexpr int kByteBits = 9;
constexpr int kAddressBits = 10;

}  // namespace

void Fx2I2c::powerOn() {
    control_ = 0;
    mode_ = Mode::idle;
    device_ = nullptr;
    refused_ = startRequested_ = lastRead_ = busError_ = doneVisible_ = ack_ = false;
    byteEnd_ = stopEnd_ = 0;
    received_ = incoming_ = 0xFF;
}

std::uint64_t Fx2I2c::bitTime() const {
    const std::uint64_t hertz = (control_ & k400kHz) ? 400'000 : 100'000;
    // Rounded up to whole instructions: at 3,000,000 a second, a bit takes 30 at 100 kHz and 8,
    // not 7.5, at 400 kHz.
    return (instructionsPerSecond_ + hertz - 1) / hertz;
}

void Fx2I2c::beginByte(int bits) {
    byteEnd_ = now() + bits * bitTime();
    doneVisible_ = true;
}

std::uint8_t Fx2I2c::read(std::uint16_t address) {
    switch (address) {
        case kI2cs: {
            // Any access to kI2dat hides DONE, and it shows again only after the next beginByte
            // has run its time.
            const bool done = doneVisible_ && byteDone();
            std::uint8_t value = 0;
            if (startRequested_) value |= kStart;
            if (now() < stopEnd_) value |= kStop;
            if (lastRead_) value |= kLastRead;
            if (busError_) value |= kBusError;
            if (done && ack_) value |= kAck;
            if (done) value |= kDone;
            return value;
        }
        case kI2dat: {
            // A read before the byte has ended returns the previous one. The first read after the
            // address byte returns an old value too, and starts the first data byte.
            if (byteDone()) received_ = incoming_;
            const std::uint8_t value = received_;
            doneVisible_ = false;
            // Each read clocks in the next byte, acknowledged unless LASTRD marks it the last;
            // with STOP requested it only fetches the byte already there.
            if (mode_ == Mode::reading) {
                const bool acknowledged = !lastRead_;
                incoming_ =
                    (device_ != nullptr && !refused_) ? device_->i2cReadByte(acknowledged) : 0xFF;
                // After the unacknowledged byte the device is not asked again, so further reads
                // fetch 0xFF until endTransfer clears this.
                if (!acknowledged) refused_ = true;
                ack_ = acknowledged;
                if (bus_ != nullptr && bus_->fault()) busError();
                beginByte(kByteBits);
            }
            return value;
        }
        case kI2ctl:
            return control_;
        default:
            return 0xFF;
    }
}

// The earliest time at which a register changes by itself, all ones meaning never. kI2dat gives 0
// because reading it moves the transfer on, so a loop that reads it must really run.
std::uint64_t Fx2I2c::steadyUntil(std::uint16_t address) const {
    std::uint64_t until = ~std::uint64_t{0};
    switch (address) {
        case kI2cs:
            if (doneVisible_ && !byteDone()) until = byteEnd_;
            if (now() < stopEnd_) until = std::min(until, stopEnd_);
            return until;
        case kI2ctl:
            return until;
        default:
            return 0;
    }
}

void Fx2I2c::write(std::uint16_t address, std::uint8_t value) {
    switch (address) {
        case kI2cs:
            if (value & kStart) {
                // Only noted here; the device is contacted when the address byte is written.
                startRequested_ = true;
                busError_ = bus_ != nullptr && bus_->fault();
            }
            // A STOP requested while an earlier one is still pending is ignored.
            if ((value & kStop) && now() >= stopEnd_) {
                endTransfer();
                // The STOP follows the byte in progress.
                stopEnd_ = (byteEnd_ > now() ? byteEnd_ : now()) + bitTime();
                value = static_cast<std::uint8_t>(value & ~kLastRead);
            }
            lastRead_ = (value & kLastRead) != 0;
            return;
        case kI2dat:
            doneVisible_ = false;
            if (startRequested_) {
                // The address byte, after a START or a repeated START.
                startRequested_ = false;
                lastRead_ = false;
                // A repeated START must close the old transfer first, which also clears refused_
                // for the new one.
                endTransfer();
                if (bus_ != nullptr && bus_->fault()) {
                    busError();
                    return;
                }
                // Bit 0 is the direction and the upper seven bits the address: 0xA1 reads from
                // device 0x50.
                const bool read = value & 1;
                I2cDevice* target = bus_ != nullptr ? bus_->device(value >> 1) : nullptr;
                ack_ = target != nullptr && target->i2cStart(read);
                device_ = ack_ ? target : nullptr;
                mode_ = read ? Mode::reading : Mode::writing;
                beginByte(kAddressBits);
                return;
            }
            if (bus_ != nullptr && bus_->fault()) {
                busError();
                return;
            }
            // A byte out; nobody acknowledges it outside a write transfer.
            ack_ = mode_ == Mode::writing && device_ != nullptr && !refused_ &&
                   device_->i2cWriteByte(value);
            // One refused byte keeps all later ones from the device until the transfer ends.
            if (!ack_) refused_ = true;
            beginByte(kByteBits);
            return;
        case kI2ctl:
            control_ = value & (k400kHz | kStopInterruptEnable);
            return;
        default:
            return;
    }
}

void Fx2I2c::endTransfer() {
    // device_ is set only after an acknowledged start, and cleared here, so a second call sends no
    // second stop.
    if (device_ != nullptr) device_->i2cStop();
    device_ = nullptr;
    refused_ = false;
    mode_ = Mode::idle;
}

// The controller gives up the transfer at once and reports it with DONE, as a byte that ended.
void Fx2I2c::busError() {
    endTransfer();
    busError_ = true;
    ack_ = false;
    // Ending the byte now lets firmware that polls for DONE leave its loop and see the error.
    byteEnd_ = now();
    doneVisible_ = true;
}

}  // namespace simboard
