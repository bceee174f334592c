// One board of thermctl serve: runs the monitoring cycle of each chosen sensor and publishes
// what it read. The board is held by its location (bus and port path), looked up once from its
// device number; every request of a cycle is pinned to that location, so that a board unplugged
// or renumbered in the middle of a cycle makes the cycle fail instead of reading another board.
// A cycle that fails (board missing, busy in another program, a failed transfer, or longer than
// the interval) marks the board down and withdraws its readings; the next cycle tries again, so
// a board that comes back is picked up without a restart.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridgelink_binding.h"
#include "link_new_com_port.h"
#include "metrics.h"
#include "program_state.h"
#include "usb_utils.h"

namespace thermctl {

struct BoardClaims {
    std::mutex mutex;
    std::set<std::string> locations;
    std::set<std::string> serials;  // boards followed by serial number, wherever they are
};

// A board's serial number, as its identity.
struct SerialNumber {
    std::string text;
};

class BoardPoller {
  public:
    // board: the device number shown in the metrics, as bridgelink list showed it at start.
    // location: where that board is plugged, when known; else looked up at the first cycle.
    // serial: that board's serial number, when known (shown, not followed).
    // interval: the time a cycle may take; a lock held elsewhere is waited for at most this
    // long and at most a second.
    BoardPoller(int board, std::vector<thermbench::SensorModel> sensors, MetricsStore& store,
                std::chrono::steady_clock::duration interval = std::chrono::seconds(1),
                std::string location = {}, std::string serial = {});
    // A board found by its location, labelled by it.
    BoardPoller(const std::string& location, std::vector<thermbench::SensorModel> sensors,
                MetricsStore& store,
                std::chrono::steady_clock::duration interval = std::chrono::seconds(1));
    // A board found by its serial number wherever it is plugged, labelled by it: unplugged and
    // plugged into another port, it keeps its series. location: where it is now, when known.
    BoardPoller(SerialNumber serial, std::vector<thermbench::SensorModel> sensors,
                MetricsStore& store,
                std::chrono::steady_clock::duration interval = std::chrono::seconds(1),
                std::string location = {});
    BoardPoller(const BoardPoller&) = delete;
    BoardPoller& operator=(const BoardPoller&) = delete;

    int board() const { return board_; }
    // The board label of its metrics: the device number, the serial number or the location.
    const std::string& label() const { return state_.label; }
    // Shared by the boards of one serve: the locations already followed, or seen at start. A
    // board named by a number that was missing at start then takes a board plugged in later
    // that nobody follows, never one whose device number has shifted onto its number.
    void shareClaims(std::shared_ptr<BoardClaims> claims);
    // The bus and port path followed, empty until the board has been seen.
    const std::string& location() const { return location_; }
    // One cycle over every sensor; publishes the board's state.
    void cycle();
    // Whether the last cycle ran and why it failed; nullopt when it succeeded.
    bool cycled() const { return state_.cycled; }
    std::optional<FailureReason> lastFailure() const { return state_.lastFailure; }

  private:
    BoardPoller(int board, std::vector<thermbench::SensorModel> sensors, MetricsStore& store,
                std::chrono::steady_clock::duration interval, std::string location,
                std::string serial, bool bySerial);
    // Finds the board's location from its device number, once.
    bool locate();
    void learnSerial();
    // The serial number and names of the board the report lists at `i`.
    void learnIdentity(const bridgelink::DeviceReport& report, std::size_t i);
    // A board followed by serial number that has gone lets go of its location, so that it is
    // found again wherever it comes back.
    void letGo();
    // Runs one sensor's cycle; the reason when it failed.
    std::optional<FailureReason> cycleSensor(SensorState& sensor);

    int board_;
    std::string location_;
    std::string serial_;        // the identity followed, for a board found by serial number
    bool serialKnown_ = false;  // state_.serial and the names read from the board at location_
    std::shared_ptr<BoardClaims> claims_;
    std::chrono::steady_clock::duration interval_;
    MetricsStore& store_;
    std::size_t slot_;
    BoardState state_;
    thermbench::ProgramState program_;
    thermbench::BridgelinkBinding binding_;
    thermbench::USB_Utils usb_;
    thermbench::LinkNewComPort link_;
    std::int16_t failureCode_ = 0;
    // Each sensor keeps its own over-temperature state, as one live view per sensor would.
    std::array<std::int16_t, 3> otiActive_{};
    // A cycle that failed may have left an analog channel selected.
    std::array<bool, 3> interrupted_{};
};

}  // namespace thermctl
