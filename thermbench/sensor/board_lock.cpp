#include "board_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace thermbench {

namespace {

bool writableFolder(const char* path) {
    return path != nullptr && *path != '\0' && access(path, W_OK | X_OK) == 0;
}

std::mutex reporterMutex;
BoardLock::Reporter reporter;
std::set<std::string> reported;

void report(const std::string& key, const std::string& message) {
    std::lock_guard lock(reporterMutex);
    if (!reported.insert(key).second) return;
    if (reporter) {
        reporter(message);
    } else {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    }
}

// Opens a lock file that may be shared with other users in a world-writable folder: never through
// a symbolic link, never anything but a regular file, and without blocking on a planted FIFO.
// An existing file is opened read-only, which is all flock() needs, so that a file created by
// another user (the service) serves everyone; a new one is made writable by all whatever the
// umask, so that the other users can open it too.
int openLockFile(const std::string& path, std::string& problem) {
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) break;
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0666);
        if (fd >= 0) {
            fchmod(fd, 0666);
        } else if (errno != EEXIST) {
            break;  // EEXIST: another program made it meanwhile; open that one
        }
    }
    if (fd < 0) {
        problem = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        problem = S_ISDIR(status.st_mode)    ? "it is a folder, not a regular file"
                  : S_ISFIFO(status.st_mode) ? "it is a FIFO, not a regular file"
                                             : "it is not a regular file";
        return -1;
    }
    return fd;
}

// Polls, since flock() cannot wait with a time limit; the pause grows to 1 ms, well below the
// few milliseconds one access takes.
bool acquire(int fd, BoardLock::Clock::time_point deadline) {
    auto pause = std::chrono::microseconds(50);
    while (true) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return true;  // not lockable: go ahead
        const auto now = BoardLock::Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<BoardLock::Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
}

}  // namespace

BoardLock::~BoardLock() {
    if (fd_ >= 0) close(fd_);
    if (queueFd_ >= 0) close(queueFd_);
}

void BoardLock::setReporter(Reporter newReporter) {
    std::lock_guard lock(reporterMutex);
    reporter = std::move(newReporter);
}

std::string BoardLock::defaultFolder() {
    if (const char* chosen = std::getenv(kFolderVariable); chosen != nullptr && *chosen != '\0')
        return chosen;
    if (writableFolder("/run/lock")) return "/run/lock";
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); writableFolder(runtime))
        return runtime;
    return "/tmp";
}

std::string BoardLock::pathFor(std::string_view location) {
    const char* shared = std::getenv(kSharedSimulationVariable);
    if (location.starts_with("0-") && (shared == nullptr || *shared == '\0')) {
        // Made for this process alone, so nobody else can be holding them when it ends.
        static struct OwnFiles {
            std::mutex mutex;
            std::set<std::string> paths;
            ~OwnFiles() {
                for (const auto& path : paths) {
                    unlink(path.c_str());
                    unlink((path + ".queue").c_str());
                }
            }
        } own;
        const std::string path = defaultFolder() + "/bridgelink-board-sim" +
                                 std::to_string(getpid()) + "-" + std::string(location) + ".lock";
        std::lock_guard lock(own.mutex);
        own.paths.insert(path);
        return path;
    }
    return defaultFolder() + "/bridgelink-board-" + std::string(location) + ".lock";
}

void BoardLock::openFiles() {
    opened_ = true;
    std::string cause;
    std::string failed = path_;
    fd_ = openLockFile(path_, cause);
    if (fd_ >= 0) {
        failed = path_ + ".queue";
        queueFd_ = openLockFile(failed, cause);
    }
    if (fd_ >= 0 && queueFd_ >= 0) return;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    problem_ = "the board lock " + failed + " cannot be used (" + cause +
               "); accesses to this board are not serialised with other programs";
    report(problem_, problem_);
}

bool BoardLock::lock(Clock::time_point deadline) {
    if (!opened_) openFiles();
    if (fd_ < 0 || held_) return true;
    if (!acquire(queueFd_, deadline)) return false;
    held_ = acquire(fd_, deadline);
    flock(queueFd_, LOCK_UN);
    return held_;
}

void BoardLock::unlock() {
    if (!held_) return;
    flock(fd_, LOCK_UN);
    held_ = false;
}

}  // namespace thermbench
