// The sensor layer over the real bridge library, loaded by name, serving a simulated board.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "link_new_com_port.h"
#include "program_state.h"
#include "simboard/usb_bus.h"
#include "usb_utils.h"

namespace thermbench::testing {

// One vendor request in a form that tests can compare and print. Equality covers the direction,
// value and index as well as the data.
struct WireRequest {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::vector<std::uint8_t> data;  // OUT: the first index bytes sent; IN: the bytes returned

    bool operator==(const WireRequest&) const = default;
};

// Lets a failed comparison show the request. Bytes are widened to int so they print as numbers,
// and the stream goes back to decimal at the end.
inline std::ostream& operator<<(std::ostream& out, const WireRequest& r) {
    out << (r.requestType & 0x80 ? "IN " : "OUT ") << std::hex << "0x" << int{r.request}
        << " value " << r.value << " index " << r.index << " data";
    for (auto byte : r.data)
        out << ' ' << int{byte};
    return out << std::dec;
}

// 0x40 marks a vendor request to the device; the index doubles as the count of data bytes that
// matter.
inline WireRequest out(std::uint8_t request, std::uint16_t index, std::vector<std::uint8_t> data) {
    return {0x40, request, 0, index, std::move(data)};
}

inline WireRequest in(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                      std::vector<std::uint8_t> data) {
    return {0xC0, request, value, index, std::move(data)};
}

class SensorFixture : public ::testing::Test {
  protected:
    // The bus is shared by the whole process, so boards from an earlier test are removed before
    // this one takes index 0.
    SensorFixture() {
        setenv(simboard::UsbBus::kBoardsVariable, "", 1);
        simboard::UsbBus::process().clear();
        board->setClock([this] { return now; });
        board->ambient().fix(25.0);
        board->powerOn();
        simboard::UsbBus::process().plug(0, board);
    }
    // The bus shares ownership of the board, whose clock reads this fixture's now, so it must let
    // go before the fixture is gone.
    ~SensorFixture() override { simboard::UsbBus::process().clear(); }

    void select(SensorModel model) { state.DeviceAddress = sensorInfo(model).address; }

    // What the board received since the last call, OUT data cut to the count in the index field.
    std::vector<WireRequest> wire() {
        std::vector<WireRequest> result;
        for (const auto& r : board->requests()) {
            WireRequest w{r.setup.requestType, r.setup.request, r.setup.value, r.setup.index,
                          r.data};
            // IN data stays whole, since its index need not be a length: the status read has index
            // 0 and returns one byte.
            if (!(w.requestType & 0x80) && w.data.size() > w.index) w.data.resize(w.index);
            result.push_back(std::move(w));
        }
        board->clearRequests();
        return result;
    }

    simboard::Sensor& sensor(simboard::SensorModel model) { return board->sensor(model); }

    double now = 0.0;
    std::shared_ptr<simboard::Board> board = std::make_shared<simboard::Board>();
    ProgramState state;
    BridgelinkBinding binding;
    std::vector<std::int16_t> failures;
    // Declaration order matters: usb is built from state and binding, link from usb, and failures
    // must outlive the handler that appends to it.
    USB_Utils usb{state, binding, [this](std::int16_t result) { failures.push_back(result); }};
    LinkNewComPort link{state, usb};
};

}  // namespace thermbench::testing
