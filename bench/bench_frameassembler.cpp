// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame bytes of an A4 page at 300 dpi through the frame assembler in 128 KiB chunks, as the
// scan loop hands them over, with page buffers from a pool as the device has them, beside a plain
// memcpy of the same bytes in the same chunks into buffers that, like the pages, were last written
// two pages ago and so are not in the cache.
#include "device/frameassembler_p.h"
#include "device/pagebufferpool_p.h"

#include <QImage>
#include <QMutex>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using VelorScan::FrameAssembler;

namespace {

constexpr int chunkSize = 131072;
constexpr int width = 2480; // 210 mm at 300 dpi
constexpr int height = 3508; // 297 mm at 300 dpi

struct Case
{
    const char* name;
    SANE_Frame format; // SANE_FRAME_RED stands for the three frames of a three-pass scan
    int depth;
    int bytesPerPixel;
};

const Case cases[] = {
    { "gray8", SANE_FRAME_GRAY, 8, 1 },
    { "rgb8", SANE_FRAME_RGB, 8, 3 },
    { "rgb16", SANE_FRAME_RGB, 16, 6 },
    { "three-pass-rgb8", SANE_FRAME_RED, 8, 1 },
};

int frameCount(const Case& c) { return c.format == SANE_FRAME_RED ? 3 : 1; }

qint64 frameBytes(const Case& c) { return qint64(width) * c.bytesPerPixel * height; }

std::vector<SANE_Byte> makeFrame(qint64 size)
{
    std::vector<SANE_Byte> bytes(static_cast<size_t>(size));
    quint32 state = 12345;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = SANE_Byte(state >> 24);
    }
    return bytes;
}

// Bytes per second and milliseconds per page of each run, by name.
std::map<std::string, double> rates;
std::map<std::string, double> milliseconds;

SANE_Parameters frameParameters(const Case& c, int frame)
{
    const SANE_Frame order[3] = { SANE_FRAME_RED, SANE_FRAME_GREEN, SANE_FRAME_BLUE };
    SANE_Parameters p {};
    p.format = frameCount(c) == 3 ? order[frame] : c.format;
    p.last_frame = frame == frameCount(c) - 1;
    p.depth = c.depth;
    p.pixels_per_line = width;
    p.lines = height;
    p.bytes_per_line = width * c.bytesPerPixel;
    return p;
}

void assemble(benchmark::State& state, const Case& c)
{
    const std::vector<SANE_Byte> frame = makeFrame(frameBytes(c));
    QImage image;
    QMutex mutex;
    VelorScan::PageBufferPool pool;
    FrameAssembler assembler(&image, &mutex, &pool);
    for (auto _ : state) {
        assembler.reset();
        for (int f = 0; f < frameCount(c); ++f) {
            if (!assembler.beginFrame(frameParameters(c, f))) {
                state.SkipWithError("frame refused");
                return;
            }
            for (qint64 offset = 0; offset < qint64(frame.size()); offset += chunkSize) {
                const int n = int(qMin<qint64>(chunkSize, qint64(frame.size()) - offset));
                if (!assembler.append(frame.data() + offset, n)) {
                    state.SkipWithError("chunk refused");
                    return;
                }
            }
        }
        assembler.crop();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(state.iterations() * frameBytes(c) * frameCount(c));
}

// What every scan pays before its first byte: a new page image, filled white.
void newPage(benchmark::State& state, const Case& c)
{
    QImage image;
    QMutex mutex;
    VelorScan::PageBufferPool pool;
    FrameAssembler assembler(&image, &mutex, &pool);
    for (auto _ : state) {
        assembler.reset();
        if (!assembler.beginFrame(frameParameters(c, 0))) {
            state.SkipWithError("frame refused");
            return;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
}

// The same bytes copied chunk by chunk into one of three page-sized buffers in turn.
void copy(benchmark::State& state, const Case& c)
{
    const std::vector<SANE_Byte> frame = makeFrame(frameBytes(c));
    std::vector<SANE_Byte> targets[3];
    for (std::vector<SANE_Byte>& buffer : targets)
        buffer.assign(frame.size() * size_t(frameCount(c)), 0);
    int turn = 0;
    for (auto _ : state) {
        std::vector<SANE_Byte>& buffer = targets[turn++ % 3];
        for (int f = 0; f < frameCount(c); ++f) {
            SANE_Byte* target = buffer.data() + size_t(f) * frame.size();
            for (size_t offset = 0; offset < frame.size(); offset += chunkSize) {
                const size_t n = std::min<size_t>(chunkSize, frame.size() - offset);
                std::memcpy(target + offset, frame.data() + offset, n);
            }
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * frameBytes(c) * frameCount(c));
}

class RateReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (run.error_occurred)
                continue;
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second;
            milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark((std::string("assembler/") + c.name).c_str(), assemble, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("memcpy/") + c.name).c_str(), copy, c)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("newpage/") + c.name).c_str(), newPage, c)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nA4 at 300 dpi (%d x %d), 128 KiB chunks\n", width, height);
    std::printf("%-16s %14s %14s %8s %13s %13s\n", "frame", "assembler MB/s", "memcpy MB/s", "ratio",
        "page ms", "new page ms");
    for (const Case& c : cases) {
        const std::string name = c.name;
        const auto a = rates.find("assembler/" + name);
        const auto m = rates.find("memcpy/" + name);
        if (a == rates.end() || m == rates.end() || a->second <= 0)
            continue;
        std::printf("%-16s %14.1f %14.1f %7.2fx %13.2f %13.2f\n", c.name, a->second / 1e6, m->second / 1e6,
            m->second / a->second, milliseconds["assembler/" + name], milliseconds["newpage/" + name]);
    }
    std::printf(
        "(new page: creating and filling the page image, which every scan does before its first byte)\n");
    return 0;
}
