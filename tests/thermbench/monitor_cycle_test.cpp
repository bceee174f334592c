/*
 * Runs whole monitoring cycles against the simulated board and checks three results together: the
 * requests sent, the returned reading and the values copied into ProgramState. A test first
 * prepares the sensor directly or through setSetpoints, then calls RunMonitorCycle with the
 * selected address. The over-temperature state carries over from one cycle to the next in the
 * state, so the order of the steps matters there.
 */
#include "monitor_cycle.h"

#include <gtest/gtest.h>

#include "sensor_fixture.h"

namespace thermbench::testing {
namespace {

class MonitorCycleTest : public SensorFixture {
  protected:
    // Writes both setpoints straight into the sensor, high byte first; 50.0 becomes 0x3200 and is
    // sent as 2, 0x32, 0x00.
    void setSetpoints(simboard::SensorModel model, double thyst, double oti) {
        auto& target = sensor(model);
        // The conversion result is dereferenced unchecked, so callers must pass half-degree steps
        // from -128 to 127.5.
        const auto raw = [](double c) {
            return static_cast<std::uint16_t>(*setpointRegisterValue(c));
        };
        target.i2cWrite(std::vector<std::uint8_t>{2, static_cast<std::uint8_t>(raw(thyst) >> 8),
                                                  static_cast<std::uint8_t>(raw(thyst))});
        target.i2cWrite(std::vector<std::uint8_t>{3, static_cast<std::uint8_t>(raw(oti) >> 8),
                                                  static_cast<std::uint8_t>(raw(oti))});
    }
};

TEST_F(MonitorCycleTest, Kt420CycleReadsEverythingAndRestoresTheConfiguration) {
    select(SensorModel::KT420);
    board->ambient().fix(-10.25);
    auto& kt420 = sensor(simboard::SensorModel::KT420);
    kt420.i2cWrite(std::vector<std::uint8_t>{1, 0x7A});
    board->setSourceVolts(simboard::SensorModel::KT420, 3, 0.625);
    // Empties the log, so that the positions below count from the first request of the cycle.
    wire();

    const auto reading = RunMonitorCycle(state, link);
    ASSERT_TRUE(reading);
    auto sent = wire();
    EXPECT_EQ(sent.size(), 34u);
    EXPECT_EQ(sent.front(), out(0xE8, 1, {0x01}));
    EXPECT_EQ(sent[2], out(0xE8, 3, {0x01, 0x1A, 0x1A}));  // channel cleared
    // A configuration write is followed by a pointer write and a read-back, which puts the
    // restoring write third from the end. The channel is in the top three bits: 0x7A holds 3, and
    // 0x1A is the same byte with channel 0.
    EXPECT_EQ(sent[sent.size() - 3], out(0xE8, 3, {0x01, 0x7A, 0x7A}));
    EXPECT_EQ(kt420.registerValue(1), 0x7A);

    EXPECT_EQ(reading->temperature, -10.25f);
    EXPECT_EQ(reading->thyst, 75.0f);
    EXPECT_EQ(reading->oti, 80.0f);
    EXPECT_EQ(state.CurrentTemperature, -10.25f);
    // The third input is 0.625 V and is reported rounded to two decimals, as 0.63.
    EXPECT_EQ(state.AinVolts, (std::array<float, 4>{0.5f, 1.0f, 0.63f, 2.0f}));
    EXPECT_EQ(reading->ain[2], 0.63f);

    // Powered down, the configuration goes back with its shutdown bit.
    kt420.i2cWrite(std::vector<std::uint8_t>{1, 0x7B});
    RunMonitorCycle(state, link);
    sent = wire();
    EXPECT_EQ(sent[sent.size() - 3], out(0xE8, 3, {0x01, 0x7B, 0x7B}));
    EXPECT_EQ(kt420.registerValue(1), 0x7B);
    EXPECT_TRUE(state.ShutdownFlags[1]);
}

// The state sets at OTI or above and clears at Thyst or below; between them it keeps its last
// value. That is why 60 C gives 1 on the way down from 70 and 0 after 50 has been reached.
TEST_F(MonitorCycleTest, OverTemperatureStateHasHysteresis) {
    select(SensorModel::KT410);
    setSetpoints(simboard::SensorModel::KT410, 50.0, 70.0);
    const struct {
        double celsius;
        std::int16_t state;
    } steps[] = {{69.75, 0}, {70.0, 1}, {60.0, 1}, {50.25, 1}, {50.0, 0}, {60.0, 0}};
    for (const auto& step : steps) {
        board->ambient().fix(step.celsius);
        // The board's clock returns now and stands still until a test moves it.
        now += 1.0;
        const auto reading = RunMonitorCycle(state, link);
        EXPECT_EQ(reading->otiActive, step.state) << step.celsius;
        EXPECT_EQ(state.OtiActive, step.state);
    }
    // With Thyst above OTI, a temperature between them clears in the cycle that would set it.
    setSetpoints(simboard::SensorModel::KT410, 72.0, 70.0);
    board->ambient().fix(71.0);
    now += 1.0;
    EXPECT_EQ(RunMonitorCycle(state, link)->otiActive, 0);
}

TEST_F(MonitorCycleTest, EachModelMeasuresItsOwnInputs) {
    // 9 V is above the converter's 2.5 V scale, so an element that still holds it was not written
    // by a cycle.
    state.AinVolts = {9.0f, 9.0f, 9.0f, 9.0f};
    select(SensorModel::KT410);
    auto reading = RunMonitorCycle(state, link);
    EXPECT_EQ(wire().size(), 14u);
    EXPECT_EQ(reading->ain, (std::array<std::optional<float>, 4>{}));
    EXPECT_EQ(state.AinVolts, (std::array<float, 4>{9.0f, 9.0f, 9.0f, 9.0f}));

    select(SensorModel::KT430);
    setSetpoints(simboard::SensorModel::KT430, 50.0, 70.0);
    reading = RunMonitorCycle(state, link);
    const auto sent = wire();
    EXPECT_EQ(sent.size(), 19u);
    // Channel 4 in the top three bits is 0x80. This write and its read-back take three requests
    // and the final restore three more, with two in between, hence eighth from the end.
    EXPECT_EQ(sent[sent.size() - 8], out(0xEA, 3, {0x01, 0x80, 0x80}));  // channel 4
    EXPECT_EQ(reading->ain[0], 1.25f);
    EXPECT_EQ(state.AinVolts, (std::array<float, 4>{1.25f, 9.0f, 9.0f, 9.0f}));
    EXPECT_EQ(reading->thyst, 50.0f);
    EXPECT_EQ(reading->oti, 70.0f);
}

TEST_F(MonitorCycleTest, UnknownAddressOnlySavesAndRestores) {
    state.DeviceAddress = 0x50;
    // An address without a sensor gives an empty result, not an exception, so callers have to test
    // it before use.
    EXPECT_FALSE(RunMonitorCycle(state, link));
    EXPECT_TRUE(wire().empty());
}

}  // namespace
}  // namespace thermbench::testing
