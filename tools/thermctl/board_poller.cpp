#include "board_poller.h"

#include <chrono>
#include <exception>
#include <thread>

#include "monitor_cycle.h"

namespace thermctl {

using namespace thermbench;

namespace {

// A board that another program holds for one access lists as busy for a moment.
constexpr int kLocateAttempts = 3;
constexpr auto kBusyPause = std::chrono::milliseconds(5);

}  // namespace

BoardPoller::BoardPoller(int board, std::vector<SensorModel> sensors, MetricsStore& store)
    : board_(board),
      store_(store),
      slot_(store.addBoard(board)),
      usb_(program_, binding_, nullptr),
      link_(program_, usb_) {
    state_.board = board;
    for (const auto model : sensors) {
        SensorState sensor;
        sensor.model = model;
        state_.sensors.push_back(sensor);
    }
}

std::optional<std::int16_t> BoardPoller::locate() {
    for (int attempt = 0; attempt < kLocateAttempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kBusyPause);
        bool busy = false;
        for (const auto& device : binding_.deviceReport().devices) {
            const std::string identity = bridgelink::portPathText(device);
            // Until the board has been seen, it is the one at its device number.
            const bool ours =
                identity_.empty() ? device.deviceIndex == board_ : identity == identity_;
            if (!ours) continue;
            if (device.deviceIndex >= 0) {
                identity_ = identity;
                return device.deviceIndex;
            }
            busy = device.status == BridgelinkDeviceBusy;
        }
        if (!busy) break;
    }
    return std::nullopt;
}

bool BoardPoller::cycleSensor(SensorState& sensor) {
    const std::size_t index = flagIndex(sensor.model);
    program_.DeviceAddress = sensorInfo(sensor.model).address;
    program_.OtiActive = otiActive_[index];
    try {
        if (interrupted_[index]) {
            // Put the temperature channel back, as the interrupted cycle would have.
            program_.RegisterPointer = Configuration1Register;
            link_.ReadRegisterByte();
            if (program_.RegisterValue & ~0x1F) {
                program_.WriteValue = program_.RegisterValue & 0x1F;
                link_.WriteRegister();
            }
            interrupted_[index] = false;
        }
        sensor.reading = RunMonitorCycle(program_, link_);
    } catch (const std::exception&) {
        // TransferFailed, or the library gone: the reading is withdrawn, never shown stale.
        sensor.reading.reset();
        interrupted_[index] = true;
        return false;
    }
    otiActive_[index] = program_.OtiActive;
    return true;
}

void BoardPoller::cycle() {
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::int16_t> index;
    try {
        index = locate();
    } catch (const std::exception&) {
        // The library does not load: the board counts as missing.
    }
    bool allGood = index.has_value();
    if (index) {
        usb_.setDeviceIndex(*index);
        for (auto& sensor : state_.sensors) {
            if (!cycleSensor(sensor)) {
                allGood = false;
                ++state_.transferFailures;
            }
        }
        // Gone or renumbered meanwhile: with one board left every index reaches that board, so
        // what was read may belong to another.
        std::optional<std::int16_t> after;
        try {
            after = locate();
        } catch (const std::exception&) {
        }
        if (after != index) {
            for (auto& sensor : state_.sensors) {
                if (sensor.reading) ++state_.transferFailures;
                sensor.reading.reset();
            }
            allGood = false;
        }
    } else {
        for (auto& sensor : state_.sensors)
            sensor.reading.reset();
        state_.transferFailures += state_.sensors.size();
    }
    const double unixNow =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (auto& sensor : state_.sensors) {
        if (sensor.reading) sensor.lastSuccessUnixSeconds = unixNow;
    }
    state_.cycleSeconds.observe(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state_.up = allGood;
    state_.cycled = true;
    store_.publish(slot_, state_);
}

}  // namespace thermctl
