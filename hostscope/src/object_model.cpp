/*
 * Converts class identifiers between their binary form and text, and turns result codes into words
 * for messages. The registry code uses the pair of GUID functions to write entries and read them
 * back, so what toString prints must stay acceptable to parseGuid. None of the functions keeps
 * state.
 */
#include "hostscope/object_model.h"

#include <cstdio>

namespace hostscope {

std::string toString(const Guid& guid) {
    // Two braces, 32 hex digits and 4 hyphens make 38 characters, plus the terminating zero.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.data1), guid.data2, guid.data3, guid.data4[0],
                  guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                  guid.data4[6], guid.data4[7]);
    return text;
}

bool parseGuid(std::string_view text, Guid& guid) {
    // Braces are dropped only as a pair. A single one leaves 37 characters, which the length check
    // below refuses.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36) return false;
    std::uint8_t bytes[16];
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The hyphens sit after whole pairs of digits, so the two-digit loop below can neither run
        // into a hyphen position nor past the end.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        int value = 0;
        for (int half = 0; half < 2; ++half, ++i) {
            const char c = text[i];
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return false;
            }
            // "7F" gives 7, then 7 * 16 + 15 = 127.
            value = value * 16 + digit;
        }
        bytes[count++] = static_cast<std::uint8_t>(value);
    }
    // The caller's guid is first touched here, so a failed parse leaves it unchanged. Shifting the
    // bytes together, highest first, gives the same numbers on any host byte order.
    guid.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
                 static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid.data4[i] = bytes[8 + i];
    return true;
}

const char* describeResult(Result result) {
    switch (result) {
        case kOk:
            return "success";
        case kFalse:
            return "success (no)";
        case kNoInterface:
            return "no such interface";
        case kInvalidArgument:
            return "invalid argument";
        case kOutOfMemory:
            return "out of memory";
        case kNoAggregation:
            return "aggregation is not supported";
        case kClassNotAvailable:
            return "class not available";
        case kUnknownName:
            return "unknown name";
        case kUnknownMember:
            return "unknown member";
        case kBadArgumentCount:
            return "wrong number of arguments";
        case kOverflow:
            return "overflow";
        case kUnavailable:
            return "statistics unavailable";
        case kRegistryFailed:
            return "registry could not be written";
        case kLibraryPathUnknown:
            return "library path unknown";
        case kRegistryAccessDenied:
            return "registry could not be written: permission denied";
        case kRegistryReadOnly:
            return "registry could not be written: read-only file system";
        case kRegistryNoSpace:
            return "registry could not be written: no space left";
        // Codes without a text of their own still get a printable string, so callers need no null
        // check.
        default:
            return "unknown result";
    }
}

}  // namespace hostscope
