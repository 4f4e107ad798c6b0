// SPDX-License-Identifier: LGPL-2.1-or-later
// The invisible text layer of PDF pages, read back by poppler (pdftotext, its -bbox boxes,
// pdffonts) and checked by qpdf; pages of real text drawn at 300 dpi with the words' boxes known.
#include "documents/pdfdocumentwriter_p.h"
#include "pdfwords.h"
#include "textpage.h"
#include "writertestutils.h"
#include <VelorScan/document.h>
#include <VelorScan/documentsaver.h>
#include <VelorScan/pagetext.h>
#include <VelorScan/simpledocumentsaver.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace VelorScan;

namespace {

// A box of a page of the given size where it lies once the page is turned clockwise by
// rotation (a multiple of 90 degrees).
QRect turnedBox(const QRect& box, const QSize& page, int rotation)
{
    const int right = page.width() - box.left() - box.width();
    const int below = page.height() - box.top() - box.height();
    switch (rotation) {
    case 90:
        return QRect(below, box.left(), box.height(), box.width());
    case 180:
        return QRect(right, below, box.width(), box.height());
    case 270:
        return QRect(box.top(), right, box.height(), box.width());
    default:
        return box;
    }
}

// The drawn words as a recogniser would give them: a block per paragraph, a line per row, on
// the page turned clockwise by rotation.
PageText pageTextOf(const WriterTests::TextPage& page, int rotation = 0)
{
    PageText text;
    int previousLine = -2;
    for (int i = 0; i < page.words.size(); ++i) {
        const int line = page.lines[i];
        if (line > previousLine + 1 || text.blocks.isEmpty())
            text.blocks.append(TextBlock());
        TextBlock& block = text.blocks.last();
        if (line != previousLine)
            block.lines.append(TextLine());
        TextLine& textLine = block.lines.last();
        const QRect box = turnedBox(page.boxes[i], page.image.size(), rotation);
        textLine.words.append({ page.words[i], box, 90 });
        textLine.box |= box;
        textLine.rotation = rotation;
        block.box |= box;
        previousLine = line;
    }
    text.languages = QStringLiteral("eng");
    return text;
}

QString accentedParagraph()
{
    // Precomposed and combining accents, ligature letters, a ligature character, a letter beyond
    // the Basic Multilingual Plane.
    return QStringLiteral("Die Größe der Straße überrascht naïve Gäste. Le cœur de la façade "
                          "ressemble à un résumé de l’Æther; la re\u0301gion offre la ﬁnesse du "
                          "ﬂeuve et \U0001D49C sans peine.");
}

bool writePdf(const QString& path, const QList<QImage>& images, const QList<PageText>& texts)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;
    PdfDocumentWriter writer;
    if (images.size() == 1) {
        const bool ok = writer.writePage(images[0], texts[0], &file);
        if (!ok)
            qWarning() << writer.errorString();
        return ok;
    }
    if (!writer.open(&file))
        return false;
    for (int i = 0; i < images.size(); ++i)
        if (!writer.writePage(images[i], texts[i], nullptr))
            return false;
    writer.flush();
    return writer.errorString().isEmpty();
}

QStringList extractedWords(const QString& path, int page = 0)
{
    QStringList arguments { QStringLiteral("-enc"), QStringLiteral("UTF-8") };
    if (page > 0)
        arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
                  << QString::number(page);
    const QString text = QString::fromUtf8(
        WriterTests::runReader(QStringLiteral("pdftotext"), arguments << path << QStringLiteral("-")));
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// qpdf --check passes without a warning.
void checkWithQpdf(const QString& path)
{
    const TestSupport::ProcessResult result
        = TestSupport::run(QStringLiteral("qpdf"), { QStringLiteral("--check"), path });
    QVERIFY2(result.exitCode == 0, result.standardOutput + result.standardError);
    QVERIFY2(!result.standardOutput.contains("WARNING") && result.standardError.isEmpty(),
        result.standardOutput + result.standardError);
}

} // namespace

class TestPdfTextLayer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void wordsAndBoxes_data();
    void wordsAndBoxes();
    void sizeOfTheLayer_data();
    void sizeOfTheLayer();
    void documentOfPages();
    void throughTheSavers();

private:
    QTemporaryDir dir;
};

void TestPdfTextLayer::initTestCase()
{
    REQUIRE_TOOL("pdftotext");
    REQUIRE_TOOL("pdffonts");
    REQUIRE_TOOL("qpdf");
}

void TestPdfTextLayer::wordsAndBoxes_data()
{
    QTest::addColumn<double>("pointSize");
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<bool>("bilevel");
    // Degrees the page lies turned clockwise, its lines with it.
    QTest::addColumn<int>("rotation");
    QTest::newRow("10 pt, grey") << 10.0 << WriterTests::sampleParagraph() << false << 0;
    QTest::newRow("10 pt, 1-bit") << 10.0 << WriterTests::sampleParagraph() << true << 0;
    QTest::newRow("7 pt") << 7.0 << WriterTests::sampleParagraph() << false << 0;
    QTest::newRow("24 pt") << 24.0 << WriterTests::sampleParagraph() << false << 0;
    QTest::newRow("accents and ligatures") << 12.0 << accentedParagraph() << false << 0;
    QTest::newRow("10 pt, on its side, read downward")
        << 10.0 << WriterTests::sampleParagraph() << false << 90;
    QTest::newRow("10 pt, upside down") << 10.0 << WriterTests::sampleParagraph() << false << 180;
    QTest::newRow("10 pt, 1-bit, read upward") << 10.0 << WriterTests::sampleParagraph() << true << 270;
    QTest::newRow("10 pt, read upward") << 10.0 << WriterTests::sampleParagraph() << false << 270;
}

void TestPdfTextLayer::wordsAndBoxes()
{
    QFETCH(double, pointSize);
    QFETCH(QString, paragraph);
    QFETCH(bool, bilevel);
    QFETCH(int, rotation);

    const WriterTests::TextPage page
        = WriterTests::renderTextPage(QSize(2480, 3508), pointSize, { paragraph, paragraph });
    const QImage upright
        = bilevel ? WriterTests::bilevel(page.image) : page.image.convertToFormat(QImage::Format_Grayscale8);
    const QImage image = upright.transformed(QTransform().rotate(rotation));
    const PageText text = pageTextOf(page, rotation);
    const QString path = dir.filePath(QStringLiteral("text.pdf"));
    QVERIFY(writePdf(path, { image }, { text }));

    // Whole words, in reading order, as they went in.
    QCOMPARE(extractedWords(path), page.words);

    // Each word where it lies on the image, to within a point. The boxes are listed block by
    // block in an order of poppler's own for turned text, so each is matched to a drawn word of
    // its text; the reading order is the one checked above.
    const QVector<TestSupport::PdfWord> boxes = TestSupport::pdfWords(path);
    QCOMPARE(boxes.size(), page.words.size());
    const double toPoints = 72.0 / 300.0;
    QVector<bool> matched(page.words.size(), false);
    for (const TestSupport::PdfWord& got : boxes) {
        int found = -1;
        for (int i = 0; i < page.words.size() && found < 0; ++i) {
            const QRectF want = QRectF(turnedBox(page.boxes[i], page.image.size(), rotation));
            const QRectF wantPoints(want.topLeft() * toPoints, want.size() * toPoints);
            if (!matched[i] && page.words[i] == got.text
                && std::fabs(got.box.left() - wantPoints.left()) < 1.0
                && std::fabs(got.box.right() - wantPoints.right()) < 1.0
                && std::fabs(got.box.top() - wantPoints.top()) < 1.0
                && std::fabs(got.box.bottom() - wantPoints.bottom()) < 1.0)
                found = i;
        }
        QVERIFY2(found >= 0,
            qPrintable(QStringLiteral("%1 at %2 %3 %4 %5 lies on no drawn word of its text")
                           .arg(got.text)
                           .arg(got.box.left())
                           .arg(got.box.top())
                           .arg(got.box.right())
                           .arg(got.box.bottom())));
        matched[found] = true;
    }
    checkWithQpdf(path);

    // The font is embedded, and the page still renders.
    const QString fonts = QString::fromUtf8(WriterTests::runReader(QStringLiteral("pdffonts"), { path }));
    QVERIFY2(fonts.contains(QRegularExpression(QStringLiteral("CID TrueType\\s+Identity-H\\s+yes"))),
        qPrintable(fonts));
}

void TestPdfTextLayer::sizeOfTheLayer_data()
{
    QTest::addColumn<bool>("bilevel");
    QTest::newRow("1-bit page") << true;
    QTest::newRow("grey page") << false;
}

void TestPdfTextLayer::sizeOfTheLayer()
{
    QFETCH(bool, bilevel);
    // A full A4 page of 10 pt text at 300 dpi.
    QStringList paragraphs;
    for (int i = 0; i < 6; ++i)
        paragraphs << WriterTests::sampleParagraph();
    const WriterTests::TextPage page = WriterTests::renderTextPage(QSize(2480, 3508), 10, paragraphs);
    const QImage image
        = bilevel ? WriterTests::bilevel(page.image) : page.image.convertToFormat(QImage::Format_Grayscale8);
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    const QString withText = dir.filePath(QStringLiteral("withtext.pdf"));
    QVERIFY(writePdf(plain, { image }, { PageText() }));
    QVERIFY(writePdf(withText, { image }, { pageTextOf(page) }));
    const double ratio = double(QFileInfo(withText).size()) / double(QFileInfo(plain).size());
    qInfo().noquote() << QStringLiteral("%1 words: %2 bytes with text, %3 without, ratio %4")
                             .arg(page.words.size())
                             .arg(QFileInfo(withText).size())
                             .arg(QFileInfo(plain).size())
                             .arg(ratio, 0, 'f', 4);
    QVERIFY2(ratio <= 1.05, qPrintable(QString::number(ratio)));

    // The layer is invisible: both files render alike, and the renderer has nothing to say.
    QImage rendered[2];
    const QString files[2] = { plain, withText };
    for (int i = 0; i < 2; ++i) {
        const QString prefix = dir.filePath(QStringLiteral("rendered%1").arg(i));
        const TestSupport::ProcessResult result = TestSupport::run(QStringLiteral("pdftoppm"),
            { QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-gray"),
                QStringLiteral("-singlefile"), files[i], prefix });
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.standardError, QByteArray());
        rendered[i] = QImage(prefix + QStringLiteral(".pgm"));
    }
    QVERIFY(!rendered[0].isNull());
    QCOMPARE(rendered[1], rendered[0]);
}

void TestPdfTextLayer::documentOfPages()
{
    // Each page has its own words, a page without text has none, one font serves the document.
    const WriterTests::TextPage first = WriterTests::renderTextPage(
        QSize(1240, 1754), 12, { QStringLiteral("First page: apples and pears.") });
    const WriterTests::TextPage third = WriterTests::renderTextPage(
        QSize(1754, 1240), 12, { QStringLiteral("Third page: plums, cherries and grapes.") });
    const QImage blank = WriterTests::renderTextPage(QSize(1240, 1754), 12, {}).image;
    const QString path = dir.filePath(QStringLiteral("document.pdf"));
    QVERIFY(writePdf(
        path, { first.image, blank, third.image }, { pageTextOf(first), PageText(), pageTextOf(third) }));
    QCOMPARE(extractedWords(path, 1), first.words);
    QCOMPARE(extractedWords(path, 2), QStringList());
    QCOMPARE(extractedWords(path, 3), third.words);
    const QStringList fontLines
        = QString::fromUtf8(WriterTests::runReader(QStringLiteral("pdffonts"), { path }))
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(fontLines.size(), 3); // the heading, its rule and one font
    checkWithQpdf(path);

    // A page without text is the image alone, the same bytes as a page written without text.
    const QString alone = dir.filePath(QStringLiteral("alone.pdf"));
    const QString empty = dir.filePath(QStringLiteral("empty.pdf"));
    QVERIFY(writePdf(empty, { blank }, { PageText() }));
    {
        QFile file(alone);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        PdfDocumentWriter writer;
        QVERIFY(writer.write(blank, &file));
    }
    QFile a(alone), b(empty);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());
}

void TestPdfTextLayer::throughTheSavers()
{
    const WriterTests::TextPage page = WriterTests::renderTextPage(
        QSize(1240, 1754), 12, { QStringLiteral("Saved through the saver with its words.") });
    const PageText text = pageTextOf(page);
    QTemporaryDir out;

    SimpleDocumentSaver simple;
    QSignalSpy simpleSaved(&simple, &DocumentSaverBase::documentSaved);
    QVERIFY(simple.begin(QDir(out.path()), QStringLiteral("simple"), QStringLiteral("pdf"), true, 1, 1));
    QVERIFY(simple.appendPage(page.image, text));
    QVERIFY(simple.appendPage(page.image));
    simple.end();
    QVERIFY(simpleSaved.count() == 1 || simpleSaved.wait(20000));
    QCOMPARE(extractedWords(out.filePath(QStringLiteral("simple.pdf")), 1), page.words);
    QCOMPARE(extractedWords(out.filePath(QStringLiteral("simple.pdf")), 2), QStringList());

    // The document's text moves with its page.
    Document document;
    document.appendPage(page.image);
    document.appendPage(page.image);
    QVERIFY(document.setPageText(0, text));
    QVERIFY(document.movePage(0, 1));
    DocumentSaver saver;
    QSignalSpy saved(&saver, &DocumentSaverBase::documentSaved);
    QVERIFY(saver.save(QDir(out.path()), QStringLiteral("document"), QStringLiteral("pdf"), true, document));
    QVERIFY(saved.count() == 1 || saved.wait(20000));
    QCOMPARE(extractedWords(out.filePath(QStringLiteral("document.pdf")), 1), QStringList());
    QCOMPARE(extractedWords(out.filePath(QStringLiteral("document.pdf")), 2), page.words);
}

QTEST_MAIN(TestPdfTextLayer)

#include "tst_pdftextlayer.moc"
