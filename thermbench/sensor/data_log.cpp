/*
 * Builds the log's text, decides when a line is due and appends bytes to the file. The header and
 * data-line builders return complete lines, and the append function writes what it is given in one
 * open, write and close, cutting a regular file back to its former size if that fails. The
 * functions share no state: the time of the last line and the restart choice come in as arguments.
 * Header and data lines pick their columns from the sensor model separately, so the two must be
 * changed together.
 */
#include "data_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace thermbench {

std::string formatLogNumber(float value) {
    // Negative zero does not compare below 0, so it gets the blank, and fabs drops its sign from
    // the digits.
    std::string out(1, value < 0 ? '-' : ' ');
    const float magnitude = std::fabs(value);
    // Shortest round-trip form at 7 significant digits at most.
    char buffer[64];
    std::string digits;
    // Tries one digit more each time until the text reads back as the same float: 23.25 fails as
    // 2e+01, 23 and 23.2 and stops at 23.25. The seventh digit is accepted even if it does not
    // read back.
    for (int precision = 1; precision <= 7; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, static_cast<double>(magnitude));
        if (std::strtof(buffer, nullptr) == magnitude || precision == 7) {
            digits = buffer;
            break;
        }
    }
    // Exponent forms are spelled out, since a spreadsheet reads plain decimals.
    if (digits.find('e') != std::string::npos) {
        // 20 arrives here as 2e+01, becomes 20.0000000 and ends as 20. The zeros are stripped only
        // as far as the point, which protects the zero of 20; a magnitude such as 1e-9 ends as 0.
        std::snprintf(buffer, sizeof buffer, "%.7f", static_cast<double>(magnitude));
        digits = buffer;
        while (!digits.empty() && digits.back() == '0')
            digits.pop_back();
        if (!digits.empty() && digits.back() == '.') digits.pop_back();
    }
    // The size test keeps a plain 0, while 0.25 becomes .25.
    if (digits.size() > 1 && digits[0] == '0' && digits[1] == '.') digits.erase(0, 1);
    return out + digits;
}

std::string formatTimeOfDay(double secondsSinceMidnight) {
    long whole = static_cast<long>(std::floor(secondsSinceMidnight));
    // The remainder of a negative number is negative in C++, so a day is added and the remainder
    // taken again: -1 gives 86399, shown as 23:59:59, and 86400 gives 00:00:00.
    whole = ((whole % 86400) + 86400) % 86400;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return buffer;
}

std::string logHeader(SensorModel model, bool restart) {
    const std::string name(sensorInfo(model).name);
    std::string out;
    if (restart) out += "\r\t\t\tRestart";
    out += "\r" + name + " Log File\r\r\n";
    out += std::string("Time\tTemp") + kDegreeSign + "C";
    if (model == SensorModel::KT420) out += "\tAin1\tAin2\tAin3\tAin4";
    if (model == SensorModel::KT430) out += "\tAin";
    out += "\r\n";
    return out;
}

std::string logDataLine(SensorModel model, double secondsSinceMidnight, float temperature,
                        const std::array<float, 4>& ainVolts) {
    std::string out = formatTimeOfDay(secondsSinceMidnight);
    out += "\t" + formatLogNumber(temperature) + kDegreeSign + "C";
    // The KT430's single voltage is taken from element 0, whatever channel it was measured on.
    const int inputs = model == SensorModel::KT420 ? 4 : model == SensorModel::KT430 ? 1 : 0;
    for (int i = 0; i < inputs; ++i)
        out += "\t" + formatLogNumber(ainVolts[i]) + "v";
    out += "\r\n";
    return out;
}

bool acceptedLogName(std::string_view path) {
    return path.size() >= 4 && path.substr(path.size() - 4) == ".xls";
}

std::string withLogExtension(std::string path) {
    const std::size_t slash = path.find_last_of('/');
    // Only the part after the last slash counts, so a point in a folder name does not: logs.d/run
    // becomes logs.d/run.xls. A path ending in a slash has no file name and stays as it is.
    const std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (!name.empty() && name.find('.') == std::string_view::npos) path += ".xls";
    return path;
}

// Stops at the first character that cannot continue the number: 1.2.3 gives 1.2, and 1e5 gives 1.
// A sign or point without a digit gives 0.
double leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    std::size_t end = i;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    bool digit = false, point = false;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digit) return 0.0;
    double value = 0.0;
    std::string part(text.substr(i, end - i));
    // from_chars accepts a leading minus but not a plus.
    if (part[0] == '+') part.erase(0, 1);
    if (auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        ec != std::errc())
        return 0.0;
    return value;
}

std::optional<double> parseLogDelay(std::string_view text) {
    // Blanks around the number are allowed, as in the register entries.
    const auto first = text.find_first_not_of(" \t");
    text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
    // For blank text the search finds nothing, and npos + 1 wraps to 0, which leaves an empty text
    // that the digit test refuses.
    text = text.substr(0, text.find_last_not_of(" \t") + 1);
    bool digit = false, point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            // Signs and exponents end here, so the result is never negative.
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    return leadingNumber(text);
}

bool logLineDue(double now, double delay, float lastLogTime) {
    if (delay == 0.0) return true;
    // Past midnight the time of day starts again from 0: count on from the last line's day.
    const double sameDay = now < static_cast<double>(lastLogTime) ? now + kSecondsPerDay : now;
    // With the last line at 86390 and a delay of 10, a time of 5 counts as 86405, and 86395 is
    // late enough. The cast rounds the difference as lastLogTime was rounded: 80000.1 is stored as
    // a slightly larger float, and an unrounded difference of 80000.1 would fall short of it.
    return static_cast<float>(sameDay - delay) >= lastLogTime;
}

bool fileEmptyOrMissing(const std::string& path) {
    struct stat info {};
    // Any failure of stat counts as missing, not just an absent file.
    if (stat(path.c_str(), &info) != 0) return true;
    return info.st_size == 0;
}

bool appendToFile(const std::string& path, std::string_view bytes, int* error) {
    const auto fail = [error](int cause) {
        if (error != nullptr) *error = cause;
        return false;
    };
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno);
    struct stat info {};
    // Stays -1 for anything but a regular file, such as a pipe, which has no length to go back to.
    const off_t before = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
    int cause = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for the cause.
            cause = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that came late; an earlier cause is kept, being the first.
    if (close(fd) != 0 && cause == 0) cause = errno;
    if (cause == 0) return true;
    // A line cut short would join the next writer's first line: back to the last whole line.
    if (before >= 0) truncate(path.c_str(), before);
    return fail(cause);
}

std::string describeLogWriteError(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return "The disk is full.";
        case EFBIG:
            return "The file has reached the largest size allowed.";
        case EROFS:
            return "The disk is read-only.";
        case EACCES:
        case EPERM:
            return "Permission to write the file was denied.";
        default:
            return std::string(std::strerror(error)) + ".";
    }
}

}  // namespace thermbench
