/*
 * Presents the simulated boards of this process through the driver interface, so that library
 * calls become control and bulk transfers on a Board. A scan copies the bus's board pointers once,
 * and opening a device number from it gives a handle that shares ownership of that board. Pipe
 * numbers are positions in the endpoint list of the active alternate setting, so PipeInfoRequest,
 * which may switch the setting, comes before bulk traffic. A handle keeps the renumeration count
 * it was opened with and refuses requests once the board's count differs, after which the device
 * has to be opened again.
 */
#include "sim_backend.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/fx2_requests.h"
#include "simboard/simulation_settings.h"

namespace simboard {

namespace {

using namespace bridgelink::driver;

class SimulatedDevice : public Device {
  public:
    explicit SimulatedDevice(std::shared_ptr<simboard::Board> board)
        : board_(std::move(board)), renumerations_(board_->renumerations()) {}

    std::optional<std::vector<PipeEntry>> PipeInfoRequest() override {
        if (!board_->plugged() || gone()) return std::nullopt;
        // The setting with the bulk pipes is selected first, as the libusb backend does.
        std::vector<std::vector<PipeEntry>> settings;
        for (const auto& setting : board_->alternateSettings()) {
            auto& pipes = settings.emplace_back();
            for (const auto& endpoint : setting) {
                if (pipes.size() == kMaxPipes) break;
                pipes.push_back({endpoint.maxPacketSize, endpoint.address,
                                 static_cast<PipeType>(endpoint.type)});
            }
        }
        const std::size_t current = board_->alternateSetting();
        const std::size_t chosen = settingWithBulkPipes(settings, current);
        if (chosen != current) {
            // SET_INTERFACE for interface 0, with the setting in wValue. Only a missing device
            // ends the call: a stall is tolerated, because the setting is read back below.
            const simboard::SetupPacket setInterface{0x01, 0x0B, static_cast<std::uint16_t>(chosen),
                                                     0, 0};
            if (board_->controlTransfer(setInterface, {}).status == simboard::UsbStatus::noDevice) {
                return std::nullopt;
            }
        }
        // Read back rather than assumed: if setting 1 was chosen but the board refused it while in
        // setting 0, the pipes of setting 0 are returned.
        const std::size_t active = board_->alternateSetting();
        // No matching setting means a device without pipes, which is an empty list; nullopt is
        // kept for a device that is not there.
        if (active >= settings.size()) return std::vector<PipeEntry>{};
        return settings[active];
    }

    bool LegacyVendorRequest(const LegacyVendorRecord& record) override {
        if (gone()) return false;
        std::uint8_t byte = record.data;
        const simboard::SetupPacket setup{requestTypeByte(record), record.request, record.value,
                                          record.index, 1};
        // The record is const, so a byte the board sends back lands in the local copy and is
        // dropped; the caller learns just success or failure.
        return board_->controlTransfer(setup, {&byte, 1}).ok();
    }

    bool VendorOrClassRequest(const VendorRequestRecord& record,
                              std::span<std::uint8_t> data) override {
        // Cleared before the early return, so that a refused request does not leave the length of
        // the previous one.
        lastMoved_ = 0;
        if (gone()) return false;
        const simboard::SetupPacket setup{requestTypeByte(record), record.request, record.value,
                                          record.index, static_cast<std::uint16_t>(data.size())};
        const auto result = board_->controlTransfer(setup, data);
        lastMoved_ = result.ok() ? result.length : 0;
        return result.ok();
    }

    bool BulkWrite(std::uint32_t pipe, std::span<const std::uint8_t> data) override {
        const auto endpoint = endpointOf(pipe);
        // Bit 7 of an endpoint address means IN. An unknown pipe or one of the wrong direction
        // fails here, without a transfer that the board would count or record.
        if (gone() || !endpoint || (*endpoint & 0x80)) return false;
        // The board only reads from the span; the transfer signature is shared with IN.
        std::vector<std::uint8_t> copy(data.begin(), data.end());
        const auto result = board_->bulkTransfer(*endpoint, copy);
        return result.ok() && result.length == data.size();
    }

    bool BulkRead(std::uint32_t pipe, std::span<std::uint8_t> data) override {
        const auto endpoint = endpointOf(pipe);
        lastMoved_ = 0;
        if (gone() || !endpoint || !(*endpoint & 0x80)) return false;
        const auto result = board_->bulkTransfer(*endpoint, data);
        // A short read succeeds: 10 bytes into a 64-byte span give true, with lastMoved_ at 10.
        lastMoved_ = result.ok() ? result.length : 0;
        return result.ok();
    }

    bool InternalRamDownload(std::uint16_t address, std::span<const std::uint8_t> data) override {
        if (gone()) return false;
        return downloadInChunks(address, data, [this](std::uint16_t at, auto chunk) {
            std::vector<std::uint8_t> copy(chunk.begin(), chunk.end());
            const simboard::SetupPacket setup{0x40, kFirmwareLoadRequest, at, 0,
                                              static_cast<std::uint16_t>(copy.size())};
            return board_->controlTransfer(setup, copy).ok();
        });
    }

  private:
    // Renumerated since it was opened: a new device at the same port, which this handle does
    // not reach.
    bool gone() const { return board_->renumerations() != renumerations_; }

    std::optional<std::uint8_t> endpointOf(std::uint32_t pipe) const {
        const auto endpoints = board_->endpoints();
        if (pipe >= endpoints.size()) return std::nullopt;
        return endpoints[pipe].address;
    }

    // Declared before renumerations_ because members are initialised in this order and the count
    // is read through board_.
    std::shared_ptr<simboard::Board> board_;
    std::uint64_t renumerations_;
};

class SimulatedScan : public Scan {
  public:
    explicit SimulatedScan(simboard::UsbBus& bus) {
        for (int number = 0; number < kDeviceNumbers; ++number) {
            if (bus.present(number)) boards_[number] = bus.board(number);
        }
    }

    bool exists(int deviceNumber) const override {
        return deviceNumber >= 0 && deviceNumber < kDeviceNumbers && boards_[deviceNumber];
    }

    std::unique_ptr<Device> open(int deviceNumber, OpenMode) override {
        // A board pulled out since the scan no longer opens.
        if (!exists(deviceNumber) || !boards_[deviceNumber]->plugged()) return nullptr;
        // The new handle takes the current renumeration count, so opening again reaches a board
        // that has renumerated, even from the same scan.
        return std::make_unique<SimulatedDevice>(boards_[deviceNumber]);
    }

    // Simulated boards sit on a bus 0, which no real host controller has, at the port of their
    // device number. IDs and strings are those the host read when it enumerated the board.
    DeviceDescription describe(int deviceNumber) const override {
        DeviceDescription description;
        const auto& board = boards_[deviceNumber];
        description.ports = {static_cast<std::uint8_t>(deviceNumber)};
        const auto device = board->deviceDescriptor();
        // The descriptor is empty while the board is not enumerated, and the IDs then keep their
        // defaults. The IDs are little-endian: 0x34, 0x12 gives 0x1234.
        if (device.size() == 18) {
            description.vendorId = static_cast<std::uint16_t>(device[8] | device[9] << 8);
            description.productId = static_cast<std::uint16_t>(device[10] | device[11] << 8);
        }
        auto strings = board->usbStrings();
        description.manufacturer = std::move(strings.manufacturer);
        description.product = std::move(strings.product);
        description.serial = std::move(strings.serial);
        // Formatted into a buffer of known size: the one call in this module that the
        // fortified C library checks (its other copies are containers', of unknown size).
        char node[sizeof "simulated board -2147483648"];
        // The literal with the longest int is 27 characters plus the terminator, 28 bytes, so no
        // device number is cut short.
        std::snprintf(node, sizeof node, "simulated board %d", deviceNumber);
        description.node = node;
        return description;
    }

  private:
    std::array<std::shared_ptr<simboard::Board>, kDeviceNumbers> boards_;
};

}  // namespace

std::unique_ptr<bridgelink::driver::Scan> SimulatedBackend::scan() {
    return std::make_unique<SimulatedScan>(bus_);
}

}  // namespace simboard
