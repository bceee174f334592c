// hostscope-call: creates a registered class by ProgID and calls one of its methods by name.
#include <cli.h>
#include <hostscope/classes.h>
#include <hostscope/client.h>
#include <hostscope/registry.h>
#include <output_check.h>

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The third status, 2 for a usage error, comes from common::usageError.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// The defaults and limits given here are set in parseArguments() and main(), and the method names
// in knownClasses(); this text has to follow when they change.
const char* const kUsage =
    "Usage: hostscope-call PROGID METHOD [--repeat N] [--interval S] [--samples N]\n"
    "       hostscope-call --list\n"
    "\n"
    "Creates the class registered as PROGID, calls its method METHOD by name and prints the\n"
    "result, one line per call: strings as they are, numbers in decimal.\n"
    "\n"
    "Options:\n"
    "  --repeat N     call the method N times on the same object (default 1)\n"
    "  --interval S   wait S seconds before each call and each sample (default 0; 0.5 for\n"
    "                 Hostscope.CPU, whose CPUGetCPUUsage measures the time since the\n"
    "                 object's previous reading: a fresh object has had almost none)\n"
    "  --samples N    first take N CPUGetCPUUsage samples on the same object (Hostscope.CPU\n"
    "                 only; default 4 for CPUGetCPUUsageAverage, the mean of each four\n"
    "                 samples, which is 0 until the object has taken four; else 0)\n"
    "  --list         list the classes, their methods and what each returns, and where each\n"
    "                 class is registered\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Examples:\n"
    "  hostscope-call Hostscope.OS OSStringValue\n"
    "  hostscope-call Hostscope.CPU CPUGetCPUUsage --repeat 8 --interval 0.5\n"
    "  hostscope-call Hostscope.CPU CPUGetCPUUsageAverage\n"
    "\n"
    "Exit status: 0 success, 1 the class could not be created or a call failed, 2 usage error.\n";

// Descriptions for people: neither text takes part in a call, which finds its method by asking the
// object.
struct MethodInfo {
    const char* name;
    const char* returns;
};
struct ClassInfo {
    const char* progId;
    std::vector<MethodInfo> methods;
};

// The component's classes, in the order of their interfaces.
const std::vector<ClassInfo>& knownClasses() {
    // Built on the first call and kept until the program ends, so the pointers classInfo() hands
    // out stay valid. It serves --list and the hint after an unknown method name; a method missing
    // here can still be called if the object knows it.
    static const std::vector<ClassInfo> classes = {
        {hostscope::kOsProgId,
         {{"OSCSDVersion", "string: the distribution's name, as os-release gives it"},
          {"OSPlatformID", "string: the platform"},
          {"OSBuildNumber", "string: the build number text"},
          {"OSMinorRev", "string: the minor version text"},
          {"OSMajorRev", "string: the major version text"},
          {"OSStringValue", "string: all of the above in one line"}}},
        {hostscope::kCpuProgId,
         {{"CPUGetCPUUsageAverage",
           "unsigned 8-bit: the mean of the object's last complete group of four "
           "CPUGetCPUUsage samples, 0 before the fourth"},
          {"CPUGetCPUUsage",
           "signed 32-bit: percent of processor time busy since the object's previous reading "
           "(one sample)"}}},
    };
    return classes;
}

// Case does not matter in a ProgID here. A null answer means that the class is not described, not
// that it cannot be created.
const ClassInfo* classInfo(const std::string& progId) {
    for (const auto& info : knownClasses()) {
        if (strcasecmp(info.progId, progId.c_str()) == 0) return &info;
    }
    return nullptr;
}

bool isCpuClass(const std::string& progId) {
    return strcasecmp(progId.c_str(), hostscope::kCpuProgId) == 0;
}

// Goes by the known classes rather than by what is registered, so a class without a registration
// still shows with its methods. The reason a lookup found nothing is not printed.
int list() {
    for (const auto& info : knownClasses()) {
        std::string error;
        const auto found = hostscope::registry::findClass(info.progId, error);
        std::printf(
            "%s\t%s\n", info.progId,
            found ? ("registered in " + common::printable(found->file)).c_str() : "not registered");
        for (const auto& method : info.methods)
            std::printf("  %s\t%s\n", method.name, method.returns);
    }
    // Lets a full disk or similar write failure show in the exit status.
    return common::outputFailed() ? kExitFailed : kExitOk;
}

// Interval and samples are optional so that main() can tell "not given" from an explicit 0:
// "--interval 0" turns waiting off for Hostscope.CPU, while leaving it out means 0.5 seconds.
struct Arguments {
    std::vector<std::string> words;  // ProgID and method
    long repeat = 1;
    std::optional<double> interval;
    std::optional<long> samples;
    bool list = false;
};

int usageError(const std::string& message) {
    return common::usageError("hostscope-call", message);
}

// Returns the complaint, or nothing when args can be used. Options and words may come in any
// order, so the checks that involve both wait until the loop is done.
std::optional<std::string> parseArguments(int argc, char** argv, Arguments& args) {
    common::ArgumentCursor cursor(argc, argv);
    while (cursor.next()) {
        const std::string& arg = cursor.name();
        if (arg == "--repeat") {
            const auto value = cursor.value();
            if (!value) return "--repeat needs a number";
            const auto count = common::parseNumber(*value, 1, 1'000'000'000);
            if (!count) return "--repeat must be a positive number";
            args.repeat = *count;
        } else if (arg == "--interval") {
            const auto value = cursor.value();
            if (!value) return "--interval needs seconds";
            const auto seconds = common::parseDecimal(*value, 0.0, 86400.0);
            if (!seconds) return "--interval must be 0 to 86400 seconds";
            args.interval = *seconds;
        } else if (arg == "--samples") {
            const auto value = cursor.value();
            if (!value) return "--samples needs a number";
            const auto count = common::parseNumber(*value, 0, 1'000'000);
            if (!count) return "--samples must be 0 to 1000000";
            args.samples = *count;
        } else if (arg == "--list") {
            // Tested after the options that take a value, each of which has already consumed its
            // value through the cursor; anything else with a leading dash is refused, so a ProgID
            // or method cannot begin with one.
            args.list = true;
        } else if (arg.starts_with("-")) {
            return "unknown option " + arg;
        } else {
            args.words.push_back(arg);
        }
    }
    // With --list the two words are not required, and other options given along with it have no
    // effect.
    if (args.list) {
        if (!args.words.empty()) return "--list takes no PROGID or METHOD";
        return std::nullopt;
    }
    if (args.words.size() != 2) return "expected PROGID and METHOD";
    // Only a positive count is refused for other classes; "--samples 0" asks for nothing and is
    // accepted with any class.
    if (args.samples && *args.samples > 0 && !isCpuClass(args.words[0]))
        return "--samples is for Hostscope.CPU only";
    return std::nullopt;
}

// Reads the string in place without taking it over, so it must run before the value is cleared.
void print(const hostscope::Variant& value) {
    switch (value.type) {
        case hostscope::VariantType::String:
            std::printf("%s\n", value.string);
            break;
        case hostscope::VariantType::Integer:
            std::printf("%d\n", value.integer);
            break;
        case hostscope::VariantType::UnsignedByte:
            // Widened so that the byte is printed as a number.
            std::printf("%u\n", static_cast<unsigned>(value.unsignedByte));
            break;
        case hostscope::VariantType::Empty:
            // An empty result still gets its line, which keeps the output at one line per call.
            std::printf("\n");
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    common::checkOutputAtExit("hostscope-call");
    if (common::wantsVersion(argc, argv)) return common::printVersion("hostscope-call");
    if (common::wantsHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    Arguments args;
    if (const auto error = parseArguments(argc, argv, args)) return usageError(*error);
    if (args.list) return list();
    const std::string& progId = args.words[0];
    const std::string& method = args.words[1];
    const bool cpu = isCpuClass(progId);
    // The CPU class measures the time since its previous reading, so it needs a pause by default;
    // the others answer at once.
    const double interval = args.interval.value_or(cpu ? 0.5 : 0.0);
    // The average is 0 until the object has taken four samples, so a plain call for it takes them
    // first. At the default interval that is four waits of 0.5 seconds and one before the call
    // itself, 2.5 seconds in all. Method names are compared without case here.
    const long samples = args.samples.value_or(
        cpu && strcasecmp(method.c_str(), "CPUGetCPUUsageAverage") == 0 ? 4 : 0);
    const auto wait = [&] {
        if (interval > 0) std::this_thread::sleep_for(std::chrono::duration<double>(interval));
    };

    std::string error;
    // One object serves the whole run. CPU readings build on the object's earlier ones, so
    // creating it anew for each call would lose them.
    auto created = hostscope::createObject(progId, error);
    if (!created) {
        std::fprintf(stderr, "hostscope-call: %s\n", common::printable(error).c_str());
        return kExitFailed;
    }
    // Entries that could not be used, so that a broken one is mended rather than hidden.
    for (const auto& skipped : created->skipped)
        std::fprintf(stderr, "hostscope-call: passed over %s\n", common::printable(skipped).c_str());
    // Translates a name to the id that invoke() needs, and explains a failure itself. The hint
    // lists the methods of a described class, as in "; its methods are CPUGetCPUUsageAverage,
    // CPUGetCPUUsage"; for other classes it is left off.
    const auto idOf = [&](const std::string& name, hostscope::DispatchId& id) {
        const auto result = created->object->idOfName(name.c_str(), &id);
        if (hostscope::succeeded(result)) return true;
        std::string valid;
        if (const ClassInfo* info = classInfo(progId)) {
            for (const auto& known : info->methods)
                valid += (valid.empty() ? "; its methods are " : ", ") + std::string(known.name);
        }
        std::fprintf(stderr, "hostscope-call: %s has no method %s: %s%s\n",
                     common::printable(progId).c_str(), common::printable(name).c_str(),
                     hostscope::describeResult(result), valid.c_str());
        return false;
    };
    // Calls without arguments and reports its own failure, so callers only have to stop on false.
    // With show off the result is dropped, which is what sampling wants.
    const auto callOnce = [&](hostscope::DispatchId id, const std::string& name,
                              bool show) -> bool {
        hostscope::Variant value;
        const auto result = created->object->invoke(id, nullptr, 0, &value);
        if (!hostscope::succeeded(result)) {
            std::fprintf(stderr, "hostscope-call: %s failed: %s\n", common::printable(name).c_str(),
                         hostscope::describeResult(result));
            return false;
        }
        // Printing precedes the clear because print() uses the value's own string. The clear goes
        // through the library that came with the object, and is done for unshown results too.
        if (show) print(value);
        created->library->clear(value);
        return true;
    };
    hostscope::DispatchId id = 0;
    // Resolved before sampling, so that a misspelt method fails at once and not after seconds of
    // waiting.
    if (!idOf(method, id)) return kExitFailed;
    // Samples are taken on the same object as the calls below but print nothing; their effect is
    // the state they leave in it. The sampler needs an id of its own, since METHOD is usually a
    // different method.
    if (samples > 0) {
        const std::string sampler = "CPUGetCPUUsage";
        hostscope::DispatchId sampleId = 0;
        if (!idOf(sampler, sampleId)) return kExitFailed;
        for (long sample = 0; sample < samples; ++sample) {
            // The wait comes before the sample, so that even the first one has an interval to
            // measure since the object was created.
            wait();
            if (!callOnce(sampleId, sampler, false)) return kExitFailed;
        }
    }
    // The first failing call ends the run with status 1; the results printed before it stand.
    for (long call = 0; call < args.repeat; ++call) {
        wait();
        if (!callOnce(id, method, true)) return kExitFailed;
        // Each result shows as it comes; output that cannot be written ends the calls (the
        // program's end reports it).
        std::fflush(stdout);
        if (common::outputFailed()) return kExitFailed;
    }
    return kExitOk;
}
