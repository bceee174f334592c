// thermctl's command line as parsed: the options of every verb, then the words.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readings_format.h"
#include "register_model.h"

namespace thermctl {

struct Arguments {
    bool simulate = false;
    bool loadFirmware = false;
    thermbench::SensorModel sensor = thermbench::SensorModel::KT410;
    std::vector<thermbench::SensorModel> sensors;  // every --sensor given
    std::vector<int> devices;                      // every --device given as a number
    std::vector<std::string> deviceLocations;      // every --device given as a USB location
    std::vector<std::string> deviceSerials;        // every --device serial:TEXT
    std::optional<double> interval;
    std::optional<std::string> listen;
    long count = -1;
    WatchFormat format = WatchFormat::tsv;
    std::optional<std::string> output;
    bool json = false;
    std::optional<std::string> webConfig;
    std::vector<std::string> given;  // the options given, as named
    std::vector<std::string> words;  // the verb and its operands
};

// The options every verb takes.
inline constexpr std::array<std::string_view, 4> kCommonOptions = {"--simulate", "--device",
                                                                   "--sensor", "--load-firmware"};

// Fills args from the command line; the reason when it is malformed.
std::optional<std::string> parseArguments(int argc, char** argv, Arguments& args);

// A register named on the command line that the chosen sensor has; sets error otherwise.
std::optional<int> registerOperand(const Arguments& args, const std::string& text,
                                   std::string& error);

}  // namespace thermctl
