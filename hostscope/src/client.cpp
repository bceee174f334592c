/*
 * Loads a component library with dlopen, binds its five entry points and uses them to turn a
 * ProgID into a live object. createObject takes the library path and class id from the registry,
 * checks the path, then goes through load, getClassObject and the factory's createInstance. The
 * result keeps library and object together, because the object's code lives in the library.
 */
#include "hostscope/client.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "hostscope/registry.h"
#include "small_file.h"

namespace hostscope {

namespace {

template <class Function>
bool resolve(void* handle, const char* name, Function& function, std::string& error) {
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        error = std::string("not a component library: no ") + name;
        return false;
    }
    function = reinterpret_cast<Function>(symbol);
    return true;
}

}  // namespace

std::unique_ptr<ComponentLibrary> ComponentLibrary::load(const std::string& path,
                                                         std::string& error) {
    // A bare name would be looked up in the library search path instead of the directory.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // dlopen would wait forever on a FIFO and read a device without end: only files are loaded.
    struct stat status {};
    // A path that stat cannot examine is not refused here; the later steps fail on it and give the
    // reason.
    if (stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        error = "cannot load " + path + ": not a regular file";
        return nullptr;
    }
    // A library's constructors run as soon as it is loaded, before any check of ours: as root,
    // only a library that only root controls is loaded, and by the path that was checked.
    std::string toLoad = file;
    if (runningAsRoot()) {
        if (const std::string why = notRootControlled(file); !why.empty()) {
            error = "cannot load " + path + " as root: " + why;
            return nullptr;
        }
        char resolved[PATH_MAX];
        if (realpath(file.c_str(), resolved)) toLoad = resolved;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the library's symbols from resolving references in libraries loaded later.
    void* handle = dlopen(toLoad.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason ? reason : "unknown reason");
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<ComponentLibrary> library(new ComponentLibrary);
    library->handle_ = handle;
    if (!resolve(handle, "DllRegisterServer", library->registerServer_, error) ||
        !resolve(handle, "DllUnregisterServer", library->unregisterServer_, error) ||
        !resolve(handle, "DllGetClassObject", library->getClassObject_, error) ||
        !resolve(handle, "DllCanUnloadNow", library->canUnloadNow_, error) ||
        !resolve(handle, "HostscopeFreeString", library->freeString_, error)) {
        error = path + ": " + error;
        dlclose(handle);
        // A null handle makes the destructor do nothing: canUnloadNow_ may still be null at this
        // point, and the handle is already closed.
        library->handle_ = nullptr;
        return nullptr;
    }
    return library;
}

ComponentLibrary::~ComponentLibrary() {
    // On any answer but kOk the library stays mapped, since unloading it would remove code that
    // live objects still run.
    if (handle_ && canUnloadNow_() == kOk) dlclose(handle_);
}

void ComponentLibrary::clear(Variant& value) const {
    if (value.type == VariantType::String) freeString_(value.string);
    // Resetting the whole value drops the freed pointer, so a second clear does nothing.
    value = Variant{};
}

std::optional<ClientObject> createObject(const std::string& progId, std::string& error) {
    const auto found = registry::findClass(progId, error);
    if (!found) return std::nullopt;
    const std::string& path = found->entry.library;
    struct stat status {};
    if (!path.starts_with('/')) {
        error = found->file + ": library path '" + path + "' is not absolute";
        return std::nullopt;
    }
    if (stat(path.c_str(), &status) != 0) {
        error = found->file + ": library " + path + " does not exist";
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = found->file + ": library " + path + " is not a file";
        return std::nullopt;
    }
    ClientObject created;
    created.skipped = found->skipped;
    created.library = ComponentLibrary::load(path, error);
    if (!created.library) return std::nullopt;

    void* raw = nullptr;
    Result result = created.library->getClassObject(found->entry.classId, ClassFactory::kId, &raw);
    if (!succeeded(result)) {
        error = path + " does not serve " + progId + ": " + describeResult(result);
        return std::nullopt;
    }
    // Declared after `created`, so on an error return the factory is released before the library's
    // destructor asks whether it can unload.
    Ref<ClassFactory> factory(static_cast<ClassFactory*>(raw));
    // Cleared so that a createInstance that fails without writing to it leaves an empty Ref below,
    // not a second owner of the factory pointer.
    raw = nullptr;
    result = factory->createInstance(nullptr, Dispatch::kId, &raw);
    created.object = Ref<Dispatch>(static_cast<Dispatch*>(raw));
    if (!succeeded(result)) {
        error = "cannot create " + progId + ": " + describeResult(result);
        return std::nullopt;
    }
    return created;
}

}  // namespace hostscope
