// Scrape latency of thermctl serve's HTTP server while connections are held open against it:
// none, then 300 idle and 30 slowloris connections (a request started and never finished), on
// loopback, with the /metrics page of two boards with three sensors each. Then the resident
// memory before and after 10 MB of short header lines sent over 100 connections. Bounded: a
// fixed number of connections and scrapes, about ten seconds in all; prints its figures and ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board_poller.h"
#include "metrics.h"
#include "serve.h"
#include "simboard/usb_bus.h"

namespace {

using namespace thermctl;
using Clock = std::chrono::steady_clock;

// Returns a connected socket that the caller must close, or -1. The 5 s limit is set after
// connecting, so it bounds the later recv calls and not the connect.
int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// One scrape on a new connection, as Prometheus makes it; seconds, or a negative on failure.
double scrape(int port) {
    // The clock starts before connecting, so time spent waiting to be accepted counts as latency.
    const auto start = Clock::now();
    const int fd = connectTo(port);
    if (fd < 0) return -1;
    const std::string request =
        "GET /metrics HTTP/1.1\r\nHost: bench\r\nAccept: text/plain\r\nConnection: close\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[8192];
    // The request asks for the connection to be closed, so the end of the page shows as recv
    // returning 0; a timeout returns -1 and ends the loop too.
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;)
        answer.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    if (!answer.starts_with("HTTP/1.1 200")) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Scrapes run one after another. Failed ones are counted apart and leave no time behind, so the
// percentiles describe successes only.
void report(const char* what, int port, int count) {
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < count; ++i) {
        const double t = scrape(port);
        if (t < 0) {
            ++failed;
        } else {
            times.push_back(t);
        }
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        // The index rounds down: with 300 times, p99 is 0.99 * 299 = 296.01, hence element 296.
        // The empty case is caught first because size() - 1 would wrap around.
        return times.empty() ? 0.0 : times[static_cast<std::size_t>(q * (times.size() - 1))] * 1e3;
    };
    std::printf("%-40s %4d scrapes: p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  failed %d\n", what,
                count, at(0.5), at(0.99), times.empty() ? 0.0 : times.back() * 1e3, failed);
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // Skips the six characters of the label; atol then passes over the blanks and stops before
        // the unit.
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return 0;
}

}  // namespace

int main() {
    // The variable has to be set before configureFromEnvironment reads it.
    setenv(simboard::UsbBus::kBoardsVariable, "0,1", 1);
    simboard::UsbBus::process().configureFromEnvironment();
    MetricsStore store;
    std::vector<std::unique_ptr<BoardPoller>> pollers;
    for (int board = 0; board < 2; ++board) {
        pollers.push_back(std::make_unique<BoardPoller>(
            board,
            std::vector{thermbench::SensorModel::KT410, thermbench::SensorModel::KT420,
                        thermbench::SensorModel::KT430},
            store));
        // One cycle per board, run before the server starts, so the first scrape already finds
        // readings in the store.
        pollers.back()->cycle();
    }
    MetricsServer server(store);
    std::string error;
    // Port 0 lets the system pick a free port, which is why the number is asked for only after
    // binding.
    if (!server.bind({"127.0.0.1", 0}, error) || !server.start(error)) {
        std::fprintf(stderr, "scrape_under_load_bench: %s\n", error.c_str());
        return 1;
    }
    const int port = server.port();
    std::printf("page: %zu bytes\n", store.render().size());
    report("no other connections", port, 300);

    // Failed connections are kept as -1, so that index 300 stays the border between the idle and
    // the slowloris ones.
    std::vector<int> held;
    for (int i = 0; i < 300; ++i)
        held.push_back(connectTo(port));
    for (int i = 0; i < 30; ++i) {
        const int fd = connectTo(port);
        // The text stops inside a header value, with no blank line to end the request.
        const std::string start = "GET /metrics HTTP/1.1\r\nHost: bench\r\nX-Slow: ";
        send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        held.push_back(fd);
    }
    // Counts the connections that succeeded at this end; it does not show whether the server has
    // since dropped some.
    const long open = std::count_if(held.begin(), held.end(), [](int fd) { return fd >= 0; });
    std::printf("held open: %ld connections\n", open);
    report("300 idle + 30 slowloris held", port, 300);
    // The slowloris connections go on dribbling a byte each now and then.
    for (int round = 0; round < 3; ++round) {
        // Each byte lengthens the unfinished X-Slow value. MSG_NOSIGNAL keeps a connection closed
        // by the server from ending the process with SIGPIPE.
        for (std::size_t i = 300; i < held.size(); ++i)
            send(held[i], "a", 1, MSG_NOSIGNAL);
        report("... while they dribble", port, 50);
    }
    for (const int fd : held)
        close(fd);

    // Server and client share this process, so the figure includes the client's own buffers. It is
    // taken once the held connections are closed.
    const long before = residentKilobytes();
    std::string lines;
    // Adds distinct short headers up to 100 KiB; sent over 100 connections, that makes about 10
    // MB.
    for (int i = 0; lines.size() < 100 * 1024; ++i)
        lines += "X-" + std::to_string(i) + ": y\r\n";
    int refused = 0;
    for (int i = 0; i < 100; ++i) {
        const int fd = connectTo(port);
        const std::string start = "GET /metrics HTTP/1.1\r\nHost: bench\r\n";
        send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
        char chunk[256];
        const ssize_t n = recv(fd, chunk, sizeof chunk - 1, 0);
        // Looks for the status code in the first chunk only. A reset or a timeout gives n < 0 and
        // is not counted as refused.
        if (n > 0 &&
            std::string(chunk, static_cast<std::size_t>(n)).find(" 431 ") != std::string::npos)
            ++refused;
        close(fd);
    }
    report("after 10 MB of header lines", port, 100);
    std::printf("header floods answered 431: %d of 100\n", refused);
    std::printf("resident memory: %ld kB before the floods, %ld kB after\n", before,
                residentKilobytes());
    server.stop();
    return 0;
}
