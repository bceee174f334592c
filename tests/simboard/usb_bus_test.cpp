/*
 * Checks how text from the environment becomes a bus of simulated boards, and how fault rules then
 * disturb a board. The environment belongs to the whole process, so a test that sets variables
 * does so before configureFromEnvironment() reads them and removes them afterwards. The last test
 * applies rules to a board directly and depends on real time.
 */
#include "simboard/usb_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "simboard/fault_rules.h"

namespace simboard {
namespace {

// Numbers keep the order given and may have spaces around them. A trailing comma, a repeated
// number, one outside 0 to 7 or anything but plain decimal gives nullopt for the whole list, not a
// shortened one.
TEST(UsbBusTest, ParsesDeviceNumberLists) {
    using Numbers = std::vector<int>;
    const struct {
        const char* text;
        std::optional<Numbers> expected;
    } cases[] = {
        {"0", Numbers{0}},     {"1,3", Numbers{1, 3}}, {" 7 , 2 ", Numbers{7, 2}},
        {"", std::nullopt},    {"8", std::nullopt},    {"-1", std::nullopt},
        {"1,", std::nullopt},  {"1,1", std::nullopt},  {"0x1", std::nullopt},
        {"one", std::nullopt}, {"1;3", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UsbBus::parseDeviceNumbers(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The whole text has to be a number: 23.5C is refused, not read as 23.5. The usual conversions
// accept nan as a floating-point value, so it needs a refusal of its own.
TEST(UsbBusTest, ParsesTemperatureAndLatency) {
    EXPECT_EQ(UsbBus::parseTemperature("23.5"), 23.5);
    EXPECT_EQ(UsbBus::parseTemperature("-10"), -10.0);
    EXPECT_EQ(UsbBus::parseTemperature("23.5C"), std::nullopt);
    EXPECT_EQ(UsbBus::parseTemperature("nan"), std::nullopt);
    EXPECT_EQ(UsbBus::parseTemperature(""), std::nullopt);
    EXPECT_EQ(UsbBus::parseLatency("250"), 250);
    EXPECT_EQ(UsbBus::parseLatency("-5"), std::nullopt);
    EXPECT_EQ(UsbBus::parseLatency("1ms"), std::nullopt);
}

TEST(UsbBusTest, ConfiguresBoardsFromTheEnvironment) {
    setenv(UsbBus::kBoardsVariable, "1,3", 1);
    setenv(UsbBus::kTemperatureVariable, "23.5", 1);
    UsbBus bus;
    bus.configureFromEnvironment();
    EXPECT_FALSE(bus.present(0));
    ASSERT_TRUE(bus.present(1));
    EXPECT_TRUE(bus.present(3));
    EXPECT_EQ(bus.board(1)->ambient().fixedCelsius(), 23.5);

    // An unplugged board is no longer present, but its slot keeps the object, so board(3) still
    // gives a pointer.
    bus.board(3)->unplug();
    EXPECT_FALSE(bus.present(3));
    EXPECT_NE(bus.board(3), nullptr);

    // Values of a list go to the boards in turn, not by device number: the first to board 1, the
    // second to board 3.
    setenv(UsbBus::kTemperatureVariable, "30.25, 60.5", 1);
    bus.configureFromEnvironment();
    EXPECT_EQ(bus.board(1)->ambient().fixedCelsius(), 30.25);
    EXPECT_EQ(bus.board(3)->ambient().fixedCelsius(), 60.5);

    unsetenv(UsbBus::kBoardsVariable);
    unsetenv(UsbBus::kTemperatureVariable);
}

// A malformed variable plugs no board at all and says which variable and why, so that a test run
// never goes ahead on boards other than those it asked for.
TEST(UsbBusTest, RefusesMalformedVariablesByName) {
    const struct {
        const char* boards;
        const char* variable;
        const char* value;
        const char* why;  // part of the problem text
    } cases[] = {
        {"1,9", UsbBus::kBoardsVariable, "1,9", "device numbers from 0 to 7"},
        {"0,1", UsbBus::kTemperatureVariable, "20,30,40", "one per board"},
        {"0", UsbBus::kTemperatureVariable, "hot", "degrees Celsius"},
        {"0", UsbBus::kLatencyVariable, "2ms", "whole microseconds"},
        {"0", UsbBus::kFaultsVariable, "0:unplug=30ms", "unplug=DURATION/PERIOD"},
        {"0", UsbBus::kFaultsVariable, "2:fail=1/2", "board 2 is not in BRIDGELINK_SIM"},
        {"0", UsbBus::kFaultsVariable, "0:melt=1", "unknown kind \"melt\""},
    };
    for (const auto& c : cases) {
        setenv(UsbBus::kBoardsVariable, c.boards, 1);
        setenv(c.variable, c.value, 1);
        UsbBus bus;
        bus.configureFromEnvironment();
        EXPECT_FALSE(bus.present(0)) << c.value;
        const std::string problem = bus.problem();
        EXPECT_TRUE(
            problem.starts_with(std::string(c.variable) + "=\"" + c.value + "\" is refused"))
            << problem;
        EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
        // Left set, the bad value would be read again in the next case.
        unsetenv(c.variable);
    }
    unsetenv(UsbBus::kBoardsVariable);
}

TEST(FaultRulesTest, ParsesRules) {
    using std::chrono::microseconds;
    // Rules keep their order, and spaces around them are dropped. Durations compare in
    // microseconds whatever the unit, so 0.5s is 500000.
    const auto rules =
        parseFaultRules("1:unplug=30ms/300ms; 0:fail=1/10;0:latency=2ms ; 3:latency=0.5s").rules;
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0], (FaultRule{1, FaultRule::Kind::unplug, microseconds(30000),
                                   microseconds(300000), 0, 0}));
    EXPECT_EQ(rules[1], (FaultRule{0, FaultRule::Kind::fail, {}, {}, 1, 10}));
    EXPECT_EQ(rules[2].duration, microseconds(2000));
    EXPECT_EQ(rules[3].duration, microseconds(500000));
    // In turn: no slot, an absence longer than its period, no units, a share above one, a zero
    // denominator, a negative time, a slot above 7, trailing text and no value. The error has to
    // quote the rule.
    for (const char* bad :
         {"unplug=30ms/300ms", "1:unplug=300ms/30ms", "1:unplug=30/300", "1:fail=3/2", "1:fail=1/0",
          "1:latency=-1ms", "9:latency=1ms", "1:latency=2 ms x", "1:latency"}) {
        const auto parsed = parseFaultRules(bad);
        EXPECT_TRUE(parsed.rules.empty()) << bad;
        EXPECT_NE(parsed.error.find(bad), std::string::npos) << parsed.error;
    }
    // A script's rules for one board need no slot.
    EXPECT_EQ(parseFaultRules("fail=1/2", false).rules.size(), 1u);
}

TEST(FaultRulesTest, FailAndUnplugActOnTheBoard) {
    Board board;
    // Of each five transfers the first two fail, so ten transfers show the pattern twice.
    applyFaultRule(board, {0, FaultRule::Kind::fail, {}, {}, 2, 5});
    std::array<std::uint8_t, 1> byte{};
    const SetupPacket status{0xC0, 0xDE, 0, 0, 1};
    std::string pattern;
    for (int i = 0; i < 10; ++i)
        pattern += board.controlTransfer(status, byte).ok() ? '.' : 'x';
    EXPECT_EQ(pattern, "xx...xx...");

    // Ten transfers complete two groups of five; with the rule still on, the write below would be
    // the first failure of a third.
    clearFaultRules(board);
    std::array<std::uint8_t, 64> thyst{2, 0x32, 0x00};  // KT420 Thyst 50 C
    ASSERT_TRUE(board.controlTransfer({0x40, 0xE8, 0, 2, 64}, thyst).ok());
    ASSERT_EQ(board.sensor(SensorModel::KT420).registerValue(2), 0x3200);
    // Present for 160 ms, then absent for 40 ms.
    const auto start = std::chrono::steady_clock::now();
    applyFaultRule(board, {0, FaultRule::Kind::unplug, std::chrono::milliseconds(40),
                           std::chrono::milliseconds(200), 0, 0});
    EXPECT_TRUE(board.plugged());
    // Both waits count from `start`, so delays do not add up. The absence runs from 160 to 200 ms:
    // 175 lies inside it, with 25 ms to spare for a late wake-up, and 215 lies after it, well
    // before the next one at 360.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(175));
    EXPECT_FALSE(board.plugged());
    EXPECT_EQ(board.controlTransfer(status, byte).status, UsbStatus::noDevice);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(215));
    EXPECT_TRUE(board.plugged());
    // Back from an absence, the board has been powered up again.
    EXPECT_EQ(board.sensor(SensorModel::KT420).registerValue(2), 0x4B00);
}

}  // namespace
}  // namespace simboard
