#include "board_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace thermbench {

namespace {

bool writableFolder(const char* path) {
    return path != nullptr && *path != '\0' && access(path, W_OK | X_OK) == 0;
}

}  // namespace

BoardLock::BoardLock(int deviceIndex) : path_(defaultPath(deviceIndex)) {}

BoardLock::~BoardLock() {
    if (fd_ >= 0) close(fd_);
}

std::string BoardLock::defaultFolder() {
    if (writableFolder("/run/lock")) return "/run/lock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); writableFolder(runtime))
        return runtime;
    return "/tmp";
}

std::string BoardLock::defaultPath(int deviceIndex) {
    return defaultFolder() + "/bridgelink-board-" + std::to_string(deviceIndex) + ".lock";
}

void BoardLock::lock() {
    if (!tried_) {
        tried_ = true;
        // Readable by everyone: flock() needs only a descriptor, so other users open it
        // read-only when they cannot write it.
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void BoardLock::unlock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
}

}  // namespace thermbench
