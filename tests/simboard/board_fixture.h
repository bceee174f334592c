// A simulated board on a manual clock, reached through the firmware's vendor requests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "simboard/board.h"

namespace simboard::testing {

struct Codes {
    std::uint8_t read;
    std::uint8_t write;
};

// KT430 leaves the switch by break and takes the final return, so a value outside the three cases
// gets that pair too and every path returns something.
inline Codes codesOf(SensorModel model) {
    switch (model) {
        case SensorModel::KT410:
            return {0xE5, 0xE6};
        case SensorModel::KT420:
            return {0xE7, 0xE8};
        case SensorModel::KT430:
            break;
    }
    return {0xE9, 0xEA};
}

class BoardFixture : public ::testing::Test {
  protected:
    BoardFixture() {
        // The clock reads now through this at each call, so a test moves time by assigning now.
        // Clock and fixed ambient are in place before power-on, which keeps the first readings
        // repeatable.
        board.setClock([this] { return now; });
        board.ambient().fix(25.0);
        board.powerOn();
    }

    TransferResult vendorOut(std::uint8_t request, std::uint16_t index,
                             std::vector<std::uint8_t> bytes, std::uint16_t value = 0) {
        // The setup packet announces 64 bytes, so shorter data is padded with zeros to fill the
        // data stage. The number of meaningful bytes travels in index instead.
        bytes.resize(64);
        return board.controlTransfer({0x40, request, value, index, 64}, bytes);
    }

    TransferResult vendorIn(std::uint8_t request, std::uint16_t index,
                            std::array<std::uint8_t, 64>& buffer, std::uint16_t value = 0) {
        return board.controlTransfer({0xC0, request, value, index, 64}, buffer);
    }

    // Pointer set, then a read of `count` bytes, as the evaluation program does it.
    std::vector<std::uint8_t> readRegister(SensorModel model, std::uint8_t pointer, int count = 2) {
        const auto codes = codesOf(model);
        EXPECT_TRUE(vendorOut(codes.write, 1, {pointer}).ok());
        std::array<std::uint8_t, 64> buffer{};
        const auto result =
            vendorIn(codes.read, static_cast<std::uint16_t>(count), buffer, pointer);
        EXPECT_TRUE(result.ok());
        return {buffer.begin(), buffer.begin() + static_cast<long>(result.length)};
    }

    std::uint16_t readWord(SensorModel model, std::uint8_t pointer) {
        const auto bytes = readRegister(model, pointer, 2);
        // The high byte comes first: 0x50, 0x00 gives 0x5000. at() throws if the read returned
        // fewer than two bytes.
        return static_cast<std::uint16_t>(bytes.at(0) << 8 | bytes.at(1));
    }

    bool writeRegister(SensorModel model, std::uint8_t pointer, std::uint16_t value,
                       bool twoByte = true) {
        const std::uint8_t high = static_cast<std::uint8_t>(value >> 8);
        const std::uint8_t low = static_cast<std::uint8_t>(value);
        // With twoByte false the low byte directly follows the pointer: 0x0060 goes out as
        // pointer, 0x60, 0x60, still with a count of 3.
        return vendorOut(codesOf(model).write, 3, {pointer, twoByte ? high : low, low}).ok();
    }

    // Declared before board so that it is destroyed after it, because board's clock refers to it.
    double now = 0.0;
    Board board;
};

}  // namespace simboard::testing
