/*
 * Finds out over vendor requests what an FX2 board runs, and sends it a checked HEX image when it
 * runs nothing. loadFirmwareIfUnprogrammed ties the steps together: checkBoard classifies the
 * board, installedBoardFirmware supplies the path, and installBoardFirmware verifies, downloads
 * and waits. A device index may point elsewhere once the bus changes, so the wait follows a bus
 * and port path noted before the download. Nothing is remembered between calls, and problems come
 * back as text for the user.
 */
#include "board_setup.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "fx2_firmware_image.h"

namespace bridgelink {

namespace {

constexpr std::int16_t kIn = BRIDGELINK_DEVICE_TO_HOST;
constexpr std::int16_t kFirmwareLoad = 0xA0;  // answered by the controller itself
constexpr std::int32_t kCpucs = 0xE600;       // bit 0: the CPU is held in reset
constexpr std::int16_t kStatusRequest = 0xDE;
constexpr unsigned char kStatusReady = 0x20;

// The buffer starts zeroed, so a transfer that succeeds but delivers nothing cannot pass for
// ready. A successful reply with another first byte counts as no answer: some other program sent
// it.
bool answersStatus(const BoardCalls& calls, std::int16_t device) {
    char status[64] = {};
    return calls.vendorIORequest(kStatusRequest, 0, 0, kIn, sizeof status, status, device) == 0 &&
           static_cast<unsigned char>(status[0]) == kStatusReady;
}

std::string deviceName(std::int16_t device) {
    return "device " + std::to_string(device);
}

// A board's physical place, the bus and the chain of ports leading to it. It survives a
// renumeration in the same socket, which a device index need not.
struct Location {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports;

    bool operator==(const Location&) const = default;
};

Location locationOf(const BridgelinkDeviceInfo& info) {
    // The reported count is held to the array's size, so a larger one cannot make the copy read
    // past `ports`.
    const auto count = std::min<std::size_t>(info.portCount, sizeof info.ports);
    return {info.bus, {info.ports, info.ports + count}};
}

// Bus 1 with ports 2 and 3 gives "1-2.3"; without ports only the bus number remains.
std::string locationText(const Location& location) {
    std::string text = std::to_string(location.bus);
    for (std::size_t i = 0; i < location.ports.size(); ++i)
        text += (i == 0 ? "-" : ".") + std::to_string(location.ports[i]);
    return text;
}

// The boards present, as DescribeDevices lists them.
std::vector<BridgelinkDeviceInfo> describe(const BoardCalls& calls) {
    std::vector<BridgelinkDeviceInfo> devices(16);
    const std::int16_t count =
        calls.describeDevices(devices.data(), static_cast<std::int16_t>(devices.size()));
    // A negative count becomes an empty list, and one above 16 is held to what the buffer can
    // carry.
    devices.resize(static_cast<std::size_t>(std::clamp<int>(count, 0, 16)));
    return devices;
}

// The device index of the usable board at `location`, or -1.
std::int16_t indexAt(const BoardCalls& calls, const Location& location) {
    for (const auto& info : describe(calls)) {
        // A listed board with a negative index cannot be addressed by a request, so it counts as
        // absent here.
        if (info.deviceIndex >= 0 && locationOf(info) == location) return info.deviceIndex;
    }
    return -1;
}

}  // namespace

std::string installedBoardFirmware() {
    // The program's own file: argv[0], which dladdr() reports for a program, may be a bare name.
    std::error_code failed;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return {};
    const auto here = program.parent_path();
    // The first candidate is relative to the program's directory, the second sits beside it: for
    // /opt/x/bin/tool that is /opt/x/share. The first one holding the image wins.
    for (const auto& data :
         {(here / BRIDGELINK_BIN_TO_DATA).lexically_normal(), here.parent_path() / "share"}) {
        const auto path = data / "bridgelink" / "firmware" / kBoardFirmwareFile;
        // With the error code passed in, a missing directory reads as false instead of throwing.
        if (std::filesystem::is_regular_file(path, failed)) return path.string();
    }
    return {};
}

BoardCheck checkBoard(const BoardCalls& calls, std::int16_t device) {
    char cpucs = 0;
    // The controller answers this read itself, so it works even while the CPU is stopped. The
    // status request comes afterwards, and only when bit 0 is clear, since it takes a running
    // program to answer it.
    const std::int16_t result =
        calls.vendorIORequest(kFirmwareLoad, kCpucs, 0, kIn, 1, &cpucs, device);
    if (result != 0) return {BoardState::unreachable, result};
    if (cpucs & 1) return {BoardState::unprogrammed, 0};
    return {answersStatus(calls, device) ? BoardState::answers : BoardState::otherFirmware, 0};
}

std::string explainUnprogrammed(const BoardCalls& calls, const DeviceReport& report) {
    std::string text;
    for (const auto& device : report.devices) {
        if (device.deviceIndex < 0) continue;
        char cpucs = 0;
        // A board whose register cannot be read adds nothing: the paragraph is written only for a
        // CPU actually seen in reset.
        if (calls.vendorIORequest(kFirmwareLoad, kCpucs, 0, kIn, 1, &cpucs, device.deviceIndex) ==
                0 &&
            (cpucs & 1)) {
            text += "the board " + usbIdText(device) + " at USB " + portPathText(device) + " (" +
                    deviceName(device.deviceIndex) +
                    ") runs no firmware: it is an FX2 without EEPROM. --load-firmware (or "
                    "'bridgelink install-board') downloads the suite's board firmware to it.\n";
        }
    }
    return text;
}

std::string checkFirmwareFile(const std::string& hexFile) {
    SegmentTable table;
    // Only the verdict matters here; the parsed segments in `table` are dropped, because
    // LoadFirmWare reads the file again by its path.
    const auto problem = checkFx2FirmwareFile(hexFile, table);
    return problem ? hexFile + ": " + problem->text() : std::string();
}

namespace {

// After a download: the board at `location` answers, possibly after it has left the bus and come
// back as a new device (ReNumeration), within calls.renumerationWaitMs. A board that stays on the
// bus without answering for a second is not renumerating: a program that does not answer.
bool followBoard(const BoardCalls& calls, std::int16_t device, const Location& location,
                 const std::string& hexFile, std::string& error) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(calls.renumerationWaitMs);
    constexpr auto kStaysSilent = std::chrono::seconds(1);
    bool present = false;
    bool left = false;
    while (true) {
        // Looked up afresh on each round, because the board may return under a different index.
        const std::int16_t index = indexAt(calls, location);
        present = index >= 0;
        // Latches on the first listing without the board. From then on the one-second limit no
        // longer applies and the board gets the whole renumeration wait.
        left |= !present;
        // Tested before the clock, so even a wait of 0 ms gives the board one chance to answer.
        if (present && answersStatus(calls, index)) return true;
        const auto now = std::chrono::steady_clock::now();
        // With the default 5000 ms, a board that never leaves is given up after about 1 s, one
        // that left after about 5 s.
        if (now >= deadline || (!left && now - start >= kStaysSilent)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // `present` holds the result of the last listing, so a board that came back but stays silent
    // is told apart from one still away.
    if (present) {
        error = hexFile + " was downloaded to " + deviceName(device) +
                ", but the board does not answer the status request";
        return false;
    }
    const std::string where = "USB " + locationText(location);
    error = hexFile + " was downloaded to " + deviceName(device) + " (" + where +
            "), which left the bus and did not come back at " + where + " within " +
            std::to_string(calls.renumerationWaitMs) +
            " ms (the board firmware renumerates: it returns as a new device at the same port); "
            "'bridgelink list' shows what is plugged in now";
    return false;
}

}  // namespace

bool installBoardFirmware(const BoardCalls& calls, std::int16_t device, const std::string& hexFile,
                          std::string& error) {
    // LoadFirmWare sends whatever records it reads, checksums unseen: a flipped byte would run.
    if (error = checkFirmwareFile(hexFile); !error.empty()) {
        error += "; nothing was sent";
        return false;
    }
    // Must be read before the download, while `device` still names this board. It stays empty
    // without describeDevices or when the board is not listed, and the wait below then keeps to
    // the fixed index.
    std::optional<Location> location;
    if (calls.describeDevices != nullptr) {
        for (const auto& info : describe(calls)) {
            if (info.deviceIndex == device) location = locationOf(info);
        }
    }
    // The export takes a non-const char pointer, hence the cast. Only a negative result counts as
    // failure.
    const std::int16_t loaded = calls.loadFirmware(const_cast<char*>(hexFile.c_str()), device);
    if (loaded < 0) {
        error = "the download of " + hexFile + " to " + deviceName(device) +
                " failed (LoadFirmWare " + std::to_string(loaded) + ")";
        return false;
    }
    if (location) return followBoard(calls, device, *location, hexFile, error);
    // The firmware starts when the CPU is released and answers within microseconds; a little
    // time covers a busy host.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!answersStatus(calls, device)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            error = hexFile + " was downloaded to " + deviceName(device) +
                    ", but the board does not answer the status request";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string loadFirmwareIfUnprogrammed(const BoardCalls& calls, std::int16_t device, bool& loaded) {
    // Cleared first, so the early returns below leave it false.
    loaded = false;
    const BoardCheck check = checkBoard(calls, device);
    switch (check.state) {
        case BoardState::answers:
            return {};
        case BoardState::unreachable:
            return deviceName(device) + " cannot be reached (result " +
                   std::to_string(check.result) + ")";
        case BoardState::otherFirmware:
            return deviceName(device) +
                   " runs a program of its own that does not answer the board requests; it is "
                   "left as it is ('bridgelink install-board --force' replaces it)";
        // The only state that goes on to a download; the others return above, so a running program
        // is not overwritten.
        case BoardState::unprogrammed:
            break;
    }
    const std::string firmware = installedBoardFirmware();
    if (firmware.empty()) {
        return std::string("the board firmware ") + kBoardFirmwareFile +
               " is not installed (it comes with the Bridgelink library package)";
    }
    std::string error;
    if (!installBoardFirmware(calls, device, firmware, error)) return error;
    // Reached only after the board has answered the status request following the download.
    loaded = true;
    return {};
}

}  // namespace bridgelink
