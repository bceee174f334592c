// The C exports. Each lists the devices anew and leaves nothing open when it returns.
#include <algorithm>
#include <new>

#include "backend.h"
#include "bridgelink/bridgelink.h"
#include "device_list.h"

using namespace bridgelink;

extern "C" {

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
        // No single-device rule here: only an index below the count selects.
        if (deviceIndex < 0 || deviceIndex >= count) return NoDevice;
        return SendVendorRequest(*scan, list.slots[deviceIndex].data(), request, value, index,
                                 direction, length, data);
    } catch (const std::bad_alloc&) {
        return VendorRequestFailed;
    }
}

}  // extern "C"
