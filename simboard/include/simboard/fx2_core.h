// The EZ-USB FX2LP: what answers the host whatever program the 8051 runs (internal RAM and the
// CPU control register, reached through the firmware-load request 0xA0), the boot from the
// board's EEPROM, the memory the 8051 sees, and the 8051 itself, which executes the program in
// RAM: endpoint 0 requests, the bulk endpoints and the two-wire controller reach it through
// the FX2's registers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "simboard/boot_image.h"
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

    // A request the program must answer gets this many instructions, the 1 s the host's libusb
    // waits at the 12 million instructions a second of a 48 MHz FX2; a bulk packet waits as long
    // for a buffer, and a bulk read as long for its first byte.
    static constexpr std::uint64_t kControlBudget = 12'000'000;
    // A bulk read that has data returns once the program has sent nothing more for this long
    // (10 ms).
    static constexpr std::uint64_t kQuietBudget = 120'000;
    // When the CPU starts, the program runs this long, or until it first looks for setup data
    // or parks itself, before the host's next request: time to set up its ports.
    static constexpr std::uint64_t kStartBudget = 200'000;
    // A program that goes off the bus as it starts (ReNumeration) runs on until it is back, for
    // at most this long (5 s), as the host waits for the new device.
    static constexpr std::uint64_t kReconnectBudget = 60'000'000;

    // What the 8051 runs: nothing (held in reset); the program it booted from the EEPROM; or
    // one the host downloaded into RAM.
    enum class Program { held, boardFirmware, downloaded };

    Fx2Core();
    Fx2Core(const Fx2Core&) = delete;
    Fx2Core& operator=(const Fx2Core&) = delete;

    // The EEPROM's program, booted at power-on; without one the CPU stays held in reset, as on
    // a development board without an EEPROM. Default: none.
    void setEeprom(std::optional<BootImage> image) { eeprom_ = std::move(image); }
    bool hasEeprom() const { return eeprom_.has_value(); }
    // The board's C++ model answers for the EEPROM's program, which the 8051 then never runs.
    void setEepromModelled(bool modelled) { eepromModelled_ = modelled; }
    bool eepromModelled() const { return eepromModelled_; }

    // Power-on: RAM and external memory cleared, the EEPROM's program loaded into RAM and
    // started.
    void powerOn();

    // Request 0xA0 in either direction; refuses addresses outside RAM and CPUCS. Releasing the
    // CPU starts the program in RAM: a downloaded one if RAM was written while it was held.
    TransferResult firmwareLoad(const SetupPacket& setup, std::span<std::uint8_t> data);

    // A request for the running program: the setup packet reaches endpoint 0 and the 8051
    // runs until it completes the transfer, stalls it, or the budget is spent (a timeout).
    TransferResult runControl(const SetupPacket& setup, std::span<std::uint8_t> data);
    void setControlBudget(std::uint64_t instructions) { controlBudget_ = instructions; }

    // Bulk transfers on EP2 OUT (in packets of `packetSize`) and EP6 IN. An OUT transfer that
    // finds no buffer for a packet within the budget times out with the bytes sent so far; a
    // read takes what the program has sent, once it has all it asked for or the program has
    // gone quiet, and times out when nothing comes.
    TransferResult bulkOut(std::span<const std::uint8_t> data, std::size_t packetSize);
    TransferResult bulkIn(std::span<std::uint8_t> data);

    // USBCS: whether the program answers every endpoint-0 request (RENUM, set by a C2 boot or
    // by the program), whether the chip is off the bus, and how often the program has
    // reconnected it.
    bool renumerated() const { return registers_.renumerated(); }
    bool disconnected() const { return registers_.disconnected(); }
    std::uint64_t reconnects() const { return registers_.reconnects(); }

    Program program() const { return program_; }
    bool cpuHeld() const { return program_ == Program::held; }
    // Counts the host's releases of the CPU (not the boots from the EEPROM).
    std::uint64_t cpuStarts() const { return cpuStarts_; }

    std::span<const std::uint8_t> internalRam() const { return {memory_.data(), kInternalRamSize}; }
    // The 8051's whole external data space, indexed by address; external memory is
    // 0x4000-0xDFFF.
    std::span<const std::uint8_t> externalMemory() const { return memory_; }

    Mcs51& cpu() { return cpu_; }
    const Mcs51& cpu() const { return cpu_; }
    Fx2Registers& registers() { return registers_; }
    const Fx2Registers& registers() const { return registers_; }

  private:
    std::uint8_t* locate(std::uint16_t address, std::size_t length);
    void start();
    bool executes() const;
    // Runs the 8051 until the bulk endpoints see what `wait` names or the budget is spent;
    // returns the instructions run.
    std::uint64_t runUntil(Fx2Bulk::Wait wait, std::uint64_t budget);

    // Code and external data share one space, as on the FX2 (internal RAM at 0x0000).
    std::vector<std::uint8_t> memory_;
    Mcs51 cpu_;
    Fx2Registers registers_;
    std::optional<BootImage> eeprom_;
    bool eepromModelled_ = false;
    Program program_ = Program::held;
    Program inRam_ = Program::downloaded;  // what RAM holds when the CPU is next released
    bool ramLoaded_ = false;               // RAM written while the CPU was held
    std::uint64_t cpuStarts_ = 0;
    std::uint64_t controlBudget_ = kControlBudget;
};

}  // namespace simboard
