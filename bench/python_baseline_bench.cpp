// The C++ side of bench/python_overhead.py: a register read and a KT420 monitoring cycle through
// the sensor layer, the bridge library and the simulated board, as kt4x0 makes them.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "link_new_com_port.h"
#include "monitor_cycle.h"
#include "simboard/usb_bus.h"
#include "usb_utils.h"

namespace {

using namespace thermbench;

struct Kt420 {
    Kt420() {
        setenv(simboard::UsbBus::kBoardsVariable, "0", 1);
        simboard::UsbBus::process().configureFromEnvironment();
        state.DeviceAddress = sensorInfo(SensorModel::KT420).address;
    }
    ProgramState state;
    BridgelinkBinding binding;
    USB_Utils usb{state, binding, nullptr};
    LinkNewComPort link{state, usb};
};

void BM_RegisterRead(benchmark::State& state) {
    Kt420 sensor;
    for (auto _ : state) {
        sensor.state.RegisterPointer = ThystRegister;
        benchmark::DoNotOptimize(sensor.link.ReadRegisterWord());
    }
}
BENCHMARK(BM_RegisterRead);

void BM_Kt420Cycle(benchmark::State& state) {
    Kt420 sensor;
    for (auto _ : state)
        benchmark::DoNotOptimize(RunMonitorCycle(sensor.state, sensor.link));
}
BENCHMARK(BM_Kt420Cycle);

}  // namespace

BENCHMARK_MAIN();
