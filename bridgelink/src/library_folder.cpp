#include "library_folder.h"

#include <dlfcn.h>

namespace bridgelink {

std::optional<std::filesystem::path> libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryFolder), &info) == 0 || !info.dli_fname)
        return std::nullopt;
    // The file's real folder, not the one the loader came through: on a merged /usr the loader
    // may take /lib/ARCH, where the relative path to share/ leads nowhere.
    std::error_code failed;
    auto file = std::filesystem::canonical(info.dli_fname, failed);
    if (failed) file = std::filesystem::absolute(info.dli_fname, failed);
    return file.parent_path();
}

}  // namespace bridgelink
