/*
 * Applies one text setting of the form SLOT:SETTING to a simulated board on the bus, or answers a
 * query about it. The slot is resolved first, then queries are matched, then assignments, and
 * whatever is left goes to the fault rule parser. Values are checked before the board is changed,
 * so a malformed setting leaves it as it was and puts the reason in the reply. The helpers at the
 * top turn the board's current settings back into text.
 */
#include "simboard/simulation_settings.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "simboard/fault_rules.h"

namespace simboard {

namespace {

std::optional<SensorModel> modelNamed(std::string_view name) {
    if (name == "KT410") return SensorModel::KT410;
    if (name == "KT420") return SensorModel::KT420;
    if (name == "KT430") return SensorModel::KT430;
    return std::nullopt;
}

std::string durationText(std::chrono::microseconds duration) {
    const auto us = duration.count();
    // Picks the largest unit that divides evenly, so nothing is rounded: 2000000 us gives 2s, but
    // 1500000 us gives 1500ms.
    if (us % 1000000 == 0) return std::to_string(us / 1000000) + "s";
    if (us % 1000 == 0) return std::to_string(us / 1000) + "ms";
    return std::to_string(us) + "us";
}

std::string celsiusText(double celsius) {
    char text[32];
    // The g format drops trailing zeros, so 21.50 is written as 21.5.
    std::snprintf(text, sizeof text, "%.10g", celsius);
    return text;
}

// The rules in force, written as the faults setting takes them; empty for none.
std::string faultsText(const Board::Settings& now) {
    // Rules that are off are left out; two active ones could give fail=1/5; latency=5ms.
    std::string text;
    const auto add = [&text](const std::string& rule) {
        text += (text.empty() ? "" : "; ") + rule;
    };
    if (now.unplug.absent.count() > 0)
        add("unplug=" + durationText(now.unplug.absent) + "/" + durationText(now.unplug.period));
    if (now.failuresOf > 0)
        add("fail=" + std::to_string(now.failures) + "/" + std::to_string(now.failuresOf));
    if (now.latency.count() > 0) add("latency=" + durationText(now.latency));
    return text;
}

SettingResult malformed(std::string& reply, const std::string& why) {
    reply = why;
    return SettingResult::malformed;
}

}  // namespace

SettingResult applySetting(UsbBus& bus, std::string_view setting, std::string& reply) {
    reply.clear();
    const auto colon = setting.find(':');
    int slot = -1;
    if (colon != std::string_view::npos) {
        const auto [end, error] = std::from_chars(setting.data(), setting.data() + colon, slot);
        // The number must run right up to the colon. Both 3x: and an empty slot end up as -1 and
        // are refused by the range check.
        if (error != std::errc{} || end != setting.data() + colon) slot = -1;
    }
    if (slot < 0 || slot >= UsbBus::kDeviceNumbers)
        return malformed(reply, "expected SLOT:SETTING with a slot from 0 to 7");
    const auto board = bus.board(slot);
    // The reply stays empty here, and the rest of the setting is not examined, even if it is
    // malformed.
    if (!board) return SettingResult::noBoard;
    const std::string_view rest = setting.substr(colon + 1);
    const auto equals = rest.find('=');
    const std::string_view name = rest.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : rest.substr(equals + 1);

    if (name.starts_with("alert.") && name.ends_with("?")) {
        // Cuts off the 6 characters of the prefix and the closing question mark: alert.KT410? has
        // 12 characters, so 12 - 7 leaves the 5 of KT410. With nothing between them the name is
        // empty and is refused.
        const auto model = modelNamed(name.substr(6, name.size() - 7));
        if (!model) return malformed(reply, "unknown sensor in " + std::string(name));
        reply = std::string(board->alertActive(*model) ? "1" : "0") +
                (board->alertPinHigh(*model) ? " high" : " low");
        return SettingResult::ok;
    }
    // What the board is set to now, whoever set it.
    if (name == "faults?") {
        reply = faultsText(board->settings());
        return SettingResult::ok;
    }
    if (name == "temperature?") {
        const auto celsius = board->settings().temperature;
        reply = celsius ? celsiusText(*celsius) : "sweep";
        return SettingResult::ok;
    }
    if (name.starts_with("temperature.") && name.ends_with("?")) {
        const auto model = modelNamed(name.substr(12, name.size() - 13));
        if (!model) return malformed(reply, "unknown sensor in " + std::string(name));
        // Relies on the SensorModel values being indexes into sensorTemperature. An empty entry is
        // reported as board.
        const auto celsius = board->settings().sensorTemperature[static_cast<std::size_t>(*model)];
        reply = celsius ? celsiusText(*celsius) : "board";
        return SettingResult::ok;
    }
    if (equals == std::string_view::npos)
        return malformed(reply,
                         "expected SETTING=VALUE, alert.MODEL?, faults?, temperature? or "
                         "temperature.MODEL?");
    if (name == "temperature" || name.starts_with("temperature.")) {
        std::optional<double> celsius;
        // The reset word is sweep for the whole board and board for a single sensor; either one
        // leaves celsius empty, and the setter receives it that way.
        const bool reset = value == (name == "temperature" ? "sweep" : "board");
        if (!reset) {
            celsius = UsbBus::parseTemperature(value);
            if (!celsius) return malformed(reply, "expected a temperature from -200 to 200 C");
        }
        if (name == "temperature") {
            board->setTemperature(celsius);
            return SettingResult::ok;
        }
        const auto model = modelNamed(name.substr(12));
        if (!model) return malformed(reply, "unknown sensor in " + std::string(name));
        board->setSensorTemperature(*model, celsius);
        return SettingResult::ok;
    }
    // A power setting with another value falls through to the fault rule parser at the end.
    if (name == "power" && value == "on") {
        board->powerOn();
        return SettingResult::ok;
    }
    if (name == "faults") {
        // Every rule is checked before the old ones go, so a mistake changes nothing.
        const auto rules = parseFaultRules(value == "none" ? std::string_view{} : value, false);
        if (!rules.error.empty()) return malformed(reply, rules.error);
        clearFaultRules(*board);
        for (const auto& rule : rules.rules)
            applyFaultRule(*board, rule);
        return SettingResult::ok;
    }
    // Unlike faults=, this applies rules without first clearing those in force. The whole of rest
    // is parsed, because the name before the equals sign, such as latency in latency=5ms, is part
    // of the rule.
    const auto rules = parseFaultRules(rest, false);
    if (!rules.error.empty()) return malformed(reply, rules.error);
    for (const auto& rule : rules.rules)
        applyFaultRule(*board, rule);
    return SettingResult::ok;
}

}  // namespace simboard
