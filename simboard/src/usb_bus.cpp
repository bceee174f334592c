/*
 * Keeps simulated boards in numbered slots behind one mutex and can fill them from environment
 * variables. The process-wide bus does this on first use, and boards can also be plugged and
 * removed by hand. Configuration parses and checks the variables first and builds boards only
 * afterwards, so a refused value leaves the bus empty with the reason in problem_. The parsers are
 * strict: one bad item refuses the whole text.
 */
#include "simboard/usb_bus.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>

#include "simboard/eeprom_variable.h"
#include "simboard/fault_rules.h"
#include "text_fields.h"

namespace simboard {

UsbBus& UsbBus::process() {
    // The initializer of a function-local static runs once, even when several threads arrive
    // together, so the environment is read at the first call and not again by later ones.
    static UsbBus* bus = [] {
        auto* created = new UsbBus;  // never destroyed: boards may be used during exit
        created->configureFromEnvironment();
        return created;
    }();
    return *bus;
}

std::string UsbBus::slotSerial(int number) {
    return "SIM" + std::to_string(number);
}

// A number out of range is ignored, and a null board empties the slot. A board without a serial
// number gets one from its slot, so slot 3 gives SIM3.
void UsbBus::plug(int number, std::shared_ptr<Board> board) {
    if (number < 0 || number >= kDeviceNumbers) return;
    if (board && board->serialNumber().empty()) board->setSerialNumber(slotSerial(number));
    std::lock_guard lock(mutex_);
    boards_[number] = std::move(board);
}

void UsbBus::remove(int number) {
    plug(number, nullptr);
}

void UsbBus::clear() {
    std::lock_guard lock(mutex_);
    boards_.fill(nullptr);
}

// Hands out shared ownership, so a caller's board stays alive when the slot is emptied or refilled
// meanwhile.
std::shared_ptr<Board> UsbBus::board(int number) const {
    if (number < 0 || number >= kDeviceNumbers) return nullptr;
    std::lock_guard lock(mutex_);
    return boards_[number];
}

bool UsbBus::present(int number) const {
    const auto found = board(number);
    return found && found->plugged();
}

// Keeps the order of the text, because temperatures are matched to boards by position. "3, 1"
// gives {3, 1}; "1,", "1,,3", "1x" and "1,1" are all refused.
std::optional<std::vector<int>> UsbBus::parseDeviceNumbers(std::string_view text) {
    std::vector<int> numbers;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        int number = -1;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), number);
        if (item.empty() || error != std::errc{} || end != item.data() + item.size() ||
            number < 0 || number >= kDeviceNumbers) {
            return std::nullopt;
        }
        for (int seen : numbers) {
            if (seen == number) return std::nullopt;
        }
        numbers.push_back(number);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return numbers;
}

std::optional<double> UsbBus::parseTemperature(std::string_view text) {
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(trim(text));
    if (copy.empty()) return std::nullopt;
    char* end = nullptr;
    // The range test below is written negated so that NaN, which fails every comparison, is
    // refused too.
    const double value = std::strtod(copy.c_str(), &end);
    // The sensors span -128 to +127.75 C; outside that the register saturates anyway.
    if (*end != '\0' || !(value >= -200.0 && value <= 200.0)) return std::nullopt;
    return value;
}

std::optional<long> UsbBus::parseLatency(std::string_view text) {
    text = trim(text);
    long value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0 ||
        value > 10'000'000) {
        return std::nullopt;
    }
    return value;
}

// A single value serves all boards: "25" for three boards gives {25, 25, 25}. Otherwise the count
// must match, so "20,30" for three boards is refused.
std::optional<std::vector<double>> UsbBus::parseTemperatures(std::string_view text,
                                                             std::size_t boards) {
    std::vector<double> values;
    while (true) {
        const auto comma = text.find(',');
        const auto value = parseTemperature(text.substr(0, comma));
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    if (values.size() == 1) values.resize(boards, values.front());
    if (values.size() != boards) return std::nullopt;
    return values;
}

std::string UsbBus::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

void UsbBus::configureFromEnvironment() {
    clear();
    // Takes mutex_ itself, like clear() and plug(), so the code here holds the lock only in short
    // scopes and never around these calls.
    const auto refuse = [this](const char* variable, std::string_view value, const char* why) {
        std::lock_guard lock(mutex_);
        problem_ = std::string(variable) + "=\"" + std::string(value) + "\" is refused: " + why;
    };
    {
        std::lock_guard lock(mutex_);
        problem_.clear();
    }
    const char* boards = std::getenv(kBoardsVariable);
    if (boards == nullptr || *boards == '\0') return;
    const auto numbers = parseDeviceNumbers(boards);
    if (!numbers) {
        return refuse(kBoardsVariable, boards,
                      "expected distinct device numbers from 0 to 7, such as 0 or 1,3");
    }
    // An empty variable counts as unset, as the shell's VAR= prefix is usually meant.
    const auto given = [](const char* variable) -> const char* {
        const char* text = std::getenv(variable);
        return text != nullptr && *text != '\0' ? text : nullptr;
    };
    std::optional<std::vector<double>> temperatures;
    if (const char* text = given(kTemperatureVariable)) {
        temperatures = parseTemperatures(text, numbers->size());
        if (!temperatures) {
            return refuse(kTemperatureVariable, text,
                          "expected a temperature in degrees Celsius from -200 to 200, or a "
                          "comma list with one per board of BRIDGELINK_SIM");
        }
    }
    std::optional<long> latency;
    if (const char* text = given(kLatencyVariable)) {
        latency = parseLatency(text);
        if (!latency) {
            return refuse(kLatencyVariable, text, "expected whole microseconds from 0 to 10000000");
        }
    }
    FaultRulesParse faults;
    if (const char* text = given(kFaultsVariable)) {
        faults = parseFaultRules(text);
        if (!faults.error.empty()) return refuse(kFaultsVariable, text, faults.error.c_str());
        // A rule for a board that is not listed would never be applied, so it is refused: with
        // boards 1,3 a rule for slot 2 stops the setup.
        for (const auto& rule : faults.rules) {
            if (std::find(numbers->begin(), numbers->end(), rule.slot) == numbers->end()) {
                const std::string why =
                    "board " + std::to_string(rule.slot) + " is not in BRIDGELINK_SIM";
                return refuse(kFaultsVariable, text, why.c_str());
            }
        }
    }
    std::string eepromProblem;
    const auto eeprom = eepromFromEnvironment(eepromProblem);
    if (!eeprom) {
        return refuse(kEepromVariable, std::getenv(kEepromVariable), eepromProblem.c_str());
    }
    // No variable can be refused from here on. Position i links number and temperature: boards
    // "3,1" with "20,30" put 20 on board 3 and 30 on board 1.
    for (std::size_t i = 0; i < numbers->size(); ++i) {
        auto board = std::make_shared<Board>();
        eeprom->applyTo(*board);
        if (temperatures) board->ambient().fix((*temperatures)[i]);
        if (latency) board->setLatency(std::chrono::microseconds(*latency));
        for (const auto& rule : faults.rules) {
            if (rule.slot == (*numbers)[i]) applyFaultRule(*board, rule);
        }
        board->powerOn();  // the first conversion sees the configured temperature
        // Plugged last, so other threads find the board on the bus only once it is configured and
        // powered.
        plug((*numbers)[i], std::move(board));
    }
}

}  // namespace simboard
