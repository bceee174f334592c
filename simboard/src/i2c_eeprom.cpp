/*
 * A byte-addressed memory whose pointer_ is set by the first two bytes of a write and moves on
 * with each data byte.
 */
#include "simboard/i2c_eeprom.h"

#include <algorithm>

namespace simboard {

void I2cEeprom::setSerialNumber(std::string_view serial) {
    const auto at = bytes_.begin() + kSerialAt;
    // Erased first, so an empty or oversized serial leaves no old one behind.
    std::fill(at, bytes_.end(), 0xFF);
    if (serial.empty() || serial.size() > kSerialMax) return;
    *at = static_cast<std::uint8_t>(serial.size());
    std::copy(serial.begin(), serial.end(), at + 1);
}

bool I2cEeprom::i2cStart(bool read) {
    // A read keeps pointer_, so it continues from the address a preceding write set.
    if (!read) addressBytes_ = 0;
    return true;
}

bool I2cEeprom::i2cWriteByte(std::uint8_t byte) {
    // For example, 0x41 then 0x23 gives 0x4123, which wraps to 0x0123.
    if (addressBytes_ < 2) {
        // High byte first; a 16 KiB part ignores the top two address bits.
        pointer_ = addressBytes_ == 0 ? static_cast<std::uint16_t>(byte << 8)
                                      : static_cast<std::uint16_t>((pointer_ | byte) % kSize);
        ++addressBytes_;
        return true;
    }
    bytes_[pointer_] = byte;
    pointer_ = static_cast<std::uint16_t>((pointer_ + 1) % kSize);
    return true;
}

std::uint8_t I2cEeprom::i2cReadByte(bool) {
    const std::uint8_t byte = bytes_[pointer_];
    pointer_ = static_cast<std::uint16_t>((pointer_ + 1) % kSize);
    return byte;
}

void I2cEeprom::i2cStop() {}

}  // namespace simboard
