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
// so a pair that passed is remembered (as a keyed digest, never the password itself) and a
// scrape every few seconds costs nothing after the first.
class PasswordCheck {
  public:
    explicit PasswordCheck(std::map<std::string, std::string> users);
    ~PasswordCheck();
    PasswordCheck(const PasswordCheck&) = delete;
    PasswordCheck& operator=(const PasswordCheck&) = delete;

    bool check(const std::string& user, const std::string& password);

  private:
    std::string digest(const std::string& user, const std::string& password) const;

    std::map<std::string, std::string> users_;
    std::string key_;
    std::mutex mutex_;
    std::map<std::string, std::string> passed_;  // user to digest of the password that passed
};

// True for a bcrypt hash that crypt_r() can check ($2a$, $2b$, $2y$, cost 4-31).
bool isBcryptHash(const std::string& hash);

}  // namespace thermctl
