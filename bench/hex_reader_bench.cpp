// HEX reader throughput on a 256 KiB image, in bytes of HEX text per second, from a file (as the
// firmware download and the tools read it) and from memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "hex_reader.h"

namespace {

using namespace bridgelink;

// 256 KiB of data in records of `width` bytes, with a linear base record every 64 KiB.
std::string makeImage(unsigned width) {
    std::string text;
    char cell[16];
    std::uint32_t seed = 12345;
    for (std::uint32_t at = 0; at < kHexImageSize; at += width) {
        // A base record is due only when `at` lands exactly on a 64 KiB boundary, so `width` must
        // divide 0x10000; 16 and 32 both do.
        if (at % 0x10000 == 0) {
            const unsigned high = at >> 16;
            std::snprintf(cell, sizeof cell, ":02000004%04X", high);
            text += cell;
            // The record's fixed bytes add up to 6. For the second bank, `high` is 1 and the
            // checksum is 0x100 - 7 = F9. The outer mask turns 0x100 into 00.
            std::snprintf(cell, sizeof cell, "%02X\n", (0x100 - ((6 + high) & 0xFF)) & 0xFF);
            text += cell;
        }
        // The checksum covers length, both address bytes and data; the type byte is 00 and adds
        // nothing.
        unsigned sum = width + (at >> 8 & 0xFF) + (at & 0xFF);
        std::snprintf(cell, sizeof cell, ":%02X%04X00", width, at & 0xFFFF);
        text += cell;
        for (unsigned i = 0; i < width; ++i) {
            // The constant seed gives the same image on each run, which keeps results comparable.
            seed = seed * 1103515245 + 12345;
            const unsigned byte = seed >> 16 & 0xFF;
            sum += byte;
            std::snprintf(cell, sizeof cell, "%02X", byte);
            text += cell;
        }
        std::snprintf(cell, sizeof cell, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += cell;
    }
    return text + ":00000001FF\n";
}

void BM_ReadHexFile(benchmark::State& state) {
    const std::string text = makeImage(static_cast<unsigned>(state.range(0)));
    std::FILE* file = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), file);
    SegmentTable table;
    for (auto _ : state) {
        // The file is written once, outside the timed loop. Without the rewind, a pass would start
        // at the end of the file and read nothing.
        std::rewind(file);
        if (ReadHexImage(file, table, HexVariant::extended) != static_cast<int>(kHexImageSize)) {
            state.SkipWithError("wrong count");
            break;
        }
    }
    std::fclose(file);
    // Counts HEX text, not decoded data: at width 16, a 44-character line carries 16 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadHexFile)->Arg(16)->Arg(32);

void BM_ReadHexText(benchmark::State& state) {
    const std::string text = makeImage(static_cast<unsigned>(state.range(0)));
    SegmentTable table;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadHexText(text, table, HexVariant::extended));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHexText)->Arg(16)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
