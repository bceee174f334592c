#include "backend.h"

#include <cstdlib>
#include <mutex>

#include "driver/libusb_backend.h"
#include "driver/sim_backend.h"

namespace bridgelink {

namespace {

std::mutex overrideMutex;
std::shared_ptr<driver::Backend> overrideBackend;

}  // namespace

driver::Backend& activeBackend() {
    {
        std::lock_guard lock(overrideMutex);
        if (overrideBackend) return *overrideBackend;
    }
    if (std::getenv(simboard::UsbBus::kBoardsVariable) != nullptr) {
        static driver::SimulatedBackend simulated(simboard::UsbBus::process());
        return simulated;
    }
    static driver::LibusbBackend libusb;
    return libusb;
}

void setBackendOverride(std::shared_ptr<driver::Backend> backend) {
    std::lock_guard lock(overrideMutex);
    overrideBackend = std::move(backend);
}

}  // namespace bridgelink
