// An MCS-51 core: the whole instruction set with its flags, 256 bytes of internal RAM, the SFRs,
// code and external data reached through maps the owner sets, and vectored interrupts at two
// priority levels from the 8052's own sources and those the owner declares. It runs only when
// asked to, for a number of instructions.
//
// Loops that only wait are skipped: when a backward jump closes a loop whose last pass wrote
// nothing outside the core's registers and RAM, left them as they were at its start, and read
// only what the bus reports steady, every further pass would do the same until the earliest
// moment one of those reads changes; the core counts those passes as run without running them.
// No instruction can tell: counts, registers and memory are what running them would give.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace simboard {

// What the core reaches outside its own RAM and registers.
class Mcs51Bus {
  public:
    // External data in pages that have no memory mapped.
    virtual std::uint8_t readXdata(std::uint16_t address) = 0;
    virtual void writeXdata(std::uint16_t address, std::uint8_t value) = 0;
    // A hooked SFR was written (the value is already stored).
    virtual void sfrWritten(std::uint8_t address, std::uint8_t value) = 0;
    // Where an interrupt whose vector is `vector` continues (autovectoring rewrites it).
    virtual std::uint16_t interruptTarget(std::uint16_t vector) { return vector; }
    // Until which instruction count (exclusive) reading `address` keeps giving what it gives
    // now, if nothing is written meanwhile; 0 when the read itself changes something or the
    // bus cannot tell. Loops that read such addresses may be skipped, never others.
    virtual std::uint64_t steadyUntil(std::uint16_t address) {
        (void)address;
        return 0;
    }

  protected:
    ~Mcs51Bus() = default;
};

class Mcs51 {
  public:
    // Where the core differs between members of the family.
    struct Variant {
        std::uint8_t pageSfr = 0xA0;  // high address byte of MOVX @Ri (P2 on the plain 8051)
        bool dualDptr = false;        // a second DPTR at 0x84/0x85, chosen by bit 0 of 0x86
    };

    // An interrupt request: pending while flag bit and enable bit are both set (and EA); high
    // priority while its priority bit is set. Taking it clears the flag bits in `clearMask`,
    // when the bits in `clearIf` are set in the flag's SFR (always, when `clearIf` is 0).
    struct InterruptSource {
        std::uint8_t flagSfr;
        std::uint8_t flagMask;
        std::uint8_t enableSfr;
        std::uint8_t enableMask;
        std::uint16_t vector;
        std::uint8_t prioritySfr = 0;  // 0: always low priority
        std::uint8_t priorityMask = 0;
        std::uint8_t clearMask = 0;
        std::uint8_t clearIf = 0;
    };

    enum Sfr : std::uint8_t {
        SP = 0x81,
        DPL = 0x82,
        DPH = 0x83,
        DPS = 0x86,
        TCON = 0x88,
        SCON = 0x98,
        IE = 0xA8,
        IP = 0xB8,
        T2CON = 0xC8,
        PSW = 0xD0,
        ACC = 0xE0,
        B = 0xF0,
    };
    enum PswBit : std::uint8_t { CY = 0x80, AC = 0x40, F0 = 0x20, RS = 0x18, OV = 0x04, P = 0x01 };

    Mcs51();
    explicit Mcs51(Variant variant);

    // Code space: 64 KiB the core fetches from (and MOVC reads); the caller keeps it alive.
    void mapCode(const std::uint8_t* code) { code_ = code; }
    // One 256-byte page of external data, or nullptr to send the page's accesses to the bus.
    void mapXdata(std::uint8_t page, std::uint8_t* memory) { xdata_[page] = memory; }
    void setBus(Mcs51Bus* bus) { bus_ = bus; }
    void hookSfr(std::uint8_t address);
    // After the 8052's own sources (external 0, timer 0, external 1, timer 1, serial, timer 2),
    // in polling order. Nothing here sets their flags but the program: no timers, pins or UART.
    void addInterruptSource(const InterruptSource& source);

    // The reset state: PC 0, SP 7, ports 0xFF, other SFRs 0. Internal RAM keeps its contents.
    void reset();

    // Runs up to `budget` instructions and returns how many ran. A tight loop that nothing can
    // leave (a jump to itself with no interrupt possible) ends the run at once.
    std::uint64_t run(std::uint64_t budget);
    // From a bus callback: the run ends after the current instruction.
    void stop() { end_ = instructions_; }
    // Whether the last run ended in a loop that nothing can leave.
    bool idle() const { return idle_; }
    // Instructions executed since construction, the current one included while it runs: the
    // clock that peripherals time themselves by. Skipped passes of waiting loops count.
    std::uint64_t instructions() const { return instructions_; }
    // Of those, the instructions of loop passes that were skipped rather than run.
    std::uint64_t skipped() const { return skipped_; }
    // Skipping waiting loops (on by default); off, every instruction runs.
    void setLoopSkipping(bool on) { loopSkipping_ = on; }
    bool loopSkipping() const { return loopSkipping_; }

    // SFR changes from outside (flags set by peripherals); re-examines the interrupts.
    void setSfr(std::uint8_t address, std::uint8_t value);
    std::uint8_t sfr(std::uint8_t address) const;  // PSW with its parity bit
    std::uint8_t& iram(std::uint8_t address) { return iram_[address]; }
    std::uint8_t iram(std::uint8_t address) const { return iram_[address]; }
    std::uint16_t pc() const { return pc_; }
    void setPc(std::uint16_t pc) { pc_ = pc; }
    std::uint8_t acc() const { return sfr_[ACC]; }
    std::uint16_t dptr() const {
        const std::uint8_t base = dptrBase();
        return static_cast<std::uint16_t>(sfr_[base + 1] << 8 | sfr_[base]);
    }

  private:
    friend struct Mcs51Ops;

    // The bytes after an instruction's opcode, read with it.
    struct Bytes {
        std::uint8_t first;
        std::uint8_t second;
    };
    using Handler = void (*)(Mcs51&, std::uint8_t, Bytes);
    std::uint8_t& reg(std::uint8_t n) { return iram_[(sfr_[PSW] & RS) | n]; }
    std::uint8_t readDirect(std::uint8_t address) const {
        return address < 0x80 ? iram_[address] : sfr(address);
    }
    void taintLoop() { watch_.tainted = true; }
    void writeDirect(std::uint8_t address, std::uint8_t value) {
        if (address < 0x80) {
            iram_[address] = value;
        } else {
            writeSfr(address, value);
        }
    }
    void writeSfr(std::uint8_t address, std::uint8_t value);
    bool readBit(std::uint8_t bit) const;
    void writeBit(std::uint8_t bit, bool value);
    std::uint8_t readXdata(std::uint16_t address);
    void writeXdata(std::uint16_t address, std::uint8_t value);
    void push(std::uint8_t value) { iram_[++sfr_[SP]] = value; }
    std::uint8_t pop() { return iram_[sfr_[SP]--]; }
    void setFlag(std::uint8_t mask, bool on) {
        sfr_[PSW] = static_cast<std::uint8_t>(on ? sfr_[PSW] | mask : sfr_[PSW] & ~mask);
    }
    bool carry() const { return (sfr_[PSW] & CY) != 0; }
    std::uint8_t dptrBase() const { return (variant_.dualDptr && (sfr_[DPS] & 1)) ? 0x84 : DPL; }
    void jumpTo(std::uint16_t target, std::uint16_t from);
    void closeLoop();
    void watchLoop();
    void checkInterrupts();

    // Per SFR address: what a write must also do. A write to an enable or priority register
    // (IE, IP and their extensions) lets one more instruction run before an interrupt is taken.
    enum SfrAction : std::uint8_t { hooked = 1, interrupt = 2, holdsOff = 4 };
    enum Level : std::uint8_t { low = 1, high = 2 };

    std::array<std::uint8_t, 256> iram_{};
    std::array<std::uint8_t, 256> sfr_{};  // indexed by address; 0x80-0xFF used
    std::array<std::uint8_t, 256> sfrActions_{};
    std::array<std::uint8_t*, 256> xdata_{};
    const std::uint8_t* code_ = nullptr;
    Mcs51Bus* bus_ = nullptr;
    Variant variant_;
    std::vector<InterruptSource> sources_;
    std::uint16_t pc_ = 0;
    std::uint8_t inService_ = 0;  // Level bits of the handlers running
    bool irqCheck_ = false;
    bool holdOff_ = false;  // the last instruction was RETI or wrote IE/IP
    bool idle_ = false;
    std::uint64_t end_ = 0;  // the instruction count at which the run ends
    std::uint64_t instructions_ = 0;

    // The loop pass under watch: the core's state where it began, and what the pass has done
    // so far that would keep the next passes from repeating it.
    struct LoopWatch {
        bool armed = false;
        bool tainted = false;  // wrote outside the core, or read something unsteady
        std::uint64_t start = 0;
        // The fewest instructions from one of the pass's reads to the change of what it read.
        std::uint64_t slack = 0;
        std::uint16_t pc = 0;
        std::uint8_t inService = 0;
        bool irqCheck = false;
        bool holdOff = false;
        std::array<std::uint8_t, 256> iram{};
        std::array<std::uint8_t, 128> sfr{};  // 0x80-0xFF
    };
    bool loopSkipping_ = true;
    LoopWatch watch_;
    std::uint64_t skipped_ = 0;
};

}  // namespace simboard
