/*
 * Reads a small file whole under a size limit, and walks a path upwards to see whether root alone
 * controls it. The reader opens first and then examines the open descriptor, so the file tested is
 * the file read. Neither function keeps state between calls; failures come back as text.
 */
#include "small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace hostscope {

ReadOutcome readSmallFile(const std::string& path, off_t limit, std::string& text,
                          std::string& error, int& cause) {
    cause = 0;
    const auto systemError = [&](const std::string& what) {
        cause = errno;
        error = what + ": " + std::strerror(cause);
        return ReadOutcome::Failed;
    };
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is no folder, so the file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return ReadOutcome::Missing;
        return systemError("cannot read " + path);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
        const bool regular = S_ISREG(info.st_mode);
        close(fd);
        error = path + (regular ? " is too large" : " is not a regular file");
        return ReadOutcome::Failed;
    }
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is built before close(), which may overwrite errno.
            const ReadOutcome failed = systemError("cannot read " + path);
            close(fd);
            return failed;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        // Checked after each chunk, so a string that starts empty never holds more than `limit` +
        // 4096 bytes.
        if (text.size() > static_cast<std::size_t>(limit)) {
            close(fd);
            error = path + " is too large";  // it grew while being read
            return ReadOutcome::Failed;
        }
    }
    close(fd);
    return ReadOutcome::Read;
}

std::string notRootControlled(const std::string& path) {
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return path + ": " + std::strerror(errno);
    std::string at = resolved;
    for (;;) {
        struct stat info {};
        if (lstat(at.c_str(), &info) != 0) return at + ": " + std::strerror(errno);
        if (info.st_uid != 0)
            return at + " belongs to uid " + std::to_string(info.st_uid) + ", not to root";
        // Group root is root; a sticky folder keeps others from replacing root's names in it.
        const bool othersWrite =
            (info.st_mode & S_IWOTH) != 0 || ((info.st_mode & S_IWGRP) != 0 && info.st_gid != 0);
        if (othersWrite && !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0))
            return at + " is writable by others than root";
        if (at == "/") return {};
        // Drops the last name: "/etc/os-release" becomes "/etc", and "/etc" becomes empty, which
        // stands for "/", the last folder checked.
        at.resize(at.rfind('/'));
        if (at.empty()) at = "/";
    }
}

bool runningAsRoot() {
    // The effective id decides, so a set-user-ID root program counts as root whoever starts it.
    return geteuid() == 0;
}

}  // namespace hostscope
