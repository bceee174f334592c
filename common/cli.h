// Argument helpers shared by the command-line tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Decimal or 0x-prefixed hexadecimal, within [low, high].
std::optional<long> parseNumber(std::string_view text, long low, long high);

// A decimal number such as "0.5" or "-10.25", finite, within [low, high].
std::optional<double> parseDecimal(std::string_view text, double low, double high);

// Walks the command line, splitting "--name=value" so that both option forms read the same.
class ArgumentCursor {
  public:
    ArgumentCursor(int argc, char** argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument; false after the last.
    bool next();
    // The argument, without any "=value".
    const std::string& name() const { return name_; }
    bool hasInlineValue() const { return inlineValue_.has_value(); }
    // The option's value: what followed '=', or else the next argument (consumed); nullopt
    // when there is none.
    std::optional<std::string> value();

  private:
    int argc_;
    char** argv_;
    int index_ = 0;
    std::string name_;
    std::optional<std::string> inlineValue_;
};

// True when -h or --help is among the arguments.
bool wantsHelp(int argc, char** argv);

// True when --version is among the arguments.
bool wantsVersion(int argc, char** argv);

// "PROGRAM VERSION" on stdout; returns 0. Write errors are left to the output check at exit.
int printVersion(const char* program);

// "PROGRAM: message" and the hint to --help, on stderr; returns the usage exit status, 2. The
// message goes through printable(), since it usually quotes an argument.
int usageError(const char* program, const std::string& message);

// The text with every byte that a terminal would act on written as \xHH: control characters
// (C0, DEL, and C1 in UTF-8) and bytes that are not UTF-8. For arguments and file names quoted in
// messages, so that an escape sequence in one cannot recolour or retitle the user's terminal.
// With keepNewlines, line ends stay.
std::string printable(std::string_view text, bool keepNewlines = false);

}  // namespace common
