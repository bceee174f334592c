// The device numbers 0-7 at which simulated boards are plugged, for one process.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simboard/board.h"

namespace simboard {

class UsbBus {
  public:
    static constexpr int kDeviceNumbers = 8;

    // Environment read by configureFromEnvironment().
    static constexpr const char* kBoardsVariable = "BRIDGELINK_SIM";
    static constexpr const char* kTemperatureVariable = "BRIDGELINK_SIM_TEMP";
    static constexpr const char* kLatencyVariable = "BRIDGELINK_SIM_LATENCY_US";
    static constexpr const char* kFaultsVariable = "BRIDGELINK_SIM_FAULTS";

    // The process's bus, configured from the environment on first use.
    static UsbBus& process();

    // Boards are held by number whether plugged or not; present() also asks the board. A board
    // without a serial number gets its slot's, slotSerial(number).
    static std::string slotSerial(int number);
    void plug(int number, std::shared_ptr<Board> board);
    void remove(int number);
    void clear();
    std::shared_ptr<Board> board(int number) const;
    bool present(int number) const;

    // Replaces the boards with those BRIDGELINK_SIM lists, set up as the other variables say.
    // A malformed variable plugs no board at all, and problem() names it.
    void configureFromEnvironment();
    // Why the environment was refused, empty when it was not.
    std::string problem() const;

    // "0" or "1,3": distinct device numbers 0-7, comma-separated; nullopt when malformed.
    static std::optional<std::vector<int>> parseDeviceNumbers(std::string_view text);
    static std::optional<double> parseTemperature(std::string_view text);
    // One temperature for every board, or a comma list with one per board.
    static std::optional<std::vector<double>> parseTemperatures(std::string_view text,
                                                                std::size_t boards);
    static std::optional<long> parseLatency(std::string_view text);

  private:
    mutable std::mutex mutex_;
    std::array<std::shared_ptr<Board>, kDeviceNumbers> boards_;
    std::string problem_;
};

}  // namespace simboard
