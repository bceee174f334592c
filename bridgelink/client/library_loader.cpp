#include "library_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <vector>

namespace bridgelink {

void* openBridgelinkLibrary(const std::string& name, std::string& error) {
    // By the program's location rather than its RPATH: a sanitizer's dlopen interceptor hides
    // the caller's RPATH.
    std::vector<std::string> paths;
    Dl_info info{};
    if (name.find('/') == std::string::npos &&
        dladdr(reinterpret_cast<void*>(&openBridgelinkLibrary), &info) != 0 && info.dli_fname) {
        std::error_code failed;
        const auto here = std::filesystem::absolute(info.dli_fname, failed).parent_path();
        // The installed layout first (bin/ to the library folder), then the build tree's lib/.
        for (const auto& folder : {(here / BRIDGELINK_BIN_TO_LIB).lexically_normal(),
                                   here.parent_path() / "lib", here}) {
            const auto path = folder / name;
            if (std::filesystem::exists(path, failed)) paths.push_back(path.string());
        }
    }
    paths.push_back(name);
    // Never unmapped, whatever the caller's dlclose: the library's libusb context and the thread
    // that libusb runs for it last as long as the process.
    for (const auto& path : paths) {
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
            return handle;
    }
    const char* reason = dlerror();
    error = "cannot load the USB bridge library " + name + ": " + (reason ? reason : "not found");
    return nullptr;
}

}  // namespace bridgelink
