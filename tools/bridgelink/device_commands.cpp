// list, vendor, pipes.
#include <bridgelink/bridgelink.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "board_lock.h"
#include "commands.h"
#include "device_diagnosis.h"
#include "library.h"

namespace bridgelink_tool {

namespace {

// Returns the text with its quotes, so it can go straight into a JSON value. Bytes from 0x80 up
// are copied as they are, which keeps UTF-8 sequences whole.
std::string jsonString(const char* text) {
    std::string quoted = "\"";
    for (; *text; ++text) {
        // Where plain char is signed, bytes from 0x80 up would be negative and fall under the test
        // for control characters below.
        const auto c = static_cast<unsigned char>(*text);
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += *text;
        } else if (c < 0x20 || c == 0x7F) {
            // A board's strings are its own: no control character reaches the reader raw.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += *text;
        }
    }
    return quoted + "\"";
}

// An empty string becomes the JSON word null, without quotes, so a reader can tell a missing text
// from a given one.
std::string jsonOrNull(const char* text) {
    return text[0] ? jsonString(text) : "null";
}

// A board's own text in the table: "-" for none, never a tab or an escape sequence.
std::string cell(const char* text) {
    return text[0] ? common::printable(text) : "-";
}

}  // namespace

// Entry i of report.names belongs to entry i of report.devices, and both forms rely on that
// pairing. With no boards the JSON form still prints an empty array, while the table form prints
// nothing, not even its header.
int runList(const Arguments& args) {
    if (!args.operands.empty()) return usageError("list takes no operands");
    if (args.json && args.verbose) return usageError("list --verbose is for the table, not --json");
    const auto report = bridgelink::readDeviceReport(libraryHandle());
    if (args.json) {
        std::printf("[");
        for (std::size_t i = 0; i < report.devices.size(); ++i) {
            const auto& device = report.devices[i];
            const auto& names = report.names[i];
            // A negative index marks an entry without a number: its path becomes null here and "-"
            // in the table, and its other fields are still shown.
            std::printf(
                "%s{\"device\": %d, \"path\": %s, \"bus\": %d, \"port_path\": \"%s\", "
                "\"usb_id\": \"%s\", \"manufacturer\": %s, \"product\": %s, \"serial\": %s, "
                "\"node\": %s, \"status\": \"%s\"}",
                i == 0 ? "" : ", ", device.deviceIndex,
                device.deviceIndex < 0 ? "null" : jsonString(device.path).c_str(), device.bus,
                bridgelink::portPathText(device).c_str(), bridgelink::usbIdText(device).c_str(),
                jsonOrNull(names.manufacturer).c_str(), jsonOrNull(names.product).c_str(),
                jsonOrNull(device.serial).c_str(), jsonString(device.node).c_str(),
                bridgelink::statusText(device.status));
        }
        std::printf("]\n");
    } else if (!report.devices.empty()) {
        std::printf(
            "device\tpath\tbus\tport path\tUSB ID\tmanufacturer\tproduct\tserial\tstatus\n");
        for (std::size_t i = 0; i < report.devices.size(); ++i) {
            const auto& device = report.devices[i];
            const auto& names = report.names[i];
            const std::string number =
                device.deviceIndex < 0 ? "-" : std::to_string(device.deviceIndex);
            std::printf("%s\t%s\t%d\t%s\t%s\t%s\t%s\t%s\t%s\n", number.c_str(),
                        device.deviceIndex < 0 ? "-" : device.path, device.bus,
                        bridgelink::portPathText(device).c_str(),
                        bridgelink::usbIdText(device).c_str(), cell(names.manufacturer).c_str(),
                        cell(names.product).c_str(), cell(device.serial).c_str(),
                        bridgelink::statusText(device.status));
        }
    }
    if (args.verbose) printUsbIdLists();
    // Comes after the listing, so stdout has the full list even when the problems found turn the
    // exit status into a failure.
    const std::string problems = bridgelink::diagnose(report);
    if (!problems.empty()) {
        std::fprintf(stderr, "bridgelink: %s", problems.c_str());
        return kExitFailed;
    }
    // Finding no boards is a notice, not an error: unless the diagnosis above found a problem, the
    // status stays kExitOk.
    if (report.devices.empty()) std::fprintf(stderr, "bridgelink: no boards found\n");
    return kExitOk;
}

// Options are checked completely before the library is first used here, so a usage error sends
// nothing to a board. Then the board is pinned and locked, the request sent, the lock released and
// the answer printed.
int runVendor(const Arguments& args) {
    if (!args.operands.empty()) return usageError("vendor takes options only");
    const std::string* requestText = args.option("--request");
    if (!requestText) return usageError("vendor needs --request");
    const auto request = parseNumber(*requestText, 0, 0xFF);
    if (!request) return usageError("--request must be 0 to 0xFF");
    long value = 0, index = 0;
    if (const auto* text = args.option("--value")) {
        const auto parsed = parseNumber(*text, 0, 0xFFFF);
        if (!parsed) return usageError("--value must be 0 to 0xFFFF");
        value = *parsed;
    }
    if (const auto* text = args.option("--index")) {
        const auto parsed = parseNumber(*text, 0, 0xFFFF);
        if (!parsed) return usageError("--index must be 0 to 0xFFFF");
        index = *parsed;
    }
    const std::string* inText = args.option("--in");
    const std::string* outText = args.option("--out");
    // The two tests are equal when both options are given or both are missing, so one comparison
    // refuses either case.
    if ((inText != nullptr) == (outText != nullptr)) {
        return usageError("vendor needs exactly one of --in LENGTH and --out HEXBYTES");
    }
    std::vector<std::uint8_t> buffer;
    int16_t direction = BRIDGELINK_HOST_TO_DEVICE;
    if (inText) {
        const auto length = parseNumber(*inText, 0, 0xFFFF);
        if (!length) return usageError("--in must be 0 to 65535");
        // Zero-filled to the requested length, which is also the length passed to the library. A
        // length of 0 is allowed and gives a request without data.
        buffer.assign(static_cast<std::size_t>(*length), 0);
        direction = BRIDGELINK_DEVICE_TO_HOST;
    } else {
        auto bytes = parseHexBytes(*outText);
        if (!bytes) return usageError("--out must be hex bytes, such as 01020a or '01 02 0a'");
        if (bytes->size() > 0xFFFF) return usageError("--out takes at most 65535 bytes");
        buffer = std::move(*bytes);
    }
    // Not between another program's pointer write and its read: the request goes to the board
    // at the index now, pinned by its location, under that board's lock.
    std::optional<thermbench::BoardLock> boardLock;
    for (const auto& device : bridgelink::readDeviceReport(libraryHandle()).devices) {
        if (device.deviceIndex != args.device) continue;
        const std::string location = bridgelink::portPathText(device);
        // The same location text serves for the pin and for the lock's path, so both refer to one
        // physical port even if the index changes hands.
        api().PinDevice(location.c_str());
        boardLock.emplace(thermbench::BoardLock::pathFor(location));
        const auto wait = thermbench::BoardLock::kDefaultWait;
        // lock takes a point in time, not a duration, hence the addition to now.
        if (!boardLock->lock(thermbench::BoardLock::Clock::now() + wait)) {
            std::fprintf(stderr,
                         "bridgelink: board %d (USB %s) is busy: another program has held it "
                         "for %lld ms (%s)\n",
                         args.device, location.c_str(), static_cast<long long>(wait.count()),
                         boardLock->path().c_str());
            return kExitFailed;
        }
    }
    // Lengths above 32767 keep their 16 bits but turn negative in the int16_t parameter: 40000 is
    // passed as -25536. The casts for value and index lose nothing, as both are at most 0xFFFF.
    const int16_t result = api().VendorIORequest(
        static_cast<int16_t>(*request), static_cast<int32_t>(value), static_cast<int32_t>(index),
        direction, static_cast<int16_t>(static_cast<std::uint16_t>(buffer.size())),
        reinterpret_cast<char*>(buffer.data()), args.device);
    // Released before printing, so a slow reader of stdout does not keep other programs from the
    // board.
    if (boardLock) boardLock->unlock();
    if (result == 0 && inText) {
        // Only the bytes that arrived: the rest of the buffer is not the device's answer.
        const std::size_t moved =
            std::min(buffer.size(), static_cast<std::size_t>(api().GetLastTransferLength()));
        std::printf("%s\n", formatHexBytes(buffer.data(), moved).c_str());
        if (moved < buffer.size()) reportShortTransfer(moved, buffer.size());
    }
    return reportResult(result);
}

// A negative result is an error code and is reported before anything is printed, so stdout never
// holds an opened but unfinished JSON array because of it. Otherwise the result is the number of
// records to read.
int runPipes(const Arguments& args) {
    if (!args.operands.empty()) return usageError("pipes takes no operands");
    static const char* const kTypes[] = {"control", "isochronous", "bulk", "interrupt"};
    // Room for 50 records of six bytes, the same stride that the loop uses.
    unsigned char records[50 * 6];
    const int16_t result = api().RetrievePipeInfo(reinterpret_cast<char*>(records), args.device);
    if (result < 0) return reportResult(result);
    if (args.json) std::printf("[");
    if (!args.json) std::printf("pipe\ttype\tendpoint\tdirection\tpacket size\n");
    for (int i = 0; i < result; ++i) {
        const unsigned char* r = records + i * 6;
        // The table is indexed by the record's type byte, whose order is that of the USB transfer
        // types; a value of 4 or more gets "unknown" instead of reading past the table.
        const char* type = r[1] < 4 ? kTypes[r[1]] : "unknown";
        const char* direction = r[3] ? "in" : "out";
        // The record keeps the size as low byte and size >> 7: exact below 32768.
        const int size = r[5] << 7 | (r[4] & 0x7F);
        if (args.json) {
            std::printf(
                "%s{\"pipe\": %d, \"type\": \"%s\", \"endpoint\": %d, \"direction\": "
                "\"%s\", \"packet_size\": %d}",
                i ? ", " : "", r[0], type, r[2], direction, size);
        } else {
            std::printf("%d\t%s\t%d\t%s\t%d\n", r[0], type, r[2], direction, size);
        }
    }
    if (args.json) std::printf("]\n");
    return kExitOk;
}

}  // namespace bridgelink_tool
