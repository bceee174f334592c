// bridgelink: the bridge library's exports from the command line.
#include <bridgelink/bridgelink.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

using namespace bridgelink_tool;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "Usage: bridgelink [--simulate] [--device N] COMMAND [OPTIONS]\n"
    "\n"
    "Talks to EZ-USB FX2 evaluation boards through the Bridgelink library.\n"
    "\n"
    "Commands:\n"
    "  list                      list the devices present: index, device path\n"
    "  vendor --request R [--value V] [--index I] (--in LENGTH | --out HEXBYTES)\n"
    "                            one vendor request on endpoint 0; --in reads LENGTH bytes\n"
    "                            and prints them in hex, --out sends the given bytes\n"
    "\n"
    "Options:\n"
    "  --device N                device index (default 0)\n"
    "  --simulate                use one simulated board at device number 0\n"
    "  --json                    machine-readable output (list)\n"
    "  -h, --help                show this help\n"
    "\n"
    "Numbers are decimal or 0x-prefixed hex. Results are printed as the library's code and\n"
    "name, e.g. \"-7 VendorRequestFailed\". Exit status: 0 success, 1 the request failed,\n"
    "2 usage error.\n"
    "\n"
    "Environment: BRIDGELINK_SIM=0 or 1,3 plugs simulated boards at those device numbers;\n"
    "BRIDGELINK_SIM_TEMP fixes their temperature; BRIDGELINK_SIM_LATENCY_US delays each request;\n"
    "BRIDGELINK_USB_IDS=VID:PID,... adds USB IDs of boards to look for.\n";

struct Arguments {
    std::string command;
    std::map<std::string, std::string> options;  // valued options
    bool simulate = false;
    bool json = false;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "bridgelink: %s\nTry 'bridgelink --help'.\n", message.c_str());
    return kExitUsage;
}

// Returns an error message, or nothing when the arguments parse.
std::optional<std::string> parseArguments(int argc, char** argv, Arguments& args) {
    static const char* const kValued[] = {"--device", "--request", "--value",
                                          "--index",  "--in",      "--out"};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--simulate") {
            args.simulate = true;
            continue;
        }
        if (arg == "--json") {
            args.json = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        if (const auto equals = arg.find('=');
            arg.starts_with("--") && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            hasValue = true;
        }
        bool valued = false;
        for (const char* name : kValued)
            valued = valued || arg == name;
        if (valued) {
            if (!hasValue) {
                if (i + 1 >= argc) return "option " + arg + " needs a value";
                value = argv[++i];
            }
            if (args.options.count(arg)) return "option " + arg + " given twice";
            args.options[arg] = value;
            continue;
        }
        if (arg.starts_with("-")) return "unknown option " + arg;
        if (!args.command.empty()) return "unexpected argument '" + arg + "'";
        args.command = arg;
    }
    return std::nullopt;
}

int runList(const Arguments& args) {
    if (args.options.size() > (args.options.count("--device") ? 1u : 0u)) {
        return usageError("list takes no request options");
    }
    char slots[BRIDGELINK_MAX_DEVICES * BRIDGELINK_SLOT_SIZE] = {};
    const int count = GetDevices(slots);
    if (args.json) {
        std::printf("[");
        for (int i = 0; i < count; ++i) {
            std::string path;
            for (const char* c = slots + i * BRIDGELINK_SLOT_SIZE; *c; ++c) {
                if (*c == '\\') path += '\\';
                path += *c;
            }
            std::printf("%s{\"index\": %d, \"path\": \"%s\"}", i ? ", " : "", i, path.c_str());
        }
        std::printf("]\n");
        return kExitOk;
    }
    for (int i = 0; i < count; ++i) {
        std::printf("%d\t%.*s\n", i, BRIDGELINK_SLOT_SIZE, slots + i * BRIDGELINK_SLOT_SIZE);
    }
    if (count == 0) std::fprintf(stderr, "bridgelink: no devices found\n");
    return kExitOk;
}

int runVendor(const Arguments& args, int16_t device) {
    const auto option = [&](const char* name) -> const std::string* {
        const auto it = args.options.find(name);
        return it == args.options.end() ? nullptr : &it->second;
    };
    const std::string* requestText = option("--request");
    if (!requestText) return usageError("vendor needs --request");
    const auto request = parseNumber(*requestText, 0, 0xFF);
    if (!request) return usageError("--request must be 0 to 0xFF");
    long value = 0, index = 0;
    if (const auto* text = option("--value")) {
        const auto parsed = parseNumber(*text, 0, 0xFFFF);
        if (!parsed) return usageError("--value must be 0 to 0xFFFF");
        value = *parsed;
    }
    if (const auto* text = option("--index")) {
        const auto parsed = parseNumber(*text, 0, 0xFFFF);
        if (!parsed) return usageError("--index must be 0 to 0xFFFF");
        index = *parsed;
    }
    const std::string* inText = option("--in");
    const std::string* outText = option("--out");
    if ((inText != nullptr) == (outText != nullptr)) {
        return usageError("vendor needs exactly one of --in LENGTH and --out HEXBYTES");
    }
    std::vector<std::uint8_t> buffer;
    int16_t direction = BRIDGELINK_HOST_TO_DEVICE;
    if (inText) {
        const auto length = parseNumber(*inText, 0, 0xFFFF);
        if (!length) return usageError("--in must be 0 to 65535");
        buffer.assign(static_cast<std::size_t>(*length), 0);
        direction = BRIDGELINK_DEVICE_TO_HOST;
    } else {
        auto bytes = parseHexBytes(*outText);
        if (!bytes) return usageError("--out must be hex bytes, such as 01020a or '01 02 0a'");
        if (bytes->size() > 0xFFFF) return usageError("--out takes at most 65535 bytes");
        buffer = std::move(*bytes);
    }
    const int16_t result = VendorIORequest(
        static_cast<int16_t>(*request), static_cast<int32_t>(value), static_cast<int32_t>(index),
        direction, static_cast<int16_t>(static_cast<std::uint16_t>(buffer.size())),
        reinterpret_cast<char*>(buffer.data()), device);
    if (result != 0) {
        std::fprintf(stderr, "%s\n", describeResult(result).c_str());
        return kExitFailed;
    }
    if (inText) std::printf("%s\n", formatHexBytes(buffer.data(), buffer.size()).c_str());
    std::printf("%s\n", describeResult(result).c_str());
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
    }
    Arguments args;
    if (const auto error = parseArguments(argc, argv, args)) return usageError(*error);
    if (args.command.empty()) return usageError("no command given");

    int16_t device = 0;
    if (const auto it = args.options.find("--device"); it != args.options.end()) {
        const auto parsed = parseNumber(it->second, 0, 0x7FFF);
        if (!parsed) return usageError("--device must be 0 to 32767");
        device = static_cast<int16_t>(*parsed);
    }
    // Must happen before the first call into the library, which picks its backend then.
    if (args.simulate) setenv("BRIDGELINK_SIM", "0", 1);

    if (args.command == "list") return runList(args);
    if (args.command == "vendor") return runVendor(args, device);
    return usageError("unknown command '" + args.command + "'");
}
