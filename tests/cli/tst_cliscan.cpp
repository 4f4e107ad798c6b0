// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan scan end to end: the real test backend, files read back by Debian's tools.
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString feeder = QStringLiteral("Automatic Document Feeder");

TestSupport::ProcessResult runTool(const QStringList& arguments, int timeoutMs)
{
    return TestSupport::run(TestSupport::toolProgram(), arguments, timeoutMs, TestSupport::toolEnvironment());
}

int pdfPageCount(const QString& path)
{
    const auto result = TestSupport::run(QStringLiteral("pdfinfo"), { path });
    const QRegularExpression pages(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption);
    const auto match = pages.match(QString::fromUtf8(result.standardOutput));
    return result.exitCode == 0 && match.hasMatch() ? match.captured(1).toInt() : -1;
}

int tiffPageCount(const QString& path)
{
    const auto result = TestSupport::run(QStringLiteral("tiffinfo"), { path });
    return result.exitCode == 0
        ? QString::fromUtf8(result.standardOutput).count(QStringLiteral("TIFF Directory"))
        : -1;
}

int djvuPageCount(const QString& path)
{
    const auto result
        = TestSupport::run(QStringLiteral("djvused"), { QStringLiteral("-e"), QStringLiteral("n"), path });
    return result.exitCode == 0 ? QString::fromUtf8(result.standardOutput).trimmed().toInt() : -1;
}

} // namespace

class CliScanTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(TestSupport::toolProgram()), qPrintable(TestSupport::toolProgram()));
    }

    void savesPages_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expectedFiles"); // relative to the output directory
        QTest::addColumn<QString>("documentKind"); // pdf, tiff, djvu: pages counted by its reader
        QTest::addColumn<int>("documentPages");

        QTest::newRow("one page, exact name") << QStringList { "--mode", "Color", "-o", "page.png" }
                                              << QStringList { "page.png" } << QString() << 0;
        QTest::newRow("one page, format from --format") << QStringList { "--format", "jpg", "-o", "scan" }
                                                        << QStringList { "scan.jpg" } << QString() << 0;
        QTest::newRow("three pages into one pdf") << QStringList { "--source", feeder, "--mode", "Color",
            "--resolution", "75", "--pages", "3", "--format", "pdf", "--multipage", "-o", "scan" }
                                                  << QStringList { "scan.pdf" } << "pdf" << 3;
        QTest::newRow("feeder until empty, one file per page")
            << QStringList { "--source", feeder, "--pages", "0", "-o", "p" }
            << QStringList { "p_1.png", "p_2.png", "p_3.png", "p_4.png", "p_5.png", "p_6.png", "p_7.png",
                   "p_8.png", "p_9.png", "p_10.png" }
            << QString() << 0;
        QTest::newRow("numbering 8, 10, 12")
            << QStringList { "--source", feeder, "--pages", "3", "--first-number", "8", "--number-step", "2",
                   "-o", "n.png" }
            << QStringList { "n_8.png", "n_10.png", "n_12.png" } << QString() << 0;
        QTest::newRow("feeder until empty into one tiff") << QStringList { "--source", feeder, "--pages", "0",
            "--format", "tiff", "--multipage", "-o", "t" } << QStringList { "t.tiff" }
                                                          << "tiff" << 10;
        QTest::newRow("two pages into one djvu") << QStringList { "--source", feeder, "--mode", "Color",
            "--pages", "2", "--format", "djvu", "--multipage", "-o", "d" }
                                                 << QStringList { "d.djvu" } << "djvu" << 2;
        QTest::newRow("output in a new subdirectory") << QStringList { "-o", "sub/dir/page.png" }
                                                      << QStringList { "sub/dir/page.png" } << QString() << 0;
    }

    void savesPages()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expectedFiles);
        QFETCH(QString, documentKind);
        QFETCH(int, documentPages);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const int output = arguments.indexOf(QStringLiteral("-o")) + 1;
        arguments[output] = dir.filePath(arguments.at(output));
        const auto result = runTool(QStringList { "scan", "-d", "test:0" } + arguments, 120000);
        QVERIFY2(!result.timedOut, "velor-scan did not finish");
        QVERIFY2(result.exitCode == 0, result.standardError.constData());

        QStringList found;
        QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(dir.path()).relativeFilePath(it.next());
        found.sort();
        QStringList expected = expectedFiles;
        expected.sort();
        QCOMPARE(found, expected);

        // Every saved file is named on standard output.
        const QString printed = QString::fromUtf8(result.standardOutput);
        for (const QString& file : expectedFiles)
            QVERIFY2(printed.contains(dir.filePath(file)), qPrintable(printed));

        const QString first = dir.filePath(expectedFiles.first());
        if (documentKind == QLatin1String("pdf"))
            QCOMPARE(pdfPageCount(first), documentPages);
        else if (documentKind == QLatin1String("tiff"))
            QCOMPARE(tiffPageCount(first), documentPages);
        else if (documentKind == QLatin1String("djvu"))
            QCOMPARE(djvuPageCount(first), documentPages);
        else
            QVERIFY2(!QImage(first).isNull(), qPrintable(first));
    }

    void pdfPageHasScannedSize()
    {
        // 80 x 100 mm (the test backend's default area) at 75 dpi: 226.8 x 283.5 points.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("size.pdf"));
        const auto result = runTool({ "scan", "-d", "test:0", "--resolution", "75", "-o", path }, 60000);
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        const auto info = TestSupport::run(QStringLiteral("pdfinfo"), { path });
        const QRegularExpression size(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts"));
        const auto match = size.match(QString::fromUtf8(info.standardOutput));
        QVERIFY2(match.hasMatch(), info.standardOutput.constData());
        QVERIFY(qAbs(match.captured(1).toDouble() - 226.8) < 1.0);
        QVERIFY(qAbs(match.captured(2).toDouble() - 283.5) < 1.0);
    }

    void areaPresets_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QSize>("pixels"); // at 25 dpi: Letter is 8.5 x 11 in, A5 148 x 210 mm

        QTest::newRow("A5") << "A5" << QSize(146, 207);
        QTest::newRow("a5 in lower case") << "a5" << QSize(146, 207);
        QTest::newRow("Letter by its first name") << "Letter" << QSize(212, 275);
        QTest::newRow("Letter Landscape") << "Letter Landscape" << QSize(275, 212);
        QTest::newRow("millimetres with offset") << "100x50+10+5" << QSize(98, 49);
    }

    void areaPresets()
    {
        QFETCH(QString, area);
        QFETCH(QSize, pixels);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("area.png"));
        const auto result
            = runTool({ "scan", "-d", "test:0", "--resolution", "25", "--area", area, "-o", path }, 60000);
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        const QImage page(path);
        // The backend rounds the area to whole pixels its own way: allow one pixel.
        QVERIFY2(qAbs(page.width() - pixels.width()) <= 1 && qAbs(page.height() - pixels.height()) <= 1,
            qPrintable(QStringLiteral("%1x%2").arg(page.width()).arg(page.height())));
    }

    void failsLoudly_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("jammed feeder") << QStringList { "--set", "read-return-value=SANE_STATUS_JAMMED", "-o",
            "j.png" } << 1 << "scan of page 1 failed: Jammed (Document feeder jammed)";
        QTest::newRow("cover open") << QStringList { "--set", "read-return-value=SANE_STATUS_COVER_OPEN",
            "-o", "c.png" } << 1 << "CoverOpen";
        QTest::newRow("unknown format") << QStringList { "--format", "nosuch", "-o", "x" } << 2
                                        << "no writer knows the format 'nosuch'; known formats: ";
        QTest::newRow("unknown mode")
            << QStringList { "--mode", "Purple", "-o", "m.png" } << 2 << "offered values (Gray, Color)";
        QTest::newRow("area larger than the glass")
            << QStringList { "--area", "400x400", "-o", "a.png" } << 2 << "--area '400x400' is not accepted";
        QTest::newRow("no output") << QStringList {} << 2 << "-o FILE is required";
        QTest::newRow("bad page count")
            << QStringList { "--pages", "-1", "-o", "p.png" } << 2 << "--pages needs";
    }

    void failsLoudly()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const int output = arguments.indexOf(QStringLiteral("-o")) + 1;
        if (output > 0)
            arguments[output] = dir.filePath(arguments.at(output));
        const auto result = runTool(QStringList { "scan", "-d", "test:0" } + arguments, 60000);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(QString::fromUtf8(result.standardError).contains(message), result.standardError.constData());
        // Nothing is left behind by a failed run.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    }

    void interruptCancelsWithoutPartialFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("slow.png"));
        QProcess process;
        process.setProcessEnvironment(TestSupport::environmentWith(TestSupport::toolEnvironment()));
        process.start(TestSupport::toolProgram(),
            { "scan", "-d", "test:0", "--mode", "Color", "--resolution", "600", "--set", "read-limit=true",
                "--set", "read-limit-size=16", "-o", path });
        QVERIFY(process.waitForStarted());
        // Wait until the scan is under way.
        QElapsedTimer timer;
        timer.start();
        QByteArray standardError;
        while (!standardError.contains("page 1: scanning") && timer.elapsed() < 20000) {
            process.waitForReadyRead(200);
            standardError += process.readAllStandardError();
        }
        QVERIFY2(standardError.contains("page 1: scanning"), standardError.constData());
        // A finished process has no id; never signal anything else.
        const pid_t pid = pid_t(process.processId());
        QVERIFY2(pid > 0 && process.state() == QProcess::Running, standardError.constData());
        ::kill(pid, SIGINT);
        QVERIFY2(process.waitForFinished(30000), "velor-scan did not end after Ctrl-C");
        standardError += process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(standardError.contains("scan cancelled"), standardError.constData());
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(CliScanTest)
#include "tst_cliscan.moc"
