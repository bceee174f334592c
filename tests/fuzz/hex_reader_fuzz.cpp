// Fuzz target for the HEX reader: any input, both variants, with the lint. Checks what must hold
// whatever the input: segments inside the image and within 4096 bytes, their byte counts adding
// up to the result, and the file reader agreeing with the text reader.
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "bridgelink/bridgelink.h"
#include "hex_reader.h"

namespace {

using namespace bridgelink;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void readBoth(std::string_view text, HexVariant variant) {
    static SegmentTable table;  // the image is large; reuse it across inputs
    HexLint lint;
    const std::int32_t result = ReadHexText(text, table, variant, &lint);
    // A count, HexBadLine, HexNoEndRecord or HexImageTooLarge; never a read error from memory.
    check(result >= -2 || result == HexImageTooLarge);
    std::uint64_t total = 0;
    for (const auto& segment : table.segments()) {
        check(segment.count <= kMaxSegmentBytes);
        check(std::uint64_t{segment.start} + segment.count <= kHexImageSize);
        check(segment.data == table.image().data() + segment.start);
        total += segment.count;
    }
    check(table.segments().size() <= kMaxSegments);
    if (result >= 0) check(total == static_cast<std::uint64_t>(result));

    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    if (file == nullptr) return;  // empty input
    static SegmentTable fromFile;
    const std::int32_t fileResult = ReadHexImage(file, fromFile, variant);
    std::fclose(file);
    check(fileResult == result);
    check(fromFile.segments().size() == table.segments().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    readBoth(text, HexVariant::sixteenBit);
    readBoth(text, HexVariant::extended);
    return 0;
}
