// What thermctl serve knows about its boards, and its Prometheus text exposition. Acquisition
// threads publish one board's state after each cycle; the HTTP server renders all of them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitor_cycle.h"
#include "register_model.h"

namespace thermctl {

// Seconds of one board's whole cycle (every chosen sensor once), as a cumulative histogram.
struct CycleHistogram {
    static constexpr std::array<double, 10> kBounds{0.005, 0.01, 0.025, 0.05, 0.1,
                                                    0.25,  0.5,  1.0,   2.5,  5.0};
    std::array<std::uint64_t, kBounds.size()> buckets{};  // observations <= bound, cumulative
    std::uint64_t count = 0;
    double sum = 0.0;

    void observe(double seconds);
};

struct SensorState {
    thermbench::SensorModel model = thermbench::SensorModel::KT410;
    // The last cycle's reading; empty when that cycle failed, so nothing stale is shown.
    std::optional<thermbench::MonitorReading> reading;
    std::optional<double> lastSuccessUnixSeconds;
};

// Why a board's cycle failed, as the reason label of thermctl_cycle_failures_total shows it.
enum class FailureReason {
    missing,   // nothing at the board's location (unplugged, or never found)
    busy,      // another program held the board's lock for longer than serve waits
    transfer,  // a USB transfer failed
    overrun,   // the cycle took longer than the interval
};
inline constexpr std::size_t kFailureReasons = 4;
const char* reasonText(FailureReason reason);

struct BoardState {
    int board = 0;             // device number, -1 for a board found by its location
    std::string label;         // the board label: the device number, serial number or location
    std::string location;      // bus and port path, empty until the board has been seen
    std::string serial;        // the board's serial number, once seen; empty when it has none
    std::string manufacturer;  // the board's own names, once seen; empty when it has none
    std::string product;
    bool cycled = false;  // at least one cycle has run
    bool up = false;      // the last cycle succeeded on every sensor
    std::optional<FailureReason> lastFailure;
    std::uint64_t transferFailures = 0;  // sensor cycles ended by a failed transfer
    std::array<std::uint64_t, kFailureReasons> cycleFailures{};  // board cycles, by reason
    CycleHistogram cycleSeconds;
    std::vector<SensorState> sensors;
};

class MetricsStore {
  public:
    // One slot per board, in the order given; returns the slot. Boards may be added while the
    // store is served.
    std::size_t addBoard(int board);
    std::size_t addBoard(const std::string& label);
    void publish(std::size_t slot, const BoardState& state);
    BoardState board(std::size_t slot) const;
    std::size_t boardCount() const;

    // The text exposition format, version 0.0.4.
    std::string render() const;

  private:
    mutable std::mutex mutex_;
    std::vector<BoardState> boards_;
};

// The name of an analog input as the live view labels it, lower case: "ain1".."ain4", or "ain"
// for the KT430's one input.
std::string inputLabel(thermbench::SensorModel model, std::size_t slot);

}  // namespace thermctl
