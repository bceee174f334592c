/*
 * Keeps the lowest and highest values of a growing series, with their positions, for blocks of
 * several sizes. append() updates the last block of every level, and from level 1 up also the
 * extremes from the parent's start to a block and from a block to the parent's end. Samples keep
 * their number for good: dropBefore() removes old blocks and moves firstBlock_ on, so a block's
 * place in its list is its number minus firstBlock_.
 */
#include "column_summary.h"

#include <algorithm>
#include <cstddef>

namespace thermbench::ui {

void ColumnSummary::append(double value) {
    const std::uint64_t n = count_++;
    const auto offset = [&](int level) { return n & (blockSize(level) - 1); };
    // A new block opens when the sample's block number lies just past the last one held: with
    // blocks 5 to 7 held, 8 - 5 equals the size, 3.
    if (small_.empty() || (n >> shift(0)) - firstBlock_[0] == small_.size()) {
        if (small_.empty()) firstBlock_[0] = n >> shift(0);
        small_.push_back(
            {static_cast<std::uint8_t>(offset(0)), static_cast<std::uint8_t>(offset(0))});
        // A Small stores offsets without values, so the values are kept here for the newest block
        // alone.
        smallLow_ = smallHigh_ = value;
    } else {
        Small& s = small_.back();
        // Strict comparisons keep the earliest position among equal values.
        if (value < smallLow_) {
            smallLow_ = value;
            s.lowAt = static_cast<std::uint8_t>(offset(0));
        }
        if (value > smallHigh_) {
            smallHigh_ = value;
            s.highAt = static_cast<std::uint8_t>(offset(0));
        }
    }
    for (int level = 1; level < kLevels; ++level) {
        auto& blocks = levels_[level];
        const std::uint64_t number = n >> shift(level);
        const Extremes one{value, value, n, n};
        if (blocks.empty() || number - firstBlock_[level] == blocks.size()) {
            if (blocks.empty()) firstBlock_[level] = number;
            blocks.push_back({one, one, one});
        } else {
            blocks.back().self.add(one);
        }
        Block& b = blocks.back();
        // Up to here: the block before's, if it shares the parent, then this one's.
        const bool firstInParent = (number & (kFanOut - 1)) == 0 || blocks.size() == 1;
        if (firstInParent) {
            b.upToHere = b.self;
        } else {
            b.upToHere = blocks[blocks.size() - 2].upToHere;
            b.upToHere.add(b.self);
        }
        // The parent is whole: from each of its blocks to its end, backwards.
        if (level + 1 < kLevels && ((n + 1) & (blockSize(level + 1) - 1)) == 0) {
            Extremes rest = b.self;
            b.fromHere = rest;
            // Walks back to the parent's first block, or to the oldest one held if earlier blocks
            // were dropped.
            for (std::size_t k = blocks.size() - 1;
                 k > 0 && ((firstBlock_[level] + k) & (kFanOut - 1)) != 0;) {
                --k;
                Extremes earlier = blocks[k].self;
                earlier.add(rest);
                rest = earlier;
                blocks[k].fromHere = rest;
            }
        }
    }
}

void ColumnSummary::dropBefore(std::uint64_t first) {
    // A block partly dropped stays: a run of samples that are all kept never covers it whole.
    const auto drop = [&](auto& blocks, int level) {
        // With blocks 2 to 6 held, a cut at block 4 drops 4 - 2 = 2 and a cut at 9 drops 7 - 2 =
        // 5. A cut at 1 gives 1 - 1 = 0, where the second min keeps the unsigned difference from
        // wrapping.
        const std::uint64_t gone =
            std::min<std::uint64_t>(first >> shift(level), firstBlock_[level] + blocks.size()) -
            std::min(firstBlock_[level], first >> shift(level));
        if (gone == 0) return;
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(gone));
        firstBlock_[level] += gone;
    };
    drop(small_, 0);
    for (int level = 1; level < kLevels; ++level)
        drop(levels_[level], level);
}

// smallLow_ and smallHigh_ need no reset, as the next append opens a block and sets both.
void ColumnSummary::clear() {
    small_.clear();
    for (auto& blocks : levels_)
        blocks.clear();
    firstBlock_.fill(0);
    count_ = 0;
}

std::size_t ColumnSummary::bytes() const {
    // Counts reserved capacity, which can exceed the blocks in use.
    std::size_t total = small_.capacity() * sizeof(Small);
    for (const auto& blocks : levels_)
        total += blocks.capacity() * sizeof(Block);
    return total;
}

}  // namespace thermbench::ui
