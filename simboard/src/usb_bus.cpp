#include "simboard/usb_bus.h"

#include "simboard/eeprom_variable.h"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>

namespace simboard {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

UsbBus& UsbBus::process() {
    static UsbBus* bus = [] {
        auto* created = new UsbBus;  // never destroyed: boards may be used during exit
        created->configureFromEnvironment();
        return created;
    }();
    return *bus;
}

void UsbBus::plug(int number, std::shared_ptr<Board> board) {
    if (number < 0 || number >= kDeviceNumbers) return;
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

std::shared_ptr<Board> UsbBus::board(int number) const {
    if (number < 0 || number >= kDeviceNumbers) return nullptr;
    std::lock_guard lock(mutex_);
    return boards_[number];
}

bool UsbBus::present(int number) const {
    const auto found = board(number);
    return found && found->plugged();
}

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
    const std::string copy(trim(text));
    if (copy.empty()) return std::nullopt;
    char* end = nullptr;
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

void UsbBus::configureFromEnvironment() {
    clear();
    const char* boards = std::getenv(kBoardsVariable);
    if (boards == nullptr) return;
    const auto numbers = parseDeviceNumbers(boards);
    if (!numbers) return;
    const auto eeprom = eepromFromEnvironment();
    if (!eeprom) return;
    const char* temperatureText = std::getenv(kTemperatureVariable);
    const char* latencyText = std::getenv(kLatencyVariable);
    const auto temperature = temperatureText ? parseTemperature(temperatureText) : std::nullopt;
    const auto latency = latencyText ? parseLatency(latencyText) : std::nullopt;
    for (int number : *numbers) {
        auto board = std::make_shared<Board>();
        eeprom->applyTo(*board);
        if (temperature) board->ambient().fix(*temperature);
        if (latency) board->setLatency(std::chrono::microseconds(*latency));
        board->powerOn();  // the first conversion sees the configured temperature
        plug(number, std::move(board));
    }
}

}  // namespace simboard
