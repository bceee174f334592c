// Runs each test program on the core and on an independent simulator (s51) for the same number
// of instructions and compares the machine state: PC, internal RAM, SFRs and external data.
#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "simboard/mcs51.h"

namespace simboard::testing {
namespace {

constexpr std::uint64_t kMaxInstructions = 2'000'000;
constexpr std::size_t kXdataCompared = 0x2000;  // the programs keep their results below this

struct Memory {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x10000);
    bool loaded = false;
};

// Data records of an Intel HEX file into `out`, at their addresses plus `base`.
bool parseHex(std::istream& in, std::vector<std::uint8_t>& out, std::size_t base = 0) {
    std::string line;
    bool any = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 11 || line[0] != ':') continue;
        const auto byteAt = [&](std::size_t i) {
            return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
        };
        const std::size_t count = byteAt(0);
        if (line.size() < 11 + 2 * count) return false;
        const std::size_t address = std::size_t{byteAt(1)} << 8 | byteAt(2);
        if (byteAt(3) == 0x01) return any;
        if (byteAt(3) != 0x00) continue;
        for (std::size_t i = 0; i < count; ++i) {
            if (base + address + i < out.size()) out[base + address + i] = byteAt(4 + i);
        }
        any = true;
    }
    return any;
}

struct State {
    std::uint16_t pc = 0;
    std::vector<std::uint8_t> iram = std::vector<std::uint8_t>(256);
    std::vector<std::uint8_t> sfr = std::vector<std::uint8_t>(128);
    std::vector<std::uint8_t> xdata = std::vector<std::uint8_t>(kXdataCompared);
};

struct OurRun {
    State state;
    std::uint64_t instructions = 0;
    std::bitset<256> opcodes;
};

// Our core, stepped one instruction at a time to note each opcode, until the program parks
// itself in a loop.
OurRun runOurs(const std::vector<std::uint8_t>& code) {
    std::vector<std::uint8_t> xdata(0x10000);
    Mcs51 core;
    core.mapCode(code.data());
    for (int page = 0; page < 256; ++page)
        core.mapXdata(static_cast<std::uint8_t>(page), xdata.data() + page * 256);
    OurRun result;
    while (result.instructions < kMaxInstructions) {
        result.opcodes.set(code[core.pc()]);
        core.run(1);
        ++result.instructions;
        if (core.idle()) break;
    }
    result.state.pc = core.pc();
    for (int a = 0; a < 256; ++a)
        result.state.iram[a] = core.iram(static_cast<std::uint8_t>(a));
    for (int a = 0; a < 128; ++a)
        result.state.sfr[a] = core.sfr(static_cast<std::uint8_t>(0x80 + a));
    std::copy_n(xdata.begin(), kXdataCompared, result.state.xdata.begin());
    return result;
}

std::string s51Path() {
    return S51_PATH;
}

// s51 with memory cleared as ours starts, stepped `instructions` times, then dumped as HEX.
std::optional<State> runS51(const std::string& hexPath, std::uint64_t instructions) {
    char script[] = "/tmp/s51-script-XXXXXX";
    const int fd = mkstemp(script);
    if (fd < 0) return std::nullopt;
    close(fd);
    {
        std::ofstream commands(script);
        commands << "fill iram 0 0xff 0\nfill xram 0 0xffff 0\nstep " << instructions
                 << "\nexpression PC\ndump /i iram 0 0xff\ndump /i sfr 0x80 0xff\ndump /i xram 0 "
                 << kXdataCompared - 1 << "\nquit\n";
    }
    const std::string command =
        s51Path() + " -t 8052 -b '" + hexPath + "' < " + script + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        output += buffer;
    pipe.reset();
    unlink(script);

    std::istringstream lines(output);
    std::string line;
    State state;
    bool havePc = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            state.pc = static_cast<std::uint16_t>(std::stoul(line));
            havePc = true;
            break;
        }
    }
    if (!havePc) return std::nullopt;
    // Three dumps follow, each ended by an end record; the SFR dump is addressed from 0x80.
    std::vector<std::uint8_t> sfrSpace(256);
    if (!parseHex(lines, state.iram) || !parseHex(lines, sfrSpace) ||
        !parseHex(lines, state.xdata)) {
        return std::nullopt;
    }
    std::copy(sfrSpace.begin() + 0x80, sfrSpace.end(), state.sfr.begin());
    return state;
}

// Differences as "iram[0x23] ours 05 s51 04" lines, at most a screenful.
std::string differences(const State& ours, const State& theirs) {
    std::ostringstream out;
    int shown = 0;
    const auto compare = [&](const char* space, const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b, std::size_t base) {
        for (std::size_t i = 0; i < a.size() && shown < 40; ++i) {
            if (a[i] == b[i]) continue;
            char text[80];
            std::snprintf(text, sizeof text, "%s[0x%04zX] ours %02X s51 %02X\n", space, base + i,
                          a[i], b[i]);
            out << text;
            ++shown;
        }
    };
    if (ours.pc != theirs.pc) out << "PC ours " << ours.pc << " s51 " << theirs.pc << "\n";
    compare("iram", ours.iram, theirs.iram, 0);
    compare("sfr", ours.sfr, theirs.sfr, 0x80);
    compare("xdata", ours.xdata, theirs.xdata, 0);
    return out.str();
}

std::vector<std::string> programNames() {
    std::vector<std::string> names;
    std::istringstream list(PROGRAMS);
    std::string name;
    while (std::getline(list, name, ','))
        names.push_back(name);
    return names;
}

std::vector<std::uint8_t> loadProgram(const std::string& name) {
    std::ifstream file(std::string(PROGRAM_DIR) + "/" + name + ".ihx");
    std::vector<std::uint8_t> code(0x10000);
    if (!parseHex(file, code)) code.clear();
    return code;
}

class Mcs51DiffTest : public ::testing::TestWithParam<std::string> {};

TEST_P(Mcs51DiffTest, EndsInTheSameStateAsOnS51) {
    const auto code = loadProgram(GetParam());
    ASSERT_FALSE(code.empty());
    const OurRun ours = runOurs(code);
    ASSERT_LT(ours.instructions, kMaxInstructions) << "the program never settles";
    const auto theirs =
        runS51(std::string(PROGRAM_DIR) + "/" + GetParam() + ".ihx", ours.instructions);
    ASSERT_TRUE(theirs.has_value()) << "no state from s51";
    EXPECT_EQ(differences(ours.state, *theirs), "") << ours.instructions << " instructions";
}

INSTANTIATE_TEST_SUITE_P(Programs, Mcs51DiffTest, ::testing::ValuesIn(programNames()),
                         [](const auto& info) { return info.param; });

// The interrupt rules, on programs whose handlers log what ran. s51 agrees on holdoff.asm (also
// compared above) but departs from the 8051 on three points priority.asm shows: it takes an
// interrupt right after SETB EA, right after a write to IP, and right after RETI from a
// high-priority handler.
std::vector<std::uint8_t> logged(const std::string& program, std::size_t length) {
    const auto code = loadProgram(program);
    EXPECT_FALSE(code.empty()) << program;
    if (code.empty()) return {};
    const OurRun ours = runOurs(code);
    EXPECT_LT(ours.instructions, kMaxInstructions) << program << " never settles";
    return {ours.state.iram.begin() + 0x40, ours.state.iram.begin() + 0x40 + length};
}

TEST(Mcs51Interrupts, OneMoreInstructionRunsAfterRetiAndAfterAWriteToIe) {
    // R7 of the main loop, at each entry of a handler whose request is always pending.
    EXPECT_EQ(logged("holdoff", 12),
              (std::vector<std::uint8_t>{1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7}));
}

TEST(Mcs51Interrupts, HighPriorityInterruptsLowNeverTheReverse) {
    const std::vector<std::uint8_t> expected{
        // A: both low, timer 0 first in polling order; one instruction after each RETI.
        0xA0, 1, 0xAF, 0xB0, 2, 0, 0xBF,
        // B: timer 1 high comes first; one instruction after SETB EA and after RETI.
        0xB0, 4, 0, 0xBF, 0xA0, 5, 0xAF,
        // C: timer 1 (high) interrupts timer 0's handler; the timer 0 request it raises waits
        // for both RETIs.
        0xA0, 7, 0xB0, 7, 0, 0xBF, 0xA1, 0xAF, 0xA0, 8, 0xAF,
        // D: a write to IP raises the waiting timer 1 above the running handler, which runs one
        // more instruction (R6 = 1) before it is interrupted.
        0xA0, 11, 0xA2, 0xB0, 11, 1, 0xBF, 0xAF};
    EXPECT_EQ(logged("priority", expected.size()), expected);
}

TEST(Mcs51Coverage, TheProgramsExecuteEveryDefinedOpcode) {
    std::bitset<256> covered;
    for (const auto& name : programNames()) {
        const auto code = loadProgram(name);
        ASSERT_FALSE(code.empty()) << name;
        covered |= runOurs(code).opcodes;
    }
    std::string missing;
    for (int op = 0; op < 256; ++op) {
        if (op != 0xA5 && !covered.test(static_cast<std::size_t>(op))) {
            char text[8];
            std::snprintf(text, sizeof text, " %02X", op);
            missing += text;
        }
    }
    EXPECT_EQ(missing, "") << "opcodes no program executes";
}

}  // namespace
}  // namespace simboard::testing
