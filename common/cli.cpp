/*
 * Turns raw command-line text into checked values and makes text fit to show on a terminal. The
 * number parsers accept a string only when all of it is consumed and the result lies in range, and
 * otherwise give nullopt. The cursor must be advanced before a name or value is read, and fetching
 * a value may advance it once more. Usage errors pass their message through the escaping routine,
 * which relies on a strict UTF-8 check to decide what stays readable.
 */
#include "cli.h"

#include <suite_version.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace common {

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
    // A bare "0x" leaves no text, "12k" stops before the end and an overflow sets the error, so
    // each is refused.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDecimal(std::string_view text, double low, double high) {
    // strtod needs a terminating NUL, which a string_view doesn't promise.
    const std::string copy(text);
    // Keeps out forms strtod would accept: leading blanks, exponents, hex, "inf" and "nan".
    // Misplaced signs such as "1-2" pass here and fail on the end check.
    if (copy.empty() || copy.find_first_not_of("+-.0123456789") != std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    if (*end != '\0' || !std::isfinite(value) || value < low || value > high) return std::nullopt;
    return value;
}

bool ArgumentCursor::next() {
    // The index starts at 0, so the first call skips the program name.
    if (++index_ >= argc_) return false;
    name_ = argv_[index_];
    inlineValue_.reset();
    // Splits at the first '=': "--set=a=b" gives "--set" and "a=b", while "-s=a" stays whole.
    if (const auto equals = name_.find('=');
        name_.starts_with("--") && equals != std::string::npos) {
        inlineValue_ = name_.substr(equals + 1);
        name_.resize(equals);
    }
    return true;
}

std::optional<std::string> ArgumentCursor::value() {
    // An inline value may be empty ("--name=") and is returned again on a repeated call; without
    // one, each call consumes another argument.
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
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, printable(message).c_str(),
                 program);
    return 2;
}

namespace {

// The length of the UTF-8 sequence at text[at], 0 when it is not one (overlong forms, surrogates
// and code points beyond U+10FFFF included).
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 9F BF would be U+07FF, which fits in two bytes.
        if (lead == 0xE0) low = 0xA0;
        // ED A0 80 would be U+D800, the first surrogate.
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below, which would run past a sequence cut off by the end of the
    // text.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string printable(std::string_view text, bool keepNewlines) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned char c) {
        char cell[5];
        std::snprintf(cell, sizeof cell, "\\x%02x", c);
        out += cell;
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && !(keepNewlines && c == '\n')) || c == 0x7F)
                escape(c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(text, i);
        // U+0080 to U+009F, C2 80 to C2 9F: the C1 controls, CSI among them.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || c1) {
            // An invalid lead costs one byte only, so C3 41 becomes "\xc3A" and the 'A' survives.
            const std::size_t n = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < n; ++k)
                escape(static_cast<unsigned char>(text[i + k]));
            i += n;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace common
