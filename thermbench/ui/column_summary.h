// Where a pen's samples reach their least and greatest value over any run of them, without a
// look at each: a min/max summary per block of 16, 256, 4096, 65536 and 1048576 samples, kept
// as samples arrive. The chart draws a pixel column from its first, least, greatest and last
// sample (the M4 aggregation), which lights the same pixels as all of the column's samples.
// The blocks of 16 keep only where their extremes are (two bytes a block): a week of seven pens
// would otherwise spend more on the summary than on the samples.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace thermbench::ui {

class ColumnSummary {
  public:
    static constexpr int kLevels = 5;
    static constexpr int kFanOut = 16;

    // Sample number `count()` gets `value`.
    void append(double value);
    // The samples before number `first` are gone; their blocks go.
    void dropBefore(std::uint64_t first);
    void clear();
    std::uint64_t count() const { return count_; }
    std::size_t bytes() const;

    // Numbers of the first sample with the least and of the first with the greatest value among
    // samples [begin, end) (begin < end, none dropped); `valueAt(n)` gives sample n's value.
    template <typename ValueAt>
    std::pair<std::uint64_t, std::uint64_t> extremes(std::uint64_t begin, std::uint64_t end,
                                                     const ValueAt& valueAt) const;

  private:
    // A block of 16: where in it its first least and first greatest sample are.
    struct Small {
        std::uint8_t lowAt;
        std::uint8_t highAt;
    };
    // A larger block: its extremes, and where in it they are.
    struct Block {
        double low;
        double high;
        std::uint32_t lowAt;
        std::uint32_t highAt;
    };
    static constexpr int shift(int level) { return 4 * (level + 1); }
    static constexpr std::uint64_t blockSize(int level) { return std::uint64_t{1} << shift(level); }

    std::vector<Small> small_;
    std::array<std::vector<Block>, kLevels> levels_;   // level 0 unused: small_ stands for it
    std::array<std::uint64_t, kLevels> firstBlock_{};  // number of each level's front block
    double smallLow_ = 0;                              // the extremes of the newest block of 16
    double smallHigh_ = 0;
    std::uint64_t count_ = 0;
};

template <typename ValueAt>
std::pair<std::uint64_t, std::uint64_t> ColumnSummary::extremes(std::uint64_t begin,
                                                                std::uint64_t end,
                                                                const ValueAt& valueAt) const {
    double low = valueAt(begin);
    double high = low;
    std::uint64_t lowAt = begin;
    std::uint64_t highAt = begin;
    const auto consider = [&](double l, std::uint64_t la, double h, std::uint64_t ha) {
        if (l < low) {
            low = l;
            lowAt = la;
        }
        if (h > high) {
            high = h;
            highAt = ha;
        }
    };
    const auto take = [&](int level, std::uint64_t n) {
        if (level < 0) {
            const double v = valueAt(n);
            consider(v, n, v, n);
        } else if (level == 0) {
            const Small& s = small_[(n >> shift(0)) - firstBlock_[0]];
            consider(valueAt(n + s.lowAt), n + s.lowAt, valueAt(n + s.highAt), n + s.highAt);
        } else {
            const Block& b = levels_[level][(n >> shift(level)) - firstBlock_[level]];
            consider(b.low, n + b.lowAt, b.high, n + b.highAt);
        }
    };
    const auto unit = [](int level) { return level < 0 ? std::uint64_t{1} : blockSize(level); };
    std::uint64_t n = begin + 1;
    int level = -1;  // a sample
    // Up: units of one level until the next level's blocks start, while they fit.
    while (level + 1 < kLevels) {
        const std::uint64_t next = blockSize(level + 1);
        while ((n & (next - 1)) != 0 && n + unit(level) <= end) {
            take(level, n);
            n += unit(level);
        }
        if ((n & (next - 1)) != 0 || n + next > end) break;
        ++level;
    }
    // Down: the largest units that still fit.
    while (n < end) {
        while (level >= 0 && n + blockSize(level) > end)
            --level;
        take(level, n);
        n += unit(level);
    }
    return {lowAt, highAt};
}

}  // namespace thermbench::ui
