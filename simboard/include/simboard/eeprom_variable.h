// BRIDGELINK_SIM_EEPROM: what the simulated boards' EEPROM holds, for a user who runs firmware
// of their own on them.
#pragma once

#include <optional>
#include <string>

#include "simboard/board.h"
#include "simboard/boot_image.h"

namespace simboard {

inline constexpr const char* kEepromVariable = "BRIDGELINK_SIM_EEPROM";
// The value for a board without EEPROM, whose CPU stays held in reset after power-on.
inline constexpr const char* kNoEeprom = "none";

struct EepromChoice {
    bool given = false;              // the variable is set: else the board firmware
    std::optional<BootImage> image;  // nullopt: no EEPROM

    void applyTo(Board& board) const {
        if (given) board.setEeprom(image);
    }
};

// The variable's choice: unset, the board's own firmware; "none", no EEPROM; else an Intel HEX
// file. nullopt when the file is refused (it does not read, is not Intel HEX, or places data
// outside internal RAM), with the reason in problem.
std::optional<EepromChoice> eepromFromEnvironment(std::string& problem);

}  // namespace simboard
