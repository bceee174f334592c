// The board's two-wire bus: a controller moves bytes, the devices on it decide what they mean.
#pragma once

#include <cstdint>
#include <map>
#include <span>

namespace simboard {

// A device as the bus sees it, one byte at a time. A transfer is a START with the address byte,
// bytes in the direction it names, and a STOP (or a repeated START) that ends it.
class I2cDevice {
  public:
    virtual ~I2cDevice() = default;

    // Addressed after a START; true when the device acknowledges.
    virtual bool i2cStart(bool read) = 0;
    // A byte written to the device; true when it acknowledges.
    virtual bool i2cWriteByte(std::uint8_t byte) = 0;
    // The next byte the device sends; `acknowledged` is false for the last one of a read.
    virtual std::uint8_t i2cReadByte(bool acknowledged) = 0;
    // The transfer ended.
    virtual void i2cStop() = 0;

    // Whole transfers, START to STOP: false when the address or a written byte is not
    // acknowledged.
    bool i2cWrite(std::span<const std::uint8_t> bytes);
    bool i2cRead(std::span<std::uint8_t> bytes);
};

class I2cBus {
  public:
    void attach(std::uint8_t address, I2cDevice& device);
    // The device at a 7-bit address, or nullptr: nobody acknowledges there.
    I2cDevice* device(std::uint8_t address) const;

    // Something holds the bus (a stuck line, another controller): every transfer ends in a bus
    // error until it is released.
    void setFault(bool fault) { fault_ = fault; }
    bool fault() const { return fault_; }

    // Whole transfers, for a controller that does not go byte by byte: false when the address
    // or a written byte is not acknowledged, or on a bus fault.
    bool write(std::uint8_t address, std::span<const std::uint8_t> bytes);
    bool read(std::uint8_t address, std::span<std::uint8_t> bytes);

  private:
    std::map<std::uint8_t, I2cDevice*> devices_;
    bool fault_ = false;
};

}  // namespace simboard
