// SPDX-License-Identifier: LGPL-2.1-or-later
// Stacks through a real SANE feeder (the fault backend's page images): blank pages kept for
// review, separator sheets, and two-sided scanning.
#include "faultbackend.h"
#include "stacksheet.h"
#include "testsupport.h"
#include "textpage.h"
#include <VelorScan/device.h>
#include <VelorScan/duplexscan.h>
#include <VelorScan/processedpage.h>
#include <VelorScan/scanprocess.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace VelorScan;
using namespace TestSupport;

namespace {

// Feeds described stacks of sheets through the fault backend and compares what comes out with
// short strings. Each word of a description becomes one drawn page, Feeder puts the pages behind
// an opened device, and ScanProcess or DuplexScan scans them while the test waits in the event
// loop. numbersOf() then reads the drawn numbers back, so that a lost, swapped or turned page
// shows in the string. Drawing and reading share this resolution and must agree on it; the
// backend's option text states the same 100 on its own.
const int dpi = 100;

/// A sheet from one word: a number is a numbered page, "blank" an empty sheet, "faint" a pencil
/// note, "patch" a Code 128 separator, "other" a barcode of another text.
QImage sheet(const QString& word)
{
    StackSheet sheet;
    sheet.dpi = dpi;
    sheet.widthMm = 100;
    sheet.heightMm = 110;
    // Both words give a readable Code 128. They differ in the text alone, so "other" shows that a
    // barcode by itself makes no separator.
    if (word == QLatin1String("patch") || word == QLatin1String("other")) {
        sheet.barcode = Barcode::Code128;
        sheet.code = word == QLatin1String("patch") ? QStringLiteral("PATCHT") : QStringLiteral("INVOICE-42");
    } else if (word == QLatin1String("faint")) {
        sheet.faint = true;
    } else if (word != QLatin1String("blank")) {
        // toInt() gives 0 without complaint for a word that is no number, so a misspelt word in a
        // description is not caught here. "blank" gets past all branches and keeps the defaults.
        sheet.number = word.toInt();
    }
    return drawStackSheet(sheet);
}

// The pages in feeding order, one per word: "1 patch 2" gives three images. Empty parts are
// skipped, so doubled spaces add no page.
QList<QImage> stack(const QString& description)
{
    QList<QImage> pages;
    for (const QString& word : description.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        pages << sheet(word);
    return pages;
}

/// The numbers on the pages, "u" added for a page upside down, "-" for a page without one.
QString numbersOf(const QList<QImage>& pages)
{
    QStringList numbers;
    for (const QImage& page : pages) {
        // Set by sheetNumber(). Pages 3, a blank one and 4 upside down give "3 - 4u".
        bool upsideDown = false;
        const int number = sheetNumber(page, dpi, &upsideDown);
        numbers << (number < 0 ? QStringLiteral("-")
                               : QString::number(number) + QLatin1String(upsideDown ? "u" : ""));
    }
    return numbers.join(QLatin1Char(' '));
}

// Collects the document's pages in their order and leaves the reading to the overload for images.
QString numbersOf(const Document& document)
{
    QList<QImage> pages;
    for (int i = 0; i < document.pageCount(); ++i)
        pages << document.page(i);
    return numbersOf(pages);
}

/// A feeder of the described stack on the fault backend, opened.
class Feeder
{
public:
    // Sets the backend up in two steps: it first starts with a plain resolution option, because
    // the directory of its config file is needed to create the feeder's description, and then gets
    // the description with the feeder lines added. A failed step is kept in ok, since a QVERIFY in
    // a constructor would leave the constructor but not the test.
    explicit Feeder(const QString& description, int emptyAfter = 0)
        : backend("option resolution type INT ; unit DPI ; value 100\n")
    {
        const QByteArray lines = feederDescription(
            stack(description), QFileInfo(backend.configPath()).absolutePath(), emptyAfter);
        ok = !lines.isEmpty()
            && backend.setDescription("option resolution type INT ; unit DPI ; value 100\n" + lines);
        // Created even if a step before failed, because the destructor closes the device without a
        // null check. open() is skipped in that case.
        device = std::make_unique<Device>(backend.deviceName());
        ok = ok && device->open() == OpenStatus::Ok;
    }
    ~Feeder() { device->close(); }

    // Declared before device, so that it is destroyed after it: the device must not outlive the
    // backend it talks to.
    FaultBackend backend;
    std::unique_ptr<Device> device;
    // Tests check this first; while it is false, the device is not known to be open.
    bool ok = false;
};

} // namespace

// A slot with a _data partner runs once per row of it. Expected results are written as strings of
// page marks, so a failure prints the whole sequence and not just the first page that differs.
class TestStackScan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pageMarks_data();
    void pageMarks();
    void manualDuplex_data();
    void manualDuplex();
    void deviceDuplex();
    void separatorSheets_data();
    void separatorSheets();
    void cancelWhileTheStackIsTurned();
    void textTravelsWithThePages();
};

void TestStackScan::pageMarks_data()
{
    // One run of the whole feeder; each result as outcome letter (P processed, B blank),
    // then "k" for kept as suspected blank, "s" for a separator, and the page's number.
    QTest::addColumn<QString>("stack");
    QTest::addColumn<bool>("keepBlank");
    QTest::addColumn<int>("separators");
    QTest::addColumn<QString>("results");

    const int none = int(SeparatorKind::None);
    const int blank = int(SeparatorKind::BlankSheet);
    const int barcode = int(SeparatorKind::Barcode);
    QTest::newRow("faint page dropped") << "1 faint 2" << false << none << "P1 B- P2";
    // The faint page falls below the blank limit in both rows. keepBlank changes its outcome from
    // blank to processed and adds the mark for review.
    QTest::newRow("faint page kept") << "1 faint 2" << true << none << "P1 Pk- P2";
    QTest::newRow("blank separator") << "1 blank 2" << false << blank << "P1 Bs- P2";
    // Where blank sheets separate, the faint page counts as a separator too, and keepBlank does
    // not turn either page into one kept for review.
    QTest::newRow("blank separator, blank kept") << "blank faint 2" << true << blank << "Bs- Bs- P2";
    // "other" comes out as a plain page: its barcode is read but is not the separator's text.
    QTest::newRow("barcode separator") << "1 patch other 2" << false << barcode << "P1 Ps- P- P2";
    QTest::newRow("barcode separator, blank kept") << "patch faint" << true << barcode << "Ps- Pk-";
}

// Scans the stack one-sided, gathers each page's result through pageProcessed, and folds the
// results into one string to compare with the row.
void TestStackScan::pageMarks()
{
    QFETCH(QString, stack);
    QFETCH(bool, keepBlank);
    QFETCH(int, separators);
    QFETCH(QString, results);

    Feeder feeder(stack);
    QVERIFY(feeder.ok);
    PostProcessData data;
    data.checkEmptyPage = true;
    data.keepBlankPages = keepBlank;
    data.separatorData.kind = SeparatorKind(separators);
    std::unique_ptr<ScanProcess> process(ScanProcess::start(feeder.device.get(), 0, false, &data));
    QVERIFY(process);
    QList<ProcessedPage> pages;
    connect(
        process.get(), &ScanProcess::pageProcessed, this, [&](const ProcessedPage& page) { pages << page; });
    QSignalSpy done(process.get(), &ScanProcess::processingFinished);
    QVERIFY(done.wait(TestSupport::hangBound(60000)));
    // A one-sided run goes on until the feeder is empty, so NoDocuments is its regular end.
    // DuplexScan reports Ok in the tests below.
    QCOMPARE(done.at(0).at(0).value<ScanStatus>(), NoDocuments);
    // Puts the results in uid order, so that the comparison does not depend on the order in which
    // they arrived.
    std::sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });

    QStringList seen;
    for (const ProcessedPage& page : pages) {
        QString entry = page.outcome == PageOutcome::Blank ? QStringLiteral("B") : QStringLiteral("P");
        if (page.suspectedBlank)
            entry += QLatin1Char('k');
        if (page.separator)
            entry += QLatin1Char('s');
        // The braces make a list of one image, which selects the numbersOf() overload for images.
        entry += numbersOf({ page.image });
        seen << entry;
        // The ratio comes with every page: below the limit for a blank one, at or above it else.
        const bool blankTest = page.outcome == PageOutcome::Blank || page.suspectedBlank;
        // A page kept as suspected blank has the outcome of a processed page, so the outcome alone
        // would expect the wrong side of the limit for it.
        QVERIFY2(blankTest ? page.darkRatio < 0.025 : page.darkRatio >= 0.025, qPrintable(entry));
        // A blank sheet that separates has no text to report, so the code is expected for barcode
        // separators alone.
        QCOMPARE(page.separatorCode,
            page.separator && separators == int(SeparatorKind::Barcode) ? QStringLiteral("PATCHT")
                                                                        : QString());
        // In the rows above, a page without a number that is no separator is a "faint" or an
        // "other" sheet, so some ink must have been counted on it.
        if (numbersOf({ page.image }) == QLatin1String("-") && !page.separator)
            QVERIFY2(page.darkRatio > 0, "the pencil note is seen");
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), results);
}

void TestStackScan::manualDuplex_data()
{
    // The feeder: the fronts, then (after it ran empty once) the turned stack.
    QTest::addColumn<QString>("stack");
    QTest::addColumn<int>("fronts");
    QTest::addColumn<bool>("keepBlank");
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("mismatch");

    // The turned stack comes last sheet first: backs 6 4 2 are reversed to 2 4 6 and slotted in
    // after fronts 1 3 5.
    QTest::newRow("three sheets") << "1 3 5 6 4 2" << 3 << false << "1 2 3 4 5 6" << QString();
    // Backs 6 4 become 4 6 and are paired from the first sheet on: 1 4, 3 6, and 5 alone. The
    // counts 3 and 2 are reported, but no page is lost.
    QTest::newRow("a back missing") << "1 3 5 6 4" << 3 << false << "1 4 3 6 5"
                                    << "3 2";
    // Backs 6 4 2 become 2 4 6 for the fronts 1 3, so 6 is left over and goes to the end.
    QTest::newRow("a back too many") << "1 3 6 4 2" << 2 << false << "1 2 3 4 6"
                                     << "2 3";
    // A one-sided sheet's blank back pairs with its front, then goes.
    QTest::newRow("blank back dropped") << "1 3 5 6 blank 2" << 3 << false << "1 2 3 5 6" << QString();
    QTest::newRow("faint back kept") << "1 3 5 6 faint 2" << 3 << true << "1 2 3 - 5 6" << QString();
}

void TestStackScan::manualDuplex()
{
    QFETCH(QString, stack);
    QFETCH(int, fronts);
    QFETCH(bool, keepBlank);
    QFETCH(QString, document);
    QFETCH(QString, mismatch);

    // The feeder reports empty once after this many pages, which ends the first side; the
    // remaining pages are the turned stack.
    Feeder feeder(stack, fronts);
    QVERIFY(feeder.ok);
    DuplexScanData data;
    data.postProcessData.checkEmptyPage = true;
    data.postProcessData.keepBlankPages = keepBlank;
    std::unique_ptr<DuplexScan> scan(DuplexScan::start(feeder.device.get(), data));
    QVERIFY(scan);
    // Collects the signals in the order they come, so that the sequence is checked as well as
    // their arguments.
    QStringList events;
    connect(scan.get(), &DuplexScan::sideStarted, this,
        [&](DuplexScan::Side side) { events << QStringLiteral("side %1").arg(int(side)); });
    // Plays the user who turns the stack. At this point the document holds the fronts alone, and
    // no scan process exists until confirm() starts the second side. A QVERIFY that fails here
    // leaves just the lambda, before confirm(), so the wait below then runs into its time limit.
    connect(scan.get(), &DuplexScan::turnRequired, this, [&] {
        events << QStringLiteral("turn %1").arg(scan->document()->pageCount());
        QVERIFY(scan->isConfirmRequired());
        QVERIFY(!scan->scanProcess());
        scan->confirm();
    });
    connect(scan.get(), &DuplexScan::countMismatch, this,
        [&](int f, int b) { events << QStringLiteral("mismatch %1 %2").arg(f).arg(b); });
    QSignalSpy finished(scan.get(), &DuplexScan::finished);
    QVERIFY(finished.wait(TestSupport::hangBound(60000)));
    QCOMPARE(finished.at(0).at(0).value<ScanStatus>(), Ok);

    QStringList expected { QStringLiteral("side 0"), QStringLiteral("turn %1").arg(fronts),
        QStringLiteral("side 1") };
    // The mismatch is known only once the backs are counted, so it comes after the start of side
    // 1. It does not make the scan fail: the status above is Ok in each row.
    if (!mismatch.isEmpty())
        expected << QStringLiteral("mismatch ") + mismatch;
    QCOMPARE(events, expected);
    QCOMPARE(numbersOf(*scan->document()), document);
    QCOMPARE(scan->frontCount(), fronts);
    // The one row that keeps blank pages has a single faint back.
    QCOMPARE(scan->document()->suspectedBlankPages().size(), keepBlank ? 1 : 0);
    QVERIFY(scan->errorString().isEmpty());
}

void TestStackScan::deviceDuplex()
{
    // A duplex source gives front, back, front, ...; these backs come upside down.
    QList<QImage> pages = stack(QStringLiteral("1 2 3 4 5"));
    // Indexes 1 and 3 are the backs, pages 2 and 4. Mirroring both ways is the same as a half
    // turn.
    for (int i = 1; i < pages.size(); i += 2)
        pages[i] = pages[i].mirrored(true, true);
    FaultBackend backend;
    QVERIFY(backend.setDescription(feederDescription(pages, QFileInfo(backend.configPath()).absolutePath())));
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    DuplexScanData data;
    data.mode = DuplexScanData::Mode::Device;
    // Undoes the half turn given to the backs above; without it they would read as "2u" and "4u".
    data.backRotation = 180;
    std::unique_ptr<DuplexScan> scan(DuplexScan::start(&device, data));
    QSignalSpy turn(scan.get(), &DuplexScan::turnRequired);
    QSignalSpy finished(scan.get(), &DuplexScan::finished);
    QVERIFY(finished.wait(TestSupport::hangBound(60000)));
    QCOMPARE(finished.at(0).at(0).value<ScanStatus>(), Ok);
    // The device delivers both sides in one run, so nobody has to turn the stack.
    QCOMPARE(turn.count(), 0);
    QCOMPARE(numbersOf(*scan->document()), QStringLiteral("1 2 3 4 5"));
    // Five sides alternate from a front: 1 3 5 are fronts and 2 4 backs. The last sheet may lack
    // its back.
    QCOMPARE(scan->frontCount(), 3);
    QCOMPARE(scan->backCount(), 2);
    device.close();
}

void TestStackScan::separatorSheets_data()
{
    // The feeder as for manualDuplex (fronts 0: a duplex source); the document with "s" for each
    // page marked as a separator.
    QTest::addColumn<QString>("stack");
    QTest::addColumn<int>("fronts");
    QTest::addColumn<int>("separators");
    QTest::addColumn<bool>("keepBlank");
    QTest::addColumn<QString>("document");

    const int blank = int(SeparatorKind::BlankSheet);
    const int barcode = int(SeparatorKind::Barcode);
    // Backs 4 blank 2 become 2 blank 4, so the sheets are 1/2, patch/blank and 3/4. The code on
    // one side marks both sides of its sheet.
    QTest::newRow("barcode on the front") << "1 patch 3 4 blank 2" << 3 << barcode << false << "1 2 s s 3 4";
    // The front of the second sheet is blank and scanned long before its back shows the code, so
    // it can be marked only once the sides are together.
    QTest::newRow("barcode on the back") << "1 blank 3 4 patch 2" << 3 << barcode << false << "1 2 s s 3 4";
    // Backs 5 blank 3 blank become blank 3 blank 5. Sheet 1 has a blank back but a printed front,
    // so it is no separator and its back is dropped; the third sheet is blank on both sides and
    // separates.
    QTest::newRow("blank sheet, blank back dropped")
        << "1 2 blank 4 5 blank 3 blank" << 4 << blank << false << "1 2 3 s s 4 5";
    // The same stack with the blank back of sheet 1 kept, which shows as "-" after 1.
    QTest::newRow("blank sheet, blank back kept")
        << "1 2 blank 4 5 blank 3 blank" << 4 << blank << true << "1 - 2 3 s s 4 5";
    // The back missing, a blank front has no other side to be judged with.
    QTest::newRow("left over blank page") << "1 blank 3 2" << 3 << blank << false << "1 2 s 3";
    QTest::newRow("duplex source") << "1 2 patch blank 3" << 0 << barcode << false << "1 2 s s 3";
}

void TestStackScan::separatorSheets()
{
    QFETCH(QString, stack);
    QFETCH(int, fronts);
    QFETCH(int, separators);
    QFETCH(bool, keepBlank);
    QFETCH(QString, document);

    Feeder feeder(stack, fronts);
    QVERIFY(feeder.ok);
    DuplexScanData data;
    data.mode = fronts == 0 ? DuplexScanData::Mode::Device : DuplexScanData::Mode::Manual;
    // Blank separators are found through the blank page test. The barcode rows leave it off.
    data.postProcessData.checkEmptyPage = separators == int(SeparatorKind::BlankSheet);
    data.postProcessData.keepBlankPages = keepBlank;
    data.postProcessData.separatorData.kind = SeparatorKind(separators);
    std::unique_ptr<DuplexScan> scan(DuplexScan::start(feeder.device.get(), data));
    QVERIFY(scan);
    // Starts the second side as soon as the turn is asked for.
    connect(scan.get(), &DuplexScan::turnRequired, scan.get(), &DuplexScan::confirm);
    QSignalSpy finished(scan.get(), &DuplexScan::finished);
    QVERIFY(finished.wait(TestSupport::hangBound(60000)));
    QCOMPARE(finished.at(0).at(0).value<ScanStatus>(), Ok);

    const Document& result = *scan->document();
    QStringList pages;
    for (int i = 0; i < result.pageCount(); ++i) {
        // A separator is written as "s" whatever it shows, so both sides of a patch sheet look
        // alike in the string.
        pages << (result.isSeparator(i) ? QStringLiteral("s") : numbersOf({ result.page(i) }));
        // Both sides of a barcode sheet carry its text; a separator is no blank page to review.
        QCOMPARE(result.separatorCode(i),
            result.isSeparator(i) && separators == int(SeparatorKind::Barcode) ? QStringLiteral("PATCHT")
                                                                               : QString());
        QVERIFY(!(result.isSeparator(i) && result.isSuspectedBlank(i)));
    }
    QCOMPARE(pages.join(QLatin1Char(' ')), document);
}

// Cancelling between the two sides ends the scan with the fronts as its result; the pages 4 2 stay
// in the feeder.
void TestStackScan::cancelWhileTheStackIsTurned()
{
    Feeder feeder(QStringLiteral("1 3 4 2"), 2);
    QVERIFY(feeder.ok);
    std::unique_ptr<DuplexScan> scan(DuplexScan::start(feeder.device.get(), DuplexScanData()));
    QSignalSpy turn(scan.get(), &DuplexScan::turnRequired);
    QSignalSpy finished(scan.get(), &DuplexScan::finished);
    QVERIFY(turn.wait(TestSupport::hangBound(60000)));
    // The fronts are the document; nothing more is scanned.
    scan->cancel();
    // No event loop runs between cancel() and this check, so finished must be emitted within the
    // call.
    QCOMPARE(finished.count(), 1);
    // The fronts are a usable document, so this end counts as Ok.
    QCOMPARE(finished.at(0).at(0).value<ScanStatus>(), Ok);
    QCOMPARE(numbersOf(*scan->document()), QStringLiteral("1 3"));
    // Once finished, both calls must do nothing: no second finished signal and no scan of the
    // other side.
    scan->confirm();
    scan->cancel();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!scan->scanProcess());
}

// The text read on each side stays with its page when the sides are put together.
void TestStackScan::textTravelsWithThePages()
{
    // Page i of the finished document must hold paragraph i, which is why the loop below feeds
    // them in the order 0 2 3 1.
    const QStringList paragraphs = englishParagraphs();
    QList<QImage> pages;
    // Sheets 1 and 2 (paragraphs 0, 1) and 3 and 4 (2, 3): fronts 1 3, the turned stack 4 2.
    for (int paragraph : { 0, 2, 3, 1 }) {
        TextPageLayout layout;
        layout.text = paragraphs.at(paragraph);
        layout.dpi = 150;
        layout.pointSize = 14;
        layout.size = QSize(1000, 700);
        pages << drawTextPage(layout);
    }
    FaultBackend backend;
    QVERIFY(
        backend.setDescription(feederDescription(pages, QFileInfo(backend.configPath()).absolutePath(), 2)));
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    DuplexScanData data;
    data.postProcessData.recognizeText = true;
    std::unique_ptr<DuplexScan> scan(DuplexScan::start(&device, data));
    connect(scan.get(), &DuplexScan::turnRequired, scan.get(), &DuplexScan::confirm);
    QSignalSpy finished(scan.get(), &DuplexScan::finished);
    // Twice the time of the other tests, as the text of four pages is recognised as well.
    QVERIFY(finished.wait(TestSupport::hangBound(120000)));
    QCOMPARE(finished.at(0).at(0).value<ScanStatus>(), Ok);
    QCOMPARE(scan->document()->pageCount(), 4);
    for (int i = 0; i < 4; ++i) {
        const double recall = orderedWordRecall(
            textWords(paragraphs.at(i)), textWords(scan->document()->pageText(i).plainText()));
        // The bound has to tell the right paragraph from a wrong one; the recogniser's own test
        // sets a stricter limit for quality.
        QVERIFY2(recall > 0.8, qPrintable(QStringLiteral("page %1: %2").arg(i + 1).arg(recall)));
    }
    device.close();
}

// A QGuiApplication (offscreen) draws the text pages.
QTEST_MAIN(TestStackScan)
#include "tst_stackscan.moc"
