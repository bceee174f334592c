#include <bridgelink/bridgelink.h>
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <thread>

#include "hex_builder.h"
#include "sim_exports_fixture.h"

namespace bridgelink::testing {
namespace {

using simboard::EndpointInfo;
using simboard::EndpointType;

// Sizes of the bulk packets the board received, in order.
std::vector<std::size_t> packetSizes(const simboard::Board& board) {
    std::vector<std::size_t> sizes;
    for (const auto& r : board.requests()) {
        if (r.kind == simboard::RecordedRequest::Kind::bulk && !(r.endpoint & 0x80) &&
            r.status == simboard::UsbStatus::ok) {
            sizes.push_back(r.data.size());
        }
    }
    return sizes;
}

class BulkTest : public SimExportsFixture {
  protected:
    BulkTest() : board(plug(0)) {
        std::iota(data.begin(), data.end(), 0);
        board->clearRequests();
    }

    std::shared_ptr<simboard::Board> board;
    std::vector<unsigned char> data = std::vector<unsigned char>(1000);
};

TEST_F(BulkTest, WritesInPacketsOfThePipeSize) {
    EXPECT_EQ(BulkDownload(data.data(), 0, 1000, 0), 2);
    EXPECT_EQ(packetSizes(*board), (std::vector<std::size_t>{512, 488}));
    board->clearRequests();
    EXPECT_EQ(BulkDownload(data.data(), 0, 0, 0), 0);
    // Pipe 9 was never reported by a pipe query: no packet. Outside the table: a failure.
    EXPECT_EQ(BulkDownload(data.data(), 9, 1000, 0), 0);
    EXPECT_EQ(BulkDownload(data.data(), 10, 1000, 0), DriverRequestFailed);
    EXPECT_EQ(BulkDownload(data.data(), -1, 1000, 0), DriverRequestFailed);
    EXPECT_TRUE(packetSizes(*board).empty());
    // A write refused midway fails at once.
    board->failRequest(2);
    EXPECT_EQ(BulkDownload(data.data(), 0, 1000, 0), DriverRequestFailed);
}

// Threads pinned to different boards are independent, though the pipe-size table is the
// library's one: each transfer frames its packets by its own board's query. (The tsan preset
// shows a race on the table.)
TEST_F(BulkTest, ThreadsOnTwoBoardsFrameByTheirOwnPipeSizes) {
    auto second = plug(1);
    second->clearRequests();
    auto run = [this](const char* location, int& good) {
        PinDevice(location);
        for (int i = 0; i < 100; ++i)
            good += BulkDownload(data.data(), 0, 1000, 0) == 2;
        PinDevice("");
    };
    int goodFirst = 0, goodSecond = 0;
    std::thread first(run, "0-0", std::ref(goodFirst));
    std::thread other(run, "0-1", std::ref(goodSecond));
    first.join();
    other.join();
    EXPECT_EQ(goodFirst, 100);
    EXPECT_EQ(goodSecond, 100);
    for (const auto* b : {board.get(), second.get()}) {
        const auto sizes = packetSizes(*b);
        ASSERT_EQ(sizes.size(), 200u);
        for (std::size_t i = 0; i < sizes.size(); i += 2)
            EXPECT_EQ(sizes[i] + sizes[i + 1], 1000u);
    }
}

TEST_F(BulkTest, ReadsBackWhatWasWritten) {
    ASSERT_EQ(BulkDownload(data.data(), 0, 1000, 0), 2);
    std::vector<unsigned char> back(600);
    EXPECT_EQ(BulkUpload(back.data(), 1, 600, 0), 1);
    EXPECT_EQ(back[599], data[599]);
    EXPECT_EQ(GetLastTransferLength(), 600);
    // A short answer is still success; only the extension tells how much arrived.
    EXPECT_EQ(BulkUpload(back.data(), 1, 600, 0), 1);
    EXPECT_EQ(back[399], data[999]);
    EXPECT_EQ(GetLastTransferLength(), 400);
    // Nothing left to read: the board does not answer.
    EXPECT_EQ(BulkUpload(back.data(), 1, 600, 0), DriverRequestFailed);
    EXPECT_EQ(GetLastTransferLength(), 0);
    EXPECT_EQ(BulkUpload(back.data(), 0, 600, 0), DriverRequestFailed);  // an OUT pipe
}

// A development board without an EEPROM is the chip's default device, whose interface has no
// endpoints in setting 0: the library selects setting 1 before it lists pipes or moves data,
// before and after the board firmware is downloaded into RAM.
TEST_F(BulkTest, DefaultDevicePipesAreThoseOfSettingOneUntilTheFirmwareRenumerates) {
    board->setEeprom(std::nullopt);
    board->powerOn();
    unsigned char records[300];
    ASSERT_EQ(RetrievePipeInfo(reinterpret_cast<char*>(records), 0), 6);
    EXPECT_EQ(board->alternateSetting(), 1);
    // Pipe 2 is EP2 OUT and pipe 4 EP6 IN; with the CPU held nothing takes a packet.
    // (Six bytes a record: pipe, type, endpoint number, direction, packet size.)
    EXPECT_EQ(std::vector<unsigned char>(records + 2 * 6 + 2, records + 2 * 6 + 4),
              (std::vector<unsigned char>{2, 0}));
    EXPECT_EQ(std::vector<unsigned char>(records + 4 * 6 + 2, records + 4 * 6 + 4),
              (std::vector<unsigned char>{6, 1}));
    EXPECT_EQ(BulkDownload(data.data(), 2, 100, 0), DriverRequestFailed);

    // The board firmware takes over with ReNumeration: the board comes back as the firmware's
    // device, with EP2 OUT and EP6 IN as pipes 0 and 1, as a board that boots it from its EEPROM.
    ASSERT_GT(LoadFirmWare(const_cast<char*>(BOARD_FIRMWARE_HEX), 0), 0);
    ASSERT_EQ(RetrievePipeInfo(reinterpret_cast<char*>(records), 0), 2);
    EXPECT_EQ(std::vector<unsigned char>(records + 2, records + 4),
              (std::vector<unsigned char>{2, 0}));
    EXPECT_EQ(std::vector<unsigned char>(records + 6 + 2, records + 6 + 4),
              (std::vector<unsigned char>{6, 1}));
    ASSERT_EQ(BulkDownload(data.data(), 0, 1000, 0), 2);
    std::vector<unsigned char> back(1000);
    EXPECT_EQ(BulkUpload(back.data(), 1, 1000, 0), 1);
    EXPECT_EQ(GetLastTransferLength(), 1000);
    EXPECT_EQ(back, data);
}

TEST_F(BulkTest, LoopsReportTheLastPassOrAnyFailure) {
    EXPECT_EQ(LoopBulkDownload(3, data.data(), 0, 1000, 0), 2);
    EXPECT_EQ(packetSizes(*board).size(), 6u);
    board->clearRequests();
    EXPECT_EQ(LoopBulkDownload(0, data.data(), 0, 1000, 0), 0);
    EXPECT_TRUE(packetSizes(*board).empty());
    // The first pass fails; the later ones still run, and the failure is not hidden.
    board->failRequest(2);
    EXPECT_EQ(LoopBulkDownload(3, data.data(), 0, 1000, 0), DriverRequestFailed);
    EXPECT_EQ(packetSizes(*board).size(), 5u);
}

TEST_F(BulkTest, DeviceSelectionOfTheTransferExports) {
    EXPECT_EQ(BulkDownload(data.data(), 0, 10, 5), 1);  // one board: every index selects it
    plug(3);
    EXPECT_EQ(BulkDownload(data.data(), 0, 10, 2), BadDeviceIndex);
    simboard::UsbBus::process().clear();
    EXPECT_EQ(BulkDownload(data.data(), 0, 10, 0), NoDevice);
    EXPECT_EQ(RetrievePipeInfo(nullptr, 0), NoDevice);
}

class FpgaTest : public BulkTest {
  protected:
    std::int16_t program(const std::string& text, std::int32_t pipe = 0) {
        const std::string path = writeFile(text);
        return ProgramFPGA(reinterpret_cast<unsigned char*>(const_cast<char*>(path.c_str())), pipe,
                           0);
    }

    // Marker byte and size of each packet.
    std::vector<std::pair<int, std::size_t>> packets() {
        std::vector<std::pair<int, std::size_t>> result;
        for (const auto& r : board->requests()) {
            if (r.kind != simboard::RecordedRequest::Kind::bulk) continue;
            EXPECT_EQ(r.data[0], r.data[1]);
            EXPECT_EQ(std::vector<std::uint8_t>(r.data.begin() + 2, r.data.begin() + 8),
                      (std::vector<std::uint8_t>{2, 3, 4, 5, 6, 7}));
            result.emplace_back(r.data[0], r.data.size());
        }
        return result;
    }
};

TEST_F(FpgaTest, PacketsCarryHeaderMarkersAndTheImageInTableOrder) {
    using Packets = std::vector<std::pair<int, std::size_t>>;
    EXPECT_EQ(program(hextest::image(0, 1000) + hextest::end()), 0);
    EXPECT_EQ(packets(), (Packets{{0xAA, 512}, {0xCC, 504}}));
    const auto first = board->requests().front().data;
    EXPECT_EQ(first[8], hextest::patternAt(0));
    EXPECT_EQ(first[511], hextest::patternAt(503));

    board->clearRequests();
    EXPECT_EQ(program(hextest::image(0, 100) + hextest::end()), 0);
    EXPECT_EQ(packets(), (Packets{{0xAA, 108}}));

    // Two segments of 4096 bytes: 9 packets each, the segment boundary starts a packet.
    board->clearRequests();
    EXPECT_EQ(program(hextest::image(0, 8192) + hextest::end()), 0);
    Packets expected;
    for (int segment = 0; segment < 2; ++segment) {
        for (int i = 0; i < 8; ++i)
            expected.emplace_back(0xBB, 512);
        expected.emplace_back(0xBB, 8 + 64);
    }
    expected.front().first = 0xAA;
    expected.back().first = 0xCC;
    EXPECT_EQ(packets(), expected);

    // Type 4 records place data above 64 KiB; only the bytes travel.
    board->clearRequests();
    EXPECT_EQ(program(hextest::linearBase(2) + hextest::data(0x10, {9, 8}) + hextest::end()), 0);
    EXPECT_EQ(board->requests().front().data.back(), 8);
}

TEST_F(FpgaTest, BadImagesAndPipesSendNothing) {
    // File problems have codes that no device problem shares (OpenFailed is -1).
    EXPECT_EQ(program(hextest::image(0, 64)), FpgaHexNoEndRecord);
    EXPECT_EQ(program("x\n"), FpgaHexBadLine);
    EXPECT_EQ(program(hextest::linearBase(4) + hextest::data(0, {1}) + hextest::end()),
              HexImageTooLarge);
    EXPECT_EQ(ProgramFPGA(reinterpret_cast<unsigned char*>(const_cast<char*>("/tmp")), 0, 0),
              FileOpenFailed);
    EXPECT_EQ(
        ProgramFPGA(reinterpret_cast<unsigned char*>(const_cast<char*>("/nonexistent")), 0, 0),
        FileOpenFailed);
    EXPECT_EQ(program(hextest::image(0, 64) + hextest::end(), 12), DriverRequestFailed);
    // A pipe of 8-byte packets has no room for payload: the image cannot be sent.
    board->setEndpoints({{0x02, EndpointType::bulk, 8}, {0x86, EndpointType::bulk, 512}});
    EXPECT_EQ(program(hextest::image(0, 64) + hextest::end()), DriverRequestFailed);
    EXPECT_TRUE(packets().empty());
}

TEST_F(BulkTest, PipeRecords) {
    board->setEndpoints({
        {0x01, EndpointType::interrupt, 64},
        {0x02, EndpointType::bulk, 1023},
        {0x86, EndpointType::bulk, 512},
    });
    unsigned char records[300];
    std::fill(std::begin(records), std::end(records), 0xEE);
    ASSERT_EQ(RetrievePipeInfo(reinterpret_cast<char*>(records), 0), 3);
    const std::vector<unsigned char> expected{0, 3,    1, 0, 0x40, 0, 1, 2,    2,
                                              0, 0xFF, 7, 2, 2,    6, 1, 0x00, 4};
    EXPECT_EQ(std::vector<unsigned char>(records, records + 18), expected);
    EXPECT_EQ(records[18], 0xEE);

    board->setEndpoints({});
    std::fill(std::begin(records), std::end(records), 0xEE);
    EXPECT_EQ(RetrievePipeInfo(reinterpret_cast<char*>(records), 0), 0);
    board->unplug();
    EXPECT_EQ(RetrievePipeInfo(reinterpret_cast<char*>(records), 0), NoDevice);
    EXPECT_EQ(records[0], 0xEE);
}

}  // namespace
}  // namespace bridgelink::testing
