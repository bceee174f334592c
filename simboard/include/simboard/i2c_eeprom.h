// A two-wire EEPROM with two address bytes, as the FX2 boards carry at 0x51: a write sets the
// address pointer (and stores any bytes after it), a read goes on from the pointer. Blank bytes
// read 0xFF. The simulator keeps the board's serial number where the board firmware reads it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "simboard/i2c_bus.h"

namespace simboard {

class I2cEeprom : public I2cDevice {
  public:
    static constexpr std::uint8_t kAddress = 0x51;
    static constexpr std::size_t kSize = 0x4000;  // 16 KiB
    // The serial number: a count from 1 to 30, then that many printable characters.
    static constexpr std::uint16_t kSerialAt = 0x3FE0;
    static constexpr std::size_t kSerialMax = 30;

    I2cEeprom() : bytes_(kSize, 0xFF) {}

    // Written at kSerialAt; an empty or too long text blanks the place.
    void setSerialNumber(std::string_view serial);

    bool i2cStart(bool read) override;
    bool i2cWriteByte(std::uint8_t byte) override;
    std::uint8_t i2cReadByte(bool acknowledged) override;
    void i2cStop() override;

  private:
    std::vector<std::uint8_t> bytes_;
    std::uint16_t pointer_ = 0;
    int addressBytes_ = 0;  // of the write in progress
};

}  // namespace simboard
