/*
 * Checks USB_Utils and the library binding below the register layer: how bytes move between
 * DataWords, TransferBuffer and the wire, and how errors surface. Most tests call usb directly on
 * the simulated board and read the log; the status test also puts a fake function behind the
 * binding to return chosen bytes. A failed transfer reaches the handler and then the caller as an
 * exception.
 */
#include <bridgelink/bridgelink.h>
#include <gtest/gtest.h>

#include "sensor_fixture.h"

namespace thermbench::testing {
namespace {

using TransportTest = SensorFixture;

// DataWords holds one byte per element, so the KT420's power-on OTI word 0x5000 arrives as 0x50
// and 0x00.
TEST_F(TransportTest, SensorReadSetsThePointerThenReadsWithItAsValue) {
    usb.SensorRead(SensorModel::KT420, 3, 2);
    EXPECT_EQ(wire(), (std::vector{out(0xE8, 1, {0x03}), in(0xE7, 3, 2, {0x50, 0x00})}));
    EXPECT_EQ(state.DataWords[0], 0x50);
    EXPECT_EQ(state.DataWords[1], 0x00);
}

TEST_F(TransportTest, CopiesCoverElementsZeroThroughCount) {
    // A one-byte read copies two elements: element 1 gets whatever buffer byte 1 holds, here
    // the byte that travelled along with the pointer.
    state.DataWords = {0, 0x5A, 0, 0, 0, 0, 0, 0, 0};
    usb.SensorRead(SensorModel::KT410, 1, 1);
    EXPECT_EQ(state.DataWords[0], 0x00);
    EXPECT_EQ(state.DataWords[1], 0x5A);
    EXPECT_EQ(state.TransferBuffer[1], 0x5A);
}

TEST_F(TransportTest, ControlByteTravelsInTheFirstTwoDataBytes) {
    usb.ReadControlByte();
    EXPECT_EQ(state.DataWords[0], 0x0E);
    // Both elements get the value because the write sends two bytes, just as the read returns the
    // byte twice.
    state.DataWords[0] = state.DataWords[1] = 0x8D;
    usb.WriteControlByte();
    const auto sent = wire();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], in(0xEB, 0, 2, {0x0E, 0x0E}));
    EXPECT_EQ(sent[1], out(0xEC, 2, {0x8D, 0x8D}));
    EXPECT_EQ(board->controlByte(), 0x8D);
}

TEST_F(TransportTest, BoardStatusIsReadyOnlyForTheReadyByte) {
    EXPECT_TRUE(usb.ReadBoardStatus());
    EXPECT_EQ(wire(), (std::vector{in(0xDE, 0, 0, {0x20})}));

    // Static, so that the lambda can use it without a capture; only a lambda without captures
    // converts to the plain function pointer the binding takes.
    static std::uint8_t answer;
    const auto fake = [](std::int16_t, std::int32_t, std::int32_t, std::int16_t, std::int16_t,
                         char* data, std::int16_t) -> std::int16_t {
        data[0] = static_cast<char>(answer);
        return 0;
    };
    BridgelinkBinding fakeBinding(+fake);
    USB_Utils fakeUsb(state, fakeBinding, nullptr);
    // 0x21, 0xA0 and 0xFF contain the 0x20 bit and still count as not ready: the whole byte is
    // compared.
    for (const std::uint8_t byte : {0x00, 0x21, 0xA0, 0xFF}) {
        answer = byte;
        EXPECT_FALSE(fakeUsb.ReadBoardStatus()) << int{byte};
    }
    answer = 0x20;
    EXPECT_TRUE(fakeUsb.ReadBoardStatus());
}

TEST_F(TransportTest, FailedTransferGoesToTheHandlerAndNoFurther) {
    board->unplug();
    EXPECT_THROW(usb.SensorRead(SensorModel::KT410, 0, 2), TransferFailed);
    EXPECT_EQ(failures, std::vector<std::int16_t>{NoDevice});
    board->replug();
    board->failRequest(2);  // the read, after the pointer set
    EXPECT_THROW(usb.SensorRead(SensorModel::KT410, 0, 2), TransferFailed);
    EXPECT_EQ(failures.back(), VendorRequestFailed);
}

TEST_F(TransportTest, ValuesWithoutAByteFormAreNeverSent) {
    state.DataWords[0] = 1;
    state.DataWords[1] = 256;
    // Count 1 covers elements 0 and 1, so the 256 in element 1 stops the write although only one
    // byte is counted.
    EXPECT_THROW(usb.VendorWrite(0xE6, 0, 1), std::out_of_range);
    // Count 9 would reach elements 0 through 9, one more than the nine that count 8 needs.
    EXPECT_THROW(usb.VendorRead(0xE5, 0, 9), std::out_of_range);
    EXPECT_TRUE(wire().empty());
    EXPECT_TRUE(failures.empty());
}

// Constructing a binding does not fail, even for a missing library; the error comes from
// vendorIORequest(), which is why only that call is inside the try.
TEST(BindingTest, MissingLibraryOrExportIsNamed) {
    BridgelinkBinding missing("libno-such-bridge.so");
    try {
        missing.vendorIORequest();
        FAIL() << "no error";
    } catch (const BindingError& error) {
        EXPECT_NE(std::string(error.what()).find("libno-such-bridge.so"), std::string::npos);
    }
    // The C library is there but has no such export.
    BridgelinkBinding wrong("libc.so.6");
    try {
        wrong.vendorIORequest();
        FAIL() << "no error";
    } catch (const BindingError& error) {
        EXPECT_NE(std::string(error.what()).find("VendorIORequest"), std::string::npos);
    }
}

}  // namespace
}  // namespace thermbench::testing
