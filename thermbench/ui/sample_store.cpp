/*
 * Stores growing series of doubles compactly and without loss. New samples gather in open buffers;
 * once PackedBlock::kSize are there, they are sealed into a block that takes the smallest of three
 * forms. Samples keep their running number for life: dropping old ones moves begin_ and frees
 * whole blocks, while firstBlock_ maps numbers to the blocks left. PenHistory keeps a tick per
 * value and gets the time through times_, so a tick's time must be there before the append that
 * seals its block. Time searches first narrow down to a block by firstKeys_, then look inside it.
 */
#include "sample_store.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace thermbench::ui {

namespace {

using packed::kShift;
using packed::predicted;

// Readers load 8 bytes at a time whatever the width.
constexpr std::size_t kPadding = 8;

// Comparing bit patterns tells 0.0 from -0.0 and lets a NaN equal itself, which comparing doubles
// would not.
std::uint64_t bitsOf(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

// Bytes a signed step needs.
int signedWidth(std::int64_t r) {
    // One byte holds -128 to 127, so 127 gives 1 and 128 gives 2.
    for (int w = 1; w < 8; ++w) {
        const std::int64_t limit = std::int64_t{1} << (8 * w - 1);
        if (r >= -limit && r < limit) return w;
    }
    return 8;
}

// The grid form: value i is base + (slope·i + step i)·scale, with scale a power of two and the
// steps whole numbers; only when every value comes back bit for bit.
struct Grid {
    double base = 0;
    double scale = 1;
    std::int64_t last = 0;  // the last value's number of scales above base
    std::array<std::int64_t, PackedBlock::kSize> steps{};
    int width = 8;
};

// The first pass finds the coarsest power of two that divides all offsets from the first value;
// the second counts in that unit and checks the result. On false, g may be half filled and must
// not be used.
bool fitGrid(const double* v, Grid& g) {
    constexpr int n = PackedBlock::kSize;
    g.base = v[0];
    int exponent = std::numeric_limits<int>::max();
    std::array<double, n> offsets{};
    for (int i = 0; i < n; ++i) {
        const double d = v[i] - g.base;
        // Refuses NaN and infinity, and also finite values whose difference overflows.
        if (!std::isfinite(d)) return false;
        offsets[i] = d;
        if (d == 0) continue;
        int e = 0;
        const double m = std::frexp(d, &e);
        // Scaled by 2^53 the mantissa is a whole number, and its trailing zeros show the lowest
        // bit in use. For d = 0.75, m is 0.75 and e is 0; the whole number 3·2^51 has 51 trailing
        // zeros, so the exponent is 0 - 53 + 51 = -2, and d is 3 units of 0.25.
        const auto whole = static_cast<std::int64_t>(std::ldexp(std::fabs(m), 53));
        exponent = std::min(exponent, e - 53 + std::countr_zero(static_cast<std::uint64_t>(whole)));
    }
    // All offsets were zero, so any unit would do.
    if (exponent == std::numeric_limits<int>::max()) exponent = 0;
    if (exponent < -1074 || exponent > 1023) return false;
    g.scale = std::ldexp(1.0, exponent);
    std::array<std::int64_t, n> units{};
    for (int i = 0; i < n; ++i) {
        const double u = std::ldexp(offsets[i], -exponent);
        // Below 2^52 a whole number converts between double and int64 without rounding.
        if (std::fabs(u) >= 0x1p52) return false;
        units[i] = static_cast<std::int64_t>(u);
        // The subtraction above may have rounded, so the value is rebuilt and compared. This also
        // refuses a -0.0 after a base of 0.0, whose offset is zero.
        if (bitsOf(g.base + static_cast<double>(units[i]) * g.scale) != bitsOf(v[i])) return false;
    }
    g.last = units[n - 1];
    g.width = 1;
    for (int i = 0; i < n; ++i) {
        // Only the distance from the straight line towards the last value is kept, so a steady
        // ramp needs small steps however steep it is. Reading back must use the same predicted().
        g.steps[i] = units[i] - predicted(g.last, i);
        g.width = std::max(g.width, signedWidth(g.steps[i]));
    }
    // Eight-byte steps plus the header would exceed the raw form.
    return g.width < 8;
}

}  // namespace

// Reads exactly kSize values. The palette form wins a tie with the grid, and raw is taken when
// neither is smaller than it.
PackedBlock::PackedBlock(const double* values) {
    constexpr int n = kSize;
    std::array<std::uint64_t, n> sorted{};
    for (int i = 0; i < n; ++i)
        sorted[i] = bitsOf(values[i]);
    // Sorting integers also keeps the order well defined when there are NaNs.
    std::sort(sorted.begin(), sorted.end());
    const int distinct =
        static_cast<int>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
    // Widths of 1, 2, 4 and 8 bits divide a byte, so no index straddles two. Three distinct values
    // take 2 bits each; a constant block stores its one value and no indices.
    const int bits = distinct == 1    ? 0
                     : distinct <= 2  ? 1
                     : distinct <= 4  ? 2
                     : distinct <= 16 ? 4
                                      : 8;
    const std::size_t paletteBytes = 8 * static_cast<std::size_t>(distinct) + n * bits / 8;
    Grid grid;
    const bool gridFits = fitGrid(values, grid);
    // The 24 bytes are base, scale and last. SIZE_MAX makes a grid that does not fit lose the
    // comparison.
    const std::size_t gridBytes =
        gridFits ? 24 + static_cast<std::size_t>(n) * grid.width : SIZE_MAX;
    const std::size_t rawBytes = 8 * n;

    if (paletteBytes <= gridBytes && paletteBytes < rawBytes) {
        form_ = Form::palette;
        width_ = static_cast<std::uint8_t>(bits);
        palette_ = static_cast<std::uint16_t>(distinct);
        bytes_ = static_cast<std::uint32_t>(paletteBytes);
        data_ = std::make_unique<std::uint8_t[]>(paletteBytes + kPadding);
        std::memcpy(data_.get(), sorted.data(), 8 * static_cast<std::size_t>(distinct));
        std::uint8_t* indices = data_.get() + 8 * distinct;
        if (bits > 0) {
            for (int i = 0; i < n; ++i) {
                const auto k = static_cast<unsigned>(
                    std::lower_bound(sorted.begin(), sorted.begin() + distinct, bitsOf(values[i])) -
                    sorted.begin());
                // The buffer starts zeroed, so OR is enough. With 2 bits, index 5 begins at bit
                // 10: byte 1, shifted by 2.
                indices[i * bits >> 3] |= static_cast<std::uint8_t>(k << (i * bits & 7));
            }
        }
    } else if (gridFits && gridBytes < rawBytes) {
        form_ = Form::grid;
        width_ = static_cast<std::uint8_t>(grid.width);
        bytes_ = static_cast<std::uint32_t>(gridBytes);
        data_ = std::make_unique<std::uint8_t[]>(gridBytes + kPadding);
        std::memcpy(data_.get(), &grid.base, 8);
        std::memcpy(data_.get() + 8, &grid.scale, 8);
        std::memcpy(data_.get() + 16, &grid.last, 8);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t step = static_cast<std::uint64_t>(grid.steps[i]);
            // On a little-endian machine this copies the low bytes, so -3 in one byte is 0xFD and
            // has to be sign-extended when read.
            std::memcpy(data_.get() + 24 + i * grid.width, &step, grid.width);
        }
    } else {
        form_ = Form::raw;
        bytes_ = static_cast<std::uint32_t>(rawBytes);
        // No padding is needed: each value fills the 8 bytes that are loaded.
        data_ = std::make_unique<std::uint8_t[]>(rawBytes);
        std::memcpy(data_.get(), values, rawBytes);
    }
}

// Returns the tick of the new time. Ticks run on across dropBefore and restart at 0 only after
// clear().
std::uint64_t TimeColumn::append(double seconds) {
    open_.push_back(seconds);
    if (open_.size() == PackedBlock::kSize) {
        blocks_.emplace_back(open_.data());
        open_.clear();
    }
    return end_++;
}

void TimeColumn::dropBefore(std::uint64_t tick) {
    // begin_ never moves back or past end_. A block goes only when its last tick is below begin_,
    // so some dropped times stay in memory for a while.
    begin_ = std::max(begin_, std::min(tick, end_));
    while (!blocks_.empty() && (firstBlock_ + 1) << kShift <= begin_) {
        blocks_.pop_front();
        ++firstBlock_;
    }
}

void TimeColumn::clear() {
    blocks_.clear();
    open_.clear();
    firstBlock_ = begin_ = end_ = 0;
}

std::size_t TimeColumn::bytes() const {
    // Capacity is counted because clearing the open buffer keeps its memory.
    std::size_t total = open_.capacity() * sizeof(double);
    for (const PackedBlock& b : blocks_)
        total += sizeof(PackedBlock) + b.bytes();
    return total;
}

// Ticks must strictly increase: the searches and the shortcut for consecutive ticks below depend
// on it.
void PenHistory::append(std::uint64_t tick, double value) {
    openValues_.push_back(value);
    openTicks_.push_back(tick);
    summary_.append(value);
    const std::uint64_t n = end_++;
    if (openValues_.size() < PackedBlock::kSize) return;
    Block b{PackedBlock(openValues_.data()), openTicks_.front(), nullptr, 0};
    const std::uint64_t span = openTicks_.back() - openTicks_.front();
    // A span of kSize - 1 means the ticks have no gaps, so firstTick alone describes them.
    // Otherwise offsets from it are stored in the narrowest width that fits; a span of 300 takes 2
    // bytes.
    if (span != PackedBlock::kSize - 1) {
        b.tickWidth = span <= 0xFF ? 1 : span <= 0xFFFF ? 2 : span <= 0xFFFFFFFF ? 4 : 8;
        b.ticks = std::make_unique<std::uint8_t[]>(PackedBlock::kSize * b.tickWidth + kPadding);
        for (int i = 0; i < PackedBlock::kSize; ++i) {
            const std::uint64_t step = openTicks_[i] - b.firstTick;
            std::memcpy(b.ticks.get() + i * b.tickWidth, &step, b.tickWidth);
        }
    }
    // The block's first kept sample: older ones may refer to times already dropped.
    const std::uint64_t start = n + 1 - PackedBlock::kSize;
    // Must run before the open buffers are cleared. If the block starts at sample 0 and begin_ is
    // 40, the key is the time of sample 40. blocks_ and firstKeys_ always grow and shrink
    // together.
    firstKeys_.push_back(times_->at(openTicks_[std::max(begin_, start) - start]));
    blocks_.push_back(std::move(b));
    openValues_.clear();
    openTicks_.clear();
}

namespace {

using packed::kShift;
using packed::predicted;

// The first of [low, high) for which `done` holds (`done` turns true once and stays), or high:
// looked for from `guess` outwards in growing steps, so that a good guess costs a few looks.
template <typename Done>
std::uint64_t gallop(std::uint64_t low, std::uint64_t high, std::uint64_t guess, const Done& done) {
    if (low >= high) return low;
    // The clamp keeps every call of done inside the range, however far off the guess is.
    guess = std::clamp(guess, low, high - 1);
    std::uint64_t from = low;
    std::uint64_t to = high;  // the answer is in [from, to]
    std::uint64_t step = 1;
    // The guess is at or past the answer, so walk back. From 50 with answer 44, 49 and 47 still
    // hold and 43 does not, which leaves 44 to 47 for the halving below.
    if (done(guess)) {
        to = guess;
        while (to - low >= step) {
            if (!done(to - step)) {
                from = to - step + 1;
                break;
            }
            to -= step;
            step *= 2;
        }
    } else {
        // The guess is too early, so walk forward. From 50 with answer 53, 51 fails and 53 holds,
        // which leaves 52 and 53.
        from = guess + 1;
        while (high - from >= step) {
            if (done(from + step - 1)) {
                to = from + step - 1;
                break;
            }
            from += step;
            step *= 2;
        }
    }
    while (from < to) {
        const std::uint64_t mid = from + (to - from) / 2;
        if (done(mid)) {
            to = mid;
        } else {
            from = mid + 1;
        }
    }
    return from;
}

// Where `seconds` falls between `from` at `fromKey` and `to` at `toKey`, times being near
// evenly spread.
std::uint64_t interpolate(std::uint64_t from, double fromKey, std::uint64_t to, double toKey,
                          double seconds) {
    const double part = (seconds - fromKey) / (toKey - fromKey);
    // Written as negations so that NaN, from two equal keys and the same time, also returns here
    // and never reaches the cast. The result is only a starting guess and need not be exact.
    if (!(part > 0)) return from;
    if (!(part < 1)) return to;
    return from + static_cast<std::uint64_t>(part * static_cast<double>(to - from));
}

}  // namespace

// Returns a sample number, or end_ if no sample qualifies. after chooses between "later than" and
// "at or later than"; both need times that never decrease.
std::uint64_t PenHistory::search(double seconds, bool after) const {
    const auto done = [&](double key) { return after ? key > seconds : key >= seconds; };
    std::uint64_t low = begin_;
    std::uint64_t high = end_;
    if (low >= high) return low;
    // The block where it turns, by the blocks' first times; then the samples of that block.
    const std::uint64_t blocks = firstKeys_.size();
    std::uint64_t b = blocks;
    if (blocks > 0) {
        b = gallop(0, blocks,
                   interpolate(0, firstKeys_.front(), blocks - 1, firstKeys_.back(), seconds),
                   [&](std::uint64_t j) { return done(firstKeys_[j]); });
    }
    // b is the first sealed block whose first key qualifies, so the answer lies in block b - 1 or
    // is the start of b. If none qualifies, high stays at end_ and the open samples are searched
    // too.
    if (b < blocks) high = std::max(low, std::min(high, (firstBlock_ + b) << kShift));
    if (b > 0) low = std::max(low, (firstBlock_ + b - 1) << kShift);
    if (low >= high) return low;
    const std::uint64_t guess =
        b > 0 && b < blocks ? interpolate(low, firstKeys_[b - 1], high, firstKeys_[b], seconds)
                            : interpolate(low, key(low), high - 1, key(high - 1), seconds);
    return gallop(low, high, guess, [&](std::uint64_t n) { return done(key(n)); });
}

std::uint64_t PenHistory::lowerBound(double seconds) const {
    // With upperBound this gives a half-open range: lowerBound(a) to upperBound(b) covers the
    // times from a to b, both included.
    return search(seconds, false);
}

std::uint64_t PenHistory::upperBound(double seconds) const {
    return search(seconds, true);
}

ColumnSummary::Found PenHistory::extremes(std::uint64_t begin, std::uint64_t end) const {
    // The values looked at lie in a few blocks: find each block once.
    const std::uint64_t sealed = end_ - openValues_.size();
    // Remembers the block last used, so neighbouring samples skip the lookup. Numbers from sealed
    // on are still in the open buffer.
    const PackedBlock* block = nullptr;
    std::uint64_t blockNumber = 0;
    return summary_.extremes(begin, end, [&](std::uint64_t n) {
        if (n >= sealed) return openValues_[n - sealed];
        if (!block || n >> kShift != blockNumber) {
            blockNumber = n >> kShift;
            block = &blocks_[blockNumber - firstBlock_].values;
        }
        return block->at(static_cast<int>(n & (PackedBlock::kSize - 1)));
    });
}

void PenHistory::prefetch(std::uint64_t n) const {
    summary_.prefetch(n);
    const std::uint64_t sealed = end_ - openValues_.size();
    // Dropped numbers are filtered out because the block index would wrap below zero; open samples
    // have no block to fetch.
    if (n < sealed && n >= begin_) {
        const Block& b = blocks_[(n >> kShift) - firstBlock_];
        b.values.prefetch();
    }
}

void PenHistory::dropBeforeTick(std::uint64_t cutoff) {
    std::uint64_t low = begin_;
    std::uint64_t high = end_;
    // Halves by tick to the first sample at or after cutoff; begin_ becomes end_ when all are
    // older.
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (tick(mid) >= cutoff) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    begin_ = low;
    std::uint64_t gone = 0;
    while (!blocks_.empty() && (firstBlock_ + 1) << kShift <= begin_) {
        blocks_.pop_front();
        ++firstBlock_;
        ++gone;
    }
    // Removes one key per freed block in a single erase, which keeps the two containers in step.
    firstKeys_.erase(firstKeys_.begin(), firstKeys_.begin() + static_cast<std::ptrdiff_t>(gone));
    summary_.dropBefore(begin_);
}

void PenHistory::clear() {
    blocks_.clear();
    firstKeys_.clear();
    openValues_.clear();
    openTicks_.clear();
    // Numbering restarts at 0; times_ is left untouched.
    firstBlock_ = begin_ = end_ = 0;
    summary_.clear();
}

std::size_t PenHistory::bytes() const {
    std::size_t total = summary_.bytes() + firstKeys_.size() * sizeof(double) +
                        openValues_.capacity() * sizeof(double) +
                        openTicks_.capacity() * sizeof(std::uint64_t);
    // A block with consecutive ticks has no tick array and adds nothing for it.
    for (const Block& b : blocks_)
        total +=
            sizeof(Block) + b.values.bytes() + (b.ticks ? PackedBlock::kSize * b.tickWidth : 0);
    return total;
}

}  // namespace thermbench::ui
