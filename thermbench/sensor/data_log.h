// The data log's bytes and timing, without Qt: 8-bit text, the degree sign as 0xB0, CR LF line
// ends with the lone CRs of the header, and the file opened for appending and closed per write.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "register_model.h"

namespace thermbench {

inline constexpr char kDegreeSign = '\xB0';
// The time of day wraps here.
inline constexpr double kSecondsPerDay = 86400.0;

// A sign character (blank or "-"), then the shortest form with at most 7 significant digits,
// no zero before the point below 1, no point for whole numbers: " 23.25", "-.25", " 0".
std::string formatLogNumber(float value);

// "hh:mm:ss" of a time of day in seconds since midnight (fractions dropped).
std::string formatTimeOfDay(double secondsSinceMidnight);

// Title line and column-title line; with `restart`, the marker that goes in front of them.
std::string logHeader(SensorModel model, bool restart);
std::string logDataLine(SensorModel model, double secondsSinceMidnight, float temperature,
                        const std::array<float, 4>& ainVolts);

// Only names whose last four characters are exactly ".xls".
bool acceptedLogName(std::string_view path);
// The path with ".xls" added when its file name has no extension (no point at all), as a save
// dialog adds its default suffix; any other name as it is.
std::string withLogExtension(std::string path);
// The leading decimal number of a text; 0 when it holds none.
double leadingNumber(std::string_view text);
// The log's delay in seconds: a plain decimal number, 0 or more ("1", "2.5", ".5", "0", blanks
// around it allowed); nothing for any other text, which the panel refuses.
std::optional<double> parseLogDelay(std::string_view text);

// A line is due when the delay has passed since the last line, or the delay is 0. When the time
// of day has wrapped below lastLogTime, the time since the last line is measured across midnight.
bool logLineDue(double now, double delay, float lastLogTime);

// True when the file is empty or missing: the header then goes without the restart marker.
bool fileEmptyOrMissing(const std::string& path);
// Opens for appending (creating the file), writes and closes; false when any step fails, with
// the errno in `error`. A write cut short is taken back, so that the file keeps whole lines.
bool appendToFile(const std::string& path, std::string_view bytes, int* error = nullptr);
// The cause of a failed append in a sentence for the user: "The disk is full.", ...
std::string describeLogWriteError(int error);

}  // namespace thermbench
