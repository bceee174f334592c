/*
 * Turns the command line into an Arguments value and later checks a register name against the
 * chosen sensor. parseArguments knows nothing of verbs: it converts and range-checks each option,
 * collects everything else in order as words, and records the long options by name. Problems come
 * back as text for the caller to show; nothing is printed here. registerOperand reads the sensor
 * that parsing stored, so it has to run after the whole command line was accepted.
 */
#include "arguments.h"

#include <bridgelink/bridgelink.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "cli.h"
#include "register_arguments.h"
#include "serve.h"

namespace thermctl {

using thermbench::registerInfo;
using thermbench::SensorInfo;
using thermbench::sensorInfo;

// A returned string means failure and nullopt means success. args is filled along the way and its
// lists are appended to, so pass a fresh one and don't use it after an error.
std::optional<std::string> parseArguments(int argc, char** argv, Arguments& args) {
    common::ArgumentCursor cursor(argc, argv);
    while (cursor.next()) {
        const std::string& arg = cursor.name();
        // Recorded without any inline value, so `--format=csv` and `--format csv` both count as
        // --format in the repeat check at the end.
        if (arg.starts_with("--")) args.given.push_back(arg);
        // Without this test `--json=no` would switch JSON on and drop the "no".
        if ((arg == "--simulate" || arg == "--json" || arg == "--load-firmware") &&
            cursor.hasInlineValue()) {
            return arg + " takes no value";
        } else if (arg == "--simulate") {
            args.simulate = true;
        } else if (arg == "--load-firmware" && !cursor.hasInlineValue()) {
            args.loadFirmware = true;
        } else if (arg == "--sensor") {
            const auto value = cursor.value();
            if (!value) return "--sensor needs a model";
            const auto model = parseSensor(*value);
            if (!model) return "unknown sensor '" + *value + "' (KT410, KT420 or KT430)";
            args.sensor = *model;
            // `--sensor KT410 --sensor KT430` leaves KT430 in sensor and both in sensors. With no
            // --sensor, sensor keeps its default and sensors stays empty.
            args.sensors.push_back(*model);
        } else if (arg == "--device") {
            const auto value = cursor.value();
            if (!value) return "--device needs a device number";
            // The dash tells a location from a device number: "1-2.3" matches, "3" falls through
            // to the number below. Static, so the pattern is compiled once.
            static const std::regex location("[0-9]{1,3}-[0-9]{1,3}(\\.[0-9]{1,3}){0,6}");
            if (std::regex_match(*value, location)) {
                // A board's USB location: its identity, whatever number it has now.
                args.deviceLocations.push_back(*value);
                continue;
            }
            if (value->starts_with("serial:")) {
                // 7 is the length of "serial:", so `serial:AB12` stores "AB12".
                if (value->size() == 7) return "--device serial: needs the serial number";
                args.deviceSerials.push_back(value->substr(7));
                continue;
            }
            const auto device = common::parseNumber(*value, 0, BRIDGELINK_MAX_DEVICES - 1);
            if (!device)
                return "--device must be a device number from 0 to 7, or for serve a USB "
                       "location such as 1-2.3";
            args.devices.push_back(static_cast<int>(*device));
        } else if (arg == "--format") {
            const auto value = cursor.value();
            if (!value) return "--format needs tsv, csv or json";
            const auto format = parseWatchFormat(*value);
            if (!format) return "--format is tsv, csv or json";
            args.format = *format;
        } else if (arg == "--output") {
            const auto value = cursor.value();
            if (!value || value->empty()) return "--output needs a file";
            args.output = *value;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--web.config.file") {
            const auto value = cursor.value();
            if (!value || value->empty()) return "--web.config.file needs a file";
            args.webConfig = *value;
        } else if (arg == "--listen") {
            const auto value = cursor.value();
            if (!value) return "--listen needs ADDRESS:PORT";
            // Only the form is checked; the text is stored as given, so whoever listens has to
            // parse it again.
            if (!parseListenAddress(*value))
                return "--listen takes ADDRESS:PORT, e.g. 127.0.0.1:9875 or [::1]:9875";
            args.listen = *value;
        } else if (arg == "--interval") {
            const auto value = cursor.value();
            if (!value) return "--interval needs seconds";
            const auto seconds = common::parseDecimal(*value, 0.05, 86400.0);
            if (!seconds) return "--interval must be 0.05 to 86400 seconds";
            args.interval = *seconds;
        } else if (arg == "--count") {
            const auto value = cursor.value();
            if (!value) return "--count needs a number";
            // The lower bound of 1 keeps the default of -1 free to mean that no count was given.
            const auto count = common::parseNumber(*value, 1, 1'000'000'000);
            if (!count) return "--count must be a positive number";
            args.count = *count;
        } else if (arg.starts_with("-") && arg.size() > 1 &&
                   !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.')) {
            // A dash before a digit or a dot starts an operand, so "-5" and "-.5" become words, as
            // does a lone "-". The cast is needed because isdigit is undefined for negative char
            // values.
            return "unknown option " + arg;
        } else {
            args.words.push_back(arg);
        }
    }
    // An option of one value given twice is a mistake, not a choice of the last.
    for (const char* once : {"--format", "--output", "--web.config.file", "--listen", "--interval",
                             "--count", "--simulate", "--json", "--load-firmware"}) {
        // --device and --sensor are missing from the list because they collect repeats. Equal
        // values are refused too, as in `--count 5 --count 5`.
        if (std::count(args.given.begin(), args.given.end(), once) > 1)
            return std::string(once) + " is given more than once";
    }
    return std::nullopt;
}

std::optional<int> registerOperand(const Arguments& args, const std::string& text,
                                   std::string& error) {
    const auto pointer = parseRegister(text);
    if (!pointer) {
        error = "unknown register '" + text + "'";
        return std::nullopt;
    }
    const SensorInfo& sensor = sensorInfo(args.sensor);
    // Pointers run from 0 to registerCount - 1, so one equal to the count is already refused. The
    // name is known but belongs to another model, hence a different message from the one above.
    if (*pointer >= sensor.registerCount) {
        error = std::string(sensor.name) + " has no " + std::string(registerInfo(*pointer)->name) +
                " register";
        return std::nullopt;
    }
    return pointer;
}

}  // namespace thermctl
