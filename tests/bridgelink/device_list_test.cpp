/*
 * Checks how boards on a simulated bus become a list of named devices, how an index selects one,
 * and how a listed device is opened and used. The fixture's tests plug boards into a bus of their
 * own, scan it through the simulated backend, and work on that scan or the list made from it. The
 * remaining tests need no board: they cover reading USB ids from text, from the environment and
 * from the list file, including how bad entries are reported.
 */
#include "device_list.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/libusb_backend.h"
#include "driver/usb_ids.h"
#include "sim_backend.h"

namespace bridgelink {
namespace {

class DeviceListTest : public ::testing::Test {
  protected:
    void plug(std::initializer_list<int> numbers) {
        for (int number : numbers)
            bus.plug(number, std::make_shared<simboard::Board>());
    }

    // The scan ends with this function, so tests that open a device make their own scan and keep
    // it.
    DeviceList enumerate() {
        auto scan = backend.scan();
        DeviceList list;
        EnumerateDevices(*scan, list);
        return list;
    }

    // Declared before the backend, which is constructed from it; members are built in this order
    // and destroyed in reverse.
    simboard::UsbBus bus;
    simboard::SimulatedBackend backend{bus};
};

TEST_F(DeviceListTest, PathsAreTheDriverDeviceNames) {
    EXPECT_STREQ(devicePath(0).data(), "\\\\.\\Ezusb-0");
    // Eleven characters and the terminator make 12 bytes.
    EXPECT_EQ(std::strlen(devicePath(7).data()) + 1, 12u);
    EXPECT_EQ(deviceNumberOf("\\\\.\\Ezusb-5"), 5);
    // In turn: a number past 7, no number, a trailing character, no prefix, and an empty name.
    for (const char* bad : {"\\\\.\\Ezusb-8", "\\\\.\\Ezusb-", "\\\\.\\Ezusb-1x", "Ezusb-1", ""}) {
        EXPECT_EQ(deviceNumberOf(bad), std::nullopt) << bad;
    }
}

TEST_F(DeviceListTest, SlotsFollowDeviceNumbersWithoutGaps) {
    // Plugged out of order on purpose: the slots must come out ascending, with 1, 3 and 6 in slots
    // 0, 1 and 2.
    plug({6, 1, 3});
    const auto list = enumerate();
    ASSERT_EQ(list.count, 3);
    EXPECT_STREQ(list.slots[0].data(), "\\\\.\\Ezusb-1");
    EXPECT_STREQ(list.slots[1].data(), "\\\\.\\Ezusb-3");
    EXPECT_STREQ(list.slots[2].data(), "\\\\.\\Ezusb-6");
}

TEST_F(DeviceListTest, UnpluggedBoardsAreNotListed) {
    plug({0, 2});
    // The board object stays in bus slot 0 and is only marked unplugged, so the listing has to
    // look at that state and not just for a board. Device 2 then moves up to list slot 0.
    bus.board(0)->unplug();
    const auto list = enumerate();
    ASSERT_EQ(list.count, 1);
    EXPECT_STREQ(list.slots[0].data(), "\\\\.\\Ezusb-2");
}

TEST_F(DeviceListTest, SelectionRuleOfTheTransferExports) {
    // With no board the answer is NoDevice whatever the index. A single board is selected by any
    // index tried here, even 5 or -1. From two boards on the index must name a filled slot, so 2
    // of 2 is refused while 2 of 3 is taken.
    const struct {
        int present;
        std::int16_t index;
        int expected;
    } cases[] = {
        {0, 0, NoDevice},
        {0, 3, NoDevice},
        {1, 0, 0},
        {1, 5, 0},
        {1, -1, 0},
        {2, 0, 0},
        {2, 1, 1},
        {2, 2, BadDeviceIndex},
        {2, -1, BadDeviceIndex},
        {3, 2, 2},
    };
    for (const auto& c : cases) {
        DeviceList list;
        // Only the count is set; the slots hold no names, as the rule is checked on the number of
        // boards alone.
        list.count = c.present;
        EXPECT_EQ(selectDevice(list, c.index), c.expected)
            << c.present << " present, index " << c.index;
    }
}

TEST_F(DeviceListTest, BoardGoneAfterTheListingDoesNotOpen) {
    plug({0});
    auto scan = backend.scan();
    DeviceList list;
    ASSERT_EQ(EnumerateDevices(*scan, list), 1);
    // Unplugged between listing and opening, so the scan and the list still name a board that is
    // gone.
    bus.board(0)->unplug();
    char buffer[64] = {};
    EXPECT_EQ(SendVendorRequest(*scan, list.slots[0].data(), 0xDE, 0, 0, 1, 64, buffer),
              DeviceNotOpen);
    EXPECT_EQ(OpenTransferHandle(*scan, list.slots[0].data()), nullptr);
    // Number 4 never had a board, and gives the same code as one that went away.
    EXPECT_EQ(SendVendorRequest(*scan, "\\\\.\\Ezusb-4", 0xDE, 0, 0, 1, 64, buffer), DeviceNotOpen);
}

TEST_F(DeviceListTest, PipeQueryListsTheBoardEndpoints) {
    plug({0});
    auto scan = backend.scan();
    const auto device = OpenTransferHandle(*scan, devicePath(0).data());
    ASSERT_NE(device, nullptr);
    const auto pipes = device->PipeInfoRequest();
    ASSERT_TRUE(pipes);
    ASSERT_EQ(pipes->size(), 2u);
    // The top bit of an endpoint address marks the IN direction, so 0x86 is endpoint 6 IN.
    EXPECT_EQ((*pipes)[1].endpointAddress, 0x86);
    EXPECT_EQ((*pipes)[1].maxPacketSize, 512);
}

TEST_F(DeviceListTest, RamDownloadIsSplitIntoControllerSizedWrites) {
    plug({0});
    auto scan = backend.scan();
    const auto device = scan->open(0, driver::OpenMode::exclusive);
    // 0x2400 bytes are 9216, which is 4096 + 4096 + 1024: three writes, at 0x0100, 0x1100 and
    // 0x2100.
    std::vector<std::uint8_t> image(0x2400);
    // Neighbouring bytes differ, but the pattern repeats every 256 bytes, so whole 4096-byte
    // pieces look alike. The addresses checked in the setup packets tell them apart.
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7);
    // Drops whatever opening the device recorded, so that the count below covers the download
    // alone.
    bus.board(0)->clearRequests();
    ASSERT_TRUE(device->InternalRamDownload(0x0100, image));
    const auto requests = bus.board(0)->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].setup.value, 0x0100);
    EXPECT_EQ(requests[0].setup.length, 4096);
    EXPECT_EQ(requests[2].setup.value, 0x2100);
    EXPECT_EQ(requests[2].setup.length, 0x400);
    const auto ram = bus.board(0)->core().internalRam();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), ram.begin() + 0x100));
}

// Leaves out the origins, so that a test can compare the ids alone.
std::vector<driver::UsbId> idsOf(const driver::ParsedUsbIds& parsed) {
    std::vector<driver::UsbId> ids;
    for (const auto& id : parsed.ids)
        ids.push_back(id.id);
    return ids;
}

TEST(UsbIdsTest, ExtraBoardIdsKeepTheGoodEntries) {
    using Ids = std::vector<driver::UsbId>;
    // Hex digits may be of either case, blanks around an entry are allowed, and a trailing comma
    // adds nothing. Entries are numbered from 1 with the good ones counted, so "12345:1" after a
    // good second entry is reported as entry 3.
    const struct {
        const char* text;
        Ids ids;
        std::vector<std::string> problems;
    } cases[] = {
        {"04b4:1004", {{0x04B4, 0x1004}}, {}},
        {"1234:abcd, FFFF:0001,", {{0x1234, 0xABCD}, {0xFFFF, 1}}, {}},
        {"", {}, {}},
        {"1234,04b4:1004,12345:1,1234:xyz",
         {{0x04B4, 0x1004}},
         {"BRIDGELINK_USB_IDS entry 1: \"1234\" is not a VID:PID",
          "BRIDGELINK_USB_IDS entry 3: \"12345:1\" is not a VID:PID",
          "BRIDGELINK_USB_IDS entry 4: \"1234:xyz\" is not a VID:PID"}},
        {":1,1234:",
         {},
         {"BRIDGELINK_USB_IDS entry 1: \":1\" is not a VID:PID",
          "BRIDGELINK_USB_IDS entry 2: \"1234:\" is not a VID:PID"}},
    };
    for (const auto& c : cases) {
        const auto parsed = driver::parseUsbIds(c.text);
        EXPECT_EQ(idsOf(parsed), c.ids) << c.text;
        EXPECT_EQ(parsed.problems, c.problems) << c.text;
    }
}

TEST(UsbIdsTest, TheIdsInEffectAndWhereEachCameFrom) {
    using Ids = std::vector<driver::UsbId>;
    // One new id, one bad entry, and one id that the list file already has. The file's ids come
    // first and the repeated one is not added again, which leaves two.
    setenv(driver::kExtraIdsVariable, "1234:5678,nonsense,04b4:8613", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(driver::supportedUsbIds(), (Ids{{0x04B4, 0x8613}, {0x1234, 0x5678}}));
    EXPECT_EQ(driver::supportedUsbIds().size(), 2u);
    // The library shows nothing; the bad entry is in the report, for programs to say.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const auto report = driver::usbIdReport();
    EXPECT_EQ(report.problems, std::vector<std::string>{
                                   "BRIDGELINK_USB_IDS entry 2: \"nonsense\" is not a VID:PID"});
    // The variable belongs to the whole process, so it is removed before later tests run; the
    // checks below use the report already taken.
    unsetenv(driver::kExtraIdsVariable);
    // The list installed beside the library (the build tree's share/) is the one read.
    EXPECT_NE(report.file.find("share/bridgelink/usb-ids"), std::string::npos);
    EXPECT_EQ(driver::usbIdSource(), report.file);
    ASSERT_EQ(report.ids.size(), 2u);
    EXPECT_EQ(report.ids[0].origin.substr(0, report.file.size()), report.file);
    EXPECT_NE(report.ids[0].origin.find(" line "), std::string::npos);
    EXPECT_EQ(report.ids[1].origin, "BRIDGELINK_USB_IDS");
    EXPECT_EQ(driver::usbIdText(report.ids[1].id), "1234:5678");
}

TEST(UsbIdsTest, ABadLineOfTheListFileIsSkippedAndNamed) {
    using Ids = std::vector<driver::UsbId>;
    const auto good = driver::parseUsbIdFile(
        "# boards\n\n04b4:8613   # bare FX2\r\n 1234:ABCD\n04B4:8613\n", "f");
    EXPECT_EQ(idsOf(good), (Ids{{0x04B4, 0x8613}, {0x1234, 0xABCD}}));
    EXPECT_TRUE(good.problems.empty());
    ASSERT_EQ(good.ids.size(), 2u);
    // Comment and blank lines count, so the origin matches what an editor shows.
    EXPECT_EQ(good.ids[1].origin, "f line 4");
    EXPECT_TRUE(driver::parseUsbIdFile("", "f").ids.empty());

    // The path is only a label for messages, as the text is passed in directly. The line after the
    // bad one is still read.
    const auto bad = driver::parseUsbIdFile("04b4:8613\n04b4 8613\n1234:5678\n", "/etc/ids");
    EXPECT_EQ(idsOf(bad), (Ids{{0x04B4, 0x8613}, {0x1234, 0x5678}}));
    EXPECT_EQ(bad.problems,
              std::vector<std::string>{"/etc/ids line 2: \"04b4 8613\" is not a VID:PID"});
}

}  // namespace
}  // namespace bridgelink
