/*
 * Sorts the arguments into Thermbench's own flags and the list handed to Qt, then judges from the
 * result and the environment whether a display can be expected. parseCommandLine walks the
 * arguments once, left to right, and stops at the first bad one with a message in `error`. An
 * option written as "-option=value" is split into two strings that the result itself owns, so the
 * CommandLine has to live as long as Qt uses the pointers. missingDisplay takes a parsed
 * CommandLine, since it relies on the flags noted during the walk.
 */
#include "command_line.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace thermbench::ui {

// The `extern` declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this file. The exit statuses in the text repeat kExitUsb,
// kExitUsage and kExitNoDisplay and have to change with them.
const char* const kUsage =
    "Usage: thermbench [--simulate] [--load-firmware] [QT-OPTIONS]\n"
    "\n"
    "The evaluation program for the KT410, KT420 and KT430 digital temperature sensors on their\n"
    "USB evaluation board. It opens the first board and shows its sensors on three tabs:\n"
    "  Main           the program's title and version, and the About box\n"
    "  Read/Write     the sensor chosen and the register workbench: a click on a register reads\n"
    "                 it and shows its bits, a click on a bit flips it in the sensor, the hex and\n"
    "                 decimal entries write a whole value (a value that does not fit the register\n"
    "                 is refused); power management (continuous or shutdown), single readings\n"
    "  Visual Display the live view: temperature, setpoints and analog inputs on a strip chart,\n"
    "                 the limits gauge whose sliders write the setpoints, the over-temperature\n"
    "                 indicator, Easy Setup, the data log (\"Make New Log\": a tab-separated .xls\n"
    "                 file a spreadsheet opens) and \"Ain Control\" for the board control byte\n"
    "\n"
    "Options:\n"
    "  --simulate     plug one simulated board before the first transfer, instead of talking\n"
    "                 to a real board\n"
    "  --load-firmware  first download the board firmware to the board if it runs none, as\n"
    "                 an FX2LP development board without EEPROM does (04b4:8613)\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Qt's standard options are accepted, e.g. -platform offscreen|xcb|wayland, -display :1,\n"
    "-style Fusion, -stylesheet FILE, -reverse, -qwindowgeometry 800x600+0+0, -qwindowtitle T.\n"
    "\n"
    "Environment: BRIDGELINK_SIM=0 or 1,3 plugs simulated boards at those device numbers;\n"
    "BRIDGELINK_SIM_TEMP fixes their temperature (e.g. 23.5); BRIDGELINK_SIM_LATENCY_US delays\n"
    "each request; BRIDGELINK_SIM_EEPROM=FILE.hex boots other firmware on them (none: no\n"
    "firmware, the CPU stays held); BRIDGELINK_USB_IDS=VID:PID,... adds USB IDs of boards to\n"
    "look for;\n"
    "QT_QPA_PLATFORM chooses Qt's platform.\n"
    "\n"
    "Without a display, run it under a virtual X server: xvfb-run -a thermbench --simulate.\n"
    "Exit status: 0 when the window is closed, 1 when USB communication failed, 2 for a usage\n"
    "error, 3 when no display could be opened.\n";

namespace {

// Qt's standard options (QGuiApplication, QApplication, and the X11 platform's), by whether a
// value follows. Qt accepts them with one dash or two.
constexpr const char* kQtValued[] = {
    "platform",        "platformpluginpath",
    "platformtheme",   "plugin",
    "qwindowgeometry", "qwindowicon",
    "qwindowtitle",    "session",
    "display",         "geometry",
    "title",           "style",
    "stylesheet",      "name",
    "visual",
};
constexpr const char* kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// The option's name without its dashes and without any "=value".
std::string_view qtName(std::string_view arg) {
    // Dropping one dash of two lets both spellings share the rest: "--style=Fusion" and
    // "-style=Fusion" both give "style". An argument without a dash, or a dash alone, gives an
    // empty name, which matches no entry in the option tables.
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (!arg.starts_with("-") || arg.size() < 2) return {};
    arg.remove_prefix(1);
    return arg.substr(0, arg.find('='));
}

// Takes the whole array by reference, so its length is known to the loop. The match is exact:
// "plat" does not stand for "platform".
bool oneOf(std::string_view name, const auto& names) {
    for (const char* candidate : names) {
        if (name == candidate) return true;
    }
    return false;
}

// Qt wants writable char pointers, so the text is copied with its closing zero into an array of
// its own. When splitArguments grows or the CommandLine is moved, the unique_ptrs move but the
// arrays stay where they are, and the pointers already in qtArguments remain valid.
char* own(CommandLine& line, const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    line.splitArguments.push_back(std::move(copy));
    return line.splitArguments.back().get();
}

// Qt reads a style sheet whole, whatever it is: a device or a FIFO would never end.
constexpr std::uintmax_t kLargestStyleSheet = 1u << 20;

std::string styleSheetProblem(std::string_view value) {
    std::string path(value.starts_with("file://") ? value.substr(7) : value);
    std::error_code failed;
    // The error_code overload reports a failure through the status instead of throwing. Links are
    // followed, so a link to a regular file passes.
    const auto status = std::filesystem::status(path, failed);
    if (!std::filesystem::exists(status)) return "style sheet '" + path + "' does not exist";
    if (!std::filesystem::is_regular_file(status))
        return "style sheet '" + path + "' is not a regular file";
    // Exactly 1048576 bytes still passes. If the size can't be read, file_size returns the largest
    // uintmax_t, which is refused here too.
    if (std::filesystem::file_size(path, failed) > kLargestStyleSheet)
        return "style sheet '" + path + "' is larger than 1 MiB";
    return {};
}

}  // namespace

CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    // Pointers into argv are stored, not copies, so argv must outlive the result.
    line.qtArguments.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after --help, so a bad argument further along still sets `error`.
            line.help = true;
        } else if (arg == "--simulate") {
            line.simulate = true;
        } else if (arg == "--load-firmware") {
            line.loadFirmware = true;
        } else if (arg == "--screenshots" && i + 1 < argc) {
            // Takes the next argument whatever it looks like. As the last argument, --screenshots
            // misses this branch and ends up as an unknown argument.
            line.screenshots = argv[++i];
        } else if (const std::string_view name = qtName(arg); oneOf(name, kQtValued)) {
            line.platformGiven = line.platformGiven || name == "platform";
            line.displayGiven = line.displayGiven || name == "display";
            if (const auto equals = arg.find('='); equals != std::string_view::npos) {
                // "-platform=" with nothing after the sign is an error, not an empty value.
                if (equals + 1 == arg.size()) {
                    line.error = "option " + std::string(arg) + " needs a value";
                    return line;
                }
                const std::string_view value = arg.substr(equals + 1);
                if (name == "stylesheet") line.error = styleSheetProblem(value);
                if (!line.error.empty()) return line;
                // The name comes without dashes, so "--style=Fusion" is passed on as "-style" and
                // "Fusion".
                line.qtArguments.push_back(own(line, "-" + std::string(name)));
                line.qtArguments.push_back(own(line, std::string(value)));
                continue;
            }
            line.qtArguments.push_back(argv[i]);
            if (i + 1 >= argc) {
                line.error = "option " + std::string(arg) + " needs a value";
                return line;
            }
            // The value is checked before `i` moves past it. Earlier errors have all returned, so
            // a message in `error` can only come from this check.
            if (name == "stylesheet") line.error = styleSheetProblem(argv[i + 1]);
            if (!line.error.empty()) return line;
            line.qtArguments.push_back(argv[++i]);
        } else if (oneOf(name, kQtFlags) && arg.find('=') != std::string_view::npos) {
            line.error = "option -" + std::string(name) + " takes no value";
            return line;
        } else if (oneOf(name, kQtFlags) || name == "qmljsdebugger") {
            // Goes on in one piece, so a value joined to qmljsdebugger by "=" stays joined, unlike
            // those of the options in kQtValued.
            line.qtArguments.push_back(argv[i]);
        } else {
            line.error = "unknown argument '" + std::string(arg) + "'";
            return line;
        }
    }
    // Reached only when every argument was accepted: after an error the list has no closing null,
    // so check `error` before using it. The null counts in the vector's size but not in argc.
    line.qtArguments.push_back(nullptr);  // argv[argc] for QApplication
    return line;
}

std::string missingDisplay(const CommandLine& line) {
    // An empty variable counts as unset.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    // A platform named by option or environment settles the matter, because it may need no display
    // at all, as with offscreen.
    if (line.platformGiven || line.displayGiven || set("QT_QPA_PLATFORM")) return {};
    if (set("DISPLAY") || set("WAYLAND_DISPLAY")) return {};
    // Both variables are unset or empty by now; this tells the two cases of DISPLAY apart.
    // DISPLAY="" with WAYLAND_DISPLAY=wayland-0 has already returned empty above.
    return std::getenv("DISPLAY") != nullptr ? "DISPLAY is set but empty"
                                             : "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

}  // namespace thermbench::ui
