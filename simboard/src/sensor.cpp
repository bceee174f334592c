/*
 * Simulates a temperature sensor's registers, periodic conversions and over-temperature output
 * behind an I2C byte interface. Time moves lazily: refresh and the start of a transfer run the
 * conversions that have come due, which sample the surroundings into the temperature or ADC
 * register. Temperature conversions also feed the alarm logic, whose fault count and arming are
 * reset by a change of mode. A transfer goes start, bytes, stop; the pointer takes effect as soon
 * as it is written, while register data is held until the stop.
 */
#include "simboard/sensor.h"

#include <algorithm>
#include <cmath>

namespace simboard {

namespace {

// Must stay at least as large as the longest fault queue, 6 in faultsNeeded, or too few
// conversions would remain after a long gap to trip the output.
constexpr int kMaxCatchUpConversions = 8;

std::uint16_t encodeTemperature(double celsius) {
    // Quarter degrees as a 10-bit two's complement number in the top bits, held to -128 to 127.75
    // C. 25 C gives 100, stored as 0x1900; -0.25 C gives -1, masked to 0x3FF and stored as 0xFFC0.
    const long quarters = std::clamp(std::lround(celsius * 4.0), -512L, 511L);
    return static_cast<std::uint16_t>((quarters & 0x3FF) << 6);
}

double decodeTemperature(std::uint16_t raw) {
    int code = raw >> 6;
    if (code >= 512) code -= 1024;
    return code * 0.25;
}

std::uint16_t encodeSetpoint(double celsius) {
    const long halves = std::clamp(std::lround(celsius * 2.0), -256L, 255L);
    return static_cast<std::uint16_t>((halves & 0x1FF) << 7);
}

}  // namespace

const char* toString(SensorModel model) {
    switch (model) {
        case SensorModel::KT410:
            return "KT410";
        case SensorModel::KT420:
            return "KT420";
        case SensorModel::KT430:
            return "KT430";
    }
    return "?";
}

Sensor::Sensor(SensorModel model, const SensorSurroundings& surroundings)
    : model_(model), surroundings_(surroundings) {
    powerOn();
}

void Sensor::powerOn() {
    pointer_ = 0;
    configuration1_ = 0;
    configuration2_ = 0;
    thyst_ = encodeSetpoint(75.0);
    oti_ = encodeSetpoint(80.0);
    adc_ = 0;
    otiActive_ = false;
    interruptArmedHigh_ = true;
    faultCount_ = 0;
    const double now = surroundings_.nowSeconds();
    // Configuration and setpoints must be in place first, since the conversion reads them. It
    // fills the temperature register at once instead of one period later.
    convert(now);
    nextConversion_ = now + kConversionPeriodSeconds;
}

void Sensor::refresh() {
    catchUp(surroundings_.nowSeconds());
}

void Sensor::catchUp(double now) {
    // nextConversion_ goes stale during shutdown; the configuration write that ends the shutdown
    // sets it anew.
    if (configuration1_ & kShutdown) return;
    // A long quiet spell only needs the last few conversions: they fill the fault queue.
    const double earliest = now - kMaxCatchUpConversions * kConversionPeriodSeconds;
    if (nextConversion_ < earliest) nextConversion_ = earliest;
    while (nextConversion_ <= now) {
        convert(nextConversion_);
        nextConversion_ += kConversionPeriodSeconds;
    }
}

void Sensor::convert(double at) {
    ++conversions_;
    const int channel = (configuration1_ & kChannelMask) >> 5;
    // KT410 ignores the channel bits. On the other models a nonzero channel leaves the temperature
    // register and alarm state at their last values.
    if (model_ == SensorModel::KT410 || channel == 0) {
        convertTemperature(at);
        return;
    }
    if ((configuration2_ & kConvstMode) && !surroundings_.convstActive()) return;
    const double volts = surroundings_.inputVolts(model_, channel);
    const double reference = surroundings_.referenceVolts(model_);
    // An input at half the reference gives 512, stored as 0x8000. Full scale would give 1024, so
    // it is held to 1023; a reference of zero or less reads as 0.
    const double code = reference > 0.0 ? std::floor(volts / reference * 1024.0) : 0.0;
    adc_ = static_cast<std::uint16_t>(static_cast<int>(std::clamp(code, 0.0, 1023.0)) << 6);
}

void Sensor::convertTemperature(double at) {
    temperature_ = encodeTemperature(surroundings_.dieCelsius(model_, at));
    updateOti(decodeTemperature(temperature_));
}

int Sensor::faultsNeeded() const {
    static constexpr int kQueue[] = {1, 2, 4, 6};
    return kQueue[(configuration1_ & kFaultQueueMask) >> 3];
}

double Sensor::setpointCelsius(std::uint16_t raw) const {
    int halves = raw >> 7;
    if (halves >= 256) halves -= 512;
    return halves * 0.5;
}

// Changes state only after enough faults in a row; one conversion without a fault restarts the
// count. Comparator mode has hysteresis: with the power-on setpoints the output turns on above 80
// C, off below 75 C, and at 77 C stays as it is. Interrupt mode waits by turns for a rise above
// oti and a fall below thyst.
void Sensor::updateOti(double celsius) {
    const double thyst = setpointCelsius(thyst_);
    const double oti = setpointCelsius(oti_);
    bool fault;
    if (configuration1_ & kInterruptMode) {
        fault = interruptArmedHigh_ ? celsius > oti : celsius < thyst;
    } else {
        fault = otiActive_ ? celsius < thyst : celsius > oti;
    }
    if (!fault) {
        faultCount_ = 0;
        return;
    }
    if (++faultCount_ < faultsNeeded()) return;
    faultCount_ = 0;
    if (configuration1_ & kInterruptMode) {
        // Each event asserts the output until the next register read.
        otiActive_ = true;
        interruptArmedHigh_ = !interruptArmedHigh_;
    } else {
        otiActive_ = !otiActive_;
    }
}

bool Sensor::otiPinHigh() const {
    const bool activeHigh = (configuration1_ & kActiveHigh) != 0;
    return otiActive_ == activeHigh;
}

std::uint16_t Sensor::registerValue(std::uint8_t pointer) const {
    switch (pointer) {
        case temperature:
            return temperature_;
        case configuration1:
            return configuration1_;
        case thyst:
            return thyst_;
        case oti:
            return oti_;
        case adc:
            return model_ == SensorModel::KT410 ? 0 : adc_;
        case configuration2:
            return model_ == SensorModel::KT410 ? 0 : configuration2_;
        default:
            return 0;
    }
}

bool Sensor::i2cStart(bool read) {
    if (!acknowledge_) return false;
    catchUp(surroundings_.nowSeconds());
    transfer_ = read ? Transfer::read : Transfer::write;
    transferBytes_ = 0;
    return true;
}

bool Sensor::i2cWriteByte(std::uint8_t byte) {
    if (transfer_ != Transfer::write) return false;
    if (transferBytes_ == 0) {
        // A pointer beyond the register map is not acknowledged and changes nothing.
        if (byte >= registerCount()) return false;
        pointer_ = byte;
    } else if (transferBytes_ <= written_.size()) {
        written_[transferBytes_ - 1] = byte;
    }
    ++transferBytes_;
    return true;
}

std::uint8_t Sensor::i2cReadByte(bool) {
    if (transfer_ != Transfer::read) return 0xFF;  // nobody drives the bus
    const std::uint16_t value = registerValue(pointer_);
    // Reading past the register's end repeats it.
    const bool high = isTwoByte(pointer_) && transferBytes_ % 2 == 0;
    ++transferBytes_;
    // High byte first: 0x1900 reads as 0x19, 0x00, 0x19 and so on, while a one-byte register gives
    // its low byte each time.
    return static_cast<std::uint8_t>(high ? value >> 8 : value & 0xFF);
}

void Sensor::i2cStop() {
    const Transfer ended = transfer_;
    transfer_ = Transfer::none;
    // A count of one is a bare pointer write, which stores no data. Two or more gives
    // writeRegister the data[0] it relies on.
    if (ended == Transfer::write && transferBytes_ > 1) {
        const std::size_t data = std::min(transferBytes_ - 1, written_.size());
        writeRegister(pointer_, std::span<const std::uint8_t>(written_.data(), data));
    } else if (ended == Transfer::read && (configuration1_ & kInterruptMode)) {
        // A read of any register ends the assertion, but interruptArmedHigh_ is kept, so the next
        // event is still the opposite crossing.
        otiActive_ = false;
    }
}

void Sensor::writeRegister(std::uint8_t pointer, std::span<const std::uint8_t> data) {
    switch (pointer) {
        case configuration1: {
            const std::uint8_t old = configuration1_;
            configuration1_ = data[0];
            if ((old ^ configuration1_) & kInterruptMode) {
                otiActive_ = false;
                interruptArmedHigh_ = true;
                faultCount_ = 0;
            }
            if (configuration1_ & kShutdown) {
                if (configuration1_ & kInterruptMode) otiActive_ = false;
            } else {
                // A configuration write restarts the conversion, on the channel now selected.
                const double now = surroundings_.nowSeconds();
                convert(now);
                nextConversion_ = now + kConversionPeriodSeconds;
            }
            break;
        }
        case thyst:
        case oti: {
            std::uint16_t& reg = pointer == thyst ? thyst_ : oti_;
            const std::uint16_t low = data.size() > 1 ? data[1] : (reg & 0xFF);
            // A one-byte write keeps the old low byte: 0x4B written over 0x5080 gives 0x4B80, or
            // 75.5 C. The mask clears the seven bits below the half degree.
            reg = static_cast<std::uint16_t>(((data[0] << 8) | low) & 0xFF80);
            break;
        }
        case configuration2:
            configuration2_ = data[0] & kConfiguration2Mask;
            break;
        default:
            break;  // temperature and ADC value are read-only
    }
}

}  // namespace simboard
