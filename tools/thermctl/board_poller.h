// One board of thermctl serve: runs the monitoring cycle of each chosen sensor and publishes
// what it read. The board is followed by its USB identity (bus and port path), not by its
// device index alone: indices move when another board goes away, and with one board left every
// index reaches it. A missing board or a failed transfer marks the board down; the next cycle
// looks again, so a board that comes back is picked up without a restart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridgelink_binding.h"
#include "link_new_com_port.h"
#include "metrics.h"
#include "program_state.h"
#include "usb_utils.h"

namespace thermctl {

class BoardPoller {
  public:
    // board: the device number shown in the metrics, as bridgelink list showed it at start.
    BoardPoller(int board, std::vector<thermbench::SensorModel> sensors, MetricsStore& store);
    BoardPoller(const BoardPoller&) = delete;
    BoardPoller& operator=(const BoardPoller&) = delete;

    int board() const { return board_; }
    // The bus and port path followed, empty until the board has been seen.
    const std::string& identity() const { return identity_; }
    // One cycle over every sensor; publishes the board's state.
    void cycle();

  private:
    // The board's device index now; nullopt when it is not present and usable.
    std::optional<std::int16_t> locate();
    // Runs one sensor's cycle; false when a transfer failed.
    bool cycleSensor(SensorState& sensor);

    int board_;
    std::string identity_;
    MetricsStore& store_;
    std::size_t slot_;
    BoardState state_;
    thermbench::ProgramState program_;
    thermbench::BridgelinkBinding binding_;
    thermbench::USB_Utils usb_;
    thermbench::LinkNewComPort link_;
    // Each sensor keeps its own over-temperature state, as one live view per sensor would.
    std::array<std::int16_t, 3> otiActive_{};
    // A cycle that failed may have left an analog channel selected.
    std::array<bool, 3> interrupted_{};
};

}  // namespace thermctl
