// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan scan through whole feeder batches: blank pages, page processing, confirmation.
#include "faultbackend.h"
#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString feeder = QStringLiteral("Automatic Document Feeder");

TestSupport::ProcessResult runTool(const QStringList& arguments, const QByteArray& input = QByteArray())
{
    return TestSupport::run(
        TestSupport::toolProgram(), arguments, 180000, TestSupport::toolEnvironment(), input);
}

// Ten grey pages of 200 x 150 pixels. Page p carries the backend's pattern, starting at the
// byte 13 * (p - 1), so about half its pixels are dark; pages 3, 6 and 7 are white.
const QByteArray tenPages = "option resolution type INT ; unit DPI ; value 100\n"
                            "frame GRAY 8 200 150 200 1\n"
                            "pages 10\n"
                            "fill 3 255\n"
                            "fill 6 255\n"
                            "fill 7 255\n";
const QList<int> printedPages = { 1, 2, 4, 5, 8, 9, 10 };
const QList<int> blankPages = { 3, 6, 7 };

// The lines of standard error that report a blank page.
QStringList blankLines(const QByteArray& standardError)
{
    QStringList lines;
    for (const QString& line : QString::fromUtf8(standardError).split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("blank")) && !line.contains(QLatin1String("nothing saved")))
            lines << line;
    }
    return lines;
}

QString report(const TestSupport::ProcessResult& result)
{
    return QStringLiteral("exit %1\n%2").arg(result.exitCode).arg(QString::fromUtf8(result.standardError));
}

QStringList files(const QString& path) { return QDir(path).entryList(QDir::Files, QDir::Name); }

int tiffPageCount(const QString& path)
{
    const auto result = TestSupport::run(QStringLiteral("tiffinfo"), { path });
    return result.exitCode == 0
        ? QString::fromUtf8(result.standardOutput).count(QStringLiteral("TIFF Directory"))
        : -1;
}

} // namespace

class CliScanBatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(TestSupport::toolProgram()), qPrintable(TestSupport::toolProgram()));
    }

    void skipBlank_data()
    {
        QTest::addColumn<bool>("invert");
        QTest::newRow("as scanned") << false;
        QTest::newRow("inverted") << true;
    }

    void skipBlank()
    {
        QFETCH(bool, invert);
        TestSupport::FaultBackend backend(tenPages);
        QTemporaryDir dir;
        QStringList arguments { "scan", "-d", backend.deviceName(), "--pages", "0", "--skip-blank", "-o",
            dir.filePath("p.png") };
        if (invert)
            arguments << "--invert";
        const auto result = runTool(arguments);
        QVERIFY2(result.exitCode == 0 && !result.crashed, qPrintable(report(result)));

        // Every printed page once, in scan order: the first byte tells the page.
        const QStringList saved = files(dir.path());
        QCOMPARE(saved.size(), printedPages.size());
        for (int k = 0; k < printedPages.size(); ++k) {
            const QImage page(dir.filePath(QStringLiteral("p_%1.png").arg(k + 1)));
            QVERIFY2(!page.isNull(), qPrintable(saved.join(QLatin1Char(' '))));
            const int first = (13 * (printedPages.at(k) - 1)) & 0xff;
            QCOMPARE(qGray(page.pixel(0, 0)), invert ? 255 - first : first);
            QCOMPARE(page.dotsPerMeterX(), 3937);
        }

        // One line per blank page, with its number and its dark ratio.
        const QStringList lines = blankLines(result.standardError);
        QCOMPARE(lines.size(), blankPages.size());
        for (int k = 0; k < blankPages.size(); ++k) {
            const QRegularExpression expected(
                QStringLiteral("\\bpage %1\\b.*\\bblank\\b.*\\b0\\.0000\\b").arg(blankPages.at(k)));
            QVERIFY2(expected.match(lines.at(k)).hasMatch(), qPrintable(lines.at(k)));
        }
    }

    void skipBlankThresholds_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("saved");
        // The patterned pages are about half dark at the default level; at a level of 0.01
        // only bytes 0 and 1 are dark, under 1 % of every page.
        QTest::newRow("defaults") << QStringList {} << 7;
        QTest::newRow("low level") << QStringList { "--blank-level", "0.01" } << 0;
        QTest::newRow("low level, lower limit")
            << QStringList { "--blank-level", "0.01", "--max-black-ratio", "0.001" } << 7;
    }

    void skipBlankThresholds()
    {
        QFETCH(QStringList, options);
        QFETCH(int, saved);
        TestSupport::FaultBackend backend(tenPages);
        QTemporaryDir dir;
        const auto result
            = runTool(QStringList { "scan", "-d", backend.deviceName(), "--pages", "0", "--skip-blank" }
                + options + QStringList { "-o", dir.filePath("p.png") });
        QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
        QCOMPARE(files(dir.path()).size(), saved);
        QCOMPARE(blankLines(result.standardError).size(), 10 - saved);
        QCOMPARE(result.standardError.contains("every page was blank, nothing saved"), saved == 0);
    }

    void processedIntoOneFile()
    {
        TestSupport::FaultBackend backend(tenPages);
        QTemporaryDir dir;
        const auto result = runTool(
            { "scan", "-d", backend.deviceName(), "--pages", "0", "--skip-blank", "--detect-document",
                "--deskew", "--invert", "--format", "tiff", "--multipage", "-o", dir.filePath("doc") });
        QVERIFY2(result.exitCode == 0 && !result.crashed, qPrintable(report(result)));
        QCOMPARE(files(dir.path()), QStringList { "doc.tiff" });
        QCOMPARE(tiffPageCount(dir.filePath("doc.tiff")), printedPages.size());
        QCOMPARE(blankLines(result.standardError).size(), blankPages.size());
    }

    void allBlank()
    {
        QTemporaryDir dir;
        const auto result = runTool({ "scan", "-d", "test:0", "--source", feeder, "--pages", "0", "--set",
            "test-picture=Solid white", "--skip-blank", "-o", dir.filePath("w.png") });
        QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
        QVERIFY(files(dir.path()).isEmpty());
        QCOMPARE(blankLines(result.standardError).size(), 10);
        QVERIFY(result.standardError.contains("every page was blank, nothing saved"));
    }

    void confirm_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("pages");
        QTest::newRow("two Enters") << QByteArray("\n\n") << 2;
        QTest::newRow("one Enter") << QByteArray("\n") << 1;
        QTest::newRow("no input") << QByteArray() << 0;
    }

    void confirm()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, pages);
        QTemporaryDir dir;
        const auto result
            = runTool({ "scan", "-d", "test:0", "--source", feeder, "--set", "test-picture=Grid", "--pages",
                          "0", "--confirm", "-o", dir.filePath("c.png") },
                input);
        QVERIFY2(result.exitCode == 0 && !result.timedOut, qPrintable(report(result)));
        QCOMPARE(files(dir.path()).size(), pages);
        for (int k = 1; k <= pages; ++k)
            QVERIFY(!QImage(dir.filePath(QStringLiteral("c_%1.png").arg(k))).isNull());
        // One prompt per page asked for, the last one answered by the end of input.
        QCOMPARE(result.standardError.count("press Enter to scan page"), pages + 1);
        QVERIFY(result.standardError.contains("end of input"));
    }

    // A scanner faster than the writer waits for it: the saver never has more than the page it
    // writes and the next one, however long the batch (the saver's debug lines tell its queue).
    void pagesWaitForTheSaver()
    {
        QTemporaryDir dir;
        const int pages = 12;
        const auto result = TestSupport::run(TestSupport::toolProgram(),
            { "scan", "-d", "test:0", "--source", "Flatbed", "--mode", "Color", "--resolution", "150",
                "--set", "test-picture=Color pattern", "--pages", QString::number(pages), "--format", "pdf",
                "--multipage", "-o", dir.filePath("batch") },
            180000,
            TestSupport::toolEnvironment()
                << QStringLiteral("QT_LOGGING_RULES=velor-scan.core.documents.debug=true"));
        QVERIFY2(result.exitCode == 0 && !result.crashed, qPrintable(report(result)));
        const auto info = TestSupport::run(QStringLiteral("pdfinfo"), { dir.filePath("batch.pdf") });
        QVERIFY2(info.standardOutput.contains(QByteArray("Pages:           ") + QByteArray::number(pages)),
            info.standardOutput.constData());
        const QRegularExpression queued(QStringLiteral("page queued; pages waiting: (\\d+)"));
        int reports = 0;
        auto match = queued.globalMatch(QString::fromUtf8(result.standardError));
        while (match.hasNext()) {
            const QRegularExpressionMatch line = match.next();
            ++reports;
            QVERIFY2(line.captured(1).toInt() <= 1, qPrintable(line.captured(0)));
        }
        if (reports == 0)
            QSKIP("every page found the writer free: nothing had to wait on this machine");
    }

    void processSkipBlank()
    {
        QTemporaryDir dir;
        // White, a tenth dark (printed) and 1 % dark (blank at the default limit of 2.5 %).
        QImage white(200, 100, QImage::Format_RGB32);
        white.fill(Qt::white);
        QImage printed = white;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 200; ++x)
                printed.setPixel(x, y * 10, qRgb(0, 0, 0));
        QImage speckled = white;
        for (int x = 0; x < 200; ++x)
            speckled.setPixel(x, 50, qRgb(0, 0, 0));
        const QStringList inputs { dir.filePath("white.png"), dir.filePath("printed.png"),
            dir.filePath("speckled.png") };
        QVERIFY(white.save(inputs.at(0)) && printed.save(inputs.at(1)) && speckled.save(inputs.at(2)));
        QDir(dir.path()).mkdir("out");

        const auto result = runTool(
            QStringList { "process", "--skip-blank", "--json", "-o", dir.filePath("out/p.png") } + inputs);
        QVERIFY2(result.exitCode == 0, qPrintable(report(result)));
        const QList<QByteArray> lines = result.standardOutput.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        const bool blank[] = { true, false, true };
        const double ratio[] = { 0.0, 0.1, 0.01 };
        for (int k = 0; k < 3; ++k) {
            const QJsonObject line = QJsonDocument::fromJson(lines.at(k)).object();
            QCOMPARE(line.value("input").toString(), inputs.at(k));
            QVERIFY2(line.value("blank").isBool(), lines.at(k).constData());
            QCOMPARE(line.value("blank").toBool(), blank[k]);
            QVERIFY2(line.value("blackRatio").isDouble(), lines.at(k).constData());
            QCOMPARE(line.value("blackRatio").toDouble(), ratio[k]);
        }
        // Only the printed page is saved.
        QCOMPARE(files(dir.filePath("out")), QStringList { "p_1.png" });
        QCOMPARE(QImage(dir.filePath("out/p_1.png")).convertToFormat(QImage::Format_RGB32), printed);

        // Without JSON each blank input is named on standard error; only blank inputs save nothing.
        const auto onlyBlank = runTool(
            { "process", "--skip-blank", "-o", dir.filePath("none/p.png"), inputs.at(0), inputs.at(2) });
        QVERIFY2(onlyBlank.exitCode == 0, qPrintable(report(onlyBlank)));
        QCOMPARE(blankLines(onlyBlank.standardError).size(), 2);
        QVERIFY(onlyBlank.standardError.contains("every input was blank, nothing saved"));
        QVERIFY(files(dir.filePath("none")).isEmpty());

        // Without --skip-blank the lines keep their keys and no page is left out.
        const auto plain = runTool({ "process", "--json", "-o", dir.filePath("all/p"), inputs.at(0) });
        QVERIFY2(plain.exitCode == 0, qPrintable(report(plain)));
        QVERIFY(!QJsonDocument::fromJson(plain.standardOutput.trimmed()).object().contains("blank"));
        QCOMPARE(files(dir.filePath("all")).size(), 1);
    }

    void refusedOptions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("level of 1") << QStringList { "--skip-blank", "--blank-level", "1" }
                                    << "--blank-level needs a number";
        QTest::newRow("ratio not a number")
            << QStringList { "--skip-blank", "--max-black-ratio", "x" } << "--max-black-ratio needs a number";
        QTest::newRow("level without skipping")
            << QStringList { "--blank-level", "0.3" } << "--blank-level needs --skip-blank";
        QTest::newRow("level without value")
            << QStringList { "--skip-blank", "--blank-level" } << "--blank-level needs a value";
        QTest::newRow("separators to standard output")
            << QStringList { "--split-on", "blank", "-o", "-" } << "--split-on writes several documents";
        QTest::newRow("JSON to standard output")
            << QStringList { "--json", "-o", "-" } << "--json and -o - would both write to standard output";
        QTest::newRow("JSON of two sides") << QStringList { "--json", "--duplex", "manual" }
                                           << "--json reports the pages of a one-sided scan";
        QTest::newRow("blank pages kept and split on") << QStringList { "--keep-blank", "--split-on",
            "blank" } << "--keep-blank keeps nothing with --split-on blank";
        QTest::newRow("pattern no expression")
            << QStringList { "--split-on", "barcode=(PATCH" } << "is not a valid regular expression";
    }

    void refusedOptions()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const auto result
            = runTool(QStringList { "scan", "-d", "test:0", "-o", dir.filePath("x.png") } + options);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(QString::fromUtf8(result.standardError).contains(message), result.standardError.constData());
        QVERIFY(files(dir.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(CliScanBatchTest)
#include "tst_cliscanbatch.moc"
