#include "simboard/i2c_bus.h"

namespace simboard {

void I2cBus::attach(std::uint8_t address, I2cDevice& device) {
    devices_[address] = &device;
}

bool I2cBus::write(std::uint8_t address, std::span<const std::uint8_t> bytes) {
    const auto it = devices_.find(address);
    return it != devices_.end() && it->second->i2cWrite(bytes);
}

bool I2cBus::read(std::uint8_t address, std::span<std::uint8_t> bytes) {
    const auto it = devices_.find(address);
    return it != devices_.end() && it->second->i2cRead(bytes);
}

}  // namespace simboard
