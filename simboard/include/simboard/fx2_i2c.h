// The FX2's two-wire controller as firmware drives it through I2CS, I2DAT and I2CTL: START and
// the address byte, bytes written and acknowledged, bytes read with LASTRD marking the last,
// STOP; BERR while something holds the bus. The bytes reach the devices on an I2cBus at once;
// DONE, ACK and the byte read come after the nine clocks of a byte at 100 or 400 kHz, counted in
// the 8051's instructions.
#pragma once

#include <cstdint>

#include "simboard/i2c_bus.h"
#include "simboard/mcs51.h"

namespace simboard {

class Fx2I2c {
  public:
    static constexpr std::uint16_t kI2cs = 0xE678;
    static constexpr std::uint16_t kI2dat = 0xE679;
    static constexpr std::uint16_t kI2ctl = 0xE67A;
    // I2CS bits.
    static constexpr std::uint8_t kStart = 0x80;
    static constexpr std::uint8_t kStop = 0x40;
    static constexpr std::uint8_t kLastRead = 0x20;
    static constexpr std::uint8_t kBusError = 0x04;
    static constexpr std::uint8_t kAck = 0x02;
    static constexpr std::uint8_t kDone = 0x01;
    // I2CTL bits.
    static constexpr std::uint8_t k400kHz = 0x01;
    static constexpr std::uint8_t kStopInterruptEnable = 0x02;

    explicit Fx2I2c(const Mcs51& cpu) : cpu_(cpu) {}

    void connect(I2cBus* bus) { bus_ = bus; }
    void powerOn();
    // The 8051's instruction rate, which the bit times are counted in.
    void setInstructionsPerSecond(std::uint64_t rate) { instructionsPerSecond_ = rate; }

    static bool handles(std::uint16_t address) { return address >= kI2cs && address <= kI2ctl; }
    std::uint8_t read(std::uint16_t address);
    void write(std::uint16_t address, std::uint8_t value);
    // Until when a read of `address` gives what it gives now (see Mcs51Bus): I2CS changes when
    // the byte or the STOP in progress ends; reading I2DAT clocks the next byte.
    std::uint64_t steadyUntil(std::uint16_t address) const;

  private:
    enum class Mode { idle, writing, reading };

    std::uint64_t now() const { return cpu_.instructions(); }
    std::uint64_t bitTime() const;
    void beginByte(int bits);
    bool byteDone() const { return now() >= byteEnd_; }
    void endTransfer();
    void busError();

    const Mcs51& cpu_;
    I2cBus* bus_ = nullptr;
    std::uint64_t instructionsPerSecond_ = 3'000'000;

    std::uint8_t control_ = 0;  // I2CTL
    Mode mode_ = Mode::idle;
    I2cDevice* device_ = nullptr;  // addressed, and it acknowledged
    bool refused_ = false;         // the device stopped acknowledging, or the read ended
    bool startRequested_ = false;
    bool lastRead_ = false;
    bool busError_ = false;
    bool doneVisible_ = false;  // DONE until I2DAT is next read or written
    bool ack_ = false;
    std::uint64_t byteEnd_ = 0;
    std::uint64_t stopEnd_ = 0;
    std::uint8_t received_ = 0xFF;  // the last byte read, once its clocks are over
    std::uint8_t incoming_ = 0xFF;  // the byte being clocked in
};

}  // namespace simboard
