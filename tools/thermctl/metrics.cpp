/*
 * Keeps the latest state of each board behind one mutex and turns all of them into a page of
 * Prometheus text. A board gets a slot from addBoard, and publish then replaces the whole state in
 * that slot. render copies the states under the lock and formats the copy after releasing it, so a
 * slow page does not hold up a publisher. The small helpers above render write numbers, escape
 * label values and put together the labels that samples share.
 */
#include "metrics.h"

#include <cstdio>

namespace thermctl {

using namespace thermbench;

// Raises the bucket of each bound that the value does not exceed, so the buckets are cumulative as
// stored. A cycle of 0.03 s raises the seven buckets from 0.05 to 5.0; one of 6 s raises none and
// shows only in count and sum.
void CycleHistogram::observe(double seconds) {
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
        if (seconds <= kBounds[i]) ++buckets[i];
    }
    ++count;
    sum += seconds;
}

// The slot is the index in boards_. The store only appends, so a slot stays valid while further
// boards are added.
std::size_t MetricsStore::addBoard(int board) {
    std::lock_guard lock(mutex_);
    BoardState state;
    state.board = board;
    state.label = std::to_string(board);
    boards_.push_back(state);
    return boards_.size() - 1;
}

std::size_t MetricsStore::addBoard(const std::string& label) {
    std::lock_guard lock(mutex_);
    BoardState state;
    // With no device number to show, -1 is stored and the label alone identifies the board in the
    // output.
    state.board = -1;
    state.label = label;
    boards_.push_back(state);
    return boards_.size() - 1;
}

// Overwrites the slot completely, label, counters and histogram included. The caller must
// therefore pass a state that carries the earlier totals on, or the counters would fall back. A
// slot that addBoard did not return makes at() throw std::out_of_range.
void MetricsStore::publish(std::size_t slot, const BoardState& state) {
    std::lock_guard lock(mutex_);
    boards_.at(slot) = state;
}

// Returns a copy made under the lock; changing it has no effect on the store until it is
// published.
BoardState MetricsStore::board(std::size_t slot) const {
    std::lock_guard lock(mutex_);
    return boards_.at(slot);
}

std::size_t MetricsStore::boardCount() const {
    std::lock_guard lock(mutex_);
    return boards_.size();
}

// render calls this with the numbers 0 to kFailureReasons - 1 cast to the enum, so the enumerators
// must stay contiguous from 0 and match that count. The last one leaves the switch, which gives
// the function a return on every path.
const char* reasonText(FailureReason reason) {
    switch (reason) {
        case FailureReason::missing:
            return "missing";
        case FailureReason::busy:
            return "busy";
        case FailureReason::transfer:
            return "transfer";
        case FailureReason::overrun:
            break;
    }
    return "overrun";
}

std::string inputLabel(SensorModel model, std::size_t slot) {
    if (sensorInfo(model).analogInputs == 1) return "ain";
    // Slots count from 0 and labels from 1: slot 0 is "ain1", slot 3 is "ain4".
    return "ain" + std::to_string(slot + 1);
}

namespace {

// Shortest text that reads back as the same float: 25.25, 0.63, -0.5.
std::string number(double value, const char* format = "%.7g") {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Collects the page in one string. The caller writes a family's two header lines before its
// samples; the class does not check that order.
class Writer {
  public:
    void family(const char* name, const char* type, const char* help) {
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    void sample(const std::string& name, const std::string& labels, const std::string& value) {
        out_ += name;
        if (!labels.empty()) {
            out_ += '{';
            // Labels arrive already joined and escaped; only the braces are added here.
            out_ += labels;
            out_ += '}';
        }
        out_ += ' ';
        out_ += value;
        out_ += '\n';
    }
    // Moves the text out, so this is the last call on a Writer.
    std::string take() { return std::move(out_); }

  private:
    std::string out_;
};

// A label value as the exposition format writes it. A serial number is the board's own text:
// anything but printable ASCII becomes '?', so that no board can break the page.
std::string labelValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would compare as negative; as unsigned they
        // fall under the 0x7F test and become '?', one for each byte of a UTF-8 character.
        const auto byte = static_cast<unsigned char>(c);
        // Backslash and quote are printable but would end or alter the quoted value, so they get a
        // backslash in front: A"1 becomes A\"1. A newline needs no escape, as it is replaced by
        // '?'.
        if (c == '\\' || c == '"') out += '\\';
        out += byte < 0x20 || byte >= 0x7F ? '?' : c;
    }
    return out;
}

std::string boardLabel(const BoardState& board) {
    return "board=\"" + labelValue(board.label) + "\"";
}

std::string sensorLabels(const BoardState& board, const SensorState& sensor) {
    return boardLabel(board) + ",sensor=\"" + std::string(sensorInfo(sensor.model).name) + "\"";
}

}  // namespace

std::string MetricsStore::render() const {
    // One snapshot serves the whole page, so all families describe the same moment even if a cycle
    // is published meanwhile.
    std::vector<BoardState> boards;
    {
        std::lock_guard lock(mutex_);
        boards = boards_;
    }
    Writer w;
    // Per-sensor readings: only those of the last cycle, when it succeeded.
    const auto eachReading = [&](auto&& emit) {
        // The format wants all samples of a family in one group, so each family makes its own pass
        // over the boards instead of each board writing all its metrics.
        for (const auto& board : boards) {
            for (const auto& sensor : board.sensors) {
                if (sensor.reading) emit(board, sensor, *sensor.reading);
            }
        }
    };
    w.family("thermctl_temperature_celsius", "gauge", "Temperature of the sensor, last cycle.");
    eachReading([&](const BoardState& b, const SensorState& s, const MonitorReading& r) {
        w.sample("thermctl_temperature_celsius", sensorLabels(b, s), number(r.temperature));
    });
    w.family("thermctl_setpoint_celsius", "gauge", "Thyst and OTI setpoints as read back.");
    eachReading([&](const BoardState& b, const SensorState& s, const MonitorReading& r) {
        w.sample("thermctl_setpoint_celsius", sensorLabels(b, s) + ",setpoint=\"thyst\"",
                 number(r.thyst));
        w.sample("thermctl_setpoint_celsius", sensorLabels(b, s) + ",setpoint=\"oti\"",
                 number(r.oti));
    });
    w.family("thermctl_ain_volts", "gauge", "Analog input voltage, rounded to 10 mV.");
    eachReading([&](const BoardState& b, const SensorState& s, const MonitorReading& r) {
        for (std::size_t i = 0; i < r.ain.size(); ++i) {
            // An input without a value is skipped, but i still counts it, so the remaining inputs
            // keep their own labels.
            if (!r.ain[i]) continue;
            w.sample("thermctl_ain_volts",
                     sensorLabels(b, s) + ",input=\"" + inputLabel(s.model, i) + "\"",
                     number(*r.ain[i]));
        }
    });
    w.family("thermctl_oti_active", "gauge",
             "Over-temperature state with hysteresis: 1 from OTI until Thyst.");
    eachReading([&](const BoardState& b, const SensorState& s, const MonitorReading& r) {
        w.sample("thermctl_oti_active", sensorLabels(b, s), r.otiActive ? "1" : "0");
    });
    w.family("thermctl_last_success_timestamp_seconds", "gauge",
             "Unix time of the sensor's last successful cycle.");
    for (const auto& board : boards) {
        for (const auto& sensor : board.sensors) {
            // The time outlives a failed cycle, unlike the reading, and is absent only until a
            // first success is recorded.
            if (!sensor.lastSuccessUnixSeconds) continue;
            // The default seven digits would turn 1700000000.123 into 1.7e+09; three fixed
            // decimals keep the milliseconds.
            w.sample("thermctl_last_success_timestamp_seconds", sensorLabels(board, sensor),
                     number(*sensor.lastSuccessUnixSeconds, "%.3f"));
        }
    }
    w.family("thermctl_cycle_duration_seconds", "histogram",
             "Duration of one cycle over every chosen sensor of a board.");
    for (const auto& board : boards) {
        const auto& h = board.cycleSeconds;
        // observe has already made the buckets cumulative, so they are written as they are; adding
        // them up here would count cycles twice.
        for (std::size_t i = 0; i < h.kBounds.size(); ++i) {
            w.sample("thermctl_cycle_duration_seconds_bucket",
                     boardLabel(board) + ",le=\"" + number(h.kBounds[i]) + "\"",
                     std::to_string(h.buckets[i]));
        }
        // The +Inf bucket has to equal the count sample below, so both come from h.count.
        w.sample("thermctl_cycle_duration_seconds_bucket", boardLabel(board) + ",le=\"+Inf\"",
                 std::to_string(h.count));
        w.sample("thermctl_cycle_duration_seconds_sum", boardLabel(board), number(h.sum, "%.9g"));
        w.sample("thermctl_cycle_duration_seconds_count", boardLabel(board),
                 std::to_string(h.count));
    }
    w.family("thermctl_transfer_failures_total", "counter",
             "Sensor cycles of the board ended by a failed USB transfer (not counting cycles of "
             "a board that was missing or busy).");
    for (const auto& board : boards) {
        w.sample("thermctl_transfer_failures_total", boardLabel(board),
                 std::to_string(board.transferFailures));
    }
    w.family("thermctl_cycle_failures_total", "counter",
             "Board cycles that failed, by reason: missing (nothing at the board's location), "
             "busy (another program held the board's lock too long), transfer (a USB transfer "
             "failed), overrun (the cycle took longer than the interval).");
    for (const auto& board : boards) {
        // Reasons that have not occurred are written as 0, so each series exists before its first
        // failure.
        for (std::size_t i = 0; i < kFailureReasons; ++i) {
            w.sample(
                "thermctl_cycle_failures_total",
                boardLabel(board) + ",reason=\"" + reasonText(static_cast<FailureReason>(i)) + "\"",
                std::to_string(board.cycleFailures[i]));
        }
    }
    w.family("thermctl_board_busy", "gauge",
             "1 while the board's last cycle failed because another program held the board.");
    for (const auto& board : boards) {
        // An empty lastFailure compares unequal to busy and gives 0.
        w.sample("thermctl_board_busy", boardLabel(board),
                 board.lastFailure == FailureReason::busy ? "1" : "0");
    }
    w.family("thermctl_board_info", "gauge",
             "The USB location (bus and port path) of the board, its manufacturer, product and "
             "serial number as the board names them (empty where it has none), once the board "
             "has been seen.");
    for (const auto& board : boards) {
        if (board.location.empty()) continue;
        // The value is a constant 1; the information is in the labels.
        w.sample("thermctl_board_info",
                 boardLabel(board) + ",location=\"" + board.location + "\",manufacturer=\"" +
                     labelValue(board.manufacturer) + "\",product=\"" + labelValue(board.product) +
                     "\",serial=\"" + labelValue(board.serial) + "\"",
                 "1");
    }
    w.family("thermctl_boards", "gauge",
             "Boards followed: those named on the command line and those found plugged in.");
    w.sample("thermctl_boards", "", std::to_string(boards.size()));
    w.family("thermctl_up", "gauge", "1 while the board's last cycle succeeded on every sensor.");
    for (const auto& board : boards) {
        w.sample("thermctl_up", boardLabel(board), board.up ? "1" : "0");
    }
    return w.take();
}

}  // namespace thermctl
