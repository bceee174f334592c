// Small helpers for the simulator's settings written as text (environment variables, scripts).
#pragma once

#include <string_view>

namespace simboard {

// Without the blanks and tabs around it.
inline std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace simboard
