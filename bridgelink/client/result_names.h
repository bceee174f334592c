// The bridge library's result codes as people read them.
#pragma once

#include <cstdint>
#include <string>

namespace bridgelink {

// "0 Success", "-7 VendorRequestFailed", ... for the result codes of the exports.
std::string describeResult(std::int16_t code);

}  // namespace bridgelink
