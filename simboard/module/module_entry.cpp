// The entry points that the bridge library looks up when BRIDGELINK_SIM asks for simulated boards.
#include <algorithm>
#include <string>

#include "sim_backend.h"
#include "simboard/simulation_settings.h"
#include "simboard/usb_bus.h"

// The module's one entry point: the backend over this process's simulated boards, or null when
// the library that asks was built against other backend classes.
extern "C" __attribute__((visibility("default"))) bridgelink::driver::Backend*
bridgelinkSimulatedBackend(int interfaceVersion) {
    if (interfaceVersion != bridgelink::driver::kBackendInterfaceVersion) return nullptr;
    static simboard::SimulatedBackend backend(simboard::UsbBus::process());
    return &backend;
}

// Why the simulated boards were refused (a malformed BRIDGELINK_SIM_* variable), or "".
extern "C" __attribute__((visibility("default"))) const char* bridgelinkSimulatorProblem() {
    static thread_local std::string problem;
    problem = simboard::UsbBus::process().problem();
    return problem.c_str();
}

// One change to a simulated board (simboard/simulation_settings.h): 0, -4 when no board is at the
// slot, -14 when the setting is malformed; a query's answer or the reason goes to reply.
extern "C" __attribute__((visibility("default"))) int bridgelinkSimulatorSet(const char* setting,
                                                                             char* reply,
                                                                             int size) {
    std::string answer;
    const auto result =
        simboard::applySetting(simboard::UsbBus::process(), setting ? setting : "", answer);
    if (reply != nullptr && size > 0) {
        const std::size_t length = std::min<std::size_t>(answer.size(), size - 1);
        answer.copy(reply, length);
        reply[length] = '\0';
    }
    switch (result) {
        case simboard::SettingResult::ok:
            return 0;
        case simboard::SettingResult::noBoard:
            return -4;
        case simboard::SettingResult::malformed:
            break;
    }
    return -14;
}
