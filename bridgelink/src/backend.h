// Which driver backend serves this process.
#pragma once

#include <memory>
#include <string>

#include "driver/driver.h"

namespace bridgelink {

// Set (to "0", "1,3", ...) to serve every call from simulated boards instead of USB.
inline constexpr const char* kSimulationVariable = "BRIDGELINK_SIM";
// The simulated boards live in a module of their own, beside the library in this folder.
inline constexpr const char* kSimulatorModule = "bridgelink/bridgelink-sim.so";

// The simulated boards when BRIDGELINK_SIM is set, libusb otherwise; or the override. When the
// simulator cannot be loaded, a backend that finds no boards, and backendProblem() says why.
driver::Backend& activeBackend();

// Why the chosen backend cannot serve, or empty.
std::string backendProblem();

// Passes one setting to the simulated boards (SimulateBoard); NoDevice when the process is not
// simulating or the module lacks the entry.
int simulateBoard(const char* setting, std::string& reply);

// Serves every later call from this backend; null restores the normal choice. For tests.
void setBackendOverride(std::shared_ptr<driver::Backend> backend);

}  // namespace bridgelink
