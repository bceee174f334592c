// Cost of one monitoring cycle through the whole stack: sensor layer, the bridge library loaded
// by name, its simulated backend and the board model, with no added latency. The live view
// runs one cycle per 50 ms tick.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "link_new_com_port.h"
#include "monitor_cycle.h"
#include "simboard/usb_bus.h"
#include "usb_utils.h"

namespace {

using namespace thermbench;

void BM_MonitorCycle(benchmark::State& state, SensorModel model) {
    setenv(simboard::UsbBus::kBoardsVariable, "0", 1);
    simboard::UsbBus::process().configureFromEnvironment();
    ProgramState program;
    BridgelinkBinding binding;
    USB_Utils usb(program, binding, nullptr);
    LinkNewComPort link(program, usb);
    program.DeviceAddress = sensorInfo(model).address;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunMonitorCycle(program, link));
    }
    state.counters["requests/cycle"] =
        static_cast<double>(usb.requestCount()) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_MonitorCycle, KT410, SensorModel::KT410);
BENCHMARK_CAPTURE(BM_MonitorCycle, KT420, SensorModel::KT420);
BENCHMARK_CAPTURE(BM_MonitorCycle, KT430, SensorModel::KT430);

}  // namespace

BENCHMARK_MAIN();
