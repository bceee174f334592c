/*
 * Runs one polling cycle by writing Configuration 1 and reading registers through the shared
 * program state, while a transport sequence is held from the first read to the restoring write.
 * Results go both into the state and into the returned reading. The over-temperature flag lives in
 * the state because it carries over from one cycle to the next.
 */
#include "monitor_cycle.h"

namespace thermbench {

namespace {

// The write reads Configuration 1 back, which leaves RegisterPointer on it and overwrites
// RegisterValue, so a caller must set the pointer again before its next read.
void writeConfiguration(ProgramState& state, LinkNewComPort& link, std::int32_t value) {
    state.RegisterPointer = Configuration1Register;
    state.WriteValue = value;
    link.WriteRegister();
}

}  // namespace

std::optional<MonitorReading> RunMonitorCycle(ProgramState& state, LinkNewComPort& link) {
    const auto startedAt = std::chrono::steady_clock::now();
    // The channel field is changed and restored: another program's write of Configuration 1
    // must come before or after, never between.
    const USB_Utils::Sequence sequence(link.transport());
    state.RegisterPointer = Configuration1Register;
    link.ReadRegisterByte();
    // Copied now, because the writes below replace RegisterValue.
    const std::int32_t cfg = state.RegisterValue;
    const std::int32_t kept = cfg & 0x1F;  // channel field cleared
    writeConfiguration(state, link, kept);

    std::optional<MonitorReading> reading;
    if (const SensorInfo* sensor = link.selectedSensor()) {
        MonitorReading r;
        r.model = sensor->model;
        r.startedAt = startedAt;
        r.shutDown = (cfg & kShutdownBit) != 0;

        state.RegisterPointer = TemperatureRegister;
        link.ReadRegisterField();
        state.CurrentTemperature =
            static_cast<float>(temperatureFromField(static_cast<int>(state.LastReading)));
        r.temperature = state.CurrentTemperature;

        // ReadSigned9 counts half degrees: a field of 0x1FF is -1, or -0.5 C.
        state.ThystTemperature = link.ReadSigned9(ThystRegister) / 2.0f;
        state.OtiTemperature = link.ReadSigned9(OtiRegister) / 2.0f;
        r.thyst = state.ThystTemperature;
        r.oti = state.OtiTemperature;

        // Hysteresis: set at OTI, cleared at Thyst; a Thyst above OTI clears in the same cycle.
        if (state.CurrentTemperature >= state.OtiTemperature) state.OtiActive = 1;
        // Between the two setpoints neither test holds and the flag keeps its value: with OTI 80
        // and Thyst 75 it sets at 80, stays at 77 and clears at 75.
        if (state.ThystTemperature >= state.CurrentTemperature) state.OtiActive = 0;
        r.otiActive = state.OtiActive;

        // Without analog inputs the range 1 to 0 is empty; with one input, first and last are the
        // same channel.
        const int first = sensor->analogInputs == 1 ? kKt430InputChannel : 1;
        const int last = sensor->analogInputs == 0 ? 0 : kKt430InputChannel;
        for (int channel = first; channel <= last; ++channel) {
            writeConfiguration(state, link, kept | (channel * kChannelStep));
            state.RegisterPointer = AdcRegister;
            link.ReadRegisterField();
            const float volts = adcVoltsRounded(state.RegisterValue);
            const std::size_t slot = sensor->analogInputs == 1 ? 0 : channel - 1;
            state.AinVolts[slot] = volts;
            r.ain[slot] = volts;
        }
        reading = r;
    }

    // Puts back the saved value, channel field included.
    writeConfiguration(state, link, cfg);
    return reading;
}

}  // namespace thermbench
