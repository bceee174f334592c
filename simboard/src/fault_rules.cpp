/*
 * Reads fault rules such as "2:fail=1/10;3:latency=2ms" and applies them to a board.
 * parseFaultRules() splits the text at semicolons and hands each item to parseRule(), which checks
 * the optional slot, the kind and the kind's own value. The result is either every rule or an
 * error with no rules, so a caller never gets half of a faulty list. Applying and clearing are
 * separate steps that go through the board's setters.
 */
#include "simboard/fault_rules.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "simboard/board.h"
#include "text_fields.h"

namespace simboard {

namespace {

std::optional<std::uint32_t> parseCount(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "3x" parses as 3 and is caught by
    // the end check. Signs and values beyond 32 bits are refused as well.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits "A/B" into its two halves.
std::optional<std::pair<std::string_view, std::string_view>> splitPair(std::string_view text) {
    // Splits at the first slash; for "1/2/3" the second half is "2/3", which the number parsers
    // then refuse.
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, slash), text.substr(slash + 1)};
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// One rule, or the reason it is malformed.
std::optional<FaultRule> parseRule(std::string_view text, bool slotRequired, std::string& why) {
    FaultRule rule;
    const auto colon = text.find(':');
    // A slot is accepted even where it is not required; slotRequired only makes leaving it out an
    // error.
    if (colon != std::string_view::npos) {
        const auto slot = parseCount(trim(text.substr(0, colon)));
        if (!slot || *slot > 7) {
            why = "the slot must be a device number from 0 to 7";
            return std::nullopt;
        }
        rule.slot = static_cast<int>(*slot);
        text = trim(text.substr(colon + 1));
    } else if (slotRequired) {
        why = "expected SLOT:KIND=VALUE";
        return std::nullopt;
    }
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        why = "expected KIND=VALUE with KIND unplug, fail or latency";
        return std::nullopt;
    }
    const std::string_view kind = trim(text.substr(0, equals));
    const std::string_view value = trim(text.substr(equals + 1));
    if (kind == "unplug") {
        rule.kind = FaultRule::Kind::unplug;
        const auto pair = splitPair(value);
        const auto absent = pair ? parseDuration(pair->first) : std::nullopt;
        const auto period = pair ? parseDuration(pair->second) : std::nullopt;
        // A missing slash leaves both values empty and is caught here too. The absence must be
        // shorter than the period: 30ms/300ms passes, 300ms/300ms does not.
        if (!absent || !period || *absent <= std::chrono::microseconds(0) || *period <= *absent) {
            why =
                "expected unplug=DURATION/PERIOD with 0 < DURATION < PERIOD, e.g. "
                "unplug=30ms/300ms";
            return std::nullopt;
        }
        rule.duration = *absent;
        rule.period = *period;
    } else if (kind == "fail") {
        rule.kind = FaultRule::Kind::fail;
        const auto pair = splitPair(value);
        const auto failures = pair ? parseCount(pair->first) : std::nullopt;
        const auto of = pair ? parseCount(pair->second) : std::nullopt;
        // N may be 0 or equal to M, so 0/10 and 10/10 are both valid, but M may not be 0.
        if (!failures || !of || *of == 0 || *failures > *of) {
            why = "expected fail=N/M with 0 <= N <= M and M > 0, e.g. fail=1/10";
            return std::nullopt;
        }
        rule.failures = *failures;
        rule.of = *of;
    } else if (kind == "latency") {
        rule.kind = FaultRule::Kind::latency;
        const auto duration = parseDuration(value);
        if (!duration) {
            why = "expected latency=DURATION, e.g. latency=2ms";
            return std::nullopt;
        }
        rule.duration = *duration;
    } else {
        why = "unknown kind " + quoted(kind) + " (unplug, fail or latency)";
        return std::nullopt;
    }
    return rule;
}

}  // namespace

std::optional<std::chrono::microseconds> parseDuration(std::string_view text) {
    text = trim(text);
    double scale = 0.0;
    // The two-letter units are tested first, because "us" and "ms" also end in "s".
    if (text.ends_with("us")) {
        scale = 1.0;
        text.remove_suffix(2);
    } else if (text.ends_with("ms")) {
        scale = 1e3;
        text.remove_suffix(2);
    } else if (text.ends_with("s")) {
        scale = 1e6;
        text.remove_suffix(1);
    } else {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach right up to the unit, so "2 ms" is refused. from_chars also accepts
    // "inf" and "nan", hence the finite test. The upper limit is one hour in microseconds.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value) || value < 0.0 || value * scale > 3600e6) {
        return std::nullopt;
    }
    // Rounds to whole microseconds: 1.5ms becomes 1500, and 0.4us becomes 0, which is valid as a
    // latency but not as an unplug time.
    return std::chrono::microseconds(std::llround(value * scale));
}

FaultRulesParse parseFaultRules(std::string_view text, bool slotRequired) {
    FaultRulesParse result;
    while (!text.empty()) {
        const auto semicolon = text.find(';');
        // Without a semicolon the position is npos, and substr then takes all the remaining text.
        const std::string_view item = trim(text.substr(0, semicolon));
        text =
            semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
        // Empty items are skipped, so a trailing or doubled semicolon is harmless.
        if (item.empty()) continue;
        std::string why;
        const auto rule = parseRule(item, slotRequired, why);
        if (!rule) {
            // Rules already read are dropped, and the error quotes the item that failed.
            result.rules.clear();
            result.error = quoted(item) + ": " + why;
            return result;
        }
        result.rules.push_back(*rule);
    }
    return result;
}

// The rule's slot is not looked at here; the caller has to pick the matching board.
void applyFaultRule(Board& board, const FaultRule& rule) {
    switch (rule.kind) {
        case FaultRule::Kind::unplug:
            board.setPeriodicUnplug({rule.duration, rule.period});
            break;
        case FaultRule::Kind::fail:
            board.setFailureRate(rule.failures, rule.of);
            break;
        case FaultRule::Kind::latency:
            board.setLatency(rule.duration);
            break;
    }
}

// Sets all three kinds back to zero values. A failure rate of 0 out of 0 cannot come from parsed
// text, where M must be above 0.
void clearFaultRules(Board& board) {
    board.setPeriodicUnplug({});
    board.setFailureRate(0, 0);
    board.setLatency(std::chrono::microseconds(0));
}

}  // namespace simboard
