/*
 * Runs whole transfers in one call, using the same start, byte and stop steps as a controller, and
 * finds devices by address. A bus fault makes transfers fail before the device is touched.
 */
#include "simboard/i2c_bus.h"

namespace simboard {

bool I2cDevice::i2cWrite(std::span<const std::uint8_t> bytes) {
    bool acknowledged = i2cStart(false);
    // A refused byte ends the loop, but the stop below is still sent.
    for (std::size_t i = 0; acknowledged && i < bytes.size(); ++i)
        acknowledged = i2cWriteByte(bytes[i]);
    i2cStop();
    return acknowledged;
}

bool I2cDevice::i2cRead(std::span<std::uint8_t> bytes) {
    const bool acknowledged = i2cStart(true);
    // The last byte is not acknowledged: three bytes pass true, true, false.
    for (std::size_t i = 0; acknowledged && i < bytes.size(); ++i)
        bytes[i] = i2cReadByte(i + 1 < bytes.size());
    i2cStop();
    return acknowledged;
}

void I2cBus::attach(std::uint8_t address, I2cDevice& device) {
    // The bus keeps only a pointer, so the device must outlive its use here.
    devices_[address] = &device;
}

I2cDevice* I2cBus::device(std::uint8_t address) const {
    const auto it = devices_.find(address);
    return it == devices_.end() ? nullptr : it->second;
}

bool I2cBus::write(std::uint8_t address, std::span<const std::uint8_t> bytes) {
    I2cDevice* target = fault_ ? nullptr : device(address);
    return target != nullptr && target->i2cWrite(bytes);
}

bool I2cBus::read(std::uint8_t address, std::span<std::uint8_t> bytes) {
    I2cDevice* target = fault_ ? nullptr : device(address);
    return target != nullptr && target->i2cRead(bytes);
}

}  // namespace simboard
