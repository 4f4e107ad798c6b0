// SPDX-License-Identifier: LGPL-2.1-or-later
// Stacks of paper through the tool: two-sided sheets, separator sheets between documents, and
// blank pages kept for review.
#include "faultbackend.h"
#include "stacksheet.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace TestSupport;

namespace {

const int dpi = 150;

ProcessResult runTool(const QStringList& arguments, const QByteArray& input = QByteArray())
{
    return run(toolProgram(), arguments, 120000, toolEnvironment(), input);
}

/// A sheet from one word of a stack's description: a number is a numbered page, "blank" an
/// empty sheet, "faint" a pencil note, "patch" a Code 128 separator, "qr" a tilted QR
/// separator, "other" a page with a barcode of another text.
StackSheet sheetFor(const QString& word)
{
    StackSheet sheet;
    sheet.dpi = dpi;
    sheet.widthMm = 100;
    sheet.heightMm = 120;
    if (word == "patch" || word == "other") {
        sheet.barcode = Barcode::Code128;
        sheet.code = QString::fromLatin1(word == "patch" ? "PATCHT" : "INVOICE-42");
        sheet.tiltDegrees = 2;
    } else if (word == "qr") {
        sheet.barcode = Barcode::QR;
        sheet.code = "PATCHT";
        sheet.tiltDegrees = -4;
    } else if (word == "faint") {
        sheet.faint = true;
    } else if (word != "blank") {
        sheet.number = word.toInt();
    }
    return sheet;
}

/// The stack as image files, in the order of the description.
QStringList writeStack(const QTemporaryDir& dir, const QString& description)
{
    QStringList files;
    const QStringList words = description.split(' ', Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        const QString file = dir.filePath(QStringLiteral("in/%1.png").arg(i + 1, 2, 10, QLatin1Char('0')));
        QDir().mkpath(dir.filePath("in"));
        if (!drawStackSheet(sheetFor(words.at(i))).save(file))
            return {};
        files << file;
    }
    return files;
}

/// "document" of each JSON line in order, "s" for a separator, "-" for neither.
QString jsonDocuments(const QByteArray& output)
{
    QStringList entries;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        entries << (object.value("separator").toBool() ? "s"
                : object.contains("document")          ? QString::number(object.value("document").toInt())
                                                       : "-");
    }
    return entries.join(' ');
}

/// The stacks split at separator sheets, as process and scan both take them: the stack, the
/// options, the documents written, and "document" or "separator" of the JSON line of each page.
void addSplitRows()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("documents");
    QTest::addColumn<QString>("json");

    const QStringList barcode = { "--split-on", "barcode" };
    QTest::newRow("barcode in the middle") << "1 2 patch 3 4" << barcode << "1 2 | 3 4"
                                           << "1 1 s 2 2";
    QTest::newRow("barcodes at both ends") << "patch 1 2 patch" << barcode << "1 2"
                                           << "s 1 1 s";
    QTest::newRow("barcodes in a row") << "1 patch patch 2" << barcode << "1 | 2"
                                       << "1 s s 2";
    QTest::newRow("tilted qr") << "1 qr 2" << barcode << "1 | 2"
                               << "1 s 2";
    QTest::newRow("other barcode is a page") << "1 other 2" << barcode << "1 -1 2"
                                             << "1 1 1";
    QTest::newRow("own pattern") << "1 other 2" << QStringList { "--split-on=barcode=^INVOICE-\\d+$" }
                                 << "1 | 2"
                                 << "1 s 2";
    QTest::newRow("blank sheets") << "1 blank 2 blank blank 3 blank" << QStringList { "--split-on", "blank" }
                                  << "1 | 2 | 3"
                                  << "1 s 2 s s 3 s";
    QTest::newRow("only separators") << "blank blank" << QStringList { "--split-on", "blank" } << ""
                                     << "s s";
}

/// A feeder of the sheets of a stack's description, all in one run.
QByteArray feederOf(const QString& stack, const FaultBackend& backend)
{
    QList<QImage> pages;
    for (const QString& word : stack.split(' '))
        pages << drawStackSheet(sheetFor(word));
    return feederDescription(pages, QFileInfo(backend.configPath()).absolutePath(), 0);
}

/// The fault backend's feeder holding the stack, one sheet a word (see sheetFor; "2u" is sheet 2
/// upside down, as a duplex source that turns sheets gives its back); with turnAfter it runs
/// empty once after that many sheets, as a stack turned over and put back in.
bool loadFeeder(FaultBackend& backend, const QString& stack, int turnAfter)
{
    QList<QImage> pages;
    for (QString word : stack.split(' ')) {
        const bool turned = word.endsWith('u');
        word.remove('u');
        const QImage page = drawStackSheet(sheetFor(word));
        pages << (turned ? page.mirrored(true, true) : page);
    }
    const QByteArray description
        = feederDescription(pages, QFileInfo(backend.configPath()).absolutePath(), turnAfter);
    return !description.isEmpty() && backend.setDescription(description);
}

} // namespace

class TestCliStacks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (findProgram("pdfimages").isEmpty())
            QSKIP("pdfimages (poppler-utils) is needed to read the documents back");
    }

    void processStacks_data()
    {
        addSplitRows();
        QTest::newRow("turned stack")
            << "1 3 5 6 4 2" << QStringList { "--interleave", "reversed" } << "1 2 3 4 5 6"
            << "- - - - - -";
        QTest::newRow("backs as scanned")
            << "1 3 5 2 4" << QStringList { "--interleave", "normal" } << "1 2 3 4 5"
            << "- - - - -";
        QTest::newRow("turned stack split")
            << "1 patch 5 6 4 2" << QStringList { "--interleave=reversed", "--split-on=barcode" }
            << "1 2 | 4 5 6"
            << "1 1 s 2 2 2";
    }

    // The same stacks through a feeder give the same documents, and the same JSON lines.
    void scanSplits_data()
    {
        addSplitRows();
        QTest::newRow("kept blank page in a document")
            << "1 faint patch 2" << QStringList { "--split-on", "barcode", "--keep-blank" } << "1 -1 | 2"
            << "1 1 s 2";
    }

    void scanSplits()
    {
        QFETCH(QString, stack);
        QFETCH(QStringList, options);
        QFETCH(QString, documents);
        QFETCH(QString, json);

        FaultBackend backend;
        QVERIFY(backend.setDescription(feederOf(stack, backend)));
        QTemporaryDir dir;
        const QString out = dir.filePath("out/letter.pdf");
        const ProcessResult result = runTool(QStringList { "scan", "-d", backend.deviceName(), "--pages", "0",
                                                 "--multipage", "--json", "-o", out }
            + options);
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        QCOMPARE(jsonDocuments(result.standardOutput), json);
        QCOMPARE(documentsWritten(dir.filePath("out"), "letter", dpi), documents);
        // Every page in the order of scanning; the blank-page test's keys where it ran, a blank
        // separator found blank.
        const bool blankTest = options.contains("blank") || options.contains("--keep-blank");
        const QList<QByteArray> lines = result.standardOutput.trimmed().split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            const QJsonObject object = QJsonDocument::fromJson(lines.at(i)).object();
            QCOMPARE(object.value("page").toInt(), i + 1);
            QCOMPARE(object.contains("blackRatio"), blankTest);
            if (options.contains("blank"))
                QCOMPARE(object.value("blank").toBool(), object.value("separator").toBool());
        }
    }

    // A jam in the third document: the two before it and the page of the third scanned before
    // the jam are saved, and the scan fails.
    void scanSplitJammed()
    {
        FaultBackend backend;
        const QByteArray feeder = feederOf("1 patch 2 3 patch 4 5", backend);
        QVERIFY(!feeder.isEmpty() && backend.setDescription(feeder + "read_status 0 1 JAMMED 7\n"));
        QTemporaryDir dir;
        const ProcessResult result = runTool({ "scan", "-d", backend.deviceName(), "--pages", "0",
            "--multipage", "--split-on", "barcode", "-o", dir.filePath("out/letter.pdf") });
        const QString errors = QString::fromUtf8(result.standardError);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(errors.contains("scan of page 7 failed: Jammed"), qPrintable(errors));
        QCOMPARE(documentsWritten(dir.filePath("out"), "letter", dpi), QString("1 | 2 3 | 4"));
        // The name of each document written, once (each is written on while the next fills, so
        // they may end in any order).
        QStringList names = QString::fromUtf8(result.standardOutput).split('\n', Qt::SkipEmptyParts);
        names.sort();
        QCOMPARE(names,
            QStringList({ dir.filePath("out/letter_1.pdf"), dir.filePath("out/letter_2.pdf"),
                dir.filePath("out/letter_3.pdf") }));
    }

    // Interrupted in the second document: the first stays whole, the second keeps the pages
    // written before the interruption.
    void scanSplitInterrupted()
    {
        FaultBackend backend;
        const QByteArray feeder = feederOf("1 patch 2 3 4 5", backend);
        // Each page comes in several slow reads, so that the interruption finds one running.
        QVERIFY(!feeder.isEmpty() && backend.setDescription(feeder + "chunk 65536\nread_delay 100\n"));
        QTemporaryDir dir;
        QProcess process;
        process.setProcessEnvironment(environmentWith(toolEnvironment()));
        process.start(toolProgram(),
            { "scan", "-d", backend.deviceName(), "--pages", "0", "--multipage", "--split-on", "barcode",
                "-o", dir.filePath("out/letter.pdf") });
        QVERIFY(process.waitForStarted());
        QByteArray errors;
        while (!errors.contains("page 5") && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            errors += process.readAllStandardError();
        }
        QVERIFY2(errors.contains("page 2 is a separator sheet"), errors.constData());
        const pid_t pid = pid_t(process.processId());
        QVERIFY2(pid > 0 && process.state() == QProcess::Running, errors.constData());
        ::kill(pid, SIGINT);
        QVERIFY(process.waitForFinished(120000));
        errors += process.readAllStandardError();
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(errors.contains("scan cancelled"), errors.constData());
        const QString written = documentsWritten(dir.filePath("out"), "letter", dpi);
        QVERIFY2(written == "1 | 2" || written == "1 | 2 3" || written == "1 | 2 3 4", qPrintable(written));
    }

    // Pages still being read when the blank sheet behind them is scanned keep their place
    // before it.
    void scanSplitBehindSlowPages()
    {
        if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
            QSKIP("text recognition of whole pages is too slow under a sanitizer");
        FaultBackend backend;
        QVERIFY(backend.setDescription(feederOf("1 2 blank 3 blank", backend)));
        QTemporaryDir dir;
        const QString out = dir.filePath("out/letter.pdf");
        const ProcessResult result = runTool({ "scan", "-d", backend.deviceName(), "--pages", "0",
            "--multipage", "--split-on", "blank", "--ocr", "eng", "--json", "-o", out });
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        QCOMPARE(jsonDocuments(result.standardOutput), QString("1 1 s 2 s"));
        QCOMPARE(documentsWritten(dir.filePath("out"), "letter", dpi), QString("1 2 | 3"));
        const QString errors = QString::fromUtf8(result.standardError);
        QVERIFY2(errors.contains("page 3 is a separator sheet (blank, dark ratio 0.0000), not saved"),
            qPrintable(errors));
        QVERIFY2(errors.contains("page 5 is a separator sheet"), qPrintable(errors));
    }

    void scanStacks_data()
    {
        // The feeder holds the stack; with a turn it runs empty once after that many pages.
        QTest::addColumn<QString>("stack");
        QTest::addColumn<int>("turnAfter");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("messages");

        const QStringList manual = { "--duplex", "manual" };
        const QString turn = "Turn the stack over and press Enter";
        QTest::newRow("manual duplex")
            << "1 3 5 6 4 2" << 3 << manual << QByteArray("\n") << "1 2 3 4 5 6" << QStringList { turn };
        // Each page waits for Enter, and so does the start that finds the feeder empty.
        QTest::newRow("manual duplex, confirmed")
            << "1 3 5 6 4 2" << 3 << (manual + QStringList { "--confirm" }) << QByteArray(9, '\n')
            << "1 2 3 4 5 6" << QStringList { turn, "press Enter to scan page 4 of the backs" };
        QTest::newRow("input ends before the backs")
            << "1 3 5 6 4 2" << 3 << manual << QByteArray() << "1 3 5"
            << QStringList { turn, "end of input, the backs are not scanned; saving the fronts" };
        QTest::newRow("confirmed, input ends in the fronts")
            << "1 3 5 6 4 2" << 3 << (manual + QStringList { "--confirm" }) << QByteArray("\n\n") << "1 3"
            << QStringList { "end of input, no further page", "saving the fronts" };
        QTest::newRow("a back missing") << "1 3 5 6 4" << 3 << manual << QByteArray("\n") << "1 4 3 6 5"
                                        << QStringList { "3 fronts but 2 backs" };
        QTest::newRow("duplex source, backs turned")
            << "1 2u 3 4u" << 0 << QStringList { "--duplex", "device", "--rotate-backs", "180" }
            << QByteArray() << "1 2 3 4" << QStringList {};
        QTest::newRow("faint page kept")
            << "1 faint 2" << 0 << QStringList { "--pages", "0", "--keep-blank" } << QByteArray() << "1 -1 2"
            << QStringList { "page 2 is blank (dark ratio 0.0", "kept for review" };
        QTest::newRow("faint page dropped")
            << "1 faint 2" << 0 << QStringList { "--pages", "0", "--skip-blank" } << QByteArray() << "1 2"
            << QStringList { "page 2 is blank (dark ratio 0.0", "not saved" };
        // A sheet with the barcode on either side separates, both its sides dropped; a blank
        // sheet separates, a one-sided page's blank back does not. Pages are numbered in
        // reading order among all the pages scanned, the blank backs not saved among them.
        QTest::newRow("manual duplex split at barcode sheets")
            << "1 patch 3 blank 5 6 patch 4 blank 2" << 5
            << (manual + QStringList { "--split-on", "barcode" }) << QByteArray("\n") << "1 2 | 3 4 | 5 6"
            << QStringList { "page 3 is a separator sheet (barcode 'PATCHT'), not saved",
                   "page 8 is a separator sheet (barcode 'PATCHT'), not saved" };
        QTest::newRow("manual duplex split at blank sheets")
            << "1 2 blank 4 5 blank 3 blank" << 4 << (manual + QStringList { "--split-on", "blank" })
            << QByteArray("\n") << "1 2 3 | 4 5"
            << QStringList { "page 2 is blank (dark ratio 0.0",
                   "page 5 is a separator sheet (blank, dark ratio 0.0",
                   "page 6 is a separator sheet (blank, dark ratio 0.0" };
        QTest::newRow("duplex source split")
            << "1 2 patch blank 3 4" << 0 << QStringList { "--duplex", "device", "--split-on", "barcode" }
            << QByteArray() << "1 2 | 3 4" << QStringList { "page 4 is a separator sheet" };
        QTest::newRow("blank back dropped before a separator")
            << "1 blank patch blank 3 4" << 0
            << QStringList { "--duplex", "device", "--skip-blank", "--split-on", "barcode" } << QByteArray()
            << "1 | 3 4"
            << QStringList { "page 2 is blank (dark ratio 0.0",
                   "page 3 is a separator sheet (barcode 'PATCHT')",
                   "page 4 is a separator sheet (barcode 'PATCHT')" };
        QTest::newRow("blank back dropped before a kept page")
            << "1 3 5 6 blank 2" << 3 << (manual + QStringList { "--skip-blank" }) << QByteArray("\n")
            << "1 2 3 5 6" << QStringList { "page 4 is blank (dark ratio 0.0", "), not saved" };
        // A page without a sheet found is said so, numbered in reading order on two sides too.
        QTest::newRow("no sheet found on a page")
            << "1 blank 2" << 0 << QStringList { "--pages", "0", "--detect-document" } << QByteArray()
            << "-1 -1 -1" << QStringList { "page 2: no document found on the glass, saved whole" };
        QTest::newRow("no sheet found on a back")
            << "1 3 blank 2" << 2 << (manual + QStringList { "--detect-document" }) << QByteArray("\n")
            << "-1 -1 -1 -1" << QStringList { "page 4: no document found on the glass, saved whole" };
        QTest::newRow("blank back kept")
            << "1 3 5 6 faint 2" << 3 << (manual + QStringList { "--keep-blank" }) << QByteArray("\n")
            << "1 2 3 -1 5 6" << QStringList { "page 4 is blank (dark ratio 0.0", "kept for review" };
    }

    void scanStacks()
    {
        QFETCH(QString, stack);
        QFETCH(int, turnAfter);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QFETCH(QString, document);
        QFETCH(QStringList, messages);

        FaultBackend backend;
        QVERIFY(loadFeeder(backend, stack, turnAfter));
        QTemporaryDir dir;
        const QString out = dir.filePath("out/stack.pdf");
        const ProcessResult result = runTool(
            QStringList { "scan", "-d", backend.deviceName(), "--multipage", "-o", out } + options, input);
        const QString errors = QString::fromUtf8(result.standardError);
        QVERIFY2(result.exitCode == 0, qPrintable(errors));
        for (const QString& message : messages)
            QVERIFY2(errors.contains(message), qPrintable(errors));
        QCOMPARE(documentsWritten(dir.filePath("out"), "stack", dpi), document);
    }

    // The progress numbers the sides in the order they are scanned, the backs after the fronts,
    // however far post-processing lags behind the scan.
    void scanProgress_data()
    {
        QTest::addColumn<QString>("stack");
        QTest::addColumn<int>("turnAfter");
        QTest::addColumn<QStringList>("options");

        QTest::newRow("manual duplex") << "1 2 blank 4 5 blank 3 blank" << 4
                                       << QStringList { "--duplex", "manual", "--split-on", "blank" };
        QTest::newRow("duplex source")
            << "1 blank patch blank 3 4" << 0
            << QStringList { "--duplex", "device", "--skip-blank", "--split-on", "barcode" };
    }

    void scanProgress()
    {
        QFETCH(QString, stack);
        QFETCH(int, turnAfter);
        QFETCH(QStringList, options);

        FaultBackend backend;
        QVERIFY(loadFeeder(backend, stack, turnAfter));
        QTemporaryDir dir;
        const ProcessResult result = runTool(QStringList { "scan", "-d", backend.deviceName(), "--multipage",
                                                 "-o", dir.filePath("out/stack.pdf") }
                + options,
            "\n");
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        // Each page scanned ends with the bytes it brought.
        QStringList read;
        const QRegularExpression pageRead(
            QStringLiteral("^page (\\d+): \\d+ bytes$"), QRegularExpression::MultilineOption);
        for (auto match = pageRead.globalMatch(QString::fromUtf8(result.standardError)); match.hasNext();)
            read << match.next().captured(1);
        QStringList expected;
        for (int page = 1; page <= stack.split(' ').size(); ++page)
            expected << QString::number(page);
        QCOMPARE(read.join(' '), expected.join(' '));
    }

    void processStacks()
    {
        QFETCH(QString, stack);
        QFETCH(QStringList, options);
        QFETCH(QString, documents);
        QFETCH(QString, json);

        QTemporaryDir dir;
        const QStringList inputs = writeStack(dir, stack);
        QVERIFY(!inputs.isEmpty());
        const QString out = dir.filePath("out/letter.pdf");
        const ProcessResult result
            = runTool(QStringList { "process", "--multipage", "--json", "-o", out } + options + inputs);
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        QCOMPARE(jsonDocuments(result.standardOutput), json);
        QCOMPARE(documentsWritten(dir.filePath("out"), "letter", dpi), documents);
    }
};

QTEST_MAIN(TestCliStacks)
#include "tst_clistacks.moc"
