#include "serve.h"

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "bridgelink_binding.h"
#include "cli.h"

namespace thermctl {

using namespace thermbench;

namespace {

// Requests are a line and a few headers; anything with a body is refused.
constexpr std::size_t kMaxPayload = 1024;
constexpr std::size_t kServerThreads = 2;

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;  // an IPv6 address needs brackets
    }
    const auto port = tools::parseNumber(text.substr(colon + 1), 0, 65535);
    if (!port || text.substr(colon + 1).starts_with("0x")) return std::nullopt;
    return ListenAddress{std::string(host), static_cast<int>(*port)};
}

Scheduler::Scheduler(std::vector<std::unique_ptr<BoardPoller>> pollers,
                     std::chrono::steady_clock::duration interval)
    : pollers_(std::move(pollers)), interval_(interval) {}

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::start() {
    thread_ = std::thread([this] { run(); });
}

void Scheduler::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Scheduler::run() {
    auto due = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        for (auto& poller : pollers_)
            poller->cycle();
        lock.lock();
        const auto now = std::chrono::steady_clock::now();
        due += interval_;
        if (due <= now) due += ((now - due) / interval_ + 1) * interval_;
        wake_.wait_until(lock, due, [this] { return stopping_; });
    }
}

MetricsServer::MetricsServer(const MetricsStore& store)
    : store_(store), server_(std::make_unique<httplib::Server>()) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server_->set_payload_max_length(kMaxPayload);
    server_->set_read_timeout(5, 0);
    server_->set_write_timeout(5, 0);
    server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(store_.render(), "text/plain; version=0.0.4; charset=utf-8");
    });
}

MetricsServer::~MetricsServer() {
    stop();
}

bool MetricsServer::bind(const ListenAddress& address, std::string& error) {
    if (address.port == 0) {
        port_ = server_->bind_to_any_port(address.host.c_str());
        if (port_ > 0) return true;
    } else if (server_->bind_to_port(address.host.c_str(), address.port)) {
        port_ = address.port;
        return true;
    }
    error = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
            " (address in use, not local, or not permitted)";
    return false;
}

void MetricsServer::start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void MetricsServer::stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

int runServe(const ServeOptions& options) {
    // A board or sensor named twice would give each series twice, which Prometheus refuses.
    std::vector<int> devices;
    for (const int device : options.devices) {
        if (std::find(devices.begin(), devices.end(), device) == devices.end())
            devices.push_back(device);
    }
    if (devices.empty()) {
        BridgelinkBinding binding;
        for (const auto& device : binding.deviceReport().devices) {
            if (device.deviceIndex >= 0) devices.push_back(device.deviceIndex);
        }
        // Boards present that cannot be used are told about, with the fix, but do not stop
        // the others.
        const auto diagnosis = binding.diagnosis();
        if (devices.empty()) {
            std::fprintf(stderr, "thermctl: no boards found; name them with --device N\n");
            if (!diagnosis.empty()) std::fprintf(stderr, "thermctl: %s", diagnosis.c_str());
            return 1;
        }
        if (!diagnosis.empty()) std::fprintf(stderr, "thermctl: %s", diagnosis.c_str());
    }
    std::vector<SensorModel> sensors;
    for (const auto sensor : options.sensors) {
        if (std::find(sensors.begin(), sensors.end(), sensor) == sensors.end())
            sensors.push_back(sensor);
    }
    if (sensors.empty()) sensors = {SensorModel::KT410, SensorModel::KT420, SensorModel::KT430};

    // Signals are taken by sigwait() below, never by a handler on some worker thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    MetricsStore store;
    std::vector<std::unique_ptr<BoardPoller>> pollers;
    for (const int device : devices)
        pollers.push_back(std::make_unique<BoardPoller>(device, sensors, store));

    MetricsServer server(store);
    std::string error;
    if (!server.bind(options.listen, error)) {
        std::fprintf(stderr, "thermctl: %s\n", tools::printable(error).c_str());
        return 1;
    }
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.intervalSeconds));
    Scheduler scheduler(std::move(pollers), interval);
    scheduler.start();
    server.start();
    const bool bracket = options.listen.host.find(':') != std::string::npos;
    std::printf("thermctl: serving http://%s%s%s:%d/metrics for %zu board(s)\n", bracket ? "[" : "",
                options.listen.host.c_str(), bracket ? "]" : "", server.port(), devices.size());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    scheduler.stop();
    return signal == SIGINT ? 130 : 0;
}

}  // namespace thermctl
