// Which driver backend serves this process.
#pragma once

#include <memory>

#include "driver/driver.h"

namespace bridgelink {

// The simulated boards when BRIDGELINK_SIM is set, libusb otherwise; or the override.
driver::Backend& activeBackend();

// Serves every later call from this backend; null restores the normal choice. For tests.
void setBackendOverride(std::shared_ptr<driver::Backend> backend);

}  // namespace bridgelink
