// The board's two-wire bus: the firmware moves bytes, the devices on it decide what they mean.
#pragma once

#include <cstdint>
#include <map>
#include <span>

namespace simboard {

class I2cDevice {
  public:
    virtual ~I2cDevice() = default;

    // False when the device does not acknowledge (its address or a data byte).
    virtual bool i2cWrite(std::span<const std::uint8_t> bytes) = 0;
    virtual bool i2cRead(std::span<std::uint8_t> bytes) = 0;
};

class I2cBus {
  public:
    void attach(std::uint8_t address, I2cDevice& device);

    // A transfer to an address nobody answers is not acknowledged.
    bool write(std::uint8_t address, std::span<const std::uint8_t> bytes);
    bool read(std::uint8_t address, std::span<std::uint8_t> bytes);

  private:
    std::map<std::uint8_t, I2cDevice*> devices_;
};

}  // namespace simboard
