// Scrapes an exporter on loopback while hostile clients work against it, and prints what a
// scraper sees. It talks plain HTTP to any server, so that thermctl serve and another exporter
// are measured by the same client in one run (hostile_clients.sh runs both).
//
//   hostile_clients_bench PORT trickle CONNECTIONS
//       CONNECTIONS connections, spread over 127.0.0.2-127.0.0.5, each sending one byte of a
//       request every 2 s; then 12 scrapes from 127.0.0.1, 2 s timeout each.
//   hostile_clients_bench PORT guess USER PASSWORD
//       16 clients sending USER with wrong passwords, each a new one, without pause; then one
//       scrape as USER with PASSWORD and 100 more, 50 ms apart.
//   hostile_clients_bench PORT users USER
//       Time to refuse a wrong password: for USER, and for a user that does not exist.
// Bounded: a fixed number of scrapes, under a minute in all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connectFrom(const char* source, int port, int timeoutMs) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string base64(const std::string& in) {
    static const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, in.size() - i);
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (n > 1) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (n > 2) v |= static_cast<unsigned char>(in[i + 2]);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? letters[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

struct Outcome {
    int status = 0;  // 0: no answer in time
    double milliseconds = 0;
};

// One GET /metrics on a connection of its own, read to the end.
Outcome scrape(int port, const std::string& credentials, int timeoutMs,
               const char* source = "127.0.0.1") {
    const auto start = Clock::now();
    Outcome outcome;
    const int fd = connectFrom(source, port, timeoutMs);
    if (fd >= 0) {
        std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (!credentials.empty()) request += "Authorization: Basic " + base64(credentials) + "\r\n";
        request += "\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        char chunk[16384];
        ssize_t n = 0;
        while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0)
            answer.append(chunk, static_cast<std::size_t>(n));
        if (n == 0 && answer.size() > 12) outcome.status = std::atoi(answer.c_str() + 9);
        close(fd);
    }
    outcome.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return outcome;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

void report(const char* what, const std::vector<Outcome>& outcomes, int wanted) {
    std::vector<double> times;
    int good = 0;
    for (const auto& outcome : outcomes) {
        times.push_back(outcome.milliseconds);
        good += outcome.status == wanted;
    }
    std::printf("%-28s %3d/%zu answered %d   p50 %8.2f ms   p99 %8.2f ms   max %8.2f ms\n", what,
                good, outcomes.size(), wanted, percentile(times, 0.5), percentile(times, 0.99),
                percentile(times, 1.0));
}

int trickle(int port, int connections) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<int> slow;
    for (int i = 0; i < connections; ++i) {
        const int fd = connectFrom(sources[i % 4], port, 1000);
        if (fd >= 0) slow.push_back(fd);
    }
    std::atomic<bool> running{true};
    std::thread sender([&] {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        for (std::size_t sent = 0; running; ++sent) {
            for (int& fd : slow) {
                if (fd < 0) continue;
                const char* byte = sent < request.size() ? &request[sent] : "a";
                if (send(fd, byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
                    // Closed by the server: the attacker comes back at once.
                    close(fd);
                    fd = connectFrom(sources[(&fd - slow.data()) % 4], port, 1000);
                }
            }
            for (int i = 0; i < 20 && running; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::vector<Outcome> outcomes;
    for (int i = 0; i < 12; ++i)
        outcomes.push_back(scrape(port, "", 2000));
    running = false;
    sender.join();
    std::printf("%zu trickling connections opened\n", slow.size());
    report("scrapes while trickling", outcomes, 200);
    for (const int fd : slow)
        if (fd >= 0) close(fd);
    return 0;
}

int guess(int port, const std::string& user, const std::string& password) {
    std::atomic<bool> running{true};
    std::atomic<long> guesses{0};
    std::vector<std::thread> attackers;
    for (int a = 0; a < 16; ++a) {
        attackers.emplace_back([&, a] {
            for (long n = 0; running; ++n) {
                scrape(port, user + ":wrong-" + std::to_string(a) + "-" + std::to_string(n), 5000);
                ++guesses;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The first scrape is hashed (behind the guesses being hashed); the others are remembered.
    const auto start = Clock::now();
    const Outcome first = scrape(port, user + ":" + password, 10000);
    std::vector<Outcome> outcomes;
    for (int i = 0; i < 100; ++i) {
        outcomes.push_back(scrape(port, user + ":" + password, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    running = false;
    for (auto& attacker : attackers)
        attacker.join();
    std::printf("%-28s status %d in %.2f ms\n", "first authorised, hashed", first.status,
                first.milliseconds);
    report("authorised, 16 guessing", outcomes, 200);
    std::printf("%.0f wrong guesses answered per second\n", guesses / seconds);
    return 0;
}

int users(int port, const std::string& user) {
    for (const auto& [what, name] :
         {std::pair{"wrong password, known user", user}, std::pair{"unknown user", user + "-x"}}) {
        std::vector<Outcome> outcomes;
        for (int i = 0; i < 10; ++i)
            outcomes.push_back(scrape(port, name + ":nope-" + std::to_string(i), 10000));
        report(what, outcomes, 401);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[2] : "";
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    if (mode == "trickle" && argc == 4) return trickle(port, std::atoi(argv[3]));
    if (mode == "guess" && argc == 5) return guess(port, argv[3], argv[4]);
    if (mode == "users" && argc == 4) return users(port, argv[3]);
    std::fprintf(stderr,
                 "usage: hostile_clients_bench PORT trickle CONNECTIONS\n"
                 "       hostile_clients_bench PORT guess USER PASSWORD\n"
                 "       hostile_clients_bench PORT users USER\n");
    return 2;
}
