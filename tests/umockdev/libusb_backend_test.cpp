// The exports on the libusb backend, through the real libusb, against emulated kernel devices.
// All tests share one process-wide libusb context, so devices come and go by uevents.
#include <bridgelink/bridgelink.h>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../bridgelink/hex_builder.h"
#include "usb_testbed.h"

namespace {

using simboard::Board;
using simboard::BoardFirmware;
using simboard::Fx2Core;
using simboard::RecordedRequest;
using simboard::SensorModel;
using usbtestbed::MockDevice;
using usbtestbed::UsbTestbed;

constexpr std::int16_t kIn = BRIDGELINK_DEVICE_TO_HOST;
constexpr std::int16_t kOut = BRIDGELINK_HOST_TO_DEVICE;

class LibusbBackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("BRIDGELINK_SIM");
        unsetenv("BRIDGELINK_USB_IDS");
    }
    void TearDown() override {
        testbed.removeAllDevices();
        unsetenv("BRIDGELINK_USB_IDS");
    }

    std::shared_ptr<Board> addBoard(const std::string& portPath, std::uint16_t vendorId = 0x04B4,
                                    std::uint16_t productId = 0x8613,
                                    bool kernelDriverBound = false) {
        auto board = std::make_shared<Board>();
        board->ambient().fix(25.0);
        board->powerOn();
        MockDevice device;
        device.portPath = portPath;
        device.vendorId = vendorId;
        device.productId = productId;
        device.board = board;
        device.kernelDriverBound = kernelDriverBound;
        testbed.addDevice(device);
        return board;
    }

    static std::vector<std::string> listDevices() {
        char slots[BRIDGELINK_MAX_DEVICES * BRIDGELINK_SLOT_SIZE] = {};
        const int count = GetDevices(slots);
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i)
            paths.emplace_back(slots + i * BRIDGELINK_SLOT_SIZE);
        return paths;
    }

    // The board status request on the device at index; a board that answers says ready.
    static int askStatus(std::int16_t index) {
        char status = 0;
        const int result =
            VendorIORequest(BoardFirmware::boardStatus, 0, 0, kIn, 1, &status, index);
        if (result == 0) {
            EXPECT_EQ(status, BoardFirmware::kStatusReady);
        }
        return result;
    }

    UsbTestbed& testbed = UsbTestbed::instance();
};

TEST_F(LibusbBackendTest, ListsBoardsByBusThenNumericPortPath) {
    // Added out of order; an unrelated device sits between them.
    auto onBus2 = addBoard("2-1");
    auto behindPort10 = addBoard("1-3.10");
    auto unrelated = addBoard("1-4", 0x1234, 0x5678);
    auto behindPort2 = addBoard("1-3.2");

    char slots[BRIDGELINK_MAX_DEVICES * BRIDGELINK_SLOT_SIZE];
    std::memset(slots, 0x5A, sizeof slots);
    ASSERT_EQ(GetDevices(slots), 3);
    EXPECT_STREQ(slots, "\\\\.\\Ezusb-0");
    EXPECT_STREQ(slots + BRIDGELINK_SLOT_SIZE, "\\\\.\\Ezusb-1");
    EXPECT_STREQ(slots + 2 * BRIDGELINK_SLOT_SIZE, "\\\\.\\Ezusb-2");
    EXPECT_EQ(slots[3 * BRIDGELINK_SLOT_SIZE], 0x5A);
    EXPECT_EQ(testbed.status("1-4").claims, 0) << "the unrelated device was opened";
    EXPECT_TRUE(unrelated->requests().empty());

    const std::shared_ptr<Board> expected[] = {behindPort2, behindPort10, onBus2};
    for (std::int16_t index = 0; index < 3; ++index) {
        for (const auto& board : expected)
            board->clearRequests();
        ASSERT_EQ(askStatus(index), 0) << index;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(expected[i]->requests().size(), i == index ? 1u : 0u)
                << "request for index " << index << " reached board " << i;
        }
    }
}

TEST_F(LibusbBackendTest, OnlyTheFirstEightBoardsGetNumbers) {
    std::vector<std::shared_ptr<Board>> boards;
    for (int port = 1; port <= 9; ++port)
        boards.push_back(addBoard("1-" + std::to_string(port)));
    EXPECT_EQ(GetDevices(nullptr), BRIDGELINK_MAX_DEVICES);
    boards[7]->clearRequests();
    EXPECT_EQ(askStatus(7), 0);
    EXPECT_EQ(boards[7]->requests().size(), 1u);
    EXPECT_EQ(testbed.status("1-9").claims, 0);
}

TEST_F(LibusbBackendTest, VendorRequestsCarrySetupAndData) {
    auto board = addBoard("1-1");
    board->clearRequests();

    // Pointer register of the KT410 to 0 (temperature), then read its two bytes.
    char pointer[1] = {0x00};
    ASSERT_EQ(VendorIORequest(BoardFirmware::kt410Write, 0, 1, kOut, 1, pointer, 0), 0);
    char temperature[2] = {0x11, 0x22};
    ASSERT_EQ(VendorIORequest(BoardFirmware::kt410Read, 0, 2, kIn, 2, temperature, 0), 0);

    const auto requests = board->requests();
    ASSERT_EQ(requests.size(), 2u);
    const RecordedRequest& write = requests[0];
    EXPECT_EQ(write.kind, RecordedRequest::Kind::control);
    EXPECT_EQ(write.setup.requestType, 0x40);
    EXPECT_EQ(write.setup.request, 0xE6);
    EXPECT_EQ(write.setup.value, 0);
    EXPECT_EQ(write.setup.index, 1);
    EXPECT_EQ(write.setup.length, 1);
    EXPECT_EQ(write.data, std::vector<std::uint8_t>{0x00});
    const RecordedRequest& read = requests[1];
    EXPECT_EQ(read.setup.requestType, 0xC0);
    EXPECT_EQ(read.setup.request, 0xE5);
    EXPECT_EQ(read.setup.value, 0);
    EXPECT_EQ(read.setup.index, 2);
    EXPECT_EQ(read.setup.length, 2);
    ASSERT_EQ(read.data.size(), 2u);
    EXPECT_EQ(static_cast<std::uint8_t>(temperature[0]), read.data[0]);
    EXPECT_EQ(static_cast<std::uint8_t>(temperature[1]), read.data[1]);
    const std::uint16_t reg = board->sensor(SensorModel::KT410).registerValue(0);
    EXPECT_EQ(static_cast<std::uint8_t>(temperature[0]), reg >> 8);
    EXPECT_EQ(static_cast<std::uint8_t>(temperature[1]), reg & 0xFF);

    // A byte written goes into the board and comes back in every byte of a longer read.
    char control[1] = {0x0A};
    ASSERT_EQ(VendorIORequest(BoardFirmware::controlWrite, 0, 0, kOut, 1, control, 0), 0);
    EXPECT_EQ(board->controlByte(), 0x0A);
    char readBack[3] = {};
    ASSERT_EQ(VendorIORequest(BoardFirmware::controlRead, 0, 3, kIn, 3, readBack, 0), 0);
    EXPECT_EQ(std::string(readBack, 3), std::string(3, '\x0A'));

    // Each call gives the interface back before it returns.
    EXPECT_FALSE(testbed.status("1-1").claimed);
}

TEST_F(LibusbBackendTest, RefusedRequestGivesVendorRequestFailed) {
    auto board = addBoard("1-1");
    board->failRequest(1);
    EXPECT_EQ(askStatus(0), VendorRequestFailed);
    // A request the firmware does not know.
    char byte[1] = {};
    EXPECT_EQ(VendorIORequest(0x42, 0, 0, kIn, 1, byte, 0), VendorRequestFailed);
    // A stall leaves the device usable.
    EXPECT_EQ(askStatus(0), 0);
}

TEST_F(LibusbBackendTest, UnansweredRequestTimesOutAndTheBoardRecovers) {
    addBoard("1-1");
    // Holding the 8051 in reset leaves vendor requests unanswered: libusb must give up the URB.
    char hold[1] = {0x01};
    ASSERT_EQ(VendorIORequest(Fx2Core::kFirmwareLoadRequest, Fx2Core::kCpucs, 0, kOut, 1, hold, 0),
              0);
    EXPECT_EQ(askStatus(0), VendorRequestFailed);
    EXPECT_EQ(testbed.status("1-1").discardedUrbs, 1);

    char run[1] = {0x00};
    ASSERT_EQ(VendorIORequest(Fx2Core::kFirmwareLoadRequest, Fx2Core::kCpucs, 0, kOut, 1, run, 0),
              0);
    EXPECT_EQ(askStatus(0), 0);
}

TEST_F(LibusbBackendTest, IndexNotBelowTheCountGivesNoDevice) {
    EXPECT_EQ(askStatus(0), NoDevice);
    addBoard("1-1");
    addBoard("1-2");
    for (std::int16_t index : {2, 7, 8, -1})
        EXPECT_EQ(askStatus(index), NoDevice) << index;
}

TEST_F(LibusbBackendTest, BoardThatDoesNotOpenIsLeftOut) {
    struct Case {
        const char* name;
        void (*breakFirst)(UsbTestbed&, Board&);
    };
    const Case cases[] = {
        {"node does not open", [](UsbTestbed& bed, Board&) { bed.setOpenFails("1-1", true); }},
        {"board unplugged", [](UsbTestbed&, Board& board) { board.unplug(); }},
        {"held by another program",
         [](UsbTestbed& bed, Board&) { bed.setHeldElsewhere("1-1", true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = addBoard("1-1");
        auto second = addBoard("1-2");
        c.breakFirst(testbed, *first);

        // The device number stays that of the sorted position; only the listing skips it.
        EXPECT_EQ(listDevices(), std::vector<std::string>{"\\\\.\\Ezusb-1"});
        second->clearRequests();
        EXPECT_EQ(askStatus(0), 0);
        EXPECT_EQ(second->requests().size(), 1u);
        EXPECT_EQ(askStatus(1), NoDevice);
        testbed.removeAllDevices();
    }
}

// Root opens any node whatever its mode: for the length of a test this thread (capabilities
// belong to threads) gives up the file-access override, as an ordinary user never had it.
class WithoutFileAccessOverride {
  public:
    WithoutFileAccessOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, saved_, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        restore_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutFileAccessOverride() {
        if (restore_) syscall(SYS_capset, &header_, saved_);
    }
    WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
    WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

  private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool restore_ = false;
};

TEST_F(LibusbBackendTest, BoardsThatDoNotOpenAreDescribedWithTheReason) {
    addBoard("1-1");
    addBoard("1-2");
    addBoard("1-3");
    testbed.setNoAccess("1-1", true);
    testbed.setHeldElsewhere("1-3", true);
    WithoutFileAccessOverride asUser;

    // The exports see only the board that opens, as their index 0.
    EXPECT_EQ(listDevices(), std::vector<std::string>{"\\\\.\\Ezusb-1"});
    BridgelinkDeviceInfo devices[BRIDGELINK_MAX_DEVICES] = {};
    ASSERT_EQ(DescribeDevices(devices, BRIDGELINK_MAX_DEVICES), 3);
    struct Expected {
        int index;
        int status;
        int port;
    } expected[] = {
        {0, BridgelinkDeviceUsable, 2},
        {-1, BridgelinkDeviceNoPermission, 1},
        {-1, BridgelinkDeviceBusy, 3},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(devices[i].deviceIndex, expected[i].index);
        EXPECT_EQ(devices[i].status, expected[i].status);
        EXPECT_EQ(devices[i].bus, 1);
        ASSERT_EQ(devices[i].portCount, 1);
        EXPECT_EQ(devices[i].ports[0], expected[i].port);
        EXPECT_EQ(devices[i].vendorId, 0x04B4);
        EXPECT_EQ(devices[i].productId, 0x8613);
        EXPECT_EQ(std::string(devices[i].node),
                  testbed.deviceNode("1-" + std::to_string(expected[i].port)));
    }
    EXPECT_STREQ(devices[0].path, "\\\\.\\Ezusb-1");
    EXPECT_STREQ(devices[1].path, "");
    // Fewer entries than devices: the count still tells how many there are.
    EXPECT_EQ(DescribeDevices(devices, 1), 3);
    EXPECT_EQ(DescribeDevices(nullptr, 0), 3);

    testbed.setNoAccess("1-1", false);
}

TEST_F(LibusbBackendTest, BoundKernelDriverIsDetachedAndStaysDetached) {
    addBoard("1-1", 0x04B4, 0x8613, true);
    ASSERT_EQ(listDevices().size(), 1u);
    EXPECT_EQ(askStatus(0), 0);
    EXPECT_EQ(askStatus(0), 0);

    const auto status = testbed.status("1-1");
    EXPECT_FALSE(status.kernelDriverBound);
    EXPECT_EQ(status.detaches, 1);
    EXPECT_EQ(status.reattaches, 0);
}

TEST_F(LibusbBackendTest, ExtraIdsVariableAddsBoardIds) {
    auto reflashed = addBoard("1-5", 0x1234, 0xABCD);
    addBoard("1-6");
    struct Case {
        const char* value;  // null: unset
        int count;
    };
    const Case cases[] = {
        {nullptr, 1},
        {"1234:abcd", 2},
        {"04B4:8613,1234:ABCD", 2},
        {"1234:abce", 1},
        // A malformed entry is skipped (and named on stderr); the others still count.
        {"1234-abcd", 1},
        {"1234:abcd,zz:1", 2},
        {"1234:abcd,", 2},
        {"zz:1, 1234:abcd", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr) {
            setenv("BRIDGELINK_USB_IDS", c.value, 1);
        } else {
            unsetenv("BRIDGELINK_USB_IDS");
        }
        EXPECT_EQ(GetDevices(nullptr), c.count);
    }
    // The added ID sorts with the others: 1-5 comes before 1-6.
    setenv("BRIDGELINK_USB_IDS", "1234:abcd", 1);
    reflashed->clearRequests();
    EXPECT_EQ(askStatus(0), 0);
    EXPECT_EQ(reflashed->requests().size(), 1u);
}

TEST_F(LibusbBackendTest, BulkDataGoesOutOnePipeAndComesBackOnTheOther) {
    auto board = addBoard("1-1");
    const auto endpoints = board->endpoints();
    ASSERT_EQ(endpoints.size(), 2u);
    ASSERT_EQ(endpoints[0].address, 0x02);
    ASSERT_EQ(endpoints[1].address, 0x86);

    // One 6-byte record per endpoint of the descriptors: number, type, endpoint, direction.
    char records[2 * 6] = {};
    ASSERT_EQ(RetrievePipeInfo(records, 0), 2);
    for (int pipe = 0; pipe < 2; ++pipe) {
        const char* record = records + pipe * 6;
        EXPECT_EQ(record[0], pipe);
        EXPECT_EQ(record[1], static_cast<char>(endpoints[pipe].type));
        EXPECT_EQ(record[2], endpoints[pipe].address & 0x0F);
        EXPECT_EQ(record[3], endpoints[pipe].address >> 7);
    }

    std::vector<unsigned char> sent(1000);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<unsigned char>(i * 7);
    board->clearRequests();
    // Packets of the pipe's 512 bytes.
    ASSERT_EQ(BulkDownload(sent.data(), 0, 1000, 0), 2);
    std::vector<unsigned char> received(1000);
    ASSERT_EQ(BulkUpload(received.data(), 1, 1000, 0), 1);
    EXPECT_EQ(received, sent);

    // The bulk traffic; the control requests beside it ask for the interface's active setting.
    const auto bulkRequests = [&] {
        std::vector<RecordedRequest> bulk;
        for (const auto& request : board->requests()) {
            if (request.kind == RecordedRequest::Kind::bulk) bulk.push_back(request);
        }
        return bulk;
    };
    const auto requests = bulkRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].endpoint, 0x02);
    EXPECT_EQ(requests[0].data.size(), 512u);
    EXPECT_EQ(requests[1].endpoint, 0x02);
    EXPECT_EQ(requests[1].data.size(), 488u);
    EXPECT_EQ(requests[2].endpoint, 0x86);

    // Writing to the IN pipe fails before any traffic; a stalled write fails.
    EXPECT_EQ(BulkDownload(sent.data(), 1, 10, 0), DriverRequestFailed);
    EXPECT_EQ(bulkRequests().size(), 3u);
    board->failRequest(2);  // the setting query, then the write
    EXPECT_EQ(BulkDownload(sent.data(), 0, 10, 0), DriverRequestFailed);
}

// A development board without an EEPROM shows the chip's default descriptors: interface 0 with
// no endpoints in setting 0, the bulk ones in setting 1, which the library selects before it
// lists pipes; once the board firmware is downloaded it renumerates, and data loops through EP2
// and EP6 of its own descriptors.
TEST_F(LibusbBackendTest, DefaultDeviceGetsItsBulkSettingSelected) {
    auto board = std::make_shared<Board>();
    board->setEeprom(std::nullopt);
    board->powerOn();
    MockDevice device;
    device.portPath = "1-2";
    device.board = board;
    testbed.addDevice(device);

    // The chip names nothing; the board firmware gives its strings, read through usbfs.
    const auto names = [] {
        BridgelinkDeviceInfo info{};
        BridgelinkDeviceNames names{};
        EXPECT_EQ(DescribeDevicesNamed(&info, &names, 1), 1);
        return std::string(names.manufacturer) + "/" + names.product + "/" + info.serial;
    };
    EXPECT_EQ(names(), "//");

    char records[6 * 6] = {};
    ASSERT_EQ(RetrievePipeInfo(records, 0), 6);
    EXPECT_EQ(board->alternateSetting(), 1);
    const auto setting = board->endpoints();
    for (int pipe = 0; pipe < 6; ++pipe)
        EXPECT_EQ(records[pipe * 6 + 2], setting[pipe].address & 0x0F) << pipe;
    bool selected = false;
    for (const auto& request : board->requests())
        selected |= request.setup.requestType == 0x01 && request.setup.request == 0x0B &&
                    request.setup.value == 1;
    EXPECT_TRUE(selected) << "no SET_INTERFACE reached the board";

    // The board firmware renumerates: the kernel sees the board leave and a new device at the
    // same port, with one setting of EP2 OUT and EP6 IN, which the library finds there.
    const std::string before = testbed.deviceNode("1-2");
    ASSERT_GT(LoadFirmWare(const_cast<char*>(BOARD_FIRMWARE_HEX), 0), 0);
    ASSERT_EQ(board->renumerations(), 1u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (testbed.deviceNode("1-2") == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(testbed.deviceNode("1-2"), before) << "the testbed did not see the ReNumeration";
    EXPECT_EQ(names(), "bridgelink/KT4x0 evaluation board/NO-SERIAL");
    ASSERT_EQ(RetrievePipeInfo(records, 0), 2);
    EXPECT_EQ(records[2], 2);
    EXPECT_EQ(records[6 + 2], 6);
    std::vector<unsigned char> sent(700, 0x5D);
    ASSERT_EQ(BulkDownload(sent.data(), 0, 700, 0), 2);
    std::vector<unsigned char> received(700);
    ASSERT_EQ(BulkUpload(received.data(), 1, 700, 0), 1);
    EXPECT_EQ(received, sent);
}

TEST_F(LibusbBackendTest, RemovedBoardIsNoLongerListed) {
    addBoard("1-1");
    auto second = addBoard("1-2");
    ASSERT_EQ(listDevices().size(), 2u);

    testbed.removeDevice("1-1");
    EXPECT_EQ(listDevices(), std::vector<std::string>{"\\\\.\\Ezusb-0"});
    second->clearRequests();
    EXPECT_EQ(askStatus(0), 0);
    EXPECT_EQ(second->requests().size(), 1u);
}

}  // namespace

// The firmware download through libusb: the loader into RAM with the CPU held, external data
// through the executed loader's 0xA3, internal data with 0xA0, the CPU released; and an FPGA
// image over the bulk pipe.
TEST_F(LibusbBackendTest, FirmwareAndFpgaImagesReachTheBoard) {
    const auto board = addBoard("1-1");
    char path[] = "/tmp/libusb-firmware-XXXXXX";
    close(mkstemp(path));
    {
        std::FILE* file = std::fopen(path, "wb");
        // 4 bytes at 0x0000, 3 bytes at 0x4000.
        std::fputs(":0400000002000080FA\n:03400000AABBCC8A\n:00000001FF\n", file);
        std::fclose(file);
    }
    board->clearRequests();
    EXPECT_EQ(LoadFirmWare(path, 0), 7);
    const auto ram = board->core().internalRam();
    EXPECT_EQ(std::vector<std::uint8_t>(ram.begin(), ram.begin() + 4),
              (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x80}));
    const auto external = board->core().externalMemory();
    EXPECT_EQ(std::vector<std::uint8_t>(external.begin() + 0x4000, external.begin() + 0x4003),
              (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
    // The downloaded program (a jump to itself) runs and answers nothing.
    EXPECT_EQ(board->core().program(), Fx2Core::Program::downloaded);
    const auto requests = board->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().setup.request, 0xA0);  // CPU held first
    EXPECT_EQ(requests.front().setup.value, 0xE600);

    // The board's own firmware, after a power cycle, takes the FPGA image.
    board->powerOn();
    board->clearRequests();
    EXPECT_EQ(ProgramFPGA(reinterpret_cast<unsigned char*>(path), 0, 0), 0);
    std::vector<std::vector<std::uint8_t>> packets;
    for (const auto& request : board->requests()) {
        if (request.kind == RecordedRequest::Kind::bulk) packets.push_back(request.data);
    }
    ASSERT_EQ(packets.size(), 2u);  // one per segment
    EXPECT_EQ(packets[0],
              (std::vector<std::uint8_t>{0xAA, 0xAA, 2, 3, 4, 5, 6, 7, 0x02, 0x00, 0x00, 0x80}));
    EXPECT_EQ(packets[1],
              (std::vector<std::uint8_t>{0xCC, 0xCC, 2, 3, 4, 5, 6, 7, 0xAA, 0xBB, 0xCC}));
    unlink(path);
}

// The loader, executed by the emulated board's 8051, takes the external segments through libusb
// at the edges of packets and requests; a file without internal segments leaves it running, so
// what it wrote reads back through the same request.
TEST_F(LibusbBackendTest, ExecutedLoaderWritesExternalSegmentsThatReadBack) {
    const auto board = addBoard("1-1");
    const struct {
        std::uint16_t start;
        std::uint16_t length;
    } segments[] = {{0x2000, 1},    {0x2040, 64},   {0x2100, 65},
                    {0x3000, 4096}, {0x4001, 4095}, {0x5100, 127}};
    std::string text;
    int total = 0;
    for (const auto& s : segments) {
        text += hextest::image(s.start, s.length);
        total += s.length;
    }
    text += hextest::end();
    char path[] = "/tmp/libusb-loader-XXXXXX";
    close(mkstemp(path));
    {
        std::FILE* file = std::fopen(path, "wb");
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    EXPECT_EQ(LoadFirmWare(path, 0), total);
    unlink(path);

    const auto memory = board->core().externalMemory();
    for (const auto& s : segments) {
        SCOPED_TRACE(s.start);
        std::vector<char> back(s.length);
        ASSERT_EQ(VendorIORequest(0xA3, s.start, 0xBEEF, kIn, static_cast<std::int16_t>(s.length),
                                  back.data(), 0),
                  0);
        for (std::uint32_t i = 0; i < s.length; ++i) {
            ASSERT_EQ(memory[s.start + i], hextest::patternAt(s.start + i)) << i;
            ASSERT_EQ(static_cast<std::uint8_t>(back[i]), hextest::patternAt(s.start + i)) << i;
        }
        EXPECT_EQ(memory[s.start + s.length], 0);  // nothing past the segment
    }
}
