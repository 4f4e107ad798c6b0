// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/document.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace VelorScan;

namespace {

// A solid fill lets colours() identify a page from its top-left pixel alone. RGB32 reads back with
// full alpha, as qRgb() builds it, so the values compare exactly.
QImage filled(QRgb colour)
{
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

const QRgb red = qRgb(255, 0, 0);
const QRgb green = qRgb(0, 255, 0);
const QRgb blue = qRgb(0, 0, 255);

enum Operation { Insert, Change, Remove, Move };

// Colours of all pages, so order and content are checked in one comparison.
QList<QRgb> colours(const Document& document)
{
    QList<QRgb> result;
    for (int i = 0; i < document.pageCount(); ++i)
        result.append(document.page(i).pixel(0, 0));
    return result;
}

// pageInserted/pageRemoved/pageChanged in the order they came, as "i0", "r2", "c1".
class SignalLog : public QObject
{
public:
    // Each connection uses the log as its context object, so it ends with whichever of log and
    // document goes first. Create the log after the pages are set up, otherwise the set-up signals
    // land in entries as well.
    explicit SignalLog(Document* document)
    {
        connect(document, &Document::pageInserted, this,
            [this](int i) { entries << QStringLiteral("i%1").arg(i); });
        connect(document, &Document::pageRemoved, this,
            [this](int i) { entries << QStringLiteral("r%1").arg(i); });
        connect(document, &Document::pageChanged, this,
            [this](int i) { entries << QStringLiteral("c%1").arg(i); });
    }
    QStringList entries;
};

// Pages that carry their number in the top-left pixel; the other pixels differ, so a turned
// page can be told from one that is not.
QImage numbered(int number)
{
    // The number lives in the red channel, so it must stay within 0 to 255. The width and height
    // differ, which makes a quarter turn visible in the size too.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(200, 200, 200));
    image.setPixel(0, 0, qRgb(number, 0, 0));
    return image;
}

// The parent owns the document. The tests pass the test object, so these documents outlive the
// function that made them.
Document* documentOf(const QList<int>& numbers, QObject* parent)
{
    auto* document = new Document(parent);
    for (int number : numbers)
        document->appendPage(numbered(number));
    return document;
}

QList<int> numbers(const Document& document)
{
    QList<int> result;
    for (int i = 0; i < document.pageCount(); ++i)
        result.append(qRed(document.page(i).pixel(0, 0)));
    return result;
}

// Text for a numbered page: one word, the number, whose box is the pixel that carries it.
PageText textOf(int number)
{
    PageText text;
    // The nesting is block, line, word, with the same one-pixel box on every level. The line's
    // rotation is not set here; pageText() counts its turns from 0.
    text.blocks = { TextBlock { QRect(0, 0, 1, 1),
        { TextLine {
            QRect(0, 0, 1, 1), { TextWord { QString::number(number), QRect(0, 0, 1, 1), 95 } } } } } };
    return text;
}

// The number each page's text gives, checked against the pixel its box marks.
QList<int> textNumbers(const Document& document)
{
    // A page without text gives 0, and text that lies on the wrong page gives its number negated.
    // Text "2" on a page whose marked pixel reads 9 gives -2, so a failed comparison shows which
    // text went astray.
    QList<int> result;
    for (int i = 0; i < document.pageCount(); ++i) {
        const PageText& text = document.pageText(i);
        if (text.isEmpty()) {
            result.append(0);
            continue;
        }
        // The first word is read without a check, so text that is not empty must hold at least one
        // block, line and word, as textOf() builds it.
        const TextWord& word = text.blocks[0].lines[0].words[0];
        const int number = word.text.toInt();
        // The pixel is looked up through the word's box, not at (0, 0), so the check still works
        // after a turn, provided the box was turned along with the image.
        result.append(qRed(document.page(i).pixel(word.box.topLeft())) == number ? number : -number);
    }
    return result;
}

enum Rearrangement { Interleave, Reverse };

// An image whose every pixel differs, in the given format (1-bit and indexed pages by index).
QImage pattern(QImage::Format format)
{
    QImage image(5, 3, format);
    // In these two formats setPixel() takes an index into the colour table, not a colour. The
    // table has to be set first, because an index beyond its end is rejected.
    if (format == QImage::Format_Mono || format == QImage::Format_Indexed8) {
        QVector<QRgb> table;
        const int colours = format == QImage::Format_Mono ? 2 : 16;
        for (int i = 0; i < colours; ++i)
            table << qRgb(i * 15, 255 - i * 15, i * 7);
        image.setColorTable(table);
        // The indexed image runs through 0 to 14 over its 15 pixels, so no index repeats and all
        // fit the 16 colours. The 1-bit image becomes a chequerboard.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, format == QImage::Format_Mono ? (x * 3 + y * 5) % 2 : (y * 5 + x) % 16);
    } else {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 40, y * 60, 10 + x + y * 5));
    }
    // The two resolutions differ on purpose: a quarter turn has to swap them, and equal values
    // would hide a missing swap.
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(5906);
    return image;
}

} // namespace

class TestDocument : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void editing_data();
    void editing();
    void pageOutOfRange();
    void pagesAreShared();
    void asyncPageIsReadWhenTheCallRuns();
    void asyncCallbackRunsOnTheOwnersThread();
    void asyncEmptyCallbackIsIgnored();
    void rearranging_data();
    void rearranging();
    void rotation_data();
    void rotation();
    void rotateEverySecondPage();
    void suspectedBlankPages();
    void separatorPages();
    void pageText();
};

void TestDocument::editing_data()
{
    // Every row starts from the three pages red, green, blue.
    QTest::addColumn<int>("operation");
    // For an insert, change or remove, a is the page index and b is unused. For a move, a is the
    // source and b the destination.
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QList<QRgb>>("pages");
    QTest::addColumn<QString>("signalsSeen");

    // Refused edits expect these pages, a false result and an empty signal string.
    const QList<QRgb> unchanged { red, green, blue };
    const QRgb white = qRgb(255, 255, 255);
    // An insert accepts the page count itself as index, here 3, which appends. One further, 4, is
    // refused.
    QTest::newRow("insert at end") << int(Insert) << 3 << 0 << true << QList<QRgb> { red, green, blue, white }
                                   << QStringLiteral("i3");
    QTest::newRow("insert at front") << int(Insert) << 0 << 0 << true
                                     << QList<QRgb> { white, red, green, blue } << QStringLiteral("i0");
    QTest::newRow("insert past end") << int(Insert) << 4 << 0 << false << unchanged << QString();
    QTest::newRow("insert negative") << int(Insert) << -1 << 0 << false << unchanged << QString();
    QTest::newRow("change middle") << int(Change) << 1 << 0 << true << QList<QRgb> { red, white, blue }
                                   << QStringLiteral("c1");
    QTest::newRow("change at count") << int(Change) << 3 << 0 << false << unchanged << QString();
    QTest::newRow("remove last") << int(Remove) << 2 << 0 << true << QList<QRgb> { red, green }
                                 << QStringLiteral("r2");
    QTest::newRow("remove at count") << int(Remove) << 3 << 0 << false << unchanged << QString();
    QTest::newRow("remove negative") << int(Remove) << -1 << 0 << false << unchanged << QString();
    // A move is announced as a removal followed by an insertion. The destination is the index the
    // page has at the end: taking red from 0 leaves green, blue, and inserting it at 2 gives
    // green, blue, red.
    QTest::newRow("move first to last")
        << int(Move) << 0 << 2 << true << QList<QRgb> { green, blue, red } << QStringLiteral("r0 i2");
    QTest::newRow("move last to first")
        << int(Move) << 2 << 0 << true << QList<QRgb> { blue, red, green } << QStringLiteral("r2 i0");
    // Moving a page onto its own place succeeds and still gives both signals, although the order
    // ends up the same.
    QTest::newRow("move to itself") << int(Move) << 1 << 1 << true << unchanged << QStringLiteral("r1 i1");
    // Index 3 would be valid for an insert into three pages, but a move never makes the list
    // longer, so its last destination is 2.
    QTest::newRow("move past last") << int(Move) << 2 << 3 << false << unchanged << QString();
    QTest::newRow("move from negative") << int(Move) << -1 << 0 << false << unchanged << QString();
}

void TestDocument::editing()
{
    QFETCH(int, operation);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(bool, result);
    QFETCH(QList<QRgb>, pages);
    QFETCH(QString, signalsSeen);

    Document document;
    QVERIFY(document.appendPage(filled(red)));
    QVERIFY(document.appendPage(filled(green)));
    QVERIFY(document.appendPage(filled(blue)));
    SignalLog log(&document);
    // Listeners must see the list already changed.
    QList<QRgb> seenAtSignal;
    // For a move this samples the list at the second signal, when the page is back in. The state
    // between removal and insertion is not checked.
    connect(&document, &Document::pageInserted, this, [&] { seenAtSignal = colours(document); });
    connect(&document, &Document::pageChanged, this, [&] { seenAtSignal = colours(document); });

    const QImage white = filled(qRgb(255, 255, 255));
    bool actual = false;
    switch (operation) {
    case Insert:
        actual = document.insertPage(a, white);
        break;
    case Change:
        actual = document.changePage(a, white);
        break;
    case Remove:
        actual = document.removePage(a);
        break;
    // Only Move is left for this branch.
    default:
        actual = document.movePage(a, b);
    }

    QCOMPARE(actual, result);
    QCOMPARE(colours(document), pages);
    QCOMPARE(log.entries.join(QLatin1Char(' ')), signalsSeen);
    // Nothing samples the list on pageRemoved, so after a plain removal seenAtSignal is still
    // empty. The same holds for refused edits, which give no signal.
    if (operation != Remove && result)
        QCOMPARE(seenAtSignal, pages);
    // This runs for the refused rows as well: an index out of range is reported by the return
    // value alone and leaves no error text.
    QVERIFY(document.errorString().isEmpty());
}

void TestDocument::pageOutOfRange()
{
    Document document;
    SignalLog log(&document);
    // On an empty document index 0 is already out of range, so reading gives a null image and each
    // edit is refused without a signal.
    QVERIFY(document.page(0).isNull());
    QVERIFY(!document.removePage(0));
    QVERIFY(!document.changePage(0, filled(red)));
    QVERIFY(!document.movePage(0, 0));
    QVERIFY(log.entries.isEmpty());

    QVERIFY(document.appendPage(filled(red)));
    // With one page, the indexes just outside the range are -1 and 1.
    QVERIFY(document.page(-1).isNull());
    QVERIFY(document.page(1).isNull());
    QVERIFY(!document.page(0).isNull());
    QCOMPARE(document.pageCount(), 1);
}

void TestDocument::pagesAreShared()
{
    Document document;
    // The pointers are compared through constBits() because bits() would detach a shared image and
    // copy its pixels, which would make the comparison fail.
    const QImage image = filled(red);
    document.appendPage(image);
    // Same pixel buffer: storing a page does not copy it.
    QCOMPARE(document.page(0).constBits(), image.constBits());
}

void TestDocument::asyncPageIsReadWhenTheCallRuns()
{
    Document document;
    document.appendPage(filled(red));
    document.appendPage(filled(green));

    QList<QRgb> received;
    bool emptyReceived = false;
    // Both requests are made while the pages are red, green, and are answered after red has been
    // removed. Index 0 then means green, and index 1 no longer exists, so its callback gets a null
    // image.
    document.getPageAsync(0, [&](const QImage& page) { received << page.pixel(0, 0); });
    document.getPageAsync(1, [&](const QImage& page) { emptyReceived = page.isNull(); });
    // No callback may run inside getPageAsync() itself; they wait for the event loop.
    QVERIFY(received.isEmpty());
    document.removePage(0);

    // QTRY_COMPARE runs the event loop until the value matches or time runs out. The second
    // request is then checked without waiting, so it has to be answered by the time the first
    // result is seen.
    QTRY_COMPARE(received, QList<QRgb> { green });
    QVERIFY(emptyReceived);
}

void TestDocument::asyncCallbackRunsOnTheOwnersThread()
{
    Document document;
    document.appendPage(filled(blue));
    QThread* callbackThread = nullptr;
    QRgb colour = 0;
    // The lambda runs on the new thread, while the document belongs to the test's thread. The
    // locals are captured by reference and must therefore live until the callback has run.
    std::unique_ptr<QThread> requester(QThread::create([&] {
        document.getPageAsync(0, [&](const QImage& page) {
            callbackThread = QThread::currentThread();
            colour = page.pixel(0, 0);
        });
    }));
    requester->start();
    // wait() blocks this thread without running its event loop, so the callback cannot have run
    // here yet. The requester has finished by the time the loop turns again, which also shows that
    // the answer does not depend on the requesting thread living on.
    QVERIFY(requester->wait(5000));
    QTRY_VERIFY(callbackThread != nullptr);
    QCOMPARE(callbackThread, QThread::currentThread());
    QCOMPARE(colour, blue);
}

void TestDocument::asyncEmptyCallbackIsIgnored()
{
    Document document;
    document.appendPage(filled(red));
    // The text must match the warning exactly. An expected message that never comes fails the
    // test, so this also proves that the warning is given.
    QTest::ignoreMessage(QtWarningMsg, "Document::getPageAsync called without a callback, ignored");
    document.getPageAsync(0, {});
    bool later = false;
    // A second request with a real callback shows that the ignored one did not stop later requests
    // from being answered.
    document.getPageAsync(0, [&](const QImage&) { later = true; });
    QTRY_VERIFY(later);
}

void TestDocument::rearranging_data()
{
    // The pages as they lie, the operation, then the pages after it and the signals it gave;
    // the inverse must give back the pages as they lay.
    QTest::addColumn<QList<int>>("before");
    QTest::addColumn<int>("operation");
    // For Interleave, a is the number of fronts at the start of the list and b the order of the
    // backs. For Reverse, a is the first page and b how many pages to reverse.
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QList<int>>("after");
    QTest::addColumn<QString>("signalsSeen");

    const int reversed = int(Document::BackOrder::Reversed);
    const int asScanned = int(Document::BackOrder::AsScanned);
    // The fronts are 1, 3, 5 and the backs 6, 4, 2. Read from the end, the backs are 2, 4, 6, and
    // taking one from each in turn gives 1 to 6. Only positions that hold another page than before
    // are announced, so index 0, which keeps page 1, gives no signal.
    QTest::newRow("turned stack") << QList<int> { 1, 3, 5, 6, 4, 2 } << int(Interleave) << 3 << reversed
                                  << true << QList<int> { 1, 2, 3, 4, 5, 6 }
                                  << QStringLiteral("c1 c2 c3 c4 c5");
    QTest::newRow("backs as scanned")
        << QList<int> { 1, 3, 5, 2, 4, 6 } << int(Interleave) << 3 << asScanned << true
        << QList<int> { 1, 2, 3, 4, 5, 6 } << QStringLiteral("c1 c2 c3 c4");
    // With four fronts and two backs, the pairs 1, 2 and 3, 4 come first, and the fronts left
    // over, 5 and 7, follow in their own order.
    QTest::newRow("a back missing") << QList<int> { 1, 3, 5, 7, 4, 2 } << int(Interleave) << 4 << reversed
                                    << true << QList<int> { 1, 2, 3, 4, 5, 7 }
                                    << QStringLiteral("c1 c2 c3 c4 c5");
    // Two fronts and three backs: after 1, 2, 3, 4 the surplus back 6 goes to the end. Page 4 was
    // at index 3 already, hence no c3.
    QTest::newRow("a back too many") << QList<int> { 1, 3, 6, 4, 2 } << int(Interleave) << 2 << reversed
                                     << true << QList<int> { 1, 2, 3, 4, 6 } << QStringLiteral("c1 c2 c4");
    QTest::newRow("a back too many as scanned")
        << QList<int> { 1, 3, 2, 4, 6 } << int(Interleave) << 2 << asScanned << true
        << QList<int> { 1, 2, 3, 4, 6 } << QStringLiteral("c1 c2");
    QTest::newRow("fronts only") << QList<int> { 1, 2, 3 } << int(Interleave) << 3 << reversed << true
                                 << QList<int> { 1, 2, 3 } << QString();
    // With no fronts the reversed order still applies, so this amounts to a plain reversal. The
    // middle page stays where it is and is not announced.
    QTest::newRow("backs only") << QList<int> { 3, 2, 1 } << int(Interleave) << 0 << reversed << true
                                << QList<int> { 1, 2, 3 } << QStringLiteral("c0 c2");
    QTest::newRow("empty") << QList<int> {} << int(Interleave) << 0 << reversed << true << QList<int> {}
                           << QString();
    QTest::newRow("more fronts than pages") << QList<int> { 1, 2 } << int(Interleave) << 3 << reversed
                                            << false << QList<int> { 1, 2 } << QString();
    QTest::newRow("negative fronts") << QList<int> { 1, 2 } << int(Interleave) << -1 << reversed << false
                                     << QList<int> { 1, 2 } << QString();
    // Three pages from index 1 are reversed: 2, 3, 4 becomes 4, 3, 2. Page 3 is the centre and
    // gives no signal.
    QTest::newRow("reverse middle") << QList<int> { 1, 2, 3, 4, 5 } << int(Reverse) << 1 << 3 << true
                                    << QList<int> { 1, 4, 3, 2, 5 } << QStringLiteral("c1 c3");
    QTest::newRow("reverse all") << QList<int> { 1, 2, 3, 4 } << int(Reverse) << 0 << 4 << true
                                 << QList<int> { 4, 3, 2, 1 } << QStringLiteral("c0 c1 c2 c3");
    // A start equal to the page count is allowed as long as no pages are asked for.
    QTest::newRow("reverse nothing at end")
        << QList<int> { 1, 2 } << int(Reverse) << 2 << 0 << true << QList<int> { 1, 2 } << QString();
    // Start 1 plus 3 pages would reach index 3, one past the last page, so the whole call is
    // refused and nothing is reversed in part.
    QTest::newRow("reverse past end")
        << QList<int> { 1, 2, 3 } << int(Reverse) << 1 << 3 << false << QList<int> { 1, 2, 3 } << QString();
    QTest::newRow("reverse negative")
        << QList<int> { 1, 2, 3 } << int(Reverse) << -1 << 2 << false << QList<int> { 1, 2, 3 } << QString();
}

void TestDocument::rearranging()
{
    QFETCH(QList<int>, before);
    QFETCH(int, operation);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(bool, result);
    QFETCH(QList<int>, after);
    QFETCH(QString, signalsSeen);

    Document* document = documentOf(before, this);
    // The suspected-blank, separator and sheet-not-found marks travel with their pages.
    const int marked = before.isEmpty() ? -1 : before.last();
    const int separator = before.isEmpty() ? -1 : before.first();
    if (marked >= 0) {
        document->markSuspectedBlank(before.size() - 1, 0.01);
        document->markSeparator(0, QStringLiteral("PATCHT"));
        document->markSheetNotFound(0);
    }
    // Setting a mark gives pageChanged too, so the log may only start once the marks are in place.
    SignalLog log(document);
    QList<QList<int>> seenAtSignal;
    connect(document, &Document::pageChanged, this, [&] { seenAtSignal << numbers(*document); });

    // In the Reverse rows b is a count, and the order made from it is not used.
    const auto order = Document::BackOrder(b);
    const bool actual
        = operation == Interleave ? document->interleave(a, order) : document->reversePages(a, b);
    QCOMPARE(actual, result);
    QCOMPARE(numbers(*document), after);
    QCOMPARE(log.entries.join(QLatin1Char(' ')), signalsSeen);
    // Each signal must already show the final order. A listener that reads other pages while
    // handling c1 never meets a half-rearranged list.
    for (const QList<int>& seen : qAsConst(seenAtSignal))
        QCOMPARE(seen, after);
    if (marked >= 0) {
        // For refused rows after equals before, so these checks also show that a refused call
        // leaves the marks alone.
        QCOMPARE(document->suspectedBlankPages(), QVector<int> { int(after.indexOf(marked)) });
        QCOMPARE(document->darkRatio(after.indexOf(marked)), 0.01);
        QCOMPARE(document->separatorPages(), QVector<int> { int(after.indexOf(separator)) });
        QCOMPARE(document->separatorCode(after.indexOf(separator)), QStringLiteral("PATCHT"));
        for (int i = 0; i < after.size(); ++i)
            QCOMPARE(document->isSheetNotFound(i), after.at(i) == separator);
    }
    if (!result)
        return;

    // deinterleave() takes the same number of fronts and the same order as the call it undoes. A
    // reversal is its own inverse, so it is simply repeated.
    const bool undone
        = operation == Interleave ? document->deinterleave(a, order) : document->reversePages(a, b);
    QVERIFY(undone);
    QCOMPARE(numbers(*document), before);
}

void TestDocument::rotation_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("degrees");
    QTest::addColumn<int>("quarterTurns");

    const QList<QPair<const char*, QImage::Format>> formats = { { "mono", QImage::Format_Mono },
        { "indexed", QImage::Format_Indexed8 }, { "grey", QImage::Format_Grayscale8 },
        { "rgb32", QImage::Format_RGB32 }, { "rgb888", QImage::Format_RGB888 } };
    // Each angle comes with the clockwise quarter turns it amounts to: -90 is the same as 270, and
    // 450 is one full turn and 90 more. Zero is a valid angle that changes nothing.
    const QList<QPair<int, int>> angles
        = { { 90, 1 }, { 180, 2 }, { 270, 3 }, { -90, 3 }, { 450, 1 }, { 0, 0 } };
    for (const auto& format : formats) {
        for (const auto& angle : angles)
            QTest::addRow("%s %d", format.first, angle.first)
                << int(format.second) << angle.first << angle.second;
    }
}

void TestDocument::rotation()
{
    QFETCH(int, format);
    QFETCH(int, degrees);
    QFETCH(int, quarterTurns);

    const QImage original = pattern(QImage::Format(format));
    Document document;
    document.appendPage(original);
    SignalLog log(&document);
    QVERIFY(document.rotatePage(0, degrees));
    const QImage& turned = document.page(0);
    // A turn by 0 succeeds without announcing a change.
    QCOMPARE(log.entries.join(QLatin1Char(' ')), quarterTurns == 0 ? QString() : QStringLiteral("c0"));

    QCOMPARE(turned.format(), original.format());
    // One or three quarter turns swap width and height, and with them the two resolutions.
    const bool across = quarterTurns % 2 == 1;
    QCOMPARE(turned.size(), across ? original.size().transposed() : original.size());
    QCOMPARE(turned.dotsPerMeterX(), across ? original.dotsPerMeterY() : original.dotsPerMeterX());
    QCOMPARE(turned.dotsPerMeterY(), across ? original.dotsPerMeterX() : original.dotsPerMeterY());
    // Every pixel lands where a clockwise turn puts it, with its exact value.
    const int w = original.width();
    const int h = original.height();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // For the 5 by 3 pattern, one quarter turn takes the top-left pixel (0, 0) to (2, 0),
            // the top right of the 3 by 5 result. Three quarter turns take it to (0, 4), the
            // bottom left.
            const QPoint to = quarterTurns == 1 ? QPoint(h - 1 - y, x)
                : quarterTurns == 2             ? QPoint(w - 1 - x, h - 1 - y)
                : quarterTurns == 3             ? QPoint(y, w - 1 - x)
                                                : QPoint(x, y);
            QCOMPARE(turned.pixel(to), original.pixel(x, y));
        }
    }

    // Turning back has to give an equal image, so the turn must be lossless in each format. It
    // also feeds in the negated angles, such as -450.
    QVERIFY(document.rotatePage(0, -degrees));
    QCOMPARE(document.page(0), original);
}

void TestDocument::rotateEverySecondPage()
{
    Document* document = documentOf({ 1, 2, 3, 4, 5 }, this);
    SignalLog log(document);
    QVERIFY(document->rotateEverySecondPage());
    // Counting starts at the first page, so the second pages are those at the odd indexes 1 and 3.
    // The fifth page has no partner and stays as it is.
    QCOMPARE(log.entries.join(QLatin1Char(' ')), QStringLiteral("c1 c3"));
    // A page turned by 180 degrees carries its number in the bottom-right pixel.
    for (int i = 0; i < 5; ++i) {
        const QImage& page = document->page(i);
        const QPoint corner = i % 2 == 1 ? QPoint(2, 1) : QPoint(0, 0);
        QCOMPARE(qRed(page.pixel(corner)), i + 1);
    }
    // A second half turn brings the pages back to exactly what they were.
    QVERIFY(document->rotateEverySecondPage());
    for (int i = 0; i < 5; ++i)
        QCOMPARE(document->page(i), numbered(i + 1));

    Document single;
    single.appendPage(numbered(1));
    SignalLog singleLog(&single);
    // With a single page there is nothing to turn, which counts as success and not as an error.
    QVERIFY(single.rotateEverySecondPage());
    QVERIFY(singleLog.entries.isEmpty());
    // 45 is not a multiple of 90, and index 1 is past the only page. Both are refused without a
    // signal.
    QVERIFY(!single.rotatePage(0, 45));
    QVERIFY(!single.rotatePage(1, 90));
    QVERIFY(singleLog.entries.isEmpty());
}

void TestDocument::suspectedBlankPages()
{
    Document* document = documentOf({ 1, 2, 3, 4, 5 }, this);
    SignalLog log(document);
    QVERIFY(document->markSuspectedBlank(1, 0.004));
    // A ratio of 0 marks the page as well: the mark is kept apart from the ratio and cannot be
    // derived from it.
    QVERIFY(document->markSuspectedBlank(3, 0.0));
    QVERIFY(document->markSuspectedBlank(4, 0.02));
    QVERIFY(!document->markSuspectedBlank(5, 0.1));
    QVERIFY(!document->markSuspectedBlank(-1, 0.1));
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    QCOMPARE(document->suspectedBlankPages(), (QVector<int> { 1, 3, 4 }));
    QCOMPARE(document->darkRatio(1), 0.004);
    QVERIFY(document->isSuspectedBlank(4));
    QVERIFY(!document->isSuspectedBlank(0));
    QVERIFY(!document->isSuspectedBlank(5));

    // Kept on review: the mark goes, the ratio stays.
    QVERIFY(document->clearSuspectedBlank(4));
    // Page 0 was never marked. Clearing it succeeds, but gives no signal.
    QVERIFY(document->clearSuspectedBlank(0));
    QVERIFY(!document->isSuspectedBlank(4));
    QCOMPARE(document->darkRatio(4), 0.02);
    // A processed image of the page replaces the scanned one; the mark stays.
    QVERIFY(document->changePage(1, numbered(2)));
    // Three marks, then the clearing of page 4, then the changed image of page 1. The clearing of
    // page 0 and the refused calls left no entry.
    QCOMPARE(log.entries.join(QLatin1Char(' ')), QStringLiteral("c1 c3 c4 c4 c1"));

    log.entries.clear();
    // Pages 1 and 3 are still marked. They are removed from the back, r3 before r1, so that the
    // first removal does not shift the index of the second.
    QCOMPARE(document->removeSuspectedBlankPages(), 2);
    QCOMPARE(numbers(*document), (QList<int> { 1, 3, 5 }));
    QCOMPARE(log.entries.join(QLatin1Char(' ')), QStringLiteral("r3 r1"));
    QVERIFY(document->suspectedBlankPages().isEmpty());
    // The page that was at index 4 is now at 2 and has brought its ratio along.
    QCOMPARE(document->darkRatio(2), 0.02);
    QCOMPARE(document->removeSuspectedBlankPages(), 0);
}

void TestDocument::separatorPages()
{
    Document* document = documentOf({ 1, 2, 3, 4 }, this);
    SignalLog log(document);
    // Without a second argument the page is marked with an empty code, so isSeparator() is the way
    // to ask for the mark, not separatorCode().
    QVERIFY(document->markSeparator(1));
    QVERIFY(document->markSeparator(2, QStringLiteral("PATCHT")));
    QVERIFY(!document->markSeparator(4));
    QVERIFY(!document->markSeparator(-1));
    QCOMPARE(document->separatorPages(), (QVector<int> { 1, 2 }));
    QVERIFY(document->isSeparator(1));
    QVERIFY(!document->isSeparator(0));
    QVERIFY(!document->isSeparator(4));
    QCOMPARE(document->separatorCode(1), QString());
    QCOMPARE(document->separatorCode(2), QStringLiteral("PATCHT"));
    // An index out of range gives the same empty string as a mark without a code.
    QCOMPARE(document->separatorCode(9), QString());
    // The mark and its text go together; clearing an unmarked page announces nothing.
    QVERIFY(document->clearSeparator(2));
    QVERIFY(document->clearSeparator(0));
    QVERIFY(!document->clearSeparator(4));
    QCOMPARE(document->separatorCode(2), QString());
    QCOMPARE(document->separatorPages(), QVector<int> { 1 });
    // Removing a page takes its mark with it.
    QVERIFY(document->removePage(0));
    // The mark itself sat on index 1 and moved down to 0 with its page when the page before it was
    // removed.
    QCOMPARE(document->separatorPages(), QVector<int> { 0 });
    QCOMPARE(log.entries.join(QLatin1Char(' ')), QStringLiteral("c1 c2 c2 r0"));
}

void TestDocument::pageText()
{
    // Each page's text stays with its page through every edit, and turns with it.
    Document* document = documentOf({ 1, 2, 3, 4, 5 }, this);
    SignalLog log(document);
    for (int i = 0; i < 5; ++i)
        QVERIFY(document->setPageText(i, textOf(i + 1)));
    QVERIFY(!document->setPageText(5, textOf(6)));
    QVERIFY(!document->setPageText(-1, textOf(6)));
    QVERIFY(document->pageText(5).isEmpty());
    QCOMPARE(log.entries.join(QLatin1Char(' ')), QStringLiteral("c0 c1 c2 c3 c4"));

    // Step by step the pages become 2 3 4 5 1, then 2 4 5 1, then 9 2 4 5 1. Replacing the image
    // at index 1 keeps its text, while the inserted page 9 starts without any, hence the 0 in
    // front.
    QVERIFY(document->movePage(0, 4));
    QVERIFY(document->removePage(1));
    QVERIFY(document->insertPage(0, numbered(9)));
    QVERIFY(document->changePage(1, numbered(2)));
    QCOMPARE(textNumbers(*document), (QList<int> { 0, 2, 4, 5, 1 }));
    QCOMPARE(numbers(*document), (QList<int> { 9, 2, 4, 5, 1 }));
    QVERIFY(document->setPageText(0, textOf(9)));
    // The fronts are 9, 2 and the backs 4, 5, 1, so the result is 9, 1, 2, 5, 4.
    QVERIFY(document->interleave(2, Document::BackOrder::Reversed));
    // The order is read once, before any turn. numbers() looks at the top-left pixel, which no
    // longer carries the number once a page is turned.
    const QList<int> order = numbers(*document);
    QCOMPARE(textNumbers(*document), order);

    // The box still marks the pixel that carries the number, wherever the turn put it, and the
    // line's letters turn with the page.
    int lineTurn = 0;
    for (int degrees : { 90, 180, 270, -90 }) {
        QVERIFY(document->rotatePage(1, degrees));
        QCOMPARE(textNumbers(*document), order);
        // The turns add up to 90, 270, 180 and 90 again. In C++ the remainder of a negative sum is
        // negative, so 360 is added before the second remainder to stay within 0 to 359.
        lineTurn = ((lineTurn + degrees) % 360 + 360) % 360;
        QCOMPARE(document->pageText(1).blocks[0].lines[0].rotation, lineTurn);
    }
    // This turns page 1 once more, on top of the quarter turn it has by now, and page 3 for the
    // first time.
    QVERIFY(document->rotateEverySecondPage());
    QCOMPARE(textNumbers(*document), order);
}

// The guiless main sets up a core application without a display. That provides the event loop the
// asynchronous tests wait on, and QImage needs no more. The moc output is included below because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestDocument)
#include "tst_document.moc"
