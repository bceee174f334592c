// The library's exported entry points: registration, class objects, unloading, string release.
#include <dlfcn.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "class_entries.h"
#include "class_factory.h"
#include "cpu_class.h"
#include "hostscope/classes.h"
#include "hostscope/registry.h"
#include "os_class.h"

// Keeps an entry point visible to dlsym even when the build hides symbols by default.
#define HOSTSCOPE_EXPORT __attribute__((visibility("default")))

using namespace hostscope;

namespace {

// Only its address matters: it lies inside this library, so dladdr can tell which file the library
// was loaded from.
const char kAddressInLibrary = 0;

// The library by its soname link where that link leads to this file, so that an entry stays
// valid when an upgrade replaces the versioned file; otherwise the canonical path.
std::string libraryPath() {
    Dl_info info{};
    if (dladdr(&kAddressInLibrary, &info) == 0 || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return {};
    const std::string file = resolved;
    // The canonical path is absolute, so it has a slash: for /opt/lib/x.so.1.2 the kept part is
    // /opt/lib/, slash included.
    const std::string sonameLink = file.substr(0, file.rfind('/') + 1) + HOSTSCOPE_SONAME;
    char linked[PATH_MAX];
    if (sonameLink != file && realpath(sonameLink.c_str(), linked) && file == linked)
        return sonameLink;
    return file;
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
        // Also takes cause 0, which the registry functions give when no system error was behind
        // the failure.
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
        return registry::writeUserEntries(classEntries(library), error, &cause)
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
        std::size_t removed = 0;
        if (!registry::removeUserEntries(classEntries(library), error, &cause, &removed))
            return registryFailure(cause);
        // Finding nothing to remove still counts as success for succeeded(), because kFalse is not
        // negative.
        return removed > 0 ? kOk : kFalse;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// Each call makes a new factory, which counts as a live object until the client releases it and so
// holds off unloading.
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
        // The factory starts with one reference and a successful query makes it two, so the
        // release leaves the caller's one. After a failed query the release drops the count from
        // one to zero and destroys the factory.
        const Result result = factory->query(*iid, object);
        factory->release();
        return result;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

HOSTSCOPE_EXPORT Result DllCanUnloadNow() {
    // Both counts are needed: a client may hold a lock while it has no object, or an object
    // without any lock.
    return module::liveObjects() == 0 && module::locks() == 0 ? kOk : kFalse;
}

// Strings come from this library's new[], so they must come back here rather than go to the
// client's own free or delete.
HOSTSCOPE_EXPORT void HostscopeFreeString(char* text) {
    freeString(text);
}

}  // extern "C"
