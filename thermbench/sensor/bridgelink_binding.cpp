/*
 * Looks up the bridge library's exports by name with dlsym, opening the library at the first
 * lookup and keeping the handle for later ones. A required export goes through resolve, which
 * throws when it is absent, while an optional one goes through resolveExtension, which gives null
 * so that the caller can do without it. The transfer and pin functions are kept after the first
 * successful lookup; the others are looked up per call. A binding made from a bare function has an
 * empty library name, so its lookups throw, yet its transfers work.
 */
#include "bridgelink_binding.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "board_setup.h"
#include "device_diagnosis.h"
#include "library_loader.h"

namespace thermbench {

namespace {

// Once per process and export: a program may make many bindings.
void noteMissingExtension(const std::string& library, const char* name, const std::string& loss) {
    // The lock is held through the print as well, since several threads may report through their
    // own bindings.
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::lock_guard lock(mutex);
    if (!told.insert(name).second) return;
    std::fprintf(stderr, "%s: the USB bridge library %s has no %s export: %s\n",
                 program_invocation_short_name, library.c_str(), name, loss.c_str());
}

}  // namespace

void* BridgelinkBinding::resolve(const char* name) {
    // Reached by a binding made from a bare function when something other than the transfer is
    // asked of it.
    if (library_.empty())
        throw BindingError(std::string("no USB bridge library to take ") + name + " from");
    // A failed load leaves the handle null, so the next call tries again; a missing export leaves
    // it set, so other names can still be looked up.
    if (handle_ == nullptr) {
        std::string error;
        handle_ = bridgelink::openBridgelinkLibrary(library_, error);
        if (handle_ == nullptr) throw BindingError(error);
        bridgelink::sayUsbIdProblems(handle_);
    }
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) {
        throw BindingError("the USB bridge library " + library_ + " has no export " + name);
    }
    return symbol;
}

// Null means that this one export is absent; a library that does not load still throws.
void* BridgelinkBinding::resolveExtension(const char* name) {
    resolve(kExportName);  // loads the library, and is there in every build
    return dlsym(handle_, name);
}

VendorIORequestFunction BridgelinkBinding::vendorIORequest() {
    // A function given to the constructor is returned here without touching a library.
    if (function_ == nullptr) {
        function_ = reinterpret_cast<VendorIORequestFunction>(resolve(kExportName));
    }
    return function_;
}

std::string BridgelinkBinding::diagnosis() {
    try {
        resolve(kListExportName);  // loads the library if no transfer has yet
        const auto report = bridgelink::readDeviceReport(handle_);
        // Without descriptions nothing is known beyond the failure itself.
        if (!report.described) return {};
        bridgelink::BoardCalls calls;
        calls.vendorIORequest = vendorIORequest();
        return bridgelink::explainFailure(report) + bridgelink::explainUnprogrammed(calls, report);
    } catch (const std::exception&) {
        // Diagnosis runs after a transfer has already failed, so a second failure gives an empty
        // text instead of hiding the first.
        return {};
    }
}

bridgelink::DeviceReport BridgelinkBinding::deviceReport() {
    resolve(kListExportName);  // loads the library if no transfer has yet
    auto report = bridgelink::readDeviceReport(handle_);
    if (!report.described) {
        noteMissingExtension(library_, "DescribeDevices",
                             "boards are known by device index alone, without their USB "
                             "location, so requests are not pinned to a board and not locked "
                             "against other programs, and failures are not explained");
    }
    return report;
}

void BridgelinkBinding::pinDevice(const std::string& location) {
    // Must come before the lookup, which would throw for an empty library name.
    if (library_.empty()) return;
    if (pin_ == nullptr) {
        pin_ = reinterpret_cast<PinDeviceFunction>(resolveExtension(kPinExportName));
        if (pin_ == nullptr) {
            // Nothing to hold, nothing lost.
            if (location.empty()) return;
            noteMissingExtension(library_, kPinExportName,
                                 "requests go to the device index, not pinned to the board at "
                                 "USB " +
                                     location);
            return;
        }
    }
    // An empty location is passed on too, since that is how the library releases an earlier pin.
    if (pin_(location.c_str()) != 0) throw BindingError("malformed board location " + location);
}

LoadFirmWareFunction BridgelinkBinding::loadFirmWare() {
    return reinterpret_cast<LoadFirmWareFunction>(resolve("LoadFirmWare"));
}

decltype(&::DescribeDevices) BridgelinkBinding::describeDevices() {
    return reinterpret_cast<decltype(&::DescribeDevices)>(resolveExtension("DescribeDevices"));
}

GetDevicesFunction BridgelinkBinding::getDevices() {
    return reinterpret_cast<GetDevicesFunction>(resolve(kListExportName));
}

}  // namespace thermbench
