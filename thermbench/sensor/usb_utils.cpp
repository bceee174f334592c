/*
 * Carries register, control byte and status accesses to the board as vendor requests. An operation
 * opens an Access, which finds the board's location and takes its lock, and then request() pins
 * the device and makes the call. Outgoing data goes from DataWords to TransferBuffer and incoming
 * data the other way, so a later operation overwrites what an earlier one left there. A failed
 * request releases the lock, tells the handler and leaves by exception.
 */
#include "usb_utils.h"

#include <bridgelink/bridgelink.h>

#include <algorithm>
#include <string>

#include "device_diagnosis.h"

namespace thermbench {

namespace {

// The copy loops run from 0 to count inclusive, so a count of 8 touches nine elements of both
// buffers.
void checkCount(int count) {
    if (count < 0 || count > USB_Utils::kMaxCount) {
        throw std::out_of_range("transfer count " + std::to_string(count) + " outside 0-8");
    }
}

}  // namespace

USB_Utils::Access::Access(USB_Utils& usb) : usb_(usb) {
    // A nested Access, such as those of VendorWrite and VendorRead inside SensorRead, only raises
    // the depth; the outermost one locks and unlocks.
    if (usb_.accessDepth_ > 0) {
        ++usb_.accessDepth_;
        return;
    }
    if (!usb_.resolveLocation()) usb_.fail(NoDevice);
    if (BoardLock* lock = usb_.boardLock()) {
        auto deadline = BoardLock::Clock::now() + usb_.lockWait_;
        if (usb_.accessDeadline_) deadline = std::min(deadline, *usb_.accessDeadline_);
        if (!lock->lock(deadline)) throw BoardBusy(lock->path());
    }
    // Set last: if the constructor throws, no destructor runs, and the depth must still be 0 for
    // the next access.
    usb_.accessDepth_ = 1;
}

USB_Utils::Access::~Access() {
    // After fail() this releases a lock that was already released, as the exception unwinds
    // through the outermost Access.
    if (--usb_.accessDepth_ == 0 && usb_.lock_) usb_.lock_->unlock();
}

void USB_Utils::setDeviceIndex(std::int16_t index) {
    if (index == deviceIndex_ && resolved_) return;
    deviceIndex_ = index;
    location_.clear();
    resolved_ = false;
    // The lock file belongs to the old board's location; a lock given through setBoardLock stays.
    if (!lockChosen_) lock_.reset();
}

void USB_Utils::pinBoard(std::string location) {
    if (location != location_ && !lockChosen_) lock_.reset();
    location_ = std::move(location);
    resolved_ = true;
}

bool USB_Utils::resolveLocation() {
    if (resolved_) return true;
    bridgelink::DeviceReport report;
    try {
        report = binding_.deviceReport();
    } catch (const BindingError&) {
        // A binding without a library (tests) has no boards to tell apart.
        resolved_ = true;
        // location_ stays empty here, so boardLock() creates no lock of its own.
        return true;
    }
    for (const auto& device : report.devices) {
        if (device.deviceIndex == deviceIndex_) {
            pinBoard(bridgelink::portPathText(device));
            return true;
        }
    }
    // resolved_ stays false, so the next access looks for the board again.
    return false;
}

BoardLock* USB_Utils::boardLock() {
    if (!lock_ && !location_.empty())
        lock_ = std::make_unique<BoardLock>(BoardLock::pathFor(location_));
    return lock_.get();
}

void USB_Utils::fail(std::int16_t result) {
    // The handler may keep a message box open: the board must not stay locked meanwhile.
    if (lock_) lock_->unlock();
    if (onFailure_) onFailure_(result);
    throw TransferFailed();
}

void USB_Utils::request(std::uint8_t code, std::int32_t value, std::int32_t index,
                        std::int16_t direction) {
    // Checked before each request, so a stop can also fall between the pointer write and the read
    // of SensorRead.
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) throw TransferStopped();
    const auto vendorIORequest = binding_.vendorIORequest();
    // Pinned per request: this thread may also talk to other boards through other transports.
    binding_.pinDevice(location_);
    // Counted before the call, so failed requests are included.
    ++requests_;
    const std::int16_t result =
        vendorIORequest(code, value, index, direction, kDataStageLength,
                        reinterpret_cast<char*>(state_.TransferBuffer.data()), deviceIndex_);
    if (result != 0) fail(result);
}

void USB_Utils::VendorRead(std::uint8_t code, std::int32_t value, int count) {
    checkCount(count);
    const Access access(*this);
    request(code, value, count, 1);
    for (int i = 0; i <= count; ++i)
        state_.DataWords[i] = state_.TransferBuffer[i];
}

void USB_Utils::VendorWrite(std::uint8_t code, std::int32_t value, int count) {
    checkCount(count);
    // The words are checked in a pass of their own, so a bad one leaves TransferBuffer as it was.
    for (int i = 0; i <= count; ++i) {
        const std::int32_t word = state_.DataWords[i];
        // Callers split values into bytes first; anything else is a bug, and nothing is sent.
        if (word < 0 || word > 0xFF) {
            throw std::out_of_range("DataWords(" + std::to_string(i) +
                                    ") = " + std::to_string(word) + " is not a byte");
        }
    }
    for (int i = 0; i <= count; ++i) {
        state_.TransferBuffer[i] = static_cast<std::uint8_t>(state_.DataWords[i]);
    }
    const Access access(*this);
    request(code, value, count, 0);
}

void USB_Utils::SensorRead(SensorModel sensor, std::int32_t pointer, int count) {
    const SensorInfo& info = sensorInfo(sensor);
    // The pointer set and the read belong together: no other program's request between them.
    const Access access(*this);
    // Word 0 is lost to the pointer, then to the data read. The write's count of 1 also covers
    // word 1, which must hold a byte value too.
    state_.DataWords[0] = pointer;
    VendorWrite(info.writeRequest, 0, 1);
    VendorRead(info.readRequest, pointer, count);
}

void USB_Utils::SensorWrite(SensorModel sensor, int count) {
    VendorWrite(sensorInfo(sensor).writeRequest, 0, count);
}

void USB_Utils::ReadControlByte() {
    VendorRead(kControlReadRequest, 0, 2);
}

void USB_Utils::WriteControlByte() {
    VendorWrite(kControlWriteRequest, 0, 2);
}

bool USB_Utils::ReadBoardStatus() {
    const Access access(*this);
    // Calls request() directly: the answer is taken from TransferBuffer and DataWords stays
    // unchanged.
    request(kBoardStatusRequest, 0, 0, 1);
    return state_.TransferBuffer[0] == kBoardReady;
}

}  // namespace thermbench
