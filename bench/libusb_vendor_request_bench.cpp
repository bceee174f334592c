// Cost of one VendorIORequest on the libusb backend: listing, open, claim, request, release and
// close through the real libusb, against one emulated board served over umockdev's ioctl socket.
// Run under umockdev-wrapper.
#include <benchmark/benchmark.h>
#include <bridgelink/bridgelink.h>

#include <cstdlib>
#include <memory>

#include "link_new_com_port.h"
#include "monitor_cycle.h"
#include "usb_testbed.h"
#include "usb_utils.h"

namespace {

// One board at 1-1 for the length of a benchmark; the testbed outlives it for the process.
class EmulatedBoard {
  public:
    EmulatedBoard() {
        unsetenv("BRIDGELINK_SIM");
        auto board = std::make_shared<simboard::Board>();
        board->ambient().fix(25.0);
        board->setRecordLimit(0);  // a long run would otherwise keep trimming the record
        usbtestbed::MockDevice device;
        device.portPath = "1-1";
        device.board = board;
        usbtestbed::UsbTestbed::instance().addDevice(device);
    }
    ~EmulatedBoard() { usbtestbed::UsbTestbed::instance().removeAllDevices(); }
    EmulatedBoard(const EmulatedBoard&) = delete;
    EmulatedBoard& operator=(const EmulatedBoard&) = delete;
};

void BM_LibusbVendorIORequestIn(benchmark::State& state) {
    EmulatedBoard board;
    char buffer[64] = {};
    for (auto _ : state) {
        if (VendorIORequest(0xE5, 0, 2, 1, 64, buffer, 0) != 0) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_LibusbVendorIORequestIn)->Unit(benchmark::kMicrosecond);

void BM_LibusbVendorIORequestOut(benchmark::State& state) {
    EmulatedBoard board;
    char buffer[64] = {0x03, 0x46, 0x00};
    for (auto _ : state) {
        if (VendorIORequest(0xE6, 0, 3, 0, 64, buffer, 0) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
}
BENCHMARK(BM_LibusbVendorIORequestOut)->Unit(benchmark::kMicrosecond);

// The listing alone (open, claim, release, close per board), to tell it from the request.
void BM_LibusbGetDevices(benchmark::State& state) {
    EmulatedBoard board;
    for (auto _ : state) {
        if (GetDevices(nullptr) != 1) {
            state.SkipWithError("board not listed");
            break;
        }
    }
}
BENCHMARK(BM_LibusbGetDevices)->Unit(benchmark::kMicrosecond);

// A KT420 monitoring cycle (34 requests) through the sensor layer, which loads the library by
// name as the evaluation program does.
void BM_LibusbMonitorCycleKT420(benchmark::State& state) {
    EmulatedBoard board;
    thermbench::ProgramState program;
    thermbench::BridgelinkBinding binding;
    thermbench::USB_Utils usb(program, binding, nullptr);
    thermbench::LinkNewComPort link(program, usb);
    program.DeviceAddress = thermbench::sensorInfo(thermbench::SensorModel::KT420).address;
    for (auto _ : state)
        benchmark::DoNotOptimize(thermbench::RunMonitorCycle(program, link));
    state.counters["requests/cycle"] =
        static_cast<double>(usb.requestCount()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LibusbMonitorCycleKT420)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
