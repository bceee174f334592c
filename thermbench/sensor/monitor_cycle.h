// One polling cycle of the live view: configuration saved, temperature and setpoints read, the
// over-temperature state updated, analog inputs converted, configuration restored. The window's
// timer calls it and only draws what it returns.
#pragma once

#include <array>
#include <chrono>
#include <optional>

#include "link_new_com_port.h"
#include "program_state.h"
#include "register_model.h"

namespace thermbench {

struct MonitorReading {
    SensorModel model = SensorModel::KT410;
    // When the cycle began, on the steady clock: where the reading belongs in time, however long
    // the cycle took or however late it ran.
    std::chrono::steady_clock::time_point startedAt{};
    float temperature = 0.0f;  // C
    float thyst = 0.0f;        // C
    float oti = 0.0f;          // C
    std::int16_t otiActive = 0;
    // Configuration 1 had the shutdown bit set: the sensor converts nothing, so the registers
    // hold what it measured before it was shut down, not a fresh reading.
    bool shutDown = false;
    // Volts per analog input Ain1-Ain4 measured in this cycle (the KT430's one input is Ain1).
    std::array<std::optional<float>, 4> ain{};
};

// Runs the cycle on the sensor DeviceAddress names, updating CurrentTemperature,
// ThystTemperature, OtiTemperature, OtiActive and AinVolts. Without a known sensor only the
// configuration is saved and restored, and nothing is returned.
std::optional<MonitorReading> RunMonitorCycle(ProgramState& state, LinkNewComPort& link);

}  // namespace thermbench
