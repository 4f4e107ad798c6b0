// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/TextRecognizer>

#include "textpage.h"

#include <QTest>

using namespace VelorScan;
using namespace TestSupport;

namespace {

// A4 wide, as tall as a few paragraphs need: the engine's time grows with the page.
QImage paragraphPage(const QString& text, int pointSize)
{
    // The height follows the type size and not the length of the text: 12 pt gives 400 + 12 * 110
    // = 1720 pixels. A text much longer than the ones used here may need more.
    TextPageLayout layout;
    layout.text = text;
    layout.pointSize = pointSize;
    layout.size = QSize(2480, 400 + pointSize * 110);
    return drawTextPage(layout);
}

// Splits the result with the same textWords() as the expected text, so that both sides are
// compared by the same rules.
QStringList recognisedWords(const PageText& text) { return textWords(text.plainText()); }

// Reads one byte per pixel, so the image must be 8-bit grey, and x and y must lie within it:
// neither is checked.
bool isDark(const QImage& grey, int x, int y) { return grey.constScanLine(y)[x] < 128; }

// Every word box holds ink, and the boxes together hold nearly all ink of the page: boxes
// scaled or moved off the words fail one or the other.
void verifyBoxesOnInk(const QImage& page, const PageText& text)
{
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    // A mask the size of the page, 1 where some word box lies. Boxes that overlap set the same
    // pixel to 1 again, so no ink counts twice in the total.
    QImage covered(grey.size(), QImage::Format_Grayscale8);
    covered.fill(0);
    for (const TextBlock& block : text.blocks) {
        for (const TextLine& line : block.lines) {
            for (const TextWord& word : line.words) {
                // A box that reaches over the page's edge is cut here and then differs from the
                // original, which fails the check. It also keeps the loops below inside the image.
                const QRect box = word.box & grey.rect();
                QVERIFY2(!box.isEmpty() && box == word.box, qPrintable(word.text));
                int ink = 0;
                for (int y = box.top(); y <= box.bottom(); ++y) {
                    for (int x = box.left(); x <= box.right(); ++x) {
                        ink += isDark(grey, x, y);
                        covered.scanLine(y)[x] = 1;
                    }
                }
                // More than a twentieth of the box must be dark: a box of 100 x 40 pixels needs
                // over 200 dark ones.
                QVERIFY2(ink > box.width() * box.height() / 20, qPrintable(word.text));
            }
        }
    }
    qint64 ink = 0, inBoxes = 0;
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) {
            if (isDark(grey, x, y)) {
                ++ink;
                inBoxes += covered.constScanLine(y)[x];
            }
        }
    }
    // Without this, a page with no ink would pass the next check as 0 >= 0.
    QVERIFY(ink > 0);
    // Of 10000 dark pixels at least 9700 must lie in a box. The small rest leaves room for marks
    // outside the words.
    QVERIFY2(inBoxes >= ink * 97 / 100,
        qPrintable(QStringLiteral("%1 of %2 dark pixels in word boxes").arg(inBoxes).arg(ink)));
}

} // namespace

// Which tests run depends on the machine: English data is required, the German row is added if its
// data is there, and the tests that recognise whole pages skip themselves when
// VELOR_TEST_SANITIZED is set.
class TestTextRecognizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this before the tests, and a failure here keeps them from running, so the cause
    // is reported once instead of by each test.
    void initTestCase()
    {
        if (!TextRecognizer::installedLanguages().contains(QStringLiteral("eng")))
            QFAIL("English recognition data (tesseract-ocr-eng) is not installed");
    }

    void languages_data()
    {
        QTest::addColumn<QString>("languages");
        QTest::addColumn<bool>("ok");
        // Texts that the error message must contain.
        QTest::addColumn<QStringList>("named");

        QTest::newRow("installed") << "eng" << true << QStringList();
        QTest::newRow("missing") << "qqq" << false
                                 << QStringList { QStringLiteral("qqq"),
                                        QStringLiteral("tesseract-ocr-qqq") };
        // Just the missing language may be named, not eng beside it. The package name has a hyphen
        // where the language code has an underscore.
        QTest::newRow("one of two missing")
            << "eng+zz_yy" << false
            << QStringList { QStringLiteral("zz_yy"), QStringLiteral("tesseract-ocr-zz-yy") };
        QTest::newRow("orientation data is no language")
            << "osd" << false << QStringList { QStringLiteral("tesseract-ocr-osd") };
        // No language at all is an error too; the row asks for some message without fixing its
        // text.
        QTest::newRow("empty") << "" << false << QStringList();
        QTest::newRow("a path") << "../eng" << false << QStringList { QStringLiteral("../eng") };
    }

    // A missing language is found before any engine starts, and the message says what to install.
    void languages()
    {
        QFETCH(QString, languages);
        QFETCH(bool, ok);
        QFETCH(QStringList, named);
        QString error;
        QCOMPARE(TextRecognizer::checkLanguages(languages, &error), ok);
        // There must be a message exactly when the check fails.
        QCOMPARE(error.isEmpty(), ok);
        for (const QString& name : named)
            QVERIFY2(error.contains(name), qPrintable(error));
        // English is installed, as initTestCase() made sure, so no message may tell the user to
        // install it.
        QVERIFY2(!error.contains(QStringLiteral("tesseract-ocr-eng")), qPrintable(error));

        TextRecognizer recognizer(languages);
        // prepare() must come to the same verdict and the same message as the static check.
        QCOMPARE(recognizer.prepare(), ok);
        QCOMPARE(recognizer.errorString(), error);
        // With unusable languages recognize() returns an empty result, so a caller has to look at
        // errorString() to learn why.
        QCOMPARE(recognizer.recognize(paragraphPage(QStringLiteral("A few words."), 12)).isEmpty(), !ok);
        // The osd data serves orientation and cannot be read with, so it must stay out of the list
        // whether or not it is installed.
        QVERIFY(!TextRecognizer::installedLanguages().contains(QStringLiteral("osd")));
    }

    void recognition_data()
    {
        QTest::addColumn<QString>("languages");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pointSize");

        const QStringList english = englishParagraphs();
        // The paragraphs are joined by an empty line, and recognition() counts these joints to
        // know how many blocks to expect: two joints, three blocks.
        QTest::newRow("10 pt") << "eng" << english.mid(0, 3).join(QStringLiteral("\n\n")) << 10;
        QTest::newRow("12 pt") << "eng" << english.mid(3, 2).join(QStringLiteral("\n\n")) << 12;
        QTest::newRow("18 pt") << "eng" << english.at(5) << 18;
        // German is optional: its row is left out with a warning, while missing English data fails
        // the whole run.
        if (TextRecognizer::installedLanguages().contains(QStringLiteral("deu")))
            QTest::newRow("German, 11 pt") << "deu+eng" << germanParagraph() << 11;
        else
            qWarning(
                "German recognition data (tesseract-ocr-deu) is not installed: the umlaut row is left out");
    }

    void recognition()
    {
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        QFETCH(QString, languages);
        QFETCH(QString, text);
        QFETCH(int, pointSize);
        const QImage page = paragraphPage(text, pointSize);
        TextRecognizer recognizer(languages);
        const PageText result = recognizer.recognize(page);
        QVERIFY2(recognizer.errorString().isEmpty(), qPrintable(recognizer.errorString()));
        QCOMPARE(result.languages, languages);
        const QStringList expected = textWords(text);
        const QStringList got = recognisedWords(result);
        const double recall = orderedWordRecall(expected, got);
        // The message carries all recognised words, so a failure can be judged from the log.
        QVERIFY2(recall >= 0.97,
            qPrintable(QStringLiteral("recall %1: %2").arg(recall).arg(got.join(QLatin1Char(' ')))));
        // The count kept by the result must agree with the words found by splitting its plain
        // text.
        QCOMPARE(result.wordCount(), got.size());
        // Paragraphs come back as blocks of several lines each.
        QCOMPARE(result.blocks.size(), text.count(QStringLiteral("\n\n")) + 1);
        // Large type is exempt, as a block may then be a single line; of the rows above this
        // concerns the 18 pt one.
        for (const TextBlock& block : result.blocks)
            QVERIFY(block.lines.size() > 1 || pointSize > 12);
        for (const TextBlock& block : result.blocks) {
            for (const TextLine& line : block.lines) {
                QCOMPARE(line.rotation, 0);
                for (const TextWord& word : line.words)
                    QVERIFY2(word.confidence > 50 && word.confidence <= 100, qPrintable(word.text));
            }
        }
        verifyBoxesOnInk(page, result);
    }

    // A page lying on its side, read as it lies: its lines run down the page, the words in
    // reading order, their boxes on the turned words.
    void pageOnItsSide()
    {
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        const QString text = englishParagraphs().at(1);
        // Turned clockwise: the top of the text is at the right edge, and its lines run from top
        // to bottom.
        const QImage page = TextRecognizer::turned(paragraphPage(text, 12), 90);
        TextRecognizer recognizer;
        const PageText result = recognizer.recognize(page);
        const double recall = orderedWordRecall(textWords(text), recognisedWords(result));
        QVERIFY2(recall >= 0.97, qPrintable(QStringLiteral("recall %1").arg(recall)));
        for (const TextBlock& block : result.blocks) {
            for (const TextLine& line : block.lines) {
                // The rotation tells how the line lies on the page, here the same 90 degrees the
                // page was turned by.
                QCOMPARE(line.rotation, 90);
                // A line of one short word can be wider than it is tall even when turned, so the
                // shape proves nothing there.
                QVERIFY(line.box.height() > line.box.width() || line.words.size() == 1);
            }
        }
        // The boxes must fit the page as it was passed in, not an upright copy of it.
        verifyBoxesOnInk(page, result);
    }

    // One engine reads page after page: nothing of one page is left on the next.
    void pagesInTurn()
    {
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        // Made once, outside the loop, since the reuse is what is tested.
        TextRecognizer recognizer;
        const QStringList english = englishParagraphs();
        for (int i = 0; i < 3; ++i) {
            const PageText result = recognizer.recognize(paragraphPage(english.at(i), 12));
            const QStringList got = recognisedWords(result);
            QVERIFY(orderedWordRecall(textWords(english.at(i)), got) >= 0.97);
            // Different paragraphs share common words, so some recall is normal. Text left over
            // from another page would lift it past one half.
            for (int other = 0; other < 3; ++other) {
                if (other != i)
                    QVERIFY(orderedWordRecall(textWords(english.at(other)), got) < 0.5);
            }
        }
    }

    void withoutText_data()
    {
        QTest::addColumn<QImage>("page");
        QImage white(1200, 900, QImage::Format_Grayscale8);
        white.fill(Qt::white);
        QTest::newRow("white") << white;
        QImage mono = white.convertToFormat(QImage::Format_Mono);
        QTest::newRow("white, 1-bit") << mono;
        QTest::newRow("one word") << paragraphPage(QStringLiteral("Hello"), 12);
        // A null image is treated like an empty page: no words and no error.
        QTest::newRow("null") << QImage();
    }

    // A page without text has no words and no orientation; it is no failure.
    void withoutText()
    {
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        QFETCH(QImage, page);
        TextRecognizer recognizer;
        const PageText text = recognizer.recognize(page);
        // One row has a single word on its page; for the others this allows at most one stray
        // word.
        QVERIFY(text.wordCount() <= 1);
        QVERIFY2(recognizer.errorString().isEmpty(), qPrintable(recognizer.errorString()));
        const PageOrientation orientation = recognizer.detectOrientation(page);
        QVERIFY(!orientation.decided);
        // An undecided result has rotation 0, so a caller that turns the page by it anyway leaves
        // it as it is.
        QCOMPARE(orientation.rotation, 0);
        QVERIFY2(recognizer.errorString().isEmpty(), qPrintable(recognizer.errorString()));
    }

    void orientation_data()
    {
        QTest::addColumn<int>("lying");
        for (int degrees : { 0, 90, 180, 270 })
            QTest::newRow(qPrintable(QStringLiteral("%1 degrees").arg(degrees))) << degrees;
    }

    // A page lying turned is found out and turned back exactly, pixel for pixel.
    void orientation()
    {
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        QFETCH(int, lying);
        // A failure and not a skip: a run without the orientation data must not look like a pass.
        if (!TextRecognizer::isOrientationDataInstalled())
            QFAIL("Orientation data (tesseract-ocr-osd) is not installed");
        const QImage upright = paragraphPage(englishParagraphs().mid(0, 2).join(QStringLiteral("\n\n")), 11);
        const QImage page = TextRecognizer::turned(upright, lying);
        TextRecognizer recognizer;
        const PageOrientation found = recognizer.detectOrientation(page);
        QVERIFY2(found.decided, qPrintable(recognizer.errorString()));
        // The rotation found is the clockwise turn that sets the page upright: a page lying at 90
        // needs 270, and the modulo keeps an upright page at 0 instead of 360.
        QCOMPARE(found.rotation, (360 - lying) % 360);
        QVERIFY(found.confidence > 2);
        // Equality holds because quarter turns move whole pixels; any resampling would break it.
        QCOMPARE(TextRecognizer::turned(page, found.rotation), upright);
    }

    void turned_data()
    {
        QTest::addColumn<QImage::Format>("format");
        // A 1-bit image packs eight pixels into a byte, so its pixels cannot be moved as bytes
        // like those of the other formats.
        QTest::newRow("1-bit") << QImage::Format_Mono;
        QTest::newRow("grey") << QImage::Format_Grayscale8;
        QTest::newRow("colour") << QImage::Format_RGB32;
        QTest::newRow("16-bit grey") << QImage::Format_Grayscale16;
    }

    // Quarter turns move pixels, never blend them, and swap the axes' resolutions.
    void turned()
    {
        QFETCH(QImage::Format, format);
        // The sides differ and are odd, so swapped axes or a shift by one pixel show.
        QImage page(7, 3, QImage::Format_RGB32);
        // A chessboard: 3x + y is even at (0, 0) and (0, 2), which are black, and odd at (1, 0),
        // which is white. Pure black and white survive the conversion to each format.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                page.setPixel(x, y, (x * 3 + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        page = page.convertToFormat(format);
        // The two resolutions differ, so that the swap can be seen after the turn.
        page.setDotsPerMeterX(11811);
        page.setDotsPerMeterY(5906);
        const QImage quarter = TextRecognizer::turned(page, 90);
        QCOMPARE(quarter.size(), QSize(3, 7));
        QCOMPARE(quarter.format(), format);
        QCOMPARE(quarter.dotsPerMeterX(), 5906);
        QCOMPARE(quarter.dotsPerMeterY(), 11811);
        // Top-left goes to top-right with a clockwise quarter turn.
        QCOMPARE(quarter.pixel(2, 0), page.pixel(0, 0));
        // The turn takes (x, y) to (2 - y, x), 2 being the last row of the page: (1, 0) goes to
        // (2, 1), and the bottom-left (0, 2) goes to (0, 0).
        QCOMPARE(quarter.pixel(2, 1), page.pixel(1, 0));
        QCOMPARE(quarter.pixel(0, 0), page.pixel(0, 2));
        // Negative angles are accepted and undo the positive ones.
        QCOMPARE(TextRecognizer::turned(TextRecognizer::turned(page, 180), -180), page);
        // 90 and 270 make a full turn, which must give back the same pixels.
        QCOMPARE(TextRecognizer::turned(quarter, 270), page);
        QCOMPARE(TextRecognizer::turned(page, 0), page);
    }
};

QTEST_MAIN(TestTextRecognizer)
#include "tst_textrecognizer.moc"
