// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"
#include <VelorScan/device.h>
#include <VelorScan/scanprocess.h>
#include <VelorScan/simpledocumentsaver.h>

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace VelorScan;
using TestSupport::FaultBackend;

namespace {

constexpr int batchPages = 30;

// Every page of the batch has its own byte value, so a page whose memory was given to a later
// page shows it in every pixel.
uchar pageByte(int page) { return uchar(page * 8 + 3); }

QByteArray fillLines(int pages, int firstPage)
{
    QByteArray lines;
    for (int i = 0; i < pages; ++i)
        lines
            += "fill " + QByteArray::number(i + 1) + ' ' + QByteArray::number(pageByte(firstPage + i)) + '\n';
    return lines;
}

// Runs a scan process of pageCount pages on an open device; each page goes to onPage as it comes.
bool runProcess(Device* device, int pageCount, const std::function<void(const QImage&)>& onPage)
{
    std::unique_ptr<ScanProcess> process(ScanProcess::start(device, pageCount, false, nullptr));
    if (!process)
        return false;
    QObject::connect(
        process.get(), &ScanProcess::pageReady, [&](const QImage& image, int) { onPage(image); });
    QSignalSpy finished(process.get(), &ScanProcess::finished);
    return finished.wait(120000) && finished.first().first().value<ScanStatus>() == ScanStatus::Ok;
}

QImage comparable(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

} // namespace

// A feeder batch through the device, the scan process and a saver: the pages' memory comes from a
// pool and goes back to it, and none of that may show in a page.
class TestBatchPages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pagesEqualPagesScannedAlone_data();
    void pagesEqualPagesScannedAlone();
};

void TestBatchPages::pagesEqualPagesScannedAlone_data()
{
    QTest::addColumn<QByteArray>("frames");
    QTest::newRow("colour") << QByteArray("frame RGB 8 160 120 480 1\nchunk 7000\n");
    QTest::newRow("line art") << QByteArray("frame GRAY 1 150 100 19 1\n");
    // Grown as the lines come and cut to them at the end.
    QTest::newRow("unknown length") << QByteArray("frame GRAY 8 64 -1 64 1 20480\nchunk 3000\n");
    QTest::newRow("three-pass") << QByteArray(
        "frame RED 8 90 60 90 0\nframe GREEN 8 90 60 90 0\nframe BLUE 8 90 60 90 1\n");
    // Shorter than announced: the rows never sent are cut off.
    QTest::newRow("short pages") << QByteArray("frame GRAY 8 100 80 100 1 5000\n");
}

void TestBatchPages::pagesEqualPagesScannedAlone()
{
    QFETCH(QByteArray, frames);
    FaultBackend backend(
        frames + "pages " + QByteArray::number(batchPages) + '\n' + fillLines(batchPages, 1));

    // Each page scanned alone, on a device of its own.
    QList<QImage> alone;
    for (int page = 1; page <= batchPages; ++page) {
        QVERIFY(backend.setDescription(frames + fillLines(1, page)));
        Device device(backend.deviceName());
        QCOMPARE(device.open(), OpenStatus::Ok);
        QVERIFY(runProcess(&device, 1, [&](const QImage& image) { alone << image; }));
        QCOMPARE(alone.size(), page);
    }
    QVERIFY(backend.setDescription(
        frames + "pages " + QByteArray::number(batchPages) + '\n' + fillLines(batchPages, 1)));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    SimpleDocumentSaver saver;
    QVERIFY(saver.begin(QDir(folder.path()), QStringLiteral("page"), QStringLiteral("png"), false, 1, 1));
    QSignalSpy saved(&saver, &DocumentSaverBase::documentSaved);
    QSignalSpy failed(&saver, &DocumentSaverBase::errorOccurred);

    // Every other page is kept while later ones arrive; the others go as soon as the saver has
    // them, so their memory is reused for the pages after them.
    QList<QImage> kept;
    int number = 0;
    {
        Device device(backend.deviceName());
        QCOMPARE(device.open(), OpenStatus::Ok);
        QVERIFY(runProcess(&device, batchPages, [&](const QImage& image) {
            ++number;
            QVERIFY(saver.appendPage(image));
            if (number % 2 == 1)
                kept << image;
        }));
    }
    QCOMPARE(number, batchPages);
    saver.end();
    QVERIFY(saved.count() == 1 || saved.wait(120000));
    QCOMPARE(failed.count(), 0);

    for (int i = 0; i < kept.size(); ++i) {
        const int page = 2 * i + 1;
        QVERIFY2(kept[i] == alone[page - 1], qPrintable(QStringLiteral("kept page %1").arg(page)));
    }
    for (int page = 1; page <= batchPages; ++page) {
        const QImage file(QDir(folder.path()).filePath(QStringLiteral("page_%1.png").arg(page)));
        QVERIFY2(!file.isNull(), qPrintable(QStringLiteral("page %1 not saved").arg(page)));
        QVERIFY2(comparable(file) == comparable(alone[page - 1]),
            qPrintable(QStringLiteral("saved page %1").arg(page)));
    }
}

QTEST_GUILESS_MAIN(TestBatchPages)
#include "tst_batchpages.moc"
