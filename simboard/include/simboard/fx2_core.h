// The parts of the EZ-USB FX2LP that answer the host whatever program the 8051 runs: internal RAM
// and the CPU control register, reached through the firmware-load request 0xA0; and the memory
// the 8051 sees, for the programs the model plays.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "simboard/usb.h"

namespace simboard {

class Fx2Core {
  public:
    static constexpr std::uint8_t kFirmwareLoadRequest = 0xA0;
    static constexpr std::uint16_t kInternalRamSize = 0x4000;  // 16 KB from 0x0000
    static constexpr std::uint16_t kScratchRamStart = 0xE000;  // 512 bytes
    static constexpr std::uint16_t kScratchRamSize = 0x0200;
    static constexpr std::uint16_t kCpucs = 0xE600;  // bit 0 holds the 8051 in reset

    // What the 8051 runs. The model executes no 8051 code: it recognises the download loader
    // by its bytes in RAM and plays it; any other program released from reset is taken to be
    // the board firmware.
    enum class Program { held, boardFirmware, loader };

    Fx2Core();

    // Power-on: the board firmware starts from its EEPROM; RAM and external memory are cleared.
    void powerOn();

    // Request 0xA0 in either direction; refuses addresses outside RAM and CPUCS.
    TransferResult firmwareLoad(const SetupPacket& setup, std::span<std::uint8_t> data);

    Program program() const { return program_; }
    bool cpuHeld() const { return program_ == Program::held; }
    // Counts the transitions from held to running.
    std::uint64_t cpuStarts() const { return cpuStarts_; }

    // The 8051's data space: internal RAM, external memory (0x4000-0xDFFF) and scratch RAM;
    // false for a range that straddles them or reaches the registers, which are not modelled.
    bool xdataWrite(std::uint16_t address, std::span<const std::uint8_t> bytes);
    bool xdataRead(std::uint16_t address, std::span<std::uint8_t> bytes) const;

    std::span<const std::uint8_t> internalRam() const { return internalRam_; }
    // Indexed by address; only 0x4000-0xDFFF is ever written.
    std::span<const std::uint8_t> externalMemory() const { return externalMemory_; }

  private:
    const std::uint8_t* locate(std::uint16_t address, std::size_t length) const;
    std::uint8_t* locate(std::uint16_t address, std::size_t length);

    std::array<std::uint8_t, kInternalRamSize> internalRam_{};
    std::array<std::uint8_t, kScratchRamSize> scratchRam_{};
    std::vector<std::uint8_t> externalMemory_;
    Program program_ = Program::boardFirmware;
    std::uint64_t cpuStarts_ = 0;
};

}  // namespace simboard
