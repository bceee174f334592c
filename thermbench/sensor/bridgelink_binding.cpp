#include "bridgelink_binding.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace thermbench {

namespace {

// The library is looked for beside the program's own libraries first (lib/ next to bin/), by
// the program's location rather than its RPATH: a sanitizer's dlopen interceptor hides the
// caller's RPATH. Then the system's search.
std::vector<std::string> candidatePaths(const std::string& library) {
    std::vector<std::string> paths;
    Dl_info info{};
    if (library.find('/') == std::string::npos &&
        dladdr(reinterpret_cast<void*>(&candidatePaths), &info) != 0 && info.dli_fname) {
        const auto here = std::filesystem::absolute(info.dli_fname).parent_path();
        for (const auto& folder : {here.parent_path() / "lib", here}) {
            const auto path = folder / library;
            if (std::filesystem::exists(path)) paths.push_back(path.string());
        }
    }
    paths.push_back(library);
    return paths;
}

}  // namespace

BridgelinkBinding::~BridgelinkBinding() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* BridgelinkBinding::resolve(const char* name) {
    if (library_.empty())
        throw BindingError(std::string("no USB bridge library to take ") + name + " from");
    if (handle_ == nullptr) {
        for (const auto& path : candidatePaths(library_)) {
            handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (handle_ != nullptr) break;
        }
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
