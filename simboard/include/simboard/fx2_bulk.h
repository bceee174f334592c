// The bulk endpoints of the board's interface, EP2 OUT and EP6 IN, each with two 512-byte
// buffers: as the 8051 sees them (EP2FIFOBUF and EP6FIFOBUF, the byte counts, EP2CS and EP6CS,
// the SFR EP2468STAT) and as the host does. An OUT buffer takes a packet only once the firmware
// has armed it (none is armed at reset). A packet the firmware commits on EP6 goes on to the host
// side at once, which keeps the packets until a read takes them, up to a capacity, as a host
// with a read always pending would; beyond that the packets wait in EP6's buffers.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "simboard/bulk_packets.h"
#include "simboard/mcs51.h"

namespace simboard {

class Fx2Bulk {
  public:
    static constexpr std::uint16_t kEp2Buffer = 0xF000;
    static constexpr std::uint16_t kEp6Buffer = 0xF800;
    static constexpr std::uint16_t kEp2Bch = 0xE690;
    static constexpr std::uint16_t kEp2Bcl = 0xE691;
    static constexpr std::uint16_t kEp6Bch = 0xE698;
    static constexpr std::uint16_t kEp6Bcl = 0xE699;
    static constexpr std::uint16_t kEp2Cs = 0xE6A3;
    static constexpr std::uint16_t kEp6Cs = 0xE6A5;
    static constexpr std::uint8_t kEp2468Stat = 0xAA;  // SFR
    static constexpr std::size_t kBufferSize = 512;
    static constexpr std::size_t kBuffers = 2;
    // EPxCS bits.
    static constexpr std::uint8_t kStall = 0x01;
    static constexpr std::uint8_t kEmpty = 0x04;
    static constexpr std::uint8_t kFull = 0x08;

    // `memory` is the 64 KiB the 8051 sees, where the buffers lie.
    Fx2Bulk(Mcs51& cpu, std::uint8_t* memory);

    void powerOn();

    static bool handles(std::uint16_t address);
    std::uint8_t read(std::uint16_t address) const;
    void write(std::uint16_t address, std::uint8_t value);

    // Host side. An OUT packet of at most kBufferSize bytes needs an armed buffer.
    bool outArmed() const { return armed_ > 0; }
    void hostOut(std::span<const std::uint8_t> packet);
    // Packets sent on EP6 that no read has taken yet; a read takes up to data.size() bytes and
    // ends at a short packet.
    std::size_t inPackets() const { return host_.packets(); }
    bool inCompletes(std::size_t length) const { return host_.completes(length); }
    std::size_t hostIn(std::span<std::uint8_t> data);
    void setHostCapacity(std::size_t bytes) { hostCapacity_ = bytes; }

    // The STALL bit the program set in EP2CS (OUT) or EP6CS (IN).
    bool halted(bool in) const { return (stalls_ & (in ? 2 : 1)) != 0; }

    // What the host waits for: the run of the 8051 stops when it happens.
    enum class Wait { nothing, outBuffer, inData };
    void waitFor(Wait wait) { wait_ = wait; }

  private:
    void showFront();
    void passOn();
    void updateStatus();

    Mcs51& cpu_;
    std::uint8_t* memory_;
    std::size_t armed_ = 0;                      // EP2 buffers the USB side may fill
    std::deque<std::vector<std::uint8_t>> out_;  // EP2 packets for the 8051, front shown
    std::deque<std::vector<std::uint8_t>> in_;   // EP6 packets committed, not yet passed on
    BulkPackets host_{kBufferSize};              // packets that arrived at the host
    std::size_t hostCapacity_ = 1 << 20;
    std::uint8_t ep6CountHigh_ = 0;
    std::uint8_t stalls_ = 0;  // STALL bits written to EP2CS (bit 0) and EP6CS (bit 1)
    Wait wait_ = Wait::nothing;
};

}  // namespace simboard
