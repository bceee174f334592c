/*
 * Ties one board and one sensor together over shared register state: the sensor fixes the device
 * address at construction, while the board can be changed later through setBoard.
 */
#include "session.h"

namespace thermctl {

Session::Session(thermbench::SensorModel sensor, int board)
    : usb_(state_, binding_, nullptr), link_(state_, usb_) {
    state_.DeviceAddress = thermbench::sensorInfo(sensor).address;
    setBoard(board);
}

void Session::setBoard(int board) {
    board_ = board;
    usb_.setDeviceIndex(static_cast<std::int16_t>(board));
}

bool Session::hasBoard(int board) {
    for (const auto& info : binding_.deviceReport().devices) {
        if (info.deviceIndex == board) return true;
    }
    return false;
}

}  // namespace thermctl
