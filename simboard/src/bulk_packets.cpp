/*
 * Queues bulk data as packets, because their boundaries decide where a host read ends. push() cuts
 * data into packets, completes() tells whether a read could finish, and take() performs it; a
 * partly read front packet is tracked by frontTaken_.
 */
#include "simboard/bulk_packets.h"

#include <algorithm>

namespace simboard {

void BulkPackets::push(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    // The loop runs at least once, so an empty push queues a zero-length packet.
    do {
        const std::size_t n = std::min(maxPacketSize_, bytes.size() - at);
        packets_.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < bytes.size());
    bytes_ += bytes.size();
}

void BulkPackets::clear() {
    packets_.clear();
    frontTaken_ = 0;
    bytes_ = 0;
}

bool BulkPackets::completes(std::size_t length) const {
    std::size_t have = 0;
    std::size_t taken = frontTaken_;
    for (const auto& packet : packets_) {
        have += packet.size() - taken;
        // The offset applies to the front packet alone.
        taken = 0;
        if (have >= length || packet.size() < maxPacketSize_) return true;
    }
    return false;
}

std::size_t BulkPackets::take(std::span<std::uint8_t> data) {
    std::size_t n = 0;
    while (!packets_.empty()) {
        const auto& packet = packets_.front();
        const std::size_t part = std::min(packet.size() - frontTaken_, data.size() - n);
        std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(frontTaken_), part,
                    data.begin() + static_cast<std::ptrdiff_t>(n));
        n += part;
        frontTaken_ += part;
        if (frontTaken_ < packet.size()) break;  // the buffer is full
        // Must be read before pop_front(), which leaves the reference dangling.
        const bool shortPacket = packet.size() < maxPacketSize_;
        packets_.pop_front();
        frontTaken_ = 0;
        // A short packet ends the read even with room left.
        if (shortPacket || n == data.size()) break;
    }
    bytes_ -= n;
    return n;
}

}  // namespace simboard
