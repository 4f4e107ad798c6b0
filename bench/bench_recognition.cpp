// SPDX-License-Identifier: LGPL-2.1-or-later
// Text recognition of ten A4 pages at 300 dpi: the library's page road (every core, one engine
// each) against Debian's tesseract program run on the same pages one after another, and one
// page on one thread against the program held to one thread.
#include "timereporter.h"

#include "processing/postprocessworker_p.h"
#include "textpage.h"
#include <VelorScan/textrecognizer.h>

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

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

QString tesseractProgram() { return QStandardPaths::findExecutable(QStringLiteral("tesseract")); }

bool runTesseract(int page, bool oneThread)
{
    QProcess process;
    if (oneThread) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
    }
    process.start(tesseractProgram(),
        { workDir().filePath(QStringLiteral("page%1.pgm").arg(page)), QStringLiteral("stdout"), QStringLiteral("--dpi"),
            QStringLiteral("300"), QStringLiteral("-l"), QStringLiteral("eng") });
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
            &worker, &PostProcessWorker::pageProcessed, &worker, [&](const ProcessedPage& page) {
                words += page.text.wordCount();
                done.release();
            },
            Qt::DirectConnection);
        for (int i = 0; i < pageCount; ++i)
            worker.enqueue(pages().at(i), i + 1);
        done.acquire(pageCount);
    }
    state.counters["words"] = words / double(state.iterations());
}

void tesseractBatch(benchmark::State& state)
{
    pages();
    for (auto _ : state) {
        for (int i = 0; i < pageCount; ++i) {
            if (!runTesseract(i, false)) {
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

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (tesseractProgram().isEmpty()) {
        std::fprintf(stderr, "bench_recognition: the tesseract program (tesseract-ocr) is not installed\n");
        return 1;
    }
    const auto seconds = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kSecond)->UseRealTime(); };
    seconds(benchmark::RegisterBenchmark("library/batch", libraryBatch)->Iterations(1));
    seconds(benchmark::RegisterBenchmark("tesseract/batch", tesseractBatch)->Iterations(1));
    seconds(benchmark::RegisterBenchmark("library/page", libraryPage)->Iterations(pageCount));
    seconds(benchmark::RegisterBenchmark("tesseract/page", tesseractPage)->Iterations(pageCount));
    seconds(benchmark::RegisterBenchmark("engine start", engineStart)->Iterations(5));
    benchmark::Initialize(&argc, argv);
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* ours, const char* theirs) {
        const auto a = reporter.times.find(ours), b = reporter.times.find(theirs);
        return a != reporter.times.end() && b != reporter.times.end() && b->second > 0 ? a->second / b->second : -1.0;
    };
    std::printf("\n%d A4 pages at 300 dpi, %d cores\n", pageCount, QThread::idealThreadCount());
    std::printf("batch wall time, library / tesseract one after another: %.3f (aim: at most 0.2 on 15 cores)\n",
        ratio("library/batch", "tesseract/batch"));
    std::printf("one page on one thread, library / tesseract (OMP_THREAD_LIMIT=1): %.3f (aim: at most 1.05)\n",
        ratio("library/page", "tesseract/page"));
    return 0;
}
