// Register reads and writes of the selected sensor, routed by DeviceAddress, working on the
// program-wide variables: a caller sets RegisterPointer (and WriteValue) right before each call.
#pragma once

#include <cstdint>
#include <functional>

#include "program_state.h"
#include "register_model.h"
#include "usb_utils.h"

namespace thermbench {

class LinkNewComPort {
  public:
    // Told the field of every ReadRegisterField, for the bit digits the register panel shows.
    using FieldObserver = std::function<void(std::int32_t field)>;

    LinkNewComPort(ProgramState& state, USB_Utils& transport) : state_(state), usb_(transport) {}

    void setFieldObserver(FieldObserver observer) { fieldObserver_ = std::move(observer); }

    // RegisterValue = the byte at RegisterPointer.
    void ReadRegisterByte();
    // Two bytes at RegisterPointer: RawHigh, RawLow, and RegisterValue = the right-aligned field.
    std::int32_t ReadRegisterWord();
    // Writes WriteValue (0-0xFFFF) to RegisterPointer; a one-byte register gets pointer, value,
    // value. Throws std::out_of_range for a WriteValue without a byte form, writing nothing.
    void WriteRegister();
    // After a Configuration 1 write: reads it back into the sensor's ShutdownFlags element.
    void UpdateShutdownFlag(std::int16_t pointer);
    // Reads the register by its width into LastReading; other pointers read nothing and give 0.
    void ReadRegisterField();
    // The 9-bit two's-complement setpoint at pointer, in half degrees.
    float ReadSigned9(std::int16_t pointer);

    // The selected sensor, or nullptr when DeviceAddress names none (then nothing is sent).
    const SensorInfo* selectedSensor() const { return sensorAt(state_.DeviceAddress); }
    USB_Utils& transport() { return usb_; }

    // The register at pointer as it stands, for tools: a byte, or both bytes of a two-byte
    // register (high byte first).
    std::int32_t readRawRegister(int pointer);

  private:
    ProgramState& state_;
    USB_Utils& usb_;
    FieldObserver fieldObserver_;
};

}  // namespace thermbench
