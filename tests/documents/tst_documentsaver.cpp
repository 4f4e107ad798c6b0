// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/documentsaverbase_p.h"
#include "documents/documentwriterbasedonqimagewriter_p.h"
#include "documents/pagequeue_p.h"
#include "documents/writer_p.h"
#include "testsupport.h"
#include "writertestutils.h"
#include <VelorScan/abstractdocumentwriter.h>
#include <VelorScan/abstractdocumentwriterfactory.h>
#include <VelorScan/defaultdocumentwriterfactory.h>
#include <VelorScan/document.h>
#include <VelorScan/documentsaver.h>
#include <VelorScan/simpledocumentsaver.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <unistd.h>

using namespace VelorScan;

namespace {

// 100 dpi, small enough to keep the runs quick.
QImage makePage(QRgb colour, int width = 120, int height = 160)
{
    // The 32-bit format stores a QRgb unchanged, so pixel(0, 0) gives back the exact colour a test
    // passed in, as long as the file format in between is lossless.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // 3937 dots per metre times 0.0254 metres per inch is 99.9998, which rounds to 100 dpi. The
    // default page then measures 1.2 by 1.6 inches.
    image.setDotsPerMeterX(3937);
    image.setDotsPerMeterY(3937);
    return image;
}

// Gives page index its colour so that a test can tell from the pixels which page a file holds. The
// four colours repeat: page 5 has the colour of page 1, and page 19 has entry 3. The index must
// not be negative.
QRgb pageColour(int index)
{
    static const QRgb colours[]
        = { qRgb(200, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 200), qRgb(200, 200, 30) };
    return colours[index % 4];
}

// Signals of one run, and a wait for whichever signal ends it.
struct RunSpies
{
    // The spies connect here, so they miss whatever the saver emitted earlier. Slots run in the
    // order they were connected: a test that reads a count from its own slot must create the spies
    // before it connects that slot.
    explicit RunSpies(DocumentSaverBase* saver)
        : pageSaved(saver, &DocumentSaverBase::pageSaved)
        , documentSaved(saver, &DocumentSaverBase::documentSaved)
        , errorOccurred(saver, &DocumentSaverBase::errorOccurred)
        , aborted(saver, &DocumentSaverBase::aborted)
    { }
    // Runs the event loop until some ending signal has arrived, then a little longer to catch a
    // second one. Returns false on a timeout or when more than one ending was seen. The counts add
    // up over the life of the spies, so this can confirm just the first run of a saver; a later
    // run has to be awaited by its count.
    bool waitForEnd(int timeoutMs = 20000)
    {
        if (!QTest::qWaitFor([this] { return endings() > 0; }, timeoutMs))
            return false;
        // Nothing more may follow the end of a run.
        TestSupport::waitForNothingMore();
        return endings() == 1;
    }
    // Adds up the three ways a run can end. Exactly one of them may fire per run, so the sum after
    // a single run has to be 1, whichever signal it was.
    int endings() const { return documentSaved.count() + errorOccurred.count() + aborted.count(); }
    // Collects the path that each pageSaved carried, in the order of arrival. Pages that went into
    // a shared document are expected to carry an empty string here.
    QStringList savedPages() const
    {
        QStringList names;
        for (const QList<QVariant>& arguments : pageSaved)
            names << arguments.at(0).toString();
        return names;
    }
    QSignalSpy pageSaved;
    QSignalSpy documentSaved;
    QSignalSpy errorOccurred;
    QSignalSpy aborted;
};

// Page count as an independent reader sees it; -1 when the reader fails.
int readerPageCount(const QString& path)
{
    // Lower case, so that a file such as "scan.PDF" is still handed to the PDF reader.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("pdf")) {
        const TestSupport::ProcessResult result
            = TestSupport::run(TestSupport::findProgram(QStringLiteral("pdfinfo")), { path });
        // The multiline option lets ^ and $ match at line breaks. Without it the pattern would
        // have to match the whole output of pdfinfo instead of its one "Pages:" line.
        const QRegularExpressionMatch match
            = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
                  .match(QString::fromUtf8(result.standardOutput));
        return result.exitCode == 0 && match.hasMatch() ? match.captured(1).toInt() : -1;
    }
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff")) {
        const TestSupport::ProcessResult result
            = TestSupport::run(TestSupport::findProgram(QStringLiteral("tiffinfo")), { path });
        // tiffinfo prints this heading once for each image directory, and a multi-page TIFF keeps
        // one directory per page, so the number of headings is the number of pages.
        return result.exitCode == 0
            ? QString::fromUtf8(result.standardOutput).count(QStringLiteral("TIFF Directory at offset"))
            : -1;
    }
    if (suffix == QLatin1String("djvu") || suffix == QLatin1String("djv")) {
        const TestSupport::ProcessResult result
            = TestSupport::run(TestSupport::findProgram(QStringLiteral("djvused")),
                { path, QStringLiteral("-e"), QStringLiteral("n") });
        // Tells a printed number from output that is no number at all, as toInt() returns 0 for
        // both "0" and a failed conversion.
        bool ok = false;
        const int pages = QString::fromUtf8(result.standardOutput).trimmed().toInt(&ok);
        return result.exitCode == 0 && ok ? pages : -1;
    }
    return -1;
}

// Names the program that readerPageCount() will need, so that a test can skip itself when the
// program is absent. "tif" and "tiff" share a prefix and a reader. Whatever is neither PDF nor
// TIFF falls through to the DjVu tool, so pass just formats that readerPageCount() knows.
QString readerFor(const QString& format)
{
    const QString key = format.toLower();
    if (key == QLatin1String("pdf"))
        return QStringLiteral("pdfinfo");
    if (key.startsWith(QLatin1String("tif")))
        return QStringLiteral("tiffinfo");
    return QStringLiteral("djvused");
}

// What the probe writers did, shared between the test and the saver's worker thread.
struct Probe
{
    // Guards the counters and lists that the factory and the writer change while a run is going
    // on. The settings further down are partly read without it, so a test has to set them before
    // it calls begin().
    QMutex mutex;
    // A set, so its size is the number of different threads that touched the writer. Factory calls
    // and supportsMultiplePages() are not recorded in it.
    QSet<QThread*> threads;
    int created = 0;
    int opens = 0;
    int writes = 0;
    int flushes = 0;
    int destroyed = 0;
    // Starts true and turns false once a writer dies while flushes is still 0. The flush count is
    // shared by all writers on this probe, so the flag is conclusive for a probe that served one
    // writer.
    bool flushedBeforeDestroyed = true;
    // Colours of the written pages, in order, and a digest of all their pixels.
    QList<QRgb> written;
    // One SHA-1 per written page, which lets a test prove that a page came through unchanged
    // without keeping its pixels.
    QList<QByteArray> digests;

    // The answer of supportsMultiplePages(). With false the saver has to fall back to one file per
    // page, even if begin() asked for a single document.
    bool multiPage = true;
    // The default of -1 matches no write, because the index counts up from 0.
    int failAtWrite = -1; // 0-based index of the write that fails
    // Error text for a failed open() or write(). Left empty, it checks the message that the saver
    // makes up itself.
    QString failText;
    bool failOpen = false;
    QString failFlushText; // completing the document fails with this text
    // Slept through at the start of each write, which makes the writer slow enough for a test to
    // act while a page is in progress.
    int delayMs = 0;
    // Released as each write begins.
    QSemaphore writeStarted;

    // The caller must hold the mutex, since the set is not protected here. The four methods of the
    // probe writer that call this take the lock first.
    void record() { threads.insert(QThread::currentThread()); }
};

// Stands in for a real format writer. It carries out or fails each step as the probe says and
// notes the step and its thread there. The probe is shared, so the notes can still be read after
// the saver has destroyed the writer.
class ProbeWriter : public AbstractDocumentWriter
{
public:
    explicit ProbeWriter(std::shared_ptr<Probe> probe)
        : m_probe(std::move(probe))
    { }
    ~ProbeWriter() override
    {
        // The locker is a local, so it unlocks before m_probe gives up its reference. The mutex
        // therefore still exists at the moment of unlocking.
        QMutexLocker locker(&m_probe->mutex);
        m_probe->record();
        if (m_probe->flushes == 0)
            m_probe->flushedBeforeDestroyed = false;
        ++m_probe->destroyed;
    }
    bool supportsMultiplePages() const override { return m_probe->multiPage; }
    // Binds the writer to the file of a whole document; write() prefers this file from then on. A
    // failure is told by the return value, with the reason left in the error string.
    bool open(QFileDevice* file) override
    {
        QMutexLocker locker(&m_probe->mutex);
        m_probe->record();
        ++m_probe->opens;
        m_file = file;
        if (m_probe->failOpen)
            setErrorString(m_probe->failText);
        return !m_probe->failOpen;
    }
    bool write(const QImage& image, QFileDevice* file) override
    {
        // Released ahead of the delay and outside the lock, so a test waiting on the semaphore
        // wakes up while this page is still being written.
        m_probe->writeStarted.release();
        // Sleeps with the mutex free, otherwise a test that reads the probe would be held up for
        // the whole delay.
        if (m_probe->delayMs)
            QThread::msleep(m_probe->delayMs);
        QMutexLocker locker(&m_probe->mutex);
        m_probe->record();
        // The index is the count before this write, and the count goes up even if the write then
        // fails. With failAtWrite = 1 the first page succeeds, the second fails, and writes ends
        // at 2.
        const int index = m_probe->writes++;
        if (index == m_probe->failAtWrite) {
            setErrorString(m_probe->failText);
            return false;
        }
        // For a whole document the file from open() is used. If none was bound, the page goes to
        // the file handed in with it.
        QFileDevice* target = m_file ? m_file : file;
        if (!target)
            return false;
        // Leaves one line of hexadecimal ARGB per page, so that the file itself shows which pages
        // it got: qRgb(30, 200, 30) becomes "ff1ec81e".
        target->write(QByteArray::number(image.pixel(0, 0), 16) + '\n');
        m_probe->written << image.pixel(0, 0);
        // fromRawData() wraps the pixels without copying them. That holds because the hash is
        // finished before this statement ends, while image is still alive.
        m_probe->digests << QCryptographicHash::hash(
            QByteArray::fromRawData(
                reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes())),
            QCryptographicHash::Sha1);
        return true;
    }
    // Completes the document. The method returns nothing, so the error string is the one way a
    // failure here can reach the saver.
    void flush() override
    {
        QMutexLocker locker(&m_probe->mutex);
        m_probe->record();
        ++m_probe->flushes;
        if (!m_probe->failFlushText.isEmpty())
            setErrorString(m_probe->failFlushText);
    }

private:
    std::shared_ptr<Probe> m_probe;
    // Not owned. Stays null until open() is called, and write() then relies on its own file
    // argument.
    QFileDevice* m_file = nullptr;
};

// Knows the one format "probe".
class ProbeFactory : public AbstractDocumentWriterFactory
{
public:
    explicit ProbeFactory(std::shared_ptr<Probe> probe)
        : m_probe(std::move(probe))
    { }
    std::unique_ptr<AbstractDocumentWriter> create(const QString& format) override
    {
        // An unknown format returns null before anything is counted, so created tells how many
        // writers were really made, not how often one was asked for.
        if (format != QLatin1String("probe"))
            return nullptr;
        // Still held while the writer is constructed. This cannot deadlock, as the constructor of
        // ProbeWriter does not take the mutex.
        QMutexLocker locker(&m_probe->mutex);
        ++m_probe->created;
        return std::make_unique<ProbeWriter>(m_probe);
    }

private:
    std::shared_ptr<Probe> m_probe;
};

// Reaches the page queue of a saver.
class InspectableSaver : public SimpleDocumentSaver
{
public:
    // Goes through the saver's inherited private data, hence the subclass. The reference is valid
    // just as long as the saver.
    PageQueue& queue() { return d->pendingPages; }
};

// Whether this process holds a file open inside folder (an unnamed one counts).
bool holdsFileIn(const QString& folder)
{
    // The links under /proc show resolved paths, so the folder has to be resolved too. The
    // trailing slash keeps "/tmp/a" from matching a file in "/tmp/ab". The folder must exist:
    // canonicalPath() is empty otherwise, and the prefix "/" would match every absolute path.
    const QString prefix = QDir(folder).canonicalPath() + QLatin1Char('/');
    // QDir::System keeps links whose target does not exist as a path. The link of an open file
    // without a name is of that kind and would be dropped from the list otherwise.
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd"))
                                        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& descriptor : descriptors) {
        char target[4096];
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/self/fd/") + descriptor);
        // readlink() does not terminate the string, so the returned length is what delimits it. It
        // returns -1 for a descriptor that was closed after the listing, and the check below
        // passes over that one.
        const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
        if (length > 0 && QString::fromLocal8Bit(target, int(length)).startsWith(prefix))
            return true;
    }
    return false;
}

// Sorted by name, which puts "scan_10.png" before "scan_8.png". Hidden entries are left out; tests
// that look for leftovers list the directory themselves with QDir::Hidden.
QStringList filesIn(const QString& path)
{
    QStringList names = QDir(path).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    return names;
}

} // namespace

// Qt Test runs the private slots as test functions, and a slot with the suffix _data first fills
// the table of rows for its namesake. Tests work in temporary directories of their own. The
// process-wide state that two of them change, TMPDIR and the default writer factory, is put back
// by scope guards.
class TestDocumentSaver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void onePerPageNaming_data();
    void onePerPageNaming();
    void multiPage_data();
    void multiPage();
    void batchEndedAtOnce_data();
    void batchEndedAtOnce();
    void endWhilePagesArePending();
    void replacedFileKeepsPermissions();
    void longBatchIntoSlowWriter_data();
    void longBatchIntoSlowWriter();
    void secondRun();
    void staleRunDoesNotReachTheNextRun();
    void abortMidDocument();
    void beginRefused_data();
    void beginRefused();
    void beginDuringRun();
    void appendRefused();
    void endWithoutPages();
    void writerFailure_data();
    void writerFailure();
    void completionFailure();
    void pageFileDoesNotOpen_data();
    void pageFileDoesNotOpen();
    void documentFileDoesNotOpen();
    void threadOwnership();
    void pageLetGoBeforeItIsWritten();
    void destroyedMidRun();
    void factories();
    void saveDocument_data();
    void saveDocument();
    void saveRefused();
};

// The number in the name of page i is firstNumber + i * numberStep, put after the file name with
// an underscore.
void TestDocumentSaver::onePerPageNaming_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("multiPage");
    QTest::addColumn<int>("firstNumber");
    QTest::addColumn<int>("numberStep");
    QTest::addColumn<QStringList>("expected"); // the name of each page's file, in order

    const QString scan = QStringLiteral("scan");
    QTest::newRow("from 1 by 1") << scan << QStringLiteral("png") << false << 1 << 1
                                 << QStringList { QStringLiteral("scan_1.png"), QStringLiteral("scan_2.png"),
                                        QStringLiteral("scan_3.png") };
    // The numbers are 8, 10 and 12. They are not padded to a common width, so the names do not
    // sort in page order.
    QTest::newRow("from 8 by 2, no zero fill")
        << scan << QStringLiteral("png") << false << 8 << 2
        << QStringList { QStringLiteral("scan_8.png"), QStringLiteral("scan_10.png"),
               QStringLiteral("scan_12.png") };
    // With step 0 there is no number in the name at all, so the three pages go to the same file
    // one after another.
    QTest::newRow("step 0 overwrites")
        << scan << QStringLiteral("jpg") << false << 1 << 0
        << QStringList { QStringLiteral("scan.jpg"), QStringLiteral("scan.jpg"), QStringLiteral("scan.jpg") };
    // Asks for a single document in a format that holds one image per file. The run must not be
    // refused but must write numbered files instead.
    QTest::newRow("png cannot hold pages")
        << scan << QStringLiteral("png") << true << 1 << 1
        << QStringList { QStringLiteral("scan_1.png"), QStringLiteral("scan_2.png"),
               QStringLiteral("scan_3.png") };
    QTest::newRow("directory part") << QStringLiteral("sub/scan") << QStringLiteral("png") << false << 1 << 1
                                    << QStringList { QStringLiteral("sub/scan_1.png"),
                                           QStringLiteral("sub/scan_2.png"),
                                           QStringLiteral("sub/scan_3.png") };
    // A name containing "%1" would be mangled if it were used as a pattern for QString::arg(). The
    // step of -1 also covers counting down to 0.
    QTest::newRow("percent in name") << QStringLiteral("scan%1") << QStringLiteral("png") << false << 2 << -1
                                     << QStringList { QStringLiteral("scan%1_2.png"),
                                            QStringLiteral("scan%1_1.png"), QStringLiteral("scan%1_0.png") };
}

// Feeds the pages one at a time, then checks the reported paths, the content of each file and the
// exact set of files on disk.
void TestDocumentSaver::onePerPageNaming()
{
    QFETCH(QString, fileName);
    QFETCH(QString, format);
    QFETCH(bool, multiPage);
    QFETCH(int, firstNumber);
    QFETCH(int, numberStep);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    // Made for every row although just one uses it, which is why the listing at the end takes
    // "sub" out again.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    QVERIFY2(saver.begin(QDir(dir.path()), fileName, format, multiPage, firstNumber, numberStep),
        qPrintable(saver.errorString()));
    // Scanning: each page is saved before the next one comes.
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY(saver.appendPage(makePage(pageColour(i))));
        QTRY_COMPARE(spies.pageSaved.count(), i + 1);
    }
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 1);

    QStringList expectedPaths;
    for (const QString& name : expected)
        expectedPaths << QDir(dir.path()).filePath(name);
    QCOMPARE(spies.savedPages(), expectedPaths);
    // With one file per page, documentSaved carries the path of the last page's file.
    QCOMPARE(spies.documentSaved.at(0).at(0).toString(), expectedPaths.last());

    // Each file holds its own page; with step 0 the last page wins.
    for (int i = 0; i < expected.size(); ++i) {
        // Passes over a page whose name comes up again later, because its file has been
        // overwritten. With three times "scan.jpg", pages 0 and 1 are skipped and page 2 is
        // compared.
        if (expected.indexOf(expected.at(i), i + 1) > 0)
            continue;
        QImage written(expectedPaths.at(i));
        QVERIFY2(!written.isNull(), qPrintable(expectedPaths.at(i)));
        QCOMPARE(written.size(), QSize(120, 160));
        const QRgb want = pageColour(i);
        const QRgb got = written.pixel(60, 80);
        // JPEG is lossy, so the centre pixel may be off by up to 11 in each channel. The page
        // colours lie much further apart than that.
        QVERIFY(qAbs(qRed(got) - qRed(want)) < 12 && qAbs(qGreen(got) - qGreen(want)) < 12
            && qAbs(qBlue(got) - qBlue(want)) < 12);
    }
    QStringList unique = expected;
    unique.removeDuplicates();
    const QString subdir = QFileInfo(expected.first()).path();
    QStringList onDisk;
    // The listing gives bare names, so the subdirectory is put back in front to make them
    // comparable with the expected names. For a name without a directory, path() is "." and
    // nothing is added.
    for (const QString& name : filesIn(QDir(dir.path()).filePath(subdir)))
        onDisk << (subdir == QLatin1String(".") ? name : subdir + QLatin1Char('/') + name);
    onDisk.removeAll(QStringLiteral("sub"));
    // The expected names are in page order while the listing is sorted by name. Those orders
    // differ for 8, 10, 12, where "scan_8.png" comes last on disk.
    std::sort(unique.begin(), unique.end());
    QCOMPARE(onDisk, unique);
}

void TestDocumentSaver::multiPage_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");

    QTest::newRow("pdf") << QStringLiteral("scan") << QStringLiteral("pdf") << QStringLiteral("scan.pdf");
    // The extension keeps the case in which the format was given.
    QTest::newRow("PDF upper case") << QStringLiteral("scan") << QStringLiteral("PDF")
                                    << QStringLiteral("scan.PDF");
    // An extension already in the name is not recognised or replaced, so the format is added a
    // second time.
    QTest::newRow("name kept whole") << QStringLiteral("scan.pdf") << QStringLiteral("pdf")
                                     << QStringLiteral("scan.pdf.pdf");
    QTest::newRow("tiff") << QStringLiteral("scan") << QStringLiteral("tiff") << QStringLiteral("scan.tiff");
    QTest::newRow("tif") << QStringLiteral("scan") << QStringLiteral("tif") << QStringLiteral("scan.tif");
    QTest::newRow("djvu") << QStringLiteral("scan") << QStringLiteral("djvu") << QStringLiteral("scan.djvu");
}

// Writes three pages into one document and has a separate program count them, so that an error
// shared by the library's writing and reading code cannot hide.
void TestDocumentSaver::multiPage()
{
    QFETCH(QString, fileName);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    if (TestSupport::findProgram(readerFor(format)).isEmpty())
        QSKIP("the independent reader is not installed");

    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    QVERIFY2(saver.begin(QDir(dir.path()), fileName, format, true, 1, 1), qPrintable(saver.errorString()));
    for (int i = 0; i < 3; ++i) {
        // Widths of 120, 130 and 140 pixels make sure that a document may mix page sizes.
        QVERIFY(saver.appendPage(makePage(pageColour(i), 120 + 10 * i, 160)));
        QTRY_COMPARE(spies.pageSaved.count(), i + 1);
    }
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 1);
    const QString path = QDir(dir.path()).filePath(expected);
    QCOMPARE(spies.documentSaved.at(0).at(0).toString(), path);
    // Pages of a shared document have no file of their own, so each pageSaved carries an empty
    // path and documentSaved alone carries the real one.
    QCOMPARE(spies.savedPages(), (QStringList { QString(), QString(), QString() }));
    QCOMPARE(filesIn(dir.path()), QStringList { expected });
    QCOMPARE(readerPageCount(path), 3);
}

void TestDocumentSaver::batchEndedAtOnce_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("multiPage");
    QTest::newRow("one pdf") << QStringLiteral("pdf") << true;
    QTest::newRow("one tiff") << QStringLiteral("tiff") << true;
    QTest::newRow("png files") << QStringLiteral("png") << false;
}

// Hands over 20 pages and ends the run without returning to the event loop. end() must close the
// run to new pages but still let the queued ones be written.
void TestDocumentSaver::batchEndedAtOnce()
{
    QFETCH(QString, format);
    QFETCH(bool, multiPage);
    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("batch"), format, multiPage, 1, 1));
    for (int i = 0; i < 20; ++i)
        QVERIFY(saver.appendPage(makePage(pageColour(i))));
    saver.end();
    // Refused although earlier pages may still be waiting: what counts is that end() was called,
    // not that the queue is empty.
    QVERIFY(!saver.appendPage(makePage(pageColour(0))));
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 1);
    QCOMPARE(spies.pageSaved.count(), 20);
    if (multiPage) {
        QCOMPARE(readerPageCount(spies.documentSaved.at(0).at(0).toString()), 20);
    } else {
        QCOMPARE(filesIn(dir.path()).size(), 20);
        QCOMPARE(spies.documentSaved.at(0).at(0).toString(),
            QDir(dir.path()).filePath(QStringLiteral("batch_20.png")));
        // Page 19 has number 1 + 19 = 20 and the colour 19 % 4 = 3. PNG is lossless, so the pixel
        // is compared exactly.
        QCOMPARE(
            QImage(QDir(dir.path()).filePath(QStringLiteral("batch_20.png"))).pixel(0, 0), pageColour(19));
    }
}

void TestDocumentSaver::endWhilePagesArePending()
{
    // end() once the first page is reported, while the others still wait for the writer.
    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    // Runs for each of the five reports, so end() is also called repeatedly while the run is
    // finishing. The repeated calls must neither drop pages nor produce another ending.
    connect(&saver, &DocumentSaverBase::pageSaved, &saver, [&saver] { saver.end(); });
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("pdf"), true, 1, 1));
    for (int i = 0; i < 5; ++i)
        QVERIFY(saver.appendPage(makePage(pageColour(i))));
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 1);
    QCOMPARE(spies.pageSaved.count(), 5);
    QCOMPARE(readerPageCount(spies.documentSaved.at(0).at(0).toString()), 5);
}

void TestDocumentSaver::replacedFileKeepsPermissions()
{
    // The new document replaces the old one only once complete, and takes over its permissions.
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("scan.pdf"));
    {
        // The inner scope closes the old file, so its content and permissions are in place before
        // the saver meets it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
    }
    // Owner-only access differs from what a new file gets under a common umask, so a match at the
    // end means the permissions were carried over.
    const QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QVERIFY(QFile::setPermissions(path, permissions));
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("pdf"), true, 1, 1));
    QVERIFY(saver.appendPage(makePage(pageColour(0))));
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 1);
    QCOMPARE(readerPageCount(path), 1);
    // QFile::permissions() also reports flags for the current user, which are no mode bits of the
    // file. The mask leaves them out of the comparison.
    const QFileDevice::Permissions modeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(path) & modeBits, permissions);
}

void TestDocumentSaver::longBatchIntoSlowWriter_data()
{
    QTest::addColumn<bool>("multiPage");
    QTest::newRow("one file") << true;
    QTest::newRow("page files") << false;
}

void TestDocumentSaver::longBatchIntoSlowWriter()
{
    // Pages come far faster than they are written: the queue keeps a bounded number of them in
    // memory and the rest in its temporary file, and every page reaches the writer, in order and
    // with its pixels unchanged.
    QFETCH(bool, multiPage);
    auto probe = std::make_shared<Probe>();
    probe->multiPage = multiPage;
    // 40 pages at 20 ms each take at least 800 ms to write, while the loop below appends them
    // without a pause. That is what fills the queue.
    probe->delayMs = 20;
    QTemporaryDir dir;
    // The queue's file goes to the system's temporary folder, never beside the output.
    QTemporaryDir temporaryFolder;
    const QByteArray oldTemporaryFolder = qgetenv("TMPDIR");
    // QDir::tempPath() follows TMPDIR on Unix, so it must be set before the queue creates its
    // file.
    qputenv("TMPDIR", QFile::encodeName(temporaryFolder.path()));
    // Declared after the folder and before the saver. Locals are destroyed in reverse, so the
    // saver goes first, then TMPDIR is restored, then the folder is removed.
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTemporaryFolder); });
    InspectableSaver saver;
    QVERIFY(saver.setDocumentWriterFactory(std::make_unique<ProbeFactory>(probe)));
    RunSpies spies(&saver);
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("batch"), QStringLiteral("probe"), multiPage, 1, 1));
    const int pageCount = 40;
    QList<QByteArray> digests;
    QList<QRgb> colours;
    qint64 pageBytes = 0;
    for (int i = 0; i < pageCount; ++i) {
        // 200 by 150 pixels at 4 bytes make 120000 bytes a page, so the limit of three pages set
        // below is 360000 bytes. The seed differs for each page.
        QImage page = WriterTests::noiseImage(200, 150, QImage::Format_RGB32, quint32(i + 1));
        // Makes the first pixel unique, as the colours alone repeat every four pages. The index is
        // mixed into the green channel: page 4 gets 30 ^ 4 = 26, so it differs from page 0 with
        // its 30.
        page.setPixel(0, 0, pageColour(i) ^ quint32(i << 8));
        pageBytes = page.sizeInBytes();
        saver.queue().setMemoryLimit(3 * pageBytes);
        digests << QCryptographicHash::hash(
            QByteArray::fromRawData(reinterpret_cast<const char*>(page.constBits()), int(page.sizeInBytes())),
            QCryptographicHash::Sha1);
        colours << page.pixel(0, 0);
        QVERIFY(saver.appendPage(page));
        // The queue's own work never holds the caller up; once it is done, at most the limit stays.
        if (i % 8 == 7) {
            // Moving pages to the file goes on in the background, and the limit may be exceeded
            // until that is done. Checking without this wait would fail at random.
            saver.queue().waitForSpills();
            QVERIFY2(saver.queue().memoryBytes() <= 3 * pageBytes,
                qPrintable(QStringLiteral("%1 bytes in memory after %2 pages")
                               .arg(saver.queue().memoryBytes())
                               .arg(i + 1)));
        }
    }
    // At least 30 of the 40 pages must have gone through the file. The margin of 10 leaves room
    // for the three pages that may stay in memory and for pages the writer takes in the meantime.
    QVERIFY(saver.queue().spilledPageCount() >= pageCount - 10);
    // Checked before the run ends, while the queue still has pages in its file. It also shows that
    // the TMPDIR set above was really used.
    QVERIFY(holdsFileIn(temporaryFolder.path()));
    saver.end();
    QVERIFY(spies.waitForEnd(60000));
    QCOMPARE(spies.documentSaved.count(), 1);
    QCOMPARE(spies.pageSaved.count(), pageCount);
    // Comparing the whole lists proves order, completeness and content at once: a lost, doubled or
    // swapped page would make them differ.
    QMutexLocker locker(&probe->mutex);
    QCOMPARE(probe->written, colours);
    QCOMPARE(probe->digests, digests);
    locker.unlock();
    // The queue's file has no name; nothing but the output is left in the directory.
    const QStringList left
        = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left.size(), multiPage ? 1 : pageCount);
}

// One saver does two runs in a row. Name, numbering and paths of the second must come from its own
// begin(), with nothing left from the first, which numbered its pages 3 and 4.
void TestDocumentSaver::secondRun()
{
    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("first"), QStringLiteral("png"), false, 3, 1));
    saver.appendPage(makePage(pageColour(0)));
    saver.appendPage(makePage(pageColour(1)));
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(
        spies.documentSaved.at(0).at(0).toString(), QDir(dir.path()).filePath(QStringLiteral("first_4.png")));

    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("second"), QStringLiteral("png"), false, 1, 1));
    saver.appendPage(makePage(pageColour(2)));
    saver.end();
    // waitForEnd() is of no use here: the spies already hold the ending of the first run, so the
    // total is 2.
    QTRY_COMPARE(spies.documentSaved.count(), 2);
    QCOMPARE(spies.documentSaved.at(1).at(0).toString(),
        QDir(dir.path()).filePath(QStringLiteral("second_1.png")));
    QCOMPARE(spies.savedPages(),
        (QStringList { QDir(dir.path()).filePath(QStringLiteral("first_3.png")),
            QDir(dir.path()).filePath(QStringLiteral("first_4.png")),
            QDir(dir.path()).filePath(QStringLiteral("second_1.png")) }));
    QCOMPARE(spies.errorOccurred.count(), 0);
}

void TestDocumentSaver::staleRunDoesNotReachTheNextRun()
{
    // The aborted run's page completes during abort(); its report must not count for the next run.
    auto probe = std::make_shared<Probe>();
    probe->delayMs = 100;
    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    QVERIFY(saver.setDocumentWriterFactory(std::make_unique<ProbeFactory>(probe)));
    RunSpies spies(&saver);
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("a"), QStringLiteral("probe"), true, 1, 1));
    QVERIFY(saver.appendPage(makePage(pageColour(0))));
    // Blocks this thread without running its event loop. The page is with the writer by then, and
    // its completion cannot be handled before abort() is called.
    QVERIFY(probe->writeStarted.tryAcquire(1, 10000));
    saver.abort();
    QCOMPARE(spies.aborted.count(), 1);
    QVERIFY(!saver.isRunning());

    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("b"), QStringLiteral("probe"), true, 1, 1));
    QVERIFY(saver.appendPage(makePage(pageColour(1))));
    QVERIFY(saver.appendPage(makePage(pageColour(2))));
    saver.end();
    QTRY_COMPARE_WITH_TIMEOUT(spies.documentSaved.count(), 1, 10000);
    TestSupport::waitForNothingMore();
    // Just the two pages of the second run. A third report would be the page of the aborted run
    // coming through late.
    QCOMPARE(spies.pageSaved.count(), 2);
    QCOMPARE(spies.errorOccurred.count(), 0);
    QFile b(QDir(dir.path()).filePath(QStringLiteral("b.probe")));
    QVERIFY(b.open(QIODevice::ReadOnly));
    // The probe writes a line per page, so the content shows that the second document holds its
    // own two pages and nothing from the first.
    QCOMPARE(b.readAll(),
        QByteArray::number(pageColour(1), 16) + '\n' + QByteArray::number(pageColour(2), 16) + '\n');
}

void TestDocumentSaver::abortMidDocument()
{
    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    // Aborts from inside the signal for the second page. The spies were connected earlier, so the
    // count already includes the signal being delivered.
    connect(&saver, &DocumentSaverBase::pageSaved, &saver, [&] {
        if (spies.pageSaved.count() == 2)
            saver.abort();
    });
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("pdf"), true, 1, 1));
    for (int i = 0; i < 5; ++i)
        QVERIFY(saver.appendPage(makePage(pageColour(i))));
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.aborted.count(), 1);
    QCOMPARE(spies.pageSaved.count(), 2);
    QVERIFY(!saver.isRunning());
    QVERIFY(!saver.appendPage(makePage(pageColour(0))));
    saver.abort(); // without a run: nothing
    QCOMPARE(spies.aborted.count(), 1);
    // Aborting drops the waiting pages but still completes the document with those already
    // written. The file on disk is a readable PDF of two pages.
    QCOMPARE(readerPageCount(QDir(dir.path()).filePath(QStringLiteral("scan.pdf"))), 2);
}

void TestDocumentSaver::beginRefused_data()
{
    QTest::addColumn<bool>("directoryExists");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("error");

    QTest::newRow("no directory") << false << QStringLiteral("scan") << QStringLiteral("pdf")
                                  << QStringLiteral("destination directory does not exist");
    QTest::newRow("no file name") << true << QString() << QStringLiteral("pdf")
                                  << QStringLiteral("file name not specified");
    QTest::newRow("unknown format") << true << QStringLiteral("scan") << QStringLiteral("bogus")
                                    << QStringLiteral("'bogus' format is not supported");
    // The format is matched as given: a trailing blank makes it unknown, and the message quotes it
    // with the blank.
    QTest::newRow("format not trimmed") << true << QStringLiteral("scan") << QStringLiteral("pdf ")
                                        << QStringLiteral("'pdf ' format is not supported");
}

void TestDocumentSaver::beginRefused()
{
    QFETCH(bool, directoryExists);
    QFETCH(QString, fileName);
    QFETCH(QString, format);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString target
        = directoryExists ? dir.path() : QDir(dir.path()).filePath(QStringLiteral("missing"));
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    // A refusal is told by the return value and errorString() alone. No ending signal may follow,
    // not even later from the event loop, and nothing may be created on disk.
    QVERIFY(!saver.begin(QDir(target), fileName, format, true, 1, 1));
    QCOMPARE(saver.errorString(), error);
    QVERIFY(!saver.isRunning());
    QVERIFY(!saver.appendPage(makePage(pageColour(0))));
    TestSupport::waitForNothingMore();
    QCOMPARE(spies.endings(), 0);
    QVERIFY(filesIn(dir.path()).isEmpty());

    // The saver is still fit for a run.
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("ok"), QStringLiteral("png"), false, 1, 1));
    // A successful begin() clears the message left by the refused one.
    QVERIFY(saver.errorString().isEmpty());
    saver.appendPage(makePage(pageColour(0)));
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 1);
}

void TestDocumentSaver::beginDuringRun()
{
    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("pdf"), true, 1, 1));
    QVERIFY(saver.appendPage(makePage(pageColour(0))));
    // The refusal sets an error text but must leave the current run's name, format and pages
    // alone, which the rest of the test confirms.
    QVERIFY(!saver.begin(QDir(dir.path()), QStringLiteral("other"), QStringLiteral("png"), false, 1, 1));
    QVERIFY(!saver.errorString().isEmpty());
    QVERIFY(saver.isRunning());
    // The running run goes on unharmed.
    QVERIFY(saver.appendPage(makePage(pageColour(1))));
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 1);
    QCOMPARE(filesIn(dir.path()), QStringList { QStringLiteral("scan.pdf") });
    QCOMPARE(readerPageCount(QDir(dir.path()).filePath(QStringLiteral("scan.pdf"))), 2);
}

// Covers the states in which a page is turned down: before begin(), a null image during a run, and
// after end(). A refused page does not end the run, so the valid page is still saved.
void TestDocumentSaver::appendRefused()
{
    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    QVERIFY(!saver.appendPage(makePage(pageColour(0))));
    QVERIFY(!saver.errorString().isEmpty());
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("png"), false, 1, 1));
    QVERIFY(!saver.appendPage(QImage()));
    QVERIFY(!saver.errorString().isEmpty());
    RunSpies spies(&saver);
    QVERIFY(saver.appendPage(makePage(pageColour(0))));
    saver.end();
    QVERIFY(!saver.appendPage(makePage(pageColour(1))));
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.pageSaved.count(), 1);
    QCOMPARE(spies.documentSaved.count(), 1);
}

void TestDocumentSaver::endWithoutPages()
{
    // A run that never got a page ends instead of waiting for ever, and leaves no empty document.
    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("pdf"), true, 1, 1));
    // The document takes its name only once it is complete.
    QVERIFY(filesIn(dir.path()).isEmpty());
    saver.end();
    QVERIFY(spies.waitForEnd());
    // Ending without a page counts as an error, not as a saved document.
    QCOMPARE(spies.errorOccurred.count(), 1);
    QCOMPARE(saver.errorString(), QStringLiteral("no pages to save"));
    QVERIFY(!saver.isRunning());
    // Includes hidden entries, so an unfinished document left under a temporary name would be
    // noticed.
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // The run is over, so another end() does nothing and must not report a second ending.
    saver.end();
    QCOMPARE(spies.endings(), 1);
}

// failAtWrite is also the number of pages saved before the failure. Rows with an empty failText
// check the saver's own message, which has to name the file concerned.
void TestDocumentSaver::writerFailure_data()
{
    QTest::addColumn<bool>("multiPage");
    QTest::addColumn<int>("failAtWrite");
    QTest::addColumn<QString>("failText");
    QTest::addColumn<QString>("expected"); // "" for a text naming the file

    QTest::newRow("document, own text")
        << true << 1 << QStringLiteral("disk on fire") << QStringLiteral("disk on fire");
    QTest::newRow("document, no text") << true << 0 << QString() << QString();
    QTest::newRow("page files, own text")
        << false << 1 << QStringLiteral("disk on fire") << QStringLiteral("disk on fire");
    QTest::newRow("page files, no text") << false << 1 << QString() << QString();
}

void TestDocumentSaver::writerFailure()
{
    QFETCH(bool, multiPage);
    QFETCH(int, failAtWrite);
    QFETCH(QString, failText);
    QFETCH(QString, expected);
    auto probe = std::make_shared<Probe>();
    probe->multiPage = multiPage;
    probe->failAtWrite = failAtWrite;
    probe->failText = failText;

    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    QVERIFY(saver.setDocumentWriterFactory(std::make_unique<ProbeFactory>(probe)));
    RunSpies spies(&saver);
    // Asks for a single document in every row. Whether page files come out is decided by the
    // writer, through the probe's multiPage.
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("probe"), true, 1, 1));
    for (int i = 0; i < 3; ++i)
        QVERIFY(saver.appendPage(makePage(pageColour(i))));
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.errorOccurred.count(), 1);
    QCOMPARE(spies.pageSaved.count(), failAtWrite);
    QVERIFY(!saver.isRunning());
    if (expected.isEmpty()) {
        // Page numbers start at 1 while the write index starts at 0, so a failure at write 1
        // concerns "scan_2.probe".
        const QString file
            = multiPage ? QStringLiteral("scan.probe") : QStringLiteral("scan_%1.probe").arg(failAtWrite + 1);
        QVERIFY2(
            saver.errorString().contains(QDir(dir.path()).filePath(file)), qPrintable(saver.errorString()));
    } else {
        QCOMPARE(saver.errorString(), expected);
    }
    // Pages after the failed one are not written; the writer was completed and released.
    QCOMPARE(probe->writes, failAtWrite + 1);
    QCOMPARE(probe->destroyed, 1);
    QVERIFY(probe->flushedBeforeDestroyed);
}

// A document whose last step fails (DjVu bundles its pages when it is completed) must not be
// reported as saved.
void TestDocumentSaver::completionFailure()
{
    auto probe = std::make_shared<Probe>();
    // Both pages are written without trouble here. The failure shows up just in the error string
    // after flush(), so a saver that looked at the write results alone would report success.
    probe->failFlushText = QStringLiteral("bundling failed");

    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    QVERIFY(saver.setDocumentWriterFactory(std::make_unique<ProbeFactory>(probe)));
    RunSpies spies(&saver);
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("probe"), true, 1, 1));
    for (int i = 0; i < 2; ++i)
        QVERIFY(saver.appendPage(makePage(pageColour(i))));
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 0);
    QCOMPARE(spies.errorOccurred.count(), 1);
    QCOMPARE(saver.errorString(), QStringLiteral("bundling failed"));
    QCOMPARE(probe->flushes, 1);
    QCOMPARE(probe->destroyed, 1);
}

void TestDocumentSaver::pageFileDoesNotOpen_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("blocked"); // made a directory so that it cannot be opened as a file
    QTest::addColumn<int>("savedBefore");
    // begin() checks the destination directory but not a directory inside the file name, so this
    // run starts and fails at its first page.
    QTest::newRow("first page, no such directory") << QStringLiteral("missing/scan") << QString() << 0;
    QTest::newRow("second page") << QStringLiteral("scan") << QStringLiteral("scan_2.png") << 1;
}

void TestDocumentSaver::pageFileDoesNotOpen()
{
    QFETCH(QString, fileName);
    QFETCH(QString, blocked);
    QFETCH(int, savedBefore);
    QTemporaryDir dir;
    if (!blocked.isEmpty())
        QVERIFY(QDir(dir.path()).mkdir(blocked));
    SimpleDocumentSaver saver;
    RunSpies spies(&saver);
    // Succeeds even though a file cannot be opened later, since page files are opened as their
    // pages come up.
    QVERIFY(saver.begin(QDir(dir.path()), fileName, QStringLiteral("png"), false, 1, 1));
    for (int i = 0; i < 3; ++i)
        QVERIFY(saver.appendPage(makePage(pageColour(i))));
    // Reported later, never from inside appendPage.
    QCOMPARE(spies.errorOccurred.count(), 0);
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.errorOccurred.count(), 1);
    QCOMPARE(spies.pageSaved.count(), savedBefore);
    const QString failed = blocked.isEmpty() ? QDir(dir.path()).filePath(QStringLiteral("missing/scan_1.png"))
                                             : QDir(dir.path()).filePath(blocked);
    QVERIFY2(saver.errorString().contains(failed), qPrintable(saver.errorString()));
    QVERIFY(!saver.isRunning());
}

// A single document is bound in begin() itself, so here the failure is the return value of begin()
// and not a later signal. A directory in the place of the file provokes it.
void TestDocumentSaver::documentFileDoesNotOpen()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("scan.pdf")));
    SimpleDocumentSaver saver;
    QVERIFY(!saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("pdf"), true, 1, 1));
    QVERIFY2(saver.errorString().contains(QDir(dir.path()).filePath(QStringLiteral("scan.pdf"))),
        qPrintable(saver.errorString()));
    QVERIFY(!saver.isRunning());

    // A format writer that cannot bind the document also stops begin.
    auto probe = std::make_shared<Probe>();
    probe->failOpen = true;
    probe->failText = QStringLiteral("cannot bind");
    QVERIFY(saver.setDocumentWriterFactory(std::make_unique<ProbeFactory>(probe)));
    QVERIFY(!saver.begin(QDir(dir.path()), QStringLiteral("other"), QStringLiteral("probe"), true, 1, 1));
    QCOMPARE(saver.errorString(), QStringLiteral("cannot bind"));
    QVERIFY(!saver.isRunning());
    // The rejected writer is already gone when begin() returns, and no file has appeared under the
    // document's name.
    QCOMPARE(probe->destroyed, 1);
    QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("other.probe"))));
}

// Checks which thread does what: the saver's signals are noted in one set of threads, and the
// calls on the writer in the probe's set.
void TestDocumentSaver::threadOwnership()
{
    auto probe = std::make_shared<Probe>();
    QTemporaryDir dir;
    SimpleDocumentSaver saver;
    QVERIFY(saver.setDocumentWriterFactory(std::make_unique<ProbeFactory>(probe)));
    QSet<QThread*> signalThreads;
    auto note = [&] { signalThreads.insert(QThread::currentThread()); };
    connect(&saver, &DocumentSaverBase::pageSaved, this, note);
    connect(&saver, &DocumentSaverBase::documentSaved, this, note);
    RunSpies spies(&saver);
    QVERIFY(saver.begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("probe"), true, 1, 1));
    for (int i = 0; i < 3; ++i)
        saver.appendPage(makePage(pageColour(i)));
    saver.end();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 1);

    QCOMPARE(signalThreads, QSet<QThread*> { QThread::currentThread() });
    QMutexLocker locker(&probe->mutex);
    // open, the writes, flush and the destructor all ran on one thread, not the caller's.
    QCOMPARE(probe->threads.size(), 1);
    QVERIFY(!probe->threads.contains(QThread::currentThread()));
    QCOMPARE(probe->opens, 1);
    QCOMPARE(probe->flushes, 1);
    QCOMPARE(probe->destroyed, 1);
    QVERIFY(probe->flushedBeforeDestroyed);
    // Queueing the pages over to another thread must not change their order.
    QCOMPARE(probe->written, (QList<QRgb> { pageColour(0), pageColour(1), pageColour(2) }));
}

// The writer lets go of a page before it tells that the page is written: a scan that waits for that
// word to start its next page must find the page's buffer free, or it takes a new one.
void TestDocumentSaver::pageLetGoBeforeItIsWritten()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("page.ppm")));
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QImage pixels = makePage(qRgb(10, 200, 30));
    // Atomic because the last copy of the page may go on either thread. Declared ahead of the
    // queue so that it outlives the copies whose cleanup function writes to it.
    std::atomic<bool> released { false };
    PageQueue queue;
    {
        // A page that says when its last copy goes.
        const QImage page(
            pixels.constBits(), pixels.width(), pixels.height(), pixels.bytesPerLine(), pixels.format(),
            [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &released);
        // The local copy ends with this block, so the queue then holds the one remaining reference
        // to the buffer.
        queue.append(page);
    }
    QueuedPage queued = queue.takeFirst();

    QThread thread;
    Writer writer(std::make_unique<DocumentWriterBasedOnQImageWriter>("ppm"));
    writer.moveToThread(&thread);
    thread.start();
    // Covers an early return from a failing check: destroying a QThread that still runs aborts the
    // program. Being declared after the writer and the thread, the guard runs before either is
    // destroyed.
    auto stop = qScopeGuard([&] {
        thread.quit();
        thread.wait();
    });
    bool written = false;
    bool releasedWhenWritten = false;
    // Direct: seen on the writer's thread at the moment it tells.
    connect(
        &writer, &Writer::finished, &writer,
        [&](bool result) {
            // Both plain flags are set on the writer's thread. The test reads them after
            // thread.wait(), which orders these accesses.
            written = result;
            releasedWhenWritten = released;
        },
        Qt::DirectConnection);
    QSignalSpy finished(&writer, &Writer::finished);
    // Moving gives up the test's own reference. With a copy kept here, the buffer could not be
    // released and the check below would fail.
    writer.writePage(std::move(queued), &file);
    QVERIFY(finished.wait(20000));
    // From here the thread is stopped by hand, so that the wait has a timeout and its result can
    // be checked.
    stop.dismiss();
    thread.quit();
    QVERIFY(thread.wait(20000));
    QVERIFY(written);
    QVERIFY(releasedWhenWritten);
    // Closing writes out what is still buffered before the file is read back by name.
    file.close();
    // The reader may choose another pixel format, and images of different formats do not compare
    // equal, hence the conversion.
    QCOMPARE(QImage(file.fileName()).convertToFormat(QImage::Format_RGB32), pixels);
}

void TestDocumentSaver::destroyedMidRun()
{
    auto probe = std::make_shared<Probe>();
    probe->delayMs = 200;
    QTemporaryDir dir;
    int signalsSeen = 0;
    {
        auto saver = std::make_unique<SimpleDocumentSaver>();
        QVERIFY(saver->setDocumentWriterFactory(std::make_unique<ProbeFactory>(probe)));
        // These two signals have the same signature and so fit in one initializer list; the other
        // two are connected one by one.
        for (auto signal : { &DocumentSaverBase::pageSaved, &DocumentSaverBase::documentSaved })
            connect(saver.get(), signal, this, [&] { ++signalsSeen; });
        connect(saver.get(), &DocumentSaverBase::errorOccurred, this, [&] { ++signalsSeen; });
        connect(saver.get(), &DocumentSaverBase::aborted, this, [&] { ++signalsSeen; });
        QVERIFY(saver->begin(QDir(dir.path()), QStringLiteral("scan"), QStringLiteral("probe"), true, 1, 1));
        for (int i = 0; i < 4; ++i)
            saver->appendPage(makePage(pageColour(i)));
        // Destroyed while the first page is with the writer.
        QVERIFY(probe->writeStarted.tryAcquire(1, 10000));
    }
    // The destructor waited for the page in progress, completed the document and wrote no more.
    QMutexLocker locker(&probe->mutex);
    QCOMPARE(probe->destroyed, 1);
    QVERIFY(probe->flushedBeforeDestroyed);
    // One write in all: the three pages still waiting were dropped, not written during
    // destruction.
    QCOMPARE(probe->writes, 1);
    QCOMPARE(probe->written.size(), 1);
    locker.unlock();
    // Gives the event loop a chance to deliver anything still queued from the destroyed saver,
    // which must be nothing.
    TestSupport::waitForNothingMore();
    QCOMPARE(signalsSeen, 0);
}

void TestDocumentSaver::factories()
{
    QTemporaryDir dir;
    const QDir target(dir.path());
    auto probe = std::make_shared<Probe>();
    SimpleDocumentSaver before;

    // Null is refused, so there is a default factory for every saver made later.
    QVERIFY(!DocumentSaverBase::setDefaultDocumentWriterFactory(nullptr));
    QVERIFY(DocumentSaverBase::setDefaultDocumentWriterFactory(std::make_unique<ProbeFactory>(probe)));
    SimpleDocumentSaver after;
    // Restore the built-in factory for the later tests, whatever happens below.
    auto restore = qScopeGuard([] {
        DocumentSaverBase::setDefaultDocumentWriterFactory(std::make_unique<DefaultDocumentWriterFactory>());
    });

    // Savers made before keep the built-in factory; later ones use the new default.
    QVERIFY(!before.begin(target, QStringLiteral("a"), QStringLiteral("probe"), true, 1, 1));
    QVERIFY(before.begin(target, QStringLiteral("a"), QStringLiteral("pdf"), true, 1, 1));
    before.abort();
    QVERIFY(after.begin(target, QStringLiteral("b"), QStringLiteral("probe"), true, 1, 1));
    after.abort();
    QVERIFY(!after.begin(target, QStringLiteral("b"), QStringLiteral("pdf"), true, 1, 1));
    // Just the successful begin() of the second saver made a probe writer. Its refused "pdf"
    // reached the probe factory too but got null, which is not counted.
    QCOMPARE(probe->created, 1);

    // A null factory is refused and the saver's own one stays.
    QVERIFY(!after.setDocumentWriterFactory(nullptr));
    QVERIFY(!after.errorString().isEmpty());
    QVERIFY(after.begin(target, QStringLiteral("c"), QStringLiteral("probe"), true, 1, 1));
    after.abort();
    QCOMPARE(probe->created, 2);
    // The earlier run was aborted, so the saver is idle and can take another factory. It applies
    // from the next begin().
    QVERIFY(before.setDocumentWriterFactory(std::make_unique<ProbeFactory>(probe)));
    QVERIFY(before.begin(target, QStringLiteral("d"), QStringLiteral("probe"), true, 1, 1));
    before.abort();
    QCOMPARE(probe->created, 3);
}

void TestDocumentSaver::saveDocument_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("multiPage");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("pdf") << QStringLiteral("pdf") << true << QStringList { QStringLiteral("doc.pdf") };
    // Numbering is not a parameter of save(); the files are expected to count from 1 by 1.
    QTest::newRow("png") << QStringLiteral("png") << true
                         << QStringList { QStringLiteral("doc_1.png"), QStringLiteral("doc_2.png"),
                                QStringLiteral("doc_3.png") };
}

void TestDocumentSaver::saveDocument()
{
    QFETCH(QString, format);
    QFETCH(bool, multiPage);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    auto document = std::make_unique<Document>();
    for (int i = 0; i < 3; ++i)
        document->appendPage(makePage(pageColour(i)));
    DocumentSaver saver;
    RunSpies spies(&saver);
    QVERIFY2(saver.save(QDir(dir.path()), QStringLiteral("doc"), format, multiPage, *document),
        qPrintable(saver.errorString()));
    // The run holds the pages handed over: later edits of the document do not reach it.
    document->removePage(0);
    // Destroys the document while its pages may still be unwritten, so the run cannot rely on the
    // document being there.
    document.reset();
    QVERIFY(spies.waitForEnd());
    QCOMPARE(spies.documentSaved.count(), 1);
    QCOMPARE(spies.pageSaved.count(), 3);
    QCOMPARE(filesIn(dir.path()), files);
    QCOMPARE(spies.documentSaved.at(0).at(0).toString(), QDir(dir.path()).filePath(files.last()));
    // The first page was removed from the document right after save(). Three pages in the PDF, or
    // the first colour in the first PNG, show that the run kept what it was given.
    if (format == QLatin1String("pdf"))
        QCOMPARE(readerPageCount(QDir(dir.path()).filePath(files.first())), 3);
    else
        QCOMPARE(QImage(QDir(dir.path()).filePath(files.first())).pixel(0, 0), pageColour(0));
}

// A refused save() follows the rules of a refused begin(): false, an error text, no run, no signal
// and no file.
void TestDocumentSaver::saveRefused()
{
    QTemporaryDir dir;
    DocumentSaver saver;
    RunSpies spies(&saver);
    Document empty;
    QVERIFY(!saver.save(QDir(dir.path()), QStringLiteral("doc"), QStringLiteral("pdf"), true, empty));
    QVERIFY(!saver.errorString().isEmpty());
    QVERIFY(!saver.isRunning());

    Document withHole;
    withHole.appendPage(makePage(pageColour(0)));
    withHole.appendPage(QImage());
    QVERIFY(!saver.save(QDir(dir.path()), QStringLiteral("doc"), QStringLiteral("pdf"), true, withHole));
    // The message gives the position of the null page counted from 1, so index 1 appears as 2.
    QVERIFY(saver.errorString().contains(QLatin1Char('2')));
    // With the null page gone the document itself is acceptable, so the next refusal can come from
    // the format alone.
    withHole.removePage(1);
    QVERIFY(!saver.save(QDir(dir.path()), QStringLiteral("doc"), QStringLiteral("bogus"), true, withHole));
    QCOMPARE(saver.errorString(), QStringLiteral("'bogus' format is not supported"));
    QVERIFY(filesIn(dir.path()).isEmpty());
    TestSupport::waitForNothingMore();
    QCOMPARE(spies.endings(), 0);
}

QTEST_MAIN(TestDocumentSaver)
#include "tst_documentsaver.moc"
