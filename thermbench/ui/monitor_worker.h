// Runs the monitoring cycle away from the window's thread, so that a slow board cannot freeze the
// window. The worker owns a transport of its own over the same library; every other board access
// happens on the window's thread while it holds boardMutex(), which the worker holds for a whole
// cycle, so the requests of two accesses never interleave.
#pragma once

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bridgelink_binding.h"
#include "monitor_cycle.h"
#include "program_state.h"

namespace thermbench::ui {

struct CycleResult {
    ProgramState state;  // the state the cycle worked on, with its live values
    std::optional<MonitorReading> reading;
    std::int16_t failure = 0;  // the failed request's result code, 0 when the cycle succeeded
    // Another program held the board too long: the cycle did not run, nothing was read.
    std::optional<std::string> busy;
};

class MonitorWorker : public QObject {
    Q_OBJECT
  public:
    // finished runs on the thread that owns this object, once per started cycle, in order.
    MonitorWorker(BridgelinkBinding& binding, std::function<void(const CycleResult&)> finished,
                  QObject* parent = nullptr);
    ~MonitorWorker() override;

    std::timed_mutex& boardMutex() { return boardMutex_; }

    // Starts a cycle on a copy of the state, on the board at a location ("" for the board at
    // index 0), unless one is still running or waiting to be delivered: then nothing is queued
    // and false is returned.
    bool startCycle(const ProgramState& state, const std::string& location = {});
    bool busy() const;
    // Waits until the running cycle has been delivered (its finished call has run).
    void waitIdle();

  private:
    void run();
    void deliver();

    BridgelinkBinding& binding_;
    std::function<void(const CycleResult&)> finished_;
    std::timed_mutex boardMutex_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<ProgramState> job_;
    std::string location_;
    std::optional<CycleResult> done_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace thermbench::ui
