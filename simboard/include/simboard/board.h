// The whole evaluation board as the host sees it over USB: the FX2, which boots the board's
// firmware from its EEPROM and executes it, the two-wire bus with the three sensors, the analog
// switches and references that the control byte on port B sets, the sensors' surroundings, and
// the knobs that tests turn. A board can instead play its firmware with the C++ model, the
// reference the executed firmware is compared with.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "simboard/ambient.h"
#include "simboard/board_firmware.h"
#include "simboard/boot_image.h"
#include "simboard/bulk_packets.h"
#include "simboard/fx2_core.h"
#include "simboard/i2c_bus.h"
#include "simboard/i2c_eeprom.h"
#include "simboard/sensor.h"
#include "simboard/usb.h"

namespace simboard {

struct RecordedRequest {
    enum class Kind { control, bulk };

    Kind kind = Kind::control;
    SetupPacket setup;               // control requests
    std::uint8_t endpoint = 0;       // bulk requests
    std::vector<std::uint8_t> data;  // OUT: bytes sent; IN: bytes returned
    UsbStatus status = UsbStatus::ok;
};

class Board : private SensorSurroundings {
  public:
    using Clock = std::function<double()>;  // seconds since power-on

    static constexpr double kInternalReferenceVolts = 2.5;
    static constexpr double kExternalReferenceVolts = 2.048;
    static constexpr std::size_t kDefaultRecordLimit = 4096;
    // Bytes the bulk loopback holds before OUT transfers time out.
    static constexpr std::size_t kLoopbackCapacity = 1 << 20;

    // Where the answers to the board requests come from.
    enum class Firmware {
        executed,  // the FX2 runs the firmware image in the board's EEPROM
        model,     // the C++ model plays the firmware (for comparisons)
    };

    // Powered on.
    explicit Board(Firmware firmware = Firmware::executed);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // USB traffic. For control transfers data.size() is wLength.
    TransferResult controlTransfer(const SetupPacket& setup, std::span<std::uint8_t> data);
    TransferResult bulkTransfer(std::uint8_t endpoint, std::span<std::uint8_t> data);
    // Interface 0's alternate settings, by number, as the descriptors give them. A board with
    // an EEPROM has one setting with its own endpoints (setEndpoints; default EP2 OUT and EP6 IN,
    // bulk, 512-byte packets: what goes out on the OUT pipe comes back on the IN pipe). A board
    // without one is the chip's default device: defaultDeviceSettings().
    std::vector<std::vector<EndpointInfo>> alternateSettings() const;
    // The default device's interface 0 at high speed (default_device::highSpeedSettings()).
    static std::vector<std::vector<EndpointInfo>> defaultDeviceSettings();
    // The setting SET_INTERFACE chose (0 after power-on and SET_CONFIGURATION), and its
    // endpoints: only those take bulk transfers, others stall.
    std::uint8_t alternateSetting() const;
    std::vector<EndpointInfo> endpoints() const;
    void setEndpoints(std::vector<EndpointInfo> endpoints);

    // The serial number the board reports; UsbBus::plug gives a board without one its slot's.
    // It is kept in the board's two-wire EEPROM (I2cEeprom::kSerialAt), where the board
    // firmware reads it.
    std::string serialNumber() const;
    void setSerialNumber(std::string serial);

    // Unplugged, every request fails with noDevice. Plugging in again is a power cycle. A board
    // whose firmware has taken endpoint 0 (RENUM) counts as plugged only while it is on the bus
    // (USBCS DISCON clear) and once the host has enumerated it: its device and configuration
    // descriptors read and configuration 1 set, as a host does at each connect.
    bool plugged();
    // Counts the firmware's ReNumerations (DISCON set, then cleared): each is an unplug and a
    // new device at the same port, so a handle opened before one no longer reaches the board.
    std::uint64_t renumerations() const;
    // The device descriptor read at the last enumeration (the chip's default device's while
    // RENUM is clear); empty when the firmware gave none.
    std::vector<std::uint8_t> deviceDescriptor() const;
    // The whole configuration descriptor read then, as the kernel keeps it; empty likewise.
    std::vector<std::uint8_t> configurationDescriptor() const;
    // The strings the device descriptor names, read at the last enumeration as a host reads
    // them (in the first language the device lists); empty where it names none or the read
    // failed.
    struct UsbStrings {
        std::string manufacturer;
        std::string product;
        std::string serial;
    };
    UsbStrings usbStrings() const;
    void unplug();
    void replug();
    // Back to the power-on state of every part; the record and the fault settings stay.
    void powerOn();

    // What the EEPROM holds from the next power-on: the suite's board firmware by default,
    // another program, or nothing (the CPU then stays held in reset, as on a development board
    // without an EEPROM). Boots from the EEPROM end the model's part.
    void setEeprom(std::optional<BootImage> image);

    // The board control byte, as port B drives the switches (the model keeps it itself). The
    // setter is a test's way in: it sets the port's latch without a request.
    std::uint8_t controlByte() const;
    void setControlByte(std::uint8_t value);

    Fx2Core& core() { return core_; }
    const Fx2Core& core() const { return core_; }
    BoardFirmware& model() { return model_; }
    I2cBus& i2cBus() { return i2c_; }
    Sensor& sensor(SensorModel model);
    Sensor* sensorAt(std::uint8_t address);
    AmbientModel& ambient() { return ambient_; }

    // The temperature of every sensor, fixed (or nullopt: the ambient model's sweep), and of one
    // sensor on its own (nullopt: the board's). Safe while other threads use the board.
    void setTemperature(std::optional<double> celsius);
    void setSensorTemperature(SensorModel model, std::optional<double> celsius);
    // The state of a sensor's over-temperature output and the level of its pin, under the
    // board's lock.
    bool alertActive(SensorModel model);
    bool alertPinHigh(SensorModel model);

    // Time source; tests install a manual clock to step conversions deterministically.
    void setClock(Clock clock);
    double nowSeconds() const override;

    // Voltage a source drives into analog input 1-4 of a sensor (before the board's enables).
    void setSourceVolts(SensorModel model, int channel, double volts);
    double sourceVolts(SensorModel model, int channel) const;

    // Faults and realism. Each transfer takes the latency, counted from its arrival (the time
    // the board spends on it included), so that a cycle's requests add up to what they promise.
    void setLatency(std::chrono::microseconds latency);
    // The nth request from now (1 = the next one) stalls; 0 cancels.
    void failRequest(std::uint64_t nth);
    // `failures` of every `of` transfers stall, the first ones of each run; of = 0 cancels.
    void setFailureRate(std::uint32_t failures, std::uint32_t of);
    // Absent for `absent` at the end of every `period`, counted from this call, and powered up
    // again each time it comes back, as a board whose cable is pulled; absent = 0 cancels.
    struct PeriodicUnplug {
        std::chrono::microseconds absent{0};
        std::chrono::microseconds period{0};
    };
    void setPeriodicUnplug(PeriodicUnplug rule);

    // What the settings above are now, for whoever shares the board and asks.
    struct Settings {
        std::optional<double> temperature;                       // nullopt: the sweep
        std::array<std::optional<double>, 3> sensorTemperature;  // by model; nullopt: the board's
        std::chrono::microseconds latency{0};
        std::uint32_t failures = 0;
        std::uint32_t failuresOf = 0;
        PeriodicUnplug unplug;
    };
    Settings settings() const;

    // The last requests received, oldest first, up to the record limit.
    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    void setRecordLimit(std::size_t limit);
    std::uint64_t requestCount() const;

  private:
    double dieCelsius(SensorModel model, double seconds) const override;
    double inputVolts(SensorModel model, int channel) const override;
    double referenceVolts(SensorModel model) const override;
    bool convstActive() const override;

    std::uint8_t controlLines() const;
    bool modelled() const;
    TransferResult dispatchControl(const SetupPacket& setup, std::span<std::uint8_t> data);
    TransferResult standardRequest(const SetupPacket& setup, std::span<std::uint8_t> data);
    TransferResult firmwareRequest(const SetupPacket& setup, std::span<std::uint8_t> data);
    // After a request or a power-on: a board that came back on the bus is enumerated anew.
    void followBusLocked();
    void enumerateLocked();
    // The strings the device descriptor names, into usbStrings_.
    void readStringsLocked(std::span<const std::uint8_t> device);
    // A string descriptor as text (characters outside ASCII as '?'); empty when it cannot be read.
    std::string readStringLocked(std::uint8_t index, std::uint16_t language);
    std::vector<std::vector<EndpointInfo>> settingsLocked() const;
    std::vector<EndpointInfo> endpointsLocked() const;
    TransferResult serveBulk(std::uint8_t endpoint, std::span<std::uint8_t> data);
    void powerOnLocked();
    // Plugged, and not in an absence of the periodic unplug; powers up after an absence.
    bool presentLocked();
    bool takeFault();
    // Waits until the transfer that arrived at `arrival` has taken the latency.
    static void waitLatency(std::chrono::steady_clock::time_point arrival,
                            std::chrono::microseconds latency);
    void record(RecordedRequest request);

    mutable std::mutex mutex_;
    std::mutex transferMutex_;  // held for a whole transfer, latency included
    Clock clock_;
    AmbientModel ambient_;
    std::array<std::array<double, 4>, 3> sourceVolts_{};
    std::array<std::optional<double>, 3> sensorCelsius_{};
    Fx2Core core_;
    I2cBus i2c_;
    BoardFirmware model_;
    Sensor kt410_;
    Sensor kt420_;
    Sensor kt430_;
    I2cEeprom eeprom_;

    std::vector<EndpointInfo> endpoints_{{0x02, EndpointType::bulk, 512},
                                         {0x86, EndpointType::bulk, 512}};
    bool endpointsSet_ = false;
    std::uint8_t alternate_ = 0;
    bool defaultDevice_ = false;
    // What the descriptors gave at the last enumeration; the settings only where the firmware
    // answers (RENUM=1).
    bool enumerated_ = true;
    std::vector<std::uint8_t> deviceDescriptor_;
    std::vector<std::uint8_t> configurationDescriptor_;
    UsbStrings usbStrings_;
    std::vector<std::vector<EndpointInfo>> firmwareSettings_;
    std::uint64_t reconnectsSeen_ = 0;
    std::uint64_t renumerations_ = 0;
    BulkPackets loopback_{Fx2Bulk::kBufferSize};  // the model's

    bool plugged_ = true;
    std::string serial_;
    std::chrono::microseconds latency_{0};
    std::uint64_t failCountdown_ = 0;
    std::uint32_t failures_ = 0;
    std::uint32_t failuresOf_ = 0;
    std::uint64_t transfersCounted_ = 0;
    PeriodicUnplug unplugRule_;
    std::chrono::steady_clock::time_point unplugEpoch_;
    std::int64_t absencesSeen_ = 0;
    std::uint64_t requestCount_ = 0;
    std::deque<RecordedRequest> record_;
    std::size_t recordLimit_ = kDefaultRecordLimit;
};

}  // namespace simboard
