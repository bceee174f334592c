#include "simboard/mcs51.h"

#include <algorithm>
#include <bit>

namespace simboard {

namespace {

// How an instruction reaches its operand; the opcode's low bits pick the register.
enum class Mode { acc, imm, dir, ind, reg };
enum class Alu { add, addc, subb, orl, anl, xrl, mov };
enum class BitOp { anl, anlNot, orl, orlNot, toCarry, fromCarry, cpl, clr, setb };
enum class Cond { always, c, nc, z, nz };
enum class BitJump { jb, jnb, jbc };
enum class Rotate { rl, rlc, rr, rrc };

constexpr std::uint8_t kPorts[] = {0x80, 0x90, 0xA0, 0xB0};

// PSW's P bit for each value of A (a table: without POPCNT, std::popcount is a library call).
constexpr std::array<std::uint8_t, 256> kParity = [] {
    std::array<std::uint8_t, 256> parity{};
    for (int a = 0; a < 256; ++a)
        parity[a] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(a)) & 1);
    return parity;
}();

}  // namespace

// The instruction set, grouped by what the instructions do; templates over the addressing mode
// give each opcode its own handler without a copy per opcode.
struct Mcs51Ops {
    using C = Mcs51;
    using Bytes = C::Bytes;

    // The operand's place: an immediate value or direct address (the instruction's byte `at`),
    // a RAM address.
    template <Mode M>
    static std::uint8_t locate(C& c, std::uint8_t op, std::uint8_t at) {
        if constexpr (M == Mode::imm || M == Mode::dir) return at;
        if constexpr (M == Mode::ind) return c.reg(op & 1);
        if constexpr (M == Mode::reg) return (c.sfr_[C::PSW] & C::RS) | (op & 7);
        return 0;
    }
    template <Mode M>
    static std::uint8_t load(C& c, std::uint8_t at) {
        if constexpr (M == Mode::imm) return at;
        if constexpr (M == Mode::dir) return c.readDirect(at);
        if constexpr (M == Mode::ind || M == Mode::reg) return c.iram_[at];
        return c.sfr_[C::ACC];
    }
    template <Mode M>
    static void store(C& c, std::uint8_t at, std::uint8_t value) {
        static_assert(M != Mode::imm);
        if constexpr (M == Mode::dir) {
            c.writeDirect(at, value);
        } else if constexpr (M == Mode::ind || M == Mode::reg) {
            c.iram_[at] = value;
        } else {
            c.sfr_[C::ACC] = value;
        }
    }
    template <Mode M>
    static std::uint8_t operand(C& c, std::uint8_t op, std::uint8_t at) {
        return load<M>(c, locate<M>(c, op, at));
    }
    // Whether the mode takes a byte of the instruction.
    template <Mode M>
    static constexpr bool takesByte = M == Mode::imm || M == Mode::dir;

    // What a taken jump may be: the end of a loop nothing can leave (it jumps to itself), the
    // end of a loop pass that may be waiting, or neither (DJNZ and JBC change what they test).
    enum class Ends { idleOrLoop, loop, neither };
    static void jumpRelative(C& c, std::uint8_t rel, bool take, Ends ends, int length) {
        if (!take) return;
        const auto from = static_cast<std::uint16_t>(c.pc_ - length);
        const auto target = static_cast<std::uint16_t>(c.pc_ + static_cast<std::int8_t>(rel));
        if (ends == Ends::idleOrLoop) {
            c.jumpTo(target, from);
        } else {
            c.pc_ = target;
            if (ends == Ends::loop && target <= from && c.loopSkipping_) c.closeLoop();
        }
    }

    template <Alu O>
    static std::uint8_t alu(C& c, std::uint8_t a, std::uint8_t v) {
        if constexpr (O == Alu::add || O == Alu::addc) {
            const unsigned cin = (O == Alu::addc && c.carry()) ? 1 : 0;
            const unsigned sum = a + v + cin;
            const auto r = static_cast<std::uint8_t>(sum);
            std::uint8_t psw = c.sfr_[C::PSW] & ~(C::CY | C::AC | C::OV);
            if (sum > 0xFF) psw |= C::CY;
            if ((a & 0x0F) + (v & 0x0F) + cin > 0x0F) psw |= C::AC;
            if (~(a ^ v) & (a ^ r) & 0x80) psw |= C::OV;
            c.sfr_[C::PSW] = psw;
            return r;
        } else if constexpr (O == Alu::subb) {
            const int cin = c.carry() ? 1 : 0;
            const int diff = a - v - cin;
            const auto r = static_cast<std::uint8_t>(diff);
            std::uint8_t psw = c.sfr_[C::PSW] & ~(C::CY | C::AC | C::OV);
            if (diff < 0) psw |= C::CY;
            if ((a & 0x0F) < (v & 0x0F) + cin) psw |= C::AC;
            if ((a ^ v) & (a ^ r) & 0x80) psw |= C::OV;
            c.sfr_[C::PSW] = psw;
            return r;
        } else if constexpr (O == Alu::orl) {
            return a | v;
        } else if constexpr (O == Alu::anl) {
            return a & v;
        } else if constexpr (O == Alu::xrl) {
            return a ^ v;
        } else {
            return v;
        }
    }

    // ADD, ADDC, SUBB, ORL, ANL, XRL and MOV into A.
    template <Alu O, Mode S>
    static void aluA(C& c, std::uint8_t op, Bytes b) {
        const std::uint8_t v = operand<S>(c, op, b.first);
        c.sfr_[C::ACC] = alu<O>(c, c.sfr_[C::ACC], v);
    }
    // ORL, ANL, XRL into a direct address, with A or an immediate.
    template <Alu O, Mode S>
    static void aluDirect(C& c, std::uint8_t, Bytes b) {
        const std::uint8_t at = b.first;
        const std::uint8_t v = S == Mode::imm ? b.second : c.sfr_[C::ACC];
        c.writeDirect(at, alu<O>(c, c.readDirect(at), v));
    }

    template <int Delta, Mode M>
    static void incDec(C& c, std::uint8_t op, Bytes b) {
        const std::uint8_t at = locate<M>(c, op, b.first);
        store<M>(c, at, static_cast<std::uint8_t>(load<M>(c, at) + Delta));
    }

    // MOV with the destination's bytes first, as every form but MOV direct,direct encodes it.
    template <Mode D, Mode S>
    static void mov(C& c, std::uint8_t op, Bytes b) {
        const std::uint8_t at = locate<D>(c, op, b.first);
        store<D>(c, at, operand<S>(c, op, takesByte<D> ? b.second : b.first));
    }
    static void movDirectDirect(C& c, std::uint8_t, Bytes b) {
        const std::uint8_t from = b.first;
        const std::uint8_t to = b.second;
        c.writeDirect(to, c.readDirect(from));
    }

    template <Mode M>
    static void xch(C& c, std::uint8_t op, Bytes b) {
        const std::uint8_t at = locate<M>(c, op, b.first);
        const std::uint8_t v = load<M>(c, at);
        store<M>(c, at, c.sfr_[C::ACC]);
        c.sfr_[C::ACC] = v;
    }
    static void xchd(C& c, std::uint8_t op, Bytes) {
        std::uint8_t& m = c.iram_[c.reg(op & 1)];
        std::uint8_t& a = c.sfr_[C::ACC];
        const std::uint8_t low = m & 0x0F;
        m = static_cast<std::uint8_t>((m & 0xF0) | (a & 0x0F));
        a = static_cast<std::uint8_t>((a & 0xF0) | low);
    }

    template <Mode L, Mode S>
    static void cjne(C& c, std::uint8_t op, Bytes bytes) {
        static_assert(!takesByte<L> && takesByte<S>);
        const std::uint8_t a = operand<L>(c, op, 0);
        const std::uint8_t b = operand<S>(c, op, bytes.first);
        const std::uint8_t rel = bytes.second;
        c.setFlag(C::CY, a < b);
        jumpRelative(c, rel, a != b, Ends::loop, 3);
    }
    template <Mode M>
    static void djnz(C& c, std::uint8_t op, Bytes b) {
        const std::uint8_t at = locate<M>(c, op, b.first);
        const std::uint8_t rel = takesByte<M> ? b.second : b.first;
        const auto v = static_cast<std::uint8_t>(load<M>(c, at) - 1);
        store<M>(c, at, v);
        jumpRelative(c, rel, v != 0, Ends::neither, M == Mode::dir ? 3 : 2);
    }

    template <BitOp O>
    static void bit(C& c, std::uint8_t, Bytes bytes) {
        const std::uint8_t b = bytes.first;
        if constexpr (O == BitOp::anl) c.setFlag(C::CY, c.carry() && c.readBit(b));
        if constexpr (O == BitOp::anlNot) c.setFlag(C::CY, c.carry() && !c.readBit(b));
        if constexpr (O == BitOp::orl) c.setFlag(C::CY, c.carry() || c.readBit(b));
        if constexpr (O == BitOp::orlNot) c.setFlag(C::CY, c.carry() || !c.readBit(b));
        if constexpr (O == BitOp::toCarry) c.setFlag(C::CY, c.readBit(b));
        if constexpr (O == BitOp::fromCarry) c.writeBit(b, c.carry());
        if constexpr (O == BitOp::cpl) c.writeBit(b, !c.readBit(b));
        if constexpr (O == BitOp::clr) c.writeBit(b, false);
        if constexpr (O == BitOp::setb) c.writeBit(b, true);
    }
    template <BitOp O>
    static void carry(C& c, std::uint8_t, Bytes) {
        if constexpr (O == BitOp::cpl) c.setFlag(C::CY, !c.carry());
        if constexpr (O == BitOp::clr) c.setFlag(C::CY, false);
        if constexpr (O == BitOp::setb) c.setFlag(C::CY, true);
    }

    template <Cond K>
    static void jumpIf(C& c, std::uint8_t, Bytes b) {
        const std::uint8_t rel = b.first;
        bool take = true;
        if constexpr (K == Cond::c) take = c.carry();
        if constexpr (K == Cond::nc) take = !c.carry();
        if constexpr (K == Cond::z) take = c.sfr_[C::ACC] == 0;
        if constexpr (K == Cond::nz) take = c.sfr_[C::ACC] != 0;
        jumpRelative(c, rel, take, Ends::idleOrLoop, 2);
    }
    template <BitJump K>
    static void jumpBit(C& c, std::uint8_t, Bytes bytes) {
        const std::uint8_t b = bytes.first;
        const std::uint8_t rel = bytes.second;
        const bool set = c.readBit(b);
        if constexpr (K == BitJump::jbc) {
            if (set) c.writeBit(b, false);
            jumpRelative(c, rel, set, Ends::neither, 3);
        } else {
            jumpRelative(c, rel, K == BitJump::jb ? set : !set, Ends::idleOrLoop, 3);
        }
    }

    static void call(C& c, std::uint16_t target) {
        c.push(static_cast<std::uint8_t>(c.pc_));
        c.push(static_cast<std::uint8_t>(c.pc_ >> 8));
        c.pc_ = target;
    }
    // AJMP and ACALL: the target lies in the 2 KiB block of the next instruction.
    template <bool Call>
    static void absolute(C& c, std::uint8_t op, Bytes b) {
        const std::uint8_t low = b.first;
        const auto target = static_cast<std::uint16_t>((c.pc_ & 0xF800) | ((op & 0xE0) << 3) | low);
        if constexpr (Call) {
            call(c, target);
        } else {
            c.jumpTo(target, static_cast<std::uint16_t>(c.pc_ - 2));
        }
    }
    template <bool Call>
    static void longJump(C& c, std::uint8_t, Bytes b) {
        const std::uint8_t high = b.first;
        const std::uint8_t low = b.second;
        const auto target = static_cast<std::uint16_t>(high << 8 | low);
        if constexpr (Call) {
            call(c, target);
        } else {
            c.jumpTo(target, static_cast<std::uint16_t>(c.pc_ - 3));
        }
    }
    static void jumpIndexed(C& c, std::uint8_t, Bytes) {
        c.pc_ = static_cast<std::uint16_t>(c.dptr() + c.sfr_[C::ACC]);
    }
    template <bool Interrupt>
    static void ret(C& c, std::uint8_t, Bytes) {
        const std::uint8_t high = c.pop();
        const std::uint8_t low = c.pop();
        c.pc_ = static_cast<std::uint16_t>(high << 8 | low);
        if constexpr (Interrupt) {
            // The handler of the higher level running ends first.
            c.inService_ &= (c.inService_ & C::high) ? C::low : 0;
            c.irqCheck_ = true;
            c.holdOff_ = true;
        }
    }

    template <Rotate R>
    static void rotate(C& c, std::uint8_t, Bytes) {
        std::uint8_t& a = c.sfr_[C::ACC];
        if constexpr (R == Rotate::rl) a = std::rotl(a, 1);
        if constexpr (R == Rotate::rr) a = std::rotr(a, 1);
        if constexpr (R == Rotate::rlc) {
            const bool out = a & 0x80;
            a = static_cast<std::uint8_t>(a << 1 | (c.carry() ? 1 : 0));
            c.setFlag(C::CY, out);
        }
        if constexpr (R == Rotate::rrc) {
            const bool out = a & 0x01;
            a = static_cast<std::uint8_t>(a >> 1 | (c.carry() ? 0x80 : 0));
            c.setFlag(C::CY, out);
        }
    }
    static void swap(C& c, std::uint8_t, Bytes) { c.sfr_[C::ACC] = std::rotl(c.sfr_[C::ACC], 4); }
    static void clrA(C& c, std::uint8_t, Bytes) { c.sfr_[C::ACC] = 0; }
    static void cplA(C& c, std::uint8_t, Bytes) {
        c.sfr_[C::ACC] = static_cast<std::uint8_t>(~c.sfr_[C::ACC]);
    }

    // Decimal adjust: each digit above 9 (or with its carry set) gets 6 added; a carry out of
    // the top sets CY, which DA never clears.
    static void decimalAdjust(C& c, std::uint8_t, Bytes) {
        unsigned a = c.sfr_[C::ACC];
        bool cy = c.carry();
        if ((a & 0x0F) > 9 || (c.sfr_[C::PSW] & C::AC)) {
            a += 0x06;
            if (a > 0xFF) cy = true;
            a &= 0xFF;
        }
        if ((a >> 4) > 9 || cy) {
            a += 0x60;
            if (a > 0xFF) cy = true;
            a &= 0xFF;
        }
        c.sfr_[C::ACC] = static_cast<std::uint8_t>(a);
        c.setFlag(C::CY, cy);
    }
    static void mul(C& c, std::uint8_t, Bytes) {
        const unsigned product = c.sfr_[C::ACC] * c.sfr_[C::B];
        c.sfr_[C::ACC] = static_cast<std::uint8_t>(product);
        c.sfr_[C::B] = static_cast<std::uint8_t>(product >> 8);
        c.setFlag(C::CY, false);
        c.setFlag(C::OV, product > 0xFF);
    }
    // Division by zero leaves A and B as they were (the data sheet calls them undefined).
    static void div(C& c, std::uint8_t, Bytes) {
        const std::uint8_t a = c.sfr_[C::ACC];
        const std::uint8_t b = c.sfr_[C::B];
        c.setFlag(C::CY, false);
        c.setFlag(C::OV, b == 0);
        if (b == 0) return;
        c.sfr_[C::ACC] = static_cast<std::uint8_t>(a / b);
        c.sfr_[C::B] = static_cast<std::uint8_t>(a % b);
    }

    // SP moves first: PUSH SP stores the incremented value.
    static void push(C& c, std::uint8_t, Bytes b) {
        const std::uint8_t at = b.first;
        const auto sp = ++c.sfr_[C::SP];
        c.iram_[sp] = c.readDirect(at);
    }
    static void pop(C& c, std::uint8_t, Bytes b) {
        const std::uint8_t at = b.first;
        const std::uint8_t v = c.pop();
        c.writeDirect(at, v);
    }

    static void movDptr(C& c, std::uint8_t, Bytes b) {
        const std::uint8_t base = c.dptrBase();
        c.writeSfr(static_cast<std::uint8_t>(base + 1), b.first);
        c.writeSfr(base, b.second);
    }
    static void incDptr(C& c, std::uint8_t, Bytes) {
        const std::uint8_t base = c.dptrBase();
        const auto v = static_cast<std::uint16_t>(c.dptr() + 1);
        c.sfr_[base] = static_cast<std::uint8_t>(v);
        c.sfr_[base + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    template <bool FromPc>
    static void movc(C& c, std::uint8_t, Bytes) {
        const std::uint16_t base = FromPc ? c.pc_ : c.dptr();
        c.sfr_[C::ACC] = c.code_[static_cast<std::uint16_t>(base + c.sfr_[C::ACC])];
    }
    template <bool ThroughDptr, bool Write>
    static void movx(C& c, std::uint8_t op, Bytes) {
        std::uint16_t address;
        if constexpr (ThroughDptr) {
            address = c.dptr();
        } else {
            address = static_cast<std::uint16_t>(c.sfr_[c.variant_.pageSfr] << 8 | c.reg(op & 1));
        }
        if constexpr (Write) {
            c.writeXdata(address, c.sfr_[C::ACC]);
        } else {
            c.sfr_[C::ACC] = c.readXdata(address);
        }
    }
    static void nop(C&, std::uint8_t, Bytes) {}

    using Table = std::array<C::Handler, 256>;

    template <unsigned Op>
    static void executeOp(C& c, Bytes bytes);

    // Columns 4 to F of a row: an A or immediate form, a direct form, @R0/@R1 and R0-R7.
    static constexpr void columns(Table& t, int row, C::Handler col4, C::Handler direct,
                                  C::Handler indirect, C::Handler reg) {
        t[row | 4] = col4;
        t[row | 5] = direct;
        t[row | 6] = t[row | 7] = indirect;
        for (int n = 8; n < 16; ++n)
            t[row | n] = reg;
    }
    template <Alu O>
    static constexpr void aluRow(Table& t, int row) {
        columns(t, row, &aluA<O, Mode::imm>, &aluA<O, Mode::dir>, &aluA<O, Mode::ind>,
                &aluA<O, Mode::reg>);
    }
    template <Alu O>
    static constexpr void logicRow(Table& t, int row) {
        aluRow<O>(t, row);
        t[row | 2] = &aluDirect<O, Mode::acc>;
        t[row | 3] = &aluDirect<O, Mode::imm>;
    }

    static constexpr Table decodeTable() {
        Table t{};
        for (auto& h : t)
            h = &nop;  // NOP, 0x00
        for (int row = 0; row < 256; row += 0x10)
            t[row | 1] = (row & 0x10) ? &absolute<true> : &absolute<false>;

        t[0x02] = &longJump<false>;
        t[0x03] = &rotate<Rotate::rr>;
        columns(t, 0x00, &incDec<1, Mode::acc>, &incDec<1, Mode::dir>, &incDec<1, Mode::ind>,
                &incDec<1, Mode::reg>);
        t[0x10] = &jumpBit<BitJump::jbc>;
        t[0x12] = &longJump<true>;
        t[0x13] = &rotate<Rotate::rrc>;
        columns(t, 0x10, &incDec<-1, Mode::acc>, &incDec<-1, Mode::dir>, &incDec<-1, Mode::ind>,
                &incDec<-1, Mode::reg>);
        t[0x20] = &jumpBit<BitJump::jb>;
        t[0x22] = &ret<false>;
        t[0x23] = &rotate<Rotate::rl>;
        aluRow<Alu::add>(t, 0x20);
        t[0x30] = &jumpBit<BitJump::jnb>;
        t[0x32] = &ret<true>;
        t[0x33] = &rotate<Rotate::rlc>;
        aluRow<Alu::addc>(t, 0x30);
        t[0x40] = &jumpIf<Cond::c>;
        logicRow<Alu::orl>(t, 0x40);
        t[0x50] = &jumpIf<Cond::nc>;
        logicRow<Alu::anl>(t, 0x50);
        t[0x60] = &jumpIf<Cond::z>;
        logicRow<Alu::xrl>(t, 0x60);
        t[0x70] = &jumpIf<Cond::nz>;
        t[0x72] = &bit<BitOp::orl>;
        t[0x73] = &jumpIndexed;
        columns(t, 0x70, &mov<Mode::acc, Mode::imm>, &mov<Mode::dir, Mode::imm>,
                &mov<Mode::ind, Mode::imm>, &mov<Mode::reg, Mode::imm>);
        t[0x80] = &jumpIf<Cond::always>;
        t[0x82] = &bit<BitOp::anl>;
        t[0x83] = &movc<true>;
        columns(t, 0x80, &div, &movDirectDirect, &mov<Mode::dir, Mode::ind>,
                &mov<Mode::dir, Mode::reg>);
        t[0x90] = &movDptr;
        t[0x92] = &bit<BitOp::fromCarry>;
        t[0x93] = &movc<false>;
        aluRow<Alu::subb>(t, 0x90);
        t[0xA0] = &bit<BitOp::orlNot>;
        t[0xA2] = &bit<BitOp::toCarry>;
        t[0xA3] = &incDptr;
        // 0xA5 is undefined and runs as a one-byte no-op.
        columns(t, 0xA0, &mul, &nop, &mov<Mode::ind, Mode::dir>, &mov<Mode::reg, Mode::dir>);
        t[0xB0] = &bit<BitOp::anlNot>;
        t[0xB2] = &bit<BitOp::cpl>;
        t[0xB3] = &carry<BitOp::cpl>;
        columns(t, 0xB0, &cjne<Mode::acc, Mode::imm>, &cjne<Mode::acc, Mode::dir>,
                &cjne<Mode::ind, Mode::imm>, &cjne<Mode::reg, Mode::imm>);
        t[0xC0] = &push;
        t[0xC2] = &bit<BitOp::clr>;
        t[0xC3] = &carry<BitOp::clr>;
        columns(t, 0xC0, &swap, &xch<Mode::dir>, &xch<Mode::ind>, &xch<Mode::reg>);
        t[0xD0] = &pop;
        t[0xD2] = &bit<BitOp::setb>;
        t[0xD3] = &carry<BitOp::setb>;
        columns(t, 0xD0, &decimalAdjust, &djnz<Mode::dir>, &xchd, &djnz<Mode::reg>);
        t[0xE0] = &movx<true, false>;
        t[0xE2] = t[0xE3] = &movx<false, false>;
        columns(t, 0xE0, &clrA, &aluA<Alu::mov, Mode::dir>, &aluA<Alu::mov, Mode::ind>,
                &aluA<Alu::mov, Mode::reg>);
        t[0xF0] = &movx<true, true>;
        t[0xF2] = t[0xF3] = &movx<false, true>;
        columns(t, 0xF0, &cplA, &mov<Mode::dir, Mode::acc>, &mov<Mode::ind, Mode::acc>,
                &mov<Mode::reg, Mode::acc>);
        return t;
    }
};

namespace {

constexpr Mcs51Ops::Table kDecode = Mcs51Ops::decodeTable();

// Instruction lengths by opcode.
constexpr std::uint8_t kLengths[256] = {
    1, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x00
    3, 2, 3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x10
    3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x20
    3, 2, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x30
    2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x40
    2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x50
    2, 2, 2, 3, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x60
    2, 2, 2, 1, 2, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0x70
    2, 2, 2, 1, 1, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0x80
    3, 2, 2, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0x90
    2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xA0
    2, 2, 2, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 0xB0
    2, 2, 2, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xC0
    2, 2, 2, 1, 1, 3, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // 0xD0
    1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xE0
    1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0xF0
};

}  // namespace

// One opcode's handler called directly, so that the compiler can inline it into the switch.
template <unsigned Op>
inline void Mcs51Ops::executeOp(C& c, Bytes bytes) {
    constexpr C::Handler handler = kDecode[Op];
    handler(c, static_cast<std::uint8_t>(Op), bytes);
}

Mcs51::Mcs51() : Mcs51(Variant{}) {}

Mcs51::Mcs51(Variant variant) : variant_(variant) {
    sfrActions_[IE] |= interrupt | holdsOff;
    sfrActions_[IP] |= interrupt | holdsOff;
    // The 8052's sources: the hardware clears a timer's overflow flag when it takes the
    // interrupt, and an external request's flag when that input is edge-triggered (IT0, IT1).
    addInterruptSource({TCON, 0x02, IE, 0x01, 0x0003, IP, 0x01, 0x02, 0x01});
    addInterruptSource({TCON, 0x20, IE, 0x02, 0x000B, IP, 0x02, 0x20});
    addInterruptSource({TCON, 0x08, IE, 0x04, 0x0013, IP, 0x04, 0x08, 0x04});
    addInterruptSource({TCON, 0x80, IE, 0x08, 0x001B, IP, 0x08, 0x80});
    addInterruptSource({SCON, 0x03, IE, 0x10, 0x0023, IP, 0x10});
    addInterruptSource({T2CON, 0xC0, IE, 0x20, 0x002B, IP, 0x20});
    reset();
}

void Mcs51::hookSfr(std::uint8_t address) {
    sfrActions_[address] |= hooked;
}

void Mcs51::addInterruptSource(const InterruptSource& source) {
    sources_.push_back(source);
    sfrActions_[source.flagSfr] |= interrupt;
    sfrActions_[source.enableSfr] |= interrupt | holdsOff;
    if (source.prioritySfr != 0) sfrActions_[source.prioritySfr] |= interrupt | holdsOff;
    irqCheck_ = true;
}

void Mcs51::reset() {
    sfr_.fill(0);
    sfr_[SP] = 0x07;
    for (std::uint8_t port : kPorts)
        sfr_[port] = 0xFF;
    pc_ = 0;
    inService_ = 0;
    irqCheck_ = false;
    holdOff_ = false;
    idle_ = false;
}

// Whether the instruction may move the PC other than past itself, or change the instruction
// count (a jump that ends a waiting loop's pass): jumps, calls and returns.
constexpr bool jumps(unsigned op) {
    switch (op) {
        case 0x02:  // LJMP, LCALL
        case 0x12:
        case 0x10:  // JBC, JB, JNB
        case 0x20:
        case 0x30:
        case 0x22:  // RET, RETI
        case 0x32:
        case 0x40:  // JC, JNC, JZ, JNZ, SJMP
        case 0x50:
        case 0x60:
        case 0x70:
        case 0x80:
        case 0x73:  // JMP @A+DPTR
        case 0xD5:  // DJNZ direct
            return true;
        default:
            return (op & 0x1F) == 0x01 ||                                     // AJMP, ACALL
                   (op >= 0xB4 && op <= 0xBF) || (op >= 0xD8 && op <= 0xDF);  // CJNE, DJNZ Rn
    }
}

// The PC moves past the whole instruction before its handler runs: relative jumps and MOVC @A+PC
// count from there. The switch calls each opcode's handler directly, which lets the compiler
// inline them all into one loop. The PC and the instruction count live in registers between
// instructions, written back for the handlers and the bus, and read again only after the
// instructions that may change them: going through memory each time would chain every
// instruction to the store of the one before.
std::uint64_t Mcs51::run(std::uint64_t budget) {
    idle_ = false;
    if (code_ == nullptr) return 0;
    end_ = instructions_ + budget;
    // The host may have changed anything since the last run.
    watch_.armed = false;
    const std::uint64_t start = instructions_;
    const std::uint8_t* const code = code_;
    std::uint64_t count = instructions_;
    std::uint16_t pc = pc_;
#define SIMBOARD_ROW(m, h)                                                                  \
    m(h##0) m(h##1) m(h##2) m(h##3) m(h##4) m(h##5) m(h##6) m(h##7) m(h##8) m(h##9) m(h##A) \
        m(h##B) m(h##C) m(h##D) m(h##E) m(h##F)
#define SIMBOARD_CASE(n)                                   \
    case n:                                                \
        pc = static_cast<std::uint16_t>(pc + kLengths[n]); \
        pc_ = pc;                                          \
        Mcs51Ops::executeOp<n>(*this, bytes);              \
        if constexpr (jumps(n)) {                          \
            pc = pc_;                                      \
            count = instructions_;                         \
        }                                                  \
        break;
    while (count != end_) {
        instructions_ = ++count;
        if (irqCheck_) {
            checkInterrupts();
            pc = pc_;
        }
        const Bytes bytes{code[static_cast<std::uint16_t>(pc + 1)],
                          code[static_cast<std::uint16_t>(pc + 2)]};
        switch (code[pc]) {
            SIMBOARD_ROW(SIMBOARD_CASE, 0x0)
            SIMBOARD_ROW(SIMBOARD_CASE, 0x1)
            SIMBOARD_ROW(SIMBOARD_CASE, 0x2)
            SIMBOARD_ROW(SIMBOARD_CASE, 0x3)
            SIMBOARD_ROW(SIMBOARD_CASE, 0x4)
            SIMBOARD_ROW(SIMBOARD_CASE, 0x5)
            SIMBOARD_ROW(SIMBOARD_CASE, 0x6)
            SIMBOARD_ROW(SIMBOARD_CASE, 0x7)
            SIMBOARD_ROW(SIMBOARD_CASE, 0x8)
            SIMBOARD_ROW(SIMBOARD_CASE, 0x9)
            SIMBOARD_ROW(SIMBOARD_CASE, 0xA)
            SIMBOARD_ROW(SIMBOARD_CASE, 0xB)
            SIMBOARD_ROW(SIMBOARD_CASE, 0xC)
            SIMBOARD_ROW(SIMBOARD_CASE, 0xD)
            SIMBOARD_ROW(SIMBOARD_CASE, 0xE)
            SIMBOARD_ROW(SIMBOARD_CASE, 0xF)
        }
    }
#undef SIMBOARD_CASE
#undef SIMBOARD_ROW
    return instructions_ - start;
}

void Mcs51::jumpTo(std::uint16_t target, std::uint16_t from) {
    pc_ = target;
    // Nothing outside the core moves while it runs: a jump to itself with no interrupt to
    // come spins for ever.
    if (target == from && !irqCheck_) {
        idle_ = true;
        end_ = instructions_;
    } else if (target <= from && loopSkipping_) {
        closeLoop();
    }
}

// A backward jump to `pc_` ended a loop pass. If the pass under watch began here, changed
// nothing and read only steady inputs (a read that changes something leaves no slack), the passes
// that follow repeat it exactly up to the first change among those inputs: they are counted as run,
// whole passes only, within the budget, up to the last pass whose reads all come before their
// change. The next pass run then reads the change. Otherwise the pass that begins now is watched.
void Mcs51::closeLoop() {
    LoopWatch& w = watch_;
    if (w.armed && !w.tainted && w.slack != 0 && w.pc == pc_ && w.inService == inService_ &&
        w.irqCheck == irqCheck_ && w.holdOff == holdOff_ && w.iram == iram_ &&
        std::equal(w.sfr.begin(), w.sfr.end(), sfr_.begin() + 0x80)) {
        const std::uint64_t length = instructions_ - w.start;
        // A read made `slack` instructions before its change makes it again `length` later in
        // each pass.
        const std::uint64_t passes =
            std::min((end_ - instructions_) / length, (w.slack - 1) / length);
        const std::uint64_t skip = passes * length;
        instructions_ += skip;
        skipped_ += skip;
        w.start = instructions_;
        w.slack = ~std::uint64_t{0};
        return;
    }
    watchLoop();
}

void Mcs51::watchLoop() {
    LoopWatch& w = watch_;
    w.armed = true;
    w.tainted = false;
    w.start = instructions_;
    w.slack = ~std::uint64_t{0};
    w.pc = pc_;
    w.inService = inService_;
    w.irqCheck = irqCheck_;
    w.holdOff = holdOff_;
    w.iram = iram_;
    std::copy_n(sfr_.begin() + 0x80, w.sfr.size(), w.sfr.begin());
}

// Before each instruction while a request may be waiting. A high-priority request interrupts a
// low-priority handler, never the reverse; within a level the first source in polling order
// wins.
void Mcs51::checkInterrupts() {
    if (holdOff_) {
        // RETI or a write to IE/IP: the next instruction runs first; look again after it.
        holdOff_ = false;
        return;
    }
    irqCheck_ = false;
    if ((inService_ & high) || !(sfr_[IE] & 0x80)) return;
    const InterruptSource* taken = nullptr;
    Level level = low;
    for (const auto& s : sources_) {
        if (!(sfr_[s.flagSfr] & s.flagMask) || !(sfr_[s.enableSfr] & s.enableMask)) continue;
        if (s.prioritySfr != 0 && (sfr_[s.prioritySfr] & s.priorityMask)) {
            taken = &s;
            level = high;
            break;
        }
        if (taken == nullptr && inService_ == 0) taken = &s;
    }
    if (taken == nullptr) return;
    inService_ |= level;
    if (taken->clearMask != 0 && (sfr_[taken->flagSfr] & taken->clearIf) == taken->clearIf) {
        sfr_[taken->flagSfr] = static_cast<std::uint8_t>(sfr_[taken->flagSfr] & ~taken->clearMask);
    }
    push(static_cast<std::uint8_t>(pc_));
    push(static_cast<std::uint8_t>(pc_ >> 8));
    pc_ = bus_ ? bus_->interruptTarget(taken->vector) : taken->vector;
    // Another source may still be waiting, for after this handler or above its level.
    irqCheck_ = true;
}

void Mcs51::setSfr(std::uint8_t address, std::uint8_t value) {
    sfr_[address] = value;
    if (sfrActions_[address] & interrupt) irqCheck_ = true;
}

std::uint8_t Mcs51::sfr(std::uint8_t address) const {
    if (address == PSW) {
        return static_cast<std::uint8_t>((sfr_[PSW] & ~P) | kParity[sfr_[ACC]]);
    }
    return sfr_[address];
}

void Mcs51::writeSfr(std::uint8_t address, std::uint8_t value) {
    sfr_[address] = value;
    if (const std::uint8_t actions = sfrActions_[address]) {
        taintLoop();
        if (actions & interrupt) irqCheck_ = true;
        if (actions & holdsOff) holdOff_ = true;
        if ((actions & hooked) && bus_ != nullptr) bus_->sfrWritten(address, value);
    }
}

bool Mcs51::readBit(std::uint8_t bit) const {
    const std::uint8_t byte = bit < 0x80 ? iram_[0x20 + (bit >> 3)] : sfr(bit & 0xF8);
    return (byte >> (bit & 7)) & 1;
}

void Mcs51::writeBit(std::uint8_t bit, bool value) {
    const auto mask = static_cast<std::uint8_t>(1 << (bit & 7));
    if (bit < 0x80) {
        std::uint8_t& byte = iram_[0x20 + (bit >> 3)];
        byte = static_cast<std::uint8_t>(value ? byte | mask : byte & ~mask);
    } else {
        const std::uint8_t address = bit & 0xF8;
        const std::uint8_t byte = sfr_[address];
        writeSfr(address, static_cast<std::uint8_t>(value ? byte | mask : byte & ~mask));
    }
}

std::uint8_t Mcs51::readXdata(std::uint16_t address) {
    if (std::uint8_t* page = xdata_[address >> 8]) return page[address & 0xFF];
    if (bus_ == nullptr) return 0xFF;
    if (watch_.armed) {
        const std::uint64_t until = bus_->steadyUntil(address);
        watch_.slack = std::min(watch_.slack, until > instructions_ ? until - instructions_ : 0);
    }
    return bus_->readXdata(address);
}

void Mcs51::writeXdata(std::uint16_t address, std::uint8_t value) {
    taintLoop();
    if (std::uint8_t* page = xdata_[address >> 8]) {
        page[address & 0xFF] = value;
    } else if (bus_ != nullptr) {
        bus_->writeXdata(address, value);
    }
}

}  // namespace simboard
