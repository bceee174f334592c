/*
 * Drives CPU objects with known readings and checks the usage values, averages and result codes
 * that come back. The first tests queue readings in a Script shared with a ScriptedSource, so the
 * averaging can be checked apart from the system's own counters. The next ones feed text straight
 * to parseProcStat and busyPercent. The last two join both halves through a temporary stat file
 * rewritten between calls; creating the object takes the starting reading, so the state of the
 * file at that moment matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "cpu_class.h"
#include "proc_stat.h"
#include "test_support.h"

namespace hostscope {
namespace {

// Readings handed out in order; nothing stands for a reading that could not be taken.
struct Script {
    std::deque<std::optional<std::int32_t>> readings;
    int starts = 0;
};

class ScriptedSource final : public UsageSource {
  public:
    explicit ScriptedSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    void start() override { ++script_->starts; }
    std::optional<std::int32_t> read() override {
        // A reading must have been queued, because front() on an empty deque is undefined. The
        // value is copied out before pop_front() destroys the element.
        const auto reading = script_->readings.front();
        script_->readings.pop_front();
        return reading;
    }

  private:
    // Shared, because the CPU takes over the source while the test still has to queue readings and
    // look at the start count.
    std::shared_ptr<Script> script_;
};

struct ScriptedCpu {
    // Must stay declared before cpu: members are initialised in declaration order, and the
    // initialiser of cpu passes this pointer on.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Ref<CPU> cpu{new CPU(std::make_unique<ScriptedSource>(script))};

    // Queues one reading and asks for it at once, so the queue does not run dry. Tests that do not
    // care about the value leave usage null, and a local variable takes it.
    Result sample(std::optional<std::int32_t> reading, std::int32_t* usage = nullptr) {
        script->readings.push_back(reading);
        std::int32_t ignored = -1;
        return cpu->CPUGetCPUUsage(usage ? usage : &ignored);
    }
    int average() {
        // 0xEE is 238, an average that no test here expects, so a call that reports success
        // without writing the value is noticed.
        std::uint8_t value = 0xEE;
        EXPECT_EQ(cpu->CPUGetCPUUsageAverage(&value), kOk);
        return value;
    }
};

TEST(HostscopeCpuTest, AverageOfEachGroupOfFourRoundsHalvesToEven) {
    // A tie goes to the even neighbour: 1 + 2 + 3 + 4 is 10, and 10 / 4 = 2.5 gives 2, while 1 + 2
    // + 3 + 8 gives 3.5 and so 4. Other fractions go to the nearest number: 7 / 4 = 1.75 gives 2.
    // Four times 255 is 1020, so the sum cannot be kept in a byte.
    const struct {
        std::int32_t samples[4];
        int average;
    } cases[] = {
        {{1, 2, 3, 4}, 2}, {{1, 2, 3, 8}, 4},           {{0, 0, 0, 2}, 0},
        {{2, 2, 3, 3}, 2}, {{3, 3, 4, 4}, 4},           {{1, 1, 1, 4}, 2},
        {{0, 0, 1, 0}, 0}, {{255, 255, 255, 255}, 255}, {{100, 0, 100, 0}, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.samples));
        ScriptedCpu cpu;
        EXPECT_EQ(cpu.script->starts, 1);  // creating the object starts the statistic
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(cpu.average(), 0) << "before sample " << i + 1;
            std::int32_t usage = -1;
            ASSERT_EQ(cpu.sample(c.samples[i], &usage), kOk);
            EXPECT_EQ(usage, c.samples[i]);
        }
        EXPECT_EQ(cpu.average(), c.average);
        EXPECT_EQ(cpu.script->starts, 1);
    }
}

TEST(HostscopeCpuTest, EachGroupReplacesTheAverage) {
    ScriptedCpu cpu;
    for (const int sample : {10, 20, 30, 40})
        cpu.sample(sample);
    EXPECT_EQ(cpu.average(), 25);
    for (int i = 0; i < 3; ++i) {
        // Groups do not slide. A window over the last four samples would hold 20, 30, 40 and 1 now
        // and give 22.75, but the old 25 has to stand until the eighth sample.
        cpu.sample(1);
        EXPECT_EQ(cpu.average(), 25) << "sample " << 5 + i;
    }
    cpu.sample(1);
    EXPECT_EQ(cpu.average(), 1);  // samples 5 to 8 alone
}

TEST(HostscopeCpuTest, FailedReadingsLeaveTheSamplesAsTheyWere) {
    ScriptedCpu cpu;
    std::int32_t usage = 7;
    EXPECT_EQ(cpu.sample(1), kOk);
    EXPECT_EQ(cpu.sample(256, &usage), kOverflow);
    EXPECT_EQ(cpu.sample(2), kOk);
    EXPECT_EQ(cpu.sample(-1, &usage), kOverflow);
    EXPECT_EQ(cpu.sample(std::nullopt, &usage), kUnavailable);
    EXPECT_EQ(cpu.sample(3), kOk);
    EXPECT_EQ(usage, 7);
    EXPECT_EQ(cpu.average(), 0);  // three samples so far, not six
    EXPECT_EQ(cpu.sample(4), kOk);
    EXPECT_EQ(cpu.average(), 2);  // 10 / 4
}

TEST(HostscopeCpuTest, ObjectsSampleIndependently) {
    ScriptedCpu first, second;
    for (int i = 0; i < 4; ++i)
        first.sample(40);
    second.sample(80);
    second.sample(80);
    EXPECT_EQ(first.average(), 40);
    EXPECT_EQ(second.average(), 0);
    second.sample(80);
    second.sample(80);
    EXPECT_EQ(second.average(), 80);
    EXPECT_EQ(first.average(), 40);
}

// Builds the aggregate line in the field order of /proc/stat; counters left out are 0. The longest
// line is 5 characters of label, ten numbers of 20 digits, 9 spaces and a newline, 215 in all, so
// the buffer also has room for the terminator.
std::string statLine(std::uint64_t user, std::uint64_t nice, std::uint64_t system,
                     std::uint64_t idle, std::uint64_t iowait = 0, std::uint64_t irq = 0,
                     std::uint64_t softirq = 0, std::uint64_t steal = 0, std::uint64_t guest = 0,
                     std::uint64_t guestNice = 0) {
    char line[256];
    std::snprintf(line, sizeof line, "cpu  %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu\n",
                  static_cast<unsigned long long>(user), static_cast<unsigned long long>(nice),
                  static_cast<unsigned long long>(system), static_cast<unsigned long long>(idle),
                  static_cast<unsigned long long>(iowait), static_cast<unsigned long long>(irq),
                  static_cast<unsigned long long>(softirq), static_cast<unsigned long long>(steal),
                  static_cast<unsigned long long>(guest),
                  static_cast<unsigned long long>(guestNice));
    return line;
}

TEST(HostscopeProcStatTest, BusyShareBetweenTwoReadings) {
    // In the last case busy time is half + (half - 1), and idle time with iowait is the same. Each
    // is 2^64 - 1 and still fits in 64 bits, but their total does not, and the share must come out
    // as 50 all the same.
    const std::uint64_t half = 1ULL << 63;
    // The result is the growth of busy time over the growth of total time: user and idle both up
    // by 100 give 100 / 200, or 50. Guest time is already part of user, so counting it again would
    // turn 50 / 100 into 100 / 150. Ties go to the even number: 1 / 8 is 12.5 and gives 12, 3 / 8
    // is 37.5 and gives 38.
    const struct {
        const char* what;
        std::string before, after;
        std::int32_t percent;
    } cases[] = {
        {"user against idle", statLine(100, 0, 100, 1000), statLine(200, 0, 100, 1100), 50},
        {"guest is inside user", statLine(0, 0, 0, 0), statLine(50, 0, 0, 50, 0, 0, 0, 0, 50), 50},
        {"guest_nice is inside nice", statLine(0, 0, 0, 0),
         statLine(0, 30, 0, 70, 0, 0, 0, 0, 0, 30), 30},
        {"iowait is idle", statLine(0, 0, 0, 0), statLine(0, 0, 25, 0, 75), 25},
        {"irq, softirq and steal are busy", statLine(0, 0, 0, 0),
         statLine(0, 0, 0, 60, 0, 10, 10, 20), 40},
        {"a counter going back counts as no time", statLine(0, 0, 0, 1000), statLine(10, 0, 0, 10),
         100},
        {"no time at all", statLine(5, 5, 5, 5), statLine(5, 5, 5, 5), 0},
        {"12.5 to even", statLine(0, 0, 0, 0), statLine(1, 0, 0, 7), 12},
        {"37.5 to even", statLine(0, 0, 0, 0), statLine(3, 0, 0, 5), 38},
        {"2.5 to even", statLine(0, 0, 0, 0), statLine(1, 0, 0, 39), 2},
        {"older kernels give four fields", "cpu  10 0 10 80\n", "cpu  20 0 20 160\n", 20},
        {"counters near the 64-bit limit", statLine(0, 0, 0, 0),
         statLine(half, 0, 0, half, half - 1, half - 1), 50},
    };
    for (const auto& c : cases) {
        const auto before = parseProcStat(c.before);
        const auto after = parseProcStat(c.after);
        ASSERT_TRUE(before && after) << c.what;
        EXPECT_EQ(busyPercent(*before, *after), c.percent) << c.what;
    }
}

TEST(HostscopeProcStatTest, MalformedStatisticsAreRefused) {
    // The number of twenty nines is above the 64-bit limit of 18446744073709551615 and has to be
    // refused, not wrapped or clipped.
    const char* cases[] = {
        "",
        "cpu0 1 2 3 4\n",     // no aggregate line
        "cpu  1 2 3\n",       // idle missing
        "cpu  1 2 x 4\n",     // not a number
        "cpu  1 2 -3 4\n",    // negative
        "cpu  1 2 3 4 5x\n",  // trailing garbage
        "cpu  1 2 3 99999999999999999999 5\n",
    };
    for (const char* text : cases)
        EXPECT_FALSE(parseProcStat(text)) << text;
    EXPECT_TRUE(parseProcStat("intr 1 2\ncpu  1 2 3 4\ncpu0 1 2 3 4\n"));
}

TEST(HostscopeProcStatTest, ObjectMeasuresFromItsCreation) {
    hostscopetest::TempDir dir;
    const std::string stat = dir / "stat";
    hostscopetest::writeFile(stat, statLine(100, 0, 0, 100) + "cpu0 1 2 3 4\nintr 5\n");
    Ref<CPU> cpu(new CPU(std::make_unique<ProcStatSource>(stat)));

    hostscopetest::writeFile(stat, statLine(130, 0, 0, 110));
    std::int32_t usage = -1;
    ASSERT_EQ(cpu->CPUGetCPUUsage(&usage), kOk);
    // User time grew by 30 and idle time by 10 since the object was created: 30 / 40 is 75
    // percent.
    EXPECT_EQ(usage, 75);
    ASSERT_EQ(cpu->CPUGetCPUUsage(&usage), kOk);
    EXPECT_EQ(usage, 0);

    // A missing file is reported, and the next reading measures from the last good one.
    std::filesystem::remove(stat);
    EXPECT_EQ(cpu->CPUGetCPUUsage(&usage), kUnavailable);
    hostscopetest::writeFile(stat, statLine(140, 0, 0, 150));
    ASSERT_EQ(cpu->CPUGetCPUUsage(&usage), kOk);
    EXPECT_EQ(usage, 20);

    std::uint8_t average = 0;
    // The fourth good reading completes the group. It is 0 because the file has not changed since
    // the last one; the failed reading took no place in the group.
    ASSERT_EQ(cpu->CPUGetCPUUsage(&usage), kOk);
    cpu->CPUGetCPUUsageAverage(&average);
    EXPECT_EQ(average, 24);  // (75 + 0 + 20 + 0) / 4 = 23.75
}

TEST(HostscopeProcStatTest, WithoutAFirstReadingTheNextOneStartsTheInterval) {
    hostscopetest::TempDir dir;
    const std::string stat = dir / "stat";
    Ref<CPU> cpu(new CPU(std::make_unique<ProcStatSource>(stat)));
    std::int32_t usage = -1;
    EXPECT_EQ(cpu->CPUGetCPUUsage(&usage), kUnavailable);
    hostscopetest::writeFile(stat, statLine(0, 0, 0, 0));
    // This reading is valid, but there is no earlier one to compare it with. It becomes the
    // starting point, and the next call measures 10 busy out of 40 from it.
    EXPECT_EQ(cpu->CPUGetCPUUsage(&usage), kUnavailable);
    hostscopetest::writeFile(stat, statLine(10, 0, 0, 30));
    ASSERT_EQ(cpu->CPUGetCPUUsage(&usage), kOk);
    EXPECT_EQ(usage, 25);
}

}  // namespace
}  // namespace hostscope
