// The two read routines of the module Extra_routines: a register's field by its width, and a
// setpoint as a signed count of half degrees. Members of LinkNewComPort, whose state they share.
#include "link_new_com_port.h"

namespace thermbench {

void LinkNewComPort::ReadRegisterField() {
    std::int32_t field = 0;
    if (registerInfo(state_.RegisterPointer) != nullptr) field = ReadRegisterWord();
    state_.LastReading = static_cast<float>(field);
    if (fieldObserver_) fieldObserver_(field);
}

float LinkNewComPort::ReadSigned9(std::int16_t pointer) {
    state_.RegisterPointer = pointer;
    const std::int32_t value = ReadRegisterWord();
    return static_cast<float>(value & 0x100 ? value - 512 : value);
}

}  // namespace thermbench
