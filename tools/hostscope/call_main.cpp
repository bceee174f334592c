// hostscope-call: creates a registered class by ProgID and calls one of its methods by name.
#include <cli.h>
#include <hostscope/client.h>
#include <output_check.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

const char* const kUsage =
    "Usage: hostscope-call PROGID METHOD [--repeat N] [--interval S]\n"
    "\n"
    "Creates the class registered as PROGID, calls its method METHOD by name and prints the\n"
    "result, one line per call: strings as they are, numbers in decimal.\n"
    "\n"
    "Options:\n"
    "  --repeat N     call the method N times on the same object (default 1)\n"
    "  --interval S   wait S seconds before each call (default 0); the processor usage is\n"
    "                 measured over the time since the previous call or since the object was\n"
    "                 created\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Examples:\n"
    "  hostscope-call Hostscope.OS OSStringValue\n"
    "  hostscope-call Hostscope.CPU CPUGetCPUUsage --repeat 8 --interval 0.5\n"
    "\n"
    "Exit status: 0 success, 1 the class could not be created or a call failed, 2 usage error.\n";

struct Arguments {
    std::vector<std::string> words;  // ProgID and method
    long repeat = 1;
    double interval = 0;
};

int usageError(const std::string& message) {
    return tools::usageError("hostscope-call", message);
}

std::optional<std::string> parseArguments(int argc, char** argv, Arguments& args) {
    tools::ArgumentCursor cursor(argc, argv);
    while (cursor.next()) {
        const std::string& arg = cursor.name();
        if (arg == "--repeat") {
            const auto value = cursor.value();
            if (!value) return "--repeat needs a number";
            const auto count = tools::parseNumber(*value, 1, 1'000'000'000);
            if (!count) return "--repeat must be a positive number";
            args.repeat = *count;
        } else if (arg == "--interval") {
            const auto value = cursor.value();
            if (!value) return "--interval needs seconds";
            const auto seconds = tools::parseDecimal(*value, 0.0, 86400.0);
            if (!seconds) return "--interval must be 0 to 86400 seconds";
            args.interval = *seconds;
        } else if (arg.starts_with("-")) {
            return "unknown option " + arg;
        } else {
            args.words.push_back(arg);
        }
    }
    if (args.words.size() != 2) return "expected PROGID and METHOD";
    return std::nullopt;
}

void print(const hostscope::Variant& value) {
    switch (value.type) {
        case hostscope::VariantType::String:
            std::printf("%s\n", value.string);
            break;
        case hostscope::VariantType::Integer:
            std::printf("%d\n", value.integer);
            break;
        case hostscope::VariantType::UnsignedByte:
            std::printf("%u\n", static_cast<unsigned>(value.unsignedByte));
            break;
        case hostscope::VariantType::Empty:
            std::printf("\n");
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    tools::checkOutputAtExit("hostscope-call");
    if (tools::wantsVersion(argc, argv)) return tools::printVersion("hostscope-call");
    if (tools::wantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    Arguments args;
    if (const auto error = parseArguments(argc, argv, args)) return usageError(*error);
    const std::string& progId = args.words[0];
    const std::string& method = args.words[1];

    std::string error;
    auto created = hostscope::createObject(progId, error);
    if (!created) {
        std::fprintf(stderr, "hostscope-call: %s\n", tools::printable(error).c_str());
        return kExitFailed;
    }
    hostscope::DispatchId id = 0;
    if (const auto result = created->object->idOfName(method.c_str(), &id);
        !hostscope::succeeded(result)) {
        std::fprintf(stderr, "hostscope-call: %s has no method %s: %s\n",
                     tools::printable(progId).c_str(), tools::printable(method).c_str(),
                     hostscope::describeResult(result));
        return kExitFailed;
    }
    for (long call = 0; call < args.repeat; ++call) {
        if (args.interval > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(args.interval));
        hostscope::Variant value;
        const auto result = created->object->invoke(id, nullptr, 0, &value);
        if (!hostscope::succeeded(result)) {
            std::fprintf(stderr, "hostscope-call: %s failed: %s\n",
                         tools::printable(method).c_str(), hostscope::describeResult(result));
            return kExitFailed;
        }
        print(value);
        created->library->clear(value);
        // Each result shows as it comes; output that cannot be written ends the calls (the
        // program's end reports it).
        std::fflush(stdout);
        if (tools::outputFailed()) return kExitFailed;
    }
    return kExitOk;
}
