/*
 * Opens the USB bridge library at run time and hands out its exports as a table of function
 * pointers. The first call of api() loads the library and binds the table; later calls return the
 * same one. A library that does not open, or lacks an export, ends the process with status 1, so
 * callers of api() need no null checks.
 */
#include "library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "device_diagnosis.h"
#include "library_loader.h"

namespace bridgelink_tool {

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bridgelink: %s\n", message.c_str());
    std::exit(1);
}

template <typename Function>
void bind(void* handle, const char* name, Function& function) {
    // Function is deduced from the table's member, so the pointer is cast to the type declared
    // there; dlsym itself checks only the name.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) {
        fail(std::string("the USB bridge library ") + bridgelink::kLibraryName + " has no export " +
             name);
    }
}

// Set during load() as soon as the library is open; null means that nothing has been loaded yet.
void* loadedHandle = nullptr;

BridgelinkApi load() {
    std::string error;
    void* handle = bridgelink::openBridgelinkLibrary(bridgelink::kLibraryName, error);
    if (handle == nullptr) fail(error);
    loadedHandle = handle;
    bridgelink::sayUsbIdProblems(handle);
    BridgelinkApi loaded{};
    bind(handle, "GetDevices", loaded.GetDevices);
    bind(handle, "VendorIORequest", loaded.VendorIORequest);
    bind(handle, "LoadFirmWare", loaded.LoadFirmWare);
    bind(handle, "ProgramFPGA", loaded.ProgramFPGA);
    bind(handle, "BulkDownload", loaded.BulkDownload);
    bind(handle, "BulkUpload", loaded.BulkUpload);
    bind(handle, "LoopBulkDownload", loaded.LoopBulkDownload);
    bind(handle, "RetrievePipeInfo", loaded.RetrievePipeInfo);
    bind(handle, "SetProgressCallback", loaded.SetProgressCallback);
    bind(handle, "GetLastTransferLength", loaded.GetLastTransferLength);
    bind(handle, "PinDevice", loaded.PinDevice);
    return loaded;  // the library stays loaded for the life of the process
}

}  // namespace

const BridgelinkApi& api() {
    // A local static is initialised once, on the first call.
    static const BridgelinkApi loaded = load();
    return loaded;
}

void* libraryHandle() {
    // Called for its effect: it makes sure that the handle is set.
    api();
    return loadedHandle;
}

std::string deviceDiagnosis() {
    // Does not go through api(), so asking for a diagnosis does not itself start a load that could
    // end the process.
    if (loadedHandle == nullptr) return {};
    return bridgelink::explainFailure(bridgelink::readDeviceReport(loadedHandle));
}

}  // namespace bridgelink_tool
