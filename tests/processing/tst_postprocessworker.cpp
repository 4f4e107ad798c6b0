// SPDX-License-Identifier: LGPL-2.1-or-later
#include "glasspage.h"
#include "processing/postprocessworker_p.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace VelorScan;

namespace {

struct Result
{
    QImage image;
    int uid = 0;
    int err = -1;
    int imNumber = 0;
    int bufSize = -1;
};

Result fromPage(const ProcessedPage& page)
{
    return Result { page.image, page.uid, int(page.outcome), page.number, page.pending };
}

// Collects the worker's reports on the test's thread (queued from the worker's thread).
class Results : public QObject
{
public:
    explicit Results(PostProcessWorker* worker)
    {
        connect(worker, &PostProcessWorker::pageProcessed, this,
            [this](const ProcessedPage& page) { list.append(fromPage(page)); });
    }
    QList<int> uids() const
    {
        QList<int> result;
        for (const Result& r : list)
            result.append(r.uid);
        return result;
    }
    QList<int> numbers() const
    {
        QList<int> result;
        for (const Result& r : list)
            result.append(r.imNumber);
        return result;
    }
    QList<Result> list;
};

// Holds the worker's thread inside its report of the first page until release().
class FirstReportGate : public QObject
{
public:
    explicit FirstReportGate(PostProcessWorker* worker)
    {
        connect(
            worker, &PostProcessWorker::pageProcessed, this,
            [this] {
                if (reports.fetch_add(1) == 0) {
                    reached.release();
                    open.acquire();
                }
            },
            Qt::DirectConnection);
    }
    bool waitReached() { return reached.tryAcquire(1, 30000); }
    void release() { open.release(); }
    std::atomic<int> reports { 0 };
    QSemaphore reached;
    QSemaphore open;
};

QImage whitePage()
{
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

QImage printedPage()
{
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 10; y < 80; y += 4)
        for (int x = 10; x < 110; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    return image;
}

// A printed page that tells itself apart: its first row carries its number in dark pixels.
QImage numberedPage(int number)
{
    QImage image = printedPage();
    for (int x = 0; x < number; ++x)
        image.setPixel(x * 2, 0, qRgb(0, 0, 0));
    return image;
}

// Even grey with a gentle gradient: nothing that could pass for a sheet's edge.
QImage featurelessPage()
{
    QImage image(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(120 + x / 40, 120 + x / 40, 130));
    return image;
}

PostProcessData flags(bool invert, bool blank, bool detect)
{
    PostProcessData data;
    data.invertColors = invert;
    data.checkEmptyPage = blank;
    data.detectDocument = detect;
    return data;
}

QImage inverted(QImage image)
{
    image.invertPixels(QImage::InvertRgb);
    return image;
}

} // namespace

Q_DECLARE_METATYPE(VelorScan::PostProcessData)

class TestPostProcessWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blankPageTest_data();
    void blankPageTest();
    void processing_data();
    void processing();
    void sheetFound_data();
    void sheetFound();
    void numbersCountBlankAndProcessed();
    void burstEndsWithEmptyQueue();
    void withdraw();
    void destructionWithQueuedPages();
    void queuedPageTakenAtOnce();
    void memoryLimit_data();
    void memoryLimit();
    void readyWithoutModules_data();
    void readyWithoutModules();
};

void TestPostProcessWorker::blankPageTest_data()
{
    QTest::addColumn<bool>("checkEmptyPage");
    QTest::addColumn<QImage>("page");
    QTest::addColumn<bool>("blank");
    QTest::newRow("white") << true << whitePage() << true;
    QTest::newRow("printed") << true << printedPage() << false;
    QTest::newRow("white, test off") << false << whitePage() << false;
    QTest::newRow("null page") << true << QImage() << true;
}

void TestPostProcessWorker::blankPageTest()
{
    QFETCH(bool, checkEmptyPage);
    QFETCH(QImage, page);
    QFETCH(bool, blank);
    PostProcessWorker worker(flags(false, checkEmptyPage, false));
    // Reported in the calling thread, before the test answers.
    QList<Result> direct;
    connect(&worker, &PostProcessWorker::pageProcessed, this,
        [&](const ProcessedPage& page) { direct.append(fromPage(page)); });
    QCOMPARE(worker.testBlankPage(page, 17).reported, blank);
    QCOMPARE(direct.size(), blank ? 1 : 0);
    if (blank) {
        QCOMPARE(direct.at(0).uid, 17);
        QCOMPARE(direct.at(0).err, 1);
        QCOMPARE(direct.at(0).imNumber, 1);
        QCOMPARE(direct.at(0).bufSize, 0);
        QCOMPARE(direct.at(0).image, page);
    }
}

void TestPostProcessWorker::processing_data()
{
    QTest::addColumn<bool>("invert");
    QTest::addColumn<bool>("detect");
    QTest::addColumn<QImage>("page");
    QTest::addColumn<int>("err");
    QTest::addColumn<QImage>("expected");
    QTest::newRow("all off") << false << false << printedPage() << 0 << printedPage();
    QTest::newRow("invert") << true << false << printedPage() << 0 << inverted(printedPage());
    QTest::newRow("no document") << false << true << featurelessPage() << 2 << featurelessPage();
    QTest::newRow("no document, inverted")
        << true << true << featurelessPage() << 2 << inverted(featurelessPage());
}

void TestPostProcessWorker::processing()
{
    QFETCH(bool, invert);
    QFETCH(bool, detect);
    QFETCH(QImage, page);
    QFETCH(int, err);
    QFETCH(QImage, expected);
    // The blank-page test is on but only runs when asked: a queued page is never tested.
    PostProcessWorker worker(flags(invert, true, detect));
    Results results(&worker);
    worker.enqueue(page, 5);
    QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 1, 30000);
    const Result& r = results.list.at(0);
    QCOMPARE(r.uid, 5);
    QCOMPARE(r.err, err);
    QCOMPARE(r.imNumber, 1);
    QCOMPARE(r.bufSize, 0);
    QCOMPARE(r.image, expected);
}

void TestPostProcessWorker::sheetFound_data()
{
    QTest::addColumn<bool>("rotate");
    QTest::newRow("background whitened") << false;
    QTest::newRow("deskewed") << true;
}

void TestPostProcessWorker::sheetFound()
{
    QFETCH(bool, rotate);
    TestSupport::GlassSheet sheet;
    sheet.angleDegrees = 4;
    const TestSupport::GlassPage glass = TestSupport::drawGlassPage(sheet);
    PostProcessData data = flags(false, false, true);
    data.docDetectorData.rotate = rotate;
    PostProcessWorker worker(data);
    Results results(&worker);
    worker.enqueue(glass.image, 9);
    QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 1, 60000);
    const Result& r = results.list.at(0);
    QCOMPARE(r.err, 0);
    QCOMPARE(r.uid, 9);
    // The lid around the sheet is gone from the page handed back.
    const int before = TestSupport::measureSheetOnWhite(glass.image, sheet.lid).lidPixels;
    const int after = TestSupport::measureSheetOnWhite(r.image, sheet.lid).lidPixels;
    QVERIFY2(before > 100000 && after < before / 20,
        qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
}

void TestPostProcessWorker::numbersCountBlankAndProcessed()
{
    PostProcessWorker worker(flags(false, true, false));
    Results results(&worker);
    // A blank page reported at once, before the worker's thread may even have begun, and pages
    // processed afterwards share one sequence of numbers.
    QVERIFY(worker.testBlankPage(whitePage(), 1).reported);
    worker.enqueue(printedPage(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 2, 30000);
    QVERIFY(worker.testBlankPage(whitePage(), 3).reported);
    worker.enqueue(printedPage(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 4, 30000);
    QCOMPARE(results.uids(), (QList<int> { 1, 2, 3, 4 }));
    QCOMPARE(results.numbers(), (QList<int> { 1, 2, 3, 4 }));
    QCOMPARE(results.list.at(2).err, 1);
    QCOMPARE(results.list.at(3).err, 0);
}

void TestPostProcessWorker::burstEndsWithEmptyQueue()
{
    PostProcessWorker worker(flags(true, false, false));
    FirstReportGate gate(&worker);
    Results results(&worker);
    worker.enqueue(printedPage(), 1);
    QVERIFY(gate.waitReached());
    // The worker is held in its first report: the next three wait in the queue.
    for (int uid = 2; uid <= 4; ++uid)
        worker.enqueue(printedPage(), uid);
    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 4, 30000);
    QCOMPARE(results.uids(), (QList<int> { 1, 2, 3, 4 }));
    QCOMPARE(results.numbers(), (QList<int> { 1, 2, 3, 4 }));
    QList<int> waiting;
    for (const Result& r : results.list)
        waiting.append(r.bufSize);
    QCOMPARE(waiting, (QList<int> { 0, 2, 1, 0 }));
}

void TestPostProcessWorker::withdraw()
{
    PostProcessWorker worker(flags(false, false, false));
    FirstReportGate gate(&worker);
    Results results(&worker);
    worker.enqueue(printedPage(), 1);
    QVERIFY(gate.waitReached());
    worker.enqueue(printedPage(), 2);
    worker.enqueue(printedPage(), 3);
    worker.enqueue(printedPage(), 4);
    // 1 is in the worker's hands already, 3 still waits, 99 was never queued.
    worker.withdraw(1);
    worker.withdraw(3);
    worker.withdraw(99);
    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), 3, 30000);
    // Give a wrongly reported page time to show up.
    TestSupport::waitForNothingMore();
    QCOMPARE(results.uids(), (QList<int> { 1, 2, 4 }));
    QCOMPARE(results.numbers(), (QList<int> { 1, 2, 3 }));
}

void TestPostProcessWorker::destructionWithQueuedPages()
{
    auto worker = std::make_unique<PostProcessWorker>(flags(true, false, false));
    FirstReportGate gate(worker.get());
    worker->enqueue(printedPage(), 1);
    QVERIFY(gate.waitReached());
    for (int uid = 2; uid <= 6; ++uid)
        worker->enqueue(printedPage(), uid);
    // The destructor waits for the page in hand, which is still being worked on when the
    // destructor begins (the pause stands for a slow page), and drops the queued ones.
    std::atomic<bool> released { false };
    std::thread releaser([&gate, &released] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        released = true;
        gate.release();
    });
    worker.reset();
    const bool returnedAfterRelease = released;
    releaser.join();
    QVERIFY(returnedAfterRelease);
    QCOMPARE(gate.reports.load(), 1);
}

void TestPostProcessWorker::queuedPageTakenAtOnce()
{
    PostProcessWorker worker(flags(false, false, false));
    Results results(&worker);
    // Each page is queued as soon as the previous one came back, when the worker has just
    // found its queue empty and goes to wait: the page wakes it, the wait's bound never finds it.
    static QMutex mutex;
    static QStringList warnings;
    const auto warned = [] {
        QMutexLocker locker(&mutex);
        return warnings.join(QLatin1Char('\n'));
    };
    warnings.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
              QMutexLocker locker(&mutex);
              if (type == QtWarningMsg)
                  warnings << message;
          });
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
    for (int uid = 1; uid <= 30; ++uid) {
        worker.enqueue(printedPage(), uid);
        QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), uid, 30000);
        QVERIFY2(warned().isEmpty(), qPrintable(warned()));
        // Now and then the worker settles into its wait with nothing queued.
        if (uid % 10 == 0)
            TestSupport::waitForNothingMore(50);
    }
}

void TestPostProcessWorker::memoryLimit_data()
{
    QTest::addColumn<double>("limitInPages");
    // Pages the producer queues while the worker is held in its first report, before it waits.
    QTest::addColumn<int>("queuedWhileHeld");
    QTest::newRow("room for all") << 10.0 << 5;
    QTest::newRow("room for two") << 2.0 << 2;
    QTest::newRow("room for two and a half") << 2.5 << 2;
    QTest::newRow("less than a page") << 0.5 << 1;
}

void TestPostProcessWorker::memoryLimit()
{
    QFETCH(double, limitInPages);
    QFETCH(int, queuedWhileHeld);
    const int pageCount = 6;
    PostProcessData data = flags(false, false, false);
    data.queueMemoryLimit = qint64(limitInPages * double(numberedPage(1).sizeInBytes()));
    PostProcessWorker worker(data);
    FirstReportGate gate(&worker);
    Results results(&worker);
    worker.enqueue(numberedPage(1), 1);
    QVERIFY(gate.waitReached());
    std::atomic<int> queued { 0 };
    std::thread producer([&] {
        for (int uid = 2; uid <= pageCount; ++uid) {
            worker.enqueue(numberedPage(uid), uid);
            ++queued;
        }
    });
    // A failed check must not leave the producer waiting behind the held report.
    const auto joinProducer = qScopeGuard([&] {
        if (producer.joinable()) {
            gate.release();
            producer.join();
        }
    });
    if (queuedWhileHeld == pageCount - 1) {
        producer.join();
        QCOMPARE(worker.waitingProducers(), 0);
    } else {
        // The producer stays in enqueue() until the held report lets pages go.
        QTRY_COMPARE_WITH_TIMEOUT(worker.waitingProducers(), 1, 30000);
    }
    QCOMPARE(queued.load(), queuedWhileHeld);
    gate.release();
    if (producer.joinable())
        producer.join();
    QCOMPARE(queued.load(), pageCount - 1);
    QTRY_COMPARE_WITH_TIMEOUT(results.list.size(), pageCount, 30000);
    for (int i = 0; i < pageCount; ++i) {
        QCOMPARE(results.list.at(i).uid, i + 1);
        QCOMPARE(results.list.at(i).imNumber, i + 1);
        QVERIFY2(results.list.at(i).image == numberedPage(i + 1), qPrintable(QString::number(i + 1)));
    }
    QCOMPARE(worker.waitingProducers(), 0);
}

void TestPostProcessWorker::readyWithoutModules_data()
{
    QTest::addColumn<PostProcessData>("data");
    QTest::addColumn<QString>("message");
    PostProcessData text;
    text.recognizeText = true;
    text.textLanguages = QStringLiteral("eng");
    QTest::newRow("text") << text << "Text recognition is not available: its module";
    PostProcessData orientation;
    orientation.correctOrientation = true;
    QTest::newRow("orientation") << orientation << "Text recognition is not available: its module";
    PostProcessData separators;
    separators.separatorData.kind = SeparatorKind::Barcode;
    separators.separatorData.pattern = QStringLiteral("PATCHT");
    QTest::newRow("barcode separators") << separators << "Barcodes cannot be read: its module";
}

// The library's modules are looked up beside the program that links its objects: a copy of this
// test in a folder without them runs the row, and a scan whose pages need a module is refused
// before it starts instead of treating every page as one without text or barcode.
void TestPostProcessWorker::readyWithoutModules()
{
    QFETCH(PostProcessData, data);
    QFETCH(QString, message);
    if (!qEnvironmentVariableIsSet("VELOR_TEST_WITHOUT_MODULES")) {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin")));
        const QString copy = dir.filePath(QStringLiteral("bin/tst_postprocessworker"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        const TestSupport::ProcessResult result = TestSupport::run(copy,
            { QStringLiteral("readyWithoutModules:%1").arg(QString::fromLatin1(QTest::currentDataTag())) },
            120000, { QStringLiteral("VELOR_TEST_WITHOUT_MODULES=1") });
        QVERIFY2(result.exitCode == 0 && !result.crashed && result.standardOutput.contains("PASS   : "),
            result.standardOutput.constData());
        return;
    }
    QString error;
    QVERIFY(!PostProcessWorker(data).checkReady(&error));
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("is not installed")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestPostProcessWorker)
#include "tst_postprocessworker.moc"
