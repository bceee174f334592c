#include "output_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace common {

namespace {

const char* checkedProgram = "";
int earlierCause = 0;  // errno of a failed write seen by outputFailed()

void checkOutput() {
    // An earlier failed write leaves the error flag; the flush shows what is still pending.
    errno = 0;
    const bool earlier = std::ferror(stdout) != 0;
    bool failed = std::fflush(stdout) != 0 || earlier;
    int cause = errno != 0 ? errno : earlierCause;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        cause = errno;
    }
    if (!failed) return;
    if (cause != 0) {
        std::fprintf(stderr, "%s: cannot write standard output: %s\n", checkedProgram,
                     std::strerror(cause));
    } else {
        std::fprintf(stderr, "%s: cannot write standard output\n", checkedProgram);
    }
    _exit(1);
}

}  // namespace

void checkOutputAtExit(const char* program) {
    checkedProgram = program;
    std::atexit(checkOutput);
}

bool outputFailed() {
    if (std::ferror(stdout) == 0) return false;
    if (earlierCause == 0) earlierCause = errno;
    return true;
}

}  // namespace common
