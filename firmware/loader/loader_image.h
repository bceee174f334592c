// The second-stage loader the firmware download puts into internal RAM from address 0 (built
// from loader.c by build-loader.sh).
#pragma once

#include <array>
#include <cstdint>

namespace bridgelink {

inline constexpr std::size_t kLoaderImageSize = 3456;
// The loader's own vendor request.
inline constexpr std::uint8_t kLoaderRequest = 0xA3;

extern const std::array<std::uint8_t, kLoaderImageSize> LoaderImage;

}  // namespace bridgelink
