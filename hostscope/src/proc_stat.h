// Processor usage on Linux: the busy share of all processor time between two readings of the
// aggregate "cpu" line of /proc/stat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hostscope {

// Ticks since boot, in the order of the line. guest is already inside user and guestNice
// inside nice.
struct CpuTimes {
    std::uint64_t user = 0;
    std::uint64_t nice = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
    std::uint64_t iowait = 0;
    std::uint64_t irq = 0;
    std::uint64_t softirq = 0;
    std::uint64_t steal = 0;
    std::uint64_t guest = 0;
    std::uint64_t guestNice = 0;
};

// The aggregate line of /proc/stat text; older kernels give fewer than ten fields, the missing
// ones are 0, but user, nice, system and idle must be there.
std::optional<CpuTimes> parseProcStat(std::string_view text);
std::optional<CpuTimes> readProcStat(const std::string& path);

// Whole percent, halves to even. A counter that went backwards counts as no time, and no time at
// all gives 0.
std::int32_t busyPercent(const CpuTimes& before, const CpuTimes& after);

// numerator / denominator rounded to the nearest whole number, halves to even; denominator > 0.
std::uint64_t roundedQuotient(std::uint64_t numerator, std::uint64_t denominator);

}  // namespace hostscope
