/*
 * Keeps class registrations as small text files, one for each ProgID, under a data directory.
 * Registration writes into the user's data home, through temporary files that are renamed into
 * place; lookup searches the user's home, then the system directories, then a directory found from
 * the running program. Removal deletes an entry only when its content matches the class or library
 * asked for. Failures travel as a message in error, while the thread-local lastCause carries the
 * errno behind it to the public write and remove functions. As root, folders and entries that are
 * not under root's control are refused.
 */
#include "hostscope/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "small_file.h"

#ifndef HOSTSCOPE_BIN_TO_DATA
// Path from the program's folder to its data directory, which a build may override. With the
// default, /opt/app/bin/tool leads to /opt/app/share.
#define HOSTSCOPE_BIN_TO_DATA "../share"
#endif

namespace hostscope::registry {

namespace {

// An unset variable and one set to nothing look the same to callers.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// errno of the last failure that systemError described, for the caller's result code.
// Initial-exec for the reason given in bridgelink/src/progress.cpp: the library is loaded with
// dlopen, and LeakSanitizer misreads dynamic TLS.
[[gnu::tls_model("initial-exec")]] thread_local int lastCause = 0;

// Has to be called straight after the failing system call, before anything else can change errno.
std::string systemError(const std::string& what) {
    lastCause = errno;
    return what + ": " + std::strerror(errno);
}

// An entry is a few hundred bytes; anything much larger is not one.
constexpr off_t kMaxEntrySize = 64 * 1024;

// mkdir -p
bool makeDirectories(const std::string& path, std::string& error) {
    // Makes the parents first: for /home/u/data it tries /home, /home/u and then the whole path.
    // When no slash is left, substr takes the full string and the loop ends.
    for (std::size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        const std::string prefix = path.substr(0, slash);
        // EEXIST is no failure, since most parents are there already and another process may
        // create one at the same moment.
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            error = systemError("cannot create " + prefix);
            return false;
        }
    }
    return true;
}

// write may take only part of the text or be interrupted by a signal, so the loop goes on from the
// bytes already written.
bool writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The temporary file's name, or empty with `error` set.
std::string writeTemporary(const std::string& directory, const ClassEntry& entry,
                           std::string& error) {
    // Lies in the target's own folder, because rename replaces a file atomically only within one
    // file system. The name does not end in ".class", so neither a lookup nor a removal takes a
    // half-written file for an entry.
    std::string name = directory + "/." + entry.progId + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = systemError("cannot create a file in " + directory);
        return {};
    }
    // Readable by everyone, as system-wide entries must be.
    const bool written =
        fchmod(fd, 0644) == 0 && writeAll(fd, formatEntry(entry)) && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released even when writing
    // failed, and its own error counts as a failed write. The fsync before it puts the content on
    // disk before the rename makes it visible under the final name.
    if (close(fd) != 0 || !written) {
        error = systemError("cannot write " + name);
        unlink(name.c_str());
        return {};
    }
    return name;
}

// Passes the cause on to lastCause only for a real failure. A missing file is an ordinary outcome
// and leaves lastCause alone.
ReadOutcome readFile(const std::string& path, std::string& text, std::string& error) {
    int cause = 0;
    const ReadOutcome outcome = readSmallFile(path, kMaxEntrySize, text, error, cause);
    if (outcome == ReadOutcome::Failed) lastCause = cause;
    return outcome;
}

// As root the registry folder must be root's own: root never makes or removes files in a
// user's folder (with `sudo -E` the data home is the user's), which would leave the user with
// root's folders that they cannot change. The deepest folder that exists decides.
bool refuseUserFolderAsRoot(const std::string& directory, std::string& error) {
    error = refusalAsRoot(directory);
    if (error.empty()) return false;
    // No system call failed here, so the cause is set by hand to let callers report it as a
    // permission problem.
    lastCause = EACCES;
    return true;
}

bool writeEntries(const std::vector<ClassEntry>& entries, std::string& error);
bool writeEntriesInto(const std::string& directory, const std::string& home,
                      const std::vector<ClassEntry>& entries, std::string& error);
bool removeEntries(const std::vector<ClassEntry>& entries, std::string& error,
                   std::size_t& removed);

// formatEntry writes values without escaping, so a line break inside one would start a new line
// and could pass for another key.
bool hasLineBreak(const std::string& value) {
    return value.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

// The ProgID becomes part of a file name. Without slashes it cannot point outside the classes
// folder, and without a leading dot it cannot be mistaken for one of the hidden temporary files.
bool validProgId(std::string_view progId) {
    if (progId.empty() || progId.front() == '.') return false;
    for (const char c : progId) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Returns an empty string when the folder may be used, otherwise the full message. The path must
// be absolute, since the walk upwards cuts at slashes until it reaches "/".
std::string refusalAsRoot(const std::string& directory) {
    if (!runningAsRoot()) return {};
    std::string why;
    // Another registration may remove the folder between the walk and the check: a folder that
    // vanished is no reason to refuse, so the walk starts again (a bounded number of times).
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string existing = directory;
        struct stat info {};
        // If only /home/u exists of /home/u/.local/share/hostscope/classes, the walk stops at
        // /home/u. lstat makes a symbolic link count as existing even when its target is gone.
        while (lstat(existing.c_str(), &info) != 0 && existing.size() > 1) {
            existing.resize(existing.rfind('/'));
            if (existing.empty()) existing = "/";
        }
        why = notRootControlled(existing);
        if (why.empty()) return {};
        // The folder is still there, so the refusal was about the folder itself and stands.
        if (lstat(existing.c_str(), &info) == 0) break;
    }
    return "as root, the registry folder " + directory + " is not used (" + why +
           "); register as that user, or give root its own XDG_DATA_HOME or HOME";
}

// A relative XDG_DATA_HOME is ignored, not resolved against the current folder. An empty result
// means that no absolute home could be found, which callers must check before building paths.
std::string userDataHome() {
    if (const std::string data = environment("XDG_DATA_HOME"); data.starts_with('/')) return data;
    std::string home = environment("HOME");
    if (!home.starts_with('/')) {
        home.clear();
        // The account database is asked only when HOME is unset or relative, and for the real user
        // id, not the effective one.
        if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) home = user->pw_dir;
    }
    return home.starts_with('/') ? home + "/.local/share" : "";
}

// The order of the list is the order of the search. Relative and empty parts are dropped, and a
// variable that holds nothing else gives an empty list instead of the defaults.
std::vector<std::string> systemDataDirs() {
    const std::string dirs = environment("XDG_DATA_DIRS");
    if (dirs.empty()) return {"/usr/local/share", "/usr/share"};
    std::vector<std::string> result;
    // For "/a:/b" the parts start at 0 and 3; start then becomes 6, past the length of 5, and the
    // loop ends.
    for (std::size_t start = 0; start <= dirs.size();) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (dir.starts_with('/')) result.push_back(dir);
        start = end + 1;
    }
    return result;
}

// Lets a program find entries installed beside it without any environment settings. If the link
// cannot be read the result is empty and findClass leaves this directory out.
std::string programDataDir() {
    std::error_code failed;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed || !program.is_absolute()) return {};
    return (program.parent_path() / HOSTSCOPE_BIN_TO_DATA).lexically_normal().string();
}

std::string classesDirectory(const std::string& dataDir) {
    return dataDir + "/hostscope/classes";
}

std::string entryPath(const std::string& dataDir, const std::string& progId) {
    return classesDirectory(dataDir) + "/" + progId + ".class";
}

// The keys written here are those that parseEntry demands, so a new key has to be added in both
// places. Values go in as they are; writeEntries rejects line breaks beforehand.
std::string formatEntry(const ClassEntry& entry) {
    return "# Hostscope class registration\n"
           "ProgID=" +
           entry.progId + "\nCLSID=" + toString(entry.classId) + "\nLibrary=" + entry.library +
           "\nThreadingModel=" + entry.threadingModel + "\nTypeLibrary=" + entry.typeLibrary +
           "\nTypeLibraryVersion=" + entry.typeLibraryVersion +
           "\nTypeLibraryID=" + toString(entry.typeLibraryId) + "\n";
}

// Blank lines and lines starting with '#' are skipped, unknown keys are ignored, and of a repeated
// key the last value counts. Nothing is trimmed, so blanks around '=' become part of the key or
// the value.
std::optional<ClassEntry> parseEntry(std::string_view text, std::string& error) {
    std::map<std::string, std::string, std::less<>> values;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        // The first '=' divides the line, so a value may contain more of them: "Library=/a=b"
        // gives "/a=b".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = "malformed line '" + std::string(line) + "'";
            return std::nullopt;
        }
        values[std::string(line.substr(0, equals))] = line.substr(equals + 1);
    }
    for (const char* key : {"ProgID", "CLSID", "Library", "ThreadingModel", "TypeLibrary",
                            "TypeLibraryVersion", "TypeLibraryID"}) {
        // Only presence is checked; an empty value passes. After this loop the values[] lookups
        // below find existing keys and add none.
        if (!values.contains(key)) {
            error = std::string("no ") + key;
            return std::nullopt;
        }
    }
    ClassEntry entry;
    if (!parseGuid(values["CLSID"], entry.classId)) {
        error = "malformed CLSID '" + values["CLSID"] + "'";
        return std::nullopt;
    }
    if (!parseGuid(values["TypeLibraryID"], entry.typeLibraryId)) {
        error = "malformed TypeLibraryID '" + values["TypeLibraryID"] + "'";
        return std::nullopt;
    }
    entry.progId = values["ProgID"];
    entry.library = values["Library"];
    entry.threadingModel = values["ThreadingModel"];
    entry.typeLibrary = values["TypeLibrary"];
    entry.typeLibraryVersion = values["TypeLibraryVersion"];
    return entry;
}

// errorNumber is written only on failure, and is 0 when no system call was behind it, as with an
// invalid ProgID.
bool writeUserEntries(const std::vector<ClassEntry>& entries, std::string& error,
                      int* errorNumber) {
    lastCause = 0;
    const bool written = writeEntries(entries, error);
    if (!written && errorNumber != nullptr) *errorNumber = lastCause;
    return written;
}

bool removeUserEntries(const std::vector<ClassEntry>& entries, std::string& error, int* errorNumber,
                       std::size_t* removedCount) {
    lastCause = 0;
    std::size_t removed = 0;
    const bool done = removeEntries(entries, error, removed);
    if (!done && errorNumber != nullptr) *errorNumber = lastCause;
    // Set on failure too, since entries removed before the failing one stay removed.
    if (removedCount != nullptr) *removedCount = removed;
    return done;
}

namespace {

bool writeEntries(const std::vector<ClassEntry>& entries, std::string& error) {
    const std::string home = userDataHome();
    if (home.empty()) {
        error = "no data directory: neither XDG_DATA_HOME nor HOME is an absolute path";
        return false;
    }
    // The whole list is checked before the first file is made, so one bad entry leaves the
    // registry as it was.
    for (const auto& entry : entries) {
        if (!validProgId(entry.progId)) {
            error = "invalid ProgID '" + entry.progId + "'";
            return false;
        }
        for (const auto* value : {&entry.library, &entry.threadingModel, &entry.typeLibrary,
                                  &entry.typeLibraryVersion}) {
            if (hasLineBreak(*value)) {
                error = "a value of " + entry.progId + " contains a line break";
                return false;
            }
        }
    }
    const std::string directory = classesDirectory(home);
    if (refuseUserFolderAsRoot(directory, error)) return false;
    // An unregistration that removes the last entry also removes the then empty folder; a
    // registration racing it finds its folder gone (ENOENT) and makes it again.
    for (int attempt = 0;; ++attempt) {
        // Cleared so that an ENOENT from the previous attempt cannot cause another retry. Only
        // ENOENT is retried, and after 21 attempts the last error is returned.
        lastCause = 0;
        if (writeEntriesInto(directory, home, entries, error)) return true;
        if (lastCause != ENOENT || attempt == 20) return false;
    }
}

// Works in two passes: the temporaries are all written before the first rename. A full disk
// therefore shows up while the old entries are still in place. A failing rename does not undo the
// ones before it.
bool writeEntriesInto(const std::string& directory, const std::string& home,
                      const std::vector<ClassEntry>& entries, std::string& error) {
    if (!makeDirectories(directory, error)) return false;
    std::vector<std::string> temporaries;
    const auto discard = [&] {
        for (const auto& name : temporaries)
            unlink(name.c_str());
    };
    for (const auto& entry : entries) {
        std::string name = writeTemporary(directory, entry, error);
        if (name.empty()) {
            discard();
            return false;
        }
        temporaries.push_back(std::move(name));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string target = entryPath(home, entries[i].progId);
        if (rename(temporaries[i].c_str(), target.c_str()) != 0) {
            error = systemError("cannot rename " + temporaries[i] + " to " + target);
            // The first i files already carry their final names, so only the rest are deleted:
            // with three entries and a failure at i = 1, temporaries 1 and 2 go.
            temporaries.erase(temporaries.begin(), temporaries.begin() + static_cast<long>(i));
            discard();
            return false;
        }
    }
    return true;
}

bool removeEntries(const std::vector<ClassEntry>& entries, std::string& error,
                   std::size_t& removed) {
    const std::string home = userDataHome();
    if (home.empty()) return true;  // nothing can have been registered
    if (refuseUserFolderAsRoot(classesDirectory(home), error)) return false;
    for (const auto& ours : entries) {
        if (!validProgId(ours.progId)) continue;
        const std::string path = entryPath(home, ours.progId);
        std::string text;
        const ReadOutcome outcome = readFile(path, text, error);
        if (outcome == ReadOutcome::Missing) continue;
        if (outcome == ReadOutcome::Failed) return false;
        std::string ignored;
        const auto entry = parseEntry(text, ignored);
        // Someone else's entry, or one that cannot be told apart, stays.
        if (!entry || entry->classId != ours.classId || !sameLibrary(entry->library, ours.library))
            continue;
        // ENOENT means another process removed the file after it was read here. The goal is
        // reached, so it counts as removed.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = systemError("cannot remove " + path);
            return false;
        }
        ++removed;
    }
    // Folders that registration made and that are now empty go too; the data home stays.
    for (const std::string& folder : {classesDirectory(home), home + "/hostscope"}) {
        // rmdir refuses a folder that still has content, which is what protects other entries. The
        // inner folder goes first; while it remains its parent cannot be empty, so the loop stops.
        if (rmdir(folder.c_str()) != 0) break;
    }
    return true;
}

}  // namespace

// The first usable entry wins, so a user's registration overrides a system-wide one and the
// program's own directory comes last. On success the result also carries the notes on entries
// passed over before it.
std::optional<Found> findClass(const std::string& progId, std::string& error) {
    if (!validProgId(progId)) {
        error = "invalid ProgID '" + progId + "'";
        return std::nullopt;
    }
    std::vector<std::string> dirs;
    if (std::string home = userDataHome(); !home.empty()) dirs.push_back(std::move(home));
    for (auto& dir : systemDataDirs())
        dirs.push_back(std::move(dir));
    if (std::string own = programDataDir(); !own.empty()) dirs.push_back(std::move(own));
    // An entry that cannot be used is passed over, and named, so that a broken user entry does
    // not hide a good system-wide one.
    std::vector<std::string> skipped;
    for (const auto& dir : dirs) {
        const std::string path = entryPath(dir, progId);
        std::string text;
        std::string reason;
        const ReadOutcome outcome = readFile(path, text, reason);
        if (outcome == ReadOutcome::Missing) continue;
        if (outcome == ReadOutcome::Failed) {
            skipped.push_back(reason);
            continue;
        }
        auto entry = parseEntry(text, reason);
        if (!entry) {
            skipped.push_back(path + ": " + reason);
            continue;
        }
        // The name inside the file must agree with the name it was looked up by, so a copied or
        // renamed entry does not stand in for another class.
        if (entry->progId != progId) {
            skipped.push_back(path + ": names ProgID '" + entry->progId + "'");
            continue;
        }
        if (runningAsRoot()) {
            if (const std::string why = notRootControlled(path); !why.empty()) {
                skipped.push_back(path + ": not used as root: " + why);
                continue;
            }
        }
        // An installation names its library relative to the entry's folder, so that the
        // installed tree may be moved (or unpacked under another root) as a whole.
        if (!entry->library.empty() && !entry->library.starts_with('/')) {
            // With the entry under /opt/app/share, "../../../lib/libx.so" climbs out of classes,
            // hostscope and share and gives /opt/app/lib/libx.so. The path is worked out as text,
            // without following links.
            entry->library = std::filesystem::path(classesDirectory(dir) + "/" + entry->library)
                                 .lexically_normal()
                                 .string();
        }
        return Found{std::move(*entry), path, std::move(skipped)};
    }
    // Where it was looked for, and how an entry gets there.
    error = "class " + progId + " is not registered (no usable " + progId + ".class in";
    for (std::size_t i = 0; i < dirs.size(); ++i)
        error += (i == 0 ? " " : ", ") + classesDirectory(dirs[i]);
    error += ")";
    for (const auto& note : skipped)
        error += "; passed over " + note;
    error += "; register a component library with hostscope-register LIBRARY";
    return std::nullopt;
}

// Finds entries by library alone, without knowing their class identifiers, and returns how many it
// removed. An empty optional means failure, while 0 means there was nothing to remove.
std::optional<std::size_t> removeUserEntriesNaming(const std::string& library, std::string& error) {
    const std::string home = userDataHome();
    if (home.empty()) return 0;
    const std::string directory = classesDirectory(home);
    if (refuseUserFolderAsRoot(directory, error)) return std::nullopt;
    // Made absolute without touching the disk, so the entries of a library that has already been
    // deleted can still be matched by their text.
    const std::string wanted = std::filesystem::absolute(library).lexically_normal().string();
    std::error_code failed;
    std::size_t removed = 0;
    for (const auto& file : std::filesystem::directory_iterator(directory, failed)) {
        const std::string path = file.path().string();
        if (!path.ends_with(".class")) continue;
        std::string text;
        std::string ignored;
        if (readFile(path, text, ignored) != ReadOutcome::Read) continue;
        const auto entry = parseEntry(text, ignored);
        // Files that cannot be parsed, or whose name disagrees with the ProgID inside, are left in
        // place.
        if (!entry || entry->progId + ".class" != file.path().filename().string()) continue;
        if (entry->library != wanted && !sameLibrary(entry->library, library)) continue;
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = systemError("cannot remove " + path);
            return std::nullopt;
        }
        ++removed;
    }
    // A missing folder only means that nothing is registered, so it ends in a count of 0.
    if (failed && failed != std::errc::no_such_file_or_directory) {
        error = "cannot list " + directory + ": " + failed.message();
        return std::nullopt;
    }
    for (const std::string& folder : {directory, home + "/hostscope"}) {
        if (rmdir(folder.c_str()) != 0) break;
    }
    return removed;
}

// Two paths that reach one file through links count as equal. If either cannot be resolved, for
// instance because the file is gone, the plain texts are compared instead.
bool sameLibrary(const std::string& a, const std::string& b) {
    char canonicalA[PATH_MAX];
    char canonicalB[PATH_MAX];
    if (realpath(a.c_str(), canonicalA) && realpath(b.c_str(), canonicalB)) {
        return std::strcmp(canonicalA, canonicalB) == 0;
    }
    return a == b;
}

}  // namespace hostscope::registry
