// SPDX-License-Identifier: LGPL-2.1-or-later
// DjVu output checked with DjVuLibre's djvudump and decoded back with ddjvu.
#include "documents/djvudocumentwriter_p.h"
#include "writertestutils.h"
#include <VelorScan/defaultdocumentwriterfactory.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <thread>
#include <vector>

using namespace VelorScan;

namespace {

// PATH for the duration of a test, so the writer meets a system without some DjVuLibre tools.
class PathOverride
{
public:
    // The old value is read before the new one is set, as the member is initialized ahead of the
    // constructor's body. PATH belongs to the whole process, so reader programs are run and looked
    // up outside the object's scope.
    explicit PathOverride(const QByteArray& path)
        : saved(qgetenv("PATH"))
    {
        qputenv("PATH", path);
    }
    // Runs also when a failed QVERIFY returns early from a test, so the tests after it find their
    // tools.
    ~PathOverride() { qputenv("PATH", saved); }

private:
    const QByteArray saved;
};

QString djvuDump(const QString& path)
{
    return QString::fromUtf8(WriterTests::runReader(QStringLiteral("djvudump"), { path }));
}

// Pages count from 1. The format serves both as ddjvu's option and as the file extension, and the
// old output is removed first, so a failed decode gives a null image instead of an earlier page.
QImage decodePage(const QString& path, int page, const QString& format, const QString& scratch)
{
    const QString out = scratch + QLatin1Char('.') + format;
    QFile::remove(out);
    WriterTests::runReader(QStringLiteral("ddjvu"),
        { QStringLiteral("-format=") + format, QStringLiteral("-page=") + QString::number(page), path, out });
    return QImage(out);
}

QString infoLine(const QImage& page, int dpi)
{
    // A page of 850 by 1100 at 300 dpi gives "DjVu 850x1100, v24, 300 dpi", the text djvudump
    // prints for it.
    return QStringLiteral("DjVu %1x%2, v24, %3 dpi").arg(page.width()).arg(page.height()).arg(dpi);
}

QStringList temporaryPageFiles(const QString& directory)
{
    // QDir::System makes dangling links appear in the list, which temporaryNameTaken counts on.
    // The prefix has to stay spelled as the writer spells it, or the checks for leftovers would
    // find nothing and pass.
    return QDir(directory).entryList({ QStringLiteral("temprory-file-*") }, QDir::AllEntries | QDir::System);
}

} // namespace

class TestDjvuDocumentWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void singlePage_data();
    void singlePage();
    void documentPages_data();
    void documentPages();
    void temporaryNameTaken();
    void missingTools_data();
    void missingTools();
    void encoderWorkPlace();
    void concurrentDocuments();
    void descriptorsReleasedOnce();

private:
    QTemporaryDir dir;
};

void TestDjvuDocumentWriter::initTestCase()
{
    // djvudump and ddjvu are the test's readers; c44, cjb2 and djvm are the programs the writer
    // itself depends on.
    REQUIRE_TOOL("djvudump");
    REQUIRE_TOOL("ddjvu");
    REQUIRE_TOOL("c44");
    REQUIRE_TOOL("cjb2");
    REQUIRE_TOOL("djvm");
}

void TestDjvuDocumentWriter::singlePage_data()
{
    QTest::addColumn<QImage>("page");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("chunk"); // the encoding the page must get
    QTest::addColumn<double>("minimumPsnr"); // infinity: exact

    // BG44 is the wavelet coding for pictures, which loses detail, so a PSNR of at least 30 is
    // asked for instead of equal pixels.
    QTest::newRow("photograph 300 dpi") << WriterTests::photoImage(850, 1100) << 300 << "BG44" << 30.0;
    // 5906 dots per metre times 0.0254 is 150.01, which must be reported as 150 dpi.
    QTest::newRow("grey 150 dpi")
        << WriterTests::photoImage(600, 400, 5906).convertToFormat(QImage::Format_Grayscale8) << 150 << "BG44"
        << 30.0;
    // Sjbz is the bilevel coding. Infinity can be reached by no lossy result, so singlePage takes
    // it as the sign to compare exactly.
    QTest::newRow("black and white") << WriterTests::bitonalImage(1000, 700, true) << 300 << "Sjbz"
                                     << double(INFINITY);
    QImage argb = WriterTests::photoImage(300, 200).convertToFormat(QImage::Format_ARGB32);
    QTest::newRow("argb drops alpha") << argb << 300 << "BG44" << 30.0;
}

void TestDjvuDocumentWriter::singlePage()
{
    QFETCH(QImage, page);
    QFETCH(int, dpi);
    QFETCH(QString, chunk);
    QFETCH(double, minimumPsnr);

    const QString path = dir.filePath(QStringLiteral("single.djvu"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        // The device goes straight to write, without open before it: this is the mode for one page
        // in one file, while documentPages opens first and then passes a null device.
        const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("djvu"));
        QVERIFY2(writer->write(page, &file), qPrintable(writer->errorString()));
    }
    const QString dump = djvuDump(path);
    // A single page starts with FORM:DJVU, a bundle of several with FORM:DJVM.
    QVERIFY2(dump.trimmed().startsWith(QLatin1String("FORM:DJVU")), qPrintable(dump));
    QVERIFY2(dump.contains(infoLine(page, dpi)), qPrintable(dump));
    QVERIFY2(dump.contains(chunk), qPrintable(dump));

    const bool exact = std::isinf(minimumPsnr);
    // An exact page is decoded to pbm, which holds only black and white; the others need ppm for
    // their colours.
    const QImage decoded = decodePage(path, 1, exact ? QStringLiteral("pbm") : QStringLiteral("ppm"),
        dir.filePath(QStringLiteral("decoded")));
    QCOMPARE(decoded.size(), page.size());
    if (exact) {
        // Both sides go to RGB32 because two 1-bit images may show the same picture with different
        // colour tables.
        QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), page.convertToFormat(QImage::Format_RGB32));
    } else {
        const double quality = WriterTests::psnr(decoded, page.convertToFormat(QImage::Format_RGB32));
        QVERIFY2(quality >= minimumPsnr, qPrintable(QString::number(quality)));
    }
}

void TestDjvuDocumentWriter::documentPages_data()
{
    QTest::addColumn<int>("pages");
    QTest::newRow("one page") << 1;
    QTest::newRow("three pages") << 3;
}

void TestDjvuDocumentWriter::documentPages()
{
    QFETCH(int, pages);
    // The second page is black and white and the third has 150 dpi instead of 300, so a bundle has
    // to keep coding and resolution per page.
    const QList<QImage> images { WriterTests::photoImage(400, 300),
        WriterTests::bitonalImage(640, 480, false), WriterTests::photoImage(200, 500, 5906) };
    const QString path = dir.filePath(QStringLiteral("document.djvu"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("djv"));
        QVERIFY(writer->open(&file));
        for (int i = 0; i < pages; ++i)
            QVERIFY2(writer->write(images[i], nullptr), qPrintable(writer->errorString()));
        // Ends the document. Its outcome is read from errorString, which has to be empty.
        writer->flush();
        QVERIFY(writer->errorString().isEmpty());
    }
    // The writer puts its page files beside the document, so they would show up here if flush left
    // them behind.
    QVERIFY(temporaryPageFiles(dir.path()).isEmpty());
    const QString dump = djvuDump(path);
    if (pages == 1) {
        // One page in document mode must still give a plain single-page file and no bundle.
        QVERIFY2(dump.trimmed().startsWith(QLatin1String("FORM:DJVU")), qPrintable(dump));
    } else {
        // One arg call fills both places of %1, so three pages give "bundled, 3 files 3 pages".
        QVERIFY2(dump.contains(QStringLiteral("bundled, %1 files %1 pages").arg(pages)), qPrintable(dump));
        // Looks for the third image, so a new row with two pages would fail here.
        QVERIFY(dump.contains(infoLine(images[2], 150)));
        // The black and white page has to survive the bundling without a changed pixel.
        QCOMPARE(decodePage(path, 2, QStringLiteral("pbm"), dir.filePath(QStringLiteral("page2")))
                     .convertToFormat(QImage::Format_RGB32),
            images[1].convertToFormat(QImage::Format_RGB32));
    }
    const QImage first = decodePage(path, 1, QStringLiteral("ppm"), dir.filePath(QStringLiteral("page1")));
    QVERIFY(WriterTests::psnr(first, images[0]) >= 30);
}

void TestDjvuDocumentWriter::temporaryNameTaken()
{
    QTemporaryDir documentDir;
    QTemporaryDir elsewhere;
    // Numbers 0 and 1 are both occupied, one by a plain file and one by a link, so the first name
    // the writer can use is 2.
    const QString kept = documentDir.filePath(QStringLiteral("temprory-file-0.djv"));
    {
        QFile existing(kept);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("not ours");
    }
    // A dangling link is not listed by the directory scan; it must still not be followed.
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    const QString link = documentDir.filePath(QStringLiteral("temprory-file-1.djv"));
    QVERIFY(QFile::link(victim, link));

    // The counter is static and earlier tests may have moved it, so it is set back to make the
    // names predictable.
    DjvuDocumentWriter::setTemporaryFileCounter(0);
    const QString path = documentDir.filePath(QStringLiteral("taken.djvu"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    DjvuDocumentWriter writer;
    QVERIFY(writer.open(&file));
    QVERIFY2(writer.write(WriterTests::photoImage(120, 90), nullptr), qPrintable(writer.errorString()));
    // Both taken names were passed over. The second page below leaves the counter at 2, so it uses
    // up no further number.
    QCOMPARE(DjvuDocumentWriter::temporaryFileCounter(), 2);
    QVERIFY(writer.write(WriterTests::photoImage(90, 120), nullptr));
    QCOMPARE(DjvuDocumentWriter::temporaryFileCounter(), 2);
    writer.flush();
    file.close();

    // Had the writer opened the link's name for writing, the target would have been created.
    QVERIFY(!QFileInfo::exists(victim));
    QVERIFY(QFileInfo(link).isSymLink());
    QFile existing(kept);
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("not ours"));
    // The two left are the file and the link made above; the writer's own page file is gone.
    QCOMPARE(temporaryPageFiles(documentDir.path()).size(), 2);
    QVERIFY(djvuDump(path).contains(QLatin1String("bundled, 2 files 2 pages")));
}

void TestDjvuDocumentWriter::missingTools_data()
{
    QTest::addColumn<QStringList>("tools"); // the DjVuLibre tools left on PATH
    QTest::addColumn<bool>("documentMode");
    QTest::addColumn<int>("pagesWritten"); // pages accepted before the failure
    QTest::addColumn<QString>("error");

    QTest::newRow("no c44, single file") << QStringList() << false << 0 << "Can not save DJVU image";
    QTest::newRow("no c44, document")
        << QStringList() << true << 0 << "Can not save DJVU image for document append";
    // The first page needs only c44; djvm is called for when a second page has to be joined to it,
    // so one page is accepted and the next one fails.
    QTest::newRow("no djvm, second page")
        << QStringList { QStringLiteral("c44") } << true << 1 << "Can not write DJVU document data";
}

void TestDjvuDocumentWriter::missingTools()
{
    QFETCH(QStringList, tools);
    QFETCH(bool, documentMode);
    QFETCH(int, pagesWritten);
    QFETCH(QString, error);

    QTemporaryDir bin;
    // The links are made while PATH is still whole, as findProgram has to find the real tools.
    // Afterwards the directory is all of PATH, so a tool not linked here does not exist for the
    // writer.
    for (const QString& tool : tools)
        QVERIFY(QFile::link(TestSupport::findProgram(tool), bin.filePath(tool)));
    const QString path = dir.filePath(QStringLiteral("missing.djvu"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    DjvuDocumentWriter writer;
    {
        PathOverride path(QFile::encodeName(bin.path()));
        const QImage page = WriterTests::photoImage(64, 48);
        if (documentMode) {
            QVERIFY(writer.open(&file));
            for (int i = 0; i < pagesWritten; ++i)
                QVERIFY(writer.write(page, nullptr));
            // The write after the accepted ones has to fail: the first in the rows with 0, the
            // second in the row with 1.
            QVERIFY(!writer.write(page, nullptr));
        } else {
            QVERIFY(!writer.write(page, &file));
        }
        QCOMPARE(writer.errorString(), error);
    }
    QVERIFY(temporaryPageFiles(dir.path()).isEmpty());
    // A failed single page must leave the output empty. In document mode an accepted page may
    // already be in the file, so its size is not checked.
    if (!documentMode)
        QCOMPARE(file.size(), 0);
}

void TestDjvuDocumentWriter::encoderWorkPlace()
{
    // The encoder reads the uncompressed page from a directory of its own (mode 0700) beside the
    // output, which is gone afterwards; the encoders found first keep serving when PATH changes.
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("record"));
    QFile script(bin.filePath(QStringLiteral("c44")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nd=$(/usr/bin/dirname \"$3\")\necho \"$d $(/usr/bin/stat -c %a \"$d\")\" >> '"
        + QFile::encodeName(record) + "'\nexec '"
        + QFile::encodeName(TestSupport::findProgram(QStringLiteral("c44"))) + "' \"$@\"\n");
    // Closing writes out the buffered text, and Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // djvm joins the second page to the first, so it has to be within reach while PATH points to
    // this directory.
    for (const char* tool : { "djvm", "cjb2" })
        QVERIFY(
            QFile::link(TestSupport::findProgram(QLatin1String(tool)), bin.filePath(QLatin1String(tool))));

    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("work.djvu"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    DjvuDocumentWriter writer;
    QVERIFY(writer.open(&file));
    {
        PathOverride first(QFile::encodeName(bin.path()));
        QVERIFY2(writer.write(WriterTests::photoImage(64, 48), nullptr), qPrintable(writer.errorString()));
    }
    {
        // Nothing can be found through this PATH, so the second page and the flush work only with
        // the program paths the writer already has.
        PathOverride none("/nonexistent");
        QVERIFY2(writer.write(WriterTests::photoImage(64, 48), nullptr), qPrintable(writer.errorString()));
        writer.flush();
    }
    QVERIFY2(writer.errorString().isEmpty(), qPrintable(writer.errorString()));
    QFile log(record);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line for each page: the second page also went through the script and not through some
    // other c44.
    QCOMPARE(lines.size(), 2);
    for (const QString& line : lines) {
        const QString directory = line.section(QLatin1Char(' '), 0, 0);
        // The parent of the work directory is the output's own directory, so it lies directly
        // beside the document.
        QCOMPARE(QFileInfo(directory).absolutePath(), QFileInfo(out.path()).absoluteFilePath());
        QCOMPARE(line.section(QLatin1Char(' '), 1, 1), QStringLiteral("700"));
        QVERIFY2(!QFileInfo::exists(directory), qPrintable(directory));
    }
    QVERIFY(djvuDump(path).contains(QStringLiteral("DJVM")));
    // Hidden entries are listed too, so a forgotten work directory with a leading dot would also
    // be noticed.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("work.djvu") });
}

void TestDjvuDocumentWriter::concurrentDocuments()
{
    // Writers of several savers share the directory and the name counter.
    QTemporaryDir shared;
    constexpr int writers = 4;
    constexpr int pages = 3;
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread changes only its own element, so the vector
    // is neither resized nor shared at one place.
    QVector<int> written(writers, 0);
    for (int w = 0; w < writers; ++w) {
        // w is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&shared, &written, w] {
            QFile file(shared.filePath(QStringLiteral("doc%1.djvu").arg(w)));
            if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
                return;
            DjvuDocumentWriter writer;
            if (!writer.open(&file))
                return;
            for (int p = 0; p < pages; ++p)
                written[w]
                    += writer.write(WriterTests::photoImage(160 + 8 * w, 120 + 8 * p), nullptr) ? 1 : 0;
            writer.flush();
            // The threads only record numbers and leave the checks to the main thread. -1 can be
            // no count of pages, so an error in flush is not taken for a good result.
            if (!writer.errorString().isEmpty())
                written[w] = -1;
        });
    }
    // All threads are joined before the first check: a failed QCOMPARE returns at once, and
    // destroying a thread that is still joinable ends the program.
    for (std::thread& thread : threads)
        thread.join();
    for (int w = 0; w < writers; ++w) {
        QCOMPARE(written[w], pages);
        const QString dump = djvuDump(shared.filePath(QStringLiteral("doc%1.djvu").arg(w)));
        QVERIFY(dump.contains(QLatin1String("bundled, 3 files 3 pages")));
        // The height is that of the last page, 120 + 8 * 2 = 136, and the width tells the writers
        // apart: writer 3 needs a page of 184 by 136 in its own file.
        QVERIFY(dump.contains(QStringLiteral("DjVu %1x%2,").arg(160 + 8 * w).arg(136)));
    }
    QVERIFY(temporaryPageFiles(shared.path()).isEmpty());
}

void TestDjvuDocumentWriter::descriptorsReleasedOnce()
{
    // Taken before the output file is opened, so the same list is expected again once it is
    // closed.
    const QStringList before = WriterTests::openDescriptors();
    QFile file(dir.filePath(QStringLiteral("descriptor.djvu")));
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    {
        DjvuDocumentWriter writer;
        QVERIFY(writer.open(&file));
        QVERIFY(writer.write(WriterTests::photoImage(32, 32), nullptr));
        writer.flush();
    }
    // The writer is gone by now, but the descriptor belongs to the caller and must still be open;
    // fcntl would return -1 if the writer had closed it.
    QVERIFY(file.write("", 0) == 0 && ::fcntl(file.handle(), F_GETFD) != -1);
    file.close();
    // A descriptor the writer kept open would be an extra entry here.
    QCOMPARE(WriterTests::openDescriptors(), before);
}

QTEST_GUILESS_MAIN(TestDjvuDocumentWriter)
#include "tst_djvudocumentwriter.moc"
