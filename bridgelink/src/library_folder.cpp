#include "library_folder.h"

#include <dlfcn.h>

namespace bridgelink {

std::optional<std::filesystem::path> libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return std::nullopt;
    std::error_code failed;
    return std::filesystem::absolute(info.dli_fname, failed).parent_path();
}

}  // namespace bridgelink
