// Changes to the simulated boards while a process runs, in one line of text, so that a script
// (through the bridge library's SimulateBoard) can drive them as a test bench drives hardware:
//   0:temperature=75.0          every sensor of board 0 at 75 C
//   0:temperature=sweep         back to the slow sweep
//   0:temperature.KT420=90      the KT420 alone at 90 C; =board gives it the board's again
//   1:unplug=30ms/300ms         a fault rule as BRIDGELINK_SIM_FAULTS takes it (also fail=,
//                               latency=), added to those in force
//   1:faults=fail=1/2;latency=2ms  replaces every rule (all checked first); faults=none clears
//   0:power=on                  the board back to its power-on state
//   0:alert.KT420?              asks for the KT420's over-temperature output: "1 high" is
//                               active with the pin high ("0 low", ...)
#pragma once

#include <string>
#include <string_view>

#include "simboard/usb_bus.h"

namespace simboard {

enum class SettingResult { ok, noBoard, malformed };

// Applies one setting to the board at its slot; a query's answer goes to reply, a malformed
// setting's reason too.
SettingResult applySetting(UsbBus& bus, std::string_view setting, std::string& reply);

}  // namespace simboard
