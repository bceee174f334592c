/*
 * Reads the aggregate processor line of the kernel's statistics and computes the busy share
 * between two such readings. A caller takes one reading, waits, takes another and passes both to
 * busyPercent in that order. Readings that fail come back as an empty optional, so they cannot be
 * mistaken for zero counters. The divisions share one routine that rounds halves to even.
 */
#include "proc_stat.h"

#include <charconv>
#include <fstream>
#include <string>

namespace hostscope {

namespace {

__extension__ typedef unsigned __int128 Wide;  // sums of 64-bit counters cannot overflow it

std::uint64_t elapsed(std::uint64_t before, std::uint64_t after) {
    // Plain unsigned subtraction would wrap a small step back into a number near 2^64.
    return after >= before ? after - before : 0;
}

Wide roundedWideQuotient(Wide numerator, Wide denominator) {
    Wide quotient = numerator / denominator;
    const Wide twiceRemainder = 2 * (numerator % denominator);
    // Comparing twice the remainder avoids fractions: 5 / 2 is a tie on the even 2 and stays 2,
    // while 7 / 2 is a tie on the odd 3 and becomes 4.
    if (twiceRemainder > denominator || (twiceRemainder == denominator && quotient % 2 == 1))
        ++quotient;
    return quotient;
}

}  // namespace

std::optional<CpuTimes> parseProcStat(std::string_view text) {
    std::string_view line;
    while (!text.empty()) {
        const auto end = text.find('\n');
        line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The blank after "cpu" keeps out per-processor lines such as "cpu0".
        if (line.starts_with("cpu ")) break;
        // Cleared so that a last line that does not match is not taken for the aggregate line
        // after the loop.
        line = {};
    }
    if (line.empty()) return std::nullopt;
    line.remove_prefix(4);

    CpuTimes times;
    std::uint64_t* const fields[] = {&times.user,   &times.nice,     &times.system,  &times.idle,
                                     &times.iowait, &times.irq,      &times.softirq, &times.steal,
                                     &times.guest,  &times.guestNice};
    std::size_t parsed = 0;
    for (std::uint64_t* field : fields) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), *field);
        // A number must end at a blank or at the end of the line. "12x", a sign or a value beyond
        // 64 bits discards the whole reading.
        if (error != std::errc{} || (end != line.data() + line.size() && *end != ' ')) {
            return std::nullopt;
        }
        line.remove_prefix(static_cast<std::size_t>(end - line.data()));
        ++parsed;
    }
    if (parsed < 4) return std::nullopt;
    return times;
}

std::optional<CpuTimes> readProcStat(const std::string& path) {
    // A read error (a folder in the file's place) throws from the stream buffer whatever the
    // stream's exception mask: it is no reading, and no exception leaves the component.
    try {
        std::ifstream file(path);
        std::string line;
        // The aggregate line comes first; no need to read the per-processor lines after it.
        while (std::getline(file, line)) {
            if (line.starts_with("cpu ")) return parseProcStat(line);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::int32_t busyPercent(const CpuTimes& before, const CpuTimes& after) {
    const Wide idle = Wide{elapsed(before.idle, after.idle)} + elapsed(before.iowait, after.iowait);
    // guest and guestNice are left out because user and nice already contain them. With 5 ticks
    // idle and 3 in user, 300 / 8 is 37.5, which rounds to 38.
    const Wide total = idle + elapsed(before.user, after.user) + elapsed(before.nice, after.nice) +
                       elapsed(before.system, after.system) + elapsed(before.irq, after.irq) +
                       elapsed(before.softirq, after.softirq) + elapsed(before.steal, after.steal);
    // Two readings within the same tick have no elapsed time, and the division below needs a total
    // above zero.
    if (total == 0) return 0;
    return static_cast<std::int32_t>(roundedWideQuotient(100 * (total - idle), total));
}

std::uint64_t roundedQuotient(std::uint64_t numerator, std::uint64_t denominator) {
    return static_cast<std::uint64_t>(roundedWideQuotient(numerator, denominator));
}

}  // namespace hostscope
