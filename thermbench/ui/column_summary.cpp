#include "column_summary.h"

#include <algorithm>
#include <cstddef>

namespace thermbench::ui {

void ColumnSummary::append(double value) {
    const std::uint64_t n = count_++;
    for (int level = 0; level < kLevels; ++level) {
        auto& blocks = levels_[level];
        const std::uint64_t number = n >> shift(level);
        if (blocks.empty() || number - firstBlock_[level] == blocks.size()) {
            if (blocks.empty()) firstBlock_[level] = number;
            blocks.push_back({value, value, n, n});
            continue;
        }
        Block& b = blocks.back();
        if (value < b.low) {
            b.low = value;
            b.lowAt = n;
        }
        if (value > b.high) {
            b.high = value;
            b.highAt = n;
        }
    }
}

void ColumnSummary::dropBefore(std::uint64_t first) {
    // A block partly dropped stays: a run of samples that are all kept never covers it whole.
    for (int level = 0; level < kLevels; ++level) {
        auto& blocks = levels_[level];
        const std::uint64_t gone =
            std::min<std::uint64_t>(first >> shift(level), firstBlock_[level] + blocks.size()) -
            std::min(firstBlock_[level], first >> shift(level));
        if (gone == 0) continue;
        blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(gone));
        firstBlock_[level] += gone;
    }
}

void ColumnSummary::clear() {
    for (auto& blocks : levels_)
        blocks.clear();
    firstBlock_.fill(0);
    count_ = 0;
}

}  // namespace thermbench::ui
