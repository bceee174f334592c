#include "simboard/eeprom_variable.h"

#include <cstdlib>
#include <cstring>

namespace simboard {

std::optional<EepromChoice> eepromFromEnvironment(std::string& problem) {
    const char* value = std::getenv(kEepromVariable);
    EepromChoice choice;
    // Empty counts as unset, as for the other simulator variables.
    if (value == nullptr || *value == '\0') return choice;
    choice.given = true;
    if (std::strcmp(value, kNoEeprom) == 0) return choice;
    std::string error;
    choice.image = BootImage::fromFile(value, error);
    if (choice.image) return choice;
    problem = error;
    return std::nullopt;
}

}  // namespace simboard
