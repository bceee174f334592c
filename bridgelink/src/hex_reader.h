// Intel HEX files into an image of bytes at their addresses and a table of the filled ranges,
// in file order, as the firmware download and the FPGA configuration send them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace bridgelink {

inline constexpr std::uint32_t kHexImageSize = 0x40000;
// The scratch array of one reading, indexed by the full record address.
using HexImage = std::span<std::uint8_t, kHexImageSize>;
inline constexpr std::size_t kMaxSegments = 0x4000;
inline constexpr std::uint32_t kMaxSegmentBytes = 4096;
// Longest line accepted, line end included: a 255-byte record in the spaced layout fits.
inline constexpr std::size_t kMaxHexLineLength = 1024;

enum class HexVariant {
    sixteenBit,  // data records keep their 16-bit addresses (firmware)
    extended,    // type 2 and 4 records set an address base (FPGA images)
};

struct HexSegment {
    std::uint32_t start = 0;
    std::uint32_t count = 0;
    const std::uint8_t* data = nullptr;  // image + start
};

class SegmentTable {
  public:
    SegmentTable();

    std::span<const HexSegment> segments() const { return segments_; }
    HexImage image() { return HexImage{image_.get(), kHexImageSize}; }
    std::span<const std::uint8_t, kHexImageSize> image() const {
        return std::span<const std::uint8_t, kHexImageSize>{image_.get(), kHexImageSize};
    }

    void clear() { segments_.clear(); }
    // Adds n bytes at address to the last segment when they continue it and it stays within
    // kMaxSegmentBytes, else starts a segment; false when the table is full.
    bool place(std::uint32_t address, std::uint32_t n);

  private:
    struct ImageRelease {
        void operator()(std::uint8_t* image) const;
    };
    // Scratch memory: bytes no record wrote have no meaning and are never sent.
    std::unique_ptr<std::uint8_t[], ImageRelease> image_;
    std::vector<HexSegment> segments_;
};

// Checksums, record types and stray text are not part of reading; a lint pass of the tools asks
// for them here. Line numbers are 1-based.
struct HexLint {
    std::vector<std::size_t> badChecksumLines;
    std::vector<std::size_t> unknownTypeLines;  // record types beyond 05, which reading skips
    // Text after a record's checksum (blanks and CR aside), or a line after the end record that
    // is not blank: bytes no record accounts for.
    std::vector<std::size_t> strayTextLines;
    std::size_t lastLine = 0;  // the line at which reading stopped
    // Where each data record put its bytes (full address), for checks of what memory a file fills.
    struct DataRecord {
        std::size_t line = 0;
        std::uint32_t address = 0;
        std::uint32_t count = 0;
    };
    std::vector<DataRecord> dataRecords;
};

// Returns the number of data bytes stored when an end record is read, HexBadLine (-1) for a line
// that does not begin with ':' or whose fields are short or not hex, HexNoEndRecord (-2) when the
// input ends first, HexImageTooLarge when a record reaches past the image or the table is full,
// and FileOpenFailed when the file cannot be read. The table keeps the segments read before the
// line that ended the reading; callers send nothing unless the result is a count.
std::int32_t ReadHexImage(std::FILE* file, SegmentTable& table, HexVariant variant,
                          HexLint* lint = nullptr);
// Opens the file (binary, no text translation), reads it and closes it: the reader's result, or
// FileOpenFailed when the path is null or does not open.
std::int32_t ReadHexFile(const char* path, SegmentTable& table, HexVariant variant);
std::int32_t ReadHexText(std::string_view text, SegmentTable& table, HexVariant variant,
                         HexLint* lint = nullptr);

}  // namespace bridgelink
