// SPDX-License-Identifier: LGPL-2.1-or-later
// The blank-page test on A4 pages at 300 dpi: a white page (counted to the end) and a printed
// page (abandoned early), beside a plain single-thread count and an all-core read-only pass over
// the same bytes on the same thread pool, which is the floor memory bandwidth sets.
#include "processing/emptypagevalidator_p.h"

#include "timereporter.h"

#include <benchmark/benchmark.h>

#include <QFuture>
#include <QImage>
#include <QList>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using namespace VelorScan;

namespace {

// Times the blank-page validator against two reference passes in three pixel formats and prints
// the ratios. main registers four benchmarks per format under names of the form kind/format, runs
// them with a TimeReporter, and then looks the times up under the same names to fill the table.
// The names are thus the link between the two halves of main and have to change in both together.
// Pages are built before the timed loops, so drawing them does not count.
const int width = 2480;
const int height = 3508;

struct Format
{
    const char* name;
    QImage::Format format;
};
const Format formats[] = {
    { "RGB32", QImage::Format_RGB32 },
    { "Grayscale8", QImage::Format_Grayscale8 },
    { "Mono", QImage::Format_Mono },
};

QImage whitePage(QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(Qt::white);
    return image;
}

// Lines of "text" between one-inch margins: glyph-like columns in every other band of 36 rows.
QImage printedPage(QImage::Format format)
{
    // Drawn in 32 bits whatever format is asked for, since the loop writes QRgb values; the
    // conversion comes last.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 300; y < height - 300; ++y) {
        if ((y / 36) % 2)
            continue;
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Three columns in twelve are dark: x / 3 is 100 at x = 300, a multiple of 4, so 300 to
        // 302 are dark and 303 to 311 stay white. With half of the rows left out, about 8 percent
        // of the whole page is dark.
        for (int x = 300; x < width - 300; ++x)
            if ((x / 3) % 4 == 0)
                line[x] = qRgb(10, 10, 10);
    }
    return format == QImage::Format_RGB32 ? image : image.convertToFormat(format, Qt::ThresholdDither);
}

// A plain per-pixel count on the calling thread, no early exit.
qint64 singleThreadCount(const QImage& image, int threshold)
{
    qint64 n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        switch (image.format()) {
        case QImage::Format_RGB32:
            for (int x = 0; x < image.width(); ++x)
                n += qGray(reinterpret_cast<const QRgb*>(line)[x]) < threshold;
            break;
        case QImage::Format_Grayscale8:
            for (int x = 0; x < image.width(); ++x)
                n += line[x] < threshold;
            break;
        default:
            // Pixels lie with the highest bit first: x = 10 is in byte 1, shifted right by 5. A
            // set bit counts as grey 0 and a clear one as 255.
            for (int x = 0; x < image.width(); ++x)
                n += ((line[x >> 3] >> (7 - (x & 7))) & 1) ? 0 < threshold : 255 < threshold;
            break;
        }
    }
    return n;
}

// Reads every byte of the page once, over the same tasks and rows as the counter.
quint64 allCoreRead(const QImage& image)
{
    // At least one task, as the row arithmetic below divides by this number.
    const int tasks = qMax(1, QThread::idealThreadCount());
    const int h = image.height();
    const qsizetype stride = image.bytesPerLine();
    const uchar* bits = image.constBits();
    std::atomic<quint64> total { 0 };
    QList<QFuture<void>> futures;
    futures.reserve(tasks);
    for (int i = 0; i < tasks; ++i) {
        // i is captured by value because the loop changes it while tasks run; the rest is captured
        // by reference, which holds only because the function waits for all tasks before it
        // returns.
        futures.append(QtConcurrent::run([&, i] {
            // The product is widened before the division so that it cannot overflow. With 16
            // tasks, task 0 reads rows 0 to 218 and task 1 starts at 219; neighbours share the
            // same bound, so no row is read twice or left out.
            const int first = int(qint64(i) * h / tasks);
            const int last = i == tasks - 1 ? h : int(qint64(i + 1) * h / tasks);
            quint64 sum = 0;
            for (int y = first; y < last; ++y) {
                const uchar* line = bits + y * stride;
                quint64 rowSum = 0;
                // Reads whole words only. The strides here are 9920, 2480 and 312 bytes, all
                // multiples of 8, so no tail is left over.
                for (qsizetype k = 0; k + 8 <= stride; k += 8) {
                    quint64 word;
                    std::memcpy(&word, line + k, sizeof word);
                    rowSum += word;
                }
                sum += rowSum;
            }
            // Relaxed order is enough: the additions are independent, and the total is read after
            // every task has finished.
            total.fetch_add(sum, std::memory_order_relaxed);
        }));
    }
    for (QFuture<void>& future : futures)
        future.waitForFinished();
    return total.load();
}

void countWhite(benchmark::State& state, QImage::Format format)
{
    const QImage page = whitePage(format);
    const EmptyPageValidator validator;
    for (auto _ : state)
        benchmark::DoNotOptimize(validator.isEmpty(page));
    // Asked once more outside the timed loop, so that a wrong answer marks the run as failed
    // instead of giving a time.
    if (!validator.isEmpty(page))
        state.SkipWithError("the white page was not blank");
}

void countPrinted(benchmark::State& state, QImage::Format format)
{
    const QImage page = printedPage(format);
    const EmptyPageValidator validator;
    for (auto _ : state)
        benchmark::DoNotOptimize(validator.isEmpty(page));
    if (validator.isEmpty(page))
        state.SkipWithError("the printed page was blank");
}

void countSingleThread(benchmark::State& state, QImage::Format format)
{
    const QImage page = whitePage(format);
    for (auto _ : state)
        benchmark::DoNotOptimize(singleThreadCount(page, 127));
}

void readAllCores(benchmark::State& state, QImage::Format format)
{
    const QImage page = whitePage(format);
    for (auto _ : state)
        benchmark::DoNotOptimize(allCoreRead(page));
}

} // namespace

int main(int argc, char** argv)
{
    for (const Format& f : formats) {
        const std::string name = f.name;
        // Real time is what counts, as CPU time of the calling thread would miss work done on pool
        // threads.
        benchmark::RegisterBenchmark(("white/" + name).c_str(), countWhite, f.format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("printed/" + name).c_str(), countPrinted, f.format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("single-thread/" + name).c_str(), countSingleThread, f.format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("all-core-read/" + name).c_str(), readAllCores, f.format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::map<std::string, double>& milliseconds = reporter.times;

    std::printf("\nA4 at 300 dpi (%d x %d), %d tasks\n", width, height, QThread::idealThreadCount());
    std::printf("%-11s %9s %10s %10s %10s %12s %13s %14s\n", "format", "white ms", "printed ms",
        "1-thread ms", "read ms", "white/read", "printed/white", "1-thread/white");
    for (const Format& f : formats) {
        const std::string name = f.name;
        const double white = milliseconds["white/" + name];
        const double printed = milliseconds["printed/" + name];
        const double single = milliseconds["single-thread/" + name];
        const double read = milliseconds["all-core-read/" + name];
        // A run that was filtered out or failed has no entry, and operator[] gives 0 for it.
        // Skipping the row also keeps the divisions below from dividing by zero.
        if (white <= 0 || read <= 0)
            continue;
        std::printf("%-11s %9.3f %10.3f %10.3f %10.3f %11.2fx %12.2fx %13.1fx\n", f.name, white, printed,
            single, read, white / read, printed / white, single / white);
    }
    std::printf("(aims: white/read at most 1.5, printed/white at most 0.2)\n");
    return 0;
}
