// Where the library's code was loaded from, so that the files installed beside it (the simulator
// module, the USB ID list) are found under whatever prefix it was installed to.
#pragma once

#include <filesystem>
#include <optional>

namespace bridgelink {

// The folder of the shared object holding this code: the library's, or a test program's when it
// carries the code statically. Nullopt when the loader cannot tell.
std::optional<std::filesystem::path> libraryFolder();

}  // namespace bridgelink
