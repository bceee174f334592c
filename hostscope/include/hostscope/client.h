// The client side: loads a component library and creates its objects by ProgID through the
// registry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostscope/object_model.h"

namespace hostscope {

// One component library loaded into the process with its entry points.
class ComponentLibrary {
  public:
    // Nothing, with a reason in `error`, when the file cannot be loaded or lacks an entry point.
    // As root, only a library that only root controls is loaded (see notRootControlled).
    static std::unique_ptr<ComponentLibrary> load(const std::string& path, std::string& error);
    // Unloads the library only when it says it can, so that objects still held stay valid.
    ~ComponentLibrary();
    ComponentLibrary(const ComponentLibrary&) = delete;
    ComponentLibrary& operator=(const ComponentLibrary&) = delete;

    Result registerServer() const { return registerServer_(); }
    Result unregisterServer() const { return unregisterServer_(); }
    Result getClassObject(const Guid& clsid, const Guid& iid, void** object) const {
        return getClassObject_(&clsid, &iid, object);
    }
    Result canUnloadNow() const { return canUnloadNow_(); }
    void freeString(char* text) const { freeString_(text); }
    // Frees a string value and leaves the variant empty.
    void clear(Variant& value) const;

  private:
    ComponentLibrary() = default;

    void* handle_ = nullptr;
    RegisterServerFunction registerServer_ = nullptr;
    UnregisterServerFunction unregisterServer_ = nullptr;
    GetClassObjectFunction getClassObject_ = nullptr;
    CanUnloadNowFunction canUnloadNow_ = nullptr;
    FreeStringFunction freeString_ = nullptr;
};

// An object together with the library that serves it; the object is released first.
struct ClientObject {
    std::unique_ptr<ComponentLibrary> library;
    Ref<Dispatch> object;
    // Entries passed over before the one used, each with its reason.
    std::vector<std::string> skipped;
};

// Looks `progId` up in the registry, loads its library and creates the object. Refuses entries
// whose library path is not absolute or names no file.
std::optional<ClientObject> createObject(const std::string& progId, std::string& error);

}  // namespace hostscope
