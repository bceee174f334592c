// Who answers endpoint 0: the chip's default device while RENUM is clear, the firmware once a C2
// EEPROM boot or the firmware itself has set it. A firmware that does not give its descriptors
// leaves the board unenumerated, and ReNumeration is an unplug and a new device at the port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "simboard/eeprom_variable.h"
#include "simboard/usb_bus.h"

namespace simboard::testing {
namespace {

// A firmware of the tests' own: the board firmware as it was before it gave descriptors, which
// answers the vendor requests and stalls every standard one.
BootImage vendorOnlyFirmware() {
    std::string error;
    auto image = BootImage::fromFile(VENDOR_ONLY_FIRMWARE, error);
    EXPECT_TRUE(image) << error;
    return image ? *image : BootImage{};
}

TransferResult cpucs(Board& board, std::uint8_t value) {
    return board.controlTransfer({0x40, 0xA0, Fx2Core::kCpucs, 0, 1}, {&value, 1});
}

// Into RAM with the CPU held, then released, as the firmware download does it.
void download(Board& board, const BootImage& image) {
    ASSERT_TRUE(cpucs(board, 1).ok());
    for (auto segment : image.segments) {
        for (std::size_t at = 0; at < segment.bytes.size(); at += 1024) {
            std::vector<std::uint8_t> chunk(
                segment.bytes.begin() + static_cast<long>(at),
                segment.bytes.begin() +
                    static_cast<long>(std::min(at + 1024, segment.bytes.size())));
            const auto address = static_cast<std::uint16_t>(segment.address + at);
            ASSERT_TRUE(
                board
                    .controlTransfer(
                        {0x40, 0xA0, address, 0, static_cast<std::uint16_t>(chunk.size())}, chunk)
                    .ok());
        }
    }
    cpucs(board, 0);  // on a board that renumerates, the answer may be lost
}

class RenumerationTest : public ::testing::Test {
  protected:
    ~RenumerationTest() override {
        unsetenv(kEepromVariable);
        unsetenv(UsbBus::kBoardsVariable);
        UsbBus::process().clear();
        if (!file_.empty()) unlink(file_.c_str());
    }

    // The process's board 0, booted from an EEPROM that holds `bytes`.
    std::shared_ptr<Board> bootFrom(const std::vector<std::uint8_t>& bytes) {
        char path[] = "/tmp/renumeration-test-XXXXXX";
        close(mkstemp(path));
        file_ = path;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        setenv(UsbBus::kBoardsVariable, "0", 1);
        setenv(kEepromVariable, path, 1);
        UsbBus::process().configureFromEnvironment();
        EXPECT_EQ(UsbBus::process().problem(), "");
        return UsbBus::process().board(0);
    }

    std::string file_;
};

TEST_F(RenumerationTest, VendorOnlyFirmwareFromAC2BootLeavesTheBoardUnlisted) {
    const auto board = bootFrom(vendorOnlyFirmware().toEeprom());
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->core().renumerated());
    EXPECT_EQ(board->core().program(), Fx2Core::Program::boardFirmware);
    // The host's GET_DESCRIPTOR stalled: nothing to list, nothing to talk to.
    EXPECT_FALSE(UsbBus::process().present(0));
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(board->controlTransfer({0xC0, 0xDE, 0, 0, 64}, buffer).status, UsbStatus::noDevice);
}

TEST_F(RenumerationTest, VendorOnlyFirmwareDownloadedLeavesStandardRequestsToTheChip) {
    Board board;
    board.setEeprom(std::nullopt);
    board.powerOn();
    download(board, vendorOnlyFirmware());
    ASSERT_EQ(board.core().program(), Fx2Core::Program::downloaded);
    EXPECT_FALSE(board.core().renumerated());
    EXPECT_TRUE(board.plugged());
    std::array<std::uint8_t, 64> buffer{};
    const auto status = board.controlTransfer({0xC0, 0xDE, 0, 0, 64}, buffer);
    EXPECT_TRUE(status.ok() && status.length == 1 && buffer[0] == 0x20);
    // The default device: GET_STATUS, and SET_INTERFACE to the setting with the bulk endpoints.
    EXPECT_TRUE(board.controlTransfer({0x80, 0x00, 0, 0, 2}, {buffer.data(), 2}).ok());
    EXPECT_TRUE(board.controlTransfer({0x01, 0x0B, 1, 0, 0}, {}).ok());
    EXPECT_EQ(board.endpoints().size(), 6u);
    EXPECT_EQ(board.renumerations(), 0u);
}

TEST_F(RenumerationTest, UsbcsDisconAndRenumAreAnUnplugAndANewDevice) {
    // mov dptr,#USBCS; mov a,#ONE; movx @dptr,a; mov a,#TWO; movx @dptr,a; sjmp $
    const auto program = [](std::uint8_t first, std::uint8_t second) {
        BootImage image;
        image.segments.push_back(
            {0, {0x90, 0xE6, 0x80, 0x74, first, 0xF0, 0x74, second, 0xF0, 0x80, 0xFE}});
        return image;
    };
    const struct {
        const char* what;
        std::uint8_t first, second;
        std::uint64_t renumerations;
    } cases[] = {
        // Off the bus for good: gone, and no new device.
        {"DISCON only", 0x08, 0x08, 0},
        // ReNumeration by a firmware that gives no descriptors: a new device that does not
        // enumerate.
        {"DISCON, RENUM, reconnect", 0x0A, 0x02, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board board;
        board.setEeprom(std::nullopt);
        board.powerOn();
        download(board, program(c.first, c.second));
        EXPECT_EQ(board.renumerations(), c.renumerations);
        EXPECT_FALSE(board.plugged());
    }
}

// GET_DESCRIPTOR of `type` and `index` with room for `length` bytes: what came back, or nothing.
std::vector<std::uint8_t> descriptor(Board& board, std::uint8_t type, std::uint8_t index = 0,
                                     std::uint16_t length = 255) {
    std::vector<std::uint8_t> bytes(length);
    const auto value = static_cast<std::uint16_t>(type << 8 | index);
    const auto result = board.controlTransfer({0x80, 0x06, value, 0x0409, length}, bytes);
    bytes.resize(result.ok() ? result.length : 0);
    return bytes;
}

std::vector<std::uint8_t> utf16(std::string_view text) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text)
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(c), 0});
    return bytes;
}

const std::vector<std::vector<EndpointInfo>> kBoardSettings{
    {{0x02, EndpointType::bulk, 512}, {0x86, EndpointType::bulk, 512}}};

TEST_F(RenumerationTest, BoardFirmwareBootedFromItsEepromEnumeratesWithItsOwnDescriptors) {
    Board board;  // the board firmware in its EEPROM, a C2 boot
    ASSERT_TRUE(board.core().renumerated());
    ASSERT_TRUE(board.plugged());
    // What the host read at enumeration: 04B4:8613, and interface 0 from the configuration.
    const auto device = board.deviceDescriptor();
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(device[8] | device[9] << 8, 0x04B4);
    EXPECT_EQ(device[10] | device[11] << 8, 0x8613);
    EXPECT_EQ(board.alternateSettings(), kBoardSettings);
    // The descriptor pointer's data stage stops at wLength, and at the descriptor's own length.
    const auto head = descriptor(board, 2, 0, 9);
    ASSERT_EQ(head.size(), 9u);
    EXPECT_EQ(head[2] | head[3] << 8, 32);
    EXPECT_EQ(descriptor(board, 2).size(), 32u);
    EXPECT_EQ(descriptor(board, 1, 0, 64), device);
    // Strings: manufacturer, product, and the serial number from the EEPROM, or NO-SERIAL.
    EXPECT_EQ(descriptor(board, 3, 1), utf16("bridgelink"));
    EXPECT_EQ(descriptor(board, 3, 2), utf16("KT4x0 evaluation board"));
    board.setSerialNumber("LAB-07");
    EXPECT_EQ(descriptor(board, 3, 3), utf16("LAB-07"));
    for (const char* unusable : {"", "two words", "0123456789012345678901234567890"}) {
        board.setSerialNumber(unusable);
        EXPECT_EQ(descriptor(board, 3, 3), utf16("NO-SERIAL")) << unusable;
    }
    EXPECT_TRUE(descriptor(board, 3, 4).empty());
}

// Without an EEPROM the chip itself is the device: 04b4:8613, vendor class, one configuration of
// one interface in four settings, at high speed and, as the other speed, at full speed; no
// strings. The host reads what the descriptors say, not a table of its own.
TEST_F(RenumerationTest, TheDefaultDeviceGivesTheChipsDescriptors) {
    Board board;
    board.setEeprom(std::nullopt);
    board.powerOn();
    const auto device = descriptor(board, 1);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(std::vector<std::uint8_t>(device.begin(), device.begin() + 12),
              (std::vector<std::uint8_t>{18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, 0xB4, 0x04, 0x13,
                                         0x86}));
    EXPECT_EQ(std::vector<std::uint8_t>(device.begin() + 14, device.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(board.deviceDescriptor(), device);
    EXPECT_EQ(descriptor(board, 6),
              (std::vector<std::uint8_t>{10, 6, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, 1, 0}));
    for (std::uint8_t type : {2, 7}) {
        SCOPED_TRACE(int(type));
        const auto config = descriptor(board, type, 0, 512);
        ASSERT_EQ(config.size(), 171u);  // 9 + 4 interfaces × 9 + 18 endpoints × 7
        EXPECT_EQ(config[1], type);
        EXPECT_EQ(config[2] | config[3] << 8, 171);
        EXPECT_EQ(config[4], 1);     // one interface
        EXPECT_EQ(config[7], 0x80);  // bus-powered
        // Settings in order with 0, 6, 6, 6 endpoints; EP2 OUT in setting 1: bulk, 512 bytes
        // at high speed, 64 at full speed.
        std::vector<int> endpointsPerSetting;
        std::uint16_t ep2Size = 0;
        for (std::size_t at = 9; at < config.size(); at += config[at]) {
            if (config[at + 1] == 4) {
                EXPECT_EQ(config[at + 3], endpointsPerSetting.size());
                endpointsPerSetting.push_back(config[at + 4]);
            } else if (config[at + 1] == 5 && endpointsPerSetting.size() == 2 &&
                       config[at + 2] == 0x02) {
                EXPECT_EQ(config[at + 3], 0x02);
                ep2Size = static_cast<std::uint16_t>(config[at + 4] | config[at + 5] << 8);
            }
        }
        EXPECT_EQ(endpointsPerSetting, (std::vector<int>{0, 6, 6, 6}));
        EXPECT_EQ(ep2Size, type == 2 ? 512 : 64);
    }
    EXPECT_EQ(descriptor(board, 2, 0, 9).size(), 9u);  // cut to wLength
    EXPECT_TRUE(descriptor(board, 3, 0).empty());      // no strings: a stall
    EXPECT_TRUE(descriptor(board, 2, 1).empty());      // one configuration only
    const auto strings = board.usbStrings();
    EXPECT_EQ(strings.manufacturer + strings.product + strings.serial, "");
}

TEST_F(RenumerationTest, BoardFirmwareDownloadedTakesOverWithReNumeration) {
    Board board;
    board.setEeprom(std::nullopt);
    board.powerOn();
    EXPECT_EQ(board.alternateSettings().size(), 4u);  // the default device
    board.setSerialNumber("BENCH-3");
    EXPECT_EQ(board.usbStrings().serial, "");  // the chip reads no EEPROM serial number
    download(board, BootImage::boardFirmware());
    // What the host reads at the new enumeration: the firmware's strings.
    EXPECT_EQ(board.usbStrings().manufacturer, "bridgelink");
    EXPECT_EQ(board.usbStrings().product, "KT4x0 evaluation board");
    EXPECT_EQ(board.usbStrings().serial, "BENCH-3");
    EXPECT_TRUE(board.core().renumerated());
    EXPECT_EQ(board.renumerations(), 1u);
    ASSERT_TRUE(board.plugged());
    EXPECT_EQ(board.deviceDescriptor().size(), 18u);
    EXPECT_EQ(board.alternateSettings(), kBoardSettings);
    std::array<std::uint8_t, 64> buffer{};
    const auto status = board.controlTransfer({0xC0, 0xDE, 0, 0, 64}, buffer);
    EXPECT_TRUE(status.ok() && status.length == 1 && buffer[0] == 0x20);
    // The default device had a setting 1; the firmware has not.
    EXPECT_EQ(board.controlTransfer({0x01, 0x0B, 1, 0, 0}, {}).status, UsbStatus::stall);
}

}  // namespace
}  // namespace simboard::testing
