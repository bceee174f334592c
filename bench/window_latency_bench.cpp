// How long input events wait while the live view runs on a slow board: with 1 ms per request a
// KT420 cycle spends about 34 ms in transfers. Mouse moves are posted to the window every 7 ms for
// a few seconds; each one's wait until the window handles it is recorded, and the 50th and 99th
// percentiles and the worst are reported. "gui_thread" runs each cycle on the window's thread, as
// the program did before the board worker; "worker" is the program's own tick.
// Run: QT_QPA_PLATFORM=offscreen build/bin/window_latency_bench
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "main_form.h"

namespace {

using thermbench::ui::MainForm;

class DelayRecorder : public QObject {
  public:
    explicit DelayRecorder(QElapsedTimer& clock) : clock_(clock) {}
    std::vector<double> delays;  // ms
    std::vector<qint64> postedAt;

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove && !postedAt.empty()) {
            delays.push_back((clock_.nsecsElapsed() - postedAt.front()) / 1e6);
            postedAt.erase(postedAt.begin());
        }
        return false;
    }

  private:
    QElapsedTimer& clock_;
};

void liveViewEventDelay(benchmark::State& state, bool onGuiThread) {
    MainForm::Hooks hooks;
    hooks.onUsbFailure = [](std::int16_t) { std::abort(); };
    MainForm form(std::move(hooks));
    form.show();
    form.readWritePage()->devicePanel()->list()->setCurrentIndex(1);  // KT420
    form.UpDate_Device_Selection();
    form.tabs()->setCurrentIndex(2);
    form.visualDisplayPage()->easySetupButton()->click();
    if (onGuiThread) {
        QObject::disconnect(form.visualTimer(), &QTimer::timeout, &form, nullptr);
        QObject::connect(form.visualTimer(), &QTimer::timeout, &form,
                         [&form] { form.monitorTickAndWait(); });
    }
    QElapsedTimer clock;
    clock.start();
    DelayRecorder recorder(clock);
    // Moves without a button reach a widget without tracking only through application filters.
    qApp->installEventFilter(&recorder);
    QTimer poster;
    poster.setInterval(7);
    QObject::connect(&poster, &QTimer::timeout, [&] {
        recorder.postedAt.push_back(clock.nsecsElapsed());
        QCoreApplication::postEvent(
            &form, new QMouseEvent(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton,
                                   Qt::NoButton, Qt::NoModifier));
    });
    for (auto _ : state) {
        recorder.delays.clear();
        poster.start();
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < 4000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        poster.stop();
    }
    qApp->removeEventFilter(&recorder);
    form.visualTimer()->stop();
    form.monitorWorker()->waitIdle();
    auto delays = recorder.delays;
    std::sort(delays.begin(), delays.end());
    const auto at = [&](double q) {
        return delays.empty() ? 0.0 : delays[static_cast<std::size_t>(q * (delays.size() - 1))];
    };
    state.counters["events"] = static_cast<double>(delays.size());
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = delays.empty() ? 0.0 : delays.back();
    state.counters["skipped_ticks"] = static_cast<double>(form.skippedTicks());
}

}  // namespace

BENCHMARK_CAPTURE(liveViewEventDelay, gui_thread, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(liveViewEventDelay, worker, false)->Iterations(1)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("BRIDGELINK_SIM", "0", 1);
    setenv("BRIDGELINK_SIM_LATENCY_US", "1000", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
