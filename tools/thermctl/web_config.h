// The --web.config.file of thermctl serve, in the format Prometheus exporters share:
//
//   tls_server_config:
//     cert_file: server.crt      # PEM; relative paths are relative to this file
//     key_file: server.key
//   basic_auth_users:
//     prometheus: $2y$10$...     # bcrypt hash (htpasswd -nBC 10 prometheus)
//
// Every mistake is found at start and named; nothing unknown is silently ignored.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace thermctl {

struct WebConfig {
    // PEM texts, empty without TLS.
    std::string certificatePem;
    std::string keyPem;
    // User name to bcrypt hash; empty: no authentication.
    std::map<std::string, std::string> users;

    bool tls() const { return !certificatePem.empty(); }
    bool authentication() const { return !users.empty(); }
};

// Reads and checks the file; nullopt with the reason ("FILE: ...") in error.
std::optional<WebConfig> loadWebConfig(const std::string& path, std::string& error);

// Checks user names and passwords against the bcrypt hashes. A hash costs tens of milliseconds,
// so the outcome of a check, passed or failed, is remembered for a while (as a keyed digest,
// never the password itself): a scrape every few seconds costs nothing after the first, and an
// attacker repeating a guess costs nothing either. An unknown user is hashed at the cost most
// users have, so that timing does not tell which user names exist.
class PasswordCheck {
  public:
    // How long an outcome is remembered; a pass is kept while it is in use.
    static constexpr std::chrono::seconds kRememberFor{60};
    // Failed pairs remembered at most; the oldest go first.
    static constexpr std::size_t kMaxRememberedFailures = 4096;

    explicit PasswordCheck(std::map<std::string, std::string> users);
    ~PasswordCheck();
    PasswordCheck(const PasswordCheck&) = delete;
    PasswordCheck& operator=(const PasswordCheck&) = delete;

    // The remembered outcome, without hashing; nullopt when it must be hashed.
    std::optional<bool> remembered(const std::string& user, const std::string& password);
    // Hashes unless remembered. Slow: never on a thread that serves connections.
    bool check(const std::string& user, const std::string& password);
    // Hashes computed so far.
    unsigned long hashes() const { return hashes_; }
    // The cost of the hash an unknown user is checked against.
    int decoyCost() const { return decoyCost_; }

  private:
    using Clock = std::chrono::steady_clock;
    std::string digest(const std::string& user, const std::string& password) const;
    std::optional<bool> rememberedLocked(const std::string& user, const std::string& mine,
                                         Clock::time_point now);

    std::map<std::string, std::string> users_;
    std::string key_;
    int decoyCost_ = 10;
    std::string decoy_;
    std::mutex mutex_;
    struct Pass {
        std::string digest;
        Clock::time_point until;
    };
    std::map<std::string, Pass> passed_;               // user to the pair that passed
    std::map<std::string, Clock::time_point> failed_;  // digest of a failed pair to its expiry
    std::atomic<unsigned long> hashes_{0};
};

// True for a bcrypt hash that crypt_r() can check ($2a$, $2b$, $2y$, cost 4-31).
bool isBcryptHash(const std::string& hash);

}  // namespace thermctl
