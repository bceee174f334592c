// Why Qt could not open its platform, said for the user: a platform plugin that is not
// installed is named as such, anything else is a display that did not open.
#pragma once

#include <string>
#include <vector>

namespace thermbench::ui {

// The lines to print (without the program's fatal exit), from the messages Qt logged while it
// opened its platform.
std::string explainPlatformFailure(const std::vector<std::string>& qtMessages,
                                   const std::string& program, bool simulating);

}  // namespace thermbench::ui
