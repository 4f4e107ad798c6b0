// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan scan stopped by signals during a slow feeder run: SIGINT, SIGTERM and SIGHUP all
// cancel, a second signal while cancelling changes nothing, and every run leaves either no file
// or valid ones holding finished pages, as Debian's readers see them.
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QString tool() { return QString::fromLocal8Bit(qgetenv("VELOR_SCAN_BIN")); }

// The pages in a document as its Debian reader counts them, or -1 when it cannot read it.
int documentPages(const QString& path, const QString& format)
{
    if (format == QLatin1String("pdf")) {
        const auto result = TestSupport::run(QStringLiteral("pdfinfo"), { path });
        const QRegularExpression pages(
            QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
        const auto match = pages.match(QString::fromUtf8(result.standardOutput));
        return result.exitCode == 0 && match.hasMatch() ? match.captured(1).toInt() : -1;
    }
    if (format == QLatin1String("tiff")) {
        const auto result = TestSupport::run(QStringLiteral("tiffinfo"), { path });
        return result.exitCode == 0 && result.standardError.isEmpty()
            ? QString::fromUtf8(result.standardOutput).count(QStringLiteral("TIFF Directory"))
            : -1;
    }
    if (format == QLatin1String("djvu")) {
        const auto result = TestSupport::run(
            QStringLiteral("djvused"), { QStringLiteral("-e"), QStringLiteral("n"), path });
        return result.exitCode == 0 ? QString::fromUtf8(result.standardOutput).trimmed().toInt() : -1;
    }
    // A single image: its pixels must all be there.
    const auto result
        = TestSupport::run(QStringLiteral("identify"), { QStringLiteral("-regard-warnings"), path });
    return result.exitCode == 0 ? 1 : -1;
}

} // namespace

class CliSignalsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(tool()), qPrintable(tool()));
        for (const char* program : { "pdfinfo", "tiffinfo", "djvused", "identify" })
            QVERIFY2(!TestSupport::findProgram(QString::fromLatin1(program)).isEmpty(), program);
    }

    void signalDuringFeederRun_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second"); // 0: none
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("multiPage");

        QTest::newRow("SIGINT, pdf") << int(SIGINT) << 0 << "pdf" << true;
        QTest::newRow("SIGTERM, pdf") << int(SIGTERM) << 0 << "pdf" << true;
        QTest::newRow("SIGHUP, pdf") << int(SIGHUP) << 0 << "pdf" << true;
        QTest::newRow("SIGINT twice, pdf") << int(SIGINT) << int(SIGINT) << "pdf" << true;
        QTest::newRow("SIGTERM, tiff") << int(SIGTERM) << 0 << "tiff" << true;
        QTest::newRow("SIGINT then SIGTERM, tiff") << int(SIGINT) << int(SIGTERM) << "tiff" << true;
        QTest::newRow("SIGHUP twice, djvu") << int(SIGHUP) << int(SIGHUP) << "djvu" << true;
        QTest::newRow("SIGTERM, one png per page") << int(SIGTERM) << 0 << "png" << false;
        QTest::newRow("SIGINT twice, one png per page") << int(SIGINT) << int(SIGINT) << "png" << false;
    }

    void signalDuringFeederRun()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(QString, format);
        QFETCH(bool, multiPage);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess process;
        process.setProcessEnvironment(TestSupport::environmentWith(TestSupport::toolEnvironment()));
        // About a second per page: the backend waits 0.2 s after each buffer it hands on.
        QStringList arguments { "scan", "-d", "test:0", "--source", "Automatic Document Feeder", "--mode",
            "Color", "--resolution", "100", "--pages", "0", "--set", "read-delay=true", "--set",
            "read-delay-duration=200000", "--format", format, "-o", dir.filePath("run") };
        if (multiPage)
            arguments.append(QStringLiteral("--multipage"));
        process.start(tool(), arguments);
        QVERIFY(process.waitForStarted());

        // Signal as soon as the second page is under way, so that one page is finished.
        QElapsedTimer timer;
        timer.start();
        QByteArray standardError;
        while (!standardError.contains("page 2") && timer.elapsed() < 60000
            && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            standardError += process.readAllStandardError();
        }
        QVERIFY2(standardError.contains("page 2"), standardError.constData());
        // A finished process has no id; never signal anything else.
        const pid_t pid = pid_t(process.processId());
        QVERIFY2(pid > 0 && process.state() == QProcess::Running, standardError.constData());
        ::kill(pid, first);
        if (second) {
            // The second signal comes while the first one's cancel is under way.
            while (!standardError.contains("cancelling") && process.state() == QProcess::Running) {
                process.waitForReadyRead(5);
                standardError += process.readAllStandardError();
            }
            if (process.state() == QProcess::Running)
                ::kill(pid, second);
        }
        QVERIFY2(process.state() == QProcess::NotRunning || process.waitForFinished(60000),
            "velor-scan did not end after the signal");
        standardError += process.readAllStandardError();
        // The signal cancelled the run; it did not kill the process.
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, standardError.constData());
        QVERIFY2(process.exitCode() == 1, standardError.constData());
        QVERIFY2(standardError.contains("cancel"), standardError.constData());
        // However late the signal came on a loaded machine, the pages kept are those started
        // before the cancel: the last one announced then is the most there can be.
        const int cancelAt = standardError.indexOf("interrupted, cancelling");
        QVERIFY2(cancelAt > 0, standardError.constData());
        const QRegularExpression announced(QStringLiteral("page (\\d+): scanning"));
        int lastStarted = 0;
        for (auto it = announced.globalMatch(QString::fromUtf8(standardError.left(cancelAt))); it.hasNext();)
            lastStarted = it.next().captured(1).toInt();
        QVERIFY2(lastStarted >= 2, standardError.constData());

        const QStringList files
            = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& file : files) {
            QVERIFY2(file.endsWith(QLatin1Char('.') + format), qPrintable(file));
            const int pages = documentPages(dir.filePath(file), format);
            QVERIFY2(pages >= 1,
                qPrintable(file + QStringLiteral(" is not a valid ") + format + QLatin1Char('\n')
                    + QString::fromUtf8(standardError)));
            QVERIFY2(pages <= lastStarted,
                qPrintable(QStringLiteral("%1 holds %2 pages\n%3")
                               .arg(file)
                               .arg(pages)
                               .arg(QString::fromUtf8(standardError))));
        }
        QVERIFY2(multiPage ? files.size() <= 1 : files.size() <= lastStarted,
            qPrintable(files.join(QLatin1Char(' '))));
    }
};

QTEST_GUILESS_MAIN(CliSignalsTest)
#include "tst_clisignals.moc"
