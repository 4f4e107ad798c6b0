// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/document.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace VelorScan;

namespace {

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
};

void TestDocument::editing_data()
{
    // Every row starts from the three pages red, green, blue.
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QList<QRgb>>("pages");
    QTest::addColumn<QString>("signalsSeen");

    const QList<QRgb> unchanged { red, green, blue };
    const QRgb white = qRgb(255, 255, 255);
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
    QTest::newRow("move first to last")
        << int(Move) << 0 << 2 << true << QList<QRgb> { green, blue, red } << QStringLiteral("r0 i2");
    QTest::newRow("move last to first")
        << int(Move) << 2 << 0 << true << QList<QRgb> { blue, red, green } << QStringLiteral("r2 i0");
    QTest::newRow("move to itself") << int(Move) << 1 << 1 << true << unchanged << QStringLiteral("r1 i1");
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
    default:
        actual = document.movePage(a, b);
    }

    QCOMPARE(actual, result);
    QCOMPARE(colours(document), pages);
    QCOMPARE(log.entries.join(QLatin1Char(' ')), signalsSeen);
    if (operation != Remove && result)
        QCOMPARE(seenAtSignal, pages);
    QVERIFY(document.errorString().isEmpty());
}

void TestDocument::pageOutOfRange()
{
    Document document;
    SignalLog log(&document);
    QVERIFY(document.page(0).isNull());
    QVERIFY(!document.removePage(0));
    QVERIFY(!document.changePage(0, filled(red)));
    QVERIFY(!document.movePage(0, 0));
    QVERIFY(log.entries.isEmpty());

    QVERIFY(document.appendPage(filled(red)));
    QVERIFY(document.page(-1).isNull());
    QVERIFY(document.page(1).isNull());
    QVERIFY(!document.page(0).isNull());
    QCOMPARE(document.pageCount(), 1);
}

void TestDocument::pagesAreShared()
{
    Document document;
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
    document.getPageAsync(0, [&](const QImage& page) { received << page.pixel(0, 0); });
    document.getPageAsync(1, [&](const QImage& page) { emptyReceived = page.isNull(); });
    QVERIFY(received.isEmpty());
    document.removePage(0);

    QTRY_COMPARE(received, QList<QRgb> { green });
    QVERIFY(emptyReceived);
}

void TestDocument::asyncCallbackRunsOnTheOwnersThread()
{
    Document document;
    document.appendPage(filled(blue));
    QThread* callbackThread = nullptr;
    QRgb colour = 0;
    std::unique_ptr<QThread> requester(QThread::create([&] {
        document.getPageAsync(0, [&](const QImage& page) {
            callbackThread = QThread::currentThread();
            colour = page.pixel(0, 0);
        });
    }));
    requester->start();
    QVERIFY(requester->wait(5000));
    QTRY_VERIFY(callbackThread != nullptr);
    QCOMPARE(callbackThread, QThread::currentThread());
    QCOMPARE(colour, blue);
}

void TestDocument::asyncEmptyCallbackIsIgnored()
{
    Document document;
    document.appendPage(filled(red));
    QTest::ignoreMessage(QtWarningMsg, "Document::getPageAsync called without a callback, ignored");
    document.getPageAsync(0, {});
    bool later = false;
    document.getPageAsync(0, [&](const QImage&) { later = true; });
    QTRY_VERIFY(later);
}

QTEST_GUILESS_MAIN(TestDocument)
#include "tst_document.moc"
