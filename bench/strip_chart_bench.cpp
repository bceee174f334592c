// Append one sample to each of Strip2's 7 pens and repaint the whole chart, with 1 minute, 1 hour
// and 8 hours of 20 Hz history on screen; and, with the whole history a pen keeps, one replot
// of all of it, of the last 8 hours and of the last minute. Offscreen; the peak memory is the
// process's high-water mark after the chart was filled.
#include <benchmark/benchmark.h>
#include <qcustomplot.h>
#include <QApplication>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "visual_display_page.h"

namespace {

using thermbench::ui::StripChart;

long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Slow waves with a little ripple, so that every pixel column holds a spread.
double sample(long t, int pen) {
    return pen == 0 || pen >= 5 ? 25 + 20 * std::sin(t * 1e-3 + pen) + (t % 7) * 0.1
                                : 1.2 + std::sin(t * 2e-3 + pen) + (t % 5) * 0.01;
}

// Strip2 at the live view's size, `samples` readings of its 7 pens.
std::unique_ptr<StripChart> filledChart(QWidget& host, long samples) {
    std::unique_ptr<StripChart> chart(thermbench::ui::makeStrip2(&host));
    chart->resize(393, 313);
    host.resize(393, 313);
    host.show();
    for (long t = 0; t < samples; ++t)
        for (int pen = 0; pen < 7; ++pen)
            chart->append(pen, t * StripChart::kSampleSeconds, sample(t, pen));
    return chart;
}

void appendAndRepaint(benchmark::State& state) {
    const long samples = state.range(0);
    QWidget host;
    const auto chart = filledChart(host, samples);
    long t = samples;
    const auto at = [&] { return t * StripChart::kSampleSeconds; };
    const auto sample = [&](int pen) { return ::sample(t, pen); };
    chart->showAll();
    chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    for (auto _ : state) {
        for (int pen = 0; pen < 7; ++pen)
            chart->append(pen, at(), sample(pen));
        ++t;
        chart->showAll();
        chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    }
    state.counters["samples_per_pen"] = chart->sampleCount(0);
    state.counters["peak_MB"] = peakKilobytes() / 1024.0;
}

// One replot, the chart holding all the history a pen keeps, showing the last `range(0)`
// seconds (0: all of it), drawn from the pens' summaries or (range(1) == 0) from every sample.
void replot(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    QWidget host;
    const auto chart = filledChart(host, StripChart::kHistoryCap);
    chart->setSummarized(state.range(1) != 0);
    chart->showAll();
    if (seconds > 0) {
        QCPAxis* time = chart->plot()->axisRect(0)->axis(QCPAxis::atBottom);
        time->setRange(time->range().upper - seconds, time->range().upper);
    }
    for (auto _ : state)
        chart->plot()->replot(QCustomPlot::rpImmediateRefresh);
    state.counters["samples_per_pen"] = chart->sampleCount(0);
    state.counters["peak_MB"] = peakKilobytes() / 1024.0;
}

}  // namespace

// 20 samples per second: 1 min, 1 h, 8 h.
BENCHMARK(appendAndRepaint)->Arg(1200)->Arg(72000)->Arg(576000)->Unit(benchmark::kMillisecond);
// All, the last 8 h, the last minute; summarized and from every sample.
BENCHMARK(replot)
    ->ArgsProduct({{0, 8 * 3600, 60}, {1, 0}})
    ->ArgNames({"seconds", "summarized"})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
