// Register names, values and their printed form for thermctl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "register_model.h"

namespace thermctl {

// "temperature", "config1", "thyst", "oti", "adc", "config2" (and a few aliases) or 0-5.
std::optional<int> parseRegister(std::string_view text);

// "KT410", "kt420", "430", ...
std::optional<thermbench::SensorModel> parseSensor(std::string_view text);

// The value to write to a register, in its own layout: a number (0x3200, 12800) or, for a
// setpoint, a temperature ("70C", "-0.5C"). Sets error and returns nullopt when it does not fit.
std::optional<std::int32_t> parseRegisterValue(int pointer, std::string_view text,
                                               std::string& error);

// "0x1900\t25.00 °C": the raw register and what it means.
std::string describeRegister(int pointer, std::int32_t raw);

}  // namespace thermctl
