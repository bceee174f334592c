// Faults a user or a script can put on simulated boards without code, in the text form of
// BRIDGELINK_SIM_FAULTS: rules separated by ';', each SLOT:KIND=VALUE, e.g.
//   1:unplug=30ms/300ms   board 1 absent for 30 ms of every 300 ms (a power cycle each time)
//   0:fail=1/10           1 of every 10 transfers of board 0 stalls
//   0:latency=2ms         every transfer of board 0 takes 2 ms
// Durations are a number with "us", "ms" or "s".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simboard {

class Board;

struct FaultRule {
    enum class Kind { unplug, fail, latency };

    int slot = -1;  // device number; -1 when the rule was written without one
    Kind kind = Kind::latency;
    std::chrono::microseconds duration{0};  // unplug: time absent; latency: per transfer
    std::chrono::microseconds period{0};    // unplug
    std::uint32_t failures = 0;             // fail: this many ...
    std::uint32_t of = 0;                   // ... of every this many transfers

    bool operator==(const FaultRule&) const = default;
};

struct FaultRulesParse {
    std::vector<FaultRule> rules;
    std::string error;  // names the rule that is malformed and says what was expected
};

// "30ms", "0.5s", "250us": up to one hour; nullopt when malformed.
std::optional<std::chrono::microseconds> parseDuration(std::string_view text);

// The rules of BRIDGELINK_SIM_FAULTS. With slotRequired false, "KIND=VALUE" rules without a
// slot are taken too (for one board, as a script sets them). An empty text has no rules.
FaultRulesParse parseFaultRules(std::string_view text, bool slotRequired = true);

// Puts one rule on a board, replacing an earlier rule of its kind.
void applyFaultRule(Board& board, const FaultRule& rule);
// Takes every rule off a board.
void clearFaultRules(Board& board);

}  // namespace simboard
