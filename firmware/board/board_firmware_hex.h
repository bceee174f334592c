// The board firmware's Intel HEX image, as text (generated from board-firmware.hex).
#pragma once

extern const char kBoardFirmwareHex[];
