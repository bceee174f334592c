// The temperature the board's sensors sit in.
#pragma once

#include <cstdint>
#include <optional>

namespace simboard {

class AmbientModel {
  public:
    // Sweep between low and high, one full cycle per period (seconds).
    struct Sweep {
        double lowCelsius = 40.0;
        double highCelsius = 85.0;
        double periodSeconds = 240.0;
        double noiseCelsius = 0.15;  // peak, uniform
    };

    AmbientModel() = default;
    explicit AmbientModel(Sweep sweep) : sweep_(sweep) {}

    // Temperature at a time in seconds since power-on; `stream` decorrelates the noise of
    // sensors sampling at the same moment.
    double celsiusAt(double seconds, std::uint32_t stream = 0) const;

    void fix(double celsius) { fixed_ = celsius; }
    void sweep(Sweep sweep) {
        fixed_.reset();
        sweep_ = sweep;
    }
    std::optional<double> fixedCelsius() const { return fixed_; }
    const Sweep& sweepSettings() const { return sweep_; }

  private:
    Sweep sweep_;
    std::optional<double> fixed_;
};

}  // namespace simboard
