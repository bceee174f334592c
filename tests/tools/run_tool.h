// Runs a command-line tool and captures what it prints and how it exits.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace tooltest {

struct Run {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Through the shell, with BRIDGELINK_SIM cleared unless `environment` sets it.
inline Run runTool(const std::string& tool, const std::string& arguments,
                   const std::string& environment = "") {
    char errPath[] = "/tmp/tool-test-XXXXXX";
    const int errFd = mkstemp(errPath);
    close(errFd);
    const std::string command = "env -u BRIDGELINK_SIM " + environment + " " + tool + " " +
                                arguments + " 2>" + errPath + " </dev/null";
    Run run;
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        run.out.append(chunk, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errFile(errPath);
    run.err.assign(std::istreambuf_iterator<char>(errFile), {});
    unlink(errPath);
    return run;
}

}  // namespace tooltest
