// Cost of one VendorIORequest (listing of the eight device numbers, open, request, close) on the
// simulated board with no added latency.
#include <benchmark/benchmark.h>
#include <bridgelink/bridgelink.h>

#include <cstdlib>

#include "simboard/usb_bus.h"

namespace {

void setUpBoard() {
    setenv(simboard::UsbBus::kBoardsVariable, "0", 1);
    simboard::UsbBus::process().configureFromEnvironment();
}

void BM_VendorIORequestIn(benchmark::State& state) {
    setUpBoard();
    char buffer[64] = {};
    for (auto _ : state) {
        if (VendorIORequest(0xE5, 0, 2, 1, 64, buffer, 0) != 0) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_VendorIORequestIn);

void BM_VendorIORequestOut(benchmark::State& state) {
    setUpBoard();
    char buffer[64] = {0x03, 0x46, 0x00};
    for (auto _ : state) {
        if (VendorIORequest(0xE6, 0, 3, 0, 64, buffer, 0) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
}
BENCHMARK(BM_VendorIORequestOut);

// A register read as the evaluation program makes it: pointer set, then read.
void BM_RegisterRead(benchmark::State& state) {
    setUpBoard();
    char buffer[64] = {};
    for (auto _ : state) {
        buffer[0] = 0x00;
        if (VendorIORequest(0xE6, 0, 1, 0, 64, buffer, 0) != 0 ||
            VendorIORequest(0xE5, 0, 2, 1, 64, buffer, 0) != 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
}
BENCHMARK(BM_RegisterRead);

}  // namespace

BENCHMARK_MAIN();
