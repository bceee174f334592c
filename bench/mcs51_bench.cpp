// Instructions per second of the simulated controller's 8051 (a 48 MHz FX2 runs about 12
// million): a loop of everyday instructions from RAM, and the download loader serving 0xA3.
#include <benchmark/benchmark.h>

#include <vector>

#include "loader_image.h"
#include "simboard/board.h"
#include "simboard/fx2_core.h"

namespace {

using simboard::Fx2Core;
using simboard::SetupPacket;

// External data summed, shifted and stored, a table walk through @R0 with a compare, a call and
// a counted loop: MOVX, ADD, XRL, XCH, INC DPTR, RLC, CJNE, LCALL/RET, DJNZ, SJMP.
const std::vector<std::uint8_t> kLoop = {
    0x90, 0x40, 0x00,  // 0000 mov dptr,#0x4000
    0x78, 0x30,        // 0003 mov r0,#0x30
    0x7F, 0x00,        // 0005 mov r7,#0
    0xE0,              // 0007 movx a,@dptr
    0x25, 0x30,        // 0008 add a,0x30
    0xF5, 0x30,        // 000A mov 0x30,a
    0xA3,              // 000C inc dptr
    0x33,              // 000D rlc a
    0x62, 0x31,        // 000E xrl 0x31,a
    0x08,              // 0010 inc r0
    0xB8, 0x80, 0x02,  // 0011 cjne r0,#0x80,0016
    0x78, 0x30,        // 0014 mov r0,#0x30
    0xC6,              // 0016 xch a,@r0
    0x12, 0x00, 0x20,  // 0017 lcall 0020
    0xDF, 0xEB,        // 001A djnz r7,0007
    0x80, 0xE2,        // 001C sjmp 0000
    0x00, 0x00,        // 001E
    0x05, 0x32,        // 0020 inc 0x32
    0x22,              // 0022 ret
};

void load(Fx2Core& core, std::vector<std::uint8_t> image) {
    std::uint8_t hold = 1;
    std::uint8_t run = 0;
    core.firmwareLoad({0x40, Fx2Core::kFirmwareLoadRequest, Fx2Core::kCpucs, 0, 1}, {&hold, 1});
    core.firmwareLoad(
        {0x40, Fx2Core::kFirmwareLoadRequest, 0, 0, static_cast<std::uint16_t>(image.size())},
        image);
    core.firmwareLoad({0x40, Fx2Core::kFirmwareLoadRequest, Fx2Core::kCpucs, 0, 1}, {&run, 1});
}

void BM_Mcs51Loop(benchmark::State& state) {
    Fx2Core core;
    // Its passes come back to the same state once the sums settle: with skipping they would
    // be counted, not run.
    core.cpu().setLoopSkipping(false);
    load(core, kLoop);
    const std::uint64_t start = core.cpu().instructions();
    for (auto _ : state)
        core.cpu().run(1'000'000);
    state.counters["instructions/s"] = benchmark::Counter(
        static_cast<double>(core.cpu().instructions() - start), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mcs51Loop)->Unit(benchmark::kMillisecond);

// One 4096-byte write and its read-back through the executed loader, as a firmware download
// sends them.
void BM_LoaderWriteAndReadBack(benchmark::State& state) {
    simboard::Board board;
    board.powerOn();
    load(board.core(), {bridgelink::LoaderImage.begin(), bridgelink::LoaderImage.end()});
    std::vector<std::uint8_t> data(4096, 0x5A);
    std::vector<std::uint8_t> back(4096);
    const std::uint64_t start = board.core().cpu().instructions();
    for (auto _ : state) {
        const bool written =
            board.controlTransfer({0x40, bridgelink::kLoaderRequest, 0x4000, 0xBEEF, 4096}, data)
                .ok();
        const bool read =
            board.controlTransfer({0xC0, bridgelink::kLoaderRequest, 0x4000, 0, 4096}, back).ok();
        if (!written || !read) {
            state.SkipWithError("the loader did not answer");
            break;
        }
    }
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(board.core().cpu().instructions() - start),
                           benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8192);
}
BENCHMARK(BM_LoaderWriteAndReadBack)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
