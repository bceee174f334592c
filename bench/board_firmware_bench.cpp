// What executing the board firmware costs against the C++ model it replaced: a KT420 monitoring
// cycle through the whole stack (sensor layer, the bridge library loaded by name, its simulated
// backend, the board), and one register read at the board, each on a board that executes the
// firmware and on one that plays it with the model; and requests nothing answers, which cost a
// whole timeout of simulated time. The live view runs one cycle per 50 ms tick.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "link_new_com_port.h"
#include "monitor_cycle.h"
#include "simboard/usb_bus.h"
#include "usb_utils.h"

namespace {

using simboard::Board;

// The executed firmware with waiting loops skipped, with every instruction run, or the model.
enum class Play { executed, everyInstruction, model };

Board::Firmware firmwareOf(Play play) {
    return play == Play::model ? Board::Firmware::model : Board::Firmware::executed;
}

std::shared_ptr<Board> plugBoard(Play play) {
    // The library serves simulated boards when this is set at its first call.
    setenv(simboard::UsbBus::kBoardsVariable, "0", 1);
    simboard::UsbBus::process().clear();
    auto board = std::make_shared<Board>(firmwareOf(play));
    board->core().cpu().setLoopSkipping(play != Play::everyInstruction);
    board->ambient().fix(25.0);
    board->powerOn();
    simboard::UsbBus::process().plug(0, board);
    return board;
}

void BM_Kt420MonitorCycle(benchmark::State& state, Play play) {
    const auto board = plugBoard(play);
    thermbench::ProgramState program;
    thermbench::BridgelinkBinding binding;
    thermbench::USB_Utils usb(program, binding, nullptr);
    thermbench::LinkNewComPort link(program, usb);
    program.DeviceAddress = thermbench::sensorInfo(thermbench::SensorModel::KT420).address;
    const std::uint64_t before = board->core().cpu().instructions();
    const std::uint64_t skippedBefore = board->core().cpu().skipped();
    for (auto _ : state) {
        if (!thermbench::RunMonitorCycle(program, link)) {
            state.SkipWithError("the cycle failed");
            break;
        }
    }
    const auto cycles = static_cast<double>(state.iterations());
    state.counters["requests/cycle"] = static_cast<double>(usb.requestCount()) / cycles;
    // Instructions the firmware went through, and of them those skipped in waiting loops.
    state.counters["8051 instructions/cycle"] =
        static_cast<double>(board->core().cpu().instructions() - before) / cycles;
    state.counters["skipped/cycle"] =
        static_cast<double>(board->core().cpu().skipped() - skippedBefore) / cycles;
}
BENCHMARK_CAPTURE(BM_Kt420MonitorCycle, executed, Play::executed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Kt420MonitorCycle, everyInstruction, Play::everyInstruction)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Kt420MonitorCycle, model, Play::model)->Unit(benchmark::kMicrosecond);

// The KT420's temperature: pointer write, then a 2-byte read, straight to the board.
void BM_RegisterReadAtTheBoard(benchmark::State& state, Play play) {
    Board board(firmwareOf(play));
    board.core().cpu().setLoopSkipping(play != Play::everyInstruction);
    board.ambient().fix(25.0);
    board.powerOn();
    std::array<std::uint8_t, 64> buffer{};
    for (auto _ : state) {
        buffer[0] = 0;
        const bool ok = board.controlTransfer({0x40, 0xE8, 0, 1, 64}, buffer).ok() &&
                        board.controlTransfer({0xC0, 0xE7, 0, 2, 64}, buffer).ok();
        if (!ok) {
            state.SkipWithError("request failed");
            break;
        }
    }
}
BENCHMARK_CAPTURE(BM_RegisterReadAtTheBoard, executed, Play::executed);
BENCHMARK_CAPTURE(BM_RegisterReadAtTheBoard, everyInstruction, Play::everyInstruction);
BENCHMARK_CAPTURE(BM_RegisterReadAtTheBoard, model, Play::model);

// Requests that nothing answers, each a full timeout (1 s of simulated time): an EP6 read of
// the board firmware, which has nothing to send and polls its endpoints meanwhile; a vendor
// request to a downloaded program that polls for setup data and never answers; and the same
// to one parked in SJMP $, the reference.
enum class Silence { emptyBulkRead, pollingProgram, parkedProgram };

void BM_UnansweredRequest(benchmark::State& state, Silence silence, Play play) {
    Board board;
    board.core().cpu().setLoopSkipping(play != Play::everyInstruction);
    board.ambient().fix(25.0);
    board.powerOn();
    if (silence != Silence::emptyBulkRead) {
        // mov dptr,#USBIRQ; movx a,@dptr; jnb acc.0,$-3; sjmp $-5 -- or sjmp $.
        std::vector<std::uint8_t> program =
            silence == Silence::pollingProgram
                ? std::vector<std::uint8_t>{0x90, 0xE6, 0x5D, 0xE0, 0x30, 0xE0, 0xFC, 0x80, 0xF7}
                : std::vector<std::uint8_t>{0x80, 0xFE};
        std::uint8_t hold = 1;
        std::uint8_t release = 0;
        const auto length = static_cast<std::uint16_t>(program.size());
        const bool loaded =
            board.controlTransfer({0x40, 0xA0, simboard::Fx2Core::kCpucs, 0, 1}, {&hold, 1}).ok() &&
            board.controlTransfer({0x40, 0xA0, 0, 0, length}, program).ok() &&
            board.controlTransfer({0x40, 0xA0, simboard::Fx2Core::kCpucs, 0, 1}, {&release, 1})
                .ok();
        if (!loaded) state.SkipWithError("download failed");
    }
    std::array<std::uint8_t, 64> buffer{};
    const std::uint64_t before = board.core().cpu().instructions();
    const std::uint64_t skippedBefore = board.core().cpu().skipped();
    for (auto _ : state) {
        const auto result = silence == Silence::emptyBulkRead
                                ? board.bulkTransfer(0x86, buffer)
                                : board.controlTransfer({0xC0, 0x55, 0, 0, 64}, buffer);
        if (result.status != simboard::UsbStatus::timeout) {
            state.SkipWithError("the request was answered");
            break;
        }
    }
    const auto requests = static_cast<double>(state.iterations());
    state.counters["8051 instructions/request"] =
        static_cast<double>(board.core().cpu().instructions() - before) / requests;
    state.counters["skipped/request"] =
        static_cast<double>(board.core().cpu().skipped() - skippedBefore) / requests;
}
BENCHMARK_CAPTURE(BM_UnansweredRequest, emptyBulkRead, Silence::emptyBulkRead, Play::executed)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UnansweredRequest, emptyBulkReadEveryInstruction, Silence::emptyBulkRead,
                  Play::everyInstruction)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UnansweredRequest, pollingProgram, Silence::pollingProgram, Play::executed)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UnansweredRequest, pollingProgramEveryInstruction, Silence::pollingProgram,
                  Play::everyInstruction)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UnansweredRequest, parkedProgram, Silence::parkedProgram, Play::executed)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
