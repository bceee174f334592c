/*
 * Splits outgoing data into packets sized to a pipe and hands them to the driver device one at a
 * time. WriteBulkPipe and SendFpgaImage first call RefreshPipeSizes, which updates the shared
 * table and returns the size under one lock, then cut their data by it. ReadBulkPipe needs no size
 * and passes the caller's buffer straight on. A failed packet ends the transfer at once, and the
 * packets before it have already reached the board.
 */
#include "bulk_transfer.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "bridgelink/bridgelink.h"
#include "hex_reader.h"
#include "progress.h"

namespace bridgelink {

namespace {

bool validPipe(std::int32_t pipe) {
    return pipe >= 0 && static_cast<std::size_t>(pipe) < kPipeSizeEntries;
}

}  // namespace

namespace {

std::mutex pipeSizeMutex;
std::array<std::int32_t, kPipeSizeEntries> pipeSizes{};  // guarded by pipeSizeMutex

}  // namespace

std::int32_t PipeSize(std::int32_t pipe) {
    if (!validPipe(pipe)) return 0;
    std::lock_guard lock(pipeSizeMutex);
    return pipeSizes[static_cast<std::size_t>(pipe)];
}

std::int16_t RefreshPipeSizes(driver::Device& device, std::int32_t pipe, std::int32_t& size) {
    // The device is asked before the lock is taken, so a slow board does not hold up threads
    // working with others.
    const auto pipes = device.PipeInfoRequest();
    std::lock_guard lock(pipeSizeMutex);
    if (pipes) {
        // A device with fewer pipes than the table overwrites just the first entries; the rest
        // keep what an earlier device reported.
        const std::size_t n = std::min(pipes->size(), pipeSizes.size());
        for (std::size_t i = 0; i < n; ++i)
            pipeSizes[i] = (*pipes)[i].maxPacketSize;
    }
    size = validPipe(pipe) ? pipeSizes[static_cast<std::size_t>(pipe)] : 0;
    return pipes ? 1 : DriverRequestFailed;
}

std::int32_t WriteBulkPipe(std::span<const std::uint8_t> data, driver::Device& device,
                           std::int32_t pipe) {
    if (!validPipe(pipe)) return DriverRequestFailed;
    std::int32_t pipeSize = 0;
    RefreshPipeSizes(device, pipe, pipeSize);
    const std::size_t size = static_cast<std::size_t>(std::max(0, pipeSize));
    if (size == 0 || data.empty()) return 0;
    // Rounds up so that a remainder gets its own short packet: 1025 bytes on a 512-byte pipe make
    // 3 packets, the last of 1 byte.
    const std::size_t packets = (data.size() + size - 1) / size;
    for (std::size_t k = 0; k < packets; ++k) {
        const std::size_t offset = k * size;
        if (!device.BulkWrite(static_cast<std::uint32_t>(pipe),
                              data.subspan(offset, std::min(size, data.size() - offset)))) {
            return DriverRequestFailed;
        }
    }
    return static_cast<std::int32_t>(packets);
}

std::int16_t ReadBulkPipe(std::span<std::uint8_t> buffer, driver::Device& device,
                          std::int32_t pipe) {
    if (!validPipe(pipe)) return DriverRequestFailed;
    const bool ok = device.BulkRead(static_cast<std::uint32_t>(pipe), buffer);
    // Noted for failed reads too, so the recorded length belongs to this read and not to an
    // earlier one.
    noteTransferLength(device.lastMoved());
    return ok ? 1 : DriverRequestFailed;
}

std::int32_t SendFpgaImage(const char* filePath, driver::Device& device, std::int32_t pipe) {
    if (!validPipe(pipe)) return DriverRequestFailed;
    std::int32_t pipeSize = 0;
    RefreshPipeSizes(device, pipe, pipeSize);
    SegmentTable table;
    const std::int32_t read = ReadHexFile(filePath, table, HexVariant::extended);
    if (read < 0) return read;

    // What remains for data after the header: 504 bytes on a 512-byte pipe, and -8 when the pipe's
    // size is unknown.
    const std::int32_t payload = pipeSize - static_cast<std::int32_t>(kFpgaHeaderSize);
    // Packets are counted ahead because the last one needs its own marker. Each segment rounds up
    // separately, since a packet does not span two segments: with a payload of 504, segments of
    // 505 and 10 bytes make 2 + 1 = 3.
    std::size_t total = 0;
    for (const auto& segment : table.segments()) {
        if (payload > 0)
            total += (segment.count + payload - 1) / payload;
        else if (segment.count > 0)
            return DriverRequestFailed;  // data that no packet can carry
    }
    // Markers follow the packets actually sent: the first carries AA, the last CC.
    std::vector<std::uint8_t> packet;
    std::size_t sent = 0;
    for (const auto& segment : table.segments()) {
        for (std::uint32_t offset = 0; offset < segment.count;
             offset += static_cast<std::uint32_t>(payload)) {
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(payload), segment.count - offset);
            // The first-packet test comes first, so an image that fits in one packet carries AA.
            const std::uint8_t marker = sent == 0           ? kFirstPacketMarker
                                        : sent + 1 == total ? kLastPacketMarker
                                                            : kMiddlePacketMarker;
            packet.assign({marker, marker, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
            packet.insert(packet.end(), segment.data + offset, segment.data + offset + n);
            if (!device.BulkWrite(static_cast<std::uint32_t>(pipe), packet)) {
                return DriverRequestFailed;
            }
            reportProgress(static_cast<std::int32_t>(++sent), static_cast<std::int32_t>(total));
        }
    }
    return read;
}

}  // namespace bridgelink
