/*
 * Builds the registry entries for the two classes, OS and CPU, which differ only in ProgID and
 * class id and share the given library path and type library.
 */
#include "class_entries.h"

#include <utility>

#include "hostscope/classes.h"

namespace hostscope {

std::vector<registry::ClassEntry> classEntries(const std::string& library) {
    std::vector<registry::ClassEntry> entries;
    for (const auto& [progId, classId] :
         {std::pair{kOsProgId, kOsClassId}, std::pair{kCpuProgId, kCpuClassId}}) {
        entries.push_back({progId, classId, library, "Apartment", kTypeLibraryName,
                           kTypeLibraryVersion, kTypeLibraryId});
    }
    return entries;
}

}  // namespace hostscope
