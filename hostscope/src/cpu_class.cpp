/*
 * Measures processor usage on demand and offers it through direct methods and through late-bound
 * calls by name. Construction takes a baseline reading; each successful CPUGetCPUUsage returns the
 * usage since the previous reading and feeds it to the average, which CPUGetCPUUsageAverage only
 * hands out.
 */
#include "cpu_class.h"

#include <utility>

namespace hostscope {

namespace {

// Position fixes the identifiers, 1 and 2 here, so reordering the entries changes what a client's
// stored identifier calls.
constexpr Method<CPU> kMethods[] = {
    {"CPUGetCPUUsageAverage", callGetter<CPU, std::uint8_t, &CPU::CPUGetCPUUsageAverage>},
    {"CPUGetCPUUsage", callGetter<CPU, std::int32_t, &CPU::CPUGetCPUUsage>},
};

constexpr std::uint8_t kGroupSize = 4;

}  // namespace

ProcStatSource::ProcStatSource(std::string path) : path_(std::move(path)) {}

void ProcStatSource::start() {
    previous_ = readProcStat(path_);
}

std::optional<std::int32_t> ProcStatSource::read() {
    const auto now = readProcStat(path_);
    // A failed reading leaves previous_ alone, so the next good one covers the longer interval.
    if (!now) return std::nullopt;
    // Without an earlier reading there is no interval to measure; this one starts it.
    const auto before = std::exchange(previous_, now);
    if (!before) return std::nullopt;
    return busyPercent(*before, *now);
}

CPU::CPU() : CPU(std::make_unique<ProcStatSource>()) {}

CPU::CPU(std::unique_ptr<UsageSource> source) : source_(std::move(source)) {
    CPUStartStats();
}

void CPU::CPUStartStats() {
    source_->start();
}

// Samples 10, 20, 30 and 40 total 100 and set the average to 25, then a new group starts. The
// average stays 0 until the first group is full. Four samples total at most 1020, which fits
// sampleTotal_.
void CPU::CPUAddSample(std::uint8_t sample) {
    ++sampleCount_;
    sampleTotal_ = static_cast<std::int16_t>(sampleTotal_ + sample);
    if (sampleCount_ < kGroupSize) return;
    average_ = static_cast<std::uint8_t>(
        roundedQuotient(static_cast<std::uint64_t>(sampleTotal_), kGroupSize));
    sampleCount_ = 0;
    sampleTotal_ = 0;
}

Result CPU::CPUGetCPUUsageAverage(std::uint8_t* average) {
    if (!average) return kInvalidArgument;
    *average = average_;
    return kOk;
}

Result CPU::CPUGetCPUUsage(std::int32_t* usage) {
    if (!usage) return kInvalidArgument;
    const auto reading = source_->read();
    if (!reading) return kUnavailable;
    // The sample is stored in eight bits, so a value outside them is refused before it can reach
    // the average.
    if (*reading < 0 || *reading > 255) return kOverflow;
    CPUAddSample(static_cast<std::uint8_t>(*reading));
    *usage = *reading;
    return kOk;
}

Result CPU::idOfName(const char* name, DispatchId* id) {
    return idOfNameIn(kMethods, name, id);
}

Result CPU::invoke(DispatchId id, const Variant*, std::uint32_t argumentCount, Variant* result) {
    return invokeIn(kMethods, *this, id, argumentCount, result);
}

}  // namespace hostscope
