// A week of a chart's samples in a few bytes each, read back bit for bit as they came. Samples are
// packed 256 at a time: the values of a block as indices into its few distinct values (sensor
// readings take few), or as small integer steps on a power-of-two grid (times, and values that
// change a little at a time), or as the raw doubles when neither is smaller. The pens of one
// reading share its time: a TimeColumn keeps each reading time once and a pen refers to it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "column_summary.h"

namespace thermbench::ui {

namespace packed {

constexpr int kShift = 8;  // log2 of PackedBlock::kSize

inline std::uint64_t load(const std::uint8_t* at) {
    std::uint64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline std::int64_t loadSigned(const std::uint8_t* at, int width) {
    const int unused = 64 - 8 * width;
    return static_cast<std::int64_t>(load(at) << unused) >> unused;
}

inline std::uint64_t loadUnsigned(const std::uint8_t* at, int width) {
    return width == 8 ? load(at) : load(at) & ((std::uint64_t{1} << (8 * width)) - 1);
}

// The grid form's guess for value i of a block whose last value is `last` steps above its first.
inline std::int64_t predicted(std::int64_t last, int i) {
    return last * i / 255;
}

}  // namespace packed

// 256 doubles, packed.
class PackedBlock {
  public:
    static constexpr int kSize = 256;

    PackedBlock() = default;
    // Packs values[0..kSize) in the smallest of the three forms.
    explicit PackedBlock(const double* values);
    double at(int i) const;
    std::size_t bytes() const { return bytes_; }
    void prefetch() const {
        for (std::uint32_t at = 0; at < bytes_; at += 64)
            __builtin_prefetch(data_.get() + at);
    }

  private:
    enum class Form : std::uint8_t { palette, grid, raw };
    std::unique_ptr<std::uint8_t[]> data_;
    std::uint32_t bytes_ = 0;
    Form form_ = Form::raw;
    std::uint8_t width_ = 0;     // bits per palette index, or bytes per grid step
    std::uint16_t palette_ = 0;  // distinct values (palette form)
};

// Reading times, numbered from 0 since the last clear; the oldest can be dropped.
class TimeColumn {
  public:
    std::uint64_t append(double seconds);
    double at(std::uint64_t tick) const;
    // Ticks [begin(), end()) are kept.
    std::uint64_t begin() const { return begin_; }
    std::uint64_t end() const { return end_; }
    void dropBefore(std::uint64_t tick);
    void clear();
    std::size_t bytes() const;

  private:
    std::deque<PackedBlock> blocks_;
    std::uint64_t firstBlock_ = 0;
    std::vector<double> open_;  // the newest ticks, not yet a whole block
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
};

// One pen's samples: a value and a reading time each, the times in order.
class PenHistory {
  public:
    explicit PenHistory(const TimeColumn& times) : times_(&times) {}

    // `tick` is later than the pen's newest sample's.
    void append(std::uint64_t tick, double value);
    // Samples [begin(), end()) are kept, numbered since the last clear.
    std::uint64_t begin() const { return begin_; }
    std::uint64_t end() const { return end_; }
    std::uint64_t size() const { return end_ - begin_; }
    std::uint64_t tick(std::uint64_t n) const;
    double key(std::uint64_t n) const { return times_->at(tick(n)); }
    double value(std::uint64_t n) const;
    // The first sample at or after `seconds` (lowerBound), or after it (upperBound); end() when
    // none.
    std::uint64_t lowerBound(double seconds) const;
    std::uint64_t upperBound(double seconds) const;
    // The first sample with the least and the first with the greatest value of [begin, end).
    ColumnSummary::Found extremes(std::uint64_t begin, std::uint64_t end) const;
    // Asks the processor to fetch what extremes() will look at around sample n.
    void prefetch(std::uint64_t n) const;
    // Drops the samples of ticks before `tick`.
    void dropBeforeTick(std::uint64_t tick);
    void clear();
    std::size_t bytes() const;

  private:
    struct Block {
        PackedBlock values;
        std::uint64_t firstTick;
        // Ticks as steps from firstTick, `tickWidth` bytes each; none when they follow one by one.
        std::unique_ptr<std::uint8_t[]> ticks;
        std::uint8_t tickWidth;
    };
    // The first sample whose time is at least (or, `after`, more than) `seconds`.
    std::uint64_t search(double seconds, bool after) const;

    const TimeColumn* times_;
    std::deque<Block> blocks_;
    std::vector<double> firstKeys_;  // each block's first kept time, for the search
    std::uint64_t firstBlock_ = 0;
    std::vector<double> openValues_;
    std::vector<std::uint64_t> openTicks_;
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
    ColumnSummary summary_;
};

inline double PackedBlock::at(int i) const {
    const std::uint8_t* d = data_.get();
    switch (form_) {
        case Form::palette: {
            if (width_ == 0) return std::bit_cast<double>(packed::load(d));
            const unsigned k =
                (d[8 * palette_ + (i * width_ >> 3)] >> (i * width_ & 7)) & ((1u << width_) - 1);
            return std::bit_cast<double>(packed::load(d + 8 * k));
        }
        case Form::grid: {
            const double base = std::bit_cast<double>(packed::load(d));
            const double scale = std::bit_cast<double>(packed::load(d + 8));
            const auto last = static_cast<std::int64_t>(packed::load(d + 16));
            const std::int64_t units =
                packed::predicted(last, i) + packed::loadSigned(d + 24 + i * width_, width_);
            return base + static_cast<double>(units) * scale;
        }
        case Form::raw:
            return std::bit_cast<double>(packed::load(d + 8 * i));
    }
    return 0;
}

inline double TimeColumn::at(std::uint64_t tick) const {
    const std::uint64_t sealed = end_ - open_.size();
    if (tick >= sealed) return open_[tick - sealed];
    return blocks_[(tick >> packed::kShift) - firstBlock_].at(
        static_cast<int>(tick & (PackedBlock::kSize - 1)));
}

inline std::uint64_t PenHistory::tick(std::uint64_t n) const {
    const std::uint64_t sealed = end_ - openTicks_.size();
    if (n >= sealed) return openTicks_[n - sealed];
    const Block& b = blocks_[(n >> packed::kShift) - firstBlock_];
    const int i = static_cast<int>(n & (PackedBlock::kSize - 1));
    if (!b.ticks) return b.firstTick + static_cast<std::uint64_t>(i);
    return b.firstTick + packed::loadUnsigned(b.ticks.get() + i * b.tickWidth, b.tickWidth);
}

inline double PenHistory::value(std::uint64_t n) const {
    const std::uint64_t sealed = end_ - openValues_.size();
    if (n >= sealed) return openValues_[n - sealed];
    return blocks_[(n >> packed::kShift) - firstBlock_].values.at(
        static_cast<int>(n & (PackedBlock::kSize - 1)));
}

}  // namespace thermbench::ui
