/*
 * Feeds generated HEX text to the reader and checks three things: the returned value, the segments
 * listed in a SegmentTable and the bytes in its image. The value is the number of data bytes read,
 * or an error code when the reading was cut short. The fixture keeps one table that each read
 * fills afresh, so checks on the table belong directly after the read they are about. Segments
 * found before an error stay listed, and several tests rely on that to show where the reading
 * stopped.
 */
#include "hex_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <type_traits>
#include <utility>

#include "bridgelink/bridgelink.h"
#include "hex_builder.h"

namespace bridgelink {
namespace {

using namespace hextest;
using Segments = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The scratch image is a HexImage of the full 256 KiB address range.
static_assert(std::is_same_v<decltype(std::declval<SegmentTable&>().image()), HexImage>);
static_assert(HexImage::extent == 0x40000);

// Reduces each segment to its start and count, so that a whole table can be compared with a
// literal list; the order is the table's own.
Segments segmentsOf(const SegmentTable& table) {
    Segments result;
    for (const auto& s : table.segments())
        result.emplace_back(s.start, s.count);
    return result;
}

class HexReaderTest : public ::testing::Test {
  protected:
    // Reads into the shared table and returns the reader's result. Tests call it repeatedly
    // without clearing the table, so they also show that nothing of an earlier read is left in the
    // segment list.
    std::int32_t read(const std::string& text, HexVariant variant = HexVariant::sixteenBit) {
        return ReadHexText(text, table, variant);
    }
    SegmentTable table;
};

// A record extends the last segment when it starts where that segment ends and the total stays
// within 4096 bytes. So 300 records of 16 bytes, 4800 in all, give 4096 bytes at 0 and the other
// 704 at 0x1000.
TEST_F(HexReaderTest, SegmentsJoinUpTo4096Bytes) {
    const struct {
        const char* what;
        std::string text;
        std::int32_t result;
        Segments segments;
    } cases[] = {
        {"16 records of 16 bytes", image(0, 256) + end(), 256, {{0, 256}}},
        {"300 records of 16 bytes", image(0, 4800) + end(), 4800, {{0, 4096}, {0x1000, 704}}},
        {"a gap", image(0, 0xF0) + image(0x100, 16) + end(), 0x100, {{0, 0xF0}, {0x100, 16}}},
        {"file order, not address order",
         image(0x100, 16) + image(0, 16) + end(),
         32,
         {{0x100, 16}, {0, 16}}},
        {"an empty record off the end",
         image(0, 16) + data(0x40, {}) + end(),
         16,
         {{0, 16}, {0x40, 0}}},
        {"an empty record at the end", image(0, 16) + data(0x10, {}) + end(), 16, {{0, 16}}},
        {"records of 255 bytes", image(0, 510, 255) + end(), 510, {{0, 510}}},
        {"overlapping records count twice",
         image(0, 16) + image(8, 16) + end(),
         32,
         {{0, 16}, {8, 16}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.text), c.result);
        EXPECT_EQ(segmentsOf(table), c.segments);
    }
    read(image(0, 16) + image(8, 16) + end());
    EXPECT_EQ(table.image()[8], patternAt(8));  // the later record wins
    read(image(0, 510, 255) + end());
    // Address 300 lies in the second record, which covers 255 to 509, so this checks data placed
    // by a record at an odd address.
    EXPECT_EQ(table.image()[300], patternAt(300));
}

// Each case names the segments left as well as the result: 1 where a good data record came before
// the end of the reading, 0 where none did. The short base record is cut after one of its four
// data digits, and the one with too few digits announces 16 bytes but carries 3. Text after the
// end record is not looked at, so garbage there still gives 16.
TEST_F(HexReaderTest, LinesThatEndTheReading) {
    const struct {
        const char* what;
        std::string text;
        std::int32_t result;
        std::size_t segments;
    } cases[] = {
        {"no end record", image(0, 32), HexNoEndRecord, 1},
        {"empty file", "", HexNoEndRecord, 0},
        {"blank line", image(0, 16) + "\n" + end(), HexBadLine, 1},
        {"no colon", image(0, 16) + "1000000000\n" + end(), HexBadLine, 1},
        {"short header", image(0, 16) + ":1000\n" + end(), HexBadLine, 1},
        {"too few data digits", image(0, 16) + ":10001000000102\n" + end(), HexBadLine, 1},
        {"non-hex data", image(0, 16) + ":02001000G1FF00\n" + end(), HexBadLine, 1},
        {"non-hex address", image(0, 16) + ":020Z100001FF00\n" + end(), HexBadLine, 1},
        {"short base record", linearBase(0).substr(0, 10) + "\n" + end(), HexBadLine, 0},
        {"after the end record", image(0, 16) + end() + "garbage\n", 16, 1},
        {"line far too long", ":" + std::string(2000, '0') + "\n" + end(), HexBadLine, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.text), c.result);
        EXPECT_EQ(table.segments().size(), c.segments);
    }
}

TEST_F(HexReaderTest, LineEndsAndLayouts) {
    std::string crlf = image(0, 32) + end();
    // The insertion moves the newline to at + 1, so the search resumes at at + 2; resuming at at +
    // 1 would find the same newline again and never finish.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
        crlf.insert(at, "\r");
    }
    EXPECT_EQ(read(crlf), 32);
    EXPECT_EQ(read(image(0, 16) + ":00000001FF"), 16);  // no final line end

    // A spaced first line switches every later line to the spaced positions.
    EXPECT_EQ(read(": 03 0000 00 010203 F7\n: 02 0003 00 0405 F0\n: 00 0000 01 FF\n"), 5);
    // Three bytes at 0 and two at 3 are adjacent and join into one segment of 5, so address 4
    // holds the second byte of the second record.
    EXPECT_EQ(segmentsOf(table), (Segments{{0, 5}}));
    EXPECT_EQ(table.image()[4], 0x05);
}

TEST_F(HexReaderTest, AddressBasesOfTheExtendedVariant) {
    // A type 4 value supplies the upper 16 address bits: 0x0001 and record address 0x0010 give
    // 0x10010.
    const std::string typeFour = linearBase(0x0001) + data(0x0010, {0xAB}) + end();
    EXPECT_EQ(read(typeFour, HexVariant::extended), 1);
    EXPECT_EQ(segmentsOf(table), (Segments{{0x10010, 1}}));
    EXPECT_EQ(table.image()[0x10010], 0xAB);
    // The 16-bit variant keeps the record's own address.
    EXPECT_EQ(read(typeFour, HexVariant::sixteenBit), 1);
    EXPECT_EQ(segmentsOf(table), (Segments{{0x10, 1}}));

    // A type 2 value counts in units of 16 bytes: 0x1000 * 16 + 4 = 0x10004. The 16-bit variant
    // accepts the record but leaves the address at 4.
    const std::string typeTwo = segmentBase(0x1000) + data(0x0004, {1, 2}) + end();
    EXPECT_EQ(read(typeTwo, HexVariant::extended), 2);
    EXPECT_EQ(segmentsOf(table), (Segments{{0x10004, 2}}));
    EXPECT_EQ(read(typeTwo, HexVariant::sixteenBit), 2);
    EXPECT_EQ(segmentsOf(table), (Segments{{0x4, 2}}));

    // A base replaces the one before it.
    EXPECT_EQ(read(linearBase(2) + segmentBase(0x10) + data(0, {7}) + end(), HexVariant::extended),
              1);
    // 0x10 * 16 = 0x100. Had the linear base 2 still counted, the segment would start at 0x20100.
    EXPECT_EQ(segmentsOf(table), (Segments{{0x100, 1}}));
}

TEST_F(HexReaderTest, DataBeyondTheImageOrTheTableRefuseTheFile) {
    // Whatever follows the cut (bad lines, no end record) was never seen: not a success.
    // Base 0x40000: the first record there ends the reading.
    EXPECT_EQ(read(image(0, 16) + linearBase(4) + data(0, {1}) + "junk\n", HexVariant::extended),
              HexImageTooLarge);
    // Base 4 stands for 0x40000, one past the last image address. The segment read before it stays
    // in the table although the file is refused.
    EXPECT_EQ(segmentsOf(table), (Segments{{0, 16}}));
    // A record that starts inside the image but runs past its end.
    EXPECT_EQ(
        read(linearBase(3) + data(0xFFF8, {1, 2, 3, 4}) + data(0xFFFC, {5, 6, 7, 8, 9}) + end(),
             HexVariant::extended),
        HexImageTooLarge);
    // The second record would cover 0x3FFFC to 0x40000, one byte too far. It is refused whole:
    // although it adjoins the first, none of its bytes are added to that segment.
    EXPECT_EQ(segmentsOf(table), (Segments{{0x3FFF8, 4}}));
    // Up to the last byte of the image is fine.
    EXPECT_EQ(read(linearBase(3) + data(0xFFFC, {5, 6, 7, 8}) + end(), HexVariant::extended), 4);

    // A full table: 0x4000 one-byte segments with gaps fit; one more does not.
    std::string many;
    // Even addresses leave a gap of one byte between records, so no two of them join and each
    // takes a table entry of its own. The highest address is 0x7FFE, so the base written here is 0
    // throughout.
    for (std::uint32_t i = 0; i < kMaxSegments; ++i) {
        many += linearBase(static_cast<std::uint16_t>(i * 2 >> 16)) +
                data(static_cast<std::uint16_t>(i * 2), {0x11});
    }
    EXPECT_EQ(read(many + end(), HexVariant::extended), static_cast<std::int32_t>(kMaxSegments));
    // 0xFFFF does not adjoin the last record at 0x7FFE, so it needs a new entry, and the table has
    // none left.
    EXPECT_EQ(read(many + linearBase(0) + data(0xFFFF, {1}) + end(), HexVariant::extended),
              HexImageTooLarge);
    EXPECT_EQ(table.segments().size(), kMaxSegments);
}

// A failed read and a plain end of file both stop the input, so the reader has to tell them apart:
// HexNoEndRecord here would blame the contents of a file that was never read.
TEST_F(HexReaderTest, AFileThatDoesNotReadIsNotAFileWithoutEndRecord) {
    // A directory opens for reading on Linux, but every read fails.
    EXPECT_EQ(ReadHexFile("/tmp", table, HexVariant::sixteenBit), FileOpenFailed);
    EXPECT_EQ(ReadHexFile("/nonexistent/x.hex", table, HexVariant::sixteenBit), FileOpenFailed);
}

TEST_F(HexReaderTest, FileReadingMatchesTextAcrossChunks) {
    // More than one 64 KiB chunk of text, with lines cut at chunk boundaries.
    const std::string text = linearBase(0) + image(0, 0x40000 - 16, 32) + end();
    // Guards the purpose of the test: shorter text would cross too few chunk boundaries to prove
    // anything about lines cut in two.
    ASSERT_GT(text.size(), 3u * 65536);
    std::FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    SegmentTable fromFile;
    EXPECT_EQ(ReadHexImage(file, fromFile, HexVariant::extended), 0x40000 - 16);
    std::fclose(file);
    EXPECT_EQ(read(text, HexVariant::extended), 0x40000 - 16);
    EXPECT_EQ(segmentsOf(fromFile), segmentsOf(table));
    // 0x40000 - 16 bytes make 63 full segments of 4096 and a last one of 4080.
    EXPECT_EQ(fromFile.segments().size(), 64u);
    // The last 16 bytes of the image are left out because the text has no data for them, so what
    // they hold is not part of the comparison.
    const auto mismatch =
        std::mismatch(fromFile.image().begin(), fromFile.image().end() - 16, table.image().begin());
    EXPECT_EQ(mismatch.first - fromFile.image().begin(), 0x40000 - 16);
}

TEST_F(HexReaderTest, LintListsBadChecksumsWithoutStoppingTheReading) {
    std::string text = image(0, 48) + end();
    text[text.find('\n') + 42] = '0';  // checksum digit of line 2
    HexLint lint;
    EXPECT_EQ(ReadHexText(text, table, HexVariant::sixteenBit, &lint), 48);
    EXPECT_EQ(lint.badChecksumLines, std::vector<std::size_t>{2});
}

}  // namespace
}  // namespace bridgelink
