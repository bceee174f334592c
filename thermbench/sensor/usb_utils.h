// The only road from the program to the board: every access becomes one or two vendor requests,
// with all data passing through TransferBuffer and DataWords.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "board_lock.h"
#include "bridgelink_binding.h"
#include "program_state.h"
#include "register_model.h"

namespace thermbench {

// Thrown after the failure handler returns, so that no caller goes on with a failed transfer.
class TransferFailed : public std::runtime_error {
  public:
    TransferFailed() : std::runtime_error("USB communication failed") {}
};

class USB_Utils {
  public:
    // Board request codes beyond the sensor pairs.
    static constexpr std::uint8_t kBoardStatusRequest = 0xDE;
    static constexpr std::uint8_t kControlReadRequest = 0xEB;
    static constexpr std::uint8_t kControlWriteRequest = 0xEC;
    static constexpr std::uint8_t kBoardReady = 0x20;
    // The evaluation program always talks to the first board; tools choose another.
    static constexpr std::int16_t kBoardIndex = 0;
    static constexpr std::int16_t kDataStageLength = 64;
    static constexpr int kMaxCount = 8;

    // Called with the request's result code when a transfer fails. The program's handler tells
    // the user and ends the program; if it returns, the transfer throws TransferFailed.
    using FailureHandler = std::function<void(std::int16_t result)>;

    USB_Utils(ProgramState& state, BridgelinkBinding& binding, FailureHandler onFailure)
        : state_(state), binding_(binding), onFailure_(std::move(onFailure)) {}

    // Request with the count as index field; buffer bytes 0..count go to DataWords 0..count.
    void VendorRead(std::uint8_t code, std::int32_t value, int count);
    // DataWords 0..count go to buffer bytes 0..count; then the request.
    void VendorWrite(std::uint8_t code, std::int32_t value, int count);
    // Pointer set (one OUT byte), then an IN request for count bytes with the pointer as value.
    void SensorRead(SensorModel sensor, std::int32_t pointer, int count);
    // OUT request with DataWords 0 (pointer) and the data bytes behind it.
    void SensorWrite(SensorModel sensor, int count);
    // Board control byte: in DataWords 0 after a read; from DataWords 0 and 1 on a write.
    void ReadControlByte();
    void WriteControlByte();
    // True when the board reports ready.
    bool ReadBoardStatus();

    std::uint64_t requestCount() const { return requests_; }

    // The board every request goes to (the device index of the bridge library's exports).
    std::int16_t deviceIndex() const { return deviceIndex_; }
    void setDeviceIndex(std::int16_t index);
    // Every operation above holds the board's lock for its requests (a register read: pointer
    // write and read together). By default the lock file of deviceIndex(); tests give their own.
    void setBoardLock(std::unique_ptr<BoardLock> lock) { lock_ = std::move(lock); }
    BoardLock& boardLock();

  private:
    // Holds the board's lock for the outermost operation only.
    class Access {
      public:
        explicit Access(USB_Utils& usb);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

      private:
        USB_Utils& usb_;
    };

    void request(std::uint8_t code, std::int32_t value, std::int32_t index, std::int16_t direction);

    ProgramState& state_;
    BridgelinkBinding& binding_;
    FailureHandler onFailure_;
    std::uint64_t requests_ = 0;
    std::int16_t deviceIndex_ = kBoardIndex;
    std::unique_ptr<BoardLock> lock_;
    int accessDepth_ = 0;
};

}  // namespace thermbench
