// Loading the bridge library at run time, for programs that bind its exports by name.
#pragma once

#include <string>

namespace bridgelink {

inline constexpr const char* kLibraryName = "libbridgelink.so." BRIDGELINK_SOVERSION;

// dlopen()s the library, looking beside the calling program's own libraries first (lib/ next to
// bin/, then the program's folder) and then in the system's places. Null on failure, with the
// reason in `error`. The library stays loaded until the process ends, so a handle needs no
// dlclose.
void* openBridgelinkLibrary(const std::string& name, std::string& error);

}  // namespace bridgelink
