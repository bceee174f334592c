#include "simboard/ambient.h"

#include <cmath>
#include <numbers>

namespace simboard {

namespace {

// A cheap, stateless hash, so that the same instant always gives the same noise.
double noiseUnit(double seconds, std::uint32_t stream) {
    std::uint64_t x = static_cast<std::uint64_t>(std::llround(seconds * 1000.0));
    x ^= static_cast<std::uint64_t>(stream) * 0x9E3779B97F4A7C15ULL;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    x ^= x >> 33;
    return static_cast<double>(x >> 11) / static_cast<double>(1ULL << 53) * 2.0 - 1.0;
}

}  // namespace

double AmbientModel::celsiusAt(double seconds, std::uint32_t stream) const {
    if (fixed_) return *fixed_;
    const double middle = (sweep_.lowCelsius + sweep_.highCelsius) / 2.0;
    const double amplitude = (sweep_.highCelsius - sweep_.lowCelsius) / 2.0;
    const double phase = 2.0 * std::numbers::pi * seconds / sweep_.periodSeconds;
    // Start at the low end, so that a fresh demo begins cool and warms through the setpoints.
    return middle - amplitude * std::cos(phase) + sweep_.noiseCelsius * noiseUnit(seconds, stream);
}

}  // namespace simboard
