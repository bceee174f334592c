// The registry entries of the component's classes, for registration and for the system-wide
// entry files that an installation ships.
#pragma once

#include <string>
#include <vector>

#include "hostscope/registry.h"

namespace hostscope {

// One entry per class (OS, CPU), each naming `library`.
std::vector<registry::ClassEntry> classEntries(const std::string& library);

}  // namespace hostscope
