// What executing the board firmware costs against the C++ model it replaced: a KT420 monitoring
// cycle through the whole stack (sensor layer, the bridge library loaded by name, its simulated
// backend, the board), and one register read at the board, each on a board that executes the
// firmware and on one that plays it with the model. The live view runs one cycle per 50 ms
// tick; the goal is a cycle under 1 ms of host CPU.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "link_new_com_port.h"
#include "monitor_cycle.h"
#include "simboard/usb_bus.h"
#include "usb_utils.h"

namespace {

using simboard::Board;

std::shared_ptr<Board> plugBoard(Board::Firmware firmware) {
    // The library serves simulated boards when this is set at its first call.
    setenv(simboard::UsbBus::kBoardsVariable, "0", 1);
    simboard::UsbBus::process().clear();
    auto board = std::make_shared<Board>(firmware);
    board->ambient().fix(25.0);
    board->powerOn();
    simboard::UsbBus::process().plug(0, board);
    return board;
}

void BM_Kt420MonitorCycle(benchmark::State& state, Board::Firmware firmware) {
    const auto board = plugBoard(firmware);
    thermbench::ProgramState program;
    thermbench::BridgelinkBinding binding;
    thermbench::USB_Utils usb(program, binding, nullptr);
    thermbench::LinkNewComPort link(program, usb);
    program.DeviceAddress = thermbench::sensorInfo(thermbench::SensorModel::KT420).address;
    const std::uint64_t before = board->core().cpu().instructions();
    for (auto _ : state) {
        if (!thermbench::RunMonitorCycle(program, link)) {
            state.SkipWithError("the cycle failed");
            break;
        }
    }
    const auto cycles = static_cast<double>(state.iterations());
    state.counters["requests/cycle"] = static_cast<double>(usb.requestCount()) / cycles;
    state.counters["8051 instructions/cycle"] =
        static_cast<double>(board->core().cpu().instructions() - before) / cycles;
}
BENCHMARK_CAPTURE(BM_Kt420MonitorCycle, executed, Board::Firmware::executed)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Kt420MonitorCycle, model, Board::Firmware::model)
    ->Unit(benchmark::kMicrosecond);

// The KT420's temperature: pointer write, then a 2-byte read, straight to the board.
void BM_RegisterReadAtTheBoard(benchmark::State& state, Board::Firmware firmware) {
    Board board(firmware);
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
BENCHMARK_CAPTURE(BM_RegisterReadAtTheBoard, executed, Board::Firmware::executed);
BENCHMARK_CAPTURE(BM_RegisterReadAtTheBoard, model, Board::Firmware::model);

}  // namespace

BENCHMARK_MAIN();
