// The printed forms of thermctl's readings: watch lines as TSV, CSV or JSON Lines with the
// wall-clock time, and the register dump as text or JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor_cycle.h"
#include "register_model.h"

namespace thermctl {

enum class WatchFormat { tsv, csv, json };

std::optional<WatchFormat> parseWatchFormat(std::string_view text);

// "2026-03-01T14:05:09.042+01:00": ISO 8601 in local time, milliseconds, the local offset.
std::string isoLocalTime(std::chrono::system_clock::time_point time);

// Column names with their units: time, seconds, temperature_c, thyst_c, oti_c, oti_active,
// then ain1_v..ain4_v (KT420) or ain_v (KT430).
std::vector<std::string> watchColumns(const thermbench::SensorInfo& sensor);

// The header line with its newline; empty for JSON Lines.
std::string watchHeader(WatchFormat format, const thermbench::SensorInfo& sensor);

struct WatchRecord {
    std::chrono::system_clock::time_point time;  // when the cycle began
    double seconds = 0.0;                        // since the first cycle began
    int board = 0;
    thermbench::MonitorReading reading;
};

// One line, newline included.
std::string watchLine(WatchFormat format, const WatchRecord& record);

struct RegisterDump {
    int pointer = 0;
    std::int32_t raw = 0;  // a byte, or both bytes of a two-byte register
};

// One line per register: name, pointer, raw hex, and what it means (fields by name).
std::string dumpText(const std::vector<RegisterDump>& registers);
// {"board":0,"sensor":"KT420","registers":[{"name":"temperature","pointer":0,...},...]}
std::string dumpJson(int board, thermbench::SensorModel sensor,
                     const std::vector<RegisterDump>& registers);

}  // namespace thermctl
