/*
 * Turns user-supplied words into register pointers, sensor models and raw register values, and
 * formats raw values for display. A register word becomes a pointer from 0 to 5, and that pointer
 * then decides how a value is checked or printed. The parsers report failure through an empty
 * optional; value parsing also fills in a message for the user.
 */
#include "register_arguments.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli.h"

namespace thermctl {

using namespace thermbench;

namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    // The unsigned char parameter matters: std::tolower is undefined for most negative values,
    // which UTF-8 bytes become where char is signed.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace

std::optional<int> parseRegister(std::string_view text) {
    static const struct {
        const char* name;
        int pointer;
    } kNames[] = {
        {"temperature", 0},    {"temp", 0}, {"config1", 1}, {"configuration1", 1}, {"cfg1", 1},
        {"thyst", 2},          {"oti", 3},  {"adc", 4},     {"config2", 5},        {"cfg2", 5},
        {"configuration2", 5},
    };
    const std::string name = lower(text);
    for (const auto& entry : kNames) {
        if (name == entry.name) return entry.pointer;
    }
    // Reached only when no name matches; the 0 to 5 bound keeps the narrowing to int lossless.
    if (const auto number = common::parseNumber(text, 0, 5)) return static_cast<int>(*number);
    return std::nullopt;
}

std::optional<SensorModel> parseSensor(std::string_view text) {
    std::string name = lower(text);
    // A bare three-character model gets the prefix, so "430" is looked up as "kt430".
    if (name.size() == 3) name = "kt" + name;
    for (const auto& sensor : kSensors) {
        if (name == lower(sensor.name)) return sensor.model;
    }
    return std::nullopt;
}

std::optional<std::int32_t> parseRegisterValue(int pointer, std::string_view text,
                                               std::string& error) {
    const RegisterInfo* info = registerInfo(pointer);
    if (info == nullptr) {
        error = "no such register";
        return std::nullopt;
    }
    if (!info->writable) {
        error = std::string(info->name) + " is read-only";
        return std::nullopt;
    }
    const bool setpoint = pointer == ThystRegister || pointer == OtiRegister;
    std::string_view number = text;
    // Tested before the plain C, which also matches this ending: the other order would leave "70°"
    // from "70°C".
    if (number.ends_with("°C")) {
        number.remove_suffix(std::string_view("°C").size());
    } else if (number.ends_with("C") || number.ends_with("c")) {
        number.remove_suffix(1);
    } else {
        number = {};
    }
    // Without a suffix, or with nothing before it, number is empty and the whole text is read as a
    // raw value below.
    if (!number.empty()) {
        if (!setpoint) {
            error = "only the setpoints take a temperature";
            return std::nullopt;
        }
        // These bounds are deliberately loose; setpointRegisterValue decides what fits, and both
        // kinds of failure share one message.
        const auto celsius = common::parseDecimal(number, -1e9, 1e9);
        const auto value = celsius ? setpointRegisterValue(*celsius) : std::nullopt;
        if (!value) error = "a setpoint is a multiple of 0.5 C from -128.0C to 127.5C";
        return value;
    }
    const long limit = info->bytes == 2 ? 0xFFFF : 0xFF;
    const auto value = common::parseNumber(text, 0, limit);
    if (!value) {
        error = std::string(info->name) + " takes a value from 0 to " +
                (limit == 0xFF ? "0xFF" : "0xFFFF") +
                (setpoint ? ", or a temperature such as 70C" : "");
        return std::nullopt;
    }
    // The value is at most 0xFFFF by now, so the casts cannot overflow; this check can still
    // reject it for the particular register.
    if (const auto problem = rawValueProblem(pointer, static_cast<std::int32_t>(*value))) {
        error = *problem;
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::string describeRegister(int pointer, std::int32_t raw) {
    char text[64];
    switch (pointer) {
        case TemperatureRegister:
            // The low six bits are dropped: 0x1900 >> 6 is 100, printed as 25.00 °C.
            std::snprintf(text, sizeof text, "0x%04X\t%.2f °C", raw,
                          temperatureFromField(raw >> 6));
            break;
        case ThystRegister:
        case OtiRegister:
            std::snprintf(text, sizeof text, "0x%04X\t%.1f °C", raw, setpointFromField(raw >> 7));
            break;
        case AdcRegister:
            std::snprintf(text, sizeof text, "0x%04X\t%.4f V", raw, adcVolts(raw >> 6));
            break;
        default: {
            std::string bits;
            // Highest bit first, so 0x41 gives 01000001.
            for (int bit = 7; bit >= 0; --bit)
                bits += (raw >> bit) & 1 ? '1' : '0';
            std::snprintf(text, sizeof text, "0x%02X\t0b%s", raw, bits.c_str());
            break;
        }
    }
    return text;
}

}  // namespace thermctl
