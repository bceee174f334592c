// Binds the bridge library's VendorIORequest by name, at the first transfer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "device_diagnosis.h"
#include "library_loader.h"

namespace thermbench {

using VendorIORequestFunction = std::int16_t (*)(std::int16_t request, std::int32_t value,
                                                 std::int32_t index, std::int16_t direction,
                                                 std::int16_t length, char* data,
                                                 std::int16_t deviceIndex);

using GetDevicesFunction = std::int16_t (*)(char* deviceList);
using PinDeviceFunction = std::int16_t (*)(const char* location);

using LoadFirmWareFunction = std::int16_t (*)(char* hexFilePath, std::int16_t deviceIndex);

// The library or its export could not be loaded; what() names what is missing.
class BindingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class BridgelinkBinding {
  public:
    // Found through the program's RPATH, next to the program's own libraries.
    static constexpr const char* kDefaultLibrary = bridgelink::kLibraryName;
    static constexpr const char* kExportName = "VendorIORequest";
    static constexpr const char* kListExportName = "GetDevices";
    static constexpr const char* kPinExportName = "PinDevice";

    explicit BridgelinkBinding(std::string library = kDefaultLibrary)
        : library_(std::move(library)) {}
    // Binds an already resolved function, without loading anything.
    explicit BridgelinkBinding(VendorIORequestFunction function) : function_(function) {}

    BridgelinkBinding(const BridgelinkBinding&) = delete;
    BridgelinkBinding& operator=(const BridgelinkBinding&) = delete;
    // Leaves the library loaded: libusb's thread runs in it for the rest of the process.
    ~BridgelinkBinding() = default;

    // Loads the library on the first call; throws BindingError when that fails.
    VendorIORequestFunction vendorIORequest();
    // The device listing, for tools; the evaluation program itself never lists.
    GetDevicesFunction getDevices();
    // The firmware download, for --load-firmware.
    LoadFirmWareFunction loadFirmWare();
    // The device descriptions, with which a download follows its board through ReNumeration;
    // null for a library without the extension.
    decltype(&::DescribeDevices) describeDevices();

    // Holds this thread's requests to the board at a location ("1-2.3"), or releases them ("").
    // Does nothing for a binding made from a bare function, which has no library to pin, nor for
    // a library without the PinDevice extension (which is said once on stderr).
    void pinDevice(const std::string& location);

    // Every board present as the library describes it, for tools that pick boards; throws
    // BindingError when the library does not load. A library without DescribeDevices gives the
    // boards by device index alone (said once on stderr).
    bridgelink::DeviceReport deviceReport();

    // Why boards present cannot be used (no permission, busy, no firmware), with the fix, after
    // a failed transfer; empty when nothing is known. Never throws.
    std::string diagnosis();

  private:
    void* resolve(const char* name);
    // An extension export, or null when the library lacks it.
    void* resolveExtension(const char* name);

    std::string library_;
    void* handle_ = nullptr;
    VendorIORequestFunction function_ = nullptr;
    PinDeviceFunction pin_ = nullptr;
};

}  // namespace thermbench
