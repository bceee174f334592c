/*
 * Turns command-line text into checked values, and result codes and complaints back into text. The
 * number parsers print nothing: malformed or out-of-range input gives an empty optional, and the
 * caller words the message. ArgumentCursor walks argv one argument at a time, so next() must have
 * returned true before name or value is used, and value() may itself move the cursor on. The scans
 * for help and version read argv independently, so they can run before any parsing.
 */
#include "cli.h"

#include <bridgelink/bridgelink.h>

#include <suite_version.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tools {

// The whole text must be a number: "0x1F" gives 31, but "1F" stops at the F and is refused, as are
// "+5" and a bare "0x". A minus sign is accepted in decimal, subject to low. A value too large for
// long is an error, not a clamp.
std::optional<long> parseNumber(std::string_view text, long low, long high) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
        // from_chars would take "0x-0" as minus zero: the digits after a prefix are unsigned.
        if (text.starts_with('-')) return std::nullopt;
    }
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDecimal(std::string_view text, double low, double high) {
    const std::string copy(text);
    // strtod would also take "inf", "nan", "1e5", hex and leading spaces; the character filter
    // keeps them out. What passes it but is no number, such as "1.2.3" or "-", leaves end short of
    // the terminator.
    if (copy.empty() || copy.find_first_not_of("+-.0123456789") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || value < low || value > high) return std::nullopt;
    return value;
}

bool ArgumentCursor::next() {
    if (++index_ >= argc_) return false;
    name_ = argv_[index_];
    inlineValue_.reset();
    // "--repeat=5" becomes the name "--repeat" and the value "5"; "--repeat=" has an empty value,
    // not a missing one. Arguments without two dashes stay whole, so a file may be called "a=b".
    if (const auto equals = name_.find('=');
        name_.starts_with("--") && equals != std::string::npos) {
        inlineValue_ = name_.substr(equals + 1);
        name_.resize(equals);
    }
    return true;
}

// Takes the following argument even when it begins with a dash, so "--interval -1" reaches the
// range check. Without an inline value each call uses up one more argument.
std::optional<std::string> ArgumentCursor::value() {
    if (inlineValue_) return inlineValue_;
    if (index_ + 1 >= argc_) return std::nullopt;
    return std::string(argv_[++index_]);
}

bool wantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

bool wantsVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") return true;
    }
    return false;
}

int printVersion(const char* program) {
    std::printf("%s %s\n", program, SUITE_VERSION);
    // A failed write is reported by the output check at exit.
    return 0;
}

int usageError(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, message.c_str(), program);
    return 2;
}

std::string describeResult(std::int16_t code) {
    const char* name = nullptr;
    switch (code) {
        case OpenFailed:
            name = "OpenFailed";
            break;
        case FileOpenFailed:
            name = "FileOpenFailed";
            break;
        case NoDevice:
            name = "NoDevice";
            break;
        case DriverRequestFailed:
            name = "DriverRequestFailed";
            break;
        case DeviceNotOpen:
            name = "DeviceNotOpen";
            break;
        case VendorRequestFailed:
            name = "VendorRequestFailed";
            break;
        case ResetFailed:
            name = "ResetFailed";
            break;
        case BadDeviceIndex:
            name = "BadDeviceIndex";
            break;
        case HexImageTooLarge:
            name = "HexImageTooLarge";
            break;
        case FpgaHexBadLine:
            name = "FpgaHexBadLine";
            break;
        case FpgaHexNoEndRecord:
            name = "FpgaHexNoEndRecord";
            break;
        // Exports may return counts, so any code from 0 up is a success: 3 gives "3 Success". A
        // negative code without a name still shows its number.
        default:
            name = code >= 0 ? "Success" : "UnknownError";
            break;
    }
    return std::to_string(code) + " " + name;
}

}  // namespace tools
