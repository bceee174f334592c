// Bytes that crossed a bulk pipe, kept as the packets they travelled in: a bulk IN transfer
// ends once it has the length asked for or at the first packet shorter than the endpoint's
// maximum, a zero-length one included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace simboard {

class BulkPackets {
  public:
    explicit BulkPackets(std::size_t maxPacketSize) : maxPacketSize_(maxPacketSize) {}

    // One transfer's bytes, cut into packets of the maximum size; no bytes make one zero-length
    // packet, and a length that is a multiple of the maximum ends without one.
    void push(std::span<const std::uint8_t> bytes);
    void clear();

    bool empty() const { return packets_.empty(); }
    std::size_t packets() const { return packets_.size(); }
    std::size_t bytes() const { return bytes_; }
    // Whether a read of `length` bytes would end with what is here.
    bool completes(std::size_t length) const;
    // A read: up to data.size() bytes, stopping after a short packet. A packet longer than what
    // is left of the buffer is taken in part and its rest stays at the front (a real host would
    // report an overflow).
    std::size_t take(std::span<std::uint8_t> data);

  private:
    std::size_t maxPacketSize_;
    std::deque<std::vector<std::uint8_t>> packets_;
    std::size_t frontTaken_ = 0;  // bytes of the front packet already read
    std::size_t bytes_ = 0;       // not yet read
};

}  // namespace simboard
