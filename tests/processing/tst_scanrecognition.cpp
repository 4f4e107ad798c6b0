// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"
#include "textpage.h"
#include <VelorScan/device.h>
#include <VelorScan/pageprocessor.h>
#include <VelorScan/postprocessdata.h>
#include <VelorScan/scanprocess.h>
#include <VelorScan/textrecognizer.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace VelorScan;
using namespace TestSupport;

namespace {

// One sheet of the feeder: its text (empty for a sheet without any) and how it lies.
struct Sheet
{
    QString text;
    int lying = 0; // degrees turned clockwise
};

QImage sheetImage(const Sheet& sheet)
{
    TextPageLayout layout;
    layout.text = sheet.text;
    layout.pointSize = 12;
    // Longer texts make taller pages, which take longer to read: later pages overtake earlier ones.
    layout.size = QSize(1240, 450 + int(sheet.text.size()) * 5 / 2);
    return TextRecognizer::turned(drawTextPage(layout), sheet.lying);
}

// The feeder's description: every sheet a grey page of its own.
QByteArray feederDescription(const QVector<Sheet>& sheets, const QString& folder)
{
    QByteArray description = "option resolution type INT ; unit DPI ; value 300\n";
    for (int i = 0; i < sheets.size(); ++i) {
        const QString name = QStringLiteral("sheet%1.pgm").arg(i + 1);
        if (!sheetImage(sheets.at(i)).save(QDir(folder).filePath(name), "PGM"))
            return QByteArray();
        description += "page_image " + QByteArray::number(i + 1) + ' ' + name.toLatin1() + '\n';
    }
    return description + "pages " + QByteArray::number(sheets.size()) + '\n';
}

struct Run
{
    QList<ProcessedPage> pages;
    QList<ScanStatus> finished;
    QList<ScanStatus> processingFinished;
    QString errorString;
};

Run scan(const QString& deviceName, const PostProcessData& data)
{
    Run run;
    Device device(deviceName);
    if (device.open() != OpenStatus::Ok)
        return run;
    std::unique_ptr<ScanProcess> process(ScanProcess::start(&device, 0, false, &data));
    QObject::connect(
        process.get(), &ScanProcess::pageProcessed, [&](const ProcessedPage& page) { run.pages << page; });
    QObject::connect(
        process.get(), &ScanProcess::finished, [&](ScanStatus status) { run.finished << status; });
    QSignalSpy done(process.get(), &ScanProcess::processingFinished);
    if (done.wait(240000))
        run.processingFinished << done.first().first().value<ScanStatus>();
    run.errorString = process->errorString();
    process.reset();
    device.close();
    return run;
}

// Every sheet once, in order, upright, with its own text and nothing of another sheet's.
void checkPages(const QList<ProcessedPage>& pages, const QVector<Sheet>& sheets)
{
    QCOMPARE(pages.size(), sheets.size());
    for (int i = 0; i < sheets.size(); ++i) {
        const ProcessedPage& page = pages.at(i);
        QCOMPARE(page.number, i + 1);
        if (i > 0)
            QCOMPARE(page.uid, pages.at(i - 1).uid + 1);
        QCOMPARE(page.outcome, PageOutcome::Processed);
        QCOMPARE(page.text.languages, QStringLiteral("eng"));
        const QStringList got = textWords(page.text.plainText());
        if (sheets.at(i).text.isEmpty()) {
            QVERIFY2(got.isEmpty(), qPrintable(got.join(QLatin1Char(' '))));
            QCOMPARE(page.rotation, 0);
            continue;
        }
        QCOMPARE(page.rotation, (360 - sheets.at(i).lying) % 360);
        QVERIFY(page.rotation == 0 || page.orientationConfidence > 2);
        QCOMPARE(page.image, sheetImage({ sheets.at(i).text, 0 }));
        const double recall = orderedWordRecall(textWords(sheets.at(i).text), got);
        QVERIFY2(recall >= 0.97, qPrintable(QStringLiteral("page %1: recall %2").arg(i + 1).arg(recall)));
        for (int other = 0; other < sheets.size(); ++other) {
            if (other != i && !sheets.at(other).text.isEmpty())
                QVERIFY(orderedWordRecall(textWords(sheets.at(other).text), got) < 0.5);
        }
    }
}

// Under a sanitizer every allocation of the engines is tracked: three sheets, still one engine
// each at once, with a page on its side and one without text.
QVector<Sheet> feederSheets()
{
    const QStringList english = englishParagraphs();
    if (qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED"))
        return { { english.at(2), 0 }, { english.at(3), 90 }, { QString(), 0 } };
    return { { english.mid(0, 2).join(QStringLiteral("\n\n")), 0 }, { english.at(2), 0 },
        { english.at(3), 90 }, { QString(), 0 }, { english.at(4), 180 } };
}

PostProcessData readingData()
{
    PostProcessData data;
    data.recognizeText = true;
    data.correctOrientation = true;
    data.recognitionThreads = 3;
    return data;
}

} // namespace

class TestScanRecognition : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A feeder of text pages read on several engines at once: every page once, in scan order,
    // upright, with its own text and nothing of another page's.
    void feederBatch()
    {
        const QVector<Sheet> sheets = feederSheets();
        FaultBackend backend;
        const QByteArray description = feederDescription(sheets, QFileInfo(backend.configPath()).path());
        QVERIFY(!description.isEmpty());
        QVERIFY(backend.setDescription(description));

        const Run run = scan(backend.deviceName(), readingData());
        QCOMPARE(run.processingFinished, QList<ScanStatus> { NoDocuments });
        QCOMPARE(run.finished, QList<ScanStatus> { NoDocuments });
        checkPages(run.pages, sheets);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(run.pages.last().pending, 0);
    }

    // Pages from files on the same road: in the order added, each with its own text, the
    // memory limit letting only two pages wait at a time.
    void pagesFromFiles()
    {
        const QVector<Sheet> sheets = feederSheets();
        PostProcessData data = readingData();
        data.queueMemoryLimit = 2 * sheetImage(sheets.first()).sizeInBytes();
        PageProcessor processor(data);
        QString error;
        QVERIFY2(processor.checkReady(&error), qPrintable(error));
        for (int i = 0; i < sheets.size(); ++i)
            processor.addPage(sheetImage(sheets.at(i)), 40 + i);
        const QVector<ProcessedPage> pages = processor.finish();
        checkPages(QList<ProcessedPage>(pages.cbegin(), pages.cend()), sheets);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(pages.first().uid, 40);
        QVERIFY(processor.finish().isEmpty());
    }

    void notReady_data()
    {
        QTest::addColumn<QString>("languages");
        QTest::addColumn<QStringList>("named");
        QTest::newRow("missing language") << QStringLiteral(
            "qqq") << QStringList { QStringLiteral("qqq"), QStringLiteral("tesseract-ocr-qqq") };
        QTest::newRow("one of two missing")
            << QStringLiteral("eng+zzz") << QStringList { QStringLiteral("tesseract-ocr-zzz") };
    }

    // Recognition that cannot run fails the process with a message before any page is scanned.
    void notReady()
    {
        QFETCH(QString, languages);
        QFETCH(QStringList, named);
        FaultBackend backend("pages 3\n");
        PostProcessData data;
        data.recognizeText = true;
        data.textLanguages = languages;
        const Run run = scan(backend.deviceName(), data);
        QCOMPARE(run.finished, QList<ScanStatus> { Failed });
        QCOMPARE(run.processingFinished, QList<ScanStatus> { Failed });
        QVERIFY(run.pages.isEmpty());
        for (const QString& name : named)
            QVERIFY2(run.errorString.contains(name), qPrintable(run.errorString));
        QCOMPARE(backend.count(QStringLiteral("start")), 0);
    }
};

QTEST_MAIN(TestScanRecognition)
#include "tst_scanrecognition.moc"
