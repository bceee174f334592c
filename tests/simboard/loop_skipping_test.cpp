// Skipping the passes of waiting loops must not show: small programs on the bare core, each run
// with and without skipping against a bus with a clock, a host flag and a register whose read
// has an effect, must end in the same state after the same instructions, with the same reads
// and writes reaching the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "simboard/mcs51.h"

namespace simboard::testing {
namespace {

// 0x8000: a clock, the instruction count / 64, steady until its next tick. 0x8001: a queue;
// each read takes one entry (nonzero from the 300th read on). 0x8002: a flag only the host
// sets. 0x8003: a port whose writes are counted.
class ClockBus : public Mcs51Bus {
  public:
    static constexpr std::uint64_t kTick = 64;

    explicit ClockBus(const Mcs51& cpu) : cpu_(cpu) {}

    std::uint8_t readXdata(std::uint16_t address) override {
        switch (address) {
            case 0x8000:
                return static_cast<std::uint8_t>(cpu_.instructions() / kTick);
            case 0x8001:
                return ++queueReads >= 300 ? 1 : 0;
            case 0x8002:
                return hostFlag;
            default:
                return 0xFF;
        }
    }
    void writeXdata(std::uint16_t address, std::uint8_t) override {
        if (address == 0x8003) ++portWrites;
    }
    void sfrWritten(std::uint8_t, std::uint8_t) override {}
    std::uint64_t steadyUntil(std::uint16_t address) override {
        if (address == 0x8000) return (cpu_.instructions() / kTick + 1) * kTick;
        if (address == 0x8001) return 0;
        return ~std::uint64_t{0};
    }

    const Mcs51& cpu_;
    std::uint8_t hostFlag = 0;
    int queueReads = 0;
    int portWrites = 0;
};

struct Case {
    std::string name;
    std::vector<std::uint8_t> code;
    bool skips;  // whether skipping may take place at all
};

const Case kCases[] = {
    // A wait on the clock: mov dptr,#8000; movx a,@dptr; clr c; subb a,#5; jc $-4; sjmp $.
    {"clock wait", {0x90, 0x80, 0x00, 0xE0, 0xC3, 0x94, 0x05, 0x40, 0xFA, 0x80, 0xFE}, true},
    // The same with CJNE: wait until the clock shows 7.
    {"clock wait by CJNE", {0x90, 0x80, 0x00, 0xE0, 0xB4, 0x07, 0xFC, 0x80, 0xFE}, true},
    // Reads late and early in a longer pass: the passes counted must stop where the next
    // pass's read, not its start, meets the tick.
    {"clock read late in the pass",
     {0x90, 0x80, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xC3, 0x94, 0x05, 0x40, 0xF7, 0x80, 0xFE},
     true},
    {"clock read early in the pass",
     {0x90, 0x80, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x00, 0xB4, 0x07, 0xF8, 0x80, 0xFE},
     true},
    // A wait on the host through a subroutine, as a main loop polls: lcall 0010; jz; sjmp $.
    {"host wait through a call",
     {0x90, 0x80, 0x02, 0x12, 0x00, 0x10, 0x60, 0xFB, 0x80, 0xFE, 0, 0, 0, 0, 0, 0, 0xE0, 0x22},
     true},
    // A wait that counts its passes in R7: every pass differs.
    {"counting wait", {0x90, 0x80, 0x02, 0x0F, 0xE0, 0x60, 0xFC, 0x80, 0xFE}, false},
    // A wait on a register whose read has an effect.
    {"queue wait", {0x90, 0x80, 0x01, 0xE0, 0x60, 0xFD, 0x80, 0xFE}, false},
    // A loop that writes a port each pass; only the budget ends it.
    {"writing loop", {0x90, 0x80, 0x03, 0xF0, 0x80, 0xFD}, false},
    // A wait on the clock with a value kept in internal RAM that toggles each pass.
    {"toggling wait",
     {0x90, 0x80, 0x00, 0x63, 0x30, 0x01, 0xE0, 0xC3, 0x94, 0x05, 0x40, 0xF7, 0x80, 0xFE},
     false},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

struct Outcome {
    std::uint64_t instructions = 0;
    std::uint64_t skipped = 0;
    std::uint16_t pc = 0;
    std::array<std::uint8_t, 256> iram{};
    std::array<std::uint8_t, 128> sfr{};
    int queueReads = 0;
    int portWrites = 0;
    bool idle = false;
};

// Runs `code` in steps of `budgets`, the host raising its flag after the second.
Outcome runCase(const Case& c, bool skipping, const std::vector<std::uint64_t>& budgets) {
    std::vector<std::uint8_t> code(0x10000, 0);
    std::copy(c.code.begin(), c.code.end(), code.begin());
    Mcs51 core;
    ClockBus bus(core);
    core.mapCode(code.data());
    core.setBus(&bus);
    core.setLoopSkipping(skipping);
    Outcome o;
    for (std::size_t i = 0; i < budgets.size(); ++i) {
        core.run(budgets[i]);
        if (i == 1) bus.hostFlag = 1;
    }
    o.instructions = core.instructions();
    o.skipped = core.skipped();
    o.pc = core.pc();
    for (int a = 0; a < 256; ++a)
        o.iram[a] = core.iram(static_cast<std::uint8_t>(a));
    for (int a = 0; a < 128; ++a)
        o.sfr[a] = core.sfr(static_cast<std::uint8_t>(0x80 + a));
    o.queueReads = bus.queueReads;
    o.portWrites = bus.portWrites;
    o.idle = core.idle();
    return o;
}

class LoopSkippingTest : public ::testing::TestWithParam<Case> {};

TEST_P(LoopSkippingTest, EndsAsEveryInstructionRun) {
    const Case& c = GetParam();
    // Budgets that end runs inside passes, before and after the waits end.
    for (const auto& budgets : std::vector<std::vector<std::uint64_t>>{
             {100'000}, {7, 1'000, 333, 5'000}, {200, 201, 50'000}, {1, 1, 1, 10'000}}) {
        SCOPED_TRACE(::testing::Message() << "runs of " << ::testing::PrintToString(budgets));
        const Outcome run = runCase(c, false, budgets);
        const Outcome skipped = runCase(c, true, budgets);
        EXPECT_EQ(run.skipped, 0u);
        EXPECT_EQ(skipped.instructions, run.instructions);
        EXPECT_EQ(skipped.pc, run.pc);
        EXPECT_EQ(skipped.iram, run.iram);
        EXPECT_EQ(skipped.sfr, run.sfr);
        EXPECT_EQ(skipped.queueReads, run.queueReads);
        EXPECT_EQ(skipped.portWrites, run.portWrites);
        EXPECT_EQ(skipped.idle, run.idle);
        if (!c.skips) {
            EXPECT_EQ(skipped.skipped, 0u);
        }
    }
    // A long run: a waiting loop runs no more than a few passes per change of what it reads.
    const Outcome skipped = runCase(c, true, {100'000});
    if (c.skips) {
        EXPECT_GT(skipped.skipped, skipped.instructions / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, LoopSkippingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

}  // namespace
}  // namespace simboard::testing
