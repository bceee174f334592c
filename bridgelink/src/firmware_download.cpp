/*
 * Puts a HEX file's program into a board, opening the device anew by its path for each step
 * instead of keeping one handle. Resets and internal RAM writes use the FX2's built-in 0xA0
 * request, which works while the CPU is held; the upper segments need the loader running. That is
 * why LoadHexFirmware() walks the table twice, with a reset between the passes.
 */
#include "firmware_download.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "bridgelink/bridgelink.h"
#include "device_list.h"
#include "hex_reader.h"
#include "loader_image.h"
#include "progress.h"

namespace bridgelink {

namespace {

constexpr std::uint16_t kCpucs = 0xE600;

}  // namespace

void WaitMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The exclusive handle closes on return, so the next step can open the same path again.
std::int16_t SetCpuReset(driver::Scan& scan, const char* devicePath, std::uint8_t hold) {
    const auto device = OpenDevicePath(scan, devicePath, driver::OpenMode::exclusive);
    if (!device) return ResetFailed;
    driver::LegacyVendorRecord record;
    record.request = 0xA0;
    record.value = kCpucs;
    record.index = 0;
    record.length = 1;
    record.direction = 0;
    record.data = hold;
    return device->LegacyVendorRequest(record) ? 0 : ResetFailed;
}

std::int16_t DownloadInternal(driver::Scan& scan, const char* devicePath,
                              std::span<const std::uint8_t> bytes, std::uint16_t address) {
    const auto device = OpenDevicePath(scan, devicePath, driver::OpenMode::exclusive);
    if (!device) return DeviceNotOpen;
    return device->InternalRamDownload(address, bytes) ? 0 : DriverRequestFailed;
}

std::int16_t DownloadLoader(driver::Scan& scan, const char* devicePath) {
    if (SetCpuReset(scan, devicePath, 1) != 0) return ResetFailed;
    const std::int16_t loaded = DownloadInternal(scan, devicePath, LoaderImage, 0x0000);
    // Tried even when the download failed, so the CPU is not left held. The download's error takes
    // precedence over one from the release.
    const std::int16_t released = SetCpuReset(scan, devicePath, 0);
    return loaded != 0 ? loaded : released;
}

std::int16_t LoadHexFirmware(driver::Scan& scan, const char* devicePath, const char* filePath) {
    // The file is read completely before anything reaches the board: a file that does not open
    // or does not read leaves the board's program running.
    SegmentTable table;
    const std::int32_t read = ReadHexFile(filePath, table, HexVariant::sixteenBit);
    if (read < 0) return static_cast<std::int16_t>(read);

    // Every failure is reported; the first one ends the sending of segments.
    const auto asDriverFailure = [](std::int16_t result) {
        // Narrows the codes of the steps to the documented ones: ResetFailed, for example, becomes
        // DriverRequestFailed.
        return result == 0 || result == DeviceNotOpen ? result : std::int16_t{DriverRequestFailed};
    };
    std::int16_t failure = asDriverFailure(DownloadLoader(scan, devicePath));
    bool held = false;
    // Covers both passes, and done carries on between them: with two upper segments and one lower,
    // progress reads 1/3, 2/3, 3/3.
    const auto total = static_cast<std::int32_t>(table.segments().size());
    std::int32_t done = 0;

    for (const HexSegment& segment : table.segments()) {
        if (failure != 0) break;
        // The start address alone decides: 0x1FFF waits for the second pass, 0x2000 goes now.
        if (segment.start < kExternalBoundary) continue;
        char* bytes = reinterpret_cast<char*>(const_cast<std::uint8_t*>(segment.data));
        failure = asDriverFailure(SendVendorRequest(
            scan, devicePath, kLoaderRequest, static_cast<std::uint16_t>(segment.start),
            kLoaderIndex, BRIDGELINK_HOST_TO_DEVICE, static_cast<std::int16_t>(segment.count),
            bytes));
        WaitMilliseconds(kSegmentPauseMs);
        reportProgress(++done, total);
    }
    // The lower segments may overwrite the loader, which sits at 0x0000, so the CPU must stop
    // before they are written and only after the loader has done its work.
    if (failure == 0) {
        failure = asDriverFailure(SetCpuReset(scan, devicePath, 1));
        // Stays false when the hold itself failed, and then no release is attempted.
        held = failure == 0;
    }
    for (const HexSegment& segment : table.segments()) {
        if (failure != 0) break;
        if (segment.start >= kExternalBoundary) continue;
        failure = DownloadInternal(scan, devicePath, {segment.data, segment.count},
                                   static_cast<std::uint16_t>(segment.start));
        WaitMilliseconds(kSegmentPauseMs);
        reportProgress(++done, total);
    }
    // The CPU is released at the end whenever it was held, even after a failure.
    if (held) {
        const std::int16_t released = asDriverFailure(SetCpuReset(scan, devicePath, 0));
        // A failed release counts only if nothing failed earlier; the first error is the one
        // returned.
        if (failure == 0) failure = released;
    }
    if (failure != 0) return failure;
    return static_cast<std::int16_t>(std::min<std::int32_t>(read, 32767));
}

}  // namespace bridgelink
