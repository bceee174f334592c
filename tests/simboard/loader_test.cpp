// The download loader, executed by the simulated controller: request 0xA3 writes and reads
// external data through endpoint 0, at the edges of packets, requests and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "loader_image.h"
#include "simboard/board.h"

namespace simboard::testing {
namespace {

constexpr std::uint8_t kLoaderRequest = bridgelink::kLoaderRequest;

std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

class LoaderTest : public ::testing::Test {
  protected:
    LoaderTest() { board.powerOn(); }

    // Into RAM with the CPU held, then released, as the firmware download does it.
    void start(std::vector<std::uint8_t> image) {
        ASSERT_TRUE(cpucs(1).ok());
        ASSERT_TRUE(board
                        .controlTransfer(
                            {0x40, 0xA0, 0, 0, static_cast<std::uint16_t>(image.size())}, image)
                        .ok());
        ASSERT_TRUE(cpucs(0).ok());
    }
    void startLoader() { start({bridgelink::LoaderImage.begin(), bridgelink::LoaderImage.end()}); }

    TransferResult cpucs(std::uint8_t value) {
        return board.controlTransfer({0x40, 0xA0, Fx2Core::kCpucs, 0, 1}, {&value, 1});
    }
    TransferResult write(std::uint16_t address, std::vector<std::uint8_t> bytes) {
        const auto length = static_cast<std::uint16_t>(bytes.size());
        return board.controlTransfer({0x40, kLoaderRequest, address, 0xBEEF, length}, bytes);
    }
    TransferResult read(std::uint16_t address, std::vector<std::uint8_t>& bytes) {
        const auto length = static_cast<std::uint16_t>(bytes.size());
        return board.controlTransfer({0xC0, kLoaderRequest, address, 0, length}, bytes);
    }
    std::vector<std::uint8_t> memory(std::uint16_t address, std::size_t length) {
        const auto all = board.core().externalMemory();
        return {all.begin() + address, all.begin() + address + static_cast<long>(length)};
    }
    // A write and its read-back through the loader both succeed and agree.
    bool roundTrip(std::uint16_t address, std::size_t length) {
        const auto bytes = pattern(length, static_cast<std::uint8_t>(address));
        const auto written = write(address, bytes);
        std::vector<std::uint8_t> back(length);
        const auto read = this->read(address, back);
        return written.ok() && read.ok() && read.length == length && back == bytes;
    }

    Board board;
};

TEST_F(LoaderTest, WritesAndReadsBackAtPacketRequestAndMemoryEdges) {
    startLoader();
    const struct {
        std::uint16_t address;
        std::size_t length;
    } cases[] = {
        {0x2000, 1},   {0x2000, 63},  {0x2000, 64},   {0x2000, 65},   {0x4000, 127},
        {0x4000, 128}, {0x4000, 129}, {0x5001, 4095}, {0x6000, 4096}, {0x7FFF, 3},
        {0xDFC0, 64},  {0x1FFF, 2},   {0xE000, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address << " " << std::dec << c.length);
        const auto bytes = pattern(c.length, static_cast<std::uint8_t>(c.address));
        const std::uint8_t before = board.core().externalMemory()[c.address - 1u];
        const std::uint8_t after = board.core().externalMemory()[c.address + c.length];
        const auto result = write(c.address, bytes);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.length, c.length);
        EXPECT_EQ(memory(c.address, c.length), bytes);
        // Nothing outside the range moves.
        EXPECT_EQ(board.core().externalMemory()[c.address - 1u], before);
        EXPECT_EQ(board.core().externalMemory()[c.address + c.length], after);

        std::vector<std::uint8_t> back(c.length);
        const auto read = this->read(c.address, back);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.length, c.length);
        EXPECT_EQ(back, bytes);
    }
    // The loader still answers after all that.
    EXPECT_TRUE(roundTrip(0x4000, 10));
}

TEST_F(LoaderTest, RefusesMoreThan4096BytesAndOtherVendorRequests) {
    startLoader();
    EXPECT_EQ(write(0x4000, pattern(4097, 1)).status, UsbStatus::stall);
    std::vector<std::uint8_t> tooMuch(4097);
    EXPECT_EQ(read(0x4000, tooMuch).status, UsbStatus::stall);
    EXPECT_EQ(memory(0x4000, 4), std::vector<std::uint8_t>(4, 0));
    std::vector<std::uint8_t> status(1);
    EXPECT_EQ(board.controlTransfer({0xC0, 0xDE, 0, 0, 1}, status).status, UsbStatus::stall);
    // A request without a data stage is answered and writes nothing.
    EXPECT_TRUE(write(0x4000, {}).ok());
    // After each refusal the next request is served.
    EXPECT_TRUE(roundTrip(0x4000, 100));
}

TEST_F(LoaderTest, RequestsTheCoreAnswersStillWorkWhileTheLoaderRuns) {
    // An unprogrammed board: RENUM stays clear, so the chip answers the standard requests (after
    // a C2 boot they would reach the loader, which answers only its own).
    board.setEeprom(std::nullopt);
    board.powerOn();
    startLoader();
    // 0xA0 reads RAM while the 8051 runs; the loader is what it reads.
    std::vector<std::uint8_t> head(16);
    ASSERT_TRUE(board.controlTransfer({0xC0, 0xA0, 0, 0, 16}, head).ok());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bridgelink::LoaderImage.begin()));
    std::array<std::uint8_t, 2> status{};
    EXPECT_TRUE(board.controlTransfer({0x80, 0x00, 0, 0, 2}, status).ok());  // GET_STATUS
    EXPECT_TRUE(roundTrip(0x2345, 77));
}

// The test above can fail: with the loader's address of EP0BCL off by one where it hands
// packets to the host, read-back times out.
TEST_F(LoaderTest, ACorruptedLoaderFailsTheReadBack) {
    std::vector<std::uint8_t> image(bridgelink::LoaderImage.begin(), bridgelink::LoaderImage.end());
    const std::array<std::uint8_t, 3> movDptrEp0bcl{0x90, 0xE6, 0x8B};
    std::vector<std::size_t> sites;
    for (auto it = image.begin(); (it = std::search(it, image.end(), movDptrEp0bcl.begin(),
                                                    movDptrEp0bcl.end())) != image.end();
         ++it) {
        sites.push_back(static_cast<std::size_t>(it - image.begin()) + 2);
    }
    ASSERT_FALSE(sites.empty());
    for (const std::size_t site : sites) {
        SCOPED_TRACE(site);
        board.powerOn();
        std::vector<std::uint8_t> corrupted = image;
        corrupted[site] = 0x8A;  // EP0BCH
        start(corrupted);
        EXPECT_FALSE(roundTrip(0x4000, 64));
    }
    board.powerOn();
    startLoader();
    EXPECT_TRUE(roundTrip(0x4000, 64));
}

}  // namespace
}  // namespace simboard::testing
