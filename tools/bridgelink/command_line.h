// Argument parsing and result texts of the bridgelink tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bridgelink_tool {

// Decimal or 0x-prefixed hexadecimal, within [low, high].
std::optional<long> parseNumber(std::string_view text, long low, long high);

// Hex bytes: "0a0b0c", "0a 0b 0c", "0a:0b:0c" or "0x0a,0x0b".
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text);

std::string formatHexBytes(const std::uint8_t* bytes, std::size_t count);

// "0 Success", "-7 VendorRequestFailed", ... for the codes of the device and transfer exports.
std::string describeResult(std::int16_t code);

}  // namespace bridgelink_tool
