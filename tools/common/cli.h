// Argument helpers shared by the command-line tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// Decimal or 0x-prefixed hexadecimal, within [low, high].
std::optional<long> parseNumber(std::string_view text, long low, long high);

// A decimal number such as "0.5" or "-10.25", finite, within [low, high].
std::optional<double> parseDecimal(std::string_view text, double low, double high);

// "0 Success", "-7 VendorRequestFailed", ... for the result codes of the bridge library.
std::string describeResult(std::int16_t code);

}  // namespace tools
