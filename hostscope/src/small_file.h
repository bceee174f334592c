// Reading the small text files that Hostscope depends on (registry entries, os-release) so that
// no file can block, exhaust memory or throw: a FIFO, a device or a folder in their place is an
// error, not a hang.
#pragma once

#include <sys/types.h>

#include <string>

namespace hostscope {

enum class ReadOutcome { Read, Missing, Failed };

// Reads `path` into `text` if it is a regular file (after links) of at most `limit` bytes,
// opened without blocking. Missing when it does not exist; Failed with a reason in `error` (and
// errno kept in `cause`, 0 where no system call failed) otherwise. Throws nothing but
// std::bad_alloc.
ReadOutcome readSmallFile(const std::string& path, off_t limit, std::string& text,
                          std::string& error, int& cause);

// Why `path` is not a file that only root controls, or empty when it is: the file (after links)
// and every folder above it must belong to root and be writable by no one else (a folder
// writable by others only with the sticky bit). Root uses nothing else, so that a user's
// environment cannot make it load a user's library or trust a user's entry.
std::string notRootControlled(const std::string& path);

// True when the process runs with root's rights.
bool runningAsRoot();

}  // namespace hostscope
