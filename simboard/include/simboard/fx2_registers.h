// The FX2 registers that tie the 8051 to USB and to the board, as firmware reaches them in
// external data (0xE600-0xE6FF) and in SFRs: endpoint 0 (setup data, buffer, byte counts,
// control and status), the USB interrupt with its autovector and priority, the CPU control
// register with the clock speed, the bulk endpoints and the two-wire controller.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "simboard/fx2_bulk.h"
#include "simboard/fx2_i2c.h"
#include "simboard/mcs51.h"
#include "simboard/usb.h"

namespace simboard {

class Fx2Registers : public Mcs51Bus {
  public:
    // External-data addresses.
    static constexpr std::uint16_t kCpucs = 0xE600;
    static constexpr std::uint16_t kUsbie = 0xE65C;
    static constexpr std::uint16_t kUsbirq = 0xE65D;
    static constexpr std::uint16_t kIntsetup = 0xE668;  // bit 3: autovector for INT2
    static constexpr std::uint16_t kUsbcs = 0xE680;     // DISCON, RENUM
    static constexpr std::uint16_t kEp0bch = 0xE68A;
    static constexpr std::uint16_t kEp0bcl = 0xE68B;
    static constexpr std::uint16_t kEp0cs = 0xE6A0;
    static constexpr std::uint16_t kSudptrh = 0xE6B3;    // the descriptor pointer
    static constexpr std::uint16_t kSudptrl = 0xE6B4;    // writing it sends the descriptor
    static constexpr std::uint16_t kSudptrctl = 0xE6B5;  // bit 0 SDPAUTO
    static constexpr std::uint16_t kSetupdat = 0xE6B8;   // 8 bytes
    static constexpr std::uint16_t kEp0buf = 0xE740;     // 64 bytes
    static constexpr std::uint8_t kRegisterPage = 0xE6;
    // SFRs.
    static constexpr std::uint8_t kExif = 0x91;     // bit 4: USB interrupt request
    static constexpr std::uint8_t kMpage = 0x92;    // high byte of MOVX @Ri
    static constexpr std::uint8_t kInt2clr = 0xA1;  // a write clears the USB interrupt request
    static constexpr std::uint8_t kIob = 0x90;      // port B
    static constexpr std::uint8_t kOeb = 0xB3;      // port B output enables
    static constexpr std::uint8_t kEie = 0xE8;      // bit 0: USB interrupt enable
    static constexpr std::uint8_t kEip = 0xF8;      // bit 0: USB interrupt priority
    static constexpr std::uint16_t kUsbVector = 0x0043;

    static constexpr std::uint8_t kSudav = 0x01;  // USBIRQ/USBIE: setup data available
    static constexpr std::uint8_t kStall = 0x01;  // EP0CS
    static constexpr std::uint8_t kBusy = 0x02;
    static constexpr std::uint8_t kHsnak = 0x80;
    static constexpr std::size_t kEp0Size = 64;
    static constexpr std::uint8_t kDiscon = 0x08;     // USBCS: off the bus
    static constexpr std::uint8_t kRenum = 0x02;      // USBCS: the firmware answers endpoint 0
    static constexpr std::uint8_t kHighSpeed = 0x80;  // USBCS HSM, read-only

    // Where the control transfer in progress stands, as the host sees it.
    enum class Ep0State { idle, pending, done, stalled };

    // `memory` is the 64 KiB the 8051 sees (endpoint 0's buffer lies in it).
    Fx2Registers(Mcs51& cpu, std::uint8_t* memory);

    // Power-on values (RENUM as the boot left it); the USB interrupt is declared to the core.
    void powerOn(bool renumerated = false);

    // USBCS as the host sees it: whether the firmware answers endpoint 0, whether the chip is
    // on the bus, and how many times the firmware has brought it back on (DISCON set, then
    // cleared).
    bool renumerated() const { return (page_[kUsbcs & 0xFF] & kRenum) != 0; }
    bool disconnected() const { return (page_[kUsbcs & 0xFF] & kDiscon) != 0; }
    std::uint64_t reconnects() const { return reconnects_; }

    Fx2I2c& i2c() { return i2c_; }
    Fx2Bulk& bulk() { return bulk_; }
    // While the program starts: the run ends when it first looks for setup data.
    void setStarting(bool starting) { starting_ = starting; }
    // Port B as the board sees it: the lines the 8051 drives, the others pulled low.
    std::uint8_t portB() const;

    // The host sends a setup packet; `data` is the data stage it sends or the room it offers,
    // valid until hostGone().
    void setupArrived(const SetupPacket& setup, std::span<std::uint8_t> data);
    Ep0State ep0State() const { return state_; }
    std::size_t ep0Moved() const { return moved_; }
    // The host stopped waiting (answered or timed out).
    void hostGone();

    std::uint8_t readXdata(std::uint16_t address) override;
    void writeXdata(std::uint16_t address, std::uint8_t value) override;
    void sfrWritten(std::uint8_t address, std::uint8_t value) override;
    std::uint16_t interruptTarget(std::uint16_t vector) override;
    std::uint64_t steadyUntil(std::uint16_t address) override;

  private:
    std::uint8_t& reg(std::uint16_t address) { return page_[address & 0xFF]; }
    void raiseUsbInterrupt();
    void armEp0();
    void finishIfComplete();
    void sendDescriptor(std::uint16_t address);

    Mcs51& cpu_;
    std::uint8_t* memory_;
    Fx2I2c i2c_;
    Fx2Bulk bulk_;
    bool starting_ = false;
    std::array<std::uint8_t, 256> page_{};
    SetupPacket setup_;
    std::span<std::uint8_t> hostData_;
    std::size_t moved_ = 0;
    bool dataDone_ = false;
    bool handshake_ = false;
    Ep0State state_ = Ep0State::idle;
    std::uint64_t reconnects_ = 0;
};

}  // namespace simboard
