// thermctl watch: one line per monitoring cycle, to standard output or appended to a file.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "cli.h"
#include "line_sink.h"
#include "monitor_cycle.h"
#include "readings_format.h"
#include "verbs.h"

namespace thermctl {
namespace {

using namespace thermbench;

constexpr int kExitInterrupted = 130;

// The signal that asked watch to stop, 0 while none has.
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
    if (stopSignal != 0) {
        // The second one: the user does not want to wait for the cycle to end.
        constexpr char message[] = "\nthermctl: interrupted again, stopping at once\n";
        [[maybe_unused]] const auto written = write(STDERR_FILENO, message, sizeof message - 1);
        _exit(128 + signal);
    }
    stopSignal = signal;
    constexpr char message[] =
        "thermctl: interrupted; stopping after the cycle in progress (again to stop at once)\n";
    [[maybe_unused]] const auto written = write(STDERR_FILENO, message, sizeof message - 1);
}

int runWatch(Session& session, const Arguments& args) {
    const SensorInfo& sensor = sensorInfo(args.sensor);
    LineSink sink(args.output);
    const auto failed = [&] {
        // Standard output's failure is told by the end of the program.
        if (args.output)
            std::fprintf(stderr, "thermctl: cannot write %s: %s\n",
                         common::printable(sink.path()).c_str(), sink.error().c_str());
        return kExitFailed;
    };
    if (!sink.opened()) return failed();
    const std::string header = watchHeader(args.format, sensor);
    if (sink.wantsHeader()) {
        if (!header.empty() && !sink.write(header)) return failed();
    } else if (!header.empty() && sink.firstLine() + "\n" != header) {
        // Rows of another sensor or format under this header would be read as wrong columns.
        std::fprintf(stderr,
                     "thermctl: %s holds other columns (its first line is not the %s %s "
                     "header); nothing was written: choose another file\n",
                     common::printable(sink.path()).c_str(), std::string(sensor.name).c_str(),
                     args.format == WatchFormat::csv ? "CSV" : "TSV");
        return kExitFailed;
    } else if (header.empty() && !sink.wantsHeader() && !sink.firstLine().empty() &&
               !sink.firstLine().starts_with("{\"time\":\"")) {
        // JSON Lines name their sensor on each line, but only under lines of their own kind.
        std::fprintf(stderr,
                     "thermctl: %s holds something other than watch's JSON Lines; nothing was "
                     "written: choose another file\n",
                     common::printable(sink.path()).c_str());
        return kExitFailed;
    }

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(args.interval.value_or(0.5));
    // A board held elsewhere costs at most one interval, so the cycles keep their pace.
    session.usb().setLockWait(std::min(
        BoardLock::kDefaultWait, std::chrono::duration_cast<std::chrono::milliseconds>(period)));
    for (long cycle = 0; (args.count < 0 || cycle < args.count) && !stopSignal; ++cycle) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     period * static_cast<double>(cycle));
        // Short naps, so that Ctrl-C between cycles ends the wait at once.
        for (auto now = std::chrono::steady_clock::now(); now < due && !stopSignal;
             now = std::chrono::steady_clock::now()) {
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                due - now, std::chrono::milliseconds(50)));
        }
        if (stopSignal) break;
        WatchRecord record;
        record.time = std::chrono::system_clock::now();
        const auto began = std::chrono::steady_clock::now();
        record.seconds = std::chrono::duration<double>(began - start).count();
        record.board = session.board();
        // A cycle always runs to its end, so the channel bits are restored even on Ctrl-C.
        try {
            record.reading = *RunMonitorCycle(session.state(), session.link());
        } catch (const BoardBusy& busy) {
            // No line for a cycle that did not run: a reading is never repeated or invented.
            std::fprintf(stderr, "thermctl: %s; cycle at %.3f s skipped\n", busy.what(),
                         record.seconds);
            continue;
        }
        if (!sink.write(watchLine(args.format, record))) return failed();
    }
    if (stopSignal) {
        return stopSignal == SIGINT ? kExitInterrupted : 128 + stopSignal;
    }
    return kExitOk;
}

}  // namespace

const Verb& watchVerb() {
    static const Verb verb{"watch",
                           {"--interval", "--count", "--format", "--output"},
                           "thermctl watch [--interval S] [--count N] [--format F] "
                           "[--output FILE]",
                           0,
                           runWatch};
    return verb;
}

}  // namespace thermctl
