// The library's exported entry points: registration, class objects, unloading, string release.
#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "class_factory.h"
#include "cpu_class.h"
#include "hostscope/classes.h"
#include "hostscope/registry.h"
#include "os_class.h"

#define HOSTSCOPE_EXPORT __attribute__((visibility("default")))

using namespace hostscope;

namespace {

const char kAddressInLibrary = 0;

// Canonical, so that entries stay valid whatever directory the library was loaded from.
std::string libraryPath() {
    Dl_info info{};
    if (dladdr(&kAddressInLibrary, &info) == 0 || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return {};
    return resolved;
}

std::vector<registry::ClassEntry> entriesFor(const std::string& library) {
    std::vector<registry::ClassEntry> entries;
    for (const auto& [progId, classId] :
         {std::pair{kOsProgId, kOsClassId}, std::pair{kCpuProgId, kCpuClassId}}) {
        entries.push_back({progId, classId, library, "Apartment", kTypeLibraryName,
                           kTypeLibraryVersion, kTypeLibraryId});
    }
    return entries;
}

// The cause of a registry failure, as far as the user can act on it.
Result registryFailure(int cause) {
    switch (cause) {
        case EACCES:
        case EPERM:
            return kRegistryAccessDenied;
        case EROFS:
            return kRegistryReadOnly;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kRegistryNoSpace;
        default:
            return kRegistryFailed;
    }
}

}  // namespace

extern "C" {

HOSTSCOPE_EXPORT Result DllRegisterServer() {
    try {
        const std::string library = libraryPath();
        if (library.empty()) return kLibraryPathUnknown;
        std::string error;
        int cause = 0;
        return registry::writeUserEntries(entriesFor(library), error, &cause)
                   ? kOk
                   : registryFailure(cause);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

HOSTSCOPE_EXPORT Result DllUnregisterServer() {
    try {
        const std::string library = libraryPath();
        if (library.empty()) return kLibraryPathUnknown;
        std::string error;
        int cause = 0;
        return registry::removeUserEntries(entriesFor(library), error, &cause)
                   ? kOk
                   : registryFailure(cause);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

HOSTSCOPE_EXPORT Result DllGetClassObject(const Guid* clsid, const Guid* iid, void** object) {
    if (!object) return kInvalidArgument;
    *object = nullptr;
    if (!clsid || !iid) return kInvalidArgument;
    try {
        Unknown* factory = nullptr;
        if (*clsid == kOsClassId) {
            factory = new Factory<OS>();
        } else if (*clsid == kCpuClassId) {
            factory = new Factory<CPU>();
        } else {
            return kClassNotAvailable;
        }
        const Result result = factory->query(*iid, object);
        factory->release();
        return result;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

HOSTSCOPE_EXPORT Result DllCanUnloadNow() {
    return module::liveObjects() == 0 && module::locks() == 0 ? kOk : kFalse;
}

HOSTSCOPE_EXPORT void HostscopeFreeString(char* text) {
    freeString(text);
}

}  // extern "C"
