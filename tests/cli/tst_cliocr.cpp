// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan scan and process with text recognition and pages turned upright.
#include "faultbackend.h"
#include "pdfwords.h"
#include "testsupport.h"
#include "textpage.h"

#include <VelorScan/textrecognizer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

// Hands back the exit code and both outputs unjudged: refused() expects a failing run where the
// other tests need exit code 0.
ProcessResult runTool(const QStringList& arguments)
{
    return run(toolProgram(), arguments, 300000, toolEnvironment());
}

// Serves as the message of a QVERIFY2, so that a failed check shows what the tool itself wrote to
// standard error.
QString report(const ProcessResult& result)
{
    return QStringLiteral("exit %1: %2").arg(result.exitCode).arg(QString::fromUtf8(result.standardError));
}

// lying is the turn in degrees given to the drawn page, 0 for upright. It counts the same way
// round as the rotation the tool reports: a page drawn with 90 needs 270 more to stand upright, as
// processInputs() checks.
QImage textPage(const QString& text, int lying = 0)
{
    TextPageLayout layout;
    layout.text = text;
    layout.pointSize = 11;
    // The height follows the length of the text so that a long paragraph still has room: 800
    // characters give 450 + 800 * 5 / 2 = 2450 pixels.
    layout.size = QSize(1240, 450 + int(text.size()) * 5 / 2);
    return VelorScan::TextRecognizer::turned(drawTextPage(layout), lying);
}

// The text of one page of a PDF, as poppler reads it.
QString pdfPageText(const QString& pdf, int page)
{
    // The same number for -f and -l limits the output to one page, counted from 1, and the final
    // "-" sends it to standard output. A failed run gives a null string, which callers cannot tell
    // from a page without text.
    const auto result = run(QStringLiteral("pdftotext"),
        { QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), pdf,
            QStringLiteral("-") });
    return result.exitCode == 0 ? QString::fromUtf8(result.standardOutput) : QString();
}

/// The backend's feeder: a 300 dpi page of each paragraph, page upsideDown (from 1) turned over.
bool setTextFeeder(FaultBackend& backend, const QStringList& paragraphs, int upsideDown = 0)
{
    // The description names the page images without a path, so they are saved in the folder that
    // holds the backend's configuration.
    const QDir folder = QFileInfo(backend.configPath()).dir();
    // PGM stores no resolution, so the 300 dpi reaches the tool only through this option. Three
    // paragraphs give "pages 3", followed by the lines "page_image 1 p1.pgm" to "page_image 3
    // p3.pgm".
    QByteArray description = "option resolution type INT ; unit DPI ; value 300\npages "
        + QByteArray::number(paragraphs.size()) + '\n';
    for (int i = 0; i < paragraphs.size(); ++i) {
        const QString name = QStringLiteral("p%1.pgm").arg(i + 1);
        // Pages count from 1 here while i counts from 0, so the default upsideDown of 0 matches no
        // page and leaves them all upright.
        if (!textPage(paragraphs.at(i), i + 1 == upsideDown ? 180 : 0).save(folder.filePath(name), "PGM"))
            return false;
        description += "page_image " + QByteArray::number(i + 1) + ' ' + name.toLatin1() + '\n';
    }
    // Set only once every image is on disk; a failed save returns earlier and leaves the backend's
    // description as it was.
    return backend.setDescription(description);
}

// A file that cannot be opened gives a null string. Split at form feeds that is a single empty
// page, so the callers' checks for two or three pages also catch a text file that was not written.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Runs the built tool as its own process on pages drawn from known paragraphs, then compares the
// words in the PDF and in the text file with those paragraphs. Recognition is not perfect, so the
// tests ask for a share of the words in order rather than for equal text. The scan tests feed the
// pages through a FaultBackend, the process tests through image files.
class TestCliOcr : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A QSKIP in initTestCase() skips the whole class, including refused() and listLanguages(),
    // which do not use pdftotext themselves.
    void initTestCase()
    {
        if (findProgram(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
    }

    // A feeder of text pages, one lying upside down: a searchable PDF of upright pages, the
    // text file beside it, recognition reported as its own stage, at the size of the image-only PDF.
    void scanFeeder()
    {
        // Being set is enough, whatever the value: VELOR_TEST_SANITIZED=0 skips the test as well.
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        const QStringList paragraphs = englishParagraphs().mid(0, 3);
        FaultBackend backend;
        // Only page 2 lies upside down; pages 1 and 3 show that upright pages are left as they
        // are.
        QVERIFY(setTextFeeder(backend, paragraphs, 2));
        QTemporaryDir dir;
        const QString pdf = dir.filePath("doc.pdf");
        const QString text = dir.filePath("doc.txt");
        const auto result = runTool({ "scan", "-d", backend.deviceName(), "--pages", "0", "--ocr", "eng",
            "--rotate", "auto", "--text", text, "-o", pdf });
        QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
        const QString progress = QString::fromUtf8(result.standardError);
        QVERIFY2(progress.contains("page 3: recognising text"), qPrintable(progress));
        QVERIFY2(progress.contains("page 2: turned upright by 180 degrees"), qPrintable(progress));

        // Form feeds stand between pages, with none after the last: three pages have two of them,
        // and a trailing one would make a fourth, empty entry.
        const QStringList filePages = readText(text).split(QLatin1Char('\f'));
        QCOMPARE(filePages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QStringList expected = textWords(paragraphs.at(i));
            // A recall of 0.97 leaves room for a few misread words, about 3 in 100. pdftotext
            // counts pages from 1, hence i + 1.
            const double inPdf = orderedWordRecall(expected, textWords(pdfPageText(pdf, i + 1)));
            QVERIFY2(
                inPdf >= 0.97, qPrintable(QStringLiteral("page %1 in the PDF: %2").arg(i + 1).arg(inPdf)));
            const double inFile = orderedWordRecall(expected, textWords(filePages.at(i)));
            QVERIFY2(inFile >= 0.97,
                qPrintable(QStringLiteral("page %1 in the text file: %2").arg(i + 1).arg(inFile)));
        }

        // The same pages without recognition: the text layer adds at most 5 %.
        const QString plain = dir.filePath("plain.pdf");
        // Still run with --rotate auto, so that both PDFs hold the same upright images and their
        // sizes differ by the text alone.
        const auto imageOnly = runTool(
            { "scan", "-d", backend.deviceName(), "--pages", "0", "--rotate", "auto", "-o", plain });
        QVERIFY2(imageOnly.exitCode == 0, qPrintable(report(imageOnly)));
        // pdftotext ends even an empty page with a form feed, which trimmed() removes before the
        // check.
        QVERIFY(pdfPageText(plain, 1).trimmed().isEmpty());
        // Whole-number arithmetic on bytes: a plain PDF of 200000 bytes allows up to 210000 with
        // text.
        QVERIFY2(QFileInfo(pdf).size() <= QFileInfo(plain).size() * 105 / 100,
            qPrintable(QStringLiteral("%1 bytes with text, %2 without")
                           .arg(QFileInfo(pdf).size())
                           .arg(QFileInfo(plain).size())));
    }

    // Both sides of a sheet: the text file holds the text of each side, in reading order.
    void scanTwoSidedText()
    {
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        const QStringList paragraphs = englishParagraphs().mid(3, 2);
        FaultBackend backend;
        QVERIFY(setTextFeeder(backend, paragraphs));
        QTemporaryDir dir;
        const QString text = dir.filePath("sheet.txt");
        // No --pages here: one sheet scanned on both sides has to give the two pages counted
        // below.
        const auto result = runTool({ "scan", "-d", backend.deviceName(), "--duplex", "device", "--ocr",
            "eng", "--text", text, "-o", dir.filePath("sheet.pdf") });
        QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
        const QStringList filePages = readText(text).split(QLatin1Char('\f'));
        QCOMPARE(filePages.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const double recall = orderedWordRecall(textWords(paragraphs.at(i)), textWords(filePages.at(i)));
            QVERIFY2(recall >= 0.97, qPrintable(QStringLiteral("side %1: %2").arg(i + 1).arg(recall)));
        }
    }

    // process: the JSON line tells the turn and the words, each input in order with its own
    // text though they are read at once; a page without text is written as without recognition.
    void processInputs()
    {
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        QTemporaryDir dir;
        const QString words = englishParagraphs().at(4);
        // The highest index used in this class, so englishParagraphs() must hold at least six
        // entries.
        const QString upright = englishParagraphs().at(5);
        QVERIFY(textPage(words, 90).save(dir.filePath("turned.png")));
        QVERIFY(textPage(upright).save(dir.filePath("upright.png")));
        QImage white(1240, 900, QImage::Format_Grayscale8);
        white.fill(Qt::white);
        QVERIFY(white.save(dir.filePath("white.png")));
        const QString text = dir.filePath("out.txt");
        // The page without text goes in the middle, where a dropped or displaced result would
        // shift the last input's line and text.
        const auto result = runTool({ "process", "--ocr", "eng", "--rotate", "auto", "--json", "--text", text,
            "-o", dir.filePath("out.pdf"), dir.filePath("turned.png"), dir.filePath("white.png"),
            dir.filePath("upright.png") });
        QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
        // One JSON line for each input. Trimming takes off the last newline, which would otherwise
        // count as a fourth line.
        const QList<QByteArray> lines = result.standardOutput.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        const QJsonObject turned = QJsonDocument::fromJson(lines.at(0)).object();
        // The page was turned by 90 degrees, and 90 + 270 makes the full circle. The default of -1
        // keeps a missing key from passing as a rotation of 0 in the checks below.
        QCOMPARE(turned.value("rotation").toInt(-1), 270);
        // Whole-number division rounds the limit down: of 150 words, 150 * 97 / 100 = 145 must be
        // found.
        QVERIFY(turned.value("words").toInt() >= textWords(words).size() * 97 / 100);
        const QJsonObject blank = QJsonDocument::fromJson(lines.at(1)).object();
        QCOMPARE(blank.value("rotation").toInt(-1), 0);
        QCOMPARE(blank.value("words").toInt(-1), 0);
        const QJsonObject last = QJsonDocument::fromJson(lines.at(2)).object();
        QCOMPARE(last.value("input").toString(), dir.filePath("upright.png"));
        QCOMPARE(last.value("rotation").toInt(-1), 0);
        const QStringList pages = readText(text).split(QLatin1Char('\f'));
        QCOMPARE(pages.size(), 3);
        QVERIFY(orderedWordRecall(textWords(words), textWords(pages.at(0))) >= 0.97);
        // The blank page keeps its place as nothing between two form feeds. QCOMPARE takes a null
        // and an empty QString as equal.
        QCOMPARE(pages.at(1), QString());
        QVERIFY(orderedWordRecall(textWords(upright), textWords(pages.at(2))) >= 0.97);
        // The counter-check: text of the first input that strayed into the last page would leave
        // the recalls above high, but fails here.
        QVERIFY(orderedWordRecall(textWords(words), textWords(pages.at(2))) < 0.5);
        QVERIFY(
            orderedWordRecall(textWords(words), textWords(pdfPageText(dir.filePath("out.pdf"), 1))) >= 0.97);
        QVERIFY(orderedWordRecall(textWords(upright), textWords(pdfPageText(dir.filePath("out.pdf"), 3)))
            >= 0.97);

        // The page without text: no font, as in a PDF made without --ocr.
        const auto withOcr = runTool(
            { "process", "--ocr", "eng", "-o", dir.filePath("white-ocr.pdf"), dir.filePath("white.png") });
        const auto without
            = runTool({ "process", "-o", dir.filePath("white-plain.pdf"), dir.filePath("white.png") });
        QVERIFY2(
            withOcr.exitCode == 0 && without.exitCode == 0, qPrintable(report(withOcr) + report(without)));
        // Even an unused font or an empty text layer would add bytes. Only the sizes are compared,
        // not the contents of the files.
        QCOMPARE(QFileInfo(dir.filePath("white-ocr.pdf")).size(),
            QFileInfo(dir.filePath("white-plain.pdf")).size());
    }

    // A page lying on its side, read as it lies: its words come out of the PDF in order, and
    // poppler's box of each runs down the page on the word's ink.
    void pageOnItsSide()
    {
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        QTemporaryDir dir;
        const QString words = englishParagraphs().at(1);
        const QImage page = textPage(words, 90);
        QVERIFY(page.save(dir.filePath("side.png")));
        const QString pdf = dir.filePath("side.pdf");
        // Run without --rotate, so the page stays on its side in the PDF and the text layer has to
        // follow it.
        const auto result = runTool({ "process", "--ocr", "eng", "-o", pdf, dir.filePath("side.png") });
        QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
        const double recall = orderedWordRecall(textWords(words), textWords(pdfPageText(pdf, 1)));
        QVERIFY2(recall >= 0.97, qPrintable(QString::number(recall)));

        const QVector<PdfWord> boxes = pdfWords(pdf);
        QVERIFY(boxes.size() >= textWords(words).size() * 9 / 10);
        const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
        // PDF boxes are in points, 72 to the inch. Dots per metre times 0.0254 are dots per inch,
        // so at 300 dpi a point is about 4.17 pixels. The horizontal resolution serves for both
        // directions.
        const double toPixels = page.dotsPerMeterX() * 0.0254 / 72.0;
        for (const PdfWord& word : boxes) {
            // toAlignedRect() rounds outwards to whole pixels, so the ink at a word's edge stays
            // inside its box.
            const QRect box
                = QRectF(word.box.topLeft() * toPixels, word.box.size() * toPixels).toAlignedRect();
            const QString where = QStringLiteral("%1 at %2, %3 (%4 x %5)")
                                      .arg(word.text)
                                      .arg(box.x())
                                      .arg(box.y())
                                      .arg(box.width())
                                      .arg(box.height());
            // Has to come before the ink is counted: a failed check leaves the test, so the loop
            // below never reads outside the image.
            QVERIFY2(grey.rect().contains(box), qPrintable(where));
            // Words of fewer than four characters are let off, since a box around one or two
            // letters can be wider than tall even when the text runs down the page.
            QVERIFY2(word.text.size() < 4 || box.height() > box.width(), qPrintable(where));
            int ink = 0;
            // bottom() and right() of a QRect are its last row and column, hence <=. In Grayscale8
            // each pixel is one byte, and values below 128 count as ink.
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    ink += grey.constScanLine(y)[x] < 128;
            // More than a twentieth of the box must be dark: a box of 40 x 100 pixels needs over
            // 200 dark ones, which a box beside its word would not reach.
            QVERIFY2(ink > box.width() * box.height() / 20, qPrintable(where));
        }
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // DEVICE, OUT and IN stand for the fault device, the output and an input file.
        QTest::newRow("scan, missing language")
            << QStringList { "scan", "-d", "DEVICE", "--ocr", "eng+qqq", "-o", "OUT" } << "tesseract-ocr-qqq";
        // Of eng+qqq only qqq is missing, yet the whole run is refused, and the message names the
        // package to install.
        QTest::newRow("process, missing language")
            << QStringList { "process", "--ocr", "qqq", "-o", "OUT", "IN" } << "tesseract-ocr-qqq";
        QTest::newRow("text without ocr")
            << QStringList { "scan", "-d", "DEVICE", "--text", "t.txt", "-o", "OUT" } << "--text needs --ocr";
        QTest::newRow("rotate by a number")
            << QStringList { "scan", "-d", "DEVICE", "--rotate", "90", "-o", "OUT" } << "--rotate needs auto";
    }

    // What recognition cannot serve is refused before any device is opened or page read.
    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        FaultBackend backend("pages 2\n");
        QTemporaryDir dir;
        QImage page(100, 100, QImage::Format_Grayscale8);
        page.fill(Qt::white);
        QVERIFY(page.save(dir.filePath("in.png")));
        // The anchors replace only arguments that are exactly the placeholder. Without them, IN
        // could also match inside the path just put in for OUT.
        arguments.replaceInStrings(QRegularExpression("^DEVICE$"), backend.deviceName());
        arguments.replaceInStrings(QRegularExpression("^OUT$"), dir.filePath("out.pdf"));
        arguments.replaceInStrings(QRegularExpression("^IN$"), dir.filePath("in.png"));
        const auto result = runTool(arguments);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.standardError.contains(message.toUtf8()), qPrintable(report(result)));
        // The backend records a device without its "velorfault:" prefix, so the prefix is cut off
        // before looking for the open call.
        QCOMPARE(backend.count("open " + backend.deviceName().mid(int(qstrlen("velorfault:")))), 0);
        // Only the input is left: a refused run leaves neither an output nor a partial file
        // behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "in.png" });
    }

    // osd is Tesseract's data for orientation and script detection, not a language to read, so it
    // must not be offered. The last check also ties the order of the printed list to the
    // library's.
    void listLanguages()
    {
        const auto result = runTool({ "ocr", "--list-languages" });
        QCOMPARE(result.exitCode, 0);
        const QStringList languages
            = QString::fromUtf8(result.standardOutput).split('\n', Qt::SkipEmptyParts);
        QVERIFY(languages.contains("eng"));
        QVERIFY(!languages.contains("osd"));
        QCOMPARE(languages, VelorScan::TextRecognizer::installedLanguages());
    }
};

// Drawing text needs fonts and so a GUI application object, which QTEST_GUILESS_MAIN would not
// create.
QTEST_MAIN(TestCliOcr)
#include "tst_cliocr.moc"
