/*
 * Serves the driver layer's scans and device requests from simulated boards instead of USB
 * hardware. A scan takes shared hold of each board present at that moment, and opening a device
 * number passes the same board on, so a device stays usable after its scan is gone. Requests
 * become setup packets or endpoint transfers on the board, and its result is reduced to success or
 * failure.
 */
#include "driver/sim_backend.h"

#include <array>
#include <vector>

#include "driver/fx2_requests.h"

namespace bridgelink::driver {

namespace {

class SimulatedDevice : public Device {
  public:
    explicit SimulatedDevice(std::shared_ptr<simboard::Board> board) : board_(std::move(board)) {}

    std::optional<std::vector<PipeEntry>> pipeInfo() override {
        if (!board_->plugged()) return std::nullopt;
        // A pipe's position in this list is the number endpointOf() later looks up, so both must
        // keep the order of endpoints().
        std::vector<PipeEntry> pipes;
        for (const auto& endpoint : board_->endpoints()) {
            if (pipes.size() == kMaxPipes) break;
            pipes.push_back(
                {endpoint.maxPacketSize, endpoint.address, static_cast<PipeType>(endpoint.type)});
        }
        return pipes;
    }

    bool legacyVendorRequest(const LegacyVendorRecord& record) override {
        // One byte goes out whatever the record's length says. It is a local copy, so a byte the
        // board writes back is dropped.
        std::uint8_t byte = record.data;
        const simboard::SetupPacket setup{requestTypeByte(record), record.request, record.value,
                                          record.index, 1};
        return board_->controlTransfer(setup, {&byte, 1}).ok();
    }

    bool vendorOrClassRequest(const VendorRequestRecord& record,
                              std::span<std::uint8_t> data) override {
        // The length field has 16 bits, so data may hold at most 65535 bytes.
        const simboard::SetupPacket setup{requestTypeByte(record), record.request, record.value,
                                          record.index, static_cast<std::uint16_t>(data.size())};
        return board_->controlTransfer(setup, data).ok();
    }

    bool bulkWrite(std::uint32_t pipe, std::span<const std::uint8_t> data) override {
        const auto endpoint = endpointOf(pipe);
        // Bit 7 of an endpoint address marks IN: 0x02 passes here, 0x86 is refused.
        if (!endpoint || (*endpoint & 0x80)) return false;
        // The board only reads from the span; the transfer signature is shared with IN.
        std::vector<std::uint8_t> copy(data.begin(), data.end());
        const auto result = board_->bulkTransfer(*endpoint, copy);
        // A short write is a failure: 100 of 512 bytes taken returns false.
        return result.ok() && result.length == data.size();
    }

    bool bulkRead(std::uint32_t pipe, std::span<std::uint8_t> data) override {
        const auto endpoint = endpointOf(pipe);
        if (!endpoint || !(*endpoint & 0x80)) return false;
        // Unlike bulkWrite(), the length is not compared, so a shorter transfer that ends ok still
        // succeeds.
        return board_->bulkTransfer(*endpoint, data).ok();
    }

    bool internalRamDownload(std::uint16_t address, std::span<const std::uint8_t> data) override {
        // Each chunk becomes its own vendor OUT request, with the chunk's address in the value
        // field. The copy is needed because controlTransfer() takes writable bytes.
        return downloadInChunks(address, data, [this](std::uint16_t at, auto chunk) {
            std::vector<std::uint8_t> copy(chunk.begin(), chunk.end());
            const simboard::SetupPacket setup{0x40, kFirmwareLoadRequest, at, 0,
                                              static_cast<std::uint16_t>(copy.size())};
            return board_->controlTransfer(setup, copy).ok();
        });
    }

  private:
    std::optional<std::uint8_t> endpointOf(std::uint32_t pipe) const {
        const auto endpoints = board_->endpoints();
        if (pipe >= endpoints.size()) return std::nullopt;
        return endpoints[pipe].address;
    }

    std::shared_ptr<simboard::Board> board_;
};

class SimulatedScan : public Scan {
  public:
    explicit SimulatedScan(simboard::UsbBus& bus) {
        for (int number = 0; number < kDeviceNumbers; ++number) {
            if (bus.present(number)) boards_[number] = bus.board(number);
        }
    }

    // Answers from the moment of the scan: a board unplugged since then still exists here, and
    // only open() notices.
    bool exists(int deviceNumber) const override {
        return deviceNumber >= 0 && deviceNumber < kDeviceNumbers && boards_[deviceNumber];
    }

    std::unique_ptr<Device> open(int deviceNumber, OpenMode) override {
        // A board pulled out since the scan no longer opens.
        if (!exists(deviceNumber) || !boards_[deviceNumber]->plugged()) return nullptr;
        return std::make_unique<SimulatedDevice>(boards_[deviceNumber]);
    }

  private:
    std::array<std::shared_ptr<simboard::Board>, kDeviceNumbers> boards_;
};

}  // namespace

std::unique_ptr<Scan> SimulatedBackend::scan() {
    return std::make_unique<SimulatedScan>(bus_);
}

}  // namespace bridgelink::driver
