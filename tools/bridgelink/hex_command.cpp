// hex: what a HEX file holds, as the firmware download or the FPGA configuration would read it,
// with a checksum lint the download itself does not make.
#include <bridgelink/bridgelink.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "hex_reader.h"
#include "output_check.h"

namespace bridgelink_tool {

namespace {

const char* readerResultName(std::int32_t result) {
    switch (result) {
        case HexBadLine:
            return "HexBadLine";
        case HexNoEndRecord:
            return "HexNoEndRecord";
        case HexImageTooLarge:
            return "HexImageTooLarge";
        default:
            return "Success";
    }
}

std::string lineList(const std::vector<std::size_t>& lines) {
    std::string text;
    for (const auto number : lines)
        text += " " + std::to_string(number);
    return text;
}

std::string jsonList(const std::vector<std::size_t>& lines) {
    std::string text = "[";
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? ", " : "") + std::to_string(lines[i]);
    return text + "]";
}

// Whether line `number` (1-based) of the file is empty or blanks only.
bool blankLine(const std::string& path, std::size_t number) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // If the file cannot be opened a second time, the caller falls back to the general message
    // about a bad record.
    if (file == nullptr) return false;
    std::size_t line = 1;
    bool blank = true;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            // Leaves the loop with line still equal to number, which the final test needs. A last
            // line without a newline gets there through the end of the file.
            if (line == number) break;
            ++line;
            blank = true;
        } else if (line == number && c != ' ' && c != '\t' && c != '\r') {
            blank = false;
        }
    }
    std::fclose(file);
    // If the file has fewer lines than number, the counter never reaches it and the answer is
    // false.
    return line == number && blank;
}

// Why the reading stopped, for stderr: the table on stdout has the code.
std::string readerFailure(std::int32_t result, std::size_t line, const std::string& path) {
    // Meant for negative results other than FileOpenFailed, which both callers handle first; the
    // default branch therefore speaks of the image's limits.
    switch (result) {
        case HexBadLine:
            if (blankLine(path, line)) {
                return "line " + std::to_string(line) +
                       " is blank, which the download takes for a bad record (other HEX tools "
                       "skip blank lines)";
            }
            return "line " + std::to_string(line) + " is not a HEX record";
        case HexNoEndRecord:
            return "the file ends without an end record";
        default:
            return "line " + std::to_string(line) +
                   " reaches beyond the 256 KiB image or needs more than 16384 segments";
    }
}

}  // namespace

// Reads the file again from the start, because the export that failed gave a code but no line.
// Checksum and other lint findings are not mentioned: a file that the reader accepts gives an
// empty string.
std::string explainHexFile(const std::string& path, bool extended) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "cannot open " + common::printable(path) + ": " + std::strerror(errno);
    bridgelink::SegmentTable table;
    bridgelink::HexLint lint;
    const std::int32_t result = bridgelink::ReadHexImage(
        file, table,
        extended ? bridgelink::HexVariant::extended : bridgelink::HexVariant::sixteenBit, &lint);
    // fclose may change errno, and the message for a failed read needs the value left by the
    // reader.
    const int readErrno = errno;
    std::fclose(file);
    if (result == FileOpenFailed)
        return "cannot read " + common::printable(path) + ": " + std::strerror(readErrno);
    if (result < 0)
        return common::printable(path) + ": " + readerFailure(result, lint.lastLine, path);
    return {};
}

// The table is printed even when the reader stopped early, but then no image is written. Lint
// findings alone do not hold back the image; they only make the exit status a failure.
int runHex(const Arguments& args) {
    if (args.operands.size() != 1) {
        return usageError("usage: bridgelink hex FILE [--extended] [--json] [--output IMAGE.bin]");
    }
    const std::string& path = args.operands[0];
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "bridgelink: cannot open %s: %s\n", common::printable(path).c_str(),
                     std::strerror(errno));
        return kExitFailed;
    }
    bridgelink::SegmentTable table;
    bridgelink::HexLint lint;
    const std::int32_t result = bridgelink::ReadHexImage(
        file, table,
        args.extended ? bridgelink::HexVariant::extended : bridgelink::HexVariant::sixteenBit,
        &lint);
    const int readErrno = errno;
    std::fclose(file);
    if (result == FileOpenFailed) {
        std::fprintf(stderr, "bridgelink: cannot read %s: %s\n", common::printable(path).c_str(),
                     std::strerror(readErrno));
        return kExitFailed;
    }
    const auto segments = table.segments();

    // Collected in full and written in one go. The short line buffer serves only for entries of
    // bounded length; the lists of line numbers can grow with the file and are appended as
    // strings.
    std::string text;
    char line[96];
    if (args.json) {
        std::snprintf(line, sizeof line, "{\"result\": %d, \"segments\": [", result);
        text += line;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            std::snprintf(line, sizeof line, "%s{\"start\": %u, \"length\": %u}", i ? ", " : "",
                          segments[i].start, segments[i].count);
            text += line;
        }
        text += "], \"bad_checksum_lines\": " + jsonList(lint.badChecksumLines) +
                ", \"unknown_type_lines\": " + jsonList(lint.unknownTypeLines) +
                ", \"stray_text_lines\": " + jsonList(lint.strayTextLines) + "}\n";
    } else {
        text += "segment\tstart\tlength\n";
        for (std::size_t i = 0; i < segments.size(); ++i) {
            std::snprintf(line, sizeof line, "%zu\t0x%05X\t%u\n", i, segments[i].start,
                          segments[i].count);
            text += line;
        }
        std::snprintf(line, sizeof line, "result\t%d %s\n", result, readerResultName(result));
        text += line;
        if (lint.badChecksumLines.empty()) {
            text += "checksums\tok\n";
        } else {
            text += "bad checksums\tline" + lineList(lint.badChecksumLines) + "\n";
        }
        if (!lint.unknownTypeLines.empty())
            text += "unknown record types\tline" + lineList(lint.unknownTypeLines) + "\n";
        if (!lint.strayTextLines.empty())
            text += "text outside records\tline" + lineList(lint.strayTextLines) + "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Before the image, which may go to the same place (--output /dev/stdout). A failure is kept
    // for the output check at exit.
    if (std::fflush(stdout) != 0) common::outputFailed();

    const std::string shown = common::printable(path);
    if (result < 0) {
        std::fprintf(stderr, "bridgelink: %s: %s\n", shown.c_str(),
                     readerFailure(result, lint.lastLine, path).c_str());
        return kExitFailed;
    }
    const bool lintFailed = !lint.badChecksumLines.empty() || !lint.unknownTypeLines.empty() ||
                            !lint.strayTextLines.empty();
    if (lintFailed) {
        std::string problems;
        // Builds one sentence from the counts that are not zero, such as "2 lines with a bad
        // checksum, 1 line with text outside a record".
        const auto add = [&problems](std::size_t lines, const char* what) {
            if (lines == 0) return;
            problems += (problems.empty() ? "" : ", ") + std::to_string(lines) +
                        (lines == 1 ? " line " : " lines ") + what;
        };
        add(lint.badChecksumLines.size(), "with a bad checksum");
        add(lint.unknownTypeLines.size(), "with an unknown record type");
        add(lint.strayTextLines.size(), "with text outside a record");
        std::fprintf(stderr, "bridgelink: %s: %s\n", shown.c_str(), problems.c_str());
    }
    if (const std::string* output = args.option("--output")) {
        // From the lowest segment start to the highest end, gaps as erased flash (0xFF). The
        // scratch image holds the final bytes of every covered address; gaps come from a block
        // of 0xFF.
        std::vector<bridgelink::HexSegment> covered;
        for (const auto& segment : segments) {
            // An empty segment must not set the bounds: one at 0 before data at 0x1000 would put
            // 4096 bytes of filler at the front.
            if (segment.count > 0) covered.push_back(segment);
        }
        // Sorts the copy, since the walk below only moves upwards and segments may come in any
        // order.
        std::sort(covered.begin(), covered.end(),
                  [](const auto& a, const auto& b) { return a.start < b.start; });
        // The pieces only point into this block and into the table's image, so both must live
        // until writeOutputFile returns. One block serves for each gap, however long.
        static const std::vector<std::uint8_t> kErased(4096, 0xFF);
        std::vector<std::span<const std::uint8_t>> pieces;
        const std::uint8_t* image = table.image().data();
        // The address up to which output is covered. With segments at 0x100 (16 bytes) and 0x2200
        // (32 bytes), the first moves it to 0x110; the gap of 8432 bytes then becomes pieces of
        // 4096, 4096 and 240, followed by the 32 data bytes.
        std::uint32_t at = covered.empty() ? 0 : covered.front().start;
        for (const auto& segment : covered) {
            for (; at < segment.start; at += std::min<std::uint32_t>(4096, segment.start - at)) {
                pieces.emplace_back(kErased.data(),
                                    std::min<std::uint32_t>(4096, segment.start - at));
            }
            const std::uint32_t end = segment.start + segment.count;
            // Overlapping segments add only what lies beyond the covered part. After data up to
            // 0x110, a segment from 0x108 to 0x118 adds 8 bytes, and one lying wholly inside adds
            // none.
            if (end > at) {
                pieces.emplace_back(image + at, end - at);
                at = end;
            }
        }
        std::string error;
        // With no covered segment the list of pieces is empty, and a regular output file ends up
        // with no bytes.
        if (!writeOutputFile(*output, pieces, error)) {
            std::fprintf(stderr, "bridgelink: %s\n", common::printable(error).c_str());
            return kExitFailed;
        }
    }
    return lintFailed ? kExitFailed : kExitOk;
}

}  // namespace bridgelink_tool
