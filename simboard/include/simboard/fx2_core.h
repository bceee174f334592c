// The EZ-USB FX2LP: what answers the host whatever program the 8051 runs (internal RAM and the
// CPU control register, reached through the firmware-load request 0xA0), the memory the 8051
// sees, and the 8051 itself, which executes the program downloaded into RAM.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "simboard/fx2_registers.h"
#include "simboard/mcs51.h"
#include "simboard/usb.h"

namespace simboard {

class Fx2Core {
  public:
    static constexpr std::uint8_t kFirmwareLoadRequest = 0xA0;
    static constexpr std::uint16_t kInternalRamSize = 0x4000;  // 16 KB from 0x0000
    static constexpr std::uint16_t kScratchRamStart = 0xE000;  // 512 bytes
    static constexpr std::uint16_t kScratchRamSize = 0x0200;
    static constexpr std::uint16_t kCpucs = 0xE600;  // bit 0 holds the 8051 in reset

    // A control request the downloaded program must answer gets this many instructions, the
    // 1 s the host's libusb waits at the 12 million instructions a second of a 48 MHz FX2.
    static constexpr std::uint64_t kControlBudget = 12'000'000;

    // What the 8051 runs: nothing (held in reset); the board's own firmware from its EEPROM,
    // which the model plays in C++; or a program downloaded into RAM, which the core executes.
    enum class Program { held, boardFirmware, downloaded };

    Fx2Core();
    Fx2Core(const Fx2Core&) = delete;
    Fx2Core& operator=(const Fx2Core&) = delete;

    // Power-on: the board firmware starts from its EEPROM; RAM and external memory are cleared.
    void powerOn();

    // Request 0xA0 in either direction; refuses addresses outside RAM and CPUCS. Releasing the
    // CPU runs the downloaded program if RAM was written while it was held, and else restarts
    // the program it ran before.
    TransferResult firmwareLoad(const SetupPacket& setup, std::span<std::uint8_t> data);

    // A request for the downloaded program: the setup packet reaches endpoint 0 and the 8051
    // runs until it completes the transfer, stalls it, or the budget is spent (a timeout).
    TransferResult runControl(const SetupPacket& setup, std::span<std::uint8_t> data);
    void setControlBudget(std::uint64_t instructions) { controlBudget_ = instructions; }

    Program program() const { return program_; }
    bool cpuHeld() const { return program_ == Program::held; }
    // Counts the transitions from held to running.
    std::uint64_t cpuStarts() const { return cpuStarts_; }

    std::span<const std::uint8_t> internalRam() const { return {memory_.data(), kInternalRamSize}; }
    // The 8051's whole external data space, indexed by address; external memory is
    // 0x4000-0xDFFF.
    std::span<const std::uint8_t> externalMemory() const { return memory_; }

    Mcs51& cpu() { return cpu_; }
    Fx2Registers& registers() { return registers_; }

  private:
    std::uint8_t* locate(std::uint16_t address, std::size_t length);

    // Code and external data share one space, as on the FX2 (internal RAM at 0x0000).
    std::vector<std::uint8_t> memory_;
    Mcs51 cpu_;
    Fx2Registers registers_;
    Program program_ = Program::boardFirmware;
    bool ramLoaded_ = false;  // RAM written while the CPU was held
    std::uint64_t cpuStarts_ = 0;
    std::uint64_t controlBudget_ = kControlBudget;
};

}  // namespace simboard
