/*
 * Turns monitor readings and raw register values into text. watchHeader and watchLine share the
 * column order of watchColumns, which pairs names and values by position, so a change to one needs
 * the same change in the other. For the register dump, decode splits a raw value into named
 * fields, each with a plain and a JSON form, and dumpText and dumpJson pick the form they need.
 * Lines are returned as strings with their newline; nothing is written out here.
 */
#include "readings_format.h"

#include <cstdio>
#include <ctime>

namespace thermctl {

using namespace thermbench;

namespace {

// Cuts the result to 127 characters. The values go through C varargs, so a std::string must be
// passed as c_str().
std::string format(const char* pattern, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// Indexed by register pointer, so the order is that of the pointer numbers, and a dump may only
// hold pointers 0 to 5.
const char* const kRegisterNames[] = {"temperature", "config1", "thyst", "oti", "adc", "config2"};

// Fault queue (bits 4..3): consecutive faults before the output changes.
constexpr int kFaultQueue[] = {1, 2, 4, 6};

struct Field {
    std::string name;
    std::string text;  // as printed
    std::string json;  // as a JSON value
};

// Expects raw as RegisterDump holds it, with a two-byte register's first byte in the high half.
std::vector<Field> decode(int pointer, std::int32_t raw) {
    switch (pointer) {
        case TemperatureRegister: {
            // The reading sits in the upper ten bits: 0x1900 >> 6 passes 100 to the conversion.
            const double celsius = temperatureFromField(raw >> 6);
            return {{"temperature_c", format("%.2f °C", celsius), format("%.2f", celsius)}};
        }
        case ThystRegister:
        case OtiRegister: {
            // Setpoints use the upper nine bits, one fewer than the temperature: 0x2800 >> 7 gives
            // 80.
            const double celsius = setpointFromField(raw >> 7);
            return {{"setpoint_c", format("%.1f °C", celsius), format("%.1f", celsius)}};
        }
        case AdcRegister: {
            const int code = raw >> 6;
            const double volts = adcVolts(code);
            return {{"code", std::to_string(code), std::to_string(code)},
                    {"volts", format("%.4f V", volts), format("%.4f", volts)}};
        }
        case Configuration1Register: {
            const bool shutdown = raw & 0x01;
            const char* mode = raw & 0x02 ? "interrupt" : "comparator";
            const char* polarity = raw & 0x04 ? "active-high" : "active-low";
            // For 0x5A, bits 4..3 are 3, which selects 6 faults, and bits 7..5 are 2, the channel.
            // Bit 1 is set and bits 0 and 2 are clear: interrupt mode, not shut down, active-low.
            // The mask keeps the index within the table's four entries.
            const int faults = kFaultQueue[(raw >> 3) & 0x03];
            const int channel = (raw >> 5) & 0x07;
            return {{"shutdown", shutdown ? "1" : "0", shutdown ? "true" : "false"},
                    {"mode", mode, format("\"%s\"", mode)},
                    {"polarity", polarity, format("\"%s\"", polarity)},
                    {"fault_queue", std::to_string(faults), std::to_string(faults)},
                    {"channel", std::to_string(channel), std::to_string(channel)}};
        }
        default: {  // Configuration 2
            const bool test1 = raw & 0x40;
            const bool convst = raw & 0x80;
            return {{"test1", test1 ? "1" : "0", test1 ? "true" : "false"},
                    {"convst_mode", convst ? "1" : "0", convst ? "true" : "false"}};
        }
    }
}

std::string rawText(int pointer, std::int32_t raw) {
    return isTwoByteRegister(pointer) ? format("0x%04X", raw) : format("0x%02X", raw);
}

}  // namespace

std::optional<WatchFormat> parseWatchFormat(std::string_view text) {
    if (text == "tsv") return WatchFormat::tsv;
    if (text == "csv") return WatchFormat::csv;
    if (text == "json") return WatchFormat::json;
    return std::nullopt;
}

std::string isoLocalTime(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    // floor rounds down even before 1970, where a plain cast would round towards zero: -0.5 s
    // becomes second -1 plus 500 ms, so the milliseconds stay within 0 to 999.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
    const std::time_t whole = seconds.count();
    std::tm local{};
    localtime_r(&whole, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60;  // minutes east of UTC
    // The sign is printed apart from the digits, so the division works on the magnitude: -210
    // minutes gives "-03:30".
    const long magnitude = offset < 0 ? -offset : offset;
    return format("%s.%03d%c%02ld:%02ld", date, static_cast<int>(millis.count()),
                  offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// A sensor with neither one nor four analog inputs gets the six common columns only.
std::vector<std::string> watchColumns(const SensorInfo& sensor) {
    std::vector<std::string> columns{"time",    "seconds", "temperature_c",
                                     "thyst_c", "oti_c",   "oti_active"};
    if (sensor.analogInputs == 1) columns.emplace_back("ain_v");
    for (int i = 1; i <= 4 && sensor.analogInputs == 4; ++i)
        columns.push_back("ain" + std::to_string(i) + "_v");
    return columns;
}

std::string watchHeader(WatchFormat format, const SensorInfo& sensor) {
    if (format == WatchFormat::json) return {};
    const char separator = format == WatchFormat::csv ? ',' : '\t';
    const auto columns = watchColumns(sensor);
    // Only the TSV header is marked with "# "; a CSV header starts directly with the first column
    // name.
    std::string line = format == WatchFormat::tsv ? "# " : "";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) line += separator;
        line += columns[i];
    }
    return line + '\n';
}

std::string watchLine(WatchFormat outputFormat, const WatchRecord& record) {
    const MonitorReading& r = record.reading;
    const SensorInfo& sensor = sensorInfo(r.model);
    // These six values follow the first six names in watchColumns, and the inputs come after them.
    // A parameter called format would hide the helper used here.
    std::vector<std::string> values{isoLocalTime(record.time),     format("%.3f", record.seconds),
                                    format("%.2f", r.temperature), format("%.1f", r.thyst),
                                    format("%.1f", r.oti),         std::to_string(r.otiActive)};
    for (const auto& volts : r.ain) {
        if (volts) values.push_back(format("%.2f", *volts));
    }
    if (outputFormat != WatchFormat::json) {
        const char separator = outputFormat == WatchFormat::csv ? ',' : '\t';
        std::string line;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) line += separator;
            line += values[i];
        }
        return line + '\n';
    }
    const auto columns = watchColumns(sensor);
    // The time is the one value that needs quotes, so it is written here and the loop below starts
    // at 1. Board and sensor name appear in JSON only.
    std::string line = "{\"time\":\"" + values[0] + "\",\"board\":" + std::to_string(record.board) +
                       ",\"sensor\":\"" + std::string(sensor.name) + "\"";
    for (std::size_t i = 1; i < values.size() && i < columns.size(); ++i) {
        std::string value = values[i];
        // The shared list holds "1" or "0", which suits TSV and CSV; JSON gets a real boolean.
        if (columns[i] == "oti_active") value = r.otiActive ? "true" : "false";
        line += ",\"" + columns[i] + "\":" + value;
    }
    return line + "}\n";
}

std::string dumpText(const std::vector<RegisterDump>& registers) {
    std::string text;
    for (const auto& reg : registers) {
        std::string line = format("%-12s%d  %-8s", kRegisterNames[reg.pointer], reg.pointer,
                                  rawText(reg.pointer, reg.raw).c_str());
        const auto fields = decode(reg.pointer, reg.raw);
        // A lone temperature or setpoint is printed bare, as its register name already says what
        // it is. The ADC register has two fields, so it prints code= and volts=.
        const bool named = fields.size() > 1 || reg.pointer == Configuration1Register ||
                           reg.pointer == Configuration2Register;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) line += "  ";
            line += named ? fields[i].name + "=" + fields[i].text : fields[i].text;
        }
        text += line + '\n';
    }
    return text;
}

std::string dumpJson(int board, SensorModel model, const std::vector<RegisterDump>& registers) {
    std::string text = "{\"board\":" + std::to_string(board) + ",\"sensor\":\"" +
                       std::string(sensorInfo(model).name) + "\",\"registers\":[";
    for (const auto& reg : registers) {
        // The comma depends on comparing addresses, so reg must stay a reference; a copy would
        // never match the first element.
        if (&reg != &registers.front()) text += ',';
        text += format("{\"name\":\"%s\",\"pointer\":%d,\"raw\":%d,\"raw_hex\":\"%s\"",
                       kRegisterNames[reg.pointer], reg.pointer, reg.raw,
                       rawText(reg.pointer, reg.raw).c_str());
        // The json member already includes quotes where the value is a string, so it is inserted
        // unchanged.
        for (const auto& field : decode(reg.pointer, reg.raw))
            text += ",\"" + field.name + "\":" + field.json;
        text += '}';
    }
    return text + "]}\n";
}

}  // namespace thermctl
