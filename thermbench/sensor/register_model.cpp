/*
 * Converts between register codes and degrees Celsius or volts, and looks sensors and registers up
 * in the constant tables kSensors and kRegisters. Temperature and setpoint fields are masked, then
 * decoded as two's complement; setpointRegisterValue goes the other way through negate9Bit. An
 * unknown address or pointer gives nullptr, and a setpoint that cannot be encoded gives nullopt.
 */
#include "register_model.h"

#include <cmath>

#include "program_state.h"

namespace thermbench {

// The enumerator is the array index, so kSensors must keep the order of SensorModel.
const SensorInfo& sensorInfo(SensorModel model) {
    return kSensors[static_cast<std::size_t>(model)];
}

const SensorInfo* sensorAt(std::int16_t address) {
    for (const auto& sensor : kSensors) {
        if (sensor.address == address) return &sensor;
    }
    return nullptr;
}

const RegisterInfo* registerInfo(int pointer) {
    if (pointer < 0 || pointer >= static_cast<int>(kRegisters.size())) return nullptr;
    return &kRegisters[static_cast<std::size_t>(pointer)];
}

bool isTwoByteRegister(int pointer) {
    const RegisterInfo* info = registerInfo(pointer);
    return info != nullptr && info->bytes == 2;
}

BitNames bitNames(int pointer) {
    switch (pointer) {
        case Configuration1Register:
            return {"ShtDwn", "Cmp/Int", "OTI Pol.", "F0",    "F1",
                    "ChX",    "ChX",     "ChX",      "Bit 8", "Bit 9"};
        case Configuration2Register:
            return {"Unused", "Unused", "Unused", "Unused", "Unused",
                    "Unused", "Test1",  "Mode",   "Bit 8",  "Bit 9"};
        default:
            return {"Bit 0", "Bit 1", "Bit 2", "Bit 3", "Bit 4",
                    "Bit 5", "Bit 6", "Bit 7", "Bit 8", "Bit 9"};
    }
}

double temperatureFromField(int field) {
    field &= 0x3FF;
    // 0x3FF becomes -(0 + 1) * 0.25 = -0.25, and 0x200 becomes -(511 + 1) * 0.25 = -128.
    if (field >= 512) return -((field ^ 0x3FF) + 1) * 0.25;
    return field * 0.25;
}

double setpointFromField(int field) {
    field &= 0x1FF;
    return (field & 0x100 ? field - 512 : field) * 0.5;
}

std::optional<std::int32_t> setpointRegisterValue(double celsius) {
    const double halves = celsius * 2.0;
    // NaN and infinities must be refused before the cast to int; 20.3 C gives 40.6 halves and
    // fails the whole-number test.
    if (!std::isfinite(halves) || halves != std::floor(halves) || halves < -256.0 ||
        halves > 255.0) {
        return std::nullopt;
    }
    int count = static_cast<int>(halves);
    // -0.5 C is count -1: negate9Bit(1) gives 0x1FF, and times 128 that is 0xFF80.
    if (count < 0) count = negate9Bit(-count);
    return count * 128;
}

double adcVolts(int code) {
    return code * 2.5 / 1024.0;
}

float adcVoltsRounded(int code) {
    // code * 2.5 / 1024 V is code * 250 / 1024 hundredths; round that half away from zero.
    const long hundredths = (static_cast<long>(code) * 250 * 2 + 1024) / 2048;
    return static_cast<float>(hundredths / 100.0);
}

int negate9Bit(int value) {
    // Zero gives 0x200, which needs a tenth bit; setpointRegisterValue therefore negates only
    // counts below zero.
    return (value ^ 0x1FF) + 1;
}

void Negate9Bit(ProgramState& state) {
    state.RegisterValue = negate9Bit(state.RegisterValue);
}

std::optional<std::string> rawValueProblem(int pointer, std::int32_t value) {
    if ((pointer == ThystRegister || pointer == OtiRegister) && (value & 0x7F) != 0)
        return "the low 7 bits of a setpoint are always 0 (a step is 0x80, 0.5 C)";
    return std::nullopt;
}

}  // namespace thermbench
