#include "simboard/eeprom_variable.h"

#include <cstdlib>
#include <cstring>

namespace simboard {

std::optional<EepromChoice> eepromFromEnvironment(std::string& problem) {
    const char* value = std::getenv(kEepromVariable);
    EepromChoice choice;
    if (value == nullptr) return choice;
    choice.given = true;
    if (std::strcmp(value, kNoEeprom) == 0) return choice;
    std::string error = "names no file (none: a board without EEPROM)";
    if (*value != '\0') {
        choice.image = BootImage::fromFile(value, error);
        if (choice.image) return choice;
    }
    problem = error;
    return std::nullopt;
}

}  // namespace simboard
