#include "bridgelink_binding.h"

#include <dlfcn.h>

namespace thermbench {

BridgelinkBinding::~BridgelinkBinding() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* BridgelinkBinding::resolve(const char* name) {
    if (library_.empty())
        throw BindingError(std::string("no USB bridge library to take ") + name + " from");
    if (handle_ == nullptr) {
        handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* reason = dlerror();
            throw BindingError("cannot load the USB bridge library " + library_ + ": " +
                               (reason ? reason : "unknown error"));
        }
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

GetDevicesFunction BridgelinkBinding::getDevices() {
    return reinterpret_cast<GetDevicesFunction>(resolve(kListExportName));
}

}  // namespace thermbench
