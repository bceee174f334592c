// The bridge library's driver backend over the simulated boards of this process: the glue
// between the library's driver interface and the simulator, loaded as a module of its own.
#pragma once

#include "driver/driver.h"
#include "simboard/usb_bus.h"

namespace simboard {

class SimulatedBackend : public bridgelink::driver::Backend {
  public:
    explicit SimulatedBackend(UsbBus& bus) : bus_(bus) {}

    std::unique_ptr<bridgelink::driver::Scan> scan() override;

  private:
    UsbBus& bus_;
};

}  // namespace simboard
