// Argument parsing and output helpers of the bridgelink tool.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "result_names.h"

namespace bridgelink_tool {

using bridgelink::describeResult;
using common::parseNumber;

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Arguments {
    std::string command;
    std::vector<std::string> operands;           // after the command
    std::map<std::string, std::string> options;  // valued options
    bool simulate = false;
    bool json = false;
    bool extended = false;
    bool force = false;
    bool verbose = false;
    std::int16_t device = 0;
    std::string deviceSerial;  // --device serial:TEXT, resolved to `device` once the library runs

    const std::string* option(const std::string& name) const {
        const auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second;
    }
};

// An error message, or nothing when the arguments parse.
std::optional<std::string> parseArguments(int argc, char** argv, Arguments& args);

// Prints the message and the hint to stderr; returns kExitUsage.
int usageError(const std::string& message);

// The export whose result is named: the codes -1 and -2 mean different things per export.
enum class Export { other, loadFirmware };

// "0 Success", "-1 HexBadLine" (LoadFirmWare), "-1 OpenFailed" (the others), ...
std::string describeResult(std::int16_t code, Export from);

// Prints the export's result as code and name, to stdout on success and stderr on failure;
// returns the exit status.
int reportResult(std::int16_t result, Export from = Export::other);
// True when the last result reported was a failure to reach or use a board.
bool lastResultWasADeviceFailure();

// "bridgelink: the device sent N of L bytes" on stderr, for a read that ended short.
void reportShortTransfer(std::size_t moved, std::size_t requested);

// Hex bytes: "0a0b0c", "0a 0b 0c", "0a:0b:0c" or "0x0a,0x0b".
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view text);
std::string formatHexBytes(const std::uint8_t* bytes, std::size_t count);

// Writes the pieces, in order. A regular file (or a new one) is written through a temporary file
// renamed into place, so that a failure leaves no partial file; through a symbolic link the file
// it names is replaced and the link stays. A device, FIFO or socket is written in place, never
// replaced; a directory is refused.
bool writeOutputFile(const std::string& path,
                     const std::vector<std::span<const std::uint8_t>>& pieces, std::string& error);

}  // namespace bridgelink_tool
