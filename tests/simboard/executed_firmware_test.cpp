// Small downloaded programs on the simulated controller: one served by the USB interrupt with
// its autovector, one that never answers, and the bulk buffers of programs that do not empty
// them.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "simboard/board.h"

namespace simboard::testing {
namespace {

// Code pieces at their addresses.
using Program = std::map<std::uint16_t, std::vector<std::uint8_t>>;

// Answers every vendor IN request with one byte, wValue's low byte + 1, from the setup-data
// interrupt reached through the autovector table at 0x0500.
const Program kInterruptFirmware = {
    {0x0000, {0x02, 0x01, 0x00}},  // ljmp main
    {0x0043, {0x02, 0x05, 0xFF}},  // ljmp 05FF: autovectoring makes it the table at 0500
    {0x0500, {0x02, 0x02, 0x00}},  // ljmp isr: the table's setup-data entry
    {0x0100,
     {
         0x90, 0xE6, 0x68, 0x74, 0x08, 0xF0,  // INTSETUP = autovector
         0x90, 0xE6, 0x5C, 0x74, 0x01, 0xF0,  // USBIE = SUDAV
         0x43, 0xE8, 0x01,                    // EIE |= USB
         0xD2, 0xAF,                          // setb EA
         0x80, 0xFE,                          // sjmp $
     }},
    {0x0200,
     {
         0xC0, 0xE0, 0xC0, 0x82, 0xC0, 0x83,  // push acc, dpl, dph
         0x53, 0x91, 0xEF,                    // EXIF &= ~USBINT
         0x90, 0xE6, 0x5D, 0x74, 0x01, 0xF0,  // USBIRQ = SUDAV (clears it)
         0x90, 0xE6, 0xBA, 0xE0, 0x04,        // a = SETUPDAT[2] + 1
         0x90, 0xE7, 0x40, 0xF0,              // EP0BUF[0] = a
         0x90, 0xE6, 0x8A, 0xE4, 0xF0,        // EP0BCH = 0
         0x90, 0xE6, 0x8B, 0x04, 0xF0,        // EP0BCL = 1: the packet goes
         0x90, 0xE6, 0xA0, 0xE0, 0x44, 0x80,  // EP0CS |= HSNAK
         0xF0,                                //
         0xD0, 0x83, 0xD0, 0x82, 0xD0, 0xE0,  // pop dph, dpl, acc
         0x32,                                // reti
     }},
};

// Waits for setup data by polling and then never answers.
const Program kSilentFirmware = {
    {0x0000,
     {
         0x90, 0xE6, 0x5D,  // mov dptr,#USBIRQ
         0xE0,              // movx a,@dptr
         0x30, 0xE0, 0xFC,  // jnb acc.0,0003
         0xF0,              // movx @dptr,a: clear it
         0x80, 0xF6,        // sjmp 0000
     }},
};

// Arms both EP2 OUT buffers and never looks at them again.
const Program kArmingFirmware = {
    {0x0000,
     {
         0x90, 0xE6, 0x91,  // mov dptr,#EP2BCL
         0x74, 0x80,        // mov a,#0x80: SKIP
         0xF0,              // movx @dptr,a
         0xF0,              // movx @dptr,a
         0x80, 0xFE,        // sjmp $
     }},
};

class ExecutedFirmwareTest : public ::testing::Test {
  protected:
    ExecutedFirmwareTest() { board.powerOn(); }

    void start(const Program& program) {
        ASSERT_TRUE(cpucs(1).ok());
        for (auto [address, bytes] : program) {
            const auto length = static_cast<std::uint16_t>(bytes.size());
            ASSERT_TRUE(board.controlTransfer({0x40, 0xA0, address, 0, length}, bytes).ok());
        }
        ASSERT_TRUE(cpucs(0).ok());
    }
    TransferResult cpucs(std::uint8_t value) {
        return board.controlTransfer({0x40, 0xA0, Fx2Core::kCpucs, 0, 1}, {&value, 1});
    }

    Board board;
};

TEST_F(ExecutedFirmwareTest, InterruptDrivenFirmwareAnswersEachRequest) {
    start(kInterruptFirmware);
    for (std::uint16_t value : {0x41, 0x7F, 0xFF}) {
        SCOPED_TRACE(value);
        std::array<std::uint8_t, 64> buffer{};
        const auto result = board.controlTransfer({0xC0, 0x55, value, 0, 64}, buffer);
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.length, 1u);  // a short packet ends the data stage
        EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(value + 1));
    }
}

TEST_F(ExecutedFirmwareTest, UnansweredRequestTimesOutAfterTheInstructionBudget) {
    start(kSilentFirmware);
    board.core().setControlBudget(100'000);
    const std::uint64_t before = board.core().cpu().instructions();
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(board.controlTransfer({0xC0, 0xDE, 0, 0, 64}, buffer).status, UsbStatus::timeout);
    EXPECT_EQ(board.core().cpu().instructions() - before, 100'000u);
    // The core still answers 0xA0 and CPUCS.
    std::array<std::uint8_t, 3> head{};
    EXPECT_TRUE(board.controlTransfer({0xC0, 0xA0, 0, 0, 3}, head).ok());
    EXPECT_EQ(head[0], 0x90);
}

TEST_F(ExecutedFirmwareTest, OutPacketsNeedBuffersTheProgramArmed) {
    // Without an EEPROM nothing ran before: the buffers were never armed. (Holding the CPU does
    // not reset the endpoints.)
    board.setEeprom(std::nullopt);
    board.powerOn();
    std::vector<std::uint8_t> packet(512, 0x3C);
    start(kSilentFirmware);  // arms nothing: EP2 takes no packet
    // The default device has the bulk endpoints in alternate setting 1.
    ASSERT_TRUE(board.controlTransfer({0x01, 0x0B, 1, 0, 0}, {}).ok());
    EXPECT_EQ(board.bulkTransfer(0x02, packet).status, UsbStatus::timeout);
    start(kArmingFirmware);
    std::vector<std::uint8_t> three(1536, 0x3C);
    const auto result = board.bulkTransfer(0x02, three);
    EXPECT_EQ(result.status, UsbStatus::timeout);
    EXPECT_EQ(result.length, 1024u);                                       // two buffers' worth
    EXPECT_EQ(board.core().cpu().sfr(Fx2Bulk::kEp2468Stat) & 0x03, 0x02);  // EP2 full
    EXPECT_EQ(board.core().externalMemory()[Fx2Bulk::kEp2Buffer], 0x3C);
    std::array<std::uint8_t, 16> in{};
    EXPECT_EQ(board.bulkTransfer(0x86, in).status, UsbStatus::timeout);  // nothing sent back
}

}  // namespace
}  // namespace simboard::testing
