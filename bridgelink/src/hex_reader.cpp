#include "hex_reader.h"

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <new>
#include <optional>

#include "bridgelink/bridgelink.h"

namespace bridgelink {

namespace {

constexpr std::array<std::int8_t, 256> makeHexTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table)
        entry = -1;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<std::int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<std::int8_t>(c - 'a' + 10);
    return table;
}

constexpr auto kHexDigit = makeHexTable();

// Character positions of the fields; data byte k starts at data + 2k.
struct Layout {
    std::size_t count, address, type, data;
};
constexpr Layout kPlain{1, 3, 7, 9};
constexpr Layout kSpaced{2, 5, 10, 13};

enum RecordType { dataRecord = 0, endRecord = 1, segmentBase = 2, linearBase = 4 };

// The common case, digits without blanks: decodes `pairs` bytes; false when any character is
// not a hex digit (then the careful field-by-field reading decides).
// One lookup per byte: two characters, as one 16-bit index (first character low), give the
// byte plus 1, or 0 for a pair that is not two hex digits. Built at compile time, so a
// short-lived tool does not pay for it at start; only the 22 x 22 digit pairs are visited, which
// keeps the evaluation within every compiler's step limit.
constexpr std::array<std::int16_t, 65536> makePairTable() {
    constexpr char kDigits[] = "0123456789ABCDEFabcdef";
    std::array<std::int16_t, 65536> table{};
    for (const char first : std::string_view(kDigits)) {
        for (const char second : std::string_view(kDigits)) {
            const unsigned index = static_cast<unsigned char>(first) | static_cast<unsigned>(second)
                                                                           << 8;
            table[index] =
                static_cast<std::int16_t>((kHexDigit[static_cast<unsigned char>(first)] << 4 |
                                           kHexDigit[static_cast<unsigned char>(second)]) +
                                          1);
        }
    }
    return table;
}

constexpr auto kPairTable = makePairTable();

bool decodePairs(const char* text, std::size_t pairs, std::uint8_t* out) {
    int bad = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const unsigned index = static_cast<unsigned char>(text[2 * i]) |
                               static_cast<unsigned char>(text[2 * i + 1]) << 8;
        const int value = kPairTable[index] - 1;
        bad |= value;
        out[i] = static_cast<std::uint8_t>(value);
    }
    return bad >= 0;
}

class HexParser {
  public:
    HexParser(SegmentTable& table, HexVariant variant, HexLint* lint)
        : table_(table), variant_(variant), lint_(lint) {
        table_.clear();
    }

    // The result when this line ends the reading.
    std::optional<std::int32_t> line(std::string_view text);
    std::int32_t endOfInput() const { return HexNoEndRecord; }
    // The next line is longer than any record: the reading ends there.
    std::int32_t overlongLine() {
        ++lineNumber_;
        if (lint_ != nullptr) lint_->lastLine = lineNumber_;
        return HexBadLine;
    }
    // Bytes after the end record, when linting: a line with anything but blanks in it is stray.
    void afterEnd(std::string_view bytes);
    bool linting() const { return lint_ != nullptr; }

  private:
    // `digits` hex digits at pos, after any blanks in front of them.
    static std::optional<std::uint32_t> field(std::string_view text, std::size_t& pos, int digits);
    // True when the record adds up; `end` is then where its checksum ends.
    bool checksumOk(std::string_view text, const Layout& at, std::uint32_t count, std::size_t& end);
    void lintRecord(std::string_view text, const Layout& at, std::uint32_t count,
                    std::uint32_t type);

    SegmentTable& table_;
    HexVariant variant_;
    HexLint* lint_;
    bool spaced_ = false;
    std::uint32_t base_ = 0;
    std::int32_t stored_ = 0;
    std::size_t lineNumber_ = 0;
    bool strayNoted_ = false;  // the line after the end record being read is listed already
};

std::optional<std::uint32_t> HexParser::field(std::string_view text, std::size_t& pos, int digits) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    if (pos + static_cast<std::size_t>(digits) > text.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = kHexDigit[static_cast<unsigned char>(text[pos++])];
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool HexParser::checksumOk(std::string_view text, const Layout& at, std::uint32_t count,
                           std::size_t& end) {
    // Count, address, type, the data bytes and the checksum add up to 0 modulo 256.
    std::array<std::uint8_t, 4 + 256> bytes;
    const std::size_t pairs = 4 + count + 1;
    if (!spaced_ && text.size() >= 1 + 2 * pairs) {
        if (!decodePairs(text.data() + 1, pairs, bytes.data())) return false;
        end = 1 + 2 * pairs;
    } else {
        std::size_t pos = at.count;
        const auto countField = field(text, pos, 2);
        pos = at.address;
        const auto address = field(text, pos, 4);
        pos = at.type;
        const auto type = field(text, pos, 2);
        if (!countField || !address || !type) return false;
        bytes[0] = static_cast<std::uint8_t>(*countField);
        bytes[1] = static_cast<std::uint8_t>(*address >> 8);
        bytes[2] = static_cast<std::uint8_t>(*address);
        bytes[3] = static_cast<std::uint8_t>(*type);
        pos = at.data;
        for (std::size_t k = 4; k < pairs; ++k) {
            const auto byte = field(text, pos, 2);
            if (!byte) return false;
            bytes[k] = static_cast<std::uint8_t>(*byte);
        }
        end = pos;
    }
    unsigned sum = 0;
    for (std::size_t k = 0; k < pairs; ++k)
        sum += bytes[k];
    return (sum & 0xFF) == 0;
}

void HexParser::lintRecord(std::string_view text, const Layout& at, std::uint32_t count,
                           std::uint32_t type) {
    std::size_t end = 0;
    if (!checksumOk(text, at, count, end)) {
        lint_->badChecksumLines.push_back(lineNumber_);
    } else if (text.find_first_not_of(" \t\r", end) != std::string_view::npos) {
        lint_->strayTextLines.push_back(lineNumber_);
    }
    if (type > 5) lint_->unknownTypeLines.push_back(lineNumber_);
}

void HexParser::afterEnd(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n') {
            ++lineNumber_;
            strayNoted_ = false;
        } else if (c != ' ' && c != '\t' && c != '\r' && !strayNoted_) {
            lint_->strayTextLines.push_back(lineNumber_ + 1);
            strayNoted_ = true;
        }
    }
}

std::optional<std::int32_t> HexParser::line(std::string_view text) {
    ++lineNumber_;
    if (lint_ != nullptr) lint_->lastLine = lineNumber_;
    if (text.empty() || text[0] != ':') return HexBadLine;
    if (text.size() > 1 && text[1] == ' ') spaced_ = true;  // for this line and all after it
    const Layout& at = spaced_ ? kSpaced : kPlain;

    std::optional<std::uint32_t> count, address, type;
    std::uint8_t header[4];
    if (!spaced_ && text.size() >= 9 && decodePairs(text.data() + 1, 4, header)) {
        count = header[0];
        address = static_cast<std::uint32_t>(header[1] << 8 | header[2]);
        type = header[3];
    } else {
        std::size_t pos = at.count;
        count = field(text, pos, 2);
        pos = at.address;
        address = field(text, pos, 4);
        pos = at.type;
        type = field(text, pos, 2);
        if (!count || !address || !type) return HexBadLine;
    }
    std::size_t pos = 0;
    if (lint_ != nullptr) lintRecord(text, at, *count, *type);

    switch (*type) {
        case dataRecord: {
            const std::uint32_t full =
                variant_ == HexVariant::extended ? base_ + *address : *address;
            // Data beyond the image or the table would be lost: the file is refused whole.
            if (full >= kHexImageSize) return HexImageTooLarge;
            // Parsed aside first, so that a bad line changes nothing already stored.
            std::array<std::uint8_t, 255> bytes;
            if (text.size() < at.data + 2 * *count ||
                !decodePairs(text.data() + at.data, *count, bytes.data())) {
                pos = at.data;
                for (std::uint32_t k = 0; k < *count; ++k) {
                    const auto byte = field(text, pos, 2);
                    if (!byte) return HexBadLine;
                    bytes[k] = static_cast<std::uint8_t>(*byte);
                }
            }
            if (full + *count > kHexImageSize) return HexImageTooLarge;
            if (!table_.place(full, *count)) return HexImageTooLarge;
            std::memcpy(table_.image().data() + full, bytes.data(), *count);
            if (lint_ != nullptr) lint_->dataRecords.push_back({lineNumber_, full, *count});
            stored_ += static_cast<std::int32_t>(*count);
            return std::nullopt;
        }
        case endRecord:
            return stored_;
        case segmentBase:
        case linearBase: {
            pos = at.data;
            const auto value = field(text, pos, 4);
            if (!value) return HexBadLine;
            // A base replaces the one before; the 16-bit variant reads it and keeps addresses.
            if (variant_ == HexVariant::extended) {
                base_ = *type == segmentBase ? *value * 16 : *value * 65536;
            }
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// Mapped in one go: page by page, first-touch faults cost more than the reading itself in a
// short-lived process.
std::uint8_t* mapImage() {
    void* memory = mmap(nullptr, kHexImageSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(memory);
}

}  // namespace

void SegmentTable::ImageRelease::operator()(std::uint8_t* image) const {
    munmap(image, kHexImageSize);
}

SegmentTable::SegmentTable() : image_(mapImage()) {}

bool SegmentTable::place(std::uint32_t address, std::uint32_t n) {
    if (!segments_.empty()) {
        HexSegment& last = segments_.back();
        if (last.start + last.count == address && last.count + n <= kMaxSegmentBytes) {
            last.count += n;
            return true;
        }
    }
    if (segments_.size() == kMaxSegments) return false;
    segments_.push_back({address, n, image_.get() + address});
    return true;
}

std::int32_t ReadHexText(std::string_view text, SegmentTable& table, HexVariant variant,
                         HexLint* lint) {
    HexParser parser(table, variant, lint);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (line.size() + 1 > kMaxHexLineLength) return parser.overlongLine();
        if (const auto result = parser.line(line)) {
            if (*result >= 0 && parser.linting() && end != std::string_view::npos)
                parser.afterEnd(text.substr(end + 1));
            return *result;
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return parser.endOfInput();
}

std::int32_t ReadHexFile(const char* path, SegmentTable& table, HexVariant variant) {
    std::FILE* file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr) return FileOpenFailed;
    const std::int32_t result = ReadHexImage(file, table, variant);
    std::fclose(file);
    return result;
}

std::int32_t ReadHexImage(std::FILE* file, SegmentTable& table, HexVariant variant, HexLint* lint) {
    HexParser parser(table, variant, lint);
    // Lines are cut out of large chunks: no per-line read calls, no per-byte allocation.
    constexpr std::size_t kChunk = 64 * 1024;
    const auto storage = std::make_unique_for_overwrite<char[]>(kChunk + kMaxHexLineLength);
    char* const buffer = storage.get();
    std::size_t held = 0;  // bytes of an unfinished line at the start of the buffer
    bool eof = false;
    while (true) {
        if (!eof) {
            const std::size_t got = std::fread(buffer + held, 1, kChunk, file);
            // A read error (a directory, a failing disk) is not the end of the file.
            if (got < kChunk && std::ferror(file)) return FileOpenFailed;
            eof = got < kChunk;
            held += got;
        }
        std::size_t start = 0;
        while (true) {
            const char* newline =
                static_cast<const char*>(std::memchr(buffer + start, '\n', held - start));
            if (newline == nullptr) break;
            const std::size_t length = static_cast<std::size_t>(newline - buffer) - start;
            if (length + 1 > kMaxHexLineLength) return parser.overlongLine();
            if (const auto result = parser.line({buffer + start, length})) {
                if (*result >= 0 && parser.linting()) {
                    // The download stops here; the lint reads on for text after the end.
                    parser.afterEnd({newline + 1, held - (start + length + 1)});
                    while (!eof) {
                        const std::size_t got = std::fread(buffer, 1, kChunk, file);
                        eof = got < kChunk;
                        parser.afterEnd({buffer, got});
                    }
                }
                return *result;
            }
            start += length + 1;
        }
        const std::size_t rest = held - start;
        if (rest >= kMaxHexLineLength) return parser.overlongLine();
        if (eof) {
            if (rest == 0) return parser.endOfInput();
            // A last line without a line end.
            if (const auto result = parser.line({buffer + start, rest})) return *result;
            return parser.endOfInput();
        }
        std::memmove(buffer, buffer + start, rest);
        held = rest;
    }
}

}  // namespace bridgelink
