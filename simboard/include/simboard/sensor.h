// One temperature sensor of the KT4x0 family as seen on its two-wire bus: pointer register,
// register file, converter, and the over-temperature output.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "simboard/i2c_bus.h"

namespace simboard {

enum class SensorModel { KT410, KT420, KT430 };

const char* toString(SensorModel model);

// What a sensor needs from the board around it.
class SensorSurroundings {
  public:
    virtual ~SensorSurroundings() = default;

    virtual double nowSeconds() const = 0;
    virtual double dieCelsius(SensorModel model, double seconds) const = 0;
    // Voltage at analog input 1-4 as the board routes it (0 V when the input is disabled).
    virtual double inputVolts(SensorModel model, int channel) const = 0;
    virtual double referenceVolts(SensorModel model) const = 0;
    // True when the CONVST pin starts conversions (used only in converter mode 1).
    virtual bool convstActive() const = 0;
};

class Sensor : public I2cDevice {
  public:
    enum Pointer : std::uint8_t {
        temperature = 0,
        configuration1 = 1,
        thyst = 2,
        oti = 3,
        adc = 4,
        configuration2 = 5,
    };

    // Configuration 1 bits.
    static constexpr std::uint8_t kShutdown = 0x01;
    static constexpr std::uint8_t kInterruptMode = 0x02;
    static constexpr std::uint8_t kActiveHigh = 0x04;
    static constexpr std::uint8_t kFaultQueueMask = 0x18;
    static constexpr std::uint8_t kChannelMask = 0xE0;
    // Configuration 2 bits.
    static constexpr std::uint8_t kConvstMode = 0x80;
    static constexpr std::uint8_t kConfiguration2Mask = 0xC0;

    // Time between conversions while converting continuously.
    static constexpr double kConversionPeriodSeconds = 0.1;

    Sensor(SensorModel model, const SensorSurroundings& surroundings);

    SensorModel model() const { return model_; }
    // Registers present: 4 on the KT410, 6 on the others.
    int registerCount() const { return model_ == SensorModel::KT410 ? 4 : 6; }
    static bool isTwoByte(std::uint8_t pointer) { return pointer != 1 && pointer != 5; }

    // Back to the power-on state: configuration 0, Thyst 75 C, OTI 80 C, pointer 0.
    void powerOn();

    bool i2cStart(bool read) override;
    bool i2cWriteByte(std::uint8_t byte) override;
    std::uint8_t i2cReadByte(bool acknowledged) override;
    void i2cStop() override;

    // Runs the conversions due by now, as a bus access would first; for looking at the output
    // pin between accesses.
    void refresh();

    // Inspection and fault injection for tests (no bus traffic, no side effects).
    std::uint16_t registerValue(std::uint8_t pointer) const;
    std::uint8_t pointer() const { return pointer_; }
    bool overTemperature() const { return otiActive_; }
    // Level of the OTI pin, after the polarity bit.
    bool otiPinHigh() const;
    void setAcknowledge(bool acknowledge) { acknowledge_ = acknowledge; }
    bool acknowledges() const { return acknowledge_; }
    std::uint64_t conversions() const { return conversions_; }

  private:
    void catchUp(double now);
    void convert(double at);
    void convertTemperature(double at);
    void updateOti(double celsius);
    int faultsNeeded() const;
    double setpointCelsius(std::uint16_t raw) const;
    void writeRegister(std::uint8_t pointer, std::span<const std::uint8_t> data);

    SensorModel model_;
    const SensorSurroundings& surroundings_;
    bool acknowledge_ = true;

    std::uint8_t pointer_ = 0;
    std::uint16_t temperature_ = 0;
    std::uint8_t configuration1_ = 0;
    std::uint16_t thyst_ = 0;
    std::uint16_t oti_ = 0;
    std::uint16_t adc_ = 0;
    std::uint8_t configuration2_ = 0;

    double nextConversion_ = 0.0;
    std::uint64_t conversions_ = 0;
    bool otiActive_ = false;
    bool interruptArmedHigh_ = true;  // interrupt mode: the next event is a rise above OTI
    int faultCount_ = 0;

    // The transfer in progress: a write sets the pointer with its first byte and the register
    // with the rest when it ends.
    enum class Transfer { none, write, read };
    Transfer transfer_ = Transfer::none;
    std::size_t transferBytes_ = 0;
    std::array<std::uint8_t, 2> written_{};  // no register has more
};

}  // namespace simboard
