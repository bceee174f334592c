/*
 * Turns the driver's device numbers into path strings for callers and back into open devices.
 * EnumerateDevices fills a list with the paths of boards that open, selectDevice picks a slot from
 * it, and the path in that slot goes to OpenDevicePath, which parses the number and opens the
 * board in the given scan. Nothing stays open between these steps, so a listed board can still
 * fail to open later.
 */
#include "device_list.h"

#include <charconv>
#include <cstdio>
#include <span>

#include "device_pin.h"

namespace bridgelink {

namespace {

constexpr std::string_view kPathPrefix = "\\\\.\\Ezusb-";

}  // namespace

DeviceSlot devicePath(int deviceNumber) {
    DeviceSlot slot{};
    std::snprintf(slot.data(), slot.size(), "\\\\.\\%s-%d", "Ezusb", deviceNumber);
    return slot;
}

std::optional<int> deviceNumberOf(std::string_view path) {
    if (!path.starts_with(kPathPrefix)) return std::nullopt;
    path.remove_prefix(kPathPrefix.size());
    int number = -1;
    // The number must fill the rest of the path and lie in range: "3" gives 3, while "3x" leaves a
    // character over and "-1" parses but is refused as negative.
    const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), number);
    if (error != std::errc{} || end != path.data() + path.size() || number < 0 ||
        number >= driver::kDeviceNumbers) {
        return std::nullopt;
    }
    return number;
}

std::unique_ptr<driver::Device> OpenDevicePath(driver::Scan& scan, std::string_view path,
                                               driver::OpenMode mode) {
    const auto number = deviceNumberOf(path);
    if (!number || !scan.exists(*number)) return nullptr;
    return scan.open(*number, mode);
}

int EnumerateDevices(driver::Scan& scan, DeviceList& list) {
    list.count = 0;
    if (const auto& pin = threadPin()) {
        // Only the pinned board: no other board is opened, so none is hidden from its own users.
        const auto number = pinnedDeviceNumber(scan, *pin);
        // The opened device is a temporary, closed again by the end of the condition, so the board
        // is free for the call that follows.
        if (number && scan.open(*number, driver::OpenMode::exclusive) != nullptr)
            list.slots[list.count++] = devicePath(*number);
        return list.count;
    }
    for (int number = 0; number < driver::kDeviceNumbers; ++number) {
        if (!scan.exists(number)) continue;
        if (scan.open(number, driver::OpenMode::exclusive) == nullptr) continue;
        // Slots are filled without gaps, so index and device number can differ: if numbers 0 and 2
        // open, index 1 is device 2.
        list.slots[list.count++] = devicePath(number);
    }
    return list.count;
}

int selectDevice(const DeviceList& list, std::int16_t deviceIndex) {
    if (list.count == 0) return NoDevice;
    if (list.count == 1 || deviceIndex == 0) return 0;
    if (deviceIndex < 0 || deviceIndex >= list.count) return BadDeviceIndex;
    return deviceIndex;
}

std::unique_ptr<driver::Device> OpenTransferHandle(driver::Scan& scan, const char* path) {
    return OpenDevicePath(scan, path, driver::OpenMode::sharedWrite);
}

std::int16_t SendVendorRequest(driver::Scan& scan, const char* path, std::int16_t request,
                               std::int32_t value, std::int32_t index, std::int16_t direction,
                               std::int16_t length, char* buffer, std::size_t* moved) {
    const auto device = OpenDevicePath(scan, path, driver::OpenMode::exclusive);
    if (!device) return DeviceNotOpen;
    // The signed length is read as unsigned 16-bit, so -1 asks for 65535 bytes and the buffer must
    // hold that many.
    const std::size_t size = static_cast<std::uint16_t>(length);
    if (buffer == nullptr && size != 0) return VendorRequestFailed;
    driver::VendorRequestRecord record;
    record.direction = static_cast<std::uint8_t>(direction);
    record.request = static_cast<std::uint8_t>(request);
    record.value = static_cast<std::uint16_t>(value);
    record.index = static_cast<std::uint16_t>(index);
    const std::span<std::uint8_t> data(reinterpret_cast<std::uint8_t*>(buffer), size);
    const bool ok = device->VendorOrClassRequest(record, data);
    // Also set when the request fails, but left untouched by the two earlier returns.
    if (moved != nullptr) *moved = device->lastMoved();
    return ok ? 0 : VendorRequestFailed;
}

}  // namespace bridgelink
