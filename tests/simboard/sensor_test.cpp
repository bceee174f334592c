/*
 * Checks the simulated temperature sensors and their analog inputs as a host sees them, through
 * register transfers over the board, and compares the results with the sensors' own state. A test
 * sets the ambient temperature or a source voltage first, then brings about a conversion by moving
 * the clock `now` forward or by writing the configuration register, and looks at the result last.
 * The order matters, because a register shows the last conversion, not the present input.
 */
#include "simboard/sensor.h"

#include <gtest/gtest.h>

#include "board_fixture.h"

namespace simboard::testing {
namespace {

constexpr auto kModels = {SensorModel::KT410, SensorModel::KT420, SensorModel::KT430};

class SensorTest : public BoardFixture {
  protected:
    // Register 1 is one byte wide, hence the false. The ASSERT ends only this helper: a failed
    // write is reported, but the calling test goes on.
    void setConfig(SensorModel model, std::uint8_t value) {
        ASSERT_TRUE(writeRegister(model, 1, value, false));
    }
};

TEST_F(SensorTest, PowerOnStateOfEverySensor) {
    // Fixed before power-on so that the first conversion already sees 25 C: 100 quarter degrees,
    // shifted left by 6, make 0x1900.
    board.ambient().fix(25.0);
    board.powerOn();
    for (const auto model : kModels) {
        SCOPED_TRACE(toString(model));
        EXPECT_EQ(board.sensor(model).pointer(), 0);
        EXPECT_EQ(readWord(model, 0), 0x1900);
        EXPECT_EQ(readRegister(model, 1, 1), std::vector<std::uint8_t>{0x00});
        EXPECT_EQ(readWord(model, 2), 0x4B00);  // Thyst 75 C
        EXPECT_EQ(readWord(model, 3), 0x5000);  // OTI 80 C
    }
}

// The count of quarter degrees sits in the top ten bits: -0.25 C is -1, and -1 × 64 gives 0xFFC0.
// Values round to the nearest step, so 23.6 (94.4 quarters) and 23.4 (93.6) both become 94, or
// 0x1780. Beyond the range the code stops at 0x7FC0 or 0x8000 and does not wrap to the other sign.
TEST_F(SensorTest, TemperatureRegisterIsTenBitTwosComplementInQuarterDegrees) {
    const struct {
        double celsius;
        std::uint16_t raw;
    } cases[] = {
        {25.0, 0x1900},  {-25.0, 0xE700},  {-0.25, 0xFFC0},  {0.0, 0x0000},  {127.75, 0x7FC0},
        {150.0, 0x7FC0}, {-128.0, 0x8000}, {-140.0, 0x8000}, {23.6, 0x1780}, {23.4, 0x1780},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.celsius);
        board.ambient().fix(c.celsius);
        // Lets a conversion at the new temperature fall due before the read.
        now += 1.0;
        EXPECT_EQ(readWord(SensorModel::KT410, 0), c.raw);
    }
}

TEST_F(SensorTest, ShutdownFreezesTheTemperatureUntilConversionsResume) {
    board.ambient().fix(30.0);
    now += 1.0;
    EXPECT_EQ(readWord(SensorModel::KT420, 0), 0x1E00);
    setConfig(SensorModel::KT420, Sensor::kShutdown);
    board.ambient().fix(60.0);
    now += 10.0;
    EXPECT_EQ(readWord(SensorModel::KT420, 0), 0x1E00);
    // Leaving shutdown converts at once, so a single read right after sees the new value.
    setConfig(SensorModel::KT420, 0);
    EXPECT_EQ(readWord(SensorModel::KT420, 0), 0x3C00);
}

// A code is volts × 1024 / reference, rounded down and capped at 1023. The values here fit a
// reference of 2.5 V: 0.5 V gives 204.8, so 204. Register 4 holds the code left-aligned, hence the
// shift by 6.
TEST_F(SensorTest, ChannelBitsSelectWhatTheConverterMeasures) {
    board.ambient().fix(40.0);
    // With channel 0 selected, these writes convert the temperature at 40 C, which is the 0x2800
    // that has to survive the channel changes below.
    setConfig(SensorModel::KT420, 0);
    setConfig(SensorModel::KT430, 0);
    board.setSourceVolts(SensorModel::KT420, 2, 1.25);
    board.setSourceVolts(SensorModel::KT420, 4, 2.6);  // above the reference: full scale
    board.setSourceVolts(SensorModel::KT430, 4, 0.625);
    const struct {
        SensorModel model;
        int channel;
        std::uint16_t adcCode;
    } cases[] = {
        {SensorModel::KT420, 1, 204},   // 0.5 V
        {SensorModel::KT420, 2, 512},   // 1.25 V
        {SensorModel::KT420, 3, 614},   // 1.5 V
        {SensorModel::KT420, 4, 1023},  // clipped
        {SensorModel::KT430, 4, 256},   // 0.625 V
        {SensorModel::KT430, 1, 0},     // no such input on this model
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << toString(c.model) << " channel " << c.channel);
        // The channel number fills the top three bits, so channel 4 is 0x80. The write also
        // converts, so the clock need not move.
        setConfig(c.model, static_cast<std::uint8_t>(c.channel << 5));
        EXPECT_EQ(readWord(c.model, 4), c.adcCode << 6);
        // The temperature register keeps its last conversion meanwhile.
        EXPECT_EQ(readWord(c.model, 0), 0x2800);
    }
    // The KT410 has no converter input: its channel bits change nothing.
    board.ambient().fix(41.0);
    setConfig(SensorModel::KT410, 0x80);
    EXPECT_EQ(readWord(SensorModel::KT410, 0), 0x2900);
}

// Clearing 0x08 turns off Ain1/2 and clearing 0x04 turns off Ain3/4; a disabled input reads 0. For
// the 2.0 V source the internal reference gives 819.2, so 819, and the external one 2.0 × 1024 /
// 2.048 = 1000.
TEST_F(SensorTest, BoardControlByteGatesInputsAndReference) {
    const struct {
        std::uint8_t control;
        std::uint16_t ain1Code;   // KT420, 0.5 V source
        std::uint16_t ain4Code;   // KT420, 2.0 V source
        std::uint16_t kt430Code;  // KT430, 1.25 V source
    } cases[] = {
        {0x0E, 204, 819, 512},   // power-on: everything enabled, internal references
        {0x06, 0, 819, 512},     // Ain1/2 disabled
        {0x0A, 204, 0, 0},       // Ain3/4 disabled, which carries the KT430's input too
        {0x1F, 250, 1000, 625},  // external 2.048 V reference on both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.control));
        // The control byte goes first: each configuration write below converts with the gates and
        // reference then in force, even when it repeats the value already set, as the KT430's
        // does.
        ASSERT_TRUE(vendorOut(0xEC, 2, {c.control, c.control}).ok());
        setConfig(SensorModel::KT420, 0x20);
        EXPECT_EQ(readWord(SensorModel::KT420, 4) >> 6, c.ain1Code);
        setConfig(SensorModel::KT420, 0x80);
        EXPECT_EQ(readWord(SensorModel::KT420, 4) >> 6, c.ain4Code);
        setConfig(SensorModel::KT430, 0x80);
        EXPECT_EQ(readWord(SensorModel::KT430, 4) >> 6, c.kt430Code);
    }
}

TEST_F(SensorTest, ConvstModeConvertsOnlyWhileConvstIsTiedToVdd) {
    setConfig(SensorModel::KT420, 0x20);
    ASSERT_TRUE(writeRegister(SensorModel::KT420, 5, 0x80, false));
    ASSERT_TRUE(vendorOut(0xEC, 2, {0x8C, 0x8C}).ok());  // CONVST external: nothing drives it
    board.setSourceVolts(SensorModel::KT420, 1, 1.0);
    // In the normal mode this write would convert at once. With CONVST undriven it does not, and
    // the new 1.0 V stays unmeasured until the pin is tied to VDD: then 409.6, so 409.
    setConfig(SensorModel::KT420, 0x20);
    EXPECT_EQ(readWord(SensorModel::KT420, 4) >> 6, 204);  // still the 0.5 V conversion
    ASSERT_TRUE(vendorOut(0xEC, 2, {0x0E, 0x0E}).ok());
    setConfig(SensorModel::KT420, 0x20);
    EXPECT_EQ(readWord(SensorModel::KT420, 4) >> 6, 409);
}

TEST_F(SensorTest, ComparatorOutputWaitsForTheFaultQueue) {
    for (const auto& [queueBits, faults] : {std::pair{0, 1}, {1, 2}, {2, 4}, {3, 6}}) {
        SCOPED_TRACE(faults);
        board.ambient().fix(25.0);
        board.powerOn();
        Sensor& sensor = board.sensor(SensorModel::KT410);
        // Configured while still at 25 C: the write converts, and at 81 C that conversion would
        // already count as a fault.
        setConfig(SensorModel::KT410, static_cast<std::uint8_t>(queueBits << 3));
        board.ambient().fix(81.0);  // above OTI 80
        // Each pass checks before it adds a conversion: for four faults the output is seen off
        // after 0, 1, 2 and 3 of them, and on after the fourth.
        for (int i = 0; i < faults; ++i) {
            EXPECT_FALSE(sensor.overTemperature()) << "after " << i << " conversions";
            now += Sensor::kConversionPeriodSeconds;
            readRegister(SensorModel::KT410, 0);
        }
        EXPECT_TRUE(sensor.overTemperature());
        // Between the setpoints the output holds; below Thyst it releases after the queue.
        board.ambient().fix(77.0);
        // One read accounts for all the periods that have passed. Ten exceed the longest queue of
        // six, so the output had time to change at 77 C and did not.
        now += 10 * Sensor::kConversionPeriodSeconds;
        readRegister(SensorModel::KT410, 0);
        EXPECT_TRUE(sensor.overTemperature());
        board.ambient().fix(74.0);
        now += 10 * Sensor::kConversionPeriodSeconds;
        readRegister(SensorModel::KT410, 0);
        EXPECT_FALSE(sensor.overTemperature());
    }
}

// A register read would clear the output under test, so time is moved on with pointer-only writes,
// which bring the sensor up to date and leave the output alone.
TEST_F(SensorTest, InterruptOutputClearsOnAnyReadAndThenWaitsForThyst) {
    Sensor& sensor = board.sensor(SensorModel::KT430);
    setConfig(SensorModel::KT430, Sensor::kInterruptMode);
    board.ambient().fix(81.0);
    now += Sensor::kConversionPeriodSeconds;
    board.sensorAt(0x28)->i2cWrite(std::vector<std::uint8_t>{2});  // pointer only, no read
    EXPECT_TRUE(sensor.overTemperature());
    readRegister(SensorModel::KT430, 2);
    EXPECT_FALSE(sensor.overTemperature());
    // Still hot: no new event until the temperature falls below Thyst.
    now += 5 * Sensor::kConversionPeriodSeconds;
    board.sensorAt(0x28)->i2cWrite(std::vector<std::uint8_t>{0});
    EXPECT_FALSE(sensor.overTemperature());
    // In this mode the fall below Thyst (75 C) is an event too, so the output comes on again at 70
    // C.
    board.ambient().fix(70.0);
    now += Sensor::kConversionPeriodSeconds;
    board.sensorAt(0x28)->i2cWrite(std::vector<std::uint8_t>{0});
    EXPECT_TRUE(sensor.overTemperature());
}

TEST_F(SensorTest, PolarityBitSetsTheOutputPinLevel) {
    Sensor& sensor = board.sensor(SensorModel::KT420);
    EXPECT_TRUE(sensor.otiPinHigh());  // inactive, active low
    setConfig(SensorModel::KT420, Sensor::kActiveHigh);
    EXPECT_FALSE(sensor.otiPinHigh());
    board.ambient().fix(100.0);
    // No time passes here: rewriting the configuration converts at 100 C, and with queue bits 0 a
    // single fault activates the output.
    setConfig(SensorModel::KT420, Sensor::kActiveHigh);
    EXPECT_TRUE(sensor.otiPinHigh());
    setConfig(SensorModel::KT420, 0);
    EXPECT_FALSE(sensor.otiPinHigh());
}

TEST_F(SensorTest, WritesKeepOnlyTheBitsEachRegisterHas) {
    // A write to a read-only register is acknowledged and dropped, so the transfer succeeds and
    // the value stays.
    ASSERT_TRUE(writeRegister(SensorModel::KT420, 0, 0x1234));  // read-only
    ASSERT_TRUE(writeRegister(SensorModel::KT420, 4, 0x1234));  // read-only
    ASSERT_TRUE(writeRegister(SensorModel::KT420, 3, 0x46FF));  // low 7 bits do not exist
    ASSERT_TRUE(writeRegister(SensorModel::KT420, 5, 0xFF, false));
    const Sensor& sensor = board.sensor(SensorModel::KT420);
    EXPECT_EQ(sensor.registerValue(0), 0x1900);
    EXPECT_EQ(sensor.registerValue(4), 0);
    EXPECT_EQ(sensor.registerValue(3), 0x4680);
    EXPECT_EQ(sensor.registerValue(5), 0xC0);
    ASSERT_TRUE(writeRegister(SensorModel::KT420, 1, 0xFF, false));
    EXPECT_EQ(sensor.registerValue(1), 0xFF);
}

TEST_F(SensorTest, ReadsPastARegisterRepeatIt) {
    ASSERT_TRUE(writeRegister(SensorModel::KT420, 1, 0x41, false));
    // A one-byte register repeats its byte; a two-byte one starts over at its high byte, so an odd
    // count ends halfway through a word.
    EXPECT_EQ(readRegister(SensorModel::KT420, 1, 3),
              (std::vector<std::uint8_t>{0x41, 0x41, 0x41}));
    EXPECT_EQ(readRegister(SensorModel::KT420, 3, 3),
              (std::vector<std::uint8_t>{0x50, 0x00, 0x50}));
    EXPECT_EQ(readRegister(SensorModel::KT420, 3, 1), (std::vector<std::uint8_t>{0x50}));
}

TEST_F(SensorTest, PointerBeyondTheMapIsNotAcknowledged) {
    const struct {
        SensorModel model;
        std::uint8_t pointer;
        bool acknowledged;
    } cases[] = {
        {SensorModel::KT410, 3, true},  {SensorModel::KT410, 4, false},
        {SensorModel::KT410, 5, false}, {SensorModel::KT420, 5, true},
        {SensorModel::KT420, 6, false}, {SensorModel::KT430, 0xFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << toString(c.model) << " pointer " << int{c.pointer});
        // The transfer carries the pointer byte alone, so no register is written. A missing
        // acknowledge reaches the host as a stall.
        const auto result = vendorOut(codesOf(c.model).write, 1, {c.pointer});
        EXPECT_EQ(result.status, c.acknowledged ? UsbStatus::ok : UsbStatus::stall);
    }
    // A refused pointer leaves the previous one in place.
    EXPECT_EQ(board.sensor(SensorModel::KT430).pointer(), 0);
}

}  // namespace
}  // namespace simboard::testing
