// The class registry: one small text file per class,
// <data dir>/hostscope/classes/<ProgID>.class, holding lines KEY=VALUE. The user's data
// directory ($XDG_DATA_HOME, default ~/.local/share) is searched before the system ones
// ($XDG_DATA_DIRS, default /usr/local/share:/usr/share), so user entries win, and then the data
// folder of the program's own prefix. Registration writes only to the user's directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostscope/object_model.h"

namespace hostscope::registry {

struct ClassEntry {
    std::string progId;  // "Hostscope.OS"
    Guid classId{};
    // The library that serves the class: an absolute path, or one relative to the folder of the
    // entry file (installed entries), which findClass resolves.
    std::string library;
    std::string threadingModel;
    std::string typeLibrary;  // name, "Hostscope"
    std::string typeLibraryVersion;
    Guid typeLibraryId{};
};

// Letters, digits, '.', '_' and '-', not starting with '.': safe as a file name.
bool validProgId(std::string_view progId);

// Empty when neither XDG_DATA_HOME nor a home directory is known. Relative values of the
// variables are ignored, as the base directory convention asks.
std::string userDataHome();
std::vector<std::string> systemDataDirs();
// The data folder of the prefix the running program is installed in (bin/../share), searched
// after the system ones, so that an installation's own entries serve its programs wherever it
// was installed; empty when the program's location is unknown.
std::string programDataDir();
// <dataDir>/hostscope/classes
std::string classesDirectory(const std::string& dataDir);
// <dataDir>/hostscope/classes/<progId>.class
std::string entryPath(const std::string& dataDir, const std::string& progId);

std::string formatEntry(const ClassEntry& entry);
// Nothing, with a reason in `error`, when a field is missing or malformed.
std::optional<ClassEntry> parseEntry(std::string_view text, std::string& error);

// Writes all entries into the user's directory, each to a temporary file that is then renamed
// over the old one; nothing is renamed unless every file was written. On failure `errorNumber`
// gets the errno of the cause (0 when it was no system error).
bool writeUserEntries(const std::vector<ClassEntry>& entries, std::string& error,
                      int* errorNumber = nullptr);
// Removes the user's entries for the ProgIDs of `entries` that name the same class and library,
// and then the registry folders if that left them empty; `removed` gets how many went.
bool removeUserEntries(const std::vector<ClassEntry>& entries, std::string& error,
                       int* errorNumber = nullptr, std::size_t* removed = nullptr);
// Removes the user's entries of any class that name `library`, which need not exist any more
// (an entry whose library was deleted cannot be unregistered through that library). How many
// went, or nothing with a reason.
std::optional<std::size_t> removeUserEntriesNaming(const std::string& library, std::string& error);

// As root, writing and removing refuse a registry folder that is not root's own (as under
// `sudo -E`), and findClass passes over entries that are not root's. Why `directory` is refused,
// or empty when it is not (and always when not running as root).
std::string refusalAsRoot(const std::string& directory);

struct Found {
    ClassEntry entry;
    std::string file;
    // Entries for the class found before this one that could not be used, each with its reason.
    std::vector<std::string> skipped;
};
// The first usable entry file for `progId`, user directory first; entries that cannot be read or
// parsed are passed over and named in `skipped`. Nothing, with a reason naming them, when there
// is none. Only a regular file of at most 64 KiB is read, without blocking.
std::optional<Found> findClass(const std::string& progId, std::string& error);

// Same file, comparing canonical paths where they exist.
bool sameLibrary(const std::string& a, const std::string& b);

}  // namespace hostscope::registry
