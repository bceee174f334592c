/*
 * Asks a loaded Bridgelink library about the attached boards and turns the answers into records,
 * lookups and advice for the user. readDeviceReport gathers the boards and any backend problem
 * through symbols looked up at run time, so a library that lacks some of them still yields a
 * report. diagnose and explainFailure put that report into words, and deviceIndexBySerial searches
 * it. Complaints about USB IDs go a separate way, through usbIdProblems to sayUsbIdProblems, which
 * remembers for the whole process what it has printed.
 */
#include "device_diagnosis.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

namespace bridgelink {

DeviceReport readDeviceReport(void* libraryHandle) {
    DeviceReport report;
    // On Linux a null handle makes dlsym search the whole program, which could find exports of
    // some other library; an empty report is returned instead.
    if (libraryHandle == nullptr) return report;
    auto describeNamed = reinterpret_cast<decltype(&DescribeDevicesNamed)>(
        dlsym(libraryHandle, "DescribeDevicesNamed"));
    auto describe =
        reinterpret_cast<decltype(&DescribeDevices)>(dlsym(libraryHandle, "DescribeDevices"));
    auto problem =
        reinterpret_cast<decltype(&GetBackendProblem)>(dlsym(libraryHandle, "GetBackendProblem"));
    // Stays false when the list comes from GetDevices, which gives paths but no status, USB ID or
    // port.
    report.described = describeNamed != nullptr || describe != nullptr;
    if (report.described) {
        BridgelinkDeviceInfo devices[BRIDGELINK_MAX_DEVICES];
        BridgelinkDeviceNames names[BRIDGELINK_MAX_DEVICES] = {};
        // An older library names no device: its names stay empty.
        const int count = describeNamed != nullptr
                              ? describeNamed(devices, names, BRIDGELINK_MAX_DEVICES)
                              : describe(devices, BRIDGELINK_MAX_DEVICES);
        // Bounded by both the count and the arrays; a negative count adds nothing. One name is
        // pushed per device, so `devices` and `names` keep matching positions.
        for (int i = 0; i < count && i < BRIDGELINK_MAX_DEVICES; ++i) {
            report.devices.push_back(devices[i]);
            report.names.push_back(names[i]);
        }
    } else if (auto list =
                   reinterpret_cast<decltype(&GetDevices)>(dlsym(libraryHandle, "GetDevices"))) {
        char slots[BRIDGELINK_MAX_DEVICES * BRIDGELINK_SLOT_SIZE] = {};
        const int count = list(slots);
        // Here the slot number serves as the device index, and the board is taken as usable
        // because the list says nothing else about it.
        for (int i = 0; i < count && i < BRIDGELINK_MAX_DEVICES; ++i) {
            BridgelinkDeviceInfo device{};
            device.deviceIndex = static_cast<int16_t>(i);
            device.status = BridgelinkDeviceUsable;
            // Leaves out the slot's last byte; the record was zeroed above, so the path always
            // ends in a null.
            std::memcpy(device.path, slots + i * BRIDGELINK_SLOT_SIZE, BRIDGELINK_SLOT_SIZE - 1);
            report.devices.push_back(device);
            report.names.push_back({});
        }
    }
    if (problem != nullptr) {
        char text[512] = {};
        if (problem(text, sizeof text) > 0) report.backendProblem = text;
    }
    return report;
}

std::vector<std::string> usbIdProblems(void* libraryHandle) {
    std::vector<std::string> problems;
    if (libraryHandle == nullptr) return problems;
    auto describe =
        reinterpret_cast<decltype(&DescribeUsbIds)>(dlsym(libraryHandle, "DescribeUsbIds"));
    if (describe == nullptr) return problems;
    std::string text(4096, '\0');
    std::int32_t length = describe(text.data(), static_cast<std::int32_t>(text.size()));
    // A length that does not fit with its terminator calls for a second try: a result of 5000
    // against 4096 bytes gives a buffer of 5001.
    if (length >= static_cast<std::int32_t>(text.size())) {
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = describe(text.data(), static_cast<std::int32_t>(text.size()));
    }
    if (length < 0) return problems;
    // The second call may report more than the first did, so the length is capped at what the
    // buffer holds.
    text.resize(std::min(static_cast<std::size_t>(length), text.size()));
    const std::string_view kProblem = "problem\t";
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        // The last line may lack a newline; it then runs to the end of the text, and the next
        // start lies past it, which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        // "problem", a tab and "abc" yields "abc"; other kinds of line are passed over.
        if (line.starts_with(kProblem)) problems.emplace_back(line.substr(kProblem.size()));
        start = end + 1;
    }
    return problems;
}

void sayUsbIdProblems(void* libraryHandle) {
    // Shared by all callers and threads: the set makes each distinct text appear once per process.
    // The library is queried before the lock is taken, so the lock covers only the set and the
    // printing.
    static std::mutex mutex;
    static std::set<std::string> said;
    const auto problems = usbIdProblems(libraryHandle);
    const std::lock_guard lock(mutex);
    for (const auto& problem : problems) {
        if (said.insert(problem).second)
            std::fprintf(stderr, "%s: %s; skipped\n", program_invocation_short_name,
                         problem.c_str());
    }
}

std::string portPathText(const BridgelinkDeviceInfo& device) {
    if (device.portCount == 0) return {};  // a board that GetDevices alone names
    std::string text = std::to_string(device.bus);
    for (int i = 0; i < device.portCount && i < static_cast<int>(sizeof device.ports); ++i)
        text += (i == 0 ? "-" : ".") + std::to_string(device.ports[i]);
    return text;
}

std::string ownSerial(const BridgelinkDeviceInfo& device) {
    // strnlen stops at the array's end, so a serial that fills the field without a terminator is
    // still read correctly.
    const std::string serial(device.serial, strnlen(device.serial, sizeof device.serial));
    return serial == kNoSerial ? std::string() : serial;
}

std::optional<int> deviceIndexBySerial(const DeviceReport& report, std::string_view serial) {
    for (const auto& device : report.devices) {
        // An empty serial must not match: ownSerial gives an empty string for boards without one,
        // and the first of them would be picked.
        if (device.deviceIndex >= 0 && !serial.empty() && serial == ownSerial(device))
            return device.deviceIndex;
    }
    return std::nullopt;
}

std::string usbIdText(const BridgelinkDeviceInfo& device) {
    // Four digits, a colon, four digits and the terminator fill the ten bytes exactly, as in
    // "04b4:8613".
    char text[10];
    std::snprintf(text, sizeof text, "%04x:%04x", device.vendorId, device.productId);
    return text;
}

const char* statusText(int status) {
    switch (status) {
        case BridgelinkDeviceUsable:
            return "usable";
        case BridgelinkDeviceNoPermission:
            return "no permission";
        case BridgelinkDeviceBusy:
            return "busy";
        default:
            return "does not open";
    }
}

std::string diagnose(const DeviceReport& report) {
    std::string text;
    if (!report.backendProblem.empty()) text += report.backendProblem + ".\n";
    for (const auto& device : report.devices) {
        // Usable boards add nothing, so an empty result means there is nothing to report;
        // explainFailure relies on that.
        if (device.status == BridgelinkDeviceUsable) continue;
        const std::string name = "the board " + usbIdText(device) + " at USB " +
                                 portPathText(device) + " (" + device.node + ")";
        switch (device.status) {
            case BridgelinkDeviceNoPermission:
                text += name +
                        " is present but this user may not open it. Install the udev rule "
                        "60-bridgelink.rules (it comes with the Bridgelink library package), "
                        "then unplug and replug the board; or run as root.\n";
                break;
            case BridgelinkDeviceBusy:
                text += name +
                        " is present but busy: another program (or a kernel driver) holds it. "
                        "Close the other program, or unplug and replug the board.\n";
                break;
            default:
                text += name + " is present but does not open. Unplug and replug the board.\n";
                break;
        }
    }
    return text;
}

std::string explainFailure(const DeviceReport& report) {
    std::string text = diagnose(report);
    // Both tests are needed. A backend problem already explains an empty list, and with boards
    // that are all usable the result stays empty, since the failure has another cause.
    if (text.empty() && report.devices.empty()) {
        text =
            "no evaluation board is connected (none with a USB ID that Bridgelink looks for); "
            "check the cable, or use --simulate for a simulated board.\n";
    }
    return text;
}

}  // namespace bridgelink
