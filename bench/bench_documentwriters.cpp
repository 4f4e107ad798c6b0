// SPDX-License-Identifier: LGPL-2.1-or-later
// Writing A4 pages as TIFF, PDF, PNG and DjVu, beside Debian's tools doing the same job in the same run,
// and the extra memory the TIFF path needs for a 600 dpi colour page. Then the file sizes for the SANE
// test backend's "Color pattern" at 300 dpi (lineart, grey, colour) beside img2pdf and tiffcp -c lzw:2
// given the same page.
#include "documents/pdfdocumentwriter_p.h"
#include "documents/tiffdocumentwriter_p.h"
#include <VelorScan/defaultdocumentwriterfactory.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace VelorScan;

namespace {

// Points to the directory main owns. It is null until main sets it, so nothing that builds a path
// may run before that.
QTemporaryDir* workDir = nullptr;

// The timing entries hold the mean seconds per write and the size of the output. The two memory
// entries use the same fields differently: seconds carries the peak in bytes, and bytes the size
// of the page in memory.
struct Measure
{
    double seconds = 0;
    qint64 bytes = 0;
};
// "format/page/who" -> mean time per write and output size.
QMap<QString, Measure> results;

// Draws the page from formulas, so each run gets the same pixels. The factors are A4 in inches:
// 300 dpi gives 2480 x 3508 pixels, 600 dpi gives 4961 x 7016.
QImage a4Page(int dpi, bool colour)
{
    const int width = int(std::lround(8.2677 * dpi));
    const int height = int(std::lround(11.6929 * dpi));
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            // Paper white with text-like stripes and a photograph in the upper half.
            int r = 245, g = 243, b = 238;
            if (v < 0.45 && u > 0.1 && u < 0.9) {
                // The amplitudes keep the three channels within a byte: red 20 to 220, green 20 to
                // 200, blue 20 to 180.
                r = int(120 + 100 * std::sin(u * 13 + v * 5));
                g = int(110 + 90 * std::cos(v * 17 - u * 3));
                b = int(100 + 80 * std::sin((u - v) * 23));
            } else if ((y / 24) % 2 == 0 && ((x * 7 + y / 24 * 13) % 97) > 20 && u > 0.1 && u < 0.9) {
                // Bands of 24 rows alternate between text and blank paper. Within a text band, 76
                // of the 97 remainders are dark, and the 13 per band shifts the gaps so that they
                // do not line up down the page.
                r = g = b = 30;
            }
            line[x] = qRgb(r, g, b);
        }
    }
    // Pixels per metre: 300 dpi gives 11811. It is set before the grey conversion below, which
    // carries it over to the new image.
    const int dotsPerMeter = int(std::lround(dpi / 0.0254));
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    return colour ? image : image.convertToFormat(QImage::Format_Grayscale8);
}

// The first call draws both pages, whichever one is asked for; later calls hand out references to
// the same two images.
const QImage& page(bool colour)
{
    static const QImage colourPage = a4Page(300, true);
    static const QImage greyPage = a4Page(300, false);
    return colour ? colourPage : greyPage;
}

// Input files for the tools, written once outside the timing.
QString kindName(bool colour) { return colour ? QStringLiteral("colour") : QStringLiteral("grey"); }

// The suffix chooses the format in which Qt saves the page. A file that is already there is used
// again, so tools that take the same kind of input read the same file.
QString inputFile(bool colour, const char* suffix)
{
    const QString path
        = workDir->filePath(QStringLiteral("input-%1.%2").arg(kindName(colour), QLatin1String(suffix)));
    if (!QFileInfo::exists(path))
        page(colour).save(path);
    return path;
}

// Returns an empty string when the tool is found neither in /usr/bin nor on PATH.
QString findTool(const QString& name)
{
    // The system's own copy, not a wrapper earlier on PATH.
    const QString system = QStandardPaths::findExecutable(name, { QStringLiteral("/usr/bin") });
    return system.isEmpty() ? QStandardPaths::findExecutable(name) : system;
}

// Takes the total time and divides it by the number of passes. The size is that of the file the
// last pass left, and an earlier entry under the same key is replaced.
void record(const QString& key, double seconds, qint64 iterations, const QString& output)
{
    results[key] = { seconds / double(iterations), QFileInfo(output).size() };
}

// Keeps its own clock beside the benchmark's, because printSummary needs the mean after the
// benchmarks have ended. The writer is created once and used for all passes.
void writeWithLibrary(benchmark::State& state, const char* format, bool colour)
{
    const QImage& image = page(colour);
    const QString output
        = workDir->filePath(QStringLiteral("ours-%1.%2").arg(kindName(colour), QLatin1String(format)));
    const auto writer = DefaultDocumentWriterFactory().create(QString::fromLatin1(format));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QFile file(output);
        if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate) || !writer->write(image, &file)) {
            state.SkipWithError(writer->errorString().toUtf8().constData());
            return;
        }
        // Closed before the clock is read, so that data still in the file's buffer is written
        // within the time.
        file.close();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Reached only when all passes succeeded. After a failure there is no entry, and the summary
    // shows zeros.
    record(QStringLiteral("%1/%2/library").arg(QLatin1String(format), kindName(colour)), seconds,
        state.iterations(), output);
    state.counters["bytes"] = double(QFileInfo(output).size());
}

// Chooses a tool and its arguments by format; whatever is not tiff, png or pdf goes to c44. Naming
// the input file in the arguments also creates it if needed, before the timed loop.
void writeWithTool(benchmark::State& state, const char* format, bool colour)
{
    const QString fmt = QString::fromLatin1(format);
    QString program;
    QStringList arguments;
    const QString output = workDir->filePath(QStringLiteral("tool-%1.%2").arg(kindName(colour), fmt));
    if (fmt == QLatin1String("tiff")) {
        program = findTool(QStringLiteral("convert"));
        arguments = QStringList { inputFile(colour, "ppm"), QStringLiteral("-compress"),
            QStringLiteral("LZW"), output };
    } else if (fmt == QLatin1String("png")) {
        program = findTool(QStringLiteral("convert"));
        arguments = QStringList { inputFile(colour, "ppm"), output };
    } else if (fmt == QLatin1String("pdf")) {
        program = findTool(QStringLiteral("img2pdf"));
        // The PDF tool gets a JPEG where the others get a PPM.
        arguments = QStringList { inputFile(colour, "jpg"), QStringLiteral("-o"), output };
    } else {
        program = findTool(QStringLiteral("c44"));
        arguments
            = QStringList { QStringLiteral("-dpi"), QStringLiteral("300"), inputFile(colour, "ppm"), output };
    }
    if (program.isEmpty()) {
        state.SkipWithError("tool not installed");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        // Removed before the clock starts, so that a file from an earlier pass cannot pass for
        // this one's output.
        QFile::remove(output);
        const auto start = std::chrono::steady_clock::now();
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(300000) || process.exitCode() != 0) {
            state.SkipWithError(process.readAllStandardError().constData());
            return;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    record(QStringLiteral("%1/%2/tool").arg(fmt, kindName(colour)), seconds, state.iterations(), output);
    state.counters["bytes"] = double(QFileInfo(output).size());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Heap accounting: every malloc family call of the process passes through these wrappers, so the live
// heap and its peak are known exactly while a measurement runs (resident-set figures would hide reused
// free memory).
std::atomic<bool> counting { false };
// Counted from the start of the job, not of the process. It is signed because a job may free
// blocks that were allocated before it, which takes the figure below zero.
std::atomic<long long> liveBytes { 0 };
std::atomic<long long> peakBytes { 0 };

// Called with a block that has just been allocated. It must not allocate memory itself, or malloc
// would call back into it without end.
void countAllocation(void* pointer)
{
    if (!pointer || !counting.load(std::memory_order_relaxed))
        return;
    // The usable size is what the allocator really set aside, and countRelease can ask for the
    // same figure later, so no table of sizes is needed. fetch_add returns the value from before
    // the addition, hence the size is added once more.
    const long long now = liveBytes.fetch_add((long long)malloc_usable_size(pointer))
        + (long long)malloc_usable_size(pointer);
    long long peak = peakBytes.load();
    // A failed exchange loads the current peak into the local variable, so the loop ends either
    // with this value stored or with another thread's value that is at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) { }
}

// Has to run while the block is still allocated, since its size is read from the block itself.
void countRelease(void* pointer)
{
    if (pointer && counting.load(std::memory_order_relaxed))
        liveBytes.fetch_sub((long long)malloc_usable_size(pointer));
}

#endif

// Peak heap above the level at the start of the job, in bytes; -1 where the heap is not counted.
template <typename Job>
qint64 peakExtraMemory(Job job)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The counters are cleared before counting starts. A job that allocates 10 bytes, frees 4 and
    // allocates 3 more ends with 9 live bytes and a peak of 10, and 10 is returned.
    liveBytes = 0;
    peakBytes = 0;
    counting = true;
    job();
    counting = false;
    return peakBytes.load();
#else
    job();
    return -1;
#endif
}

// The page is drawn before the counting starts, so its own 132.8 MiB are not in the peak. The
// naive way adds a copy with three bytes per pixel, about 99.6 MiB; otherwise source shares the
// pixels of image.
void tiffMemory(benchmark::State& state, bool naive)
{
    const QImage image = a4Page(600, true);
    const QString output = workDir->filePath(QStringLiteral("memory.tiff"));
    qint64 peak = 0;
    for (auto _ : state) {
        // The file and the writer are created inside the job, so what they allocate counts towards
        // the peak.
        peak = peakExtraMemory([&] {
            QFile file(output);
            file.open(QIODevice::ReadWrite | QIODevice::Truncate);
            // The naive baseline converts the whole page before writing it.
            const QImage source = naive ? image.convertToFormat(QImage::Format_RGB888) : image;
            DefaultDocumentWriterFactory().create(QStringLiteral("tiff"))->write(source, &file);
        });
    }
    state.counters["peak_extra_MiB"] = double(peak) / 1048576.0;
    state.counters["page_MiB"] = double(image.sizeInBytes()) / 1048576.0;
    results[naive ? QStringLiteral("memory/naive") : QStringLiteral("memory/library")]
        = { double(peak), image.sizeInBytes() };
}

// One page of the test backend as scanimage delivers it, in the format asked for.
QString scannedPage(const QString& mode, int depth, const char* format)
{
    const QString path = workDir->filePath(
        QStringLiteral("scanned-%1-%2.%3").arg(mode).arg(depth).arg(QLatin1String(format)));
    // Mode, depth and format are all in the name, so a page that has been scanned before is taken
    // from the directory.
    if (QFileInfo::exists(path))
        return path;
    QProcess process;
    QStringList environment = QProcess::systemEnvironment();
    // Goes to the child alone; this process and the other tools keep their environment.
    environment << QStringLiteral("SANE_CONFIG_DIR=" VELOR_BENCH_SANE_CONFIG_DIR)
                << QStringLiteral("LD_PRELOAD=" VELOR_BENCH_PEER_PRELOAD);
    process.setEnvironment(environment);
    // The area is given in millimetres from the top left corner: 210 x 297, a full A4 page.
    process.start(findTool(QStringLiteral("scanimage")),
        { QStringLiteral("-d"), QStringLiteral("test:0"), QStringLiteral("--mode"), mode,
            QStringLiteral("--depth"), QString::number(depth), QStringLiteral("--resolution"),
            QStringLiteral("300"), QStringLiteral("-l"), QStringLiteral("0"), QStringLiteral("-t"),
            QStringLiteral("0"), QStringLiteral("-x"), QStringLiteral("210"), QStringLiteral("-y"),
            QStringLiteral("297"), QStringLiteral("--test-picture"), QStringLiteral("Color pattern"),
            QStringLiteral("--format=") + QLatin1String(format), QStringLiteral("-o"), path });
    // The empty path tells the caller that there is no page.
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QString();
    return path;
}

// The comparison below does not look at the result. An output file that is missing has size 0,
// which printRatio turns into a ratio of 0.00.
bool runTool(const QString& name, const QStringList& arguments)
{
    QProcess process;
    process.start(findTool(name), arguments);
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Returns -1 when the file cannot be opened or the writer fails. The file is closed before its
// size is read, so that buffered data is included.
qint64 writeOurs(const QImage& image, const QString& path, AbstractDocumentWriter& writer)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate) || !writer.write(image, &file))
        return -1;
    file.close();
    return QFileInfo(path).size();
}

void printRatio(const char* what, qint64 ours, qint64 theirs, const char* baseline)
{
    std::printf("%-30s %12lld %12lld %8.2f  (%s)\n", what, ours, theirs,
        ours > 0 && theirs > 0 ? double(ours) / double(theirs) : 0.0, baseline);
}

void compareWithTestBackend()
{
    if (findTool(QStringLiteral("scanimage")).isEmpty() || findTool(QStringLiteral("img2pdf")).isEmpty()) {
        std::printf("\nscanimage or img2pdf missing: no comparison with the test backend's pages\n");
        return;
    }
    std::printf("\nThe test backend's \"Color pattern\", A4 at 300 dpi: file sizes in bytes\n");
    std::printf("%-30s %12s %12s %8s\n", "page", "library", "baseline", "ratio");
    // There is no separate lineart mode here: it is Gray with a depth of 1 bit.
    const struct
    {
        const char* name;
        const char* mode;
        int depth;
    } kinds[] = { { "lineart", "Gray", 1 }, { "grey", "Gray", 8 }, { "colour", "Color", 8 } };
    for (const auto& kind : kinds) {
        const QString png = scannedPage(QLatin1String(kind.mode), kind.depth, "png");
        // The library gets the pixels of the very PNG that img2pdf is given, so both sides store
        // the same page.
        const QImage image(png);
        if (png.isEmpty() || image.isNull()) {
            std::printf("%-30s scanimage failed\n", kind.name);
            continue;
        }
        const QString theirs
            = workDir->filePath(QStringLiteral("img2pdf-%1.pdf").arg(QLatin1String(kind.name)));
        runTool(QStringLiteral("img2pdf"), { png, QStringLiteral("-o"), theirs });
        // Left at its default settings, unlike the JPEG writer further down.
        PdfDocumentWriter automatic;
        const qint64 ours
            = writeOurs(image, workDir->filePath(QStringLiteral("ours-backend.pdf")), automatic);
        printRatio((std::string("pdf ") + kind.name).c_str(), ours, QFileInfo(theirs).size(),
            "img2pdf of scanimage's PNG");
        if (std::strcmp(kind.name, "colour") == 0) {
            // The same page as JPEG at the same quality on both sides.
            const QString jpeg = workDir->filePath(QStringLiteral("colour-85.jpg"));
            const QString theirsJpeg = workDir->filePath(QStringLiteral("img2pdf-jpeg.pdf"));
            // ImageMagick makes the JPEG first, and img2pdf then wraps that file, so the order of
            // these two calls matters.
            runTool(
                QStringLiteral("convert"), { png, QStringLiteral("-quality"), QStringLiteral("85"), jpeg });
            runTool(QStringLiteral("img2pdf"), { jpeg, QStringLiteral("-o"), theirsJpeg });
            PdfDocumentWriter lossy;
            lossy.setImageCompression(AbstractDocumentWriter::ImageCompression::Jpeg);
            lossy.setJpegQuality(85);
            printRatio("pdf colour as JPEG 85",
                writeOurs(image, workDir->filePath(QStringLiteral("ours-jpeg.pdf")), lossy),
                QFileInfo(theirsJpeg).size(), "img2pdf of ImageMagick's JPEG 85");
        }
        // The TIFF rows are for the 8-bit pages; lineart has a PDF row alone.
        if (kind.depth == 8) {
            const QString tif = scannedPage(QLatin1String(kind.mode), kind.depth, "tiff");
            const QString theirsTiff
                = workDir->filePath(QStringLiteral("tiffcp-%1.tif").arg(QLatin1String(kind.name)));
            runTool(
                QStringLiteral("tiffcp"), { QStringLiteral("-c"), QStringLiteral("lzw:2"), tif, theirsTiff });
            // Both compressions are set against the same LZW file from tiffcp, so the deflate row
            // compares two different methods.
            for (const auto compression :
                { TiffDocumentWriter::Compression::Lzw, TiffDocumentWriter::Compression::Deflate }) {
                TiffDocumentWriter tiff;
                tiff.setCompression(compression);
                // One write, timed once, for the label of the row; the fraction is cut off there,
                // so 12.9 ms shows as 12 ms.
                const auto start = std::chrono::steady_clock::now();
                const qint64 size
                    = writeOurs(image, workDir->filePath(QStringLiteral("ours-backend.tif")), tiff);
                const double ms
                    = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                          .count();
                const std::string label = std::string("tiff ") + kind.name
                    + (compression == TiffDocumentWriter::Compression::Lzw ? " lzw" : " deflate") + " ("
                    + std::to_string(int(ms)) + " ms)";
                printRatio(
                    label.c_str(), size, QFileInfo(theirsTiff).size(), "tiffcp -c lzw:2 of scanimage's TIFF");
            }
        }
    }
}

// Reads what the benchmarks left in results. A missing entry comes back as zeros, so the table
// keeps its eight rows even when a tool is absent or a benchmark was filtered out.
void printSummary()
{
    std::printf("\n%-6s %-7s %12s %12s %8s %12s %12s\n", "format", "page", "library ms", "tool ms", "ratio",
        "library KiB", "tool KiB");
    for (const char* format : { "tiff", "pdf", "png", "djvu" }) {
        for (const char* kind : { "colour", "grey" }) {
            const Measure ours = results.value(
                QStringLiteral("%1/%2/library").arg(QLatin1String(format), QLatin1String(kind)));
            const Measure tool
                = results.value(QStringLiteral("%1/%2/tool").arg(QLatin1String(format), QLatin1String(kind)));
            // The ratio is library time over tool time: 50 ms against 200 ms prints 0.25. Sizes
            // are whole KiB, rounded down.
            std::printf("%-6s %-7s %12.1f %12.1f %8.2f %12lld %12lld\n", format, kind, ours.seconds * 1000,
                tool.seconds * 1000, tool.seconds > 0 ? ours.seconds / tool.seconds : 0.0, ours.bytes / 1024,
                tool.bytes / 1024);
        }
    }
    // In these two entries seconds is a number of bytes, so it is divided by the bytes of a MiB
    // and not scaled to milliseconds.
    const Measure banded = results.value(QStringLiteral("memory/library"));
    const Measure naive = results.value(QStringLiteral("memory/naive"));
    std::printf("\nTIFF, A4 600 dpi colour page of %.1f MiB: peak extra memory %.1f MiB banded, %.1f MiB "
                "when the whole "
                "page is converted first (ratio %.2f)\n",
        double(banded.bytes) / 1048576.0, banded.seconds / 1048576.0, naive.seconds / 1048576.0,
        naive.seconds > 0 ? banded.seconds / naive.seconds : 0.0);
    std::printf("tools: tiff and png ImageMagick convert (-compress LZW), pdf img2pdf from JPEG, djvu c44 "
                "-dpi 300\n");
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before the application object is created, which picks the platform then.
    // Offscreen lets the program run without a display; a value from the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;
    // The directory lives until main returns, and everything that uses the pointer runs before
    // that.
    workDir = &dir;

    for (const char* format : { "tiff", "pdf", "png", "djvu" }) {
        for (bool colour : { true, false }) {
            const std::string kind = colour ? "colour" : "grey";
            // The format and the colour flag are handed on to the function when it runs. Library
            // and tool get the same three passes.
            benchmark::RegisterBenchmark(
                ("library/" + std::string(format) + "/" + kind).c_str(), writeWithLibrary, format, colour)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
            benchmark::RegisterBenchmark(
                ("tool/" + std::string(format) + "/" + kind).c_str(), writeWithTool, format, colour)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
    // One pass is enough, since the result is a peak and not a mean.
    benchmark::RegisterBenchmark("memory/tiff600/banded", tiffMemory, false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("memory/tiff600/whole-page", tiffMemory, true)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the run, because the benchmarks fill the results it prints.
    printSummary();
    compareWithTestBackend();
    return 0;
}

// Sanitizers bring their own allocator; there the memory figure is not measured.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
// The allocator of glibc under its internal names. The wrappers below replace the public names, so
// calling those from inside them would never end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size)
{
    void* pointer = __libc_malloc(size);
    countAllocation(pointer);
    return pointer;
}

void* calloc(size_t count, size_t size)
{
    void* pointer = __libc_calloc(count, size);
    countAllocation(pointer);
    return pointer;
}

void* realloc(void* old, size_t size)
{
    // The old size is taken off before the call, because the old block may be gone afterwards.
    // Growing a block from 100 to 160 usable bytes thus changes the live figure by -100 and then
    // +160.
    countRelease(old);
    void* pointer = __libc_realloc(old, size);
    // A failed realloc leaves the old block in place.
    countAllocation(pointer || size == 0 ? pointer : old);
    return pointer;
}

void* memalign(size_t alignment, size_t size)
{
    void* pointer = __libc_memalign(alignment, size);
    countAllocation(pointer);
    return pointer;
}

// Goes through memalign, which does the counting, so the block is counted once.
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size)
{
    *result = memalign(alignment, size);
    // This function reports failure by its return value, where the others return a null pointer.
    return *result ? 0 : ENOMEM;
}

void free(void* pointer)
{
    // Counted first, while the block can still be measured; a null pointer passes through both
    // calls without effect.
    countRelease(pointer);
    __libc_free(pointer);
}
}
#endif
