/*
 * Drives simulated boards through control and bulk transfers and checks the status, length and
 * bytes that come back, along with the state the board exposes. Requests are served at two levels:
 * the core answers 0xA0 itself, loading RAM and holding or releasing the CPU, while the board's
 * vendor requests need a running program. The tests keep a stall, which is a refusal, apart from a
 * timeout, where nothing answered. Replacing the program follows a fixed order of hold, download
 * and release, and a power cycle restores the boot firmware and its defaults.
 */
#include "simboard/board.h"

#include <gtest/gtest.h>

#include "board_fixture.h"
#include "loader_image.h"

namespace simboard::testing {
namespace {

using BoardTest = BoardFixture;

TEST_F(BoardTest, StatusAndControlByteRequests) {
    std::array<std::uint8_t, 64> buffer{};
    auto result = vendorIn(0xDE, 0, buffer);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(buffer[0], BoardFirmware::kStatusReady);

    // The fill value marks bytes the transfer did not touch, so buffer[2] shows that a count of 2
    // in index limits the answer although the setup length is 64.
    buffer.fill(0xAA);
    result = vendorIn(0xEB, 2, buffer);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.length, 2u);
    EXPECT_EQ(buffer[0], BoardFirmware::kPowerOnControlByte);
    EXPECT_EQ(buffer[2], 0xAA);  // only the requested bytes come back

    ASSERT_TRUE(vendorOut(0xEC, 2, {0x8D, 0x8D}).ok());
    EXPECT_EQ(board.controlByte(), 0x8D);
}

TEST_F(BoardTest, SensorReadReturnsOnlyTheCountedBytes) {
    std::array<std::uint8_t, 64> buffer{};
    buffer.fill(0x77);
    // Selects KT420 register 3, whose power-on value is 0x5000. A count of 1 then returns just the
    // high byte, 0x50, and leaves the 0x77 after it in place.
    ASSERT_TRUE(vendorOut(0xE8, 1, {3}).ok());
    const auto result = vendorIn(0xE7, 1, buffer, 3);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.length, 1u);
    EXPECT_EQ(buffer[0], 0x50);
    EXPECT_EQ(buffer[1], 0x77);
}

TEST_F(BoardTest, GeneralReadAddressesAnyDeviceOnTheBus) {
    std::array<std::uint8_t, 64> buffer{};
    // Here value carries the bus address instead of a register pointer. No pointer is written
    // first, so the read depends on the sensor still pointing at its temperature register after
    // power-on.
    ASSERT_TRUE(vendorIn(0xE2, 2, buffer, 0x29).ok());
    EXPECT_EQ(buffer[0], 0x19);  // KT420 temperature at 25 C
    // A read from address 0x50 has to be reported as a stall, not as a successful read of stale
    // buffer contents.
    EXPECT_EQ(vendorIn(0xE2, 2, buffer, 0x50).status, UsbStatus::stall);
}

TEST_F(BoardTest, RefusedRequestsStall) {
    std::array<std::uint8_t, 64> buffer{};
    // Each case spoils one property of a request: the code, the direction, the count or the type.
    // In requestType, bit 7 is the direction and bits 6 and 5 the type, so 0x40 is vendor OUT,
    // 0xC0 vendor IN and 0xA0 class IN. The count of 65 is one more than the 64-byte data stage
    // can carry.
    const struct {
        const char* what;
        SetupPacket setup;
    } cases[] = {
        {"unknown vendor request", {0xC0, 0x42, 0, 0, 64}},
        {"read code sent host-to-device", {0x40, 0xE5, 0, 2, 64}},
        {"write code sent device-to-host", {0xC0, 0xE6, 0, 1, 64}},
        {"count beyond the data stage", {0xC0, 0xE5, 0, 65, 64}},
        {"class request", {0xA0, 0xE5, 0, 2, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(board.controlTransfer(c.setup, buffer).status, UsbStatus::stall);
    }
    // These two requests are well formed, so the stall comes from the sensor not acknowledging on
    // the bus. Both the pointer write and the read have to pass that failure on.
    board.sensor(SensorModel::KT430).setAcknowledge(false);
    EXPECT_EQ(vendorOut(0xEA, 1, {0}).status, UsbStatus::stall);
    EXPECT_EQ(vendorIn(0xE9, 2, buffer).status, UsbStatus::stall);
}

TEST_F(BoardTest, CoreLoadsRamAndHoldsTheCpu) {
    std::vector<std::uint8_t> code{0x02, 0x00, 0x80};
    // For request 0xA0, value is the RAM address: the three bytes land at 0x0100 to 0x0102. The
    // CPU is still running at this point, so loading RAM does not depend on holding it.
    ASSERT_TRUE(board.controlTransfer({0x40, 0xA0, 0x0100, 0, 3}, code).ok());
    EXPECT_EQ(board.core().internalRam()[0x101], 0x00);
    EXPECT_EQ(board.core().internalRam()[0x102], 0x80);

    std::uint8_t hold = 1;
    // Writing 1 to CPUCS holds the CPU and writing 0 releases it. Both go through 0xA0, which is
    // why a held CPU can still be released over USB.
    ASSERT_TRUE(board.controlTransfer({0x40, 0xA0, Fx2Core::kCpucs, 0, 1}, {&hold, 1}).ok());
    EXPECT_TRUE(board.core().cpuHeld());
    // The firmware does not answer while its CPU is held; the core still does.
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(vendorIn(0xDE, 0, buffer).status, UsbStatus::timeout);
    std::array<std::uint8_t, 3> readBack{};
    ASSERT_TRUE(board.controlTransfer({0xC0, 0xA0, 0x0100, 0, 3}, readBack).ok());
    EXPECT_EQ(readBack[2], 0x80);

    std::uint8_t run = 0;
    ASSERT_TRUE(board.controlTransfer({0x40, 0xA0, Fx2Core::kCpucs, 0, 1}, {&run, 1}).ok());
    // The count is 1 although the fixture has already powered the board on, so it reflects this
    // release and not the boot.
    EXPECT_EQ(board.core().cpuStarts(), 1u);
    EXPECT_TRUE(vendorIn(0xDE, 0, buffer).ok());

    std::vector<std::uint8_t> tooFar(16);
    // Sixteen bytes from 0x3FF8 would end at 0x4007, past the last internal RAM address 0x3FFF, so
    // the transfer is refused. The same length from 0xE1F0 ends exactly at 0xE1FF and is accepted.
    EXPECT_EQ(board.controlTransfer({0x40, 0xA0, 0x3FF8, 0, 16}, tooFar).status, UsbStatus::stall);
    EXPECT_TRUE(board.controlTransfer({0x40, 0xA0, 0xE1F0, 0, 16}, tooFar).ok());
}

TEST_F(BoardTest, FailsTheNthRequestOnly) {
    std::array<std::uint8_t, 64> buffer{};
    // Counting starts at this call, and the failure happens once: the first request passes, the
    // second stalls, the third passes again.
    board.failRequest(2);
    EXPECT_TRUE(vendorIn(0xDE, 0, buffer).ok());
    EXPECT_EQ(vendorIn(0xDE, 0, buffer).status, UsbStatus::stall);
    EXPECT_TRUE(vendorIn(0xDE, 0, buffer).ok());
}

TEST_F(BoardTest, UnplugFailsEverythingAndReplugPowerCycles) {
    // Register 3 and the control byte are moved away from their defaults first. Otherwise the
    // checks after replug could not tell a power cycle from state that survived.
    ASSERT_TRUE(writeRegister(SensorModel::KT420, 3, 0x4600));
    ASSERT_TRUE(vendorOut(0xEC, 2, {0x00, 0x00}).ok());
    board.unplug();
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(vendorIn(0xDE, 0, buffer).status, UsbStatus::noDevice);
    EXPECT_FALSE(board.plugged());
    board.replug();
    EXPECT_EQ(readWord(SensorModel::KT420, 3), 0x5000);
    EXPECT_EQ(board.controlByte(), BoardFirmware::kPowerOnControlByte);
}

TEST_F(BoardTest, RecordsRequestsInOrderWithinItsLimit) {
    // Drops what was recorded earlier so that the indexes below start at this read. One register
    // read makes two records, the pointer write and then the data read.
    board.clearRequests();
    readRegister(SensorModel::KT410, 0);
    const auto requests = board.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].setup.requestType, 0x40);
    EXPECT_EQ(requests[0].setup.request, 0xE6);
    EXPECT_EQ(requests[0].setup.index, 1);
    EXPECT_EQ(requests[0].data.size(), 64u);  // the whole data stage sent
    EXPECT_EQ(requests[0].data[0], 0x00);
    EXPECT_EQ(requests[1].setup.request, 0xE5);
    EXPECT_EQ(requests[1].setup.index, 2);
    EXPECT_EQ(requests[1].data, (std::vector<std::uint8_t>{0x19, 0x00}));  // what came back

    // Five reads add ten requests, but the limit keeps the newest three: the read of pointer 3,
    // then the write and read of pointer 0. requestCount() still counts those dropped from the
    // record, 2 + 10 = 12.
    board.setRecordLimit(3);
    for (int i = 0; i < 5; ++i)
        readRegister(SensorModel::KT410, static_cast<std::uint8_t>(i % 4));
    const auto kept = board.requests();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.back().setup.request, 0xE5);
    EXPECT_EQ(kept.back().setup.value, 0);  // the last read was of pointer 4 % 4 = 0
    EXPECT_EQ(board.requestCount(), 12u);
}

TEST_F(BoardTest, BulkPipesLoopOutIntoIn) {
    const auto endpoints = board.endpoints();
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0].address, 0x02);
    EXPECT_EQ(endpoints[1].address, 0x86);
    EXPECT_EQ(endpoints[1].maxPacketSize, 512);

    std::vector<std::uint8_t> packet{1, 2, 3, 4, 5};
    ASSERT_TRUE(board.bulkTransfer(0x02, packet).ok());
    std::array<std::uint8_t, 3> first{};
    std::array<std::uint8_t, 8> rest{};
    // A read with room for 3 bytes takes the front of the 5-byte packet, and the other 2 stay
    // queued for the next read.
    EXPECT_EQ(board.bulkTransfer(0x86, first).length, 3u);
    EXPECT_EQ(board.bulkTransfer(0x86, rest).length, 2u);
    EXPECT_EQ(rest[1], 5);
    EXPECT_EQ(board.bulkTransfer(0x86, rest).status, UsbStatus::timeout);  // nothing left
    EXPECT_EQ(board.bulkTransfer(0x04, packet).status, UsbStatus::stall);  // no such endpoint

    const auto record = board.requests();
    // Failed transfers are recorded too. The five bulk calls above are one write, two reads, a
    // timed-out read and a stalled write, so the first write is fifth from the end.
    EXPECT_EQ(record[record.size() - 5].kind, RecordedRequest::Kind::bulk);
    EXPECT_EQ(record[record.size() - 5].data, packet);
}

// Without an EEPROM the chip is the default device: interface 0 has no endpoints in setting 0
// and the bulk ones in setting 1; endpoints outside the current setting stall.
TEST(AlternateSettings, DefaultDeviceOffersBulkEndpointsInSettingOne) {
    Board board;
    // The EEPROM is removed before powerOn() because the boot decides which device appears.
    board.setEeprom(std::nullopt);
    board.powerOn();
    const auto settings = board.alternateSettings();
    ASSERT_EQ(settings.size(), 4u);
    EXPECT_TRUE(settings[0].empty());
    ASSERT_EQ(settings[1].size(), 6u);
    EXPECT_TRUE(board.endpoints().empty());

    const auto setInterface = [&](std::uint16_t setting) {
        // This is the standard SET_INTERFACE request for interface 0, with the setting in value.
        // There is no data stage, hence the empty buffer.
        return board.controlTransfer({0x01, 0x0B, setting, 0, 0}, {}).status;
    };
    const auto getInterface = [&] {
        // Starting from 0xFF keeps an answer that was never written from passing as setting 0.
        std::array<std::uint8_t, 1> value{0xFF};
        EXPECT_TRUE(board.controlTransfer({0x81, 0x0A, 0, 0, 1}, value).ok());
        return value[0];
    };
    std::vector<std::uint8_t> packet(8, 1);
    EXPECT_EQ(board.bulkTransfer(0x02, packet).status, UsbStatus::stall);
    // The settings are numbered 0 to 3, so 4 is the first invalid one. A refused change must leave
    // the current setting alone, which the next check confirms.
    EXPECT_EQ(setInterface(4), UsbStatus::stall);  // no such setting
    EXPECT_EQ(getInterface(), 0);
    ASSERT_EQ(setInterface(1), UsbStatus::ok);
    EXPECT_EQ(getInterface(), 1);
    EXPECT_EQ(board.endpoints(), settings[1]);
    // The CPU is held: the endpoint exists but nothing takes the packet.
    EXPECT_EQ(board.bulkTransfer(0x02, packet).status, UsbStatus::timeout);
    // SET_CONFIGURATION starts the interface over at setting 0, as does a power cycle.
    EXPECT_EQ(board.controlTransfer({0x00, 0x09, 1, 0, 0}, {}).status, UsbStatus::ok);
    EXPECT_EQ(getInterface(), 0);
    // A setting other than 0 is selected first so that the reset by the power cycle can be seen.
    ASSERT_EQ(setInterface(3), UsbStatus::ok);
    board.powerOn();
    EXPECT_EQ(getInterface(), 0);

    // A board that boots from its EEPROM has the one setting with its own endpoints.
    Board booted;
    // No powerOn() call is needed here: a newly constructed board has already booted.
    ASSERT_EQ(booted.alternateSettings().size(), 1u);
    EXPECT_EQ(booted.endpoints().size(), 2u);
    EXPECT_EQ(booted.controlTransfer({0x01, 0x0B, 1, 0, 0}, {}).status, UsbStatus::stall);
}

// A bulk read ends at the first short packet, a zero-length one included, as on USB; the
// executed firmware and the model agree.
TEST(BulkPackets, ReadsEndAtShortAndZeroLengthPackets) {
    for (const auto firmware : {Board::Firmware::executed, Board::Firmware::model}) {
        SCOPED_TRACE(firmware == Board::Firmware::executed ? "executed" : "model");
        Board board(firmware);
        // 100 bytes are less than the 512-byte packet size, so each write is one short packet. The
        // 200-byte read could hold both, yet it has to stop after the first.
        std::vector<std::uint8_t> hundred(100, 0x5A);
        ASSERT_TRUE(board.bulkTransfer(0x02, hundred).ok());
        ASSERT_TRUE(board.bulkTransfer(0x02, hundred).ok());
        std::vector<std::uint8_t> back(200);
        EXPECT_EQ(board.bulkTransfer(0x86, back).length, 100u);
        EXPECT_EQ(board.bulkTransfer(0x86, back).length, 100u);

        // Full packets run on into the next one until a short packet ends the read.
        std::vector<std::uint8_t> longer(512 + 512 + 7, 0x11);
        ASSERT_TRUE(board.bulkTransfer(0x02, longer).ok());
        std::vector<std::uint8_t> big(4096);
        EXPECT_EQ(board.bulkTransfer(0x86, big).length, longer.size());

        std::vector<std::uint8_t> none;
        ASSERT_TRUE(board.bulkTransfer(0x02, none).ok());
        // A zero-length packet is a successful read of 0 bytes. The read after it times out, which
        // shows that the empty packet was consumed and that the two results differ.
        const auto empty = board.bulkTransfer(0x86, back);
        EXPECT_EQ(empty.status, UsbStatus::ok);
        EXPECT_EQ(empty.length, 0u);
        EXPECT_EQ(board.bulkTransfer(0x86, back).status, UsbStatus::timeout);  // nothing left
    }
}

TEST_F(BoardTest, LoaderRunsAndAnotherProgramLeavesRequestsUnanswered) {
    const auto cpucs = [&](std::uint8_t value) {
        // value is a by-value parameter, so its address stays valid for the whole transfer.
        return board.controlTransfer({0x40, 0xA0, Fx2Core::kCpucs, 0, 1}, {&value, 1});
    };
    std::vector<std::uint8_t> loader(bridgelink::LoaderImage.begin(),
                                     bridgelink::LoaderImage.end());
    std::vector<std::uint8_t> payload{0xDE, 0xAD, 0xBE, 0xEF};
    // The board firmware does not know 0xA3.
    EXPECT_EQ(board.controlTransfer({0x40, 0xA3, 0x4000, 0xBEEF, 4}, payload).status,
              UsbStatus::stall);
    // The CPU is held while its code is replaced and released afterwards, so it never runs a
    // half-written program. The release also makes the core report the program as downloaded.
    ASSERT_TRUE(cpucs(1).ok());
    ASSERT_TRUE(board.controlTransfer({0x40, 0xA0, 0, 0, 3456}, loader).ok());
    ASSERT_TRUE(cpucs(0).ok());
    EXPECT_EQ(board.core().program(), Fx2Core::Program::downloaded);

    ASSERT_TRUE(board.controlTransfer({0x40, 0xA3, 0x4000, 0xBEEF, 4}, payload).ok());
    // The payload starts at 0x4000, so offset 2 holds 0xBE.
    EXPECT_EQ(board.core().externalMemory()[0x4002], 0xBE);
    std::array<std::uint8_t, 4> back{};
    ASSERT_TRUE(board.controlTransfer({0xC0, 0xA3, 0x4000, 0, 4}, back).ok());
    EXPECT_EQ(back[3], 0xEF);
    // The loader stalls the board requests.
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(vendorIn(0xDE, 0, buffer).status, UsbStatus::stall);

    // Held and released without a download, the program in RAM starts again.
    ASSERT_TRUE(cpucs(1).ok());
    // The release restarts whatever RAM holds. A successful 0xA3 read shows that the loader
    // survived the hold.
    ASSERT_TRUE(cpucs(0).ok());
    ASSERT_TRUE(board.controlTransfer({0xC0, 0xA3, 0x4000, 0, 4}, back).ok());

    // A program that serves nothing leaves every request to time out.
    ASSERT_TRUE(cpucs(1).ok());
    std::vector<std::uint8_t> spin{0x80, 0xFE};  // SJMP $
    // Two bytes at address 0 are enough to replace the loader, because execution starts there and
    // never leaves the loop.
    ASSERT_TRUE(board.controlTransfer({0x40, 0xA0, 0, 0, 2}, spin).ok());
    ASSERT_TRUE(cpucs(0).ok());
    EXPECT_EQ(vendorIn(0xDE, 0, buffer).status, UsbStatus::timeout);
    EXPECT_EQ(board.controlTransfer({0x40, 0xA3, 0x4000, 0xBEEF, 4}, payload).status,
              UsbStatus::timeout);
    // Until a power cycle brings the board firmware back.
    board.powerOn();
    // The boot replaces the endless loop in RAM, so the status request is served again.
    EXPECT_TRUE(vendorIn(0xDE, 0, buffer).ok());
}

}  // namespace
}  // namespace simboard::testing
