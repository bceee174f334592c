// Backend that reaches real boards through libusb-1.0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "driver/usb_ids.h"

struct libusb_context;

namespace bridgelink::driver {

class LibusbBackend : public Backend {
  public:
    // Device numbers 0-7 are the supported devices present, ordered by bus, then port path.
    std::unique_ptr<Scan> scan() override;

    // Why libusb could not start, or empty.
    static std::string startProblem();

  private:
    libusb_context* context();
};

}  // namespace bridgelink::driver
