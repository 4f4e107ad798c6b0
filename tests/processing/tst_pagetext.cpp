// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/PageText>

#include <QMetaType>
#include <QTest>

using namespace VelorScan;

namespace {

// Checks how a page's text counts its words and joins them into plain text, and that its type is
// known to Qt by name. Small helpers nest words into lines and blocks, and each data row pairs
// such a page with its expected count and string.
TextLine line(const QStringList& words)
{
    TextLine l;
    for (const QString& w : words)
        l.words.append(TextWord { w, QRect(), 90 });
    return l;
}

TextBlock block(const QVector<TextLine>& lines)
{
    TextBlock b;
    b.lines = lines;
    return b;
}

} // namespace

class TestPageText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void text_data()
    {
        QTest::addColumn<PageText>("page");
        QTest::addColumn<int>("words");
        QTest::addColumn<QString>("plain");

        QTest::newRow("nothing") << PageText() << 0 << QString();
        PageText emptyLines;
        emptyLines.blocks = { block({ line({}), line({}) }), block({}) };
        QTest::newRow("blocks without words") << emptyLines << 0 << QString();
        PageText one;
        one.blocks = { block({ line({ QStringLiteral("Über") }) }) };
        QTest::newRow("one word") << one << 1 << QStringLiteral("Über");
        PageText structured;
        structured.blocks = { block({ line({ QStringLiteral("Dear"), QStringLiteral("reader,") }), line({}),
                                  line({ QStringLiteral("hello") }) }),
            block({}), block({ line({ QStringLiteral("Yours") }) }) };
        // Words are joined by a blank, lines by a line break and blocks by an empty line. The
        // wordless line and block add no separator of their own.
        QTest::newRow("lines and blocks")
            << structured << 4 << QStringLiteral("Dear reader,\nhello\n\nYours");
    }

    void text()
    {
        QFETCH(PageText, page);
        QFETCH(int, words);
        QFETCH(QString, plain);
        QCOMPARE(page.wordCount(), words);
        // Emptiness follows the words: a page with two wordless blocks is still empty.
        QCOMPARE(page.isEmpty(), words == 0);
        QCOMPARE(page.plainText(), plain);
    }

    // Pages with their text cross threads in queued signals.
    void registeredMetaType()
    {
        // The lookup by name finds a type only once it is registered and does not register it.
        const int id = QMetaType::type("VelorScan::PageText");
        QVERIFY(id != QMetaType::UnknownType);
        QCOMPARE(id, qMetaTypeId<PageText>());
    }
};

QTEST_GUILESS_MAIN(TestPageText)
#include "tst_pagetext.moc"
