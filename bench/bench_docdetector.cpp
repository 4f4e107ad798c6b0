// SPDX-License-Identifier: LGPL-2.1-or-later
// Sheet detection, cut-out and deskew of an A4 300 dpi colour glass page, beside ImageMagick's
// "convert -deskew 40%" on the same page (which only deskews), and the detection accuracy over
// the synthetic sheets the tests draw.
#include <VelorScan/docdetector.h>

#include "glasspage.h"
#include "processing/docdetector_p.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "timereporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>

using namespace TestSupport;

namespace {

// A4 is 210 x 297 mm; at 300 dpi that is 210 / 25.4 * 300 = 2480 by 297 / 25.4 * 300 = 3508
// pixels.
const QSize a4(2480, 3508);

// The page is drawn at the first call and kept, so the benchmarks work on identical pixels and the
// references handed out stay valid until the program ends.
const GlassPage& page()
{
    static const GlassPage glass = [] {
        GlassSheet sheet;
        sheet.page = a4;
        sheet.angleDegrees = 4;
        sheet.sheet = QSizeF(1748, 2480); // A5 at 300 dpi
        // A little off the middle of the glass, which is at (1240, 1754): 20 pixels to the right
        // and 54 up.
        sheet.centre = QPointF(1260, 1700);
        return drawGlassPage(sheet);
    }();
    return glass;
}

// Goes to the private class to time finding the sheet without cutting it out. One detector serves
// all passes, so its construction is not in the time.
void detection(benchmark::State& state)
{
    DocDetector::Private detector { VelorScan::DocDetectorData() };
    for (auto _ : state)
        benchmark::DoNotOptimize(detector.detect(page().image));
}

// The counterpart of detection: the sheet is found once before the loop, and the passes time the
// rotation and cut with that result.
void cutOut(benchmark::State& state)
{
    DocDetector::Private detector { VelorScan::DocDetectorData() };
    const DocDetector::Private::Detection found = detector.detect(page().image);
    for (auto _ : state) {
        // A new copy for each pass, so that each cut starts from the corners as they were
        // detected.
        DocDetector::Private::Corners corners = found.cutCorners;
        QImage out;
        detector.rotateAndCutObject(page().image, out, found.angle, found.scale, found.side, corners, false);
        benchmark::DoNotOptimize(out.constBits());
    }
}

// Times the public call from start to end, with a new detector in each pass. This is the figure
// main sets against convert -deskew.
void detectionWithRotation(benchmark::State& state)
{
    VelorScan::DocDetectorData data;
    data.rotate = true;
    for (auto _ : state) {
        DocDetector detector(data);
        QImage out;
        benchmark::DoNotOptimize(detector.cutDocument(page().image, out));
    }
}

// The working-size page the grey conversion sees.
const QImage& workingPage()
{
    // About a third of the A4 page in each direction. It is scaled once and kept, and both grey
    // benchmarks read this same image.
    static const QImage image = page().image.scaled(827, 1171, Qt::KeepAspectRatio, Qt::FastTransformation);
    return image;
}

// The grey image lives outside the loop and is handed to the detector's own conversion again in
// each pass.
void greyComputed(benchmark::State& state)
{
    DocDetector::Private detector { VelorScan::DocDetectorData() };
    scv::IImage grey;
    for (auto _ : state) {
        detector.qImage2GrayImage(workingPage(), grey);
        benchmark::DoNotOptimize(grey.data.data());
    }
}

// The other way: a table of 2^24 grey values indexed by the colour, filled beforehand.
void greyTable(benchmark::State& state)
{
    // Filled at the first call, before the timed loop. The index is red << 16 | green << 8 | blue,
    // so the loop below must put its index together in the same order.
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(1 << 24);
        // The weights 11, 16 and 5 add up to 32, which the shift by 5 divides out again: white
        // gives 32 * 255 >> 5 = 255, and pure red gives 11 * 255 >> 5 = 87. The result therefore
        // fits a byte.
        for (int rgb = 0; rgb < (1 << 24); ++rgb)
            t[rgb] = static_cast<unsigned char>(
                (11 * (rgb >> 16) + 16 * ((rgb >> 8) & 0xff) + 5 * (rgb & 0xff)) >> 5);
        return t;
    }();
    const QImage& image = workingPage();
    scv::IImage grey;
    for (auto _ : state) {
        // A new image in each pass, so its allocation is part of the time.
        grey = scv::IImage(image.width(), image.height());
        for (int y = 0; y < image.height(); ++y) {
            const uchar* s = image.constScanLine(y);
            int* g = grey.row(y);
            // Pixels are four bytes with blue first, as 32-bit RGB lies in memory on a
            // little-endian machine. An image of another depth would break both the step and the
            // index.
            for (int x = 0; x < image.width(); ++x, s += 4)
                g[x] = table[(s[2] << 16) | (s[1] << 8) | s[0]];
        }
        benchmark::DoNotOptimize(grey.data.data());
    }
}

// Empty when the program is not on PATH; main then does not register the two convert benchmarks.
QString convertProgram() { return QStandardPaths::findExecutable(QStringLiteral("convert")); }

// Created at the first call and removed with its files when the program ends normally. The two
// convert benchmarks share it.
QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The page as a binary PPM, which ImageMagick reads with little work, and the deskewed page
// thrown away ("null:"), so that the time is the deskew's.
void convertDeskew(benchmark::State& state)
{
    // Whichever convert benchmark runs first writes this file, before its timed loop, and the
    // other one finds it there.
    const QString input = workDir().filePath(QStringLiteral("page.ppm"));
    if (!QFile::exists(input))
        page().image.convertToFormat(QImage::Format_RGB888).save(input, "PPM");
    for (auto _ : state) {
        QProcess process;
        process.start(convertProgram(),
            { input, QStringLiteral("-deskew"), QStringLiteral("40%"), QStringLiteral("null:") });
        // The wait fails if convert does not start or needs more than two minutes. Either that or
        // a non-zero exit code ends the benchmark with an error instead of a time.
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            state.SkipWithError("convert -deskew failed");
            return;
        }
    }
}

// convert reading the same page and doing nothing with it: what it costs besides the deskew.
void convertRead(benchmark::State& state)
{
    const QString input = workDir().filePath(QStringLiteral("page.ppm"));
    if (!QFile::exists(input))
        page().image.convertToFormat(QImage::Format_RGB888).save(input, "PPM");
    for (auto _ : state) {
        QProcess process;
        process.start(convertProgram(), { input, QStringLiteral("null:") });
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            state.SkipWithError("convert failed");
            return;
        }
    }
}

// Compares what the detector finds with the corners and the angle each sheet was drawn with.
// Nothing here is timed.
void printAccuracy()
{
    // The tests' synthetic set at the sizes the tests use, and on the A4 page.
    for (const QSize size : { QSize(1200, 800), a4 }) {
        double iouSum = 0;
        double worstIou = 1;
        double worstAngle = 0;
        int found = 0;
        const QVector<GlassSheet> sheets = accuracySheets(size);
        for (const GlassSheet& sheet : sheets) {
            const GlassPage glass = drawGlassPage(sheet);
            // A new detector for each sheet, so that no result carries over from the one before.
            DocDetector detector;
            QImage out;
            if (!detector.cutDocument(glass.image, out) || detector.corners().size() != 4) {
                // A missed sheet counts as the worst case, an IoU of 0 and an error of 90 degrees.
                // It adds nothing to the sum, but the mean still divides by the number of sheets:
                // 9 of 10 found at 0.99 give 0.891.
                worstIou = 0;
                worstAngle = 90;
                continue;
            }
            ++found;
            // The area the two outlines share divided by the area they cover together: 1 for a
            // perfect match, 0 when they do not touch.
            const double iou = polygonIoU(toPolygon(detector.corners()), toPolygon(glass.corners));
            iouSum += iou;
            worstIou = std::min(worstIou, iou);
            worstAngle = std::max(worstAngle, std::fabs(detector.skewAngle() - sheet.angleDegrees));
        }
        std::printf("accuracy on %d sheets of %dx%d (printed sheets skewed -10..10 degrees on dark and grey "
                    "lids, photographs with light borders, grey on grey, colour gradients): found %d, "
                    "mean IoU %.4f, worst IoU %.4f, worst skew error %.4f degrees\n",
            int(sheets.size()), size.width(), size.height(), found, iouSum / sheets.size(), worstIou,
            worstAngle);
    }
    std::printf(
        "(aims: mean IoU at least 0.98, every sheet at least 0.95, skew error at most 0.1 degrees)\n");
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    benchmark::RegisterBenchmark("detection", detection)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("cut-out", cutOut)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("detection+deskew+cut-out", detectionWithRotation)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("grey-computed", greyComputed)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("grey-table", greyTable)->Unit(benchmark::kMillisecond)->UseRealTime();
    // Looked up before registration, so that a machine without ImageMagick still runs the other
    // benchmarks.
    const bool haveConvert = !convertProgram().isEmpty();
    if (haveConvert) {
        // The number of passes is fixed at three, since otherwise the benchmark library would
        // choose it itself and each pass starts a whole process.
        benchmark::RegisterBenchmark("convert-deskew", convertDeskew)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark("convert-read", convertRead)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::map<std::string, double>& milliseconds = reporter.times;

    std::printf("\nA4 at 300 dpi (%d x %d), colour, a sheet tilted by 4 degrees\n", a4.width(), a4.height());
    // Indexing the map gives 0 for a benchmark that did not run, which is why the ratios below are
    // printed only after a test for times above 0.
    const double ours = milliseconds["detection+deskew+cut-out"];
    const double theirs = milliseconds["convert-deskew"];
    std::printf("detection %.1f ms, cut-out %.1f ms, detection+deskew+cut-out %.1f ms\n",
        milliseconds["detection"], milliseconds["cut-out"], ours);
    if (haveConvert && ours > 0 && theirs > 0) {
        std::printf("convert -deskew 40%% %.1f ms (reading the page alone %.1f ms)\n", theirs,
            milliseconds["convert-read"]);
        // Above 1 means the detector is faster: 1600 ms against 200 ms prints 8.0x.
        std::printf(
            "ratio convert -deskew / detection+deskew+cut-out: %.1fx (aim: at least 8x)\n", theirs / ours);
    } else {
        std::printf("convert (ImageMagick) not found: no baseline\n");
    }
    if (milliseconds["grey-computed"] > 0)
        std::printf(
            "grey conversion of the working page: computed %.3f ms, 16 MiB table %.3f ms (table/computed "
            "%.2fx)\n",
            milliseconds["grey-computed"], milliseconds["grey-table"],
            milliseconds["grey-table"] / milliseconds["grey-computed"]);
    // Runs whatever benchmarks were chosen on the command line, since it does not depend on their
    // times.
    printAccuracy();
    return 0;
}
