// What the simulated boards boot from their EEPROM: the board firmware, an image named by
// BRIDGELINK_SIM_EEPROM, or nothing; files that are not a bootable image are refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../bridgelink/hex_builder.h"
#include "simboard/eeprom_variable.h"
#include "simboard/usb_bus.h"

namespace simboard::testing {
namespace {

// The image as Intel HEX, 16 bytes a record.
std::string toHex(const BootImage& image) {
    std::string text;
    for (const auto& segment : image.segments) {
        // Each segment is cut into records of up to 16 bytes, the last one possibly shorter: 20
        // bytes become records of 16 and 4, the second at the segment address plus 16. A segment
        // without bytes adds no record.
        for (std::size_t at = 0; at < segment.bytes.size(); at += 16) {
            const auto end = std::min(at + 16, segment.bytes.size());
            text += hextest::data(static_cast<std::uint16_t>(segment.address + at),
                                  {segment.bytes.begin() + static_cast<long>(at),
                                   segment.bytes.begin() + static_cast<long>(end)});
        }
    }
    return text + hextest::end();
}

// Start and end of a function of the board firmware, from its symbol list.
std::pair<std::uint16_t, std::uint16_t> functionBounds(const std::string& name) {
    // If the file cannot be opened, the table stays empty and the result is {0, 0}, which the
    // caller must treat as not found.
    std::ifstream symbols(BOARD_FIRMWARE_SYMBOLS);
    std::vector<std::pair<unsigned, std::string>> table;
    std::string line;
    while (std::getline(symbols, line)) {
        std::istringstream fields(line);
        unsigned address = 0;
        std::string symbol;
        // A line counts only if it starts with a hexadecimal address followed by a name; other
        // lines are skipped.
        if (fields >> std::hex >> address >> symbol) table.emplace_back(address, symbol);
    }
    std::sort(table.begin(), table.end());
    // The list has no sizes, so a function ends where the next symbol by address begins. The last
    // symbol has no successor and is therefore never found.
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
        if (table[i].second == name) {
            return {static_cast<std::uint16_t>(table[i].first),
                    static_cast<std::uint16_t>(table[i + 1].first)};
        }
    }
    return {0, 0};
}

// The environment and UsbBus::process() are shared by the whole process, so each test must leave
// both as it found them. The destructor does this even when an assertion ends a test early.
class EepromTest : public ::testing::Test {
  protected:
    ~EepromTest() override {
        unsetenv(kEepromVariable);
        unsetenv(UsbBus::kBoardsVariable);
        UsbBus::process().clear();
        for (const auto& path : files_)
            unlink(path.c_str());
    }

    std::string writeFile(const std::string& text) {
        char path[] = "/tmp/eeprom-test-XXXXXX";
        // mkstemp creates the file and writes the chosen name into path. The descriptor is closed
        // at once because the stream reopens the file by name.
        close(mkstemp(path));
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // before anyone boots from the file.
        std::ofstream(path, std::ios::binary) << text;
        files_.emplace_back(path);
        return path;
    }

    // The process's boards as the environment asks, with the message on stderr.
    std::shared_ptr<Board> boardFor(const std::string& eeprom, std::string* message = nullptr) {
        // Both variables must be set before configureFromEnvironment() reads them. A refused image
        // leaves no board 0, so the result is null and problem() holds the reason.
        setenv(UsbBus::kBoardsVariable, "0", 1);
        setenv(kEepromVariable, eeprom.c_str(), 1);
        UsbBus::process().configureFromEnvironment();
        if (message) *message = UsbBus::process().problem();
        return UsbBus::process().board(0);
    }

  private:
    std::vector<std::string> files_;
};

// The defaulted comparison covers status and data, so two boards agree only if both match.
struct Outcome {
    UsbStatus status;
    std::vector<std::uint8_t> data;
    bool operator==(const Outcome&) const = default;
};

// One request of each kind the firmware serves, with what came back.
std::vector<Outcome> exercise(Board& board) {
    // The order is part of the contract: callers pick out a request by its position, and the
    // control byte read is number 9 counting from 0. Each pointer write comes right before the
    // read that depends on it.
    std::vector<Outcome> outcomes;
    const auto control = [&](SetupPacket setup, std::vector<std::uint8_t> out) {
        // One buffer serves both directions: OUT data is padded with zeros to the setup length,
        // and IN data gets room to arrive.
        out.resize(setup.length);
        const auto result = board.controlTransfer(setup, out);
        // For an OUT request the buffer holds what was sent, not an answer, so it is dropped. For
        // an IN request the next line keeps just the bytes that came back.
        if (!setup.deviceToHost()) out.clear();
        out.resize(std::min(out.size(), result.length));
        outcomes.push_back({result.status, out});
    };
    control({0xC0, 0xDE, 0, 0, 64}, {});
    control({0x40, 0xE8, 0, 3, 64}, {3, 0x46, 0x00});
    control({0xC0, 0xE7, 0, 2, 64}, {});
    control({0x40, 0xE6, 0, 1, 64}, {0});
    control({0xC0, 0xE5, 0, 2, 64}, {});
    control({0x40, 0xEA, 0, 1, 64}, {2});
    control({0xC0, 0xE9, 0, 2, 64}, {});
    control({0xC0, 0xE2, 0x28, 2, 64}, {});
    control({0x40, 0xEC, 0, 2, 64}, {0x0A, 0x0A});
    control({0xC0, 0xEB, 0, 2, 64}, {});
    // 700 bytes travel as 512 and 188, and the short second packet lets a single read return all
    // of them.
    std::vector<std::uint8_t> bulk(700, 0x6D);
    outcomes.push_back({board.bulkTransfer(0x02, bulk).status, {}});
    const auto back = board.bulkTransfer(0x86, bulk);
    outcomes.push_back(
        {back.status, {bulk.begin(), bulk.begin() + static_cast<long>(back.length)}});
    return outcomes;
}

TEST_F(EepromTest, ZeroingOneRequestHandlerBreaksExactlyThatRequest) {
    // The boards answer from executed code: the same image with the code that answers 0xEB
    // (the control byte read) zeroed boots, and that request alone fails.
    const auto [start, end] = functionBounds("controlRead");
    ASSERT_LT(start, end) << "controlRead is not in " << BOARD_FIRMWARE_SYMBOLS;
    BootImage zeroed = BootImage::boardFirmware();
    for (auto& segment : zeroed.segments) {
        for (std::size_t i = 0; i < segment.bytes.size(); ++i) {
            // The end address is exclusive, as it already belongs to the next function. Zero is
            // the 8051's one-byte NOP, so a call to the erased handler runs on into the code
            // behind it.
            if (segment.address + i >= start && segment.address + i < end) segment.bytes[i] = 0;
        }
    }
    const auto board = boardFor(writeFile(toHex(zeroed)));
    ASSERT_TRUE(board);
    Board intact;
    // Both boards get the same clock and temperature and then a power cycle, so a difference in
    // their answers can only come from the image.
    for (Board* b : {board.get(), &intact}) {
        b->setClock([] { return 1.0; });
        b->ambient().fix(30.0);
        b->powerOn();
    }
    const auto broken = exercise(*board);
    const auto expected = exercise(intact);
    ASSERT_EQ(broken.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Position 9 is checked separately below. The two bulk outcomes after it are still
        // compared, so the failed request must not disturb what follows.
        if (i == 9) continue;  // 0xEB
        EXPECT_EQ(broken[i], expected[i]) << "request " << i;
    }
    EXPECT_EQ(expected[9].status, UsbStatus::ok);
    EXPECT_EQ(broken[9].status, UsbStatus::stall);
}

TEST_F(EepromTest, AnotherImageBootsAndNoneLeavesTheCpuHeld) {
    // Answers nothing, but sets port B: proof that it ran.
    const std::string program = hextest::data(0, {0x75, 0xB3, 0xFF,  // mov OEB,#0xFF
                                                  0x75, 0x90, 0x5A,  // mov IOB,#0x5A
                                                  0x80, 0xFE}) +     // sjmp $
                                hextest::end();
    auto board = boardFor(writeFile(program));
    ASSERT_TRUE(board);
    // The control byte reflects port B, so 0x5A can only appear once the program's second
    // instruction has run.
    EXPECT_EQ(board->controlByte(), 0x5A);
    // boardFirmware here means booted from the EEPROM, whichever image that was.
    EXPECT_EQ(board->core().program(), Fx2Core::Program::boardFirmware);

    board = boardFor(kNoEeprom);
    ASSERT_TRUE(board);
    EXPECT_TRUE(board->core().cpuHeld());
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(board->controlTransfer({0xC0, 0xDE, 0, 0, 64}, buffer).status, UsbStatus::timeout);
    // Starts at 0 so that the 1 must come from the device. The core answers this read of CPUCS at
    // 0xE600 although the CPU is held.
    std::uint8_t cpucs = 0;
    ASSERT_TRUE(board->controlTransfer({0xC0, 0xA0, 0xE600, 0, 1}, {&cpucs, 1}).ok());
    EXPECT_EQ(cpucs, 1);
}

TEST_F(EepromTest, FilesThatAreNoBootableImageAreRefused) {
    // A valid data record without an end record. It is used as it stands for the missing-end case
    // and completed with hextest::end() for the last one.
    const std::string good = hextest::data(0, {0x80, 0xFE});
    // The bad checksum record sums to 0x02 + 0x80 + 0xFE = 0x180, so its checksum would have to be
    // 0x80, not 0x01. In the last case the first byte fits at 0x3FFF and the second falls on
    // 0x4000, just past internal RAM.
    const struct {
        std::string what;
        std::string path;
        std::string message;
    } cases[] = {
        {"missing", "/nonexistent/firmware.hex", "no such file"},
        {"folder", "/tmp", "not a file"},
        {"not HEX", writeFile("hello\n"), "line 1: not a HEX record"},
        {"no end record", writeFile(good), "without an end record"},
        {"bad checksum", writeFile(":0200000080FE01\n" + hextest::end()), "line 1: bad checksum"},
        {"no data", writeFile(hextest::end()), "holds no data"},
        {"external memory", writeFile(hextest::data(0x4000, {1}) + hextest::end()),
         "line 1: data at 0x4000-0x4000 lie outside the chip's RAM"},
        {"past internal RAM", writeFile(hextest::data(0x3FFF, {1, 2}) + hextest::end()),
         "outside the chip's RAM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        EXPECT_EQ(boardFor(c.path, &message), nullptr);
        // The message must open with the variable and the path as given, so a user can see which
        // setting was refused; the reason may stand anywhere after that.
        EXPECT_TRUE(
            message.starts_with(std::string(kEepromVariable) + "=\"" + c.path + "\" is refused"))
            << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // An empty variable is an unset one, for each simulator variable alike.
    for (const char* variable : {kEepromVariable, UsbBus::kTemperatureVariable,
                                 UsbBus::kLatencyVariable, UsbBus::kFaultsVariable}) {
        SCOPED_TRACE(variable);
        setenv(variable, "", 1);
    }
    const auto board = boardFor("");
    ASSERT_NE(board, nullptr) << UsbBus::process().problem();
    EXPECT_EQ(board->core().program(), Fx2Core::Program::boardFirmware);
    // The destructor does not unset these three, so they are removed here before they can reach
    // another test.
    for (const char* variable :
         {UsbBus::kTemperatureVariable, UsbBus::kLatencyVariable, UsbBus::kFaultsVariable})
        unsetenv(variable);
    // The scratch RAM at 0xE000 is filled by an EEPROM boot too.
    EXPECT_NE(boardFor(writeFile(good + hextest::data(0xE1F0, {1}) + hextest::end())), nullptr);
}

}  // namespace
}  // namespace simboard::testing
