/*
 * Plays both ends of a USB connection: the board, with its FX2 core, sensors and EEPROM, and the
 * host that enumerates it. A control or bulk transfer checks presence, may meet an injected fault,
 * and otherwise goes to the core, the default device, the firmware model or the 8051. It then
 * follows any renumeration, records the request and waits out the latency. transferMutex_ is taken
 * before mutex_ and admits one transfer at a time; mutex_ guards the state, and methods ending in
 * Locked expect it held once the board is constructed. Power-on resets the parts, starts the core
 * and enumerates, in that order.
 */
#include "simboard/board.h"

#include <algorithm>
#include <thread>

#include "simboard/default_device.h"

namespace simboard {

namespace {

constexpr std::uint8_t kEp2Out = 0x02;
constexpr std::uint8_t kEp6In = 0x86;
constexpr std::uint8_t kGetDescriptor = 0x06;

std::size_t modelIndex(SensorModel model) {
    return static_cast<std::size_t>(model);
}

}  // namespace

// Until setClock replaces it, the clock gives seconds since construction. The voltage table has a
// row per sensor model and a column per channel, from channel 1. The EEPROM choice comes before
// powerOnLocked, which reads it to decide whether the chip comes up as the default device.
Board::Board(Firmware firmware)
    : clock_([start = std::chrono::steady_clock::now()] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }),
      sourceVolts_{{{0.0, 0.0, 0.0, 0.0}, {0.50, 1.00, 1.50, 2.00}, {0.0, 0.0, 0.0, 1.25}}},
      model_(i2c_),
      kt410_(SensorModel::KT410, *this),
      kt420_(SensorModel::KT420, *this),
      kt430_(SensorModel::KT430, *this) {
    i2c_.attach(BoardFirmware::kKt410Address, kt410_);
    i2c_.attach(BoardFirmware::kKt420Address, kt420_);
    i2c_.attach(BoardFirmware::kKt430Address, kt430_);
    i2c_.attach(I2cEeprom::kAddress, eeprom_);
    core_.registers().i2c().connect(&i2c_);
    core_.registers().bulk().setHostCapacity(kLoopbackCapacity);
    if (firmware == Firmware::model) {
        core_.setEepromModelled(true);
    } else {
        core_.setEeprom(BootImage::boardFirmware());
    }
    powerOnLocked();
}

TransferResult Board::controlTransfer(const SetupPacket& setup, std::span<std::uint8_t> data) {
    // Taken before the locks, so time spent queueing behind another transfer counts towards the
    // latency.
    const auto arrival = std::chrono::steady_clock::now();
    // One transfer at a time, as on the bus; the board's state is free while the transfer waits
    // out its latency, so that other threads can see whether the board is plugged meanwhile.
    std::lock_guard transfer(transferMutex_);
    std::unique_lock lock(mutex_);
    ++requestCount_;
    TransferResult result;
    if (!presentLocked()) {
        result = {UsbStatus::noDevice, 0};
    } else {
        // Faults are drawn only for a present board, so transfers to an absent one do not use them
        // up. A faulted transfer is not dispatched.
        result = takeFault() ? TransferResult{UsbStatus::stall, 0} : dispatchControl(setup, data);
        // Done after the answer: the transfer that makes the core reconnect is still served by the
        // old device, and the next one meets the new.
        followBusLocked();
    }
    RecordedRequest entry;
    entry.kind = RecordedRequest::Kind::control;
    entry.setup = setup;
    // An IN transfer is recorded with the bytes that came back, an OUT transfer with those the
    // host offered, even if it failed.
    const auto moved = setup.deviceToHost() ? data.first(result.length) : data;
    entry.data.assign(moved.begin(), moved.end());
    entry.status = result.status;
    record(std::move(entry));
    const auto latency = latency_;
    lock.unlock();
    if (result.status != UsbStatus::noDevice) waitLatency(arrival, latency);
    return result;
}

// Needs mutex_ held. Enumeration calls this directly, so the host's own requests are not counted,
// recorded, delayed or failed by injected faults.
TransferResult Board::dispatchControl(const SetupPacket& setup, std::span<std::uint8_t> data) {
    // The core answers 0xA0 itself, even while the 8051 is held in reset.
    if (setup.isVendor() && setup.request == Fx2Core::kFirmwareLoadRequest) {
        return core_.firmwareLoad(setup, data);
    }
    // Bits 5 and 6 hold the kind of request: 0x80 & 0x60 is 0, standard, while 0x40 & 0x60 is
    // 0x40, vendor. The default device answers standard requests until firmware has renumerated;
    // from then on the firmware gets them too.
    const bool standard = (setup.requestType & 0x60) == 0;
    if (standard && !core_.renumerated()) return standardRequest(setup, data);
    const auto result = firmwareRequest(setup, data);
    // The host keeps track of the configuration and setting the firmware accepted.
    if (standard && result.ok() && (setup.request == 0x09 || setup.request == 0x0B)) {
        // SET_INTERFACE (0x0B) with value 1 makes alternate_ 1; SET_CONFIGURATION (0x09) returns
        // it to 0.
        alternate_ = setup.request == 0x0B ? static_cast<std::uint8_t>(setup.value) : 0;
    }
    return result;
}

TransferResult Board::firmwareRequest(const SetupPacket& setup, std::span<std::uint8_t> data) {
    // A held 8051 cannot answer, so the request times out rather than stalls.
    if (core_.cpuHeld()) return {UsbStatus::timeout, 0};
    if (modelled()) return model_.handle(setup, data);
    return core_.runControl(setup, data);
}

// Compares the core's reconnect counter with the last value acted on. Several reconnects within
// one transfer count as one renumeration, which is enough for handles that test renumerations()
// for equality.
void Board::followBusLocked() {
    if (core_.reconnects() == reconnectsSeen_) return;
    reconnectsSeen_ = core_.reconnects();
    ++renumerations_;
    alternate_ = 0;
    enumerateLocked();
}

// What a host does with a device that comes onto the bus: reads the device descriptor, the whole
// configuration descriptor and the strings the device names, then selects configuration 1. A
// firmware that does not answer leaves the board unenumerated, and the host shows nothing.
void Board::enumerateLocked() {
    deviceDescriptor_.clear();
    configurationDescriptor_.clear();
    usbStrings_ = {};
    firmwareSettings_.clear();
    const bool byFirmware = core_.renumerated();
    // The default device counts as enumerated from the start. Firmware gets there only at the end,
    // so an early return below leaves it false.
    enumerated_ = !byFirmware;
    std::vector<std::uint8_t> device(18);
    auto result = dispatchControl({0x80, kGetDescriptor, 0x0100, 0, 18}, device);
    if (!result.ok() || result.length != 18 || device[0] != 18 || device[1] != 1) return;
    // The 9-byte header comes first because it holds the total length: bytes 0x20, 0x00 at offset
    // 2 mean a second read of 32 bytes.
    std::vector<std::uint8_t> config(9);
    result = dispatchControl({0x80, kGetDescriptor, 0x0200, 0, 9}, config);
    if (!result.ok() || result.length != 9 || config[1] != 2) return;
    const std::uint16_t total = config[2] | config[3] << 8;
    // A smaller total would shrink the vector below the header, whose byte 5 is read later.
    if (total < 9) return;
    config.resize(total);
    result = dispatchControl({0x80, kGetDescriptor, 0x0200, 0, total}, config);
    if (!result.ok() || result.length != total) return;
    // Interface 0's settings, in the order the descriptors give them.
    std::vector<std::vector<EndpointInfo>> settings;
    bool inInterface0 = false;
    // Descriptors are walked by their own length byte. A length under 2 ends the walk, since 0
    // would never advance.
    for (std::size_t at = 0; at + 2 <= config.size() && config[at] >= 2; at += config[at]) {
        const std::uint8_t length = config[at];
        const std::uint8_t type = config[at + 1];
        if (at + length > config.size()) return;
        if (type == 4 && length >= 9) {
            // Endpoint descriptors belong to the interface descriptor before them. The flag skips
            // those of other interfaces and ensures settings is not empty when back() is used.
            inInterface0 = config[at + 2] == 0;
            if (inInterface0) settings.emplace_back();
        } else if (type == 5 && length >= 7 && inInterface0) {
            // The low 11 bits are the packet size: bytes 0x00, 0x14 make 0x1400, and masking
            // leaves 0x400, 1024 bytes.
            settings.back().push_back(
                {config[at + 2], static_cast<EndpointType>(config[at + 3] & 0x03),
                 static_cast<std::uint16_t>((config[at + 4] | config[at + 5] << 8) & 0x7FF)});
        }
    }
    // Strings are for people: a device whose strings do not read is still enumerated.
    readStringsLocked(device);
    constexpr std::uint8_t kSetConfiguration = 0x09;
    if (!dispatchControl({0x00, kSetConfiguration, config[5], 0, 0}, {}).ok()) return;
    alternate_ = 0;
    // Stored only once the configuration is accepted, so a failed enumeration leaves the
    // descriptors empty.
    deviceDescriptor_ = std::move(device);
    configurationDescriptor_ = std::move(config);
    if (byFirmware) firmwareSettings_ = std::move(settings);
    enumerated_ = true;
}

void Board::readStringsLocked(std::span<const std::uint8_t> device) {
    usbStrings_ = {};
    if (device.size() != 18 || (device[14] == 0 && device[15] == 0 && device[16] == 0)) return;
    std::vector<std::uint8_t> languages(255);
    const auto result = dispatchControl({0x80, kGetDescriptor, 0x0300, 0, 255}, languages);
    // String 0 lists language IDs after a 2-byte header, so 4 bytes is the least that holds one.
    // The first is used: 0x09, 0x04 gives 0x0409.
    if (!result.ok() || result.length < 4 || languages[1] != 3) return;
    const std::uint16_t language = languages[2] | languages[3] << 8;
    usbStrings_.manufacturer = readStringLocked(device[14], language);
    usbStrings_.product = readStringLocked(device[15], language);
    usbStrings_.serial = readStringLocked(device[16], language);
}

std::string Board::readStringLocked(std::uint8_t index, std::uint16_t language) {
    if (index == 0) return {};
    std::vector<std::uint8_t> bytes(255);
    const auto result = dispatchControl(
        {0x80, kGetDescriptor, static_cast<std::uint16_t>(0x0300 | index), language, 255}, bytes);
    if (!result.ok() || result.length < 2 || bytes[1] != 3) return {};
    const std::size_t length = std::min<std::size_t>(bytes[0], result.length);
    std::string text;
    // UTF-16LE units follow the header, and an odd last byte is ignored. Units outside printable
    // ASCII become '?': 0x41, 0x00, 0xE9, 0x00 reads as "A?".
    for (std::size_t at = 2; at + 1 < length; at += 2) {
        const unsigned unit = bytes[at] | bytes[at + 1] << 8;
        text.push_back(unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?');
    }
    return text;
}

std::vector<std::uint8_t> Board::configurationDescriptor() const {
    std::lock_guard lock(mutex_);
    return configurationDescriptor_;
}

Board::UsbStrings Board::usbStrings() const {
    std::lock_guard lock(mutex_);
    return usbStrings_;
}

std::uint64_t Board::renumerations() const {
    std::lock_guard lock(mutex_);
    return renumerations_;
}

std::vector<std::uint8_t> Board::deviceDescriptor() const {
    std::lock_guard lock(mutex_);
    return deviceDescriptor_;
}

// Answers for the default device. A request whose type byte, index, value or size does not fit
// leaves the switch by break and stalls.
TransferResult Board::standardRequest(const SetupPacket& setup, std::span<std::uint8_t> data) {
    constexpr std::uint8_t kGetStatus = 0x00;
    constexpr std::uint8_t kGetConfiguration = 0x08;
    constexpr std::uint8_t kSetConfiguration = 0x09;
    constexpr std::uint8_t kGetInterface = 0x0A;
    constexpr std::uint8_t kSetInterface = 0x0B;
    switch (setup.request) {
        case kGetDescriptor:
            return default_device::getDescriptor(setup, settingsLocked(), data);
        case kGetStatus:
            // Bus-powered, no remote wake-up, nothing halted.
            if (!setup.deviceToHost() || data.size() < 2) break;
            data[0] = data[1] = 0;
            return {UsbStatus::ok, 2};
        case kGetConfiguration:
            if (setup.requestType != 0x80 || data.size() != 1) break;
            data[0] = 1;
            return {UsbStatus::ok, 1};
        case kSetConfiguration:
            if (setup.requestType != 0x00 || setup.value > 1) break;
            alternate_ = 0;
            return {UsbStatus::ok, 0};
        case kGetInterface:
            if (setup.requestType != 0x81 || setup.index != 0 || data.size() != 1) break;
            data[0] = alternate_;
            return {UsbStatus::ok, 1};
        case kSetInterface:
            if (setup.requestType != 0x01 || setup.index != 0 ||
                setup.value >= settingsLocked().size()) {
                break;
            }
            alternate_ = static_cast<std::uint8_t>(setup.value);
            return {UsbStatus::ok, 0};
        default:
            break;
    }
    return {UsbStatus::stall, 0};
}

// Both have to hold for model_ to stand in for the 8051. It is asked at each use rather than
// stored, as setEeprom can end it between transfers.
bool Board::modelled() const {
    return core_.program() == Fx2Core::Program::boardFirmware && core_.eepromModelled();
}

TransferResult Board::bulkTransfer(std::uint8_t endpoint, std::span<std::uint8_t> data) {
    const auto arrival = std::chrono::steady_clock::now();
    std::lock_guard transfer(transferMutex_);
    std::unique_lock lock(mutex_);
    ++requestCount_;
    TransferResult result{UsbStatus::noDevice, 0};
    if (presentLocked()) {
        result = takeFault() ? TransferResult{UsbStatus::stall, 0} : serveBulk(endpoint, data);
        followBusLocked();
    }
    RecordedRequest entry;
    entry.kind = RecordedRequest::Kind::bulk;
    entry.endpoint = endpoint;
    const auto moved = (endpoint & 0x80) ? data.first(result.length) : data;
    entry.data.assign(moved.begin(), moved.end());
    entry.status = result.status;
    record(std::move(entry));
    const auto latency = latency_;
    lock.unlock();
    if (result.status != UsbStatus::noDevice) waitLatency(arrival, latency);
    return result;
}

// EP2 OUT and EP6 IN reach the program the FX2 runs, which the board firmware uses to loop
// what arrives back out. Endpoints that no program serves only NAK.
TransferResult Board::serveBulk(std::uint8_t endpoint, std::span<std::uint8_t> data) {
    const auto endpoints = endpointsLocked();
    const auto found = std::find_if(endpoints.begin(), endpoints.end(),
                                    [&](const EndpointInfo& e) { return e.address == endpoint; });
    if (found == endpoints.end()) return {UsbStatus::stall, 0};
    // SET_FEATURE ENDPOINT_HALT: the endpoint stalls until CLEAR_FEATURE.
    const bool halted =
        modelled() ? model_.halted(endpoint) : core_.registers().bulk().halted(endpoint & 0x80);
    if (halted) return {UsbStatus::stall, 0};
    if (!modelled()) {
        if (endpoint == kEp2Out) return core_.bulkOut(data, found->maxPacketSize);
        if (endpoint == kEp6In) return core_.bulkIn(data);
        return {UsbStatus::timeout, 0};
    }
    // The model loops each packet that arrives on an OUT pipe back out of the IN pipes.
    if (endpoint & 0x80) {
        if (loopback_.empty()) return {UsbStatus::timeout, 0};
        return {UsbStatus::ok, loopback_.take(data)};
    }
    // Checked for the whole transfer before a packet is pushed, so one that does not fit leaves
    // the loopback as it was.
    if (loopback_.bytes() + data.size() > kLoopbackCapacity) return {UsbStatus::timeout, 0};
    // setEndpoints can give a packet size of 0, with which the loop below would never advance.
    const std::size_t packetSize = std::max<std::size_t>(found->maxPacketSize, 1);
    std::size_t sent = 0;
    // 1100 bytes at 512 become packets of 512, 512 and 76. The test comes last so that an empty
    // write still pushes one empty packet.
    do {
        const std::size_t n = std::min(packetSize, data.size() - sent);
        loopback_.push(data.subspan(sent, n));
        sent += n;
    } while (sent < data.size());
    return {UsbStatus::ok, data.size()};
}

std::vector<std::vector<EndpointInfo>> Board::defaultDeviceSettings() {
    return default_device::highSpeedSettings();
}

// Settings from the firmware's descriptors win unless setEndpoints was called. Otherwise a board
// that powered on with an EEPROM has endpoints_ as its one setting, and the default device has its
// built-in ones.
std::vector<std::vector<EndpointInfo>> Board::settingsLocked() const {
    if (core_.renumerated() && !endpointsSet_) return firmwareSettings_;
    if (!defaultDevice_) return {endpoints_};
    return defaultDeviceSettings();
}

std::vector<EndpointInfo> Board::endpointsLocked() const {
    auto settings = settingsLocked();
    // A setting number beyond the list, such as 1 when there is a single setting, means no
    // endpoints, so bulk transfers stall.
    if (alternate_ >= settings.size()) return {};
    return std::move(settings[alternate_]);
}

std::vector<std::vector<EndpointInfo>> Board::alternateSettings() const {
    std::lock_guard lock(mutex_);
    return settingsLocked();
}

std::uint8_t Board::alternateSetting() const {
    std::lock_guard lock(mutex_);
    return alternate_;
}

std::vector<EndpointInfo> Board::endpoints() const {
    std::lock_guard lock(mutex_);
    return endpointsLocked();
}

void Board::setEndpoints(std::vector<EndpointInfo> endpoints) {
    std::lock_guard lock(mutex_);
    endpoints_ = std::move(endpoints);
    endpointsSet_ = true;
}

std::string Board::serialNumber() const {
    std::lock_guard lock(mutex_);
    return serial_;
}

void Board::setSerialNumber(std::string serial) {
    std::lock_guard lock(mutex_);
    serial_ = std::move(serial);
    eeprom_.setSerialNumber(serial_);
    // As if the board had been made with it: the host's copy of the strings follows.
    if (enumerated_) readStringsLocked(deviceDescriptor_);
}

bool Board::plugged() {
    std::lock_guard lock(mutex_);
    return presentLocked();
}

// Needs mutex_ held, and can change the board: no timer runs the unplug rule, so the first look
// after an absence does the power-on.
bool Board::presentLocked() {
    if (!plugged_) return false;
    if (unplugRule_.absent.count() <= 0) return !core_.disconnected() && enumerated_;
    // Present first: each period ends with the absence.
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - unplugEpoch_);
    const auto period = unplugRule_.period;
    // With a period of 10 s and an absence of 2 s, 9 s is index 0 with 9 s elapsed, past the 8 s
    // limit, so absent; 10.5 s is index 1 with 0.5 s elapsed, so present.
    const std::int64_t index = since / period;
    const bool absent = since - index * period >= period - unplugRule_.absent;
    if (absent) return false;
    // Absences that passed unseen are made up for by a single power-on.
    if (index > absencesSeen_) {
        absencesSeen_ = index;
        powerOnLocked();
    }
    return !core_.disconnected() && enumerated_;
}

void Board::setPeriodicUnplug(PeriodicUnplug rule) {
    std::lock_guard lock(mutex_);
    // A rule that passes has a period longer than its absence, so presentLocked, which divides
    // only when the absence is positive, has a nonzero divisor.
    if (rule.period <= rule.absent) rule = {};
    unplugRule_ = rule;
    unplugEpoch_ = std::chrono::steady_clock::now();
    absencesSeen_ = 0;
}

Board::Settings Board::settings() const {
    std::lock_guard lock(mutex_);
    Settings now;
    now.temperature = ambient_.fixedCelsius();
    for (std::size_t i = 0; i < now.sensorTemperature.size(); ++i)
        now.sensorTemperature[i] = sensorCelsius_[i];
    now.latency = latency_;
    now.failures = failures_;
    now.failuresOf = failuresOf_;
    now.unplug = unplugRule_;
    return now;
}

void Board::setFailureRate(std::uint32_t failures, std::uint32_t of) {
    std::lock_guard lock(mutex_);
    failures_ = of == 0 ? 0 : failures;
    failuresOf_ = of;
    transfersCounted_ = 0;
}

void Board::waitLatency(std::chrono::steady_clock::time_point arrival,
                        std::chrono::microseconds latency) {
    // To a deadline rather than for a duration: the work done and the time it took to be
    // scheduled count towards it. A sleeping thread wakes up tens of microseconds late (more on
    // a loaded machine), so the sleep ends early and the last stretch is waited out awake. On a
    // loaded machine the request can still take longer than the latency, never shorter.
    if (latency.count() <= 0) return;
    const auto deadline = arrival + latency;
    constexpr auto kWakeUp = std::chrono::microseconds(150);
    // For a latency of 1000 microseconds the sleep aims at 850; below 150 the target is already
    // past and the whole wait is spent yielding.
    std::this_thread::sleep_until(deadline - kWakeUp);
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

void Board::unplug() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
}

// Goes through power-on even if the board was already plugged, so looped data and the selected
// setting are lost.
void Board::replug() {
    std::lock_guard lock(mutex_);
    plugged_ = true;
    powerOnLocked();
}

void Board::powerOn() {
    std::lock_guard lock(mutex_);
    powerOnLocked();
}

void Board::powerOnLocked() {
    loopback_.clear();
    alternate_ = 0;
    // The chip reads its EEPROM at power-on: without one it is the default device.
    defaultDevice_ = !core_.hasEeprom() && !core_.eepromModelled();
    model_.powerOn();
    kt410_.powerOn();
    kt420_.powerOn();
    kt430_.powerOn();
    // Last: the firmware starts running with the rest of the board in place.
    core_.powerOn();
    // Read after the core has started, so a reconnect made while booting belongs to this power-on
    // and followBusLocked does not count it as a renumeration.
    reconnectsSeen_ = core_.reconnects();
    enumerateLocked();
}

void Board::setEeprom(std::optional<BootImage> image) {
    std::lock_guard lock(mutex_);
    // Modelling ends at once, but defaultDevice_ keeps its value until the next power-on.
    core_.setEepromModelled(false);
    core_.setEeprom(std::move(image));
}

std::uint8_t Board::controlByte() const {
    std::lock_guard lock(mutex_);
    return controlLines();
}

void Board::setControlByte(std::uint8_t value) {
    std::lock_guard lock(mutex_);
    if (modelled()) {
        model_.setControlByte(value);
    } else {
        core_.cpu().setSfr(Fx2Registers::kIob, value);
    }
}

// The lines live in the model's byte or in the 8051's port B, depending on which runs the board;
// setControlByte makes the same choice.
std::uint8_t Board::controlLines() const {
    return modelled() ? model_.controlByte() : core_.registers().portB();
}

Sensor& Board::sensor(SensorModel model) {
    switch (model) {
        case SensorModel::KT410:
            return kt410_;
        case SensorModel::KT420:
            return kt420_;
        case SensorModel::KT430:
            break;
    }
    return kt430_;
}

Sensor* Board::sensorAt(std::uint8_t address) {
    switch (address) {
        case BoardFirmware::kKt410Address:
            return &kt410_;
        case BoardFirmware::kKt420Address:
            return &kt420_;
        case BoardFirmware::kKt430Address:
            return &kt430_;
        default:
            return nullptr;
    }
}

void Board::setClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// Like dieCelsius, inputVolts, referenceVolts and convstActive, this reads board state without
// locking, so the caller has to hold mutex_, under which the setters change that state.
double Board::nowSeconds() const {
    return clock_();
}

void Board::setSourceVolts(SensorModel model, int channel, double volts) {
    // Channels count from 1, so channel 4 is column 3; a number outside 1 to 4 is ignored.
    if (channel < 1 || channel > 4) return;
    std::lock_guard lock(mutex_);
    sourceVolts_[modelIndex(model)][channel - 1] = volts;
}

double Board::sourceVolts(SensorModel model, int channel) const {
    if (channel < 1 || channel > 4) return 0.0;
    std::lock_guard lock(mutex_);
    return sourceVolts_[modelIndex(model)][channel - 1];
}

// A temperature set for the sensor wins over the ambient one. The model index as noise stream
// gives the sensors different noise at the same instant.
double Board::dieCelsius(SensorModel model, double seconds) const {
    if (const auto& own = sensorCelsius_[modelIndex(model)]) return *own;
    return ambient_.celsiusAt(seconds, static_cast<std::uint32_t>(modelIndex(model)));
}

void Board::setTemperature(std::optional<double> celsius) {
    std::lock_guard lock(mutex_);
    if (celsius) {
        ambient_.fix(*celsius);
    } else {
        ambient_.sweep(ambient_.sweepSettings());
    }
}

void Board::setSensorTemperature(SensorModel model, std::optional<double> celsius) {
    std::lock_guard lock(mutex_);
    sensorCelsius_[modelIndex(model)] = celsius;
}

bool Board::alertActive(SensorModel model) {
    std::lock_guard lock(mutex_);
    sensor(model).refresh();
    return sensor(model).overTemperature();
}

bool Board::alertPinHigh(SensorModel model) {
    std::lock_guard lock(mutex_);
    sensor(model).refresh();
    return sensor(model).otiPinHigh();
}

// A source voltage gets through only while the control line for its pair of channels is on;
// otherwise the input reads 0 V. KT410 has no case that enables one, so it reads 0 V too.
double Board::inputVolts(SensorModel model, int channel) const {
    if (channel < 1 || channel > 4) return 0.0;
    const std::uint8_t control = controlLines();
    bool enabled = false;
    switch (model) {
        case SensorModel::KT410:
            break;
        case SensorModel::KT420:
            enabled = control &
                      (channel <= 2 ? BoardFirmware::kAin12Enable : BoardFirmware::kAin34Enable);
            break;
        case SensorModel::KT430:
            // Its one input is channel 4, switched with Ain3/4.
            enabled = channel == 4 && (control & BoardFirmware::kAin34Enable);
            break;
    }
    return enabled ? sourceVolts_[modelIndex(model)][channel - 1] : 0.0;
}

double Board::referenceVolts(SensorModel model) const {
    const std::uint8_t control = controlLines();
    const bool external =
        (model == SensorModel::KT420 && (control & BoardFirmware::kVrefExternalKt420)) ||
        (model == SensorModel::KT430 && (control & BoardFirmware::kVrefExternalKt430));
    return external ? kExternalReferenceVolts : kInternalReferenceVolts;
}

// Nothing drives the external CONVST connector of a simulated board: only CONVST tied to Vdd
// lets a sensor in CONVST mode convert.
bool Board::convstActive() const {
    return (controlLines() & BoardFirmware::kConvstVdd) != 0;
}

void Board::setLatency(std::chrono::microseconds latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
}

// 1 fails the next transfer to a present board, 3 the third, and 0 cancels.
void Board::failRequest(std::uint64_t nth) {
    std::lock_guard lock(mutex_);
    failCountdown_ = nth;
}

bool Board::takeFault() {
    bool fail = false;
    // With 2 failures of 5, counts 0 and 1 fail, 2 to 4 pass, and 5 and 6 fail again.
    if (failuresOf_ > 0) fail = transfersCounted_++ % failuresOf_ < failures_;
    // Counts down even when the rate has already failed this transfer. The test for 0 keeps an
    // idle countdown from wrapping.
    if (failCountdown_ != 0 && --failCountdown_ == 0) fail = true;
    return fail;
}

void Board::record(RecordedRequest request) {
    // A limit of 0 records nothing. Otherwise room is made before adding, so the oldest entries go
    // first and the log stays within the limit.
    if (recordLimit_ == 0) return;
    while (record_.size() >= recordLimit_)
        record_.pop_front();
    record_.push_back(std::move(request));
}

std::vector<RecordedRequest> Board::requests() const {
    std::lock_guard lock(mutex_);
    return {record_.begin(), record_.end()};
}

void Board::clearRequests() {
    std::lock_guard lock(mutex_);
    record_.clear();
}

void Board::setRecordLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    recordLimit_ = limit;
    while (record_.size() > recordLimit_)
        record_.pop_front();
}

// Includes transfers to an absent board, and is not touched by clearRequests or the record limit.
std::uint64_t Board::requestCount() const {
    std::lock_guard lock(mutex_);
    return requestCount_;
}

}  // namespace simboard
