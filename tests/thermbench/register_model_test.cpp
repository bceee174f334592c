/*
 * Pins down the pure conversions between register fields and physical values, and the lookup
 * tables for sensors, registers and bit names. No board or library is involved: fixed inputs go in
 * and exact results are compared, apart from one voltage checked within a tolerance.
 */
#include "register_model.h"

#include <gtest/gtest.h>

#include "program_state.h"

namespace thermbench {
namespace {

// Ten-bit two's complement in quarter degrees: 0xE700 >> 6 is 924, and (924 - 1024) / 4 = -25.
TEST(RegisterModelTest, TemperatureFields) {
    const struct {
        int field;
        double celsius;
    } cases[] = {
        {0x1900 >> 6, 25.0}, {0xE700 >> 6, -25.0}, {0xFFC0 >> 6, -0.25}, {0x8000 >> 6, -128.0},
        {511, 127.75},       {512, -128.0},        {0x3FF, -0.25},       {0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(temperatureFromField(c.field), c.celsius) << c.field;
}

// Nine-bit two's complement in half degrees: 0xEC00 >> 7 is 472, and (472 - 512) / 2 = -20.
TEST(RegisterModelTest, SetpointFieldsAndRegisterValues) {
    const struct {
        int field;
        double celsius;
    } reads[] = {
        {0x3200 >> 7, 50.0},  {0x4600 >> 7, 70.0}, {0xFF80 >> 7, -0.5},
        {0xEC00 >> 7, -20.0}, {255, 127.5},        {256, -128.0},
    };
    for (const auto& c : reads)
        EXPECT_EQ(setpointFromField(c.field), c.celsius) << c.field;

    // Writing reverses this: -10 C is -20 half degrees, 512 - 20 = 492, and 492 * 128 = 62976.
    // Values out of range or off the half-degree grid, such as 70.25, give nullopt and are not
    // rounded.
    const struct {
        double celsius;
        std::optional<std::int32_t> value;
    } writes[] = {
        {50.0, 12800},         {70.0, 17920},          {-10.0, 62976},
        {-0.5, 0xFF80},        {127.5, 0x7F80},        {-128.0, 0x8000},
        {128.0, std::nullopt}, {-128.5, std::nullopt}, {70.25, std::nullopt},
    };
    for (const auto& c : writes)
        EXPECT_EQ(setpointRegisterValue(c.celsius), c.value) << c.celsius;
}

// The result is 512 minus the input, so 256 maps to itself and 0 gives 512, which no longer fits
// nine bits.
TEST(RegisterModelTest, NineBitNegation) {
    for (const auto& [in, out] : {std::pair{1, 511}, {511, 1}, {256, 256}, {0, 512}, {20, 492}}) {
        EXPECT_EQ(negate9Bit(in), out) << in;
    }
    ProgramState state;
    state.RegisterValue = 20;
    Negate9Bit(state);
    EXPECT_EQ(state.RegisterValue, 492);
}

TEST(RegisterModelTest, AnalogCodes) {
    EXPECT_EQ(adcVolts(512), 1.25);
    EXPECT_NEAR(adcVolts(1023), 2.4976, 1e-4);
    // One code is 2.5 / 1024 V. Code 256 is exactly 0.625 V and the tie goes up to 0.63, unlike
    // the ties-to-even of register fields.
    const struct {
        int code;
        float volts;
    } rounded[] = {{256, 0.63f}, {1023, 2.50f}, {0, 0.0f}, {204, 0.50f}, {2, 0.0f}, {3, 0.01f}};
    for (const auto& c : rounded)
        EXPECT_EQ(adcVoltsRounded(c.code), c.volts) << c.code;
}

// Unknown addresses and pointers give null, so callers must check before using the result; a bit
// without a name gets its number instead.
TEST(RegisterModelTest, MapAndNames) {
    EXPECT_EQ(sensorAt(0x29)->name, "KT420");
    EXPECT_EQ(sensorAt(0x50), nullptr);
    EXPECT_EQ(sensorInfo(SensorModel::KT410).registerCount, 4);
    EXPECT_TRUE(isTwoByteRegister(3));
    EXPECT_FALSE(isTwoByteRegister(5));
    EXPECT_EQ(registerInfo(0)->name, "Temperature");
    EXPECT_EQ(registerInfo(6), nullptr);
    EXPECT_EQ(bitNames(1)[2], "OTI Pol.");
    EXPECT_EQ(bitNames(5)[7], "Mode");
    EXPECT_EQ(bitNames(0)[9], "Bit 9");
}

}  // namespace
}  // namespace thermbench
