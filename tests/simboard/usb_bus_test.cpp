#include "simboard/usb_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace simboard {
namespace {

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

    bus.board(3)->unplug();
    EXPECT_FALSE(bus.present(3));
    EXPECT_NE(bus.board(3), nullptr);

    setenv(UsbBus::kBoardsVariable, "1,9", 1);  // malformed: no board at all
    bus.configureFromEnvironment();
    EXPECT_FALSE(bus.present(1));
    unsetenv(UsbBus::kBoardsVariable);
    unsetenv(UsbBus::kTemperatureVariable);
}

}  // namespace
}  // namespace simboard
