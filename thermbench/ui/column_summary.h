// Where a pen's samples reach their least and greatest value over any run of them, without a
// look at each: a min/max summary per block of 16, 256, 4096, 65536 and 1048576 samples, kept
// as samples arrive. The chart draws a pixel column from its first, least, greatest and last
// sample (the M4 aggregation), which lights the same pixels as all of the column's samples.
// The blocks of 16 keep only where their extremes are (two bytes a block): a week of seven pens
// would otherwise spend more on the summary than on the samples. A larger block also keeps the
// extremes from the start of the next larger block up to its own end and from its own start to
// that block's end, so that a run takes one look per size at each of its ends, not fifteen.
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
    // Asks the processor to fetch the blocks holding sample n.
    void prefetch(std::uint64_t n) const {
        const auto at = [&](const auto& blocks, int level) {
            const std::uint64_t k = (n >> shift(level)) - firstBlock_[level];
            if (k < blocks.size()) __builtin_prefetch(&blocks[k]);
        };
        at(small_, 0);
        for (int level = 1; level < kLevels; ++level)
            at(levels_[level], level);
    }

    struct Found {
        std::uint64_t lowAt;   // the first sample with the least value
        std::uint64_t highAt;  // the first with the greatest
        double low;
        double high;
    };
    // The least and greatest value among samples [begin, end) (begin < end, none dropped);
    // `valueAt(n)` gives sample n's value.
    template <typename ValueAt>
    Found extremes(std::uint64_t begin, std::uint64_t end, const ValueAt& valueAt) const;

  private:
    // A block of 16: where in it its first least and first greatest sample are.
    struct Small {
        std::uint8_t lowAt;
        std::uint8_t highAt;
    };
    struct Extremes {
        double low;
        double high;
        std::uint64_t lowAt;
        std::uint64_t highAt;
        // Joins a run that follows this one.
        void add(const Extremes& later) {
            if (later.low < low) {
                low = later.low;
                lowAt = later.lowAt;
            }
            if (later.high > high) {
                high = later.high;
                highAt = later.highAt;
            }
        }
    };
    // A larger block: its own extremes, and those of its parent (the next larger block) up to
    // its end and from its start.
    struct Block {
        Extremes self;
        Extremes upToHere;
        Extremes fromHere;  // set once the parent is whole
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
ColumnSummary::Found ColumnSummary::extremes(std::uint64_t begin, std::uint64_t end,
                                             const ValueAt& valueAt) const {
    const double first = valueAt(begin);
    Extremes found{first, first, begin, begin};
    const auto block = [&](int level, std::uint64_t n) -> const Block& {
        return levels_[level][(n >> shift(level)) - firstBlock_[level]];
    };
    const auto take = [&](int level, std::uint64_t n) {
        if (level < 0) {
            const double v = valueAt(n);
            found.add({v, v, n, n});
        } else if (level == 0) {
            const Small& s = small_[(n >> shift(0)) - firstBlock_[0]];
            found.add({valueAt(n + s.lowAt), valueAt(n + s.highAt), n + s.lowAt, n + s.highAt});
        } else {
            found.add(block(level, n).self);
        }
    };
    const auto unit = [](int level) { return level < 0 ? std::uint64_t{1} : blockSize(level); };
    std::uint64_t n = begin + 1;
    int level = -1;  // a sample
    // Up: units of one level until the next level's blocks start, while they fit; from a block
    // of 256 up, the rest of its parent in one look.
    while (level + 1 < kLevels) {
        const std::uint64_t next = blockSize(level + 1);
        const std::uint64_t parentEnd = (n + next - 1) & ~(next - 1);
        if (level >= 1 && parentEnd != n && parentEnd <= end) {
            found.add(block(level, n).fromHere);
            n = parentEnd;
        }
        while ((n & (next - 1)) != 0 && n + unit(level) <= end) {
            take(level, n);
            n += unit(level);
        }
        if ((n & (next - 1)) != 0 || n + next > end) break;
        ++level;
    }
    // Down: the largest units that still fit; from a parent's start, all of them in one look.
    while (n < end) {
        while (level >= 0 && n + blockSize(level) > end)
            --level;
        if (level >= 1 && level + 1 < kLevels && (n & (blockSize(level + 1) - 1)) == 0) {
            const std::uint64_t whole = (end - n) >> shift(level);
            found.add(block(level, n + ((whole - 1) << shift(level))).upToHere);
            n += whole << shift(level);
            continue;
        }
        take(level, n);
        n += unit(level);
    }
    return {found.lowAt, found.highAt, found.low, found.high};
}

}  // namespace thermbench::ui
