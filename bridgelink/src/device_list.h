// Listing the devices present and choosing one, as every export does at its start.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "bridgelink/bridgelink.h"
#include "driver/driver.h"

namespace bridgelink {

using DeviceSlot = std::array<char, BRIDGELINK_SLOT_SIZE>;

struct DeviceList {
    std::array<DeviceSlot, BRIDGELINK_MAX_DEVICES> slots{};
    int count = 0;
};

// "\\.\Ezusb-N": the device path of a device number, zero-terminated in a slot.
DeviceSlot devicePath(int deviceNumber);
// The device number a path names, or nullopt.
std::optional<int> deviceNumberOf(std::string_view path);

// Probes device numbers 0-7 in ascending order and lists those that open; returns the count.
// On a thread pinned to a location, lists the board there alone, if it opens.
int EnumerateDevices(driver::Scan& scan, DeviceList& list);

// Selection rule of every export but VendorIORequest: the slot index, or NoDevice or
// BadDeviceIndex. With exactly one device present every index selects it.
int selectDevice(const DeviceList& list, std::int16_t deviceIndex);

// Opens a listed path in the given mode; null when it names no device present or does not open.
std::unique_ptr<driver::Device> OpenDevicePath(driver::Scan& scan, std::string_view path,
                                               driver::OpenMode mode);

// Opens a listed path for a pipe or bulk operation (write, shared for writing).
std::unique_ptr<driver::Device> OpenTransferHandle(driver::Scan& scan, const char* path);

// One vendor-or-class request on the device at path: 0, DeviceNotOpen or VendorRequestFailed.
// `moved`, when given, receives the bytes the data stage moved.
std::int16_t SendVendorRequest(driver::Scan& scan, const char* path, std::int16_t request,
                               std::int32_t value, std::int32_t index, std::int16_t direction,
                               std::int16_t length, char* buffer, std::size_t* moved = nullptr);

}  // namespace bridgelink
