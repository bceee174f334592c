// thermctl --load-firmware: the board firmware onto the chosen boards that run none, before the
// command talks to them.
#pragma once

#include <vector>

#include "bridgelink_binding.h"

namespace thermctl {

// The boards by device number; every usable board when `devices` is empty and `allBoards` is
// set, else device 0. Says on stderr what it downloaded and what is wrong; returns false when a
// board was left without firmware that answers.
bool loadFirmwareWhereMissing(thermbench::BridgelinkBinding& binding, std::vector<int> devices,
                              bool allBoards);

}  // namespace thermctl
