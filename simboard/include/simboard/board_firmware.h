// The board firmware's requests played in C++: vendor requests that become two-wire transfers
// to the sensors, and the board control byte. The simulated board executes the real firmware
// (firmware/board); this model is the reference it is compared with, and names the requests,
// addresses and control bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "simboard/i2c_bus.h"
#include "simboard/usb.h"

namespace simboard {

class BoardFirmware {
  public:
    enum Request : std::uint8_t {
        boardStatus = 0xDE,  // IN: byte 0 = kStatusReady
        generalRead = 0xE2,  // IN: read `index` bytes from the I2C address in `value`
        kt410Read = 0xE5,    // IN: read `index` bytes from the KT410
        kt410Write = 0xE6,   // OUT: write `index` bytes (pointer first) to the KT410
        kt420Read = 0xE7,
        kt420Write = 0xE8,
        kt430Read = 0xE9,
        kt430Write = 0xEA,
        controlRead = 0xEB,   // IN: the control byte in every byte of `index`
        controlWrite = 0xEC,  // OUT: the control byte in byte 0
    };

    static constexpr std::uint8_t kStatusReady = 0x20;
    static constexpr std::uint8_t kKt410Address = 0x48;
    static constexpr std::uint8_t kKt420Address = 0x29;
    static constexpr std::uint8_t kKt430Address = 0x28;

    // Board control byte bits.
    static constexpr std::uint8_t kVrefExternalKt420 = 0x01;
    static constexpr std::uint8_t kConvstVdd = 0x02;
    static constexpr std::uint8_t kAin34Enable = 0x04;
    static constexpr std::uint8_t kAin12Enable = 0x08;
    static constexpr std::uint8_t kVrefExternalKt430 = 0x10;
    static constexpr std::uint8_t kConvstExternal = 0x80;
    // At power-on all analog inputs are enabled, both sensors use their internal reference and
    // CONVST is tied to Vdd.
    static constexpr std::uint8_t kPowerOnControlByte = kAin12Enable | kAin34Enable | kConvstVdd;

    // The data stage the firmware serves.
    static constexpr std::size_t kMaxDataStage = 64;

    // Standard requests, as the firmware answers them once it has taken endpoint 0.
    enum StandardRequest : std::uint8_t {
        getStatus = 0x00,
        clearFeature = 0x01,
        setFeature = 0x03,
        getDescriptor = 0x06,
        getConfiguration = 0x08,
        setConfiguration = 0x09,
        getInterface = 0x0A,
        setInterface = 0x0B,
    };
    // Where the serial number lies in the EEPROM at 0x51, and what a board without one reports.
    static constexpr std::uint8_t kEepromAddress = 0x51;
    static constexpr std::uint16_t kSerialAt = 0x3FE0;
    static constexpr std::size_t kSerialMax = 30;
    static constexpr const char* kNoSerial = "NO-SERIAL";
    static constexpr const char* kManufacturer = "bridgelink";
    static constexpr const char* kProduct = "KT4x0 evaluation board";

    explicit BoardFirmware(I2cBus& bus) : bus_(bus) {}

    void powerOn() {
        controlByte_ = kPowerOnControlByte;
        configuration_ = 0;
        halted_ = 0;
    }

    // Requests the firmware does not know, or whose transfer a device does not acknowledge, stall.
    TransferResult handle(const SetupPacket& setup, std::span<std::uint8_t> data);
    // Whether SET_FEATURE halted a bulk endpoint (0x02, 0x86).
    bool halted(std::uint8_t endpoint) const { return (halted_ & haltBit(endpoint)) != 0; }

    std::uint8_t controlByte() const { return controlByte_; }
    void setControlByte(std::uint8_t value) { controlByte_ = value; }

  private:
    static std::uint8_t haltBit(std::uint8_t endpoint) {
        return endpoint == 0x02 ? 1 : endpoint == 0x86 ? 2 : 0;
    }
    TransferResult standard(const SetupPacket& setup, std::span<std::uint8_t> data);
    TransferResult descriptor(const SetupPacket& setup, std::span<std::uint8_t> data);
    std::string serialNumber();
    TransferResult sensorRead(std::uint8_t address, const SetupPacket& setup,
                              std::span<std::uint8_t> data);
    TransferResult sensorWrite(std::uint8_t address, const SetupPacket& setup,
                               std::span<std::uint8_t> data);

    I2cBus& bus_;
    std::uint8_t controlByte_ = kPowerOnControlByte;
    std::uint8_t configuration_ = 0;
    std::uint8_t halted_ = 0;
};

}  // namespace simboard
