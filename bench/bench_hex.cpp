/*
 * Measures how fast CHexImage parses a complete 8 KiB image in Intel HEX text held in memory, so
 * no file reading enters the figure. The lines are built once, before the timed loop; each
 * iteration then resets one reused image object and feeds it the lines in order. A refused line or
 * a short word count ends the run as an error, so a parser that stops early can't pass for a fast
 * one.
 */
#include "firmware/heximage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// A full 8 KiB image as the upgrade page reads it: 512 data records of 16
// bytes each (8 words per line, 4096 words in all), then the end record.
std::vector<std::string> MakeFullImageLines()
{
    std::vector<std::string> lines;
    char part[16];
    for (int i = 0; i < 512; ++i) {
        const unsigned address = static_cast<unsigned>(i * 16);
        unsigned sum = 16 + (address >> 8) + (address & 0xFF);
        std::snprintf(part, sizeof part, "%02X%04X%02X", 16u, address, 0u);
        std::string line = std::string(":") + part;
        for (int b = 0; b < 16; ++b) {
            const unsigned value = static_cast<unsigned>(i * 31 + b * 7) & 0xFF;
            std::snprintf(part, sizeof part, "%02X", value);
            line += part;
            sum += value;
        }
        // Two's complement of the byte sum, so that a record's bytes add up to 0 modulo 256. For i
        // = 0 the data adds 840 to the length's 16; 856 is 0x358, which gives A8.
        std::snprintf(part, sizeof part, "%02X", (~sum + 1) & 0xFF);
        line += part;
        lines.push_back(line);
    }
    lines.push_back(":00000001FF");
    return lines;
}

void BM_HexParseFullImage(benchmark::State& state)
{
    const std::vector<std::string> lines = MakeFullImageLines();
    int64_t bytesPerImage = 0;
    // Counts characters of text, not image bytes: 512 records of 43 and an end record of 11 make
    // 22,027 per pass.
    for (const std::string& line : lines)
        bytesPerImage += static_cast<int64_t>(line.size());

    auto image = std::make_unique<CHexImage>();
    for (auto _ : state) {
        image->Reset();
        int accepted = 0;
        for (const std::string& line : lines)
            accepted += image->ParseLine(line.data(), static_cast<int>(line.size())) == 1;
        benchmark::DoNotOptimize(accepted);
        benchmark::DoNotOptimize(image->m_wData);
        if (accepted != static_cast<int>(lines.size()) || image->m_nCount != HEX_IMAGE_WORDS) {
            state.SkipWithError("the image was not parsed whole");
            break;
        }
    }

    const int64_t iterations = static_cast<int64_t>(state.iterations());
    state.SetBytesProcessed(iterations * bytesPerImage);
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(iterations) * static_cast<double>(lines.size()), benchmark::Counter::kIsRate);
    state.counters["words"] = static_cast<double>(image->m_nCount);
}
BENCHMARK(BM_HexParseFullImage);

} // namespace
