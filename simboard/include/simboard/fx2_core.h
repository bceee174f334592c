// The parts of the EZ-USB FX2LP that answer the host whatever program the 8051 runs: internal RAM
// and the CPU control register, reached through the firmware-load request 0xA0.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "simboard/usb.h"

namespace simboard {

class Fx2Core {
  public:
    static constexpr std::uint8_t kFirmwareLoadRequest = 0xA0;
    static constexpr std::uint16_t kInternalRamSize = 0x4000;  // 16 KB from 0x0000
    static constexpr std::uint16_t kScratchRamStart = 0xE000;  // 512 bytes
    static constexpr std::uint16_t kScratchRamSize = 0x0200;
    static constexpr std::uint16_t kCpucs = 0xE600;  // bit 0 holds the 8051 in reset

    void powerOn();

    // Request 0xA0 in either direction; refuses addresses outside RAM and CPUCS.
    TransferResult firmwareLoad(const SetupPacket& setup, std::span<std::uint8_t> data);

    bool cpuHeld() const { return (cpucs_ & 0x01) != 0; }
    // Counts the transitions from held to running, each of which starts the program in RAM.
    std::uint64_t cpuStarts() const { return cpuStarts_; }
    std::span<const std::uint8_t> internalRam() const { return internalRam_; }

  private:
    std::uint8_t* locate(std::uint16_t address, std::size_t length);

    std::array<std::uint8_t, kInternalRamSize> internalRam_{};
    std::array<std::uint8_t, kScratchRamSize> scratchRam_{};
    std::uint8_t cpucs_ = 0;
    std::uint64_t cpuStarts_ = 0;
};

}  // namespace simboard
