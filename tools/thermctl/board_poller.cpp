#include "board_poller.h"

#include <bridgelink/bridgelink.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "monitor_cycle.h"

namespace thermctl {

using namespace thermbench;

BoardPoller::BoardPoller(int board, std::vector<SensorModel> sensors, MetricsStore& store,
                         std::chrono::steady_clock::duration interval, std::string location,
                         std::string serial)
    : BoardPoller(board, std::move(sensors), store, interval, std::move(location),
                  std::move(serial), false) {}

BoardPoller::BoardPoller(int board, std::vector<SensorModel> sensors, MetricsStore& store,
                         std::chrono::steady_clock::duration interval, std::string location,
                         std::string serial, bool bySerial)
    : board_(board),
      location_(std::move(location)),
      serial_(bySerial ? serial : std::string()),
      interval_(interval),
      store_(store),
      slot_(board >= 0 ? store.addBoard(board)
            : bySerial ? store.addBoard(serial_)
                       : store.addBoard(location_)),
      usb_(program_, binding_, [this](std::int16_t code) { failureCode_ = code; }),
      link_(program_, usb_) {
    state_.board = board;
    state_.label = board >= 0 ? std::to_string(board) : bySerial ? serial_ : location_;
    state_.location = location_;
    serialKnown_ = !serial.empty();
    state_.serial = std::move(serial);
    for (const auto model : sensors) {
        SensorState sensor;
        sensor.model = model;
        state_.sensors.push_back(sensor);
    }
    usb_.setLockWait(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(interval_),
                              BoardLock::kDefaultWait));
    if (!location_.empty()) usb_.pinBoard(location_);
}

BoardPoller::BoardPoller(const std::string& location, std::vector<SensorModel> sensors,
                         MetricsStore& store, std::chrono::steady_clock::duration interval)
    : BoardPoller(-1, std::move(sensors), store, interval, location) {}

BoardPoller::BoardPoller(SerialNumber serial, std::vector<SensorModel> sensors, MetricsStore& store,
                         std::chrono::steady_clock::duration interval, std::string location)
    : BoardPoller(-1, std::move(sensors), store, interval, std::move(location),
                  std::move(serial.text), true) {}

void BoardPoller::shareClaims(std::shared_ptr<BoardClaims> claims) {
    claims_ = std::move(claims);
    std::lock_guard lock(claims_->mutex);
    if (!location_.empty()) claims_->locations.insert(location_);
    if (!serial_.empty()) claims_->serials.insert(serial_);
}

void BoardPoller::learnSerial() {
    try {
        const auto report = binding_.deviceReport();
        for (std::size_t i = 0; i < report.devices.size(); ++i) {
            const auto& device = report.devices[i];
            if (device.deviceIndex < 0 || bridgelink::portPathText(device) != location_) continue;
            learnIdentity(report, i);
        }
    } catch (const std::exception&) {
        // The library does not load: the cycle will say so.
    }
}

void BoardPoller::learnIdentity(const bridgelink::DeviceReport& report, std::size_t i) {
    state_.serial = bridgelink::ownSerial(report.devices[i]);
    const auto& names = report.names[i];
    state_.manufacturer.assign(names.manufacturer,
                               strnlen(names.manufacturer, sizeof names.manufacturer));
    state_.product.assign(names.product, strnlen(names.product, sizeof names.product));
    serialKnown_ = true;
}

bool BoardPoller::locate() {
    if (!location_.empty()) {
        // Placed before it was read: its serial number is learnt once it is there.
        if (!serialKnown_) learnSerial();
        return true;
    }
    try {
        const auto report = binding_.deviceReport();
        if (!report.described) {
            // A library with only the original exports tells no locations: the board is the
            // number the user named, unpinned, as every request of such a library is.
            for (const auto& device : report.devices) {
                if (board_ >= 0 && device.deviceIndex == board_) return true;
            }
            return false;
        }
        for (std::size_t i = 0; i < report.devices.size(); ++i) {
            const auto& device = report.devices[i];
            if (device.deviceIndex < 0) continue;
            const std::string location = bridgelink::portPathText(device);
            if (!serial_.empty()) {
                // The board is its serial number: its location is taken whoever saw it first.
                if (bridgelink::ownSerial(device) != serial_) continue;
                if (claims_) {
                    std::lock_guard lock(claims_->mutex);
                    claims_->locations.insert(location);
                }
            } else if (claims_) {
                // The first board plugged in that was not there at start and nobody follows,
                // by location or by serial number.
                std::lock_guard lock(claims_->mutex);
                if (claims_->serials.count(bridgelink::ownSerial(device))) continue;
                if (!claims_->locations.insert(location).second) continue;
            } else if (device.deviceIndex != board_) {
                continue;
            }
            location_ = location;
            state_.location = location_;
            learnIdentity(report, i);
            usb_.pinBoard(location_);
            return true;
        }
    } catch (const std::exception&) {
        // The library does not load: the board counts as missing.
    }
    return false;
}

std::optional<FailureReason> BoardPoller::cycleSensor(SensorState& sensor) {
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
    } catch (const BoardBusy&) {
        // Nothing was sent: the channel is as the last cycle left it.
        sensor.reading.reset();
        return FailureReason::busy;
    } catch (const std::exception&) {
        // TransferFailed, or the library gone: the reading is withdrawn, never shown stale.
        sensor.reading.reset();
        interrupted_[index] = true;
        return failureCode_ == NoDevice ? FailureReason::missing : FailureReason::transfer;
    }
    otiActive_[index] = program_.OtiActive;
    return std::nullopt;
}

void BoardPoller::letGo() {
    if (serial_.empty() || location_.empty()) return;
    if (claims_) {
        std::lock_guard lock(claims_->mutex);
        claims_->locations.erase(location_);
    }
    location_.clear();
    serialKnown_ = false;
    // Where it was is no longer where it is.
    state_.location.clear();
}

void BoardPoller::cycle() {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + interval_;
    usb_.setAccessDeadline(deadline);
    std::optional<FailureReason> failure;
    if (!locate()) failure = FailureReason::missing;
    for (auto& sensor : state_.sensors) {
        if (failure == FailureReason::missing || failure == FailureReason::busy) {
            // The board is not there for anyone: the other sensors would only wait or fail too.
            sensor.reading.reset();
            continue;
        }
        const auto sensorFailure = cycleSensor(sensor);
        if (sensorFailure == FailureReason::transfer) ++state_.transferFailures;
        if (sensorFailure && !failure) failure = sensorFailure;
    }
    const auto end = std::chrono::steady_clock::now();
    if (!failure && end > deadline) failure = FailureReason::overrun;
    if (failure) {
        // A failed transfer takes only its sensor's reading; a board that is gone, held
        // elsewhere or too slow has no reading that is current.
        if (*failure != FailureReason::transfer) {
            for (auto& sensor : state_.sensors)
                sensor.reading.reset();
        }
        ++state_.cycleFailures[static_cast<std::size_t>(*failure)];
        if (*failure == FailureReason::missing) letGo();
    }
    const double unixNow =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (auto& sensor : state_.sensors) {
        if (sensor.reading) sensor.lastSuccessUnixSeconds = unixNow;
    }
    state_.cycleSeconds.observe(std::chrono::duration<double>(end - start).count());
    state_.up = !failure;
    state_.lastFailure = failure;
    state_.cycled = true;
    store_.publish(slot_, state_);
}

}  // namespace thermctl
