// SPDX-License-Identifier: LGPL-2.1-or-later
#include "deviceevents.h"
#include "faultbackend.h"
#include "processing/scanprocess_p.h"
#include "testsupport.h"
#include <VelorScan/device.h>
#include <VelorScan/postprocessdata.h>
#include <VelorScan/scanprocess.h>

#include <QPointer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace VelorScan;

// Runs scan processes against a test device and checks which signals come, in what order and with
// what pages. A test starts a ScanProcess, attaches a ProcessRecorder before the event loop turns,
// lets the loop run until an end signal arrives, and then compares the recorded lists with the
// expected ones. Two end signals matter: finished closes the scanning, and processingFinished
// comes after it, once the processed pages are out. The tests share one device, which is opened
// and reset before each of them, while page ids run on from test to test, so ids are compared
// relative to the first one seen.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

const QString testDevice = QStringLiteral("test:0");
const QString feeder = QStringLiteral("Automatic Document Feeder");

// Takes the name from the status's debug output, so expected texts such as "finished Ok" depend on
// what that operator prints. Without nospace() a trailing blank could end up in the text and break
// the comparisons.
QString statusName(ScanStatus status)
{
    QString text;
    QDebug(&text).noquote().nospace() << status;
    return text;
}

// The signals of one scan process in the order they arrived.
class ProcessRecorder : public QObject
{
public:
    // The recorder is the context of its connections, so they end with whichever of the two
    // objects goes first. Progress reports and pageProcessed stay out of the event list: the
    // number of progress reports varies with how the data arrives, and an exact sequence could not
    // be compared with them in it.
    explicit ProcessRecorder(ScanProcess* process)
    {
        // The flag is read inside the handler, which shows that it is already set when newPage
        // arrives and not only some time later.
        connect(process, &ScanProcess::newPage, this, [this, process] {
            events << QStringLiteral("newPage");
            confirmRequiredAtNewPage << process->isConfirmRequired();
        });
        connect(process, &ScanProcess::pageReady, this, [this](const QImage& image, int uid) {
            events << QStringLiteral("pageReady");
            pages << image;
            uids << uid;
        });
        connect(process, &ScanProcess::finished, this, [this](ScanStatus status) {
            events << QStringLiteral("finished ") + statusName(status);
            finished << status;
        });
        connect(process, &ScanProcess::pageProgress, this, [this](int, int) { ++progress; });
        // A page that was processed with id 7 and came out blank is logged as "pprocess 7 err 1".
        // The lists filled here grow together, so one index means the same page in all of them.
        connect(process, &ScanProcess::pprocessReady, this,
            [this](const QImage& image, int uid, int err, int imNumber, int) {
                events << QStringLiteral("pprocess %1 err %2").arg(uid).arg(err);
                processed << image;
                processedUids << uid;
                errs << err;
                numbers << imNumber;
            });
        connect(process, &ScanProcess::pageProcessed, this,
            [this](const ProcessedPage& page) { processedPages << page; });
        connect(process, &ScanProcess::processingFinished, this, [this](ScanStatus status) {
            events << QStringLiteral("processingFinished ") + statusName(status);
            processingFinished << status;
        });
    }

    // Turns the event loop until the condition holds, and returns false when the time runs out.
    // The condition is tested before the first turn, so a wait for something that has already
    // happened returns at once. The long default costs time only when a test fails.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return QTest::qWaitFor(condition, TestSupport::hangBound(timeoutMs));
    }
    /// Waits for the last signal of a run, then shows that nothing follows it.
    bool waitProcessingFinished(int timeoutMs = 60000)
    {
        if (!waitFor([this] { return !processingFinished.isEmpty(); }, timeoutMs))
            return false;
        // A repeated end signal or a late page would arrive during this extra wait and so show up
        // in the lists before the caller compares them.
        TestSupport::waitForNothingMore();
        return true;
    }
    // Returns at the first finished signal. Processed pages and processingFinished may still be on
    // their way, so callers that check those have to wait further.
    bool waitFinished(int timeoutMs = 60000)
    {
        return waitFor([this] { return !finished.isEmpty(); }, timeoutMs);
    }

    QStringList events;
    QList<bool> confirmRequiredAtNewPage;
    QList<QImage> pages;
    QList<int> uids;
    QList<ScanStatus> finished;
    int progress = 0;
    QList<QImage> processed;
    QList<int> processedUids;
    QList<int> errs;
    QList<int> numbers;
    QList<ProcessedPage> processedPages;
    QList<ScanStatus> processingFinished;
};

// consecutive(5, 3) gives 5, 6, 7, and a count of 0 gives an empty list. Callers pass
// uids.value(0) as the first number; on an empty list that yields 0, so the comparison fails
// cleanly instead of reading out of bounds.
QList<int> consecutive(int first, int count)
{
    QList<int> list;
    for (int i = 0; i < count; ++i)
        list << first + i;
    return list;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and again for each row of a
// data-driven one, so no row sees a device object that another row has used.
class TestScanProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void refusesClosedDevice();
    void pageCounts_data();
    void pageCounts();
    void feederUntilEmpty();
    void confirmEachPage();
    void cancel_data();
    void cancel();
    void cancelWhileScanning();
    void refusedStart();
    void uidsContinueAcrossProcesses();
    void uidsFromManyThreads();
    void progressOfUnknownLength();
    void feederWithBlankPage();
    void processedPagesOutlastFinished_data();
    void processedPagesOutlastFinished();
    void resolutionStamp();
    void resolutionText_data();
    void resolutionText();
    void waitForPageReady();
    void imageRef();

private:
    // Returns false both when the device has no option of that name and when the option refuses
    // the value. Callers wrap it in QVERIFY, so a test stops there instead of scanning with the
    // wrong settings.
    bool set(const char* name, const QVariant& value)
    {
        DeviceOption* option = TestSupport::findOption(device.get(), QString::fromLatin1(name));
        return option && option->setValue(value);
    }
    // The processes that scan with this device are locals of the test functions, so they are gone
    // before cleanup() frees it.
    std::unique_ptr<Device> device;
};

// A failed check in here makes Qt Test skip the test function. Setting each option anew also
// undoes what an earlier test left behind, such as the feeder as source or a white test picture.
void TestScanProcess::init()
{
    device = std::make_unique<Device>(testDevice);
    QCOMPARE(device->open(), OpenStatus::Ok);
    // The test backend keeps values from one open to the next.
    QVERIFY(set("source", QStringLiteral("Flatbed")));
    QVERIFY(set("mode", QStringLiteral("Gray")));
    QVERIFY(set("depth", 8));
    QVERIFY(set("resolution", 50.0));
    QVERIFY(set("test-picture", QStringLiteral("Grid")));
    QVERIFY(set("read-delay", false));
    QVERIFY(set("read-limit", false));
}

// Also runs after a failed test, and after refusedStart(), which has already closed the device
// itself.
void TestScanProcess::cleanup() { device.reset(); }

// Without an open device start() gives no process at all, so there is no object whose signals
// could report the error. A device that closes only after start() is a different case, covered by
// refusedStart().
void TestScanProcess::refusesClosedDevice()
{
    QCOMPARE(ScanProcess::start(nullptr, 1, false, nullptr), nullptr);
    Device closed(testDevice);
    QCOMPARE(ScanProcess::start(&closed, 1, false, nullptr), nullptr);
}

// pageCount is what the caller asks for, expectedPageCount what the process reports back, and
// pages how many images must arrive.
void TestScanProcess::pageCounts_data()
{
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<int>("expectedPageCount");
    QTest::addColumn<int>("pages");
    QTest::newRow("one") << 1 << 1 << 1;
    QTest::newRow("three") << 3 << 3 << 3;
}

void TestScanProcess::pageCounts()
{
    QFETCH(int, pageCount);
    QFETCH(int, expectedPageCount);
    QFETCH(int, pages);
    // Attaching the recorder after start() loses no signal, because the process does nothing until
    // the event loop turns. The recorder is declared second and is therefore destroyed first.
    std::unique_ptr<ScanProcess> process(ScanProcess::start(device.get(), pageCount, false, nullptr));
    QVERIFY(process);
    QCOMPARE(process->expectedPageCount(), expectedPageCount);
    ProcessRecorder recorder(process.get());
    // Nothing happens before the event loop turns.
    QVERIFY(!device->isScanning());
    QVERIFY(recorder.waitProcessingFinished());

    // For three pages this builds newPage and pageReady three times and then the two end signals,
    // eight entries in all. Joining them into one string makes a mismatch print the whole
    // sequence.
    QStringList expected;
    for (int i = 0; i < pages; ++i)
        expected << QStringLiteral("newPage") << QStringLiteral("pageReady");
    expected << QStringLiteral("finished Ok") << QStringLiteral("processingFinished Ok");
    QCOMPARE(recorder.events.join(QLatin1String(", ")), expected.join(QLatin1String(", ")));
    // The first id depends on how many pages earlier tests scanned, so only the run of numbers is
    // checked.
    QCOMPARE(recorder.uids, consecutive(recorder.uids.value(0), pages));
    QCOMPARE(process->currentPage(), pages);
    QVERIFY(process->isFinished());
    QCOMPARE(process->finishStatus(), Ok);
    // The progress of the last page stays readable after the end.
    QCOMPARE(process->currentPageProgress(), 100);
    QVERIFY(recorder.progress > 0);
    for (const QImage& page : recorder.pages)
        QVERIFY(!page.isNull());
}

// Both 0 and -1 ask for pages until the feeder is empty, and both are reported as -1. The second
// pass delivers ten pages again, so the empty feeder of the first does not carry over.
void TestScanProcess::feederUntilEmpty()
{
    QVERIFY(set("source", feeder));
    for (int pageCount : { 0, -1 }) {
        std::unique_ptr<ScanProcess> process(ScanProcess::start(device.get(), pageCount, false, nullptr));
        QVERIFY(process);
        QCOMPARE(process->expectedPageCount(), -1);
        ProcessRecorder recorder(process.get());
        QVERIFY(recorder.waitProcessingFinished());
        // The test backend's feeder holds ten sheets; the eleventh start finds it empty.
        QCOMPARE(recorder.pages.size(), 10);
        for (const QImage& page : recorder.pages)
            QVERIFY(!page.isNull());
        QCOMPARE(recorder.uids, consecutive(recorder.uids.value(0), 10));
        // An empty feeder is the regular end of such a run, yet it is reported as NoDocuments with
        // an error text and not as Ok.
        QCOMPARE(recorder.finished, QList<ScanStatus> { NoDocuments });
        // newPage is announced before the device is asked for the sheet, so the eleventh attempt
        // counts here and in currentPage() although no image follows it.
        QCOMPARE(recorder.events.count(QStringLiteral("newPage")), 11);
        QCOMPARE(process->currentPage(), 11);
        QCOMPARE(process->finishStatus(), NoDocuments);
        QVERIFY(!process->errorString().isEmpty());
    }
}

// With confirmation on, the process stops after each newPage until confirm() is called. The test
// follows two pages through newPage, confirm() and pageReady, and checks at both stops that
// nothing moves by itself.
void TestScanProcess::confirmEachPage()
{
    std::unique_ptr<ScanProcess> process(ScanProcess::start(device.get(), 2, true, nullptr));
    ProcessRecorder recorder(process.get());
    // Confirming before the first page waits does nothing.
    process->confirm();
    QVERIFY(recorder.waitFor([&] { return recorder.events.size() == 1; }));
    QVERIFY(process->isConfirmRequired());
    QCOMPARE(recorder.confirmRequiredAtNewPage, QList<bool> { true });
    // Gives the process time to go on by mistake; only then do the next checks show that the
    // device really waits for confirm().
    TestSupport::waitForNothingMore();
    QVERIFY(!device->isScanning());
    QCOMPARE(recorder.events, QStringList { QStringLiteral("newPage") });

    process->confirm();
    // The flag drops inside confirm() itself, before the event loop has turned.
    QVERIFY(!process->isConfirmRequired());
    // A second confirm while the page runs starts nothing more.
    process->confirm();
    // The third event is the newPage of page 2, so the process has stopped again, this time for
    // the second confirmation.
    QVERIFY(recorder.waitFor([&] { return recorder.events.size() == 3; }));
    QCOMPARE(recorder.events,
        (QStringList { QStringLiteral("newPage"), QStringLiteral("pageReady"), QStringLiteral("newPage") }));
    QVERIFY(process->isConfirmRequired());
    QCOMPARE(process->currentPage(), 2);
    TestSupport::waitForNothingMore();
    QCOMPARE(recorder.events.size(), 3);

    process->confirm();
    QVERIFY(recorder.waitProcessingFinished());
    // The first three events were compared above; mid(3) leaves those of the second page and the
    // end.
    QCOMPARE(recorder.events.mid(3),
        (QStringList { QStringLiteral("pageReady"), QStringLiteral("finished Ok"),
            QStringLiteral("processingFinished Ok") }));
    QCOMPARE(recorder.confirmRequiredAtNewPage, (QList<bool> { true, true }));
    QVERIFY(!process->isConfirmRequired());
}

// Each row names the moment of the cancel and the events it must lead to. In all of them no page
// is being read at that moment, so the run ends with Ok; cancelWhileScanning() covers the case
// that ends with Cancelled.
void TestScanProcess::cancel_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QStringList>("expected");
    const QString newPage = QStringLiteral("newPage");
    const QString page = QStringLiteral("pageReady");
    const QStringList ok { QStringLiteral("finished Ok"), QStringLiteral("processingFinished Ok") };
    QTest::newRow("before the first turn") << QStringLiteral("before") << ok;
    QTest::newRow("waiting for confirmation") << QStringLiteral("confirm") << QStringList { newPage } + ok;
    QTest::newRow("waiting for the second page")
        << QStringLiteral("second") << QStringList { newPage, page, newPage } + ok;
    QTest::newRow("after the end") << QStringLiteral("after") << QStringList { newPage, page } + ok;
}

void TestScanProcess::cancel()
{
    QFETCH(QString, when);
    QFETCH(QStringList, expected);
    // These two rows need the process to hold still at a page, which only a pending confirmation
    // does reliably.
    const bool confirm = when == QLatin1String("confirm") || when == QLatin1String("second");
    // The "after" row asks for one page so that the run ends by itself. The others ask for three,
    // so pages are still outstanding when the cancel comes.
    std::unique_ptr<ScanProcess> process(
        ScanProcess::start(device.get(), when == QLatin1String("after") ? 1 : 3, confirm, nullptr));
    ProcessRecorder recorder(process.get());

    if (when == QLatin1String("before")) {
        process->cancel();
    } else if (when == QLatin1String("confirm")) {
        QVERIFY(recorder.waitFor([&] { return process->isConfirmRequired(); }));
        process->cancel();
    } else if (when == QLatin1String("second")) {
        QVERIFY(recorder.waitFor([&] { return process->isConfirmRequired(); }));
        process->confirm();
        // Three events are newPage, pageReady and newPage: page 1 is delivered and page 2 is
        // waiting for its confirmation.
        QVERIFY(recorder.waitFor([&] { return recorder.events.size() == 3; }));
        QVERIFY(process->isConfirmRequired());
        process->cancel();
    } else {
        // The run is already over here, so the cancel must neither change its status nor add an
        // event.
        QVERIFY(recorder.waitFinished());
        process->cancel();
    }
    // The end is reported once, whatever else is asked afterwards.
    QVERIFY(recorder.waitFinished());
    process->cancel();
    process->confirm();
    QVERIFY(recorder.waitProcessingFinished());
    QCOMPARE(recorder.events.join(QLatin1String(", ")), expected.join(QLatin1String(", ")));
    QVERIFY(process->isFinished());
    QVERIFY(!process->isConfirmRequired());
    QVERIFY(!device->isScanning());

    // The device is free for the next run.
    std::unique_ptr<ScanProcess> next(ScanProcess::start(device.get(), 1, false, nullptr));
    ProcessRecorder nextRecorder(next.get());
    QVERIFY(nextRecorder.waitFinished());
    QCOMPARE(nextRecorder.finished, QList<ScanStatus> { Ok });
}

void TestScanProcess::cancelWhileScanning()
{
    // The backend holds the second read of every page until the cancel comes, so the cancel
    // lands in the middle of a page however slow the machine is.
    TestSupport::FaultBackend backend("frame GRAY 8 16 64 16 1\nchunk 16\nread_stall 0 2 block\n");
    // Declared after the backend and so destroyed before it: the device never outlives the backend
    // it was opened on.
    Device stalling(backend.deviceName());
    QCOMPARE(stalling.open(), OpenStatus::Ok);
    // The second run shows that the cancelled one left the device free.
    for (int run = 1; run <= 2; ++run) {
        std::unique_ptr<ScanProcess> process(ScanProcess::start(&stalling, 3, false, nullptr));
        QVERIFY(process);
        ProcessRecorder recorder(process.get());
        // The first read goes through and raises the progress, which proves that the page has
        // begun before the cancel is sent.
        QVERIFY(recorder.waitFor([&] { return recorder.progress > 0; }));
        QVERIFY(stalling.isScanning());
        process->cancel();
        QVERIFY(recorder.waitFinished());
        process->cancel();
        process->confirm();
        QVERIFY(recorder.waitProcessingFinished());
        // There is no pageReady: the half-read page is dropped, and the two remaining pages are
        // not started.
        QCOMPARE(recorder.events.join(QLatin1String(", ")),
            QStringLiteral("newPage, finished Cancelled, processingFinished Cancelled"));
        QVERIFY(process->isFinished());
        QVERIFY(!stalling.isScanning());
    }
}

// The device was open when start() looked at it, so a process exists and has to report the failure
// through its signals. newPage still comes first, because it is sent before the device is started.
void TestScanProcess::refusedStart()
{
    std::unique_ptr<ScanProcess> process(ScanProcess::start(device.get(), 1, false, nullptr));
    ProcessRecorder recorder(process.get());
    // The device closes before the first turn: its start is refused.
    device->close();
    QVERIFY(recorder.waitProcessingFinished());
    QCOMPARE(recorder.events,
        (QStringList { QStringLiteral("newPage"), QStringLiteral("finished Failed"),
            QStringLiteral("processingFinished Failed") }));
    QCOMPARE(process->finishStatus(), Failed);
    QCOMPARE(process->errorString(), QStringLiteral("Failed to start scan"));
}

void TestScanProcess::uidsContinueAcrossProcesses()
{
    std::unique_ptr<ScanProcess> first(ScanProcess::start(device.get(), 2, false, nullptr));
    ProcessRecorder firstRecorder(first.get());
    QVERIFY(firstRecorder.waitFinished());
    // Destroying the first process must not reset the numbering. The recorder keeps its own copies
    // of the ids, so they can still be compared afterwards: 5 and 6 from the first run must be
    // followed by 7 and 8.
    first.reset();
    std::unique_ptr<ScanProcess> second(ScanProcess::start(device.get(), 2, false, nullptr));
    ProcessRecorder secondRecorder(second.get());
    QVERIFY(secondRecorder.waitFinished());
    QCOMPARE(firstRecorder.uids.size(), 2);
    QCOMPARE(firstRecorder.uids + secondRecorder.uids, consecutive(firstRecorder.uids.value(0), 4));
    // The next id is the one after the last page.
    QCOMPARE(nextPageUid(), secondRecorder.uids.value(1) + 1);
}

void TestScanProcess::uidsFromManyThreads()
{
    // Two scanners may scan in two threads: every id is handed out once.
    const int threads = 8;
    const int perThread = 5000;
    // Each worker appends only to its own inner vector and the outer one never changes size, so
    // the only thing the threads share is the id counter.
    std::vector<std::vector<int>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&taken, t] {
            for (int i = 0; i < perThread; ++i)
                taken[size_t(t)].push_back(nextPageUid());
        });
    }
    // The vectors may be read only after the join, when no worker writes to them any more.
    for (std::thread& worker : workers)
        worker.join();
    std::vector<int> all;
    for (const std::vector<int>& ids : taken) {
        // Each thread sees its own ids rising.
        QVERIFY(std::is_sorted(ids.begin(), ids.end()));
        all.insert(all.end(), ids.begin(), ids.end());
    }
    std::sort(all.begin(), all.end());
    // In a sorted list equal ids lie side by side, so one pass over the neighbours finds any that
    // was handed out twice.
    QVERIFY(std::adjacent_find(all.begin(), all.end()) == all.end());
    // Together with the check for duplicates this rules out gaps: 40000 different ids starting at
    // 9 must end at 40008, and 40008 - 9 + 1 is 40000.
    QCOMPARE(all.back() - all.front() + 1, threads * perThread);
}

void TestScanProcess::progressOfUnknownLength()
{
    // A frame of unknown length: the device reports progress with 0 bytes expected.
    TestSupport::FaultBackend backend("frame GRAY 8 16 -1 16 1 1600\nchunk 160\n");
    Device faultDevice(backend.deviceName());
    QCOMPARE(faultDevice.open(), OpenStatus::Ok);
    std::unique_ptr<ScanProcess> process(ScanProcess::start(&faultDevice, 1, false, nullptr));
    QList<QPair<int, int>> progress;
    QList<int> percent;
    // The percentage is read at every report and not just at the end, so a wrong value in the
    // middle of the page would be noticed too.
    connect(process.get(), &ScanProcess::pageProgress, this, [&](int received, int expected) {
        progress << qMakePair(received, expected);
        percent << process->currentPageProgress();
    });
    ProcessRecorder recorder(process.get());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.finished, QList<ScanStatus> { Ok });
    QVERIFY(!progress.isEmpty());
    for (int k = 0; k < progress.size(); ++k) {
        // With 0 bytes expected there is no total to divide by, and the percentage stays at 0 for
        // the whole page.
        QCOMPARE(progress.at(k).second, 0);
        QCOMPARE(percent.at(k), 0);
    }
    // The received count keeps rising without a known total, and the last report covers all 1600
    // bytes.
    QCOMPARE(progress.last().first, 1600);
    faultDevice.close();
}

// Scans a grid, a white sheet and a grid again. Confirmation is on because it stops the process
// between pages, which is when the test picture can be changed.
void TestScanProcess::feederWithBlankPage()
{
    QVERIFY(set("source", feeder));
    PostProcessData data;
    data.checkEmptyPage = true;
    std::unique_ptr<ScanProcess> process(ScanProcess::start(device.get(), 3, true, &data));
    ProcessRecorder recorder(process.get());

    QVERIFY(recorder.waitFor([&] { return process->isConfirmRequired(); }));
    process->confirm();
    // Both conditions are needed: the result of page 1 and the newPage of page 2 arrive
    // independently, and the picture may change only while the next page is still waiting.
    QVERIFY(recorder.waitFor([&] { return recorder.numbers.size() == 1 && process->isConfirmRequired(); }));
    QVERIFY(set("test-picture", QStringLiteral("Solid white")));
    process->confirm();
    QVERIFY(recorder.waitFor([&] { return recorder.numbers.size() == 2 && process->isConfirmRequired(); }));
    QVERIFY(set("test-picture", QStringLiteral("Grid")));
    process->confirm();
    QVERIFY(recorder.waitFinished());
    // The result of the last page can arrive after finished, so it gets a wait of its own.
    QVERIFY(recorder.waitFor([&] { return recorder.numbers.size() == 3; }));
    TestSupport::waitForNothingMore();

    const int first = recorder.processedUids.value(0);
    QCOMPARE(recorder.processedUids, consecutive(first, 3));
    // The blank second page uses up an id but sends no pageReady. It is seen only among the
    // processed pages, with err 1, which is why the delivered ids skip one.
    QCOMPARE(recorder.uids, (QList<int> { first, first + 2 }));
    QCOMPARE(recorder.errs, (QList<int> { 0, 1, 0 }));
    QCOMPARE(recorder.numbers, (QList<int> { 1, 2, 3 }));
    QList<PageOutcome> outcomes;
    for (const ProcessedPage& page : recorder.processedPages)
        outcomes << page.outcome;
    QCOMPARE(outcomes,
        (QList<PageOutcome> { PageOutcome::Processed, PageOutcome::Blank, PageOutcome::Processed }));
    QCOMPARE(recorder.finished, QList<ScanStatus> { Ok });
    // The blank page counts towards the three that were asked for; no further sheet is drawn to
    // replace it.
    QCOMPARE(process->currentPage(), 3);
    // Processing with every step off hands the page back as it was delivered.
    QCOMPARE(recorder.processed.value(0), recorder.pages.value(0));
}

// The second row deletes the process in response to finished, while results may still be
// outstanding. Both rows go through the same checks afterwards.
void TestScanProcess::processedPagesOutlastFinished_data()
{
    QTest::addColumn<bool>("deleteAtFinished");
    QTest::newRow("kept until processingFinished") << false;
    QTest::newRow("deleted when finished arrives") << true;
}

void TestScanProcess::processedPagesOutlastFinished()
{
    QFETCH(bool, deleteAtFinished);
    // Sheet detection takes a while per page: results are still on their way at finished().
    QVERIFY(set("resolution", 100.0));
    PostProcessData data;
    data.detectDocument = true;
    data.invertColors = true;
    // In one row the process is deleted by the event loop, so a unique_ptr would delete it a
    // second time. The QPointer turns null by itself once the object is gone.
    QPointer<ScanProcess> process(ScanProcess::start(device.get(), 3, false, &data));
    ProcessRecorder recorder(process.data());
    // deleteLater only queues the deletion, so all handlers of finished still run on a live
    // object.
    if (deleteAtFinished)
        connect(process.data(), &ScanProcess::finished, process.data(), &QObject::deleteLater);
    if (deleteAtFinished) {
        // The pointer turns null only after the destructor of ScanProcess has run. Pages and the
        // end signal sent up to that point are therefore in the recorder, and the checks below
        // demand all of them.
        QVERIFY(recorder.waitFor([&] { return process.isNull(); }));
    } else {
        QVERIFY(recorder.waitFor([&] { return !recorder.processingFinished.isEmpty(); }));
        delete process.data();
    }

    QCOMPARE(recorder.uids.size(), 3);
    QCOMPARE(recorder.processedUids, recorder.uids);
    QCOMPARE(recorder.processedPages.size(), 3);
    // Results must arrive in scan order, so index k means the same page in every list; the page at
    // index 1 carries number 2. The outcome of a ProcessedPage has to equal the err value that
    // pprocessReady gave for that page.
    for (int k = 0; k < 3; ++k) {
        const ProcessedPage& page = recorder.processedPages.at(k);
        QCOMPARE(page.uid, recorder.uids.at(k));
        QCOMPARE(page.number, k + 1);
        QCOMPARE(int(page.outcome), recorder.errs.at(k));
        QVERIFY(page.outcome != PageOutcome::Blank);
        QCOMPARE(page.image, recorder.processed.at(k));
    }
    // The run's last word, once.
    QCOMPARE(recorder.processingFinished, QList<ScanStatus> { Ok });
    QCOMPARE(recorder.events.last(), QStringLiteral("processingFinished Ok"));
    QVERIFY(recorder.events.indexOf(QStringLiteral("finished Ok"))
        < recorder.events.indexOf(QStringLiteral("processingFinished Ok")));
}

// 150 dots per inch divided by 0.0254 is 5905.5 dots per metre; the image carries 5905, cut down
// and not rounded up.
void TestScanProcess::resolutionStamp()
{
    QVERIFY(set("resolution", 150.0));
    std::unique_ptr<ScanProcess> process(ScanProcess::start(device.get(), 1, false, nullptr));
    ProcessRecorder recorder(process.get());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.pages.size(), 1);
    QCOMPARE(recorder.pages.at(0).dotsPerMeterX(), 5905);
    QCOMPARE(recorder.pages.at(0).dotsPerMeterY(), 5905);
}

// An empty optional stands for text that yields no usable resolution, which includes zero,
// negative and oversized numbers as well as words. Fractions are rounded to the nearest whole
// number: 299.5 becomes 300 and 75.4 becomes 75.
void TestScanProcess::resolutionText_data()
{
    QTest::addColumn<QString>("text");
    // A type can be a column only if Qt's meta-type system knows it, hence the declaration at the
    // top.
    QTest::addColumn<std::optional<int>>("dpi");
    QTest::newRow("integer") << QStringLiteral("300") << std::optional<int>(300);
    QTest::newRow("fixed point") << QStringLiteral("300.0") << std::optional<int>(300);
    QTest::newRow("half") << QStringLiteral("299.5") << std::optional<int>(300);
    QTest::newRow("below half") << QStringLiteral("75.4") << std::optional<int>(75);
    QTest::newRow("comma") << QStringLiteral("150,0") << std::optional<int>(150);
    QTest::newRow("with unit") << QStringLiteral("600 dpi") << std::optional<int>(600);
    QTest::newRow("empty") << QString() << std::optional<int>();
    QTest::newRow("word") << QStringLiteral("auto") << std::optional<int>();
    QTest::newRow("zero") << QStringLiteral("0") << std::optional<int>();
    QTest::newRow("negative") << QStringLiteral("-300") << std::optional<int>();
    QTest::newRow("too large") << QStringLiteral("99999999") << std::optional<int>();
}

void TestScanProcess::resolutionText()
{
    QFETCH(QString, text);
    QFETCH(std::optional<int>, dpi);
    QCOMPARE(resolutionFromText(text), dpi);
    QCOMPARE(dotsPerMeter(300), 11811);
    QCOMPARE(dotsPerMeter(600), 23622);
    // A fractional resolution of a fixed-point option is not cut to whole dots per inch first.
    QCOMPARE(dotsPerMeter(72.5), 2854);
}

// waitForPageReady() turns the event loop itself, so the recorder fills up without a waitFor(). It
// returns true when a page arrives, and false when the process ends or the deadline passes first.
void TestScanProcess::waitForPageReady()
{
    std::unique_ptr<ScanProcess> process(ScanProcess::start(device.get(), 2, false, nullptr));
    ProcessRecorder recorder(process.get());
    QVERIFY(process->waitForPageReady(QDeadlineTimer(60000)));
    QVERIFY(!recorder.pages.isEmpty());
    // On a slow machine both pages can arrive in the same turn of the event loop.
    if (recorder.pages.size() == 1)
        QVERIFY(process->waitForPageReady(QDeadlineTimer(60000)));
    QCOMPARE(recorder.pages.size(), 2);
    // Only the end is left.
    QVERIFY(!process->waitForPageReady(QDeadlineTimer(60000)));
    QVERIFY(process->isFinished());
    // A finished process answers at once: it does not wait in an event loop of its own, so
    // an event queued before the call is still waiting after it.
    bool turned = false;
    // The queued call runs only when an event loop turns, which makes the flag a detector for a
    // loop run inside waitForPageReady().
    QMetaObject::invokeMethod(
        this, [&] { turned = true; }, Qt::QueuedConnection);
    QVERIFY(!process->waitForPageReady(QDeadlineTimer(60000)));
    QVERIFY(!turned);
    // Besides proving that the event was really queued, this lets it run while the local flag it
    // refers to still exists.
    QTRY_VERIFY(turned);

    // A page that waits for confirmation does not arrive: the call returns at the deadline.
    std::unique_ptr<ScanProcess> waiting(ScanProcess::start(device.get(), 1, true, nullptr));
    ProcessRecorder waitingRecorder(waiting.get());
    const QDeadlineTimer deadline(300);
    QVERIFY(!waiting->waitForPageReady(deadline));
    // Shows that the call came back because the 300 ms were over and not because the process had
    // ended early.
    QVERIFY(deadline.hasExpired());
    // Running into the deadline does not cancel anything; the page can still be confirmed
    // afterwards.
    QVERIFY(waiting->isConfirmRequired());
    QVERIFY(waitingRecorder.pages.isEmpty());
}

// An ImageRef holds a lock on the current page's image for as long as it lives. The test moves
// one, reads the image through the new owner and then lets both go.
void TestScanProcess::imageRef()
{
    std::unique_ptr<ScanProcess> process(ScanProcess::start(device.get(), 1, false, nullptr));
    ProcessRecorder recorder(process.get());
    QVERIFY(recorder.waitFinished());
    {
        ScanProcess::ImageRef ref = process->currentPageImage();
        // The lock has to pass to the new object, so that the emptied one does not release it as
        // well when the block ends.
        ScanProcess::ImageRef moved(std::move(ref));
        const QImage image = moved;
        QCOMPARE(image, recorder.pages.value(0));
    }
    // Every lock was released: the device scans again.
    std::unique_ptr<ScanProcess> next(ScanProcess::start(device.get(), 1, false, nullptr));
    ProcessRecorder nextRecorder(next.get());
    QVERIFY(nextRecorder.waitFinished());
    QCOMPARE(nextRecorder.finished, QList<ScanStatus> { Ok });
}

// Runs with a core application only, so no display is needed; QImage works without a GUI
// application.
QTEST_GUILESS_MAIN(TestScanProcess)
#include "tst_scanprocess.moc"
