#include "line_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_check.h"

namespace thermctl {

LineSink::LineSink(const std::optional<std::string>& path) : path_(path.value_or("")) {
    if (!path) return;
    // Non-blocking, so that opening a FIFO never waits for a reader.
    fd_ = open(path->c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return;
    }
    struct stat status {};
    if (fstat(fd_, &status) != 0) {
        error_ = std::strerror(errno);
        close(fd_);
        fd_ = -1;
        return;
    }
    if (S_ISFIFO(status.st_mode)) {
        // Opened for reading too, the FIFO would have this program as its reader and swallow
        // every line; write-only, the open fails with no reader at the other end.
        close(fd_);
        fd_ = open(path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            error_ = errno == ENXIO ? "no program reads this FIFO" : std::strerror(errno);
            return;
        }
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (!S_ISREG(status.st_mode)) {
        // A pipe or a terminal: written as it comes, nothing to check or cut.
        regular_ = false;
        return;
    }
    size_ = status.st_size;
    cutTornLine();
}

LineSink::~LineSink() {
    if (fd_ >= 0) close(fd_);
}

std::string LineSink::firstLine() const {
    if (!regular_ || size_ == 0) return {};
    std::string line(static_cast<std::size_t>(std::min<off_t>(size_, 4096)), '\0');
    const ssize_t n = pread(fd_, line.data(), line.size(), 0);
    line.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return line.substr(0, line.find('\n'));
}

bool LineSink::write(const std::string& line) {
    if (path_.empty()) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return !common::outputFailed();
    }
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = n < 0 ? std::strerror(errno) : "nothing written";
            if (regular_ && done > 0) ftruncate(fd_, size_);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += static_cast<off_t>(done);
    return true;
}

// A run that ended on a full disk before this fix may have left half a line.
void LineSink::cutTornLine() {
    if (size_ == 0) return;
    char last = '\n';
    if (pread(fd_, &last, 1, size_ - 1) != 1 || last == '\n') return;
    off_t end = size_;
    char chunk[4096];
    while (end > 0) {
        const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof chunk));
        const ssize_t n = pread(fd_, chunk, static_cast<std::size_t>(end - from), from);
        if (n <= 0) return;
        for (ssize_t i = n - 1; i >= 0; --i) {
            if (chunk[i] == '\n') {
                size_ = from + i + 1;
                ftruncate(fd_, size_);
                return;
            }
        }
        end = from;
    }
    size_ = 0;
    ftruncate(fd_, 0);
}

}  // namespace thermctl
