// The C exports. Each lists the devices anew and leaves nothing open when it returns.
#include <algorithm>
#include <new>

#include <cstring>
#include <span>

#include "backend.h"
#include "bridgelink/bridgelink.h"
#include "bulk_transfer.h"
#include "c_text.h"
#include "device_list.h"
#include "device_pin.h"
#include "firmware_download.h"
#include "pipe_info.h"
#include "progress.h"

using namespace bridgelink;

namespace {

// Counts above the 16-bit range would read as failures.
std::int16_t countResult(std::int32_t result) {
    // A count of 40000 returns 32767; cast directly it would come out as -25536. Negative codes
    // pass through unchanged.
    return static_cast<std::int16_t>(std::min<std::int32_t>(result, 32767));
}

// Lists the devices, applies the selection rule and opens the chosen one for a pipe or bulk
// operation, which gets the device; the device is closed when the operation returns.
template <typename Operation>
std::int16_t onSelectedDevice(std::int16_t deviceIndex, Operation&& operation) {
    auto scan = activeBackend().scan();
    DeviceList list;
    EnumerateDevices(*scan, list);
    const int slot = selectDevice(list, deviceIndex);
    // A negative slot is already the error code for the caller, so it is returned as it stands.
    if (slot < 0) return static_cast<std::int16_t>(slot);
    // The path comes from this scan's list and is opened through the same scan, so both describe
    // the same set of devices.
    const auto device = OpenTransferHandle(*scan, list.slots[slot].data());
    if (!device) return OpenFailed;
    return operation(*device);
}

// A negative length would turn into a huge size here, so callers clamp or refuse it first.
std::span<std::uint8_t> bytesOf(unsigned char* data, std::int32_t length) {
    return {data, static_cast<std::size_t>(length)};
}

}  // namespace

extern "C" {

// Returns the number of devices; a null deviceList asks for the count alone. Otherwise the buffer
// needs room for count times BRIDGELINK_SLOT_SIZE bytes, as its size is not passed in. Slots past
// the count are left untouched.
BRIDGELINK_API int16_t GetDevices(char* deviceList) {
    try {
        auto scan = activeBackend().scan();
        DeviceList list;
        const int count = EnumerateDevices(*scan, list);
        if (deviceList != nullptr) {
            for (int i = 0; i < count; ++i) {
                std::copy(list.slots[i].begin(), list.slots[i].end(),
                          deviceList + i * BRIDGELINK_SLOT_SIZE);
            }
        }
        return static_cast<int16_t>(count);
    } catch (const std::bad_alloc&) {
        // Running out of memory looks the same to the caller as finding no devices.
        return 0;
    }
}

BRIDGELINK_API int16_t VendorIORequest(int16_t request, int32_t value, int32_t index,
                                       int16_t direction, int16_t length, char* data,
                                       int16_t deviceIndex) {
    try {
        auto scan = activeBackend().scan();
        DeviceList list;
        const int count = EnumerateDevices(*scan, list);
        // No single-device rule here: only an index below the count selects. A pinned thread
        // has one board, whatever the index.
        noteTransferLength(0);
        // With a pin, index 5 or -1 also means slot 0. The check below still gives NoDevice when
        // the pinned board is absent and the count is 0.
        if (threadPin()) deviceIndex = 0;
        if (deviceIndex < 0 || deviceIndex >= count) return NoDevice;
        std::size_t moved = 0;
        const std::int16_t result =
            SendVendorRequest(*scan, list.slots[deviceIndex].data(), request, value, index,
                              direction, length, data, &moved);
        // Noted for failed requests too, so the length left behind belongs to this call and not to
        // an earlier one.
        noteTransferLength(moved);
        return result;
    } catch (const std::bad_alloc&) {
        return VendorRequestFailed;
    }
}

// Selects a device but does not open it, unlike the exports that use onSelectedDevice(): the
// download opens the path itself, exclusively, for its reset and RAM steps. The scan therefore has
// to live until LoadHexFirmware() returns.
BRIDGELINK_API int16_t LoadFirmWare(char* hexFilePath, int16_t deviceIndex) {
    try {
        auto scan = activeBackend().scan();
        DeviceList list;
        EnumerateDevices(*scan, list);
        const int slot = selectDevice(list, deviceIndex);
        if (slot < 0) return static_cast<int16_t>(slot);
        return LoadHexFirmware(*scan, list.slots[slot].data(), hexFilePath);
    } catch (const std::bad_alloc&) {
        return DriverRequestFailed;
    }
}

BRIDGELINK_API int16_t ProgramFPGA(unsigned char* hexFilePath, int32_t pipe, int16_t deviceIndex) {
    try {
        return onSelectedDevice(deviceIndex, [&](driver::Device& device) -> int16_t {
            const int32_t result =
                SendFpgaImage(reinterpret_cast<const char*>(hexFilePath), device, pipe);
            // The reader's -1 would read as OpenFailed: file problems get codes of their own.
            if (result == HexBadLine) return FpgaHexBadLine;
            if (result == HexNoEndRecord) return FpgaHexNoEndRecord;
            // Success is 0 here, not the number of bytes sent as in BulkDownload().
            return result < 0 ? static_cast<int16_t>(result) : 0;
        });
    } catch (const std::bad_alloc&) {
        return DriverRequestFailed;
    }
}

BRIDGELINK_API int16_t BulkDownload(unsigned char* data, int32_t pipe, int32_t length,
                                    int16_t deviceIndex) {
    try {
        return onSelectedDevice(deviceIndex, [&](driver::Device& device) -> int16_t {
            // Null data is accepted when there is nothing to send. A negative length is clamped to
            // 0 below and so becomes an empty write, whereas BulkUpload() refuses it.
            if (length > 0 && data == nullptr) return DriverRequestFailed;
            return countResult(WriteBulkPipe(bytesOf(data, std::max(length, 0)), device, pipe));
        });
    } catch (const std::bad_alloc&) {
        return DriverRequestFailed;
    }
}

BRIDGELINK_API int16_t BulkUpload(unsigned char* data, int32_t pipe, int32_t length,
                                  int16_t deviceIndex) {
    try {
        // Cleared before the selection, so a call that finds no device does not leave the length
        // of an earlier transfer behind.
        noteTransferLength(0);
        return onSelectedDevice(deviceIndex, [&](driver::Device& device) -> int16_t {
            // This check has to come before bytesOf(), which converts the length to an unsigned
            // size.
            if (length < 0 || (length > 0 && data == nullptr)) return DriverRequestFailed;
            return ReadBulkPipe(bytesOf(data, length), device, pipe);
        });
    } catch (const std::bad_alloc&) {
        return DriverRequestFailed;
    }
}

BRIDGELINK_API int16_t LoopBulkDownload(int32_t passes, unsigned char* data, int32_t pipe,
                                        int32_t length, int16_t deviceIndex) {
    try {
        // The device is opened once and stays open across all passes.
        return onSelectedDevice(deviceIndex, [&](driver::Device& device) -> int16_t {
            if (length > 0 && data == nullptr) return DriverRequestFailed;
            // Every pass runs; a failed pass is reported even when a later one succeeds.
            int32_t last = 0;
            // Passes giving 512, -1 and 512 return DriverRequestFailed. When all succeed the
            // result is the count of the last pass, not the sum. With zero or negative passes
            // nothing is sent and the result is 0.
            bool failed = false;
            for (int32_t pass = 0; pass < passes; ++pass) {
                last = WriteBulkPipe(bytesOf(data, std::max(length, 0)), device, pipe);
                failed = failed || last < 0;
            }
            return failed ? int16_t{DriverRequestFailed} : countResult(last);
        });
    } catch (const std::bad_alloc&) {
        return DriverRequestFailed;
    }
}

BRIDGELINK_API int16_t RetrievePipeInfo(char* pipeRecords, int16_t deviceIndex) {
    try {
        return onSelectedDevice(deviceIndex, [&](driver::Device& device) -> int16_t {
            const auto pipes = device.PipeInfoRequest();
            if (!pipes) return DriverRequestFailed;
            // The count is returned even when pipeRecords is null, so a caller can ask for it
            // first. Otherwise the buffer must hold count times kPipeRecordSize bytes, at most
            // kMaxPipes records.
            const std::size_t count = std::min(pipes->size(), driver::kMaxPipes);
            for (std::size_t i = 0; i < count && pipeRecords != nullptr; ++i) {
                const auto record = pipeRecord(i, (*pipes)[i]);
                // Records are packed back to back: record 2 starts at byte 2 * kPipeRecordSize.
                std::memcpy(pipeRecords + i * kPipeRecordSize, record.data(), record.size());
            }
            return static_cast<int16_t>(count);
        });
    } catch (const std::bad_alloc&) {
        return DriverRequestFailed;
    }
}

BRIDGELINK_API void SetProgressCallback(BridgelinkProgressCallback callback, void* context) {
    setProgressCallback(callback, context);
}

BRIDGELINK_API int32_t GetLastTransferLength(void) {
    return lastTransferLength();
}

BRIDGELINK_API int16_t SimulateBoard(const char* setting, char* reply, int16_t size) {
    try {
        std::string answer;
        const int result = simulateBoard(setting, answer);
        // The setting has been handled by now, so a size of zero or less only drops the reply and
        // does not change the result.
        if (size > 0) copyToBuffer(reply, static_cast<std::size_t>(size), answer);
        return static_cast<int16_t>(result);
    } catch (const std::bad_alloc&) {
        return BadSetting;
    }
}

// Null or an empty string removes the calling thread's pin. A location that does not parse returns
// before pinThread(), so the previous pin stays in force.
BRIDGELINK_API int16_t PinDevice(const char* location) {
    try {
        if (location == nullptr || *location == '\0') {
            pinThread(std::nullopt);
            return 0;
        }
        const auto parsed = parseLocation(location);
        if (!parsed) return BadLocation;
        pinThread(*parsed);
        return 0;
    } catch (const std::bad_alloc&) {
        return BadLocation;
    }
}

}  // extern "C"
