// SPDX-License-Identifier: LGPL-2.1-or-later
// Saving into a disk that fills up part way through a file: every format, one file and one file per
// page, the budget swept from the first byte to the last one and to the final sync. The failure is
// reported with the system's reason, nothing broken is left under a final name, and a good file
// that was there before stays as it was.
#include "diskfull.h"
#include "documents/documentsaverbase_p.h"
#include "testsupport.h"
#include <VelorScan/simpledocumentsaver.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace VelorScan;

namespace {

const QByteArray earlierContent = "an earlier good file\n";

QImage makePage(int index)
{
    // Some detail, so the encoded pages take more than one write each.
    QImage image(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + index * 50) & 0xff, (y * 3 + x) & 0xff, (x ^ y) & 0xff);
    }
    image.setDotsPerMeterX(3937);
    image.setDotsPerMeterY(3937);
    return image;
}

// Keeps every waiting page in memory, so the bytes written to the directory are only those of the
// output and the same in every run.
class InMemorySaver : public SimpleDocumentSaver
{
public:
    InMemorySaver() { d->pendingPages.setMemoryLimit(qint64(1) << 30); }
};

struct Outcome
{
    bool saved = false;
    bool failed = false;
    QStringList pagesSaved;
    QString error;
};

Outcome saveThreePages(const QString& directory, const QString& format, bool multiPage)
{
    InMemorySaver saver;
    QSignalSpy pageSaved(&saver, &DocumentSaverBase::pageSaved);
    QSignalSpy documentSaved(&saver, &DocumentSaverBase::documentSaved);
    QSignalSpy errorOccurred(&saver, &DocumentSaverBase::errorOccurred);
    Outcome outcome;
    if (!saver.begin(QDir(directory), QStringLiteral("scan"), format, multiPage, 1, 1)) {
        outcome.failed = true;
        outcome.error = saver.errorString();
        return outcome;
    }
    for (int i = 0; i < 3; ++i)
        saver.appendPage(makePage(i));
    saver.end();
    [[maybe_unused]] const bool ended
        = QTest::qWaitFor([&] { return !documentSaved.isEmpty() || !errorOccurred.isEmpty(); }, 60000);
    outcome.saved = !documentSaved.isEmpty();
    outcome.failed = !errorOccurred.isEmpty();
    for (const QList<QVariant>& arguments : pageSaved)
        outcome.pagesSaved << arguments.at(0).toString();
    outcome.error = saver.errorString();
    return outcome;
}

QStringList finalNames(const QString& format, bool multiPage)
{
    if (multiPage)
        return { QStringLiteral("scan.") + format };
    return { QStringLiteral("scan_1.") + format, QStringLiteral("scan_2.") + format,
        QStringLiteral("scan_3.") + format };
}

// Whether an independent reader takes the file for a complete one.
bool readerAccepts(const QString& path, const QString& format)
{
    QString program;
    QStringList arguments { path };
    if (format == QLatin1String("pdf")) {
        program = QStringLiteral("pdfinfo");
    } else if (format == QLatin1String("tiff")) {
        program = QStringLiteral("tiffinfo");
        arguments = QStringList { QStringLiteral("-D"), path };
    } else if (format == QLatin1String("djvu")) {
        program = QStringLiteral("djvudump");
    } else {
        return !QImage(path).isNull();
    }
    const TestSupport::ProcessResult result = TestSupport::run(program, arguments);
    // tiffinfo and djvudump report damage on their error stream.
    return result.exitCode == 0 && !result.crashed && result.standardError.trimmed().isEmpty();
}

} // namespace

class TestFullDisk : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void fullDisk_data();
    void fullDisk();
    void toolExitsNonZero();
};

void TestFullDisk::initTestCase()
{
    for (const char* tool : { "pdfinfo", "tiffinfo", "djvudump", "c44" }) {
        if (TestSupport::findProgram(QString::fromLatin1(tool)).isEmpty())
            QSKIP("an independent reader or the DjVu encoder is not installed");
    }
}

void TestFullDisk::cleanup() { velor_diskfull_disarm(); }

void TestFullDisk::fullDisk_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("multiPage");
    QTest::addColumn<double>("budget"); // share of the complete output; 1 stands for the last byte
    QTest::addColumn<bool>("syncFails");
    const struct
    {
        const char* format;
        bool multiPage;
    } kinds[] = { { "pdf", true }, { "pdf", false }, { "tiff", true }, { "tiff", false }, { "png", false },
        { "djvu", true }, { "djvu", false } };
    for (const auto& kind : kinds) {
        const QString mode = kind.multiPage ? QStringLiteral("one file") : QStringLiteral("page files");
        for (double budget : { 0.0, 0.1, 0.35, 0.6, 0.9, 1.0 }) {
            const QString name
                = QStringLiteral("%1, %2, %3")
                      .arg(QString::fromLatin1(kind.format), mode,
                          budget == 1.0 ? QStringLiteral("last byte") : QString::number(budget));
            QTest::newRow(qPrintable(name))
                << QString::fromLatin1(kind.format) << kind.multiPage << budget << false;
        }
        QTest::newRow(qPrintable(QStringLiteral("%1, %2, sync").arg(QString::fromLatin1(kind.format), mode)))
            << QString::fromLatin1(kind.format) << kind.multiPage << 2.0 << true;
    }
}

void TestFullDisk::fullDisk()
{
    QFETCH(QString, format);
    QFETCH(bool, multiPage);
    QFETCH(double, budget);
    QFETCH(bool, syncFails);

    // The complete output, counted on a disk without limit.
    QTemporaryDir reference;
    velor_diskfull_arm(QFile::encodeName(reference.path()).constData(), -1, 0);
    const Outcome complete = saveThreePages(reference.path(), format, multiPage);
    const long long total = velor_diskfull_written();
    velor_diskfull_disarm();
    QVERIFY2(complete.saved, qPrintable(complete.error));
    QVERIFY(total > 0);

    QTemporaryDir dir;
    const QStringList names = finalNames(format, multiPage);
    for (const QString& name : names) {
        QFile earlier(dir.filePath(name));
        QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write(earlierContent) == earlierContent.size());
    }
    const long long limit = syncFails ? -1 : budget >= 1.0 ? total - 1 : (long long)(total * budget);
    velor_diskfull_arm(QFile::encodeName(dir.path()).constData(), limit, syncFails ? 1 : 0);
    const Outcome outcome = saveThreePages(dir.path(), format, multiPage);
    velor_diskfull_disarm();

    QVERIFY2(outcome.failed && !outcome.saved,
        qPrintable(QStringLiteral("limit %1 of %2 bytes: not reported").arg(limit).arg(total)));
    QVERIFY2(outcome.error.contains(QStringLiteral("No space left on device")), qPrintable(outcome.error));

    // Pages reported saved are complete files; every other name still holds the earlier file.
    QVERIFY(!multiPage || outcome.pagesSaved.size() <= 3);
    for (int i = 0; i < names.size(); ++i) {
        const QString path = dir.filePath(names[i]);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        const bool reported = !multiPage && outcome.pagesSaved.contains(path);
        if (reported)
            QVERIFY2(readerAccepts(path, format), qPrintable(path));
        else
            QVERIFY2(content == earlierContent, qPrintable(path + QStringLiteral(" was changed")));
    }
    // No temporary file stays behind.
    const QStringList left
        = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left.size(), names.size());
}

void TestFullDisk::toolExitsNonZero()
{
    // The command-line tool on a disk that fills up in the middle of its PDF.
    const QString tool = QString::fromLocal8Bit(qgetenv("VELOR_SCAN_BIN"));
    const QString preload = QString::fromLocal8Bit(qgetenv("VELOR_DISKFULL_PRELOAD"));
    if (tool.isEmpty() || preload.isEmpty())
        QSKIP("the tool or the preloaded full disk is not built");
    QTemporaryDir dir;
    const QStringList environment = TestSupport::toolEnvironment({ preload })
        + QStringList { QStringLiteral("VELOR_DISKFULL_DIR=") + dir.path(),
              QStringLiteral("VELOR_DISKFULL_BUDGET=5000") };
    const QString output = dir.filePath(QStringLiteral("scan.pdf"));
    const TestSupport::ProcessResult result = TestSupport::run(tool,
        { QStringLiteral("scan"), QStringLiteral("-d"), QStringLiteral("test:0"), QStringLiteral("--mode"),
            QStringLiteral("Color"), QStringLiteral("--resolution"), QStringLiteral("100"),
            QStringLiteral("--pages"), QStringLiteral("3"), QStringLiteral("--source"),
            QStringLiteral("Automatic Document Feeder"), QStringLiteral("--set"),
            QStringLiteral("test-picture=Color pattern"), QStringLiteral("--multipage"), QStringLiteral("-o"),
            output },
        120000, environment);
    QVERIFY2(!result.crashed && !result.timedOut, result.standardError.constData());
    QVERIFY2(result.exitCode != 0, result.standardError.constData());
    QVERIFY2(result.standardError.contains("No space left on device"), result.standardError.constData());
    QVERIFY(!QFile::exists(output));
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestFullDisk)

#include "tst_fulldisk.moc"
