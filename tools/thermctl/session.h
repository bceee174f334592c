// One board and one sensor, as a verb that works on a single board sees them.
#pragma once

#include <cstdint>

#include "bridgelink_binding.h"
#include "link_new_com_port.h"
#include "program_state.h"
#include "register_model.h"
#include "usb_utils.h"

namespace thermctl {

class Session {
  public:
    Session(thermbench::SensorModel sensor, int board);

    thermbench::ProgramState& state() { return state_; }
    thermbench::LinkNewComPort& link() { return link_; }
    thermbench::BridgelinkBinding& binding() { return binding_; }
    thermbench::USB_Utils& usb() { return usb_; }
    // The device number the verb talks to.
    int board() const { return board_; }
    void setBoard(int board);

    // True when the library lists a board with this device number.
    bool hasBoard(int board);

    std::int32_t readRaw(int pointer) { return link_.readRawRegister(pointer); }

  private:
    thermbench::ProgramState state_;
    thermbench::BridgelinkBinding binding_;
    thermbench::USB_Utils usb_;
    thermbench::LinkNewComPort link_;
    int board_ = 0;
};

}  // namespace thermctl
