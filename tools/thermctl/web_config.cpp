/*
 * Loads the server's TLS and password settings from a YAML file and checks passwords against them.
 * loadWebConfig reads the text, hands each section to loadTls or loadUsers, and gives up at the
 * first problem with a message that starts with the file's path. PasswordCheck then works on the
 * accepted users: a password is first looked up by keyed digest among recent verdicts, and only
 * one without a verdict costs a bcrypt hash. The verdict tables are shared between threads under
 * mutex_, which is not held while hashing.
 */
#include "web_config.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

namespace thermctl {

namespace {

// Files a web configuration names are small; anything larger is a mistake.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

bool readSmallFile(const std::filesystem::path& path, std::string& text, std::string& why) {
    std::error_code failed;
    // The type is tested before the file is opened, so a directory, pipe or device is refused
    // without being read. The error_code overloads report trouble through their result instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, failed)) {
        why = std::filesystem::exists(path, failed) ? "is not a regular file" : "does not exist";
        return false;
    }
    // Exactly 1 MiB still passes. On an error file_size returns the largest uintmax_t, so that
    // ends here too.
    if (std::filesystem::file_size(path, failed) > kMaxFileBytes) {
        why = "is larger than 1 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // A failed open leaves its failbit on in and is caught here. An empty file sets failbit on
    // content only, so it comes back as an empty text.
    if (!in.good() && !in.eof()) {
        why = "cannot be read";
        return false;
    }
    text = content.str();
    return true;
}

std::string where(const YAML::Node& node) {
    const auto mark = node.Mark();
    return mark.line >= 0 ? "line " + std::to_string(mark.line + 1) : "the file";
}

// Both halves of the TLS pair, checked here so that a wrong file is named at start rather than
// reported by the server as a failed start.
bool checkKeyPair(const std::string& certificate, const std::string& key, std::string& why) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) {
        why = "TLS cannot start";
        return false;
    }
    // gnutls_datum_t holds a non-const pointer, hence the casts. Both datums borrow the strings'
    // bytes, so the strings must outlive the call below.
    const gnutls_datum_t certificateData{
        reinterpret_cast<unsigned char*>(const_cast<char*>(certificate.data())),
        static_cast<unsigned>(certificate.size())};
    const gnutls_datum_t keyData{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                                 static_cast<unsigned>(key.size())};
    const int result = gnutls_certificate_set_x509_key_mem(credentials, &certificateData, &keyData,
                                                           GNUTLS_X509_FMT_PEM);
    // Released before the result is looked at, so success and failure both free it; only the
    // verdict is wanted here.
    gnutls_certificate_free_credentials(credentials);
    if (result < 0) {
        why = std::string("cert_file and key_file are not a PEM certificate and its key (") +
              gnutls_strerror(result) + ")";
        return false;
    }
    return true;
}

bool loadTls(const YAML::Node& node, const std::filesystem::path& folder, WebConfig& config,
             std::string& why) {
    if (!node.IsMap()) {
        why = where(node) + ": tls_server_config must be a mapping with cert_file and key_file";
        return false;
    }
    std::string certificateFile, keyFile;
    std::set<std::string> seen;
    for (const auto& entry : node) {
        const auto key = entry.first.as<std::string>();
        // Iterating a YAML mapping can yield the same key twice, so repeats are tracked here
        // rather than letting the later value win silently.
        if (!seen.insert(key).second) {
            why = where(entry.first) + ": tls_server_config." + key + " is given twice";
            return false;
        }
        if (key == "cert_file" || key == "key_file") {
            // A key with nothing after it holds a null node, not a scalar, and is refused here.
            // Testing IsScalar first keeps as<std::string>() from throwing on a list or mapping.
            if (!entry.second.IsScalar() || entry.second.as<std::string>().empty()) {
                why = where(entry.second) + ": " + key + " must be a file name";
                return false;
            }
            (key == "cert_file" ? certificateFile : keyFile) = entry.second.as<std::string>();
        } else {
            why = where(entry.first) + ": tls_server_config." + key +
                  " is not supported (only cert_file and key_file)";
            return false;
        }
    }
    if (certificateFile.empty() || keyFile.empty()) {
        why = where(node) + ": tls_server_config needs both cert_file and key_file";
        return false;
    }
    // The tuples hold pointers, so each pass rewrites the file name and fills the PEM text in
    // place. A failure can leave config half filled; loadWebConfig then discards it.
    for (auto [name, file, text] :
         {std::tuple{"cert_file", &certificateFile, &config.certificatePem},
          std::tuple{"key_file", &keyFile, &config.keyPem}}) {
        // A service's dynamic user cannot read root's private key: systemd hands it over with
        // LoadCredential=, in the folder it names in $CREDENTIALS_DIRECTORY.
        for (const std::string prefix : {"$CREDENTIALS_DIRECTORY/", "${CREDENTIALS_DIRECTORY}/"}) {
            // Only a leading variable is replaced: with CREDENTIALS_DIRECTORY=/run/x,
            // "$CREDENTIALS_DIRECTORY/key.pem" becomes "/run/x/key.pem".
            if (!file->starts_with(prefix)) continue;
            const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
            if (credentials == nullptr || *credentials == '\0') {
                why = std::string(name) + " " + *file +
                      ": CREDENTIALS_DIRECTORY is not set (it is, in a service with "
                      "LoadCredential=)";
                return false;
            }
            *file = std::string(credentials) + "/" + file->substr(prefix.size());
        }
        // A relative name is taken from the configuration's folder, not the working directory:
        // "a.pem" named in /etc/t/web.yml is /etc/t/a.pem. An absolute name replaces the folder
        // altogether.
        const std::filesystem::path path = folder / *file;
        std::string problem;
        if (!readSmallFile(path, *text, problem)) {
            why = std::string(name) + " " + path.string() + " " + problem;
            return false;
        }
    }
    return checkKeyPair(config.certificatePem, config.keyPem, why);
}

bool loadUsers(const YAML::Node& node, WebConfig& config, std::string& why) {
    if (!node.IsMap()) {
        why = where(node) + ": basic_auth_users must map user names to bcrypt hashes";
        return false;
    }
    for (const auto& entry : node) {
        const auto user = entry.first.as<std::string>();
        if (config.users.contains(user)) {
            why = where(entry.first) + ": user " + user + " is given twice";
            return false;
        }
        // Basic authentication sends "user:password" and splits it at the first colon, so a user
        // name holding one could never match.
        if (user.empty() || user.find(':') != std::string::npos) {
            why = where(entry.first) + ": user name '" + user + "' is empty or holds a ':'";
            return false;
        }
        // PasswordCheck later reads the cost digits at fixed positions of each hash, so nothing
        // malformed may enter config.users.
        if (!entry.second.IsScalar() || !isBcryptHash(entry.second.as<std::string>())) {
            why = where(entry.second) + ": the password of " + user +
                  " is not a bcrypt hash ($2y$..., as htpasswd -nB makes)";
            return false;
        }
        config.users[user] = entry.second.as<std::string>();
    }
    return true;
}

}  // namespace

bool isBcryptHash(const std::string& hash) {
    // $2b$10$ then 53 characters of salt and digest.
    if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$')
        return false;
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    if (!std::isdigit(static_cast<unsigned char>(hash[4])) ||
        !std::isdigit(static_cast<unsigned char>(hash[5])))
        return false;
    // For "$2b$10$..." the digits '1' and '0' give cost 10. The cost is an exponent, so each step
    // up doubles the work; bcrypt defines 4 to 31.
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return false;
    for (std::size_t i = 7; i < hash.size(); ++i) {
        const char c = hash[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/') return false;
    }
    return true;
}

std::optional<WebConfig> loadWebConfig(const std::string& path, std::string& error) {
    const auto fail = [&](const std::string& why) -> std::optional<WebConfig> {
        error = path + ": " + why;
        return std::nullopt;
    };
    std::string text, why;
    if (!readSmallFile(path, text, why)) return fail(why);
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception& problem) {
        return fail("not valid YAML: " + problem.msg + " at line " +
                    std::to_string(problem.mark.line + 1));
    }
    WebConfig config;
    if (root.IsNull()) return config;  // an empty file: plain HTTP, no authentication
    if (!root.IsMap())
        return fail("expected a mapping with tls_server_config and basic_auth_users");
    const auto folder = std::filesystem::path(path).parent_path();
    // Reading a list or mapping as a key throws. Catching it around the whole loop turns such
    // errors into a message, including those raised inside loadTls and loadUsers.
    try {
        std::set<std::string> seen;
        for (const auto& entry : root) {
            const auto key = entry.first.as<std::string>();
            if (!seen.insert(key).second)
                return fail(where(entry.first) + ": " + key + " is given twice");
            if (key == "tls_server_config") {
                if (!loadTls(entry.second, folder, config, why)) return fail(why);
            } else if (key == "basic_auth_users") {
                if (!loadUsers(entry.second, config, why)) return fail(why);
            } else {
                return fail(where(entry.first) + ": " + key +
                            " is not supported (tls_server_config and basic_auth_users are)");
            }
        }
    } catch (const YAML::Exception& problem) {
        return fail("unexpected value at line " + std::to_string(problem.mark.line + 1) + ": " +
                    problem.msg);
    }
    return config;
}

PasswordCheck::PasswordCheck(std::map<std::string, std::string> users) : users_(std::move(users)) {
    std::random_device random;
    // Each call supplies one byte of the 32-byte HMAC key. The key is drawn anew per object, so
    // digests from one PasswordCheck mean nothing to another.
    for (int i = 0; i < 32; ++i)
        key_ += static_cast<char>(random());
    // The decoy costs what most users cost (the higher on a tie).
    std::map<int, int> costs;
    for (const auto& [user, hash] : users_)
        ++costs[(hash[4] - '0') * 10 + (hash[5] - '0')];
    int most = 0;
    // The map runs from low to high cost, and >= lets a later equal count win: costs 10, 10, 12
    // choose 10, while 10, 12 choose 12. With no users decoyCost_ keeps its initial value.
    for (const auto& [cost, count] : costs) {
        if (count >= most) {
            most = count;
            decoyCost_ = cost;
        }
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no random bytes passed in, libcrypt draws the salt itself. The result holds prefix,
    // cost and salt but no digest, which is enough for crypt_r to do the full work.
    const char* made = crypt_gensalt_rn("$2y$", decoyCost_, nullptr, 0, salt, sizeof salt);
    decoy_ = made ? made : "";
}

PasswordCheck::~PasswordCheck() = default;

std::string PasswordCheck::digest(const std::string& user, const std::string& password) const {
    unsigned char out[32];
    // The zero byte keeps the two parts apart: without it, user "ab" with password "c" and user
    // "a" with "bc" would share a digest.
    const std::string message = user + '\0' + password;
    gnutls_hmac_fast(GNUTLS_MAC_SHA256, key_.data(), key_.size(), message.data(), message.size(),
                     out);
    // The digest is raw bytes and may contain zeros, so the length is given explicitly.
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// The caller must hold mutex_. True and false are remembered verdicts; nullopt means that only
// hashing can tell.
std::optional<bool> PasswordCheck::rememberedLocked(const std::string& user,
                                                    const std::string& mine,
                                                    Clock::time_point now) {
    if (const auto passed = passed_.find(user); passed != passed_.end()) {
        if (passed->second.until <= now) {
            passed_.erase(passed);
        } else if (gnutls_memcmp(passed->second.digest.data(), mine.data(), mine.size()) == 0) {
            // Each use extends a pass, whereas a remembered failure below keeps its original
            // expiry.
            passed->second.until = now + kRememberFor;
            return true;
        }
    }
    if (const auto failed = failed_.find(mine); failed != failed_.end()) {
        if (failed->second > now) return false;
        failed_.erase(failed);
    }
    return std::nullopt;
}

std::optional<bool> PasswordCheck::remembered(const std::string& user,
                                              const std::string& password) {
    // The digest is computed before locking, so the mutex covers only the table lookups.
    const std::string mine = digest(user, password);
    std::lock_guard lock(mutex_);
    return rememberedLocked(user, mine, Clock::now());
}

bool PasswordCheck::check(const std::string& user, const std::string& password) {
    const auto found = users_.find(user);
    const std::string mine = digest(user, password);
    {
        // The lock ends with this block, so other threads can look up verdicts during the slow
        // hash. Two threads may therefore hash the same new password at once; both then store
        // their verdict.
        std::lock_guard lock(mutex_);
        if (const auto known = rememberedLocked(user, mine, Clock::now())) return *known;
    }
    // An unknown user is hashed against the decoy, so the answer's timing does not plainly tell
    // which names exist. The verdict is false all the same, as ok requires found.
    const std::string& hash = found != users_.end() ? found->second : decoy_;
    auto data =
        std::make_unique<crypt_data>();  // tens of kilobytes: not on a server thread's stack
    const char* computed = crypt_r(password.c_str(), hash.c_str(), data.get());
    ++hashes_;
    // crypt_r reports failure by null or a string starting with '*'. The sizes must match before
    // the comparison, which reads hash.size() bytes from both. computed points into data, so data
    // has to live until here.
    const bool ok = found != users_.end() && computed != nullptr && computed[0] != '*' &&
                    std::string_view(computed).size() == hash.size() &&
                    gnutls_memcmp(computed, hash.data(), hash.size()) == 0;
    // The clock is read again after hashing, so the time a verdict is remembered does not shrink
    // by the time the hash took.
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    if (ok) {
        // One entry per user, replaced on each new success; only configured users get here, so
        // this table cannot outgrow users_.
        passed_[user] = Pass{mine, now + kRememberFor};
    } else {
        // Failures are keyed by digest, so each different wrong attempt adds an entry, and the cap
        // bounds the memory. Room is made before the insertion below, so the size never passes
        // kMaxRememberedFailures.
        if (failed_.size() >= kMaxRememberedFailures) {
            std::erase_if(failed_, [now](const auto& entry) { return entry.second <= now; });
            // Still full: the earliest to expire go first.
            while (failed_.size() >= kMaxRememberedFailures) {
                failed_.erase(std::min_element(
                    failed_.begin(), failed_.end(),
                    [](const auto& a, const auto& b) { return a.second < b.second; }));
            }
        }
        failed_[mine] = now + kRememberFor;
    }
    return ok;
}

}  // namespace thermctl
