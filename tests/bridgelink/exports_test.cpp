// The C exports of the shared library, served by simulated boards in this process.
#include <bridgelink/bridgelink.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim_exports_fixture.h"

namespace bridgelink::testing {
namespace {

using simboard::UsbBus;

class ExportsTest : public SimExportsFixture {
  protected:
    char buffer[64] = {};
};

TEST_F(ExportsTest, NoDevicePresent) {
    char slots[160];
    std::memset(slots, 0x5A, sizeof slots);
    EXPECT_EQ(GetDevices(slots), 0);
    EXPECT_EQ(slots[0], 0x5A);  // nothing written
    for (int16_t index : {0, 1, 7, -1}) {
        EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, index), NoDevice) << index;
    }
}

TEST_F(ExportsTest, DeviceIndexNamesASlotNotADeviceNumber) {
    plug(1);
    auto board3 = plug(3);
    char slots[160] = {};
    ASSERT_EQ(GetDevices(slots), 2);
    EXPECT_STREQ(slots, "\\\\.\\Ezusb-1");
    EXPECT_STREQ(slots + 20, "\\\\.\\Ezusb-3");
    EXPECT_EQ(GetDevices(nullptr), 2);

    board3->clearRequests();
    ASSERT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, 1), 0);
    EXPECT_EQ(board3->requests().size(), 1u);
    EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, 2), NoDevice);
}

TEST_F(ExportsTest, OnlyIndexZeroSelectsASingleDevice) {
    plug(0);
    EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, 0), 0);
    EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, 1), NoDevice);
    EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, -1), NoDevice);
}

TEST_F(ExportsTest, ArgumentsAreCutToTheirWireWidths) {
    auto board = plug(0);
    board->clearRequests();
    // 0x1E6 sends request 0xE6; value and index keep their low 16 bits.
    buffer[0] = 0x03;
    ASSERT_EQ(VendorIORequest(0x1E6, 0x10005, 0x10001, 0x100, 64, buffer, 0), 0);
    const auto sent = board->requests().at(0).setup;
    EXPECT_EQ(sent.requestType, 0x40);
    EXPECT_EQ(sent.request, 0xE6);
    EXPECT_EQ(sent.value, 5);
    EXPECT_EQ(sent.index, 1);
    EXPECT_EQ(sent.length, 64);
    EXPECT_EQ(board->sensor(simboard::SensorModel::KT410).pointer(), 3);
}

TEST_F(ExportsTest, LengthIsAnUnsignedSixteenBitCount) {
    auto board = plug(0);
    std::vector<char> big(65535);
    board->clearRequests();
    // The board does not know request 0x42; what matters is what it was asked.
    EXPECT_EQ(VendorIORequest(0x42, 0, 0, 1, -1, big.data(), 0), VendorRequestFailed);
    EXPECT_EQ(board->requests().at(0).setup.length, 65535);
}

TEST_F(ExportsTest, SensorRegisterRoundTrip) {
    auto board = plug(0);
    buffer[0] = 0x00;
    ASSERT_EQ(VendorIORequest(0xE6, 0, 1, 0, 64, buffer, 0), 0);
    EXPECT_EQ(GetLastTransferLength(), 64);  // the whole data stage went out
    std::memset(buffer, 0x77, sizeof buffer);
    // A short answer is still success; bytes beyond it keep their values, and only the
    // extension tells how many arrived.
    ASSERT_EQ(VendorIORequest(0xE5, 0, 2, 1, 64, buffer, 0), 0);
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 0x19);
    EXPECT_EQ(buffer[1], 0x00);
    EXPECT_EQ(buffer[2], 0x77);
    EXPECT_EQ(GetLastTransferLength(), 2);
    EXPECT_EQ(VendorIORequest(0xE5, 0, 2, 1, 64, buffer, 3), NoDevice);
    EXPECT_EQ(GetLastTransferLength(), 0);
}

TEST_F(ExportsTest, FailuresOfTheBoard) {
    auto board = plug(0);
    board->failRequest(1);
    EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, 0), VendorRequestFailed);
    EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, 0), 0);
    board->sensor(simboard::SensorModel::KT420).setAcknowledge(false);
    EXPECT_EQ(VendorIORequest(0xE8, 0, 1, 0, 64, buffer, 0), VendorRequestFailed);
    EXPECT_EQ(VendorIORequest(0xE8, 0, 1, 0, 64, nullptr, 0), VendorRequestFailed);
    board->unplug();
    EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, 0), NoDevice);
    board->replug();
    EXPECT_EQ(VendorIORequest(0xDE, 0, 0, 1, 64, buffer, 0), 0);
}

}  // namespace
}  // namespace bridgelink::testing
