#include "monitor_worker.h"

#include <QCoreApplication>
#include <QThread>

#include "link_new_com_port.h"
#include "usb_utils.h"

namespace thermbench::ui {

MonitorWorker::MonitorWorker(BridgelinkBinding& binding,
                             std::function<void(const CycleResult&)> finished, QObject* parent)
    : QObject(parent), binding_(binding), finished_(std::move(finished)) {
    thread_ = std::thread([this] { run(); });
}

MonitorWorker::~MonitorWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool MonitorWorker::startCycle(const ProgramState& state, const std::string& location) {
    {
        std::lock_guard lock(mutex_);
        if (busy_ || stopping_) return false;
        busy_ = true;
        job_ = state;
        location_ = location;
    }
    wake_.notify_all();
    return true;
}

bool MonitorWorker::busy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void MonitorWorker::waitIdle() {
    // The result is delivered through this thread's event queue: keep it turning.
    while (busy()) {
        QCoreApplication::sendPostedEvents(this);
        if (busy()) QThread::usleep(100);
    }
}

void MonitorWorker::run() {
    while (true) {
        ProgramState state;
        std::string location;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || job_.has_value(); });
            if (stopping_) return;
            state = *job_;
            job_.reset();
            location = location_;
        }
        CycleResult result;
        {
            std::lock_guard board(boardMutex_);
            // A failure is only noted here; the window tells the user on its own thread.
            USB_Utils usb(state, binding_, [&result](std::int16_t code) { result.failure = code; });
            // The window's board, by its location: never another that took its index.
            if (!location.empty()) usb.pinBoard(location);
            LinkNewComPort link(state, usb);
            try {
                result.reading = RunMonitorCycle(state, link);
            } catch (const BoardBusy& busy) {
                result.busy = busy.what();
            } catch (const TransferFailed&) {
                if (result.failure == 0) result.failure = -1;
            } catch (const BindingError&) {
                result.failure = -1;
            }
        }
        result.state = state;
        {
            // Handed over under our own lock, not through the event's payload.
            std::lock_guard lock(mutex_);
            done_ = std::move(result);
        }
        QMetaObject::invokeMethod(
            this, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void MonitorWorker::deliver() {
    std::optional<CycleResult> result;
    {
        std::lock_guard lock(mutex_);
        result.swap(done_);
    }
    if (!result) return;
    // Busy until the window has drawn, so that a tick between the cycle's end and its drawing is
    // skipped like any other.
    if (finished_) finished_(*result);
    std::lock_guard lock(mutex_);
    busy_ = false;
}

}  // namespace thermbench::ui
