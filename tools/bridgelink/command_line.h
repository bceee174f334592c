// Argument parsing and result texts of the bridgelink tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace bridgelink_tool {

using tools::describeResult;
using tools::parseNumber;

// Hex bytes: "0a0b0c", "0a 0b 0c", "0a:0b:0c" or "0x0a,0x0b".
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text);

std::string formatHexBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace bridgelink_tool
