#include "usb_utils.h"

#include <string>

namespace thermbench {

namespace {

void checkCount(int count) {
    if (count < 0 || count > USB_Utils::kMaxCount) {
        throw std::out_of_range("transfer count " + std::to_string(count) + " outside 0-8");
    }
}

}  // namespace

USB_Utils::Access::Access(USB_Utils& usb) : usb_(usb) {
    if (usb_.accessDepth_++ == 0) usb_.boardLock().lock();
}

USB_Utils::Access::~Access() {
    if (--usb_.accessDepth_ == 0) usb_.boardLock().unlock();
}

void USB_Utils::setDeviceIndex(std::int16_t index) {
    if (index == deviceIndex_ && lock_) return;
    deviceIndex_ = index;
    lock_.reset();
}

BoardLock& USB_Utils::boardLock() {
    if (!lock_) lock_ = std::make_unique<BoardLock>(deviceIndex_);
    return *lock_;
}

void USB_Utils::request(std::uint8_t code, std::int32_t value, std::int32_t index,
                        std::int16_t direction) {
    const auto vendorIORequest = binding_.vendorIORequest();
    ++requests_;
    const std::int16_t result =
        vendorIORequest(code, value, index, direction, kDataStageLength,
                        reinterpret_cast<char*>(state_.TransferBuffer.data()), deviceIndex_);
    if (result != 0) {
        // The handler may keep a message box open: the board must not stay locked meanwhile.
        if (lock_) lock_->unlock();
        if (onFailure_) onFailure_(result);
        throw TransferFailed();
    }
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
    request(kBoardStatusRequest, 0, 0, 1);
    return state_.TransferBuffer[0] == kBoardReady;
}

}  // namespace thermbench
