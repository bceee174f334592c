// What the program knows about the three sensor models: addresses, request pairs, register map,
// bit names and the conversions between register codes, degrees Celsius and volts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace thermbench {

struct ProgramState;

enum class SensorModel { KT410, KT420, KT430 };

struct SensorInfo {
    SensorModel model;
    std::string_view name;     // "KT410"
    std::int16_t address;      // I2C address, the value of DeviceAddress
    std::uint8_t readRequest;  // vendor request codes of the board
    std::uint8_t writeRequest;
    int registerCount;  // pointers 0 to registerCount - 1
    int analogInputs;   // 0, 4 or 1
};

inline constexpr std::array<SensorInfo, 3> kSensors{{
    {SensorModel::KT410, "KT410", 0x48, 0xE5, 0xE6, 4, 0},
    {SensorModel::KT420, "KT420", 0x29, 0xE7, 0xE8, 6, 4},
    {SensorModel::KT430, "KT430", 0x28, 0xE9, 0xEA, 6, 1},
}};

const SensorInfo& sensorInfo(SensorModel model);
// Routing by DeviceAddress; nullptr for an address that names no sensor.
const SensorInfo* sensorAt(std::int16_t address);
// Index into ShutdownFlags.
inline std::size_t flagIndex(SensorModel model) {
    return static_cast<std::size_t>(model);
}

// The channel the KT430's one input is converted on; the KT420's inputs are channels 1-4.
inline constexpr int kKt430InputChannel = 4;

enum RegisterPointer : std::int16_t {
    TemperatureRegister = 0,
    Configuration1Register = 1,
    ThystRegister = 2,
    OtiRegister = 3,
    AdcRegister = 4,
    Configuration2Register = 5,
};

struct RegisterInfo {
    std::int16_t pointer;
    std::string_view name;  // as shown as the current register
    int bytes;              // 1 or 2
    int fieldBits;          // width of the data field
    int shift;              // power of two from the 16-bit register to the right-aligned field
    bool writable;
};

inline constexpr std::array<RegisterInfo, 6> kRegisters{{
    {0, "Temperature", 2, 10, 6, false},
    {1, "Configuration 1", 1, 8, 8, true},
    {2, "Thyst Setpoint", 2, 9, 7, true},
    {3, "OTI Setpoint", 2, 9, 7, true},
    {4, "ADC Value", 2, 10, 6, false},
    {5, "Configuration 2", 1, 8, 8, true},
}};

// nullptr for pointers outside 0-5.
const RegisterInfo* registerInfo(int pointer);
bool isTwoByteRegister(int pointer);

// Names of bits 0-9 of a register as the register panel shows them.
using BitNames = std::array<std::string_view, 10>;
BitNames bitNames(int pointer);

// Configuration 1 bits.
inline constexpr int kShutdownBit = 0x01;
inline constexpr int kChannelMask = 0xE0;
inline constexpr int kChannelStep = 0x20;

// Temperature, 10-bit two's complement field in quarter degrees: -128.00 to +127.75 C.
double temperatureFromField(int field);
// Setpoint, 9-bit two's complement field in half degrees: -128.0 to +127.5 C.
double setpointFromField(int field);
// Register value (field << 7) for a setpoint in C; nullopt unless a multiple of 0.5 within range.
std::optional<std::int32_t> setpointRegisterValue(double celsius);

// Why a raw value (the register's own layout) cannot be written to the register, or nullopt when
// it can; what every program that writes raw values refuses alike.
std::optional<std::string> rawValueProblem(int pointer, std::int32_t value);
// ADC code 0-1023 to volts with the 2.5 V reference.
double adcVolts(int code);
// Volts in hundredths, rounded half away from zero, computed exactly from the code.
float adcVoltsRounded(int code);

// RegisterValue = (RegisterValue XOR 0x1FF) + 1: the 9-bit negation.
void Negate9Bit(ProgramState& state);
int negate9Bit(int value);

}  // namespace thermbench
