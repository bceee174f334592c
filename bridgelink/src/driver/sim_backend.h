// Backend that serves the requests from simulated boards in this process.
#pragma once

#include "driver/driver.h"
#include "simboard/usb_bus.h"

namespace bridgelink::driver {

class SimulatedBackend : public Backend {
  public:
    explicit SimulatedBackend(simboard::UsbBus& bus) : bus_(bus) {}

    std::unique_ptr<Scan> scan() override;

  private:
    simboard::UsbBus& bus_;
};

}  // namespace bridgelink::driver
