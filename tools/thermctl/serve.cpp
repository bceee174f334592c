#include "serve.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "bridgelink_binding.h"
#include "cli.h"

namespace thermctl {

using namespace thermbench;

namespace {

constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr unsigned kServerThreads = 2;
// Descriptors kept for the program's own files (boards, lock files, logs).
constexpr rlim_t kReservedDescriptors = 64;

using Clock = std::chrono::steady_clock;

// One request being answered; MHD keeps it between the calls for the request.
struct RequestState {
    enum class Verdict { None, Waiting, Pass, Fail, Busy };
    // Set by a hashing thread before it resumes the connection, read by the server's thread.
    std::atomic<Verdict> verdict = Verdict::None;
};

MHD_Result queueText(MHD_Connection* connection, unsigned status, const std::string& text,
                     bool close) {
    MHD_Response* response = MHD_create_response_from_buffer(
        text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            status == MHD_HTTP_OK ? kContentType : "text/plain; charset=utf-8");
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result onRequest(void* server, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char*, size_t*, void** requestState) {
    return static_cast<MetricsServer*>(server)->answer(connection, url, method, requestState)
               ? MHD_YES
               : MHD_NO;
}

std::optional<sockaddr_storage> resolve(const ListenAddress& address, socklen_t& length,
                                        std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int status = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
        status != 0) {
        error = "cannot resolve " + address.host + ": " + gai_strerror(status);
        return std::nullopt;
    }
    sockaddr_storage storage{};
    std::memcpy(&storage, found->ai_addr, found->ai_addrlen);
    length = found->ai_addrlen;
    freeaddrinfo(found);
    return storage;
}

bool loopbackAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// Idle connections each hold a descriptor: take what the system allows.
// The items in their order, each once.
template <typename T>
std::vector<T> withoutRepeats(const std::vector<T>& items) {
    std::vector<T> once;
    for (const auto& item : items) {
        if (std::find(once.begin(), once.end(), item) == once.end()) once.push_back(item);
    }
    return once;
}

// Two boards with one serial number (a firmware that gives every board the same) cannot be told
// apart by it: they are followed by location.
bool sharedSerial(const bridgelink::DeviceReport& report, const std::string& serial) {
    if (serial.empty()) return false;
    return std::count_if(report.devices.begin(), report.devices.end(), [&](const auto& device) {
               return device.deviceIndex >= 0 && bridgelink::ownSerial(device) == serial;
           }) > 1;
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

struct MetricsServer::Connections {
    struct Entry {
        int fd;
        Clock::time_point since;  // opened, or last answered
        bool inRequest = false;
        bool closing = false;
    };

    explicit Connections(ServerLimits limits) : limits(limits) {}

    Entry* opened(int fd) {
        auto* entry = new Entry{fd, Clock::now()};
        std::lock_guard lock(mutex);
        open.insert(entry);
        ++live;
        // Over the cap: the connection that has waited longest without a whole request gives
        // way, so that a scraper always gets in; when every one is busy, the newcomer goes.
        while (live > limits.maxConnections) {
            Entry* oldest = nullptr;
            for (Entry* other : open) {
                if (other != entry && !other->closing && !other->inRequest &&
                    (oldest == nullptr || other->since < oldest->since))
                    oldest = other;
            }
            closeLocked(oldest != nullptr ? oldest : entry);
        }
        return entry;
    }

    // MHD tells of the close before it closes the descriptor, so the reaper never shuts down a
    // descriptor that has been reused.
    void closed(Entry* entry) {
        std::lock_guard lock(mutex);
        open.erase(entry);
        if (!entry->closing) --live;
        delete entry;
    }

    void requestStarted(Entry* entry) {
        std::lock_guard lock(mutex);
        entry->inRequest = true;
    }

    void requestDone(Entry* entry) {
        std::lock_guard lock(mutex);
        entry->inRequest = false;
        entry->since = Clock::now();
    }

    // Shutting the socket down wakes the server, which then closes the connection itself.
    void closeLocked(Entry* entry) {
        shutdown(entry->fd, SHUT_RDWR);
        entry->closing = true;
        --live;
    }

    void start() {
        reaper = std::thread([this] { reap(); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (reaper.joinable()) reaper.join();
    }

    void reap() {
        const auto period =
            std::max<Clock::duration>(limits.requestTimeout / 8, std::chrono::milliseconds(20));
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, period, [this] { return stopping; })) {
            const auto now = Clock::now();
            for (Entry* entry : open) {
                if (!entry->closing && !entry->inRequest &&
                    now - entry->since >= limits.requestTimeout)
                    closeLocked(entry);
            }
        }
    }

    ServerLimits limits;
    std::mutex mutex;
    std::unordered_set<Entry*> open;
    std::size_t live = 0;  // open and not being closed
    std::thread reaper;
    std::condition_variable wake;
    bool stopping = false;
};

// The newest check goes first: a scraper arriving while guesses are queued waits for one hash
// at most, never for the queue. When the room is full, the check waiting longest is answered
// 503 to make room; so is one that waited kMaxWait.
struct MetricsServer::Hashing {
    static constexpr std::chrono::seconds kMaxWait{10};

    struct Job {
        MHD_Connection* connection;
        RequestState* state;
        std::string user;
        std::string password;
        Clock::time_point queued;
    };

    Hashing(PasswordCheck& passwords, unsigned maxPending)
        : passwords(passwords), maxPending(maxPending) {}

    void start() {
        for (unsigned i = 0; i < MetricsServer::kHashingThreads; ++i)
            threads.emplace_back([this] { run(); });
    }

    // Drains the checks waiting, so that every suspended connection is resumed.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }

    // A place among the checks waiting or running, taken before the connection is suspended;
    // false when every place is taken by a check being hashed.
    bool reserve() {
        std::lock_guard lock(mutex);
        if (stopping) return false;
        if (outstanding < maxPending) {
            ++outstanding;
            return true;
        }
        if (jobs.empty()) return false;
        refuse(jobs.back());  // its place goes to the newcomer
        jobs.pop_back();
        return true;
    }

    void submit(Job job) {
        job.queued = Clock::now();
        {
            std::lock_guard lock(mutex);
            jobs.push_front(std::move(job));
        }
        wake.notify_one();
    }

    static void refuse(Job& job) {
        std::fill(job.password.begin(), job.password.end(), '\0');
        job.state->verdict = RequestState::Verdict::Busy;
        MHD_resume_connection(job.connection);
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            while (!jobs.empty() && Clock::now() - jobs.back().queued > kMaxWait) {
                refuse(jobs.back());
                jobs.pop_back();
                --outstanding;
            }
            if (jobs.empty()) continue;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            const bool ok = passwords.check(job.user, job.password);
            std::fill(job.password.begin(), job.password.end(), '\0');
            job.state->verdict = ok ? RequestState::Verdict::Pass : RequestState::Verdict::Fail;
            MHD_resume_connection(job.connection);
            lock.lock();
            --outstanding;
        }
    }

    PasswordCheck& passwords;
    unsigned maxPending;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;      // newest first
    unsigned outstanding = 0;  // reserved, queued or being hashed
    std::vector<std::thread> threads;
    bool stopping = false;
};

namespace {

void onConnection(void* cls, MHD_Connection* connection, void** socketContext,
                  MHD_ConnectionNotificationCode code) {
    auto* connections = static_cast<MetricsServer::Connections*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socketContext = connections->opened(info != nullptr ? info->connect_fd : -1);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketContext != nullptr) {
        connections->closed(static_cast<MetricsServer::Connections::Entry*>(*socketContext));
        *socketContext = nullptr;
    }
}

MetricsServer::Connections::Entry* entryOf(MHD_Connection* connection) {
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<MetricsServer::Connections::Entry*>(info->socket_context)
                           : nullptr;
}

void onCompleted(void* cls, MHD_Connection* connection, void** requestState,
                 MHD_RequestTerminationCode) {
    delete static_cast<RequestState*>(*requestState);
    *requestState = nullptr;
    if (auto* entry = entryOf(connection))
        static_cast<MetricsServer::Connections*>(cls)->requestDone(entry);
}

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
    const auto port = common::parseNumber(text.substr(colon + 1), 0, 65535);
    if (!port || text.substr(colon + 1).starts_with("0x")) return std::nullopt;
    return ListenAddress{std::string(host), static_cast<int>(*port)};
}

bool isLoopback(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    bool loopback = found != nullptr;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next)
        loopback = loopback && loopbackAddress(entry->ai_addr);
    freeaddrinfo(found);
    return loopback;
}

Scheduler::Scheduler(std::vector<std::unique_ptr<BoardPoller>> pollers,
                     std::chrono::steady_clock::duration interval)
    : pollers_(std::move(pollers)), interval_(interval) {}

Scheduler::~Scheduler() {
    stop();
}

void Scheduler::start() {
    std::lock_guard lock(mutex_);
    started_ = true;
    for (auto& poller : pollers_)
        threads_.emplace_back([this, board = poller.get()] { run(*board); });
}

void Scheduler::add(std::unique_ptr<BoardPoller> poller) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    pollers_.push_back(std::move(poller));
    if (started_) threads_.emplace_back([this, board = pollers_.back().get()] { run(*board); });
}

void Scheduler::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

void Scheduler::run(BoardPoller& poller) {
    auto due = std::chrono::steady_clock::now();
    std::optional<FailureReason> previous;
    bool first = true;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        poller.cycle();
        // The service's log tells when a board goes down, why, and when it is back.
        const auto failure = poller.lastFailure();
        if (failure != previous && !(first && !failure)) {
            const std::string where =
                poller.location().empty() ? "" : " (USB " + poller.location() + ")";
            if (failure) {
                std::fprintf(stderr, "thermctl: board %s%s down: %s\n",
                             common::printable(poller.label()).c_str(), where.c_str(),
                             reasonText(*failure));
            } else {
                std::fprintf(stderr, "thermctl: board %s%s up\n",
                             common::printable(poller.label()).c_str(), where.c_str());
            }
        }
        previous = failure;
        first = false;
        lock.lock();
        const auto now = std::chrono::steady_clock::now();
        due += interval_;
        if (due <= now) due += ((now - due) / interval_ + 1) * interval_;
        wake_.wait_until(lock, due, [this] { return stopping_; });
    }
}

MetricsServer::MetricsServer(const MetricsStore& store, WebConfig config, ServerLimits limits)
    : store_(store),
      config_(std::move(config)),
      limits_(limits),
      connections_(std::make_unique<Connections>(limits)) {
    if (config_.authentication()) {
        passwords_ = std::make_unique<PasswordCheck>(config_.users);
        hashing_ = std::make_unique<Hashing>(*passwords_, limits_.maxPendingChecks);
    }
}

MetricsServer::~MetricsServer() {
    stop();
    if (socket_ >= 0) close(socket_);
}

bool MetricsServer::bind(const ListenAddress& address, std::string& error) {
    socklen_t length = 0;
    const auto resolved = resolve(address, length, error);
    if (!resolved) return false;
    const auto* where = reinterpret_cast<const sockaddr*>(&*resolved);
    const std::string shown = address.host + ":" + std::to_string(address.port);
    socket_ = socket(where->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) {
        error = "cannot listen on " + shown + ": " + std::strerror(errno);
        return false;
    }
    // Restarts go through connections still in TIME_WAIT; unlike SO_REUSEPORT this never lets
    // a second server take the same port.
    const int on = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket_, where, length) != 0 || listen(socket_, 128) != 0) {
        const int cause = errno;
        error = "cannot listen on " + shown + ": " +
                (cause == EADDRINUSE ? std::string("address in use") : std::strerror(cause));
        close(socket_);
        socket_ = -1;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return true;
}

bool MetricsServer::start(std::string& error) {
    raiseDescriptorLimit();
    // Connections stay within the descriptors the process may open, with room for its own
    // files: at the limit, accept() would fail at once and again, and the server would spin.
    if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const auto room = limit.rlim_cur > kReservedDescriptors * 2
                              ? limit.rlim_cur - kReservedDescriptors
                              : limit.rlim_cur / 2;
        limits_.maxConnections =
            static_cast<unsigned>(std::min<rlim_t>(limits_.maxConnections, room * 8 / 9));
        connections_->limits = limits_;
    }
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (config_.tls()) flags |= MHD_USE_TLS;
    // The socket is ours, so MHD must not close it; it is handed over by number.
    const int listening = dup(socket_);
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_LISTEN_SOCKET, listening, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, kServerThreads, nullptr},
        // Room above the cap for the connections being closed to keep to it.
        {MHD_OPTION_CONNECTION_LIMIT, limits_.maxConnections + limits_.maxConnections / 8 + 16,
         nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.maxConnectionsPerAddress, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection),
         connections_.get()},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), connections_.get()},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, nullptr},
    };
    if (config_.tls()) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, config_.certificatePem.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, config_.keyPem.data()});
        // TLS 1.2 and later, as Prometheus exporters default to.
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                           const_cast<char*>("NORMAL:-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1")});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    connections_->start();
    if (hashing_) hashing_->start();
    daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, this, MHD_OPTION_ARRAY,
                               options.data(), MHD_OPTION_END);
    if (daemon_ == nullptr) {
        if (hashing_) hashing_->stop();
        connections_->stop();
        close(listening);
        error = config_.tls() ? "the HTTPS server does not start (is TLS support installed?)"
                              : "the HTTP server does not start";
        return false;
    }
    return true;
}

void MetricsServer::stop() {
    if (daemon_ == nullptr) return;
    if (hashing_) hashing_->stop();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    connections_->stop();
}

int MetricsServer::answer(MHD_Connection* connection, const char* url, const char* method,
                          void** requestState) {
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    // "Content-Length: 0" announces no body.
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const bool hasBody = (length != nullptr && std::strcmp(length, "0") != 0) ||
                         MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                     MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
    auto* state = static_cast<RequestState*>(*requestState);
    if (state == nullptr) {
        state = new RequestState;
        *requestState = state;
        // The request is whole: the reaper's clock stops until it is answered.
        if (auto* entry = entryOf(connection)) connections_->requestStarted(entry);
        // A request with a body, or with a method that has no business here, is answered
        // before its body is read, and its connection closed. Any other request is answered at
        // the second call, once the request is complete, so that the connection can stay open
        // for the next.
        if (!((get || head) && !hasBody) && !passwords_) {
            if (!get && !head)
                return queueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed\n",
                                 true);
            return queueText(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Request body refused\n",
                             true);
        }
        if (!hasBody) return MHD_YES;
    }
    if (passwords_) {
        using Verdict = RequestState::Verdict;
        bool submitted = false;
        if (state->verdict == Verdict::None) {
            char* password = nullptr;
            char* user = MHD_basic_auth_get_username_password(connection, &password);
            std::optional<bool> known = false;
            if (user != nullptr && password != nullptr)
                known = passwords_->remembered(user, password);
            if (known) {
                state->verdict = *known ? Verdict::Pass : Verdict::Fail;
            } else if (hashing_->reserve()) {
                // Hashed on a thread of its own; the connection sleeps until the verdict.
                state->verdict = Verdict::Waiting;
                MHD_suspend_connection(connection);
                hashing_->submit({connection, state, user, password, {}});
                submitted = true;
            } else {
                state->verdict = Verdict::Busy;
            }
            if (user != nullptr) MHD_free(user);
            if (password != nullptr) {
                std::memset(password, 0, std::strlen(password));
                MHD_free(password);
            }
        }
        // Once submitted, the verdict is read at the call after the resume, never in this one:
        // a quick hash may already have resumed the connection.
        if (submitted || state->verdict == Verdict::Waiting) return MHD_YES;
        if (state->verdict == Verdict::Busy) {
            return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                             "Too many password checks waiting\n", true);
        }
        if (state->verdict == Verdict::Fail) {
            const std::string text = "Unauthorized\n";
            MHD_Response* response = MHD_create_response_from_buffer(
                text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
            if (response == nullptr) return MHD_NO;
            if (hasBody) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
            const MHD_Result result =
                MHD_queue_basic_auth_fail_response(connection, "thermctl", response);
            MHD_destroy_response(response);
            return result == MHD_YES;
        }
    }
    if (!get && !head)
        return queueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed\n", true);
    if (hasBody)
        return queueText(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Request body refused\n", true);
    if (std::strcmp(url, "/metrics") != 0)
        return queueText(connection, MHD_HTTP_NOT_FOUND, "Not Found\n", false);
    return queueText(connection, MHD_HTTP_OK, store_.render(), false) == MHD_YES;
}

int runServe(const ServeOptions& options) {
    WebConfig config;
    if (options.webConfigFile) {
        std::string error;
        auto loaded = loadWebConfig(*options.webConfigFile, error);
        if (!loaded) {
            std::fprintf(stderr, "thermctl: %s\n", error.c_str());
            return 1;
        }
        config = std::move(*loaded);
    }
    {
        // A name that does not resolve is told as such, not as an address beyond this machine.
        std::string error;
        socklen_t length = 0;
        if (!resolve(options.listen, length, error)) {
            std::fprintf(stderr, "thermctl: %s\n", common::printable(error).c_str());
            return 1;
        }
    }
    // Readings leave this machine only encrypted and to those who may see them.
    if (!isLoopback(options.listen.host) && !(config.tls() && config.authentication())) {
        std::fprintf(stderr,
                     "thermctl: serving on %s, beyond this machine, needs TLS and basic "
                     "authentication: give --web.config.file with tls_server_config and "
                     "basic_auth_users, or listen on 127.0.0.1\n",
                     options.listen.host.c_str());
        return 1;
    }

    // A board or sensor named twice would give each series twice, which Prometheus refuses.
    std::vector<int> devices = withoutRepeats(options.devices);
    const std::vector<std::string> serials = withoutRepeats(options.serials);
    // Every board present at start is claimed: a board named by a number that is missing now
    // can only be one plugged in later.
    const bool followAll = devices.empty() && options.locations.empty() && serials.empty();
    auto claims = std::make_shared<BoardClaims>();
    std::vector<std::string> locations(devices.size());
    std::vector<std::string> serialOf(devices.size());
    // Boards followed by serial number: those named so, and when following every board those
    // whose serial number no other board shares.
    std::vector<std::pair<std::string, std::string>> bySerial;  // serial, location
    for (const auto& serial : serials)
        bySerial.emplace_back(serial, "");
    {
        BridgelinkBinding binding;
        const auto report = binding.deviceReport();
        for (const auto& device : report.devices) {
            if (device.deviceIndex < 0) continue;
            const std::string location = bridgelink::portPathText(device);
            claims->locations.insert(location);
            const std::string serial = bridgelink::ownSerial(device);
            if (followAll && !serial.empty() && !sharedSerial(report, serial)) {
                bySerial.emplace_back(serial, location);
            } else if (followAll) {
                devices.push_back(device.deviceIndex);
                locations.push_back(location);
                serialOf.push_back(serial);
            }
            for (std::size_t i = 0; i < devices.size() && !followAll; ++i) {
                if (device.deviceIndex == devices[i]) {
                    locations[i] = location;
                    serialOf[i] = serial;
                }
            }
        }
        // Boards present that cannot be used are told about, with the fix, but do not stop
        // the others; with none, serve waits for them.
        const auto diagnosis = binding.diagnosis();
        if (devices.empty() && bySerial.empty() && options.locations.empty())
            std::fprintf(stderr,
                         "thermctl: no boards found yet; serving until they are plugged in\n");
        if (!diagnosis.empty()) std::fprintf(stderr, "thermctl: %s", diagnosis.c_str());
    }
    std::vector<SensorModel> sensors = withoutRepeats(options.sensors);
    if (sensors.empty()) sensors = {SensorModel::KT410, SensorModel::KT420, SensorModel::KT430};

    // Signals are taken by sigwait() below, never by a handler on some worker thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.intervalSeconds));
    MetricsStore store;
    std::vector<std::unique_ptr<BoardPoller>> pollers;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        pollers.push_back(std::make_unique<BoardPoller>(devices[i], sensors, store, interval,
                                                        locations[i], serialOf[i]));
        pollers.back()->shareClaims(claims);
    }
    for (const auto& [serial, location] : bySerial) {
        pollers.push_back(std::make_unique<BoardPoller>(SerialNumber{serial}, sensors, store,
                                                        interval, location));
        pollers.back()->shareClaims(claims);
    }
    for (const auto& location : options.locations) {
        if (std::any_of(pollers.begin(), pollers.end(),
                        [&](const auto& poller) { return poller->location() == location; }))
            continue;  // named twice, or by number too
        pollers.push_back(std::make_unique<BoardPoller>(location, sensors, store, interval));
        pollers.back()->shareClaims(claims);
    }

    MetricsServer server(store, config);
    std::string error;
    if (!server.bind(options.listen, error) || !server.start(error)) {
        std::fprintf(stderr, "thermctl: %s\n", common::printable(error).c_str());
        return 1;
    }
    Scheduler scheduler(std::move(pollers), interval);
    scheduler.start();
    // Following every board: those plugged in later are found by a rescan, labelled by their
    // location, the one identity they have before they are read.
    std::mutex rescanMutex;
    std::condition_variable rescanWake;
    bool stopping = false;
    std::thread rescan;
    if (followAll) {
        rescan = std::thread([&] {
            std::unique_lock lock(rescanMutex);
            while (!rescanWake.wait_for(lock, kRescanInterval, [&] { return stopping; })) {
                lock.unlock();
                try {
                    BridgelinkBinding binding;
                    const auto report = binding.deviceReport();
                    for (const auto& device : report.devices) {
                        if (device.deviceIndex < 0) continue;
                        const std::string location = bridgelink::portPathText(device);
                        std::string serial = bridgelink::ownSerial(device);
                        if (sharedSerial(report, serial)) serial.clear();
                        {
                            std::lock_guard claimed(claims->mutex);
                            if (claims->locations.count(location)) continue;
                            // A board followed by its serial number finds it itself.
                            if (!serial.empty() && claims->serials.count(serial)) continue;
                        }
                        std::unique_ptr<BoardPoller> poller;
                        if (serial.empty()) {
                            std::fprintf(stderr, "thermctl: board %s plugged in\n",
                                         location.c_str());
                            poller =
                                std::make_unique<BoardPoller>(location, sensors, store, interval);
                        } else {
                            std::fprintf(stderr, "thermctl: board %s plugged in at %s\n",
                                         common::printable(serial).c_str(), location.c_str());
                            poller = std::make_unique<BoardPoller>(SerialNumber{serial}, sensors,
                                                                   store, interval, location);
                        }
                        poller->shareClaims(claims);
                        scheduler.add(std::move(poller));
                    }
                } catch (const std::exception&) {
                    // The library does not load: nothing to find this time.
                }
                lock.lock();
            }
        });
    }
    const bool bracket = options.listen.host.find(':') != std::string::npos;
    std::printf("thermctl: serving %s://%s%s%s:%d/metrics for %zu board(s)%s\n",
                config.tls() ? "https" : "http", bracket ? "[" : "", options.listen.host.c_str(),
                bracket ? "]" : "", server.port(),
                devices.size() + options.locations.size() + bySerial.size(),
                config.authentication() ? ", basic authentication" : "");
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    {
        std::lock_guard lock(rescanMutex);
        stopping = true;
    }
    rescanWake.notify_all();
    if (rescan.joinable()) rescan.join();
    server.stop();
    scheduler.stop();
    return signal == SIGINT ? 130 : 0;
}

}  // namespace thermctl
