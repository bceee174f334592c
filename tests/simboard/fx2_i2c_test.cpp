// The FX2's two-wire controller through its registers, as firmware drives it: what a device on
// the bus sees of each sequence, and when DONE, ACK, STOP and BERR show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simboard/fx2_i2c.h"

namespace simboard::testing {
namespace {

// Logs what reaches it; acknowledges its address and every byte below 0x80.
class RecordingDevice : public I2cDevice {
  public:
    bool i2cStart(bool read) override {
        log += read ? "R " : "W ";
        return true;
    }
    bool i2cWriteByte(std::uint8_t byte) override {
        log += std::to_string(byte) + " ";
        return byte < 0x80;
    }
    std::uint8_t i2cReadByte(bool acknowledged) override {
        log += acknowledged ? "a " : "n ";
        return next++;
    }
    void i2cStop() override { log += "P "; }

    std::string log;
    std::uint8_t next = 0x10;
};

class Fx2I2cTest : public ::testing::Test {
  protected:
    Fx2I2cTest() {
        cpu.mapCode(nops.data());  // time passes one NOP at a time
        i2c.connect(&bus);
        i2c.powerOn();
        i2c.setInstructionsPerSecond(12'000'000);
        bus.attach(0x29, device);
    }

    std::uint8_t status() { return i2c.read(Fx2I2c::kI2cs); }
    void setStatus(std::uint8_t bits) { i2c.write(Fx2I2c::kI2cs, status() | bits); }
    void send(std::uint8_t byte) { i2c.write(Fx2I2c::kI2dat, byte); }
    std::uint8_t receive() { return i2c.read(Fx2I2c::kI2dat); }
    void pass(std::uint64_t instructions) { cpu.run(instructions); }
    // Instructions until DONE (or BERR), polling as firmware does.
    std::uint64_t waitDone() {
        std::uint64_t waited = 0;
        while (!(status() & (Fx2I2c::kDone | Fx2I2c::kBusError)) && waited < 100'000) {
            pass(1);
            ++waited;
        }
        return waited;
    }
    void start(std::uint8_t addressByte) {
        i2c.write(Fx2I2c::kI2cs, Fx2I2c::kStart);
        send(addressByte);
        waitDone();
    }
    void stop() {
        setStatus(Fx2I2c::kStop);
        while (status() & Fx2I2c::kStop)
            pass(1);
    }

    std::vector<std::uint8_t> nops = std::vector<std::uint8_t>(0x10000);
    Mcs51 cpu;
    Fx2I2c i2c{cpu};
    I2cBus bus;
    RecordingDevice device;
};

TEST_F(Fx2I2cTest, ByteTimesAreNineClocksAt100Or400KHz) {
    // 12 million instructions a second: 120 a bit at 100 kHz, 30 at 400 kHz; the address byte
    // has the START before it.
    const struct {
        std::uint8_t control;
        std::uint64_t address, data;
    } cases[] = {{0, 1200, 1080}, {Fx2I2c::k400kHz, 300, 270}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.control));
        i2c.write(Fx2I2c::kI2ctl, c.control);
        i2c.write(Fx2I2c::kI2cs, Fx2I2c::kStart);
        send(0x52);
        EXPECT_EQ(status() & Fx2I2c::kDone, 0);
        EXPECT_EQ(waitDone(), c.address);
        EXPECT_EQ(status() & (Fx2I2c::kDone | Fx2I2c::kAck), Fx2I2c::kDone | Fx2I2c::kAck);
        send(0x01);
        EXPECT_EQ(waitDone(), c.data);
        // STOP: the bit reads 1 for one bit time.
        setStatus(Fx2I2c::kStop);
        std::uint64_t stopping = 0;
        while (status() & Fx2I2c::kStop) {
            pass(1);
            ++stopping;
        }
        EXPECT_EQ(stopping, c.data / 9);
    }
    i2c.setInstructionsPerSecond(3'000'000);  // a 12 MHz CPU
    i2c.write(Fx2I2c::kI2ctl, 0);
    start(0x52);
    send(0x01);
    EXPECT_EQ(waitDone(), 270u);
}

TEST_F(Fx2I2cTest, OnlyTheAddressedDeviceAcknowledges) {
    start(0x52);  // 0x29, write
    EXPECT_TRUE(status() & Fx2I2c::kAck);
    send(0x7F);
    waitDone();
    EXPECT_TRUE(status() & Fx2I2c::kAck);
    send(0x80);  // refused by the device
    waitDone();
    EXPECT_FALSE(status() & Fx2I2c::kAck);
    send(0x05);  // after a refusal nothing more reaches it
    waitDone();
    EXPECT_FALSE(status() & Fx2I2c::kAck);
    stop();
    start(0x50);  // 0x28: nobody
    EXPECT_TRUE(status() & Fx2I2c::kDone);
    EXPECT_FALSE(status() & Fx2I2c::kAck);
    send(0x01);
    waitDone();
    EXPECT_FALSE(status() & Fx2I2c::kAck);
    stop();
    EXPECT_EQ(device.log, "W 127 128 P ");
}

TEST_F(Fx2I2cTest, ReadEndsWithLastReadThenStopAfterARepeatedStart) {
    start(0x52);
    send(0x03);  // a pointer, then a repeated START to read
    waitDone();
    start(0x53);
    EXPECT_TRUE(status() & Fx2I2c::kAck);
    receive();  // the first byte starts
    waitDone();
    setStatus(Fx2I2c::kLastRead);  // before the read of the second-to-last byte
    EXPECT_EQ(receive(), 0x10);
    waitDone();
    setStatus(Fx2I2c::kStop);
    EXPECT_EQ(receive(), 0x11);  // with STOP set this read starts no other byte
    while (status() & Fx2I2c::kStop)
        pass(1);
    EXPECT_FALSE(status() & Fx2I2c::kLastRead);
    EXPECT_EQ(device.log, "W 3 P R a n P ");
    // One byte: LASTRD before the first read.
    device.log.clear();
    start(0x53);
    setStatus(Fx2I2c::kLastRead);
    receive();
    waitDone();
    setStatus(Fx2I2c::kStop);
    EXPECT_EQ(receive(), 0x12);
    EXPECT_EQ(device.log, "R n P ");
}

TEST_F(Fx2I2cTest, HeldBusGivesBusErrorUntilReleased) {
    bus.setFault(true);
    i2c.write(Fx2I2c::kI2cs, Fx2I2c::kStart);
    EXPECT_TRUE(status() & Fx2I2c::kBusError);
    send(0x52);
    EXPECT_EQ(status() & (Fx2I2c::kBusError | Fx2I2c::kDone | Fx2I2c::kAck),
              Fx2I2c::kBusError | Fx2I2c::kDone);
    EXPECT_EQ(device.log, "");  // nothing reached the device
    bus.setFault(false);
    i2c.write(Fx2I2c::kI2cs, Fx2I2c::kStart);
    EXPECT_FALSE(status() & Fx2I2c::kBusError);
    send(0x52);
    waitDone();
    EXPECT_TRUE(status() & Fx2I2c::kAck);
    // Lost in the middle of a transfer: the device's transfer ends there.
    bus.setFault(true);
    send(0x01);
    EXPECT_TRUE(status() & Fx2I2c::kBusError);
    EXPECT_EQ(device.log, "W P ");
}

}  // namespace
}  // namespace simboard::testing
