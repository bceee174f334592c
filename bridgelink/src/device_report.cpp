// The extension exports that describe the devices present and why a device or the backend is
// not usable, for listings and diagnoses. They never change what the other exports do.
#include <algorithm>
#include <new>
#include <string>

#include "backend.h"
#include "bridgelink/bridgelink.h"
#include "c_text.h"
#include "device_list.h"

using namespace bridgelink;

namespace {

// A board reported as noDevice would come out as a failed open, but DescribeDevicesNamed drops
// such boards before asking for a code.
std::int16_t statusCode(driver::OpenStatus status) {
    switch (status) {
        case driver::OpenStatus::ok:
            return BridgelinkDeviceUsable;
        case driver::OpenStatus::access:
            return BridgelinkDeviceNoPermission;
        case driver::OpenStatus::busy:
            return BridgelinkDeviceBusy;
        default:
            return BridgelinkDeviceOpenFailed;
    }
}

// The index stays -1 unless the caller finds that the board opens. Zero initialization leaves
// unused ports and text empty.
BridgelinkDeviceInfo infoOf(const driver::DeviceDescription& description) {
    BridgelinkDeviceInfo info{};
    info.deviceIndex = -1;
    info.bus = description.bus;
    // Limited to the room in the fixed array, which keeps the copy below inside it.
    info.portCount =
        static_cast<std::uint8_t>(std::min(description.ports.size(), std::size(info.ports)));
    std::copy_n(description.ports.begin(), info.portCount, info.ports);
    info.vendorId = description.vendorId;
    info.productId = description.productId;
    copyToBuffer(info.serial, sizeof info.serial, description.serial);
    copyToBuffer(info.node, sizeof info.node, description.node);
    return info;
}

}  // namespace

extern "C" {

// Probes each device number and sorts the boards into those that open and those that do not, then
// returns them in that order. If numbers 0 and 2 open and 1 is busy, the result is 0, 2, 1 with
// indices 0, 1, -1. Either array may be null. The return value counts all boards found, even
// beyond capacity, so a call with capacity 0 tells how much room is needed.
BRIDGELINK_API int16_t DescribeDevicesNamed(BridgelinkDeviceInfo* devices,
                                            BridgelinkDeviceNames* names, int16_t capacity) {
    try {
        auto scan = activeBackend().scan();
        struct Entry {
            BridgelinkDeviceInfo info;
            BridgelinkDeviceNames names;
        };
        std::vector<Entry> usable, unusable;
        for (int number = 0; number < driver::kDeviceNumbers; ++number) {
            if (!scan->exists(number)) continue;
            const auto status = scan->probe(number);
            if (status == driver::OpenStatus::noDevice) continue;  // gone meanwhile
            Entry entry{};
            // Boards that failed to open are described too, since the listing has to show what is
            // unusable and why.
            const auto description = scan->describe(number);
            entry.info = infoOf(description);
            copyToBuffer(entry.names.manufacturer, sizeof entry.names.manufacturer,
                         description.manufacturer);
            copyToBuffer(entry.names.product, sizeof entry.names.product, description.product);
            entry.info.status = statusCode(status);
            if (status == driver::OpenStatus::ok) {
                // The same numbering as the device list: index by position among those that open.
                entry.info.deviceIndex = static_cast<std::int16_t>(usable.size());
                const auto path = devicePath(number);
                std::copy(path.begin(), path.end(), entry.info.path);
                usable.push_back(entry);
            } else {
                unusable.push_back(entry);
            }
        }
        // Usable boards go first so that an entry's position equals its deviceIndex.
        usable.insert(usable.end(), unusable.begin(), unusable.end());
        // A negative capacity must not reach the conversion below, where it would become a huge
        // unsigned count.
        if (capacity > 0) {
            const auto count = std::min<std::size_t>(usable.size(), capacity);
            for (std::size_t i = 0; i < count; ++i) {
                if (devices != nullptr) devices[i] = usable[i].info;
                if (names != nullptr) names[i] = usable[i].names;
            }
        }
        return static_cast<int16_t>(usable.size());
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

BRIDGELINK_API int16_t DescribeDevices(BridgelinkDeviceInfo* devices, int16_t capacity) {
    return DescribeDevicesNamed(devices, nullptr, capacity);
}

// Returns the length of the whole text, not of the part copied, and 0 when there is no problem. A
// result of size or more means the text was cut; a size of 0 just asks for the length.
BRIDGELINK_API int16_t GetBackendProblem(char* text, int16_t size) {
    try {
        const std::string problem = backendProblem();
        if (size > 0) copyToBuffer(text, static_cast<std::size_t>(size), problem);
        // Capped at 32767, the largest value the return type holds.
        return static_cast<int16_t>(std::min<std::size_t>(problem.size(), 32767));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // extern "C"
