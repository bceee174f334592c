/*
 * Checks register reads and writes through LinkNewComPort, down to the bytes of the vendor
 * requests. A test sets the address, pointer and value in the shared ProgramState, calls the link,
 * then compares the request log, the sensor's registers or the state left behind. Taking the log
 * with wire() empties it, so an expectation covers only what was sent since the last wire().
 * RegisterFieldTest swaps the bridge library for a plain function to feed in answers of its own.
 */
#include "link_new_com_port.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sensor_fixture.h"

namespace thermbench::testing {
namespace {

using RegisterAccessTest = SensorFixture;

TEST_F(RegisterAccessTest, WireSequencesOfReadsAndWrites) {
    select(SensorModel::KT410);
    state.RegisterPointer = 1;
    link.ReadRegisterByte();
    EXPECT_EQ(wire(), (std::vector{out(0xE6, 1, {0x01}), in(0xE5, 1, 1, {0x00})}));

    state.RegisterPointer = 0;
    link.ReadRegisterWord();
    EXPECT_EQ(wire(), (std::vector{out(0xE6, 1, {0x00}), in(0xE5, 0, 2, {0x19, 0x00})}));

    // A two-byte value goes out high byte first, and no read-back follows it.
    state.RegisterPointer = 3;
    state.WriteValue = 0x4600;
    link.WriteRegister();
    EXPECT_EQ(wire(), (std::vector{out(0xE6, 3, {0x03, 0x46, 0x00})}));

    // A one-byte register gets its byte twice. Pointer 1 is also read back, and bit 0 of 0x41
    // shows up as the shutdown flag of the KT410, element 0.
    state.RegisterPointer = 1;
    state.WriteValue = 0x41;
    link.WriteRegister();
    EXPECT_EQ(wire(), (std::vector{out(0xE6, 3, {0x01, 0x41, 0x41}), out(0xE6, 1, {0x01}),
                                   in(0xE5, 1, 1, {0x41})}));
    EXPECT_TRUE(state.ShutdownFlags[0]);
}

TEST_F(RegisterAccessTest, DeviceAddressRoutesToTheSensorsRequestPair) {
    const struct {
        std::int16_t address;
        std::uint8_t read, write;
        simboard::SensorModel board;
    } cases[] = {
        {0x48, 0xE5, 0xE6, simboard::SensorModel::KT410},
        {0x29, 0xE7, 0xE8, simboard::SensorModel::KT420},
        {0x28, 0xE9, 0xEA, simboard::SensorModel::KT430},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        state.DeviceAddress = c.address;
        state.RegisterPointer = 2;
        state.WriteValue = 0x3200;
        link.WriteRegister();
        EXPECT_EQ(sensor(c.board).registerValue(2), 0x3200);
        state.RegisterPointer = 2;
        EXPECT_EQ(link.ReadRegisterWord(), 100);
        const auto sent = wire();
        // The write takes one request and the read two, so the read code is in the last one.
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].request, c.write);
        EXPECT_EQ(sent[2].request, c.read);
    }
    // An address that names no sensor sends nothing.
    state.DeviceAddress = 0x50;
    state.RegisterPointer = 0;
    link.ReadRegisterWord();
    link.WriteRegister();
    EXPECT_TRUE(wire().empty());
}

// The field sits at the top of the word: pointers 2 and 3 drop seven bits (0x3200 / 128 = 100),
// pointer 0 drops six (0x1900 / 64 = 100) and pointer 5 drops eight. The result is the unsigned
// field, so 0xFF80 gives 511.
TEST_F(RegisterAccessTest, WordReadsBringTheFieldDown) {
    select(SensorModel::KT420);
    auto& kt420 = sensor(simboard::SensorModel::KT420);
    const auto setRegister = [&](std::uint8_t pointer, std::uint16_t value) {
        std::vector<std::uint8_t> bytes{pointer, static_cast<std::uint8_t>(value >> 8),
                                        static_cast<std::uint8_t>(value)};
        // A one-byte register takes the low byte only: pointer 5 with 0x40 becomes the bytes 5,
        // 0x40.
        if (!isTwoByteRegister(pointer)) bytes.erase(bytes.begin() + 1);
        kt420.i2cWrite(bytes);
    };
    const struct {
        std::int16_t pointer;
        std::uint16_t raw;
        std::int32_t field;
    } cases[] = {
        {2, 0x3200, 100},
        {2, 0xFF80, 511},
        {3, 0x4600, 140},
        // A one-byte register read as two repeats its byte, which then rounds the field.
        {5, 0x40, 64},   // 0x4040: 64.25
        {5, 0xC0, 193},  // 0xC0C0: 192.75
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pointer << " " << c.raw);
        setRegister(static_cast<std::uint8_t>(c.pointer), c.raw);
        state.RegisterPointer = c.pointer;
        EXPECT_EQ(link.ReadRegisterWord(), c.field);
    }
    board->ambient().fix(25.0);
    state.RegisterPointer = 0;
    EXPECT_EQ(link.ReadRegisterWord(), 100);
    EXPECT_EQ(state.RawHigh, 0x19);
    EXPECT_EQ(state.RawLow, 0);

    // ReadSigned9 stores its argument as the pointer, which was 0 until here. It applies the sign
    // but stays in half degrees: 511 - 512 = -1, and 140 stands for 70 C.
    setRegister(3, 0xFF80);
    EXPECT_EQ(link.ReadSigned9(3), -1.0f);
    EXPECT_EQ(state.RegisterPointer, 3);
    setRegister(3, 0x4600);
    EXPECT_EQ(link.ReadSigned9(3), 140.0f);
}

// Two answer bytes as a board could send them, with bits below the field that the simulated
// sensors never set.
std::uint8_t answer[2];
// Takes the place of the library's request function. Only a read (direction 1) fills the buffer,
// and returning 0 reports success, so the tests can do without a failure handler.
std::int16_t answerWith(std::int16_t, std::int32_t, std::int32_t, std::int16_t direction,
                        std::int16_t, char* data, std::int16_t) {
    if (direction == 1) std::memcpy(data, answer, sizeof answer);
    return 0;
}

// Rounding comes before the cut to the field's width: 0x3240 / 128 = 100.5 goes to the even 100,
// while 0xFFC0 / 128 = 511.5 goes to 512, which needs a tenth bit and so leaves 0.
TEST(RegisterFieldTest, TheBitsBelowTheFieldRoundItToTheNearestTiesToEven) {
    ProgramState state;
    BridgelinkBinding binding(answerWith);
    USB_Utils usb(state, binding, nullptr);
    LinkNewComPort link(state, usb);
    state.DeviceAddress = sensorInfo(SensorModel::KT420).address;
    const struct {
        std::int16_t pointer;
        std::uint16_t raw;
        std::int32_t field;
    } cases[] = {
        {2, 0x3240, 100},                   // 100.5
        {2, 0x32C0, 102},                   // 101.5
        {3, 0x3241, 101},                   // just above the tie
        {3, 0x323F, 100},                   // just below it
        {2, 0xFFC0, 0},                     // 511.5 (-0.5) rounds to 0 within nine bits
        {0, 0x1920, 100},                   // 100.5, by 64
        {4, 0x1960, 102},                   // 101.5
        {0, 0x1921, 101}, {1, 0x4080, 64},  // 64.5, by 256
        {5, 0x4180, 66},                    // 65.5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pointer << " " << c.raw);
        answer[0] = static_cast<std::uint8_t>(c.raw >> 8);
        answer[1] = static_cast<std::uint8_t>(c.raw);
        state.RegisterPointer = c.pointer;
        EXPECT_EQ(link.ReadRegisterWord(), c.field);
        EXPECT_EQ(state.RawHigh, answer[0]);
        EXPECT_EQ(state.RawLow, answer[1]);
    }
}

TEST_F(RegisterAccessTest, ShutdownFlagFollowsConfigurationOneWritesOnly) {
    select(SensorModel::KT420);
    state.RegisterPointer = 1;
    state.WriteValue = 0x19;
    link.WriteRegister();
    EXPECT_EQ(state.ShutdownFlags, (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(state.RegisterPointer, 1);
    EXPECT_EQ(state.RegisterValue, 0x19);

    // Bit 0 of 0x80 is clear, so treating this write like one to pointer 1 would turn the flag
    // off.
    state.RegisterPointer = 5;
    state.WriteValue = 0x80;
    link.WriteRegister();
    EXPECT_EQ(wire().back(), out(0xE8, 3, {0x05, 0x80, 0x80}));
    EXPECT_TRUE(state.ShutdownFlags[1]);  // untouched by Configuration 2

    // Reading alone never changes a flag.
    sensor(simboard::SensorModel::KT420).i2cWrite(std::vector<std::uint8_t>{1, 0x00});
    // The sensor's bit 0 was just cleared without the link, so the flag and the register now
    // differ on purpose.
    state.RegisterPointer = 1;
    link.ReadRegisterByte();
    EXPECT_TRUE(state.ShutdownFlags[1]);
}

TEST_F(RegisterAccessTest, FieldReadsReportToTheObserver) {
    select(SensorModel::KT430);
    std::vector<std::int32_t> seen;
    link.setFieldObserver([&](std::int32_t field) { seen.push_back(field); });
    state.RegisterPointer = 3;
    link.ReadRegisterField();
    EXPECT_EQ(state.LastReading, 160.0);
    // Pointer 9 names no register. The observer is still called, with 0, and LastReading is
    // overwritten.
    state.RegisterPointer = 9;
    link.ReadRegisterField();
    EXPECT_EQ(state.LastReading, 0.0);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{160, 0}));
    EXPECT_EQ(wire().size(), 2u);  // nothing sent for pointer 9
}

// -1 and 0x10000 lie just outside the unsigned 16-bit range. The check comes before the first
// request, so a rejected write leaves the sensor as it was.
TEST_F(RegisterAccessTest, WriteValueWithoutAByteFormWritesNothing) {
    select(SensorModel::KT410);
    for (const std::int32_t value : {-1, 0x10000, 0x7FFFFFFF}) {
        state.RegisterPointer = 2;
        state.WriteValue = value;
        EXPECT_THROW(link.WriteRegister(), std::out_of_range) << value;
    }
    EXPECT_TRUE(wire().empty());
}

}  // namespace
}  // namespace thermbench::testing
