// A download that makes the board renumerate: installBoardFirmware follows the board by its USB
// location while it is away, and says so when it does not come back.
#include "board_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "hex_builder.h"

namespace bridgelink::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Two boards: ours at USB 1-2, another at 1-4 that runs a program of its own. After the download
// ours is away for `away` (forever when negative), then back in its place as device 0.
struct Bus {
    Clock::time_point loaded{};
    std::chrono::milliseconds away{0};
    bool renumerates = true;

    bool oursPresent() const {
        if (loaded == Clock::time_point{}) return true;
        if (away.count() < 0) return false;
        return Clock::now() >= loaded + away;
    }
};
Bus bus;

BridgelinkDeviceInfo info(std::int16_t index, std::uint8_t port) {
    BridgelinkDeviceInfo device{};
    device.deviceIndex = index;
    device.bus = 1;
    device.portCount = 1;
    device.ports[0] = port;
    return device;
}

std::int16_t describeDevices(BridgelinkDeviceInfo* devices, std::int16_t capacity) {
    std::int16_t count = 0;
    const auto add = [&](const BridgelinkDeviceInfo& device) {
        if (count < capacity) devices[count] = device;
        ++count;
    };
    if (bus.oursPresent()) add(info(count, 2));
    add(info(count, 4));
    return count;
}

// Device 0 is ours while it is present, else the other board, which never answers.
std::int16_t vendorIORequest(std::int16_t request, std::int32_t, std::int32_t, std::int16_t,
                             std::int16_t length, char* data, std::int16_t device) {
    if (request != 0xDE || length < 1) return -1;
    if (device != 0 || !bus.oursPresent()) return -1;
    data[0] = 0x20;
    return 0;
}

std::int16_t loadFirmware(char*, std::int16_t) {
    bus.loaded = Clock::now();
    return 2;
}

class BoardSetupTest : public ::testing::Test {
  protected:
    BoardSetupTest() {
        bus = {};
        char path[] = "/tmp/board-setup-test-XXXXXX";
        close(mkstemp(path));
        file = path;
        std::ofstream(path) << hextest::data(0, {0x80, 0xFE}) << hextest::end();
        calls.vendorIORequest = vendorIORequest;
        calls.loadFirmware = loadFirmware;
        calls.describeDevices = describeDevices;
        calls.renumerationWaitMs = 1500;
    }
    ~BoardSetupTest() override { unlink(file.c_str()); }

    std::string file;
    BoardCalls calls;
};

TEST_F(BoardSetupTest, FollowsTheBoardBackToItsPort) {
    // Away longer than the half second the old wait gave, while device 0 is the other board.
    bus.away = std::chrono::milliseconds(800);
    std::string error;
    EXPECT_TRUE(installBoardFirmware(calls, 0, file, error)) << error;
    EXPECT_GE(Clock::now() - bus.loaded, bus.away);
}

TEST_F(BoardSetupTest, SaysWhenTheBoardDoesNotComeBack) {
    bus.away = std::chrono::milliseconds(-1);
    std::string error;
    EXPECT_FALSE(installBoardFirmware(calls, 0, file, error));
    EXPECT_NE(error.find("left the bus and did not come back at USB 1-2 within 1500 ms"),
              std::string::npos)
        << error;
}

}  // namespace
}  // namespace bridgelink::testing
