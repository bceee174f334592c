/*
 * Turns the command line into an Arguments record and brings results, bytes and files back out.
 * Parsing reports a problem as text and leaves the printing to the caller. Results pass through
 * reportResult, which picks the stream and the exit status and remembers whether the failure may
 * lie with a board, for lastResultWasADeviceFailure to answer later. Output files are built from
 * byte spans that the caller owns and must keep alive until the write returns.
 */
#include "command_line.h"

#include <bridgelink/bridgelink.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace bridgelink_tool {

std::optional<std::string> parseArguments(int argc, char** argv, Arguments& args) {
    static const char* const kValued[] = {"--device", "--request", "--value",  "--index", "--in",
                                          "--out",    "--pipe",    "--length", "--output"};
    common::ArgumentCursor cursor(argc, argv);
    std::set<std::string> flags;  // each at most once, as each valued option
    while (cursor.next()) {
        const std::string& arg = cursor.name();
        const bool flag = arg == "--verbose" || arg == "--simulate" || arg == "--json" ||
                          arg == "--extended" || arg == "--force";
        // A flag's bool cannot show that it was set before, so the set does: insert reports false
        // in second for a repeat.
        if (flag && !flags.insert(arg).second) return "option " + arg + " given twice";
        if (arg == "--verbose") {
            args.verbose = true;
            continue;
        }
        if (arg == "--simulate" || arg == "--json" || arg == "--extended" || arg == "--force") {
            (arg == "--simulate" ? args.simulate
             : arg == "--json"   ? args.json
             : arg == "--force"  ? args.force
                                 : args.extended) = true;
            continue;
        }
        bool valued = false;
        for (const char* name : kValued)
            valued = valued || arg == name;
        if (valued) {
            // The value is taken before the test for a repeat, so a second option with no value is
            // reported as lacking one, not as given twice.
            const auto value = cursor.value();
            if (!value) return "option " + arg + " needs a value";
            if (args.options.count(arg)) return "option " + arg + " given twice";
            args.options[arg] = *value;
            continue;
        }
        // A lone "-" passes as a command or operand because of the size test, while an operand
        // such as "-5" is refused as an unknown option.
        if (arg.size() > 1 && arg.starts_with("-")) return "unknown option " + arg;
        if (args.command.empty()) {
            args.command = arg;
        } else {
            args.operands.push_back(arg);
        }
    }
    // Looked at only after the loop, so an earlier error in the arguments is the one reported,
    // wherever --device stands.
    if (const auto* device = args.option("--device")) {
        if (device->starts_with("serial:")) {
            // The prefix "serial:" is seven characters long, so "serial:AB12" leaves "AB12". The
            // numeric device keeps its default of 0 on this path.
            args.deviceSerial = device->substr(7);
            if (args.deviceSerial.empty()) return "--device serial: needs the serial number";
            return std::nullopt;
        }
        const auto parsed = parseNumber(*device, 0, 0x7FFF);
        if (!parsed) return "--device must be 0 to 32767, or serial:TEXT";
        // The upper limit 0x7FFF is the largest int16_t, so the cast cannot change the number.
        args.device = static_cast<std::int16_t>(*parsed);
    }
    return std::nullopt;
}

int usageError(const std::string& message) {
    return common::usageError("bridgelink", message);
}

std::string describeResult(std::int16_t code, Export from) {
    // LoadFirmWare passes on the HEX reader's codes, which share their values with OpenFailed.
    if (from == Export::loadFirmware && code == HexBadLine) return "-1 HexBadLine";
    if (from == Export::loadFirmware && code == HexNoEndRecord) return "-2 HexNoEndRecord";
    return bridgelink::describeResult(code);
}

namespace {

// Overwritten by each reportResult call, so a later success clears it. Errors printed by other
// means, such as usageError, leave it as it was.
bool deviceFailed = false;

}  // namespace

int reportResult(std::int16_t result, Export from) {
    // A failure is a message like any other, named by the program; success is the result.
    if (result < 0)
        std::fprintf(stderr, "bridgelink: %s\n", describeResult(result, from).c_str());
    else
        std::printf("%s\n", describeResult(result, from).c_str());
    // The file's own codes say what is wrong; the others may be explained by the boards present.
    const bool fileCode =
        result == FileOpenFailed || result == HexImageTooLarge || result == FpgaHexBadLine ||
        result == FpgaHexNoEndRecord ||
        (from == Export::loadFirmware && (result == HexBadLine || result == HexNoEndRecord));
    deviceFailed = result < 0 && !fileCode;
    return result < 0 ? kExitFailed : kExitOk;
}

bool lastResultWasADeviceFailure() {
    return deviceFailed;
}

void reportShortTransfer(std::size_t moved, std::size_t requested) {
    std::fprintf(stderr, "bridgelink: short answer: the device sent %zu of %zu bytes\n", moved,
                 requested);
}

// Reads two digits at a time, so "0a0b" and "0x0a,0x0b" both give the bytes 0a and 0b. Separators
// may repeat, or stand at either end. Empty text gives an empty vector, not a failure, while an
// odd digit left over, as in "0a0", refuses the whole text.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    auto isSeparator = [](char c) { return c == ' ' || c == ':' || c == ',' || c == '\t'; };
    while (i < text.size()) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        // The prefix is optional before each pair, so "0x0a0b" also gives two bytes. A bare "0x"
        // is refused by the length test that follows.
        if (text.substr(i).starts_with("0x") || text.substr(i).starts_with("0X")) i += 2;
        if (i + 2 > text.size()) return std::nullopt;
        std::uint8_t byte = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
        // from_chars stops without an error at the first character that is no digit: "1g" would
        // yield 1. Comparing end with the expected position refuses such a pair.
        if (error != std::errc{} || end != text.data() + i + 2) return std::nullopt;
        bytes.push_back(byte);
        i += 2;
    }
    return bytes;
}

std::string formatHexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(count * 3);
    // Room for a space, two digits and the terminating null.
    char cell[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += cell;
    }
    return text;
}

namespace {

// Writes every piece to fd; false with errno set when a write fails.
bool writePieces(int fd, const std::vector<std::span<const std::uint8_t>>& pieces) {
    for (const auto& piece : pieces) {
        std::size_t written = 0;
        while (written < piece.size()) {
            const ssize_t n = write(fd, piece.data() + written, piece.size() - written);
            // A signal arrived before anything was written; the same bytes are tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that returns 0 sets no errno, yet the callers build their message from
                // it.
                if (n == 0) errno = EIO;
                return false;
            }
            // write may take fewer bytes than offered, so the loop goes on from where it stopped.
            written += static_cast<std::size_t>(n);
        }
    }
    return true;
}

// A device, a FIFO or a terminal: written in place, as a shell redirection would.
bool writeInPlace(const std::string& path, const std::vector<std::span<const std::uint8_t>>& pieces,
                  std::string& error) {
    // Neither O_CREAT nor O_TRUNC is given: if the path has vanished since it was examined, this
    // fails instead of leaving a regular file there.
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = writePieces(fd, pieces);
    // Kept now because close may change errno.
    int cause = errno;
    // Some write errors surface only at close. They count only if the writes succeeded, so that
    // the first cause is the one reported.
    if (close(fd) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    if (!ok) error = "cannot write " + path + ": " + std::strerror(cause);
    return ok;
}

}  // namespace

// stat follows links and lstat does not; together they tell an existing target from a link whose
// target is absent. The refusals and the in-place case come first, and what remains is written to
// a temporary file, closed and then renamed.
bool writeOutputFile(const std::string& path,
                     const std::vector<std::span<const std::uint8_t>>& pieces, std::string& error) {
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    const int statError = errno;
    struct stat link {};
    const bool isLink = lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    // A circle of links also makes stat fail, and without this test it would pass for a link to a
    // file not yet created.
    if (!exists && isLink && statError == ELOOP) {
        error = "cannot write " + path + ": " + std::strerror(ELOOP);
        return false;
    }
    if (exists && S_ISDIR(existing.st_mode)) {
        error = "cannot write " + path + ": " + std::strerror(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) return writeInPlace(path, pieces, error);
    // Replacing a file its owner cannot write would undo a protection.
    if (exists && (existing.st_mode & S_IWUSR) == 0) {
        error = "cannot write " + path + ": the file is read-only";
        return false;
    }
    // A regular file is replaced whole; through a symbolic link, the file it names is, also one
    // that does not exist yet: the link stays.
    std::string target = path;
    if (exists) {
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    } else if (isLink) {
        // The size of a link is the length of its text. Some file systems, /proc among them,
        // report 0, and then 4096 bytes are offered.
        std::string named(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 4096), '\0');
        const ssize_t n = readlink(path.c_str(), named.data(), named.size());
        if (n <= 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        named.resize(static_cast<std::size_t>(n));
        const auto slash = path.rfind('/');
        // Relative link text counts from the directory of the link, not the current one:
        // "out/a.bin" pointing to "b.bin" gives "out/b.bin".
        target = named.starts_with("/") || slash == std::string::npos
                     ? named
                     : path.substr(0, slash + 1) + named;
    }
    // Placed beside the target because rename cannot cross file systems. mkstemp replaces the X
    // characters in the string itself, so afterwards it holds the real name.
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode of the file it replaces, or the mode a
    // plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? existing.st_mode & 07777 : 0666 & ~mask);
    bool ok = writePieces(fd, pieces);
    int cause = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        cause = errno;
    }
    // Reached only after every piece is written and the file closed, so until here the old content
    // is untouched.
    if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        cause = errno;
    }
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(cause);
        unlink(temporary.c_str());
    }
    return ok;
}

}  // namespace bridgelink_tool
