// The class CPU: samples the processor usage and keeps the mean of each group of four samples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hostscope/classes.h"
#include "object.h"
#include "proc_stat.h"

namespace hostscope {

// Where the readings come from.
class UsageSource {
  public:
    virtual ~UsageSource() = default;
    // Takes the reading that the first usage is measured from.
    virtual void start() = 0;
    // Percent busy since the previous reading; nothing when no usage can be measured.
    virtual std::optional<std::int32_t> read() = 0;
};

// Readings of /proc/stat, or of another file in its format.
class ProcStatSource final : public UsageSource {
  public:
    explicit ProcStatSource(std::string path = "/proc/stat");
    void start() override;
    std::optional<std::int32_t> read() override;

  private:
    std::string path_;
    std::optional<CpuTimes> previous_;
};

class CPU final : public Object<CPU, CPUInterface, Dispatch, Unknown> {
  public:
    CPU();
    explicit CPU(std::unique_ptr<UsageSource> source);

    Result CPUGetCPUUsageAverage(std::uint8_t* average) override;
    Result CPUGetCPUUsage(std::int32_t* usage) override;

    Result idOfName(const char* name, DispatchId* id) override;
    Result invoke(DispatchId id, const Variant* arguments, std::uint32_t argumentCount,
                  Variant* result) override;

  private:
    void CPUStartStats();
    void CPUAddSample(std::uint8_t sample);

    std::unique_ptr<UsageSource> source_;
    std::uint8_t average_ = 0;
    std::uint8_t sampleCount_ = 0;
    std::int16_t sampleTotal_ = 0;
};

}  // namespace hostscope
