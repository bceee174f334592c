// Cost of thermctl serve's work per interval, without the waiting: one cycle of two simulated
// boards with all three sensors each (board lookups and board locks included), and one render of
// /metrics. At the default 1 s interval, the CPU share is the cycle's time per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "board_poller.h"
#include "metrics.h"
#include "simboard/usb_bus.h"

namespace {

using namespace thermctl;
using thermbench::SensorModel;

struct TwoBoards {
    TwoBoards() {
        setenv(simboard::UsbBus::kBoardsVariable, "0,1", 1);
        simboard::UsbBus::process().configureFromEnvironment();
        for (int board = 0; board < 2; ++board) {
            pollers.push_back(std::make_unique<BoardPoller>(
                board, std::vector{SensorModel::KT410, SensorModel::KT420, SensorModel::KT430},
                store));
        }
    }
    MetricsStore store;
    std::vector<std::unique_ptr<BoardPoller>> pollers;
};

void BM_ServeCycleTwoBoards(benchmark::State& state) {
    TwoBoards boards;
    for (auto _ : state) {
        for (auto& poller : boards.pollers)
            poller->cycle();
    }
}
BENCHMARK(BM_ServeCycleTwoBoards)->Unit(benchmark::kMicrosecond);

void BM_RenderMetricsTwoBoards(benchmark::State& state) {
    TwoBoards boards;
    for (auto& poller : boards.pollers)
        poller->cycle();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = boards.store.render();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderMetricsTwoBoards)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
