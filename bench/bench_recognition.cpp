// SPDX-License-Identifier: LGPL-2.1-or-later
// Text recognition of ten A4 pages at 300 dpi: the library's page road (every core, one engine
// each) against Debian's tesseract program run on the same pages one after another, and one
// page on one thread against the program held to one thread. Then the sizes of what is written:
// the PDF with its text layer against the same PDF without, and the pages as 1-bit PDF and TIFF
// against img2pdf of a tiffcp -c g4 TIFF and that TIFF.
#include "timereporter.h"

#include "processing/postprocessworker_p.h"
#include "textpage.h"
#include <VelorScan/defaultdocumentwriterfactory.h>
#include <VelorScan/pagetext.h>
#include <VelorScan/textrecognizer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace VelorScan;

namespace {

const int pageCount = 10;

QTemporaryDir& workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Ten different pages of prose at 11 pt, each also saved as a PGM file for the program.
const QVector<QImage>& pages()
{
    static const QVector<QImage> images = [] {
        QVector<QImage> result;
        const QStringList paragraphs = TestSupport::englishParagraphs();
        for (int i = 0; i < pageCount; ++i) {
            QStringList text;
            for (int k = 0; k < 8; ++k)
                text.append(paragraphs.at((i + k) % paragraphs.size()));
            TestSupport::TextPageLayout layout;
            layout.text = text.join(QStringLiteral("\n\n"));
            layout.pointSize = 11;
            result.append(TestSupport::drawTextPage(layout));
            result.last().save(workDir().filePath(QStringLiteral("page%1.pgm").arg(i)), "PGM");
        }
        return result;
    }();
    return images;
}

// The text of each page as the library's batch read it, for the PDF with a text layer.
QVector<PageText>& batchTexts()
{
    static QVector<PageText> texts(pageCount);
    return texts;
}

QString tesseractProgram() { return QStandardPaths::findExecutable(QStringLiteral("tesseract")); }

bool runTesseract(int page, bool oneThread)
{
    QProcess process;
    // Without it the program runs its own threads, fighting over the cores when the machine is busy.
    if (oneThread) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
    }
    process.start(tesseractProgram(),
        { workDir().filePath(QStringLiteral("page%1.pgm").arg(page)), QStringLiteral("stdout"),
            QStringLiteral("--dpi"), QStringLiteral("300"), QStringLiteral("-l"), QStringLiteral("eng") });
    const bool ok = process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
    if (!ok)
        std::fprintf(stderr, "tesseract: %s\n", process.readAllStandardError().constData());
    return ok;
}

// The whole batch through the post-processing worker: one engine per core, made at its first page.
void libraryBatch(benchmark::State& state)
{
    pages();
    int words = 0;
    for (auto _ : state) {
        PostProcessData data;
        data.recognizeText = true;
        PostProcessWorker worker(data);
        QSemaphore done;
        QObject::connect(
            &worker, &PostProcessWorker::pageProcessed, &worker,
            [&](const ProcessedPage& page) {
                words += page.text.wordCount();
                batchTexts()[page.uid - 1] = page.text;
                done.release();
            },
            Qt::DirectConnection);
        for (int i = 0; i < pageCount; ++i)
            worker.enqueue(pages().at(i), i + 1);
        done.acquire(pageCount);
    }
    state.counters["words"] = words / double(state.iterations());
}

void tesseractBatch(benchmark::State& state, bool oneThread)
{
    pages();
    for (auto _ : state) {
        for (int i = 0; i < pageCount; ++i) {
            if (!runTesseract(i, oneThread)) {
                state.SkipWithError("tesseract failed");
                return;
            }
        }
    }
}

// One page after another on one thread, the engine made before the clock starts.
void libraryPage(benchmark::State& state)
{
    pages();
    TextRecognizer recognizer;
    recognizer.prepare();
    int page = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(recognizer.recognize(pages().at(page)));
        page = (page + 1) % pageCount;
    }
}

// The program on one page, held to one thread: it loads its model for every page as well.
void tesseractPage(benchmark::State& state)
{
    pages();
    int page = 0;
    for (auto _ : state) {
        if (!runTesseract(page, true)) {
            state.SkipWithError("tesseract failed");
            return;
        }
        page = (page + 1) % pageCount;
    }
}

// What making an engine costs, which the program pays on every page.
void engineStart(benchmark::State& state)
{
    for (auto _ : state) {
        TextRecognizer recognizer;
        benchmark::DoNotOptimize(recognizer.prepare());
    }
}

bool runTool(const QString& name, const QStringList& arguments)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(name), arguments);
    const bool ok = process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), process.readAllStandardError().constData());
    return ok;
}

// Writes the pages as one document of the format, with their texts when given; its size or -1.
qint64 writeDocument(
    const QString& format, const QVector<QImage>& images, const QVector<PageText>* texts, const QString& name)
{
    const QString path = workDir().filePath(name);
    const std::unique_ptr<AbstractDocumentWriter> writer = DefaultDocumentWriterFactory().create(format);
    QFile file(path);
    if (!writer || !file.open(QIODevice::ReadWrite | QIODevice::Truncate) || !writer->open(&file))
        return -1;
    for (int i = 0; i < images.size(); ++i) {
        const bool ok = texts ? writer->writePage(images.at(i), texts->at(i), nullptr)
                              : writer->write(images.at(i), nullptr);
        if (!ok) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(writer->errorString()));
            return -1;
        }
    }
    writer->flush();
    file.close();
    return QFileInfo(path).size();
}

qint64 fileSize(const QString& name) { return QFileInfo(workDir().filePath(name)).size(); }

void printSize(const char* what, qint64 ours, qint64 theirs, const char* baseline, const char* aim)
{
    std::printf("%-28s %10lld %10lld %7.3f  (%s; aim: at most %s)\n", what, ours, theirs,
        ours > 0 && theirs > 0 ? double(ours) / double(theirs) : -1.0, baseline, aim);
}

void compareSizes()
{
    std::printf("\n%-28s %10s %10s %7s\n", "size of the ten pages", "library", "baseline", "ratio");
    const bool read = std::any_of(batchTexts().cbegin(), batchTexts().cend(),
        [](const PageText& text) { return text.wordCount() > 0; });
    if (read) {
        printSize("grey PDF, text layer",
            writeDocument(QStringLiteral("pdf"), pages(), &batchTexts(), QStringLiteral("text.pdf")),
            writeDocument(QStringLiteral("pdf"), pages(), nullptr, QStringLiteral("image.pdf")),
            "the same PDF without text", "1.05");
    }
    QVector<QImage> bilevel;
    for (const QImage& page : pages())
        bilevel.append(page.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither));
    const qint64 ourTiff
        = writeDocument(QStringLiteral("tiff"), bilevel, nullptr, QStringLiteral("bilevel.tif"));
    const QString tiff = workDir().filePath(QStringLiteral("bilevel.tif"));
    const QString g4 = workDir().filePath(QStringLiteral("g4.tif"));
    const QString g4Pdf = workDir().filePath(QStringLiteral("g4.pdf"));
    if (ourTiff < 0
        || !runTool(QStringLiteral("tiffcp"), { QStringLiteral("-c"), QStringLiteral("g4"), tiff, g4 }))
        return;
    printSize("1-bit TIFF", ourTiff, fileSize(QStringLiteral("g4.tif")), "tiffcp -c g4", "1.0");
    if (!runTool(QStringLiteral("img2pdf"), { g4, QStringLiteral("-o"), g4Pdf }))
        return;
    printSize("1-bit PDF",
        writeDocument(QStringLiteral("pdf"), bilevel, nullptr, QStringLiteral("bilevel.pdf")),
        fileSize(QStringLiteral("g4.pdf")), "img2pdf of the tiffcp -c g4 TIFF", "1.0");
}

} // namespace

int main(int argc, char** argv)
{
    // The pages are drawn with fonts, which needs a platform, but no display is wanted.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (tesseractProgram().isEmpty()) {
        std::fprintf(stderr, "bench_recognition: the tesseract program (tesseract-ocr) is not installed\n");
        return 1;
    }
    const auto seconds
        = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kSecond)->UseRealTime(); };
    seconds(benchmark::RegisterBenchmark("library/batch", libraryBatch)->Iterations(1));
    seconds(benchmark::RegisterBenchmark("tesseract/batch", tesseractBatch, false)->Iterations(1));
    seconds(benchmark::RegisterBenchmark("tesseract/batch/one thread", tesseractBatch, true)->Iterations(1));
    seconds(benchmark::RegisterBenchmark("library/page", libraryPage)->Iterations(pageCount));
    seconds(benchmark::RegisterBenchmark("tesseract/page", tesseractPage)->Iterations(pageCount));
    seconds(benchmark::RegisterBenchmark("engine start", engineStart)->Iterations(5));
    benchmark::Initialize(&argc, argv);
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* ours, const char* theirs) {
        const auto a = reporter.times.find(ours), b = reporter.times.find(theirs);
        return a != reporter.times.end() && b != reporter.times.end() && b->second > 0 ? a->second / b->second
                                                                                       : -1.0;
    };
    std::printf("\n%d A4 pages at 300 dpi, %d cores\n", pageCount, QThread::idealThreadCount());
    std::printf(
        "batch wall time, library / tesseract one after another: %.3f (aim: at most 0.2 on 15 cores)\n",
        ratio("library/batch", "tesseract/batch"));
    std::printf("batch wall time, library / tesseract one after another held to one thread each: %.3f\n",
        ratio("library/batch", "tesseract/batch/one thread"));
    std::printf(
        "one page on one thread, library / tesseract (OMP_THREAD_LIMIT=1): %.3f (aim: at most 1.05)\n",
        ratio("library/page", "tesseract/page"));
    compareSizes();
    return 0;
}
