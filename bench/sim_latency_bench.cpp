// How close the simulated board's latency is to what it promises: one vendor request through the
// whole stack (library, simulated backend, board) with 0, 1 and 2 ms of latency, in wall time.
// The "per request/latency" counter is the ratio; 1.00 means exact.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "program_state.h"
#include "simboard/usb_bus.h"
#include "usb_utils.h"

namespace {

using namespace thermbench;

void BM_VendorRequestWithLatency(benchmark::State& state) {
    const auto latency = std::chrono::microseconds(state.range(0));
    setenv(simboard::UsbBus::kBoardsVariable, "0", 1);
    simboard::UsbBus::process().configureFromEnvironment();
    simboard::UsbBus::process().board(0)->setLatency(latency);
    ProgramState program;
    BridgelinkBinding binding;
    USB_Utils usb(program, binding, nullptr);
    usb.ReadBoardStatus();  // pins the board and opens its lock outside the timing
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(usb.ReadBoardStatus());
    const auto each =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start) /
        static_cast<double>(state.iterations());
    if (latency.count() > 0) state.counters["per request/latency"] = each / latency;
}
BENCHMARK(BM_VendorRequestWithLatency)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
