#include <bridgelink/bridgelink.h>
#include <gtest/gtest.h>

#include "hex_builder.h"
#include "sim_exports_fixture.h"

namespace bridgelink::testing {
namespace {

using namespace hextest;
using simboard::RecordedRequest;

// One line per request the board received: "cpucs 1", "ram 0000 3456", "loader 4000 16".
std::vector<std::string> steps(const simboard::Board& board) {
    std::vector<std::string> result;
    char line[64];
    for (const auto& r : board.requests()) {
        if (r.setup.request == 0xA0 && r.setup.value == 0xE600) {
            std::snprintf(line, sizeof line, "cpucs %d", r.data.at(0));
        } else if (r.setup.request == 0xA0) {
            std::snprintf(line, sizeof line, "ram %04X %u", r.setup.value, r.setup.length);
        } else if (r.setup.request == 0xA3) {
            std::snprintf(line, sizeof line, "loader %04X %u %04X", r.setup.value, r.setup.length,
                          r.setup.index);
        } else {
            std::snprintf(line, sizeof line, "request %02X", r.setup.request);
        }
        result.emplace_back(line);
    }
    return result;
}

class FirmwareTest : public SimExportsFixture {
  protected:
    std::int16_t load(const std::string& text, std::int16_t index = 0) {
        const std::string path = writeFile(text);
        return LoadFirmWare(const_cast<char*>(path.c_str()), index);
    }
};

TEST_F(FirmwareTest, ExternalSegmentsFirstThroughTheLoaderThenInternalWithTheCpuHeld) {
    auto board = plug(0);
    board->clearRequests();
    // File order: internal, external, internal across 0x2000, external at exactly 0x2000.
    const std::string text = image(0x0000, 64) + image(0x4000, 32) + image(0x1FF0, 32) +
                             image(0x2100, 16) + image(0x2000, 16) + end();
    ASSERT_EQ(load(text), 160);
    EXPECT_EQ(steps(*board),
              (std::vector<std::string>{"cpucs 1", "ram 0000 3456", "cpucs 0",  // the loader
                                        "loader 4000 32 BEEF", "loader 2100 16 BEEF",
                                        "loader 2000 16 BEEF", "cpucs 1", "ram 0000 64",
                                        "ram 1FF0 32", "cpucs 0"}));

    // What the download left in the board's memory is the file's data, byte for byte.
    const auto ram = board->core().internalRam();
    for (std::uint32_t a : {0x0000u, 0x003Fu, 0x1FF0u, 0x200Fu, 0x2100u, 0x210Fu}) {
        EXPECT_EQ(ram[a], patternAt(a)) << a;
    }
    const auto external = board->core().externalMemory();
    for (std::uint32_t a = 0x4000; a < 0x4020; ++a)
        EXPECT_EQ(external[a], patternAt(a)) << a;
    // The new program runs; it serves no board request, so they go unanswered.
    EXPECT_EQ(board->core().program(), simboard::Fx2Core::Program::downloaded);
    char buffer[64];
    EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, 0), VendorRequestFailed);
}

TEST_F(FirmwareTest, NothingReachesTheBoardUnlessTheFileReadsCompletely) {
    auto board = plug(0);
    board->clearRequests();
    EXPECT_EQ(LoadFirmWare(const_cast<char*>("/nonexistent/fw.hex"), 0), FileOpenFailed);
    EXPECT_EQ(LoadFirmWare(nullptr, 0), FileOpenFailed);
    EXPECT_EQ(load(image(0, 32)), HexNoEndRecord);
    EXPECT_EQ(load(image(0, 32) + "junk\n" + end()), HexBadLine);
    EXPECT_EQ(LoadFirmWare(const_cast<char*>("/tmp"), 0), FileOpenFailed);  // opens, reads not
    // More segments than the table holds: what follows the cut is unread, so the file is
    // refused whole.
    std::string overflowing;
    for (int i = 0; i <= 0x4000; ++i)
        overflowing += data(0, {1});  // each starts a segment of its own
    EXPECT_EQ(load(overflowing + "junk\n"), HexImageTooLarge);
    EXPECT_TRUE(board->requests().empty());
    EXPECT_EQ(board->core().program(), simboard::Fx2Core::Program::boardFirmware);
}

TEST_F(FirmwareTest, DeviceSelection) {
    EXPECT_EQ(load(image(0, 16) + end()), NoDevice);
    auto first = plug(1);
    auto second = plug(4);
    EXPECT_EQ(load(image(0, 16) + end(), 2), BadDeviceIndex);
    EXPECT_TRUE(first->requests().empty());
    second->clearRequests();
    EXPECT_EQ(load(image(0, 16) + end(), 1), 16);
    EXPECT_FALSE(second->requests().empty());
    EXPECT_TRUE(first->requests().empty());
}

TEST_F(FirmwareTest, FailuresAreReportedAndTheCpuStillReleased) {
    auto board = plug(0);
    const std::string text = image(0x4000, 16) + image(0, 16) + end();
    // Requests: 1 hold, 2 loader into RAM, 3 run, 4 external segment, 5 hold, 6 internal
    // segment, 7 run. Fail the loader, the external and the internal segment in turn.
    for (const int failing : {2, 4, 6}) {
        SCOPED_TRACE(failing);
        board->powerOn();
        board->failRequest(static_cast<std::uint64_t>(failing));
        EXPECT_EQ(load(text), DriverRequestFailed);
        EXPECT_FALSE(board->core().cpuHeld());
    }
    // A byte count beyond the 16-bit range is not read as a failure.
    board->failRequest(0);
    EXPECT_EQ(load(image(0, 0x3000, 255) + image(0x4000, 0x6000, 255) + end()), 32767);
}

}  // namespace
}  // namespace bridgelink::testing
