// thermctl serve: the monitoring cycle of the chosen sensors on every chosen board at a fixed
// interval, one acquisition thread per board, and GET /metrics for Prometheus.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board_poller.h"
#include "metrics.h"

namespace httplib {
class Server;
}

namespace thermctl {

struct ListenAddress {
    std::string host;  // "127.0.0.1", "::1", "0.0.0.0"
    int port = 0;      // 0: any free port
};

// "HOST:PORT", "[IPV6]:PORT"; nullopt when malformed.
std::optional<ListenAddress> parseListenAddress(std::string_view text);

// Runs the pollers one after the other at each tick, on one thread: the bridge library opens
// a board exclusively for each request and lists every board while doing so, so requests to
// two boards at once would hide each board from the other's listing. Ticks that a long cycle
// overran are skipped, not queued.
class Scheduler {
  public:
    Scheduler(std::vector<std::unique_ptr<BoardPoller>> pollers,
              std::chrono::steady_clock::duration interval);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void start();
    // Lets the running cycle end, then joins.
    void stop();

  private:
    void run();

    std::vector<std::unique_ptr<BoardPoller>> pollers_;
    std::chrono::steady_clock::duration interval_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

// GET /metrics and nothing else, with bounded requests and a small thread pool.
class MetricsServer {
  public:
    explicit MetricsServer(const MetricsStore& store);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds the address; false with the reason in error.
    bool bind(const ListenAddress& address, std::string& error);
    int port() const { return port_; }
    // Serves on a thread of its own until stop().
    void start();
    void stop();

  private:
    const MetricsStore& store_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

struct ServeOptions {
    ListenAddress listen{"127.0.0.1", 9875};
    double intervalSeconds = 1.0;
    std::vector<int> devices;                      // empty: every usable board present
    std::vector<thermbench::SensorModel> sensors;  // empty: all three
};

// The whole command: picks the boards, binds, serves until SIGINT or SIGTERM. Returns the exit
// status (0 after SIGTERM, 130 after SIGINT, 1 when it cannot start).
int runServe(const ServeOptions& options);

}  // namespace thermctl
