// Thermbench's own command line: its options, Qt's standard options passed on to Qt, and whether
// a display can be expected before Qt is asked for one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace thermbench::ui {

inline constexpr int kExitUsb = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoDisplay = 3;

extern const char* const kUsage;

struct CommandLine {
    bool help = false;
    bool simulate = false;
    bool loadFirmware = false;  // onto a board that runs no firmware, before the first transfer
    std::optional<std::string> screenshots;  // undocumented: the README's pictures go there
    // The program name and Qt's standard options with their values, for QApplication.
    std::vector<char*> qtArguments;
    // Qt takes no "-option=value": such options are handed on as two arguments, kept here.
    std::vector<std::unique_ptr<char[]>> splitArguments;
    bool platformGiven = false;  // -platform
    bool displayGiven = false;   // -display
    std::string error;           // empty when the line parses
};

CommandLine parseCommandLine(int argc, char** argv);

// Why no display can be opened, judged from the environment and the options before Qt tries:
// empty when a platform or display is named. DISPLAY set but empty counts as no display.
std::string missingDisplay(const CommandLine& line);

}  // namespace thermbench::ui
