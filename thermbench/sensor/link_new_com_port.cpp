#include "link_new_com_port.h"

#include <string>

namespace thermbench {

void LinkNewComPort::ReadRegisterByte() {
    const SensorInfo* sensor = selectedSensor();
    if (sensor == nullptr) return;
    usb_.SensorRead(sensor->model, state_.RegisterPointer, 1);
    state_.RegisterValue = state_.DataWords[0];
}

std::int32_t LinkNewComPort::ReadRegisterWord() {
    const SensorInfo* sensor = selectedSensor();
    if (sensor == nullptr) return state_.RegisterValue;
    usb_.SensorRead(sensor->model, state_.RegisterPointer, 2);
    state_.RawHigh = state_.DataWords[0];
    state_.RawLow = state_.DataWords[1];
    state_.RegisterValue = state_.RawHigh * 256 + state_.RawLow;
    // The field is brought down by a division that rounds to the nearest whole number, ties to
    // even, as every conversion to a whole number does: the bits below the field round it.
    if (const RegisterInfo* info = registerInfo(state_.RegisterPointer)) {
        const std::int32_t divisor = 1 << info->shift;
        const std::int32_t remainder = state_.RegisterValue % divisor;
        std::int32_t field = state_.RegisterValue / divisor;
        if (remainder * 2 > divisor || (remainder * 2 == divisor && field % 2 != 0)) ++field;
        // Within the field's width, as two's complement wraps: 0x1FF (-1) and a half rounds to
        // 0, not to a tenth bit that would read as +256.
        state_.RegisterValue = field & ((1 << (16 - info->shift)) - 1);
    }
    return state_.RegisterValue;
}

void LinkNewComPort::WriteRegister() {
    const SensorInfo* sensor = selectedSensor();
    if (sensor == nullptr) return;
    if (state_.WriteValue < 0 || state_.WriteValue > 0xFFFF) {
        throw std::out_of_range("WriteValue " + std::to_string(state_.WriteValue) +
                                " outside 0-0xFFFF");
    }
    const std::int32_t low = state_.WriteValue & 0xFF;
    const std::int32_t high = (state_.WriteValue & ~0xFF) / 256;
    const std::int16_t pointer = state_.RegisterPointer;
    state_.DataWords[0] = pointer;
    state_.DataWords[1] = isTwoByteRegister(pointer) ? high : low;
    state_.DataWords[2] = low;
    usb_.SensorWrite(sensor->model, 3);
    UpdateShutdownFlag(pointer);
}

void LinkNewComPort::UpdateShutdownFlag(std::int16_t pointer) {
    if (pointer != Configuration1Register) return;
    const SensorInfo* sensor = selectedSensor();
    if (sensor == nullptr) return;
    state_.RegisterPointer = Configuration1Register;
    ReadRegisterByte();
    state_.ShutdownFlags[flagIndex(sensor->model)] = (state_.RegisterValue & kShutdownBit) != 0;
}

std::int32_t LinkNewComPort::readRawRegister(int pointer) {
    state_.RegisterPointer = static_cast<std::int16_t>(pointer);
    if (!isTwoByteRegister(pointer)) {
        ReadRegisterByte();
        return state_.RegisterValue;
    }
    ReadRegisterWord();
    return state_.RawHigh * 256 + state_.RawLow;
}

}  // namespace thermbench
