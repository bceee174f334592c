// thermctl serve: the monitoring cycle of the chosen sensors on every chosen board at a fixed
// interval, one acquisition thread per board, and GET /metrics for Prometheus.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "board_poller.h"
#include "metrics.h"
#include "web_config.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace thermctl {

struct ListenAddress {
    std::string host;  // "127.0.0.1", "::1", "0.0.0.0", "localhost"
    int port = 0;      // 0: any free port
};

// "HOST:PORT", "[IPV6]:PORT"; nullopt when malformed.
std::optional<ListenAddress> parseListenAddress(std::string_view text);

// Runs each poller on a thread of its own at the interval, so that a board that stalls (held by
// another program, or slow) never delays another board's cycle. Requests of each poller are
// pinned to its board, so boards polled at the same time do not hide each other. Ticks that a
// long cycle overran are skipped, not queued.
class Scheduler {
  public:
    Scheduler(std::vector<std::unique_ptr<BoardPoller>> pollers,
              std::chrono::steady_clock::duration interval);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    void start();
    // A board found while serving: polled from now on, on a thread of its own.
    void add(std::unique_ptr<BoardPoller> poller);
    // Lets the running cycles end, then joins.
    void stop();

  private:
    void run(BoardPoller& poller);

    std::vector<std::unique_ptr<BoardPoller>> pollers_;
    std::chrono::steady_clock::duration interval_;
    std::vector<std::thread> threads_;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

// How many connections a server takes and how long it waits for a request.
struct ServerLimits {
    unsigned maxConnections = 2048;
    unsigned maxConnectionsPerAddress = 512;
    // A request (and, with TLS, the handshake before it) must arrive whole within this time from
    // the connection's start or from the previous answer on it, however slowly it trickles.
    std::chrono::milliseconds requestTimeout{10000};
    // Password checks waiting for a hashing thread; more are answered 503 at once.
    unsigned maxPendingChecks = 64;
};

// GET (and HEAD) /metrics and nothing else, on an event-driven server: idle or slow connections
// cost a little memory each and never hold up a scrape. Requests are bounded in size and in
// time, bodies are refused. At the connection cap, the connections that have waited longest
// without a whole request are closed to make room for new ones. With a web configuration: TLS
// only, and HTTP basic authentication against bcrypt hashes, hashed on threads of their own so
// that wrong passwords never hold up a scrape.
class MetricsServer {
  public:
    // Request line and headers of one request, with room for the server's own bookkeeping.
    static constexpr std::size_t kConnectionMemory = 16 * 1024;
    static constexpr unsigned kIdleTimeoutSeconds = 10;
    static constexpr unsigned kHashingThreads = 2;

    explicit MetricsServer(const MetricsStore& store, WebConfig config = {},
                           ServerLimits limits = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // Binds and listens; false with the reason in error ("address in use", ...).
    bool bind(const ListenAddress& address, std::string& error);
    int port() const { return port_; }
    // Serves on threads of its own until stop(); false with the reason in error.
    bool start(std::string& error);
    void stop();

    // Answers one request; for the server's C callback.
    int answer(MHD_Connection* connection, const char* url, const char* method,
               void** requestState);

    struct Connections;  // the connections open, for the reaper and the cap
    struct Hashing;      // password checks waiting and their threads

  private:
    const MetricsStore& store_;
    WebConfig config_;
    ServerLimits limits_;
    std::unique_ptr<PasswordCheck> passwords_;
    std::unique_ptr<Connections> connections_;
    std::unique_ptr<Hashing> hashing_;
    MHD_Daemon* daemon_ = nullptr;
    int socket_ = -1;
    int port_ = 0;
};

// True for 127.0.0.0/8, ::1 and names that resolve only to them.
bool isLoopback(const std::string& host);

struct ServeOptions {
    ListenAddress listen{"127.0.0.1", 9875};
    double intervalSeconds = 1.0;
    std::vector<int> devices;  // empty: every usable board present, and those plugged in later
    std::vector<std::string> locations;            // boards named by USB location, labelled by it
    std::vector<std::string> serials;              // boards named by serial number, labelled by it
    std::vector<thermbench::SensorModel> sensors;  // empty: all three
    std::optional<std::string> webConfigFile;
};

// How often serve looks for boards plugged in, when it follows every board. A board with a
// serial number is followed by it, labelled by it, wherever it is plugged.
inline constexpr std::chrono::seconds kRescanInterval{2};

// The whole command: picks the boards, binds, serves until SIGINT or SIGTERM. Returns the exit
// status (0 after SIGTERM, 130 after SIGINT, 1 when it cannot start). With no board present it
// serves all the same and takes boards as they are plugged in.
int runServe(const ServeOptions& options);

}  // namespace thermctl
