// The only road from the program to the board: every access becomes one or two vendor requests,
// with all data passing through TransferBuffer and DataWords.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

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

// Another program held the board's lock for longer than this program waits. Nothing was sent;
// the board is fine and the access may be tried again.
class BoardBusy : public std::runtime_error {
  public:
    explicit BoardBusy(const std::string& lockPath)
        : std::runtime_error("the board is busy: another program is using it (" + lockPath + ")") {}
};

// The caller asked to stop between two requests (a second Ctrl-C, say): the operation was left
// where it was.
class TransferStopped : public std::runtime_error {
  public:
    TransferStopped() : std::runtime_error("stopped between two requests") {}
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

    // While the flag is set, the next request throws TransferStopped instead of going out.
    void setStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    // The board every request goes to, chosen by the device index of the bridge library's
    // exports. At the first access the board at that index is looked up and from then on every
    // request is pinned to its location, so that a board unplugged or renumbered later makes the
    // requests fail instead of reaching the board that now has the index.
    std::int16_t deviceIndex() const { return deviceIndex_; }
    void setDeviceIndex(std::int16_t index);
    // Pins to a location ("1-2.3") known already, e.g. that of another transport on the board.
    void pinBoard(std::string location);
    // The pinned location; empty before the first access, or when the binding cannot list boards.
    const std::string& location() const { return location_; }

    // Every operation above holds the board's lock for its requests (a register read: pointer
    // write and read together), the lock file of its location; tests give their own. Waiting for
    // it ends after lockWait() or at the access deadline, whichever comes first, with BoardBusy.
    void setBoardLock(std::unique_ptr<BoardLock> lock) {
        lock_ = std::move(lock);
        lockChosen_ = true;
    }
    BoardLock* boardLock();
    void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }
    std::chrono::milliseconds lockWait() const { return lockWait_; }
    void setAccessDeadline(std::optional<BoardLock::Clock::time_point> deadline) {
        accessDeadline_ = deadline;
    }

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

  public:
    // Holds the board's lock across a sequence of operations (a read-modify-write; a channel
    // selected, read and restored), so that no other program's access comes between them and
    // neither undoes the other's write. The operations inside take no further lock. Waiting is
    // bounded as for one operation; throws BoardBusy.
    class Sequence {
      public:
        explicit Sequence(USB_Utils& usb) : access_(usb) {}

      private:
        Access access_;
    };

  private:
    void request(std::uint8_t code, std::int32_t value, std::int32_t index, std::int16_t direction);
    // Looks up the location of deviceIndex() once; false when no board has that index.
    bool resolveLocation();
    [[noreturn]] void fail(std::int16_t result);

    ProgramState& state_;
    BridgelinkBinding& binding_;
    FailureHandler onFailure_;
    std::uint64_t requests_ = 0;
    std::int16_t deviceIndex_ = kBoardIndex;
    std::unique_ptr<BoardLock> lock_;
    bool lockChosen_ = false;
    std::string location_;
    bool resolved_ = false;
    std::chrono::milliseconds lockWait_ = BoardLock::kDefaultWait;
    std::optional<BoardLock::Clock::time_point> accessDeadline_;
    int accessDepth_ = 0;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace thermbench
