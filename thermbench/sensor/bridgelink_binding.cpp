#include "bridgelink_binding.h"

#include <dlfcn.h>

#include "board_setup.h"
#include "device_diagnosis.h"
#include "library_loader.h"

namespace thermbench {

void* BridgelinkBinding::resolve(const char* name) {
    if (library_.empty())
        throw BindingError(std::string("no USB bridge library to take ") + name + " from");
    if (handle_ == nullptr) {
        std::string error;
        handle_ = bridgelink::openBridgelinkLibrary(library_, error);
        if (handle_ == nullptr) throw BindingError(error);
    }
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) {
        throw BindingError("the USB bridge library " + library_ + " has no export " + name);
    }
    return symbol;
}

VendorIORequestFunction BridgelinkBinding::vendorIORequest() {
    if (function_ == nullptr) {
        function_ = reinterpret_cast<VendorIORequestFunction>(resolve(kExportName));
    }
    return function_;
}

std::string BridgelinkBinding::diagnosis() {
    try {
        resolve(kListExportName);  // loads the library if no transfer has yet
        const auto report = bridgelink::readDeviceReport(handle_);
        bridgelink::BoardCalls calls;
        calls.vendorIORequest = vendorIORequest();
        return bridgelink::explainFailure(report) + bridgelink::explainUnprogrammed(calls, report);
    } catch (const std::exception&) {
        return {};
    }
}

bridgelink::DeviceReport BridgelinkBinding::deviceReport() {
    resolve(kListExportName);  // loads the library if no transfer has yet
    return bridgelink::readDeviceReport(handle_);
}

void BridgelinkBinding::pinDevice(const std::string& location) {
    if (library_.empty()) return;
    if (pin_ == nullptr) pin_ = reinterpret_cast<PinDeviceFunction>(resolve(kPinExportName));
    if (pin_(location.c_str()) != 0) throw BindingError("malformed board location " + location);
}

LoadFirmWareFunction BridgelinkBinding::loadFirmWare() {
    return reinterpret_cast<LoadFirmWareFunction>(resolve("LoadFirmWare"));
}

GetDevicesFunction BridgelinkBinding::getDevices() {
    return reinterpret_cast<GetDevicesFunction>(resolve(kListExportName));
}

}  // namespace thermbench
