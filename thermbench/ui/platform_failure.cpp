#include "platform_failure.h"

namespace thermbench::ui {

namespace {

// Qt's words when the plugin file is absent (as opposed to present but unable to connect).
constexpr const char* kNotFound = "Could not find the Qt platform plugin \"";

}  // namespace

std::string explainPlatformFailure(const std::vector<std::string>& qtMessages,
                                   const std::string& program, bool simulating) {
    for (const auto& message : qtMessages) {
        const auto at = message.find(kNotFound);
        if (at == std::string::npos) continue;
        const auto start = at + std::char_traits<char>::length(kNotFound);
        const std::string plugin = message.substr(start, message.find('"', start) - start);
        return "thermbench: the Qt platform plugin \"" + plugin +
               "\" is not installed (Debian: qt6-qpa-plugins and libqt6gui6 hold xcb and the "
               "others, qt6-wayland holds wayland); choose one that is with -platform NAME.\n";
    }
    return "thermbench: no display could be opened.\nRun it under a virtual X server: xvfb-run "
           "-a " +
           program + (simulating ? " --simulate" : "") + "\n";
}

}  // namespace thermbench::ui
