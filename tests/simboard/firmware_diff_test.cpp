// The executed board firmware against the C++ model it replaced: the same requests to two boards,
// one running the firmware image, one playing it with the model, must give the same results,
// data and stalls, and leave the sensors and the control byte in the same state. A third board
// runs the firmware without skipping the passes of its waiting loops: after every request its
// core must be where the skipping one is, instruction count included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "simboard/board.h"

namespace simboard::testing {
namespace {

struct Request {
    SetupPacket setup;
    std::vector<std::uint8_t> out;  // OUT data stage (resized to wLength)
};

struct Outcome {
    UsbStatus status = UsbStatus::ok;
    std::size_t length = 0;
    std::vector<std::uint8_t> in;  // IN bytes that came back

    bool operator==(const Outcome&) const = default;
};

std::string describe(const Outcome& o) {
    std::string text = toString(o.status) + std::string(" ") + std::to_string(o.length) + ":";
    for (std::uint8_t b : o.in) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", b);
        text += hex;
    }
    return text;
}

Request in(std::uint8_t request, std::uint16_t index, std::uint16_t length = 64,
           std::uint16_t value = 0) {
    return {{0xC0, request, value, index, length}, {}};
}

Request out(std::uint8_t request, std::uint16_t index, std::vector<std::uint8_t> bytes,
            std::uint16_t length = 64) {
    return {{0x40, request, 0, index, length}, std::move(bytes)};
}

class FirmwareDiffTest : public ::testing::Test {
  protected:
    FirmwareDiffTest() {
        unskipped.core().cpu().setLoopSkipping(false);
        // Its construction enumerated it before skipping could be turned off.
        skippedAtStart = unskipped.core().cpu().skipped();
        for (Board* board : {&executed, &model, &unskipped}) {
            board->setClock([this] { return now; });
            board->ambient().fix(27.25);
            board->powerOn();
        }
    }

    Outcome send(Board& board, const Request& request) {
        std::vector<std::uint8_t> data = request.out;
        data.resize(request.setup.length, 0xA5);
        const auto result = board.controlTransfer(request.setup, data);
        Outcome outcome{result.status, result.length, {}};
        if (request.setup.deviceToHost()) {
            outcome.in.assign(data.begin(), data.begin() + static_cast<long>(result.length));
        }
        return outcome;
    }

    // The request on all boards; the outcomes must agree. Time moves on after each.
    Outcome both(const Request& request) {
        const Outcome a = send(executed, request);
        const Outcome b = send(model, request);
        EXPECT_EQ(send(unskipped, request), a);
        expectSameCore();
        const auto& s = request.setup;
        EXPECT_EQ(a, b) << "request " << std::hex << int(s.requestType) << " " << int(s.request)
                        << " value " << s.value << " index " << s.index << " length " << s.length
                        << ": executed " << describe(a) << ", model " << describe(b);
        now += 0.03;
        return a;
    }

    // The 8051 of the board that skips and the one that runs every instruction.
    void expectSameCore() {
        const Mcs51& a = executed.core().cpu();
        const Mcs51& b = unskipped.core().cpu();
        EXPECT_EQ(a.instructions(), b.instructions());
        EXPECT_EQ(a.pc(), b.pc());
        for (int address = 0; address < 256; ++address) {
            const auto at = static_cast<std::uint8_t>(address);
            EXPECT_EQ(a.iram(at), b.iram(at)) << "internal RAM " << address;
            if (address >= 0x80) {
                EXPECT_EQ(a.sfr(at), b.sfr(at)) << "SFR " << address;
            }
        }
        EXPECT_TRUE(std::ranges::equal(executed.core().externalMemory(),
                                       unskipped.core().externalMemory()));
        EXPECT_EQ(b.skipped(), skippedAtStart);
    }

    // Registers and output pins of every sensor, and the control byte.
    void expectSameState() {
        for (auto model_ : {SensorModel::KT410, SensorModel::KT420, SensorModel::KT430}) {
            for (std::uint8_t pointer = 0; pointer < 6; ++pointer) {
                EXPECT_EQ(executed.sensor(model_).registerValue(pointer),
                          model.sensor(model_).registerValue(pointer))
                    << toString(model_) << " register " << int(pointer);
            }
            EXPECT_EQ(executed.sensor(model_).pointer(), model.sensor(model_).pointer());
            EXPECT_EQ(executed.sensor(model_).overTemperature(),
                      model.sensor(model_).overTemperature());
        }
        EXPECT_EQ(executed.controlByte(), model.controlByte());
    }

    double now = 0.0;
    Board executed;
    Board model{Board::Firmware::model};
    Board unskipped;
    std::uint64_t skippedAtStart = 0;
};

constexpr std::uint8_t kReads[] = {0xE5, 0xE7, 0xE9};
constexpr std::uint8_t kWrites[] = {0xE6, 0xE8, 0xEA};
constexpr std::uint8_t kAddresses[] = {0x48, 0x29, 0x28};

TEST_F(FirmwareDiffTest, EveryRegisterOfEverySensorThroughEveryReadRequest) {
    for (int s = 0; s < 3; ++s) {
        for (std::uint8_t pointer = 0; pointer < 7; ++pointer) {
            SCOPED_TRACE(::testing::Message() << "sensor " << s << " pointer " << int(pointer));
            both(out(kWrites[s], 1, {pointer}));
            for (std::uint16_t count : {0, 1, 2, 3, 5})
                both(in(kReads[s], count, 64, pointer));
            both(in(0xE2, 2, 64, kAddresses[s]));
            both(in(0xE2, 2, 64, kAddresses[s] | 0x80));  // only 7 address bits count
        }
    }
    expectSameState();
    // The firmware waited on the two-wire controller, most of those waits skipped.
    EXPECT_GT(executed.core().cpu().skipped(), executed.core().cpu().instructions() / 2);
}

TEST_F(FirmwareDiffTest, SetpointAndConfigurationWrites) {
    const std::vector<std::vector<std::uint8_t>> writes = {
        {2, 0x3C, 0x00}, {3, 0x46, 0x80}, {3, 0x0C}, {2, 0xF6, 0x7F, 0x12},
        {1, 0x20},       {1, 0x40, 0x99}, {1, 0x62}, {1, 0x80},
        {1, 0x1A},       {5, 0xC0},       {5, 0x3F}, {0, 0x12, 0x34},
        {4, 0x55, 0x66}, {1, 0x01},       {1, 0x00}, {6, 0x01},
    };
    for (int s = 0; s < 3; ++s) {
        for (const auto& bytes : writes) {
            SCOPED_TRACE(::testing::Message() << "sensor " << s << " pointer " << int(bytes[0]));
            both(out(kWrites[s], static_cast<std::uint16_t>(bytes.size()), bytes));
            both(in(kReads[s], 2));
        }
        // With the channel on an analog input, conversions read the control byte's switches.
        both(out(0xEC, 2, {0x0A, 0x0A}));
        both(out(kWrites[s], 2, {1, 0x60}));
        now += 0.2;
        both(out(kWrites[s], 1, {4}));
        both(in(kReads[s], 2));
        both(out(0xEC, 2, {0x1F, 0x1F}));
        now += 0.2;
        both(in(kReads[s], 2));
    }
    expectSameState();
}

TEST_F(FirmwareDiffTest, ControlByteAndStatusAcrossDataStageLengths) {
    both(in(0xDE, 0));
    both(in(0xDE, 0, 1));
    both(in(0xDE, 0, 200));
    for (std::uint16_t length : {1, 2, 63, 64, 65, 128, 200}) {
        for (std::uint16_t index : {0, 1, 2, 64, 65, 130}) {
            SCOPED_TRACE(::testing::Message() << "length " << length << " index " << index);
            both(out(0xEC, index, {static_cast<std::uint8_t>(length ^ index)}, length));
            both(in(0xEB, index, length));
        }
    }
    expectSameState();
}

TEST_F(FirmwareDiffTest, RequestsThatMustStall) {
    const Request requests[] = {
        in(0x42, 0),                    // unknown vendor request
        in(0xA3, 4, 4),                 // the loader's request
        out(0xE5, 2, {0}),              // a read code sent host to device
        in(0xE6, 1),                    // a write code sent device to host
        in(0xEC, 1),                    //
        out(0xEB, 2, {0}),              //
        out(0xDE, 0, {}),               //
        out(0xE2, 1, {0}),              //
        in(0xE5, 65, 200),              // more than the firmware moves
        in(0xE7, 3, 2),                 // more than the data stage
        out(0xE8, 65, {3}, 200),        //
        out(0xE8, 3, {3, 0x20, 0}, 2),  //
        out(0xE6, 1, {9}),              // a pointer beyond the registers
        out(0xE8, 2, {6, 0}),           //
        in(0xE2, 2, 64, 0x50),          // nobody at that address
        out(0xEC, 0, {}, 0),            // no control byte sent
        in(0xDE, 0, 0),                 // no room for the status
        {{0xA0, 0xE5, 0, 2, 64}, {}},   // a class request
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(request.setup.request));
        EXPECT_EQ(both(request).status, UsbStatus::stall);
    }
    // Zero-length stages that are fine.
    EXPECT_TRUE(both(in(0xE7, 0, 0)).status == UsbStatus::ok);
    EXPECT_TRUE(both(out(0xE8, 0, {}, 0)).status == UsbStatus::ok);
    expectSameState();
}

TEST_F(FirmwareDiffTest, StandardRequests) {
    for (Board* board : {&executed, &model, &unskipped})
        board->setSerialNumber("DIFF-1");
    const auto get = [](std::uint8_t type, std::uint8_t index, std::uint16_t length) {
        return Request{{0x80, 0x06, static_cast<std::uint16_t>(type << 8 | index), 0, length}, {}};
    };
    const auto setup = [](std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                          std::uint16_t index, std::uint16_t length = 0) {
        return Request{{requestType, request, value, index, length}, {}};
    };
    const Request requests[] = {
        get(1, 0, 64),
        get(1, 0, 8),
        get(2, 0, 9),
        get(2, 0, 255),
        get(7, 0, 255),
        get(6, 0, 10),
        get(3, 0, 255),
        get(3, 1, 255),
        get(3, 2, 4),
        get(3, 3, 255),
        get(3, 4, 255),                 // no such string
        get(2, 1, 255),                 // no such configuration
        get(0x21, 0, 9),                // a class descriptor
        setup(0x80, 0x00, 0, 0, 2),     // GET_STATUS device
        setup(0x80, 0x00, 0, 0, 1),     // no room for it
        setup(0x81, 0x00, 0, 0, 2),     // interface 0
        setup(0x81, 0x00, 0, 1, 2),     // no interface 1
        setup(0x82, 0x00, 0, 0x86, 2),  // EP6 IN, running
        setup(0x02, 0x03, 0, 0x86),     // SET_FEATURE halt EP6
        setup(0x82, 0x00, 0, 0x86, 2),  // halted
        setup(0x02, 0x01, 0, 0x86),     // CLEAR_FEATURE halt
        setup(0x82, 0x00, 0, 0x86, 2),  //
        setup(0x02, 0x03, 0, 0x04),     // no EP4
        setup(0x02, 0x03, 1, 0x02),     // no feature 1 on an endpoint
        setup(0x80, 0x08, 0, 0, 1),     // GET_CONFIGURATION
        setup(0x00, 0x09, 2, 0),        // no configuration 2
        setup(0x81, 0x0A, 0, 0, 1),     // GET_INTERFACE
        setup(0x01, 0x0B, 0, 0),        // SET_INTERFACE 0
        setup(0x01, 0x0B, 1, 0),        // no setting 1
        setup(0x00, 0x09, 0, 0),        // unconfigured:
        setup(0x81, 0x0A, 0, 0, 1),     // no interface to ask about
        setup(0x80, 0x08, 0, 0, 1),     //
        setup(0x00, 0x09, 1, 0),        //
        setup(0x80, 0x08, 0, 0, 1),     //
    };
    for (const auto& request : requests)
        both(request);
    // A halted endpoint stalls bulk transfers until the halt is cleared.
    both(setup(0x02, 0x03, 0, 0x02));
    std::vector<std::uint8_t> packet(16, 0x5A);
    for (Board* board : {&executed, &model})
        EXPECT_EQ(board->bulkTransfer(0x02, packet).status, UsbStatus::stall);
    both(setup(0x02, 0x01, 0, 0x02));
    for (Board* board : {&executed, &model})
        EXPECT_TRUE(board->bulkTransfer(0x02, packet).ok());
}

TEST_F(FirmwareDiffTest, MissingSensorAndBusError) {
    for (Board* board : {&executed, &model, &unskipped})
        board->sensor(SensorModel::KT420).setAcknowledge(false);
    EXPECT_EQ(both(out(0xE8, 1, {0})).status, UsbStatus::stall);
    EXPECT_EQ(both(in(0xE7, 2)).status, UsbStatus::stall);
    EXPECT_EQ(both(in(0xE2, 2, 64, 0x29)).status, UsbStatus::stall);
    EXPECT_TRUE(both(in(0xE5, 2)).status == UsbStatus::ok);  // the others still answer

    for (Board* board : {&executed, &model, &unskipped})
        board->i2cBus().setFault(true);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(both(out(kWrites[s], 1, {0})).status, UsbStatus::stall);
        EXPECT_EQ(both(in(kReads[s], 2)).status, UsbStatus::stall);
    }
    EXPECT_TRUE(both(in(0xDE, 0)).status == UsbStatus::ok);
    EXPECT_TRUE(both(in(0xEB, 2)).status == UsbStatus::ok);
    // Once the bus is free again, transfers work again.
    for (Board* board : {&executed, &model, &unskipped}) {
        board->i2cBus().setFault(false);
        board->sensor(SensorModel::KT420).setAcknowledge(true);
    }
    for (int s = 0; s < 3; ++s) {
        EXPECT_TRUE(both(out(kWrites[s], 3, {3, 0x40, 0x00})).status == UsbStatus::ok);
        EXPECT_TRUE(both(in(kReads[s], 2)).status == UsbStatus::ok);
    }
    expectSameState();
}

TEST_F(FirmwareDiffTest, BulkLoopbackOfOddSizes) {
    std::vector<std::uint8_t> bytes(3000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 13 + (i >> 7));
    const auto loop = [&](Board& board, std::size_t sent, std::size_t asked) {
        std::vector<std::uint8_t> packet(bytes.begin(), bytes.begin() + static_cast<long>(sent));
        const auto wrote = board.bulkTransfer(0x02, packet);
        std::vector<std::uint8_t> back(asked);
        const auto read = board.bulkTransfer(0x86, back);
        back.resize(read.length);
        return std::tuple{wrote.status, wrote.length, read.status, back};
    };
    const std::pair<std::size_t, std::size_t> cases[] = {
        {1, 1},     {63, 100},    {64, 64},     {65, 30},  {511, 511}, {512, 600},
        {513, 513}, {1000, 2000}, {1537, 1537}, {3000, 1}, {0, 8},
    };
    for (const auto& [sent, asked] : cases) {
        SCOPED_TRACE(::testing::Message() << sent << " bytes out, " << asked << " asked");
        const auto outcome = loop(executed, sent, asked);
        EXPECT_EQ(outcome, loop(model, sent, asked));
        EXPECT_EQ(outcome, loop(unskipped, sent, asked));
        expectSameCore();
    }
    // Whatever is left comes back in order, one read per short packet, and then nothing does:
    // the last read waits the whole time, skipped or run.
    const auto drain = [](Board& board) {
        std::vector<std::vector<std::uint8_t>> reads;
        std::vector<std::uint8_t> rest(8000);
        for (int i = 0; i < 64; ++i) {
            const auto read = board.bulkTransfer(0x86, rest);
            if (!read.ok()) break;
            reads.emplace_back(rest.begin(), rest.begin() + static_cast<long>(read.length));
        }
        return reads;
    };
    const auto left = drain(executed);
    EXPECT_GT(left.size(), 1u);
    EXPECT_EQ(left, drain(model));
    EXPECT_EQ(left, drain(unskipped));
    expectSameCore();
    EXPECT_GT(executed.core().cpu().skipped(), Fx2Core::kControlBudget / 2);
}

}  // namespace
}  // namespace simboard::testing
