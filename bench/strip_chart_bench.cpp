// Strip2 (7 pens) at the live view's size, offscreen. Append one sample to each pen and repaint
// the whole chart, with 1 minute, 1 hour and 8 hours of 20 Hz history on screen; and, with 8 hours
// and with 7 days (the history kept) in every pen, one replot of all of it, of the last 8 hours
// and of the last minute, drawn from the pens' column summaries or from every sample. Reports the
// resident memory of the whole process once the chart is filled, the bytes the samples take and
// the time the filling took.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>
#include <unistd.h>
#include <QApplication>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "visual_display_page.h"

namespace {

using thermbench::ui::StripChart;

constexpr long kTicks8h = 8L * 3600 * 20;

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// When reading t was taken, as the monitor gives it: a steady clock's seconds (days since boot),
// 50 ms apart with up to 2 ms of jitter.
double readingTime(long t) {
    const long long nanoseconds =
        259'200'000'000'000LL + t * 50'000'000LL + (t * 7919 % 2000) * 1000;
    return static_cast<double>(nanoseconds) / 1e9;
}

// What the sensors give: the temperature in quarter degrees, slow waves with a little noise; the
// setpoints in half degrees, changed now and then; the analog inputs in volts rounded to two
// decimals and held as singles.
double sample(long t, int pen) {
    const double noise = static_cast<double>(t * 7919 % 5 - 2);
    if (pen == 0) return std::round(4 * (25 + 20 * std::sin(t * 1e-4) + noise * 0.25)) / 4;
    if (pen >= 5) return (pen == 5 ? 40.0 : 80.0) + 0.5 * static_cast<double>(t / 200'000 % 4);
    const double volts = 1.2 + std::sin(t * 2e-4 + pen) + noise * 0.01;
    return static_cast<float>(std::round(volts * 100) / 100);
}

std::unique_ptr<StripChart> newChart(QWidget& host) {
    std::unique_ptr<StripChart> chart(thermbench::ui::makeStrip2(&host));
    chart->resize(393, 313);
    host.resize(393, 313);
    host.show();
    return chart;
}

void fill(StripChart& chart, long from, long to) {
    for (long t = from; t < to; ++t) {
        const double at = readingTime(t);
        for (int pen = 0; pen < 7; ++pen)
            chart.append(pen, at, sample(t, pen));
    }
}

void appendAndRepaint(benchmark::State& state) {
    const long samples = state.range(0);
    QWidget host;
    const auto chart = newChart(host);
    fill(*chart, 0, samples);
    long t = samples;
    chart->showAll();
    chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    for (auto _ : state) {
        fill(*chart, t, t + 1);
        ++t;
        chart->showAll();
        chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["samples_per_pen"] = chart->sampleCount(0);
}

// One chart at a time, filled once for all the replots of its history.
struct Filled {
    std::unique_ptr<QWidget> host;
    std::unique_ptr<StripChart> chart;
    long ticks = 0;
    double fillSeconds = 0;
    double residentMB = 0;
};

Filled filled;  // emptied before the application goes

Filled& filledChart(long ticks) {
    if (filled.ticks != ticks) {
        filled.chart.reset();
        filled.host = std::make_unique<QWidget>();
        filled.chart = newChart(*filled.host);
        const auto start = std::chrono::steady_clock::now();
        fill(*filled.chart, 0, ticks);
        filled.fillSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        filled.ticks = ticks;
        filled.chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
        filled.residentMB = residentMegabytes();
    }
    return filled;
}

// One replot, the chart holding `range(0)` hours of history, showing the last `range(1)` seconds
// (0: all of it), drawn from the pens' summaries or (range(2) == 0) from every sample.
void replot(benchmark::State& state) {
    Filled& filled = filledChart(state.range(0) == 8 ? kTicks8h : StripChart::kHistoryCap);
    StripChart& chart = *filled.chart;
    chart.setSummarized(state.range(2) != 0);
    chart.showAll();
    const double seconds = static_cast<double>(state.range(1));
    if (seconds > 0) {
        QCPAxis* time = chart.plot()->axisRect(0)->axis(QCPAxis::atBottom);
        time->setRange(time->range().upper - seconds, time->range().upper);
    }
    for (auto _ : state)
        chart.plot()->replot(QCustomPlot::rpImmediateRefresh);
    state.counters["samples_per_pen"] = chart.sampleCount(0);
    state.counters["resident_MB"] = filled.residentMB;
    state.counters["store_bytes_per_sample"] =
        static_cast<double>(chart.historyBytes()) / (7.0 * chart.sampleCount(0));
    state.counters["fill_s"] = filled.fillSeconds;
}

}  // namespace

// 20 samples per second: 1 min, 1 h, 8 h.
BENCHMARK(appendAndRepaint)->Arg(1200)->Arg(72000)->Arg(576000)->Unit(benchmark::kMillisecond);
// 8 h and 7 days of history: all, the last 8 h, the last minute; from the summaries and, where it
// takes less than a few seconds, from every sample.
BENCHMARK(replot)
    ->ArgsProduct({{8}, {0, 8 * 3600, 60}, {1, 0}})
    ->ArgsProduct({{168}, {0, 8 * 3600, 60}, {1}})
    ->ArgsProduct({{168}, {8 * 3600, 60}, {0}})
    ->ArgNames({"history_h", "seconds", "summarized"})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    filled.chart.reset();
    filled.host.reset();
    benchmark::Shutdown();
    return 0;
}
