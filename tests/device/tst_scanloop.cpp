// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"
#include "testbackendsettings.h"
#include "testsupport.h"
#include <VelorScan/defaultdocumentwriterfactory.h>
#include <VelorScan/device.h>

#include <KLocalizedString>

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sane/sane.h>

#include <cstring>
#include <memory>

using namespace VelorScan;
using TestSupport::FaultBackend;

namespace {

const QString testDevice = QStringLiteral("test:0");

QString statusName(ScanStatus status)
{
    QString text;
    QDebug(&text).noquote().nospace() << status;
    return text;
}

// The signals of one device's scans in the order they arrived on the test's thread.
class ScanRecorder : public QObject
{
public:
    explicit ScanRecorder(Device* device)
        : m_device(device)
    {
        connect(device, &Device::scanStarted, this, [this](ScanStatus status, const QString& text) {
            events << QStringLiteral("started ") + statusName(status) + QLatin1Char(' ') + text;
        });
        connect(device, &Device::scanProgress, this, [this](int received, int expected) {
            events << QStringLiteral("progress %1 %2").arg(received).arg(expected);
            progress << qMakePair(received, expected);
        });
        connect(device, &Device::scanFinished, this, [this](ScanStatus status, const QImage& image) {
            events << QStringLiteral("finished ") + statusName(status);
            statuses << status;
            images << image;
            scanningWhenFinished << m_device->isScanning();
            errorStrings << m_device->errorString();
        });
    }

    /// Waits for the next scanFinished; false after the time limit.
    bool waitFinished(int timeoutMs = 60000)
    {
        const int before = statuses.size();
        return QTest::qWaitFor([&] { return statuses.size() > before; }, timeoutMs);
    }

    bool waitProgress(int timeoutMs = 60000)
    {
        const int before = progress.size();
        return QTest::qWaitFor([&] { return progress.size() > before; }, timeoutMs);
    }

    QStringList startedEvents() const
    {
        QStringList started;
        for (const QString& event : events) {
            if (event.startsWith(QLatin1String("started ")))
                started << event;
        }
        return started;
    }

    QStringList events;
    QList<QPair<int, int>> progress;
    QList<ScanStatus> statuses;
    QList<QImage> images;
    QList<bool> scanningWhenFinished;
    QStringList errorStrings;

private:
    Device* m_device;
};

// A device of the fault backend and the recorder of its scans; open() opens it and forgets
// the calls of the opening, so that the backend's calls are those of what the test does.
struct FaultScan
{
    explicit FaultScan(const QByteArray& description)
        : backend(description)
        , device(backend.deviceName())
        , recorder(&device)
    { }

    bool open()
    {
        const bool opened = device.open() == OpenStatus::Ok;
        backend.clearCalls();
        return opened;
    }

    FaultBackend backend;
    Device device;
    ScanRecorder recorder;
};

// Byte i of frame f on page p as the fault backend sends it.
uchar faultByte(qint64 i, int frame, int page = 1) { return uchar((i * 7 + frame + 13 * (page - 1)) & 0xff); }

QStringList repeated(int count, const QString& text)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << text;
    return list;
}

QStringList words(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool openTestDevice(Device& device, const QStringList& settings, QString* error)
{
    if (device.open(testDevice) != OpenStatus::Ok) {
        *error = QStringLiteral("open failed: ") + device.errorString();
        return false;
    }
    return applySettings(device, testBackendDefaults() + settings, error);
}

// A scan caught in the middle on any machine: the first line arrives, and the next read waits
// until the scan is cancelled (the device does so from another thread a second after a cancel
// request that the loop cannot act on), then brings its line all the same.
const QByteArray heldFaultScan = "frame GRAY 8 64 64 64 1\nchunk 64\nread_hold 0 64\n";
// The held read has begun to wait.
bool waitHeld(const FaultBackend& backend)
{
    return QTest::qWaitFor([&] { return backend.count(QStringLiteral("hold")) == 1; }, 60000);
}
// The test backend pauses after every 64 KiB it hands to its pipe; at 200 dpi a page takes
// several of those pauses, read in chunks of 4 KiB.
const QStringList slowTestScan = settingList(
    "resolution=200|read-limit=yes|read-limit-size=4096|read-delay=yes|read-delay-duration=100000");

} // namespace

class TestScanLoop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void signalContract_data();
    void signalContract();
    void readStatus_data();
    void readStatus();
    void readStatusCancelsDevice_data();
    void readStatusCancelsDevice();
    void statusTextIsTranslated();
    void faultScans_data();
    void faultScans();
    void cancelDuringRead();
    void cancelDuringReadCallsSaneCancelOnce();
    void frameEndWhileCancellingIsCancelled();
    void startWhileScanning();
    void startOnClosedDevice();
    void closeDuringScan();
    void destroyDuringScan();
    void imageMutexGuardsTheImage();
    void feederPagesUntilEmpty();
    void feederPagesWithoutCancelBetween();
    void isScanningUntilFinishedIsDelivered();
    void progressReportsAreMerged();
    void stalledScans_data();
    void stalledScans();
    void busyDevice_data();
    void busyDevice();
    void readerSeesWhiteWhereNoDataCame();
    void imageLockCountsHolders_data();
    void imageLockCountsHolders();
    void closedScanReportsBeforeNextScan();
    void closeWithQueuedScan();
    void idleCancel();
    void imageLockAcrossClose();
    void imageLockHeldWhileClosingAScan();
    void scanImageLockerOutlivesDevice();
    void reloadRefusedWhileScanning();
    void pageCarriesResolution_data();
    void pageCarriesResolution();
    void pdfPageHasTheScannedSize();

private:
    void readStatusRows();
};

void TestScanLoop::signalContract_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("expectedBytes");
    QTest::addColumn<QSize>("size");

    // 80 x 100 mm at 50 dpi: 157 x 196 pixels; a hand-scanner is 11 cm wide and 334 lines long.
    QTest::newRow("gray8") << settingList("read-limit=yes|read-limit-size=4000") << 1 << 157 * 196
                           << QSize(157, 196);
    QTest::newRow("three-pass") << settingList(
        "mode=Color|three-pass=yes|read-limit=yes|read-limit-size=9999")
                                << 3 << 3 * 157 * 196 << QSize(157, 196);
    QTest::newRow("unknown length") << settingList("hand-scanner=yes") << 1 << 0 << QSize(216, 334);
}

void TestScanLoop::signalContract()
{
    QFETCH(QStringList, settings);
    QFETCH(int, frames);
    QFETCH(int, expectedBytes);
    QFETCH(QSize, size);

    Device device;
    QString error;
    QVERIFY2(openTestDevice(device, settings, &error), qPrintable(error));
    ScanRecorder recorder(&device);
    QVERIFY(device.startScan());
    QVERIFY(device.isScanning());
    QVERIFY(recorder.waitFinished());
    TestSupport::waitForNothingMore(); // nothing may follow finished

    QCOMPARE(recorder.events.first(), QStringLiteral("started Ok "));
    QCOMPARE(recorder.events.last(), QStringLiteral("finished Ok"));
    QCOMPARE(recorder.startedEvents(), repeated(frames, QStringLiteral("started Ok ")));
    QCOMPARE(recorder.statuses.size(), 1);
    QCOMPARE(recorder.scanningWhenFinished, QList<bool> { false });
    QVERIFY(recorder.errorStrings.first().isEmpty());

    // Progress counted over all frames, rising (reports waiting together are merged).
    QVERIFY(!recorder.progress.isEmpty());
    int last = 0;
    for (const auto& p : recorder.progress) {
        QVERIFY(p.first > last);
        QCOMPARE(p.second, expectedBytes);
        last = p.first;
    }
    const int lineBytes = size.width();
    QCOMPARE(last, frames * lineBytes * size.height());

    const QImage image = recorder.images.first();
    QCOMPARE(image.size(), size);
    QCOMPARE(device.scanImage(), image);
}

void TestScanLoop::readStatusRows()
{
    QTest::addColumn<QByteArray>("saneName");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    const auto row = [](const char* name, ScanStatus status, const char* text) {
        QTest::newRow(name) << QByteArray(name) << int(status) << QString::fromLatin1(text);
    };
    row("JAMMED", Jammed, "Document feeder jammed");
    row("NO_DOCS", NoDocuments, "Document feeder out of documents");
    row("COVER_OPEN", CoverOpen, "Scanner cover is open");
    row("IO_ERROR", Failed, "Error during device I/O");
    row("ACCESS_DENIED", AccessDenied, "Access to resource has been denied");
    row("NO_MEM", Failed, "Out of memory");
    row("DEVICE_BUSY", Failed, "Device busy");
    row("INVAL", Failed, "Invalid argument");
    row("UNSUPPORTED", Failed, "Operation not supported");
    row("CANCELLED", Cancelled, "");
}

void TestScanLoop::readStatus_data() { readStatusRows(); }

// The status the test backend returns from every sane_read ends the scan after a good start.
void TestScanLoop::readStatus()
{
    QFETCH(QByteArray, saneName);
    QFETCH(int, status);
    QFETCH(QString, text);

    Device device;
    QString error;
    QVERIFY2(
        openTestDevice(device,
            { QStringLiteral("read-return-value=SANE_STATUS_") + QString::fromLatin1(saneName) }, &error),
        qPrintable(error));
    ScanRecorder recorder(&device);
    QVERIFY(device.startScan());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.events,
        QStringList(
            { QStringLiteral("started Ok "), QStringLiteral("finished ") + statusName(ScanStatus(status)) }));
    QCOMPARE(recorder.errorStrings.first(), text);
    QCOMPARE(device.errorString(), text);
    QVERIFY(!device.isScanning());
}

void TestScanLoop::readStatusCancelsDevice_data() { readStatusRows(); }

// The same statuses from the fault backend, whose call log shows sane_cancel after the read.
void TestScanLoop::readStatusCancelsDevice()
{
    QFETCH(QByteArray, saneName);
    QFETCH(int, status);
    QFETCH(QString, text);

    FaultScan scan("frame GRAY 8 16 4 16 1\nchunk 16\nread_status 0 2 " + saneName);
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QVERIFY(scan.recorder.waitFinished());
    QCOMPARE(scan.recorder.statuses.first(), ScanStatus(status));
    QCOMPARE(scan.recorder.errorStrings.first(), text);
    QCOMPARE(scan.backend.calls(), words("start get_parameters read read cancel"));
    // What came before the failure stays in the image, which is not cropped.
    const QImage image = scan.recorder.images.first();
    QCOMPARE(image.size(), QSize(16, 4));
    QCOMPARE(image.pixelColor(15, 0).red(), int(faultByte(15, 0)));
    QCOMPARE(image.pixelColor(0, 1).red(), 0xff);
}

void TestScanLoop::statusTextIsTranslated()
{
    KLocalizedString::setLanguages({ QStringLiteral("de") });
    Device device;
    QString error;
    QVERIFY2(openTestDevice(device, { QStringLiteral("read-return-value=SANE_STATUS_JAMMED") }, &error),
        qPrintable(error));
    ScanRecorder recorder(&device);
    QVERIFY(device.startScan());
    QVERIFY(recorder.waitFinished());
    KLocalizedString::clearLanguages();
    QCOMPARE(recorder.statuses.first(), Jammed);
    // From the German catalogue of sane-backends that Debian ships.
    QCOMPARE(recorder.errorStrings.first(), QStringLiteral("Dokumenteneinzug blockiert"));
}

void TestScanLoop::faultScans_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("started");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("pixels");

    const QString invalid = QStringLiteral("Invalid image data");
    const QStringList once { QStringLiteral("started Ok ") };
    const QStringList thrice = repeated(3, QStringLiteral("started Ok "));

    QTest::newRow("green frame wider than red")
        << QByteArray("frame RED 8 20 10 20 0\nframe GREEN 8 21 10 21 0\nframe BLUE 8 20 10 20 1")
        << int(Failed) << invalid << repeated(2, QStringLiteral("started Ok ")) << QSize(20, 10) << QString();
    QTest::newRow("blue frame shorter than red")
        << QByteArray("frame RED 8 20 10 20 0\nframe GREEN 8 20 10 20 0\nframe BLUE 8 20 9 20 1")
        << int(Failed) << invalid << thrice << QSize(20, 10) << QString();
    QTest::newRow("rgb depth 1") << QByteArray("frame RGB 1 16 4 6 1") << int(Failed) << invalid << once
                                 << QSize(0, 0) << QString();
    QTest::newRow("gray depth 2") << QByteArray("frame GRAY 2 16 4 4 1") << int(Failed) << invalid << once
                                  << QSize(0, 0) << QString();
    QTest::newRow("unknown frame format")
        << QByteArray("frame 9 8 16 4 16 1") << int(Failed) << invalid << once << QSize(0, 0) << QString();
    // Numbers no scanner sends fail the scan before gigabytes are allocated for them.
    QTest::newRow("line of 2^31 pixels")
        << QByteArray("frame GRAY 8 2147483647 1 2147483647 1 16") << int(Failed)
        << QStringLiteral("Invalid image data: no scanner sends a frame of 2147483647 pixels per line")
        << once << QSize(0, 0) << QString();
    QTest::newRow("page of 2^30 lines")
        << QByteArray("frame GRAY 8 16 1073741824 16 1 16") << int(Failed)
        << QStringLiteral("Invalid image data: no scanner sends a frame of 1073741824 lines") << once
        << QSize(0, 0) << QString();
    QTest::newRow("negative line length")
        << QByteArray("frame GRAY 8 16 4 -16 1 16") << int(Failed)
        << QStringLiteral("Invalid image data: no scanner sends a frame of -16 bytes per line") << once
        << QSize(0, 0) << QString();
    QTest::newRow("frame without data") << QByteArray("frame GRAY 8 16 4 16 1 0") << int(Failed) << invalid
                                        << once << QSize(0, 0) << QString();
    QTest::newRow("start fails") << QByteArray("start_status IO_ERROR") << int(Failed)
                                 << QStringLiteral("Error during device I/O")
                                 << QStringList { QStringLiteral("started Failed Error during device I/O") }
                                 << QSize(0, 0) << QString();
    QTest::newRow("start cancelled") << QByteArray("start_status CANCELLED") << int(Cancelled) << QString()
                                     << QStringList { QStringLiteral("started Cancelled ") } << QSize(0, 0)
                                     << QString();
    QTest::newRow("start finds no documents")
        << QByteArray("start_status NO_DOCS") << int(NoDocuments)
        << QStringLiteral("Document feeder out of documents")
        << QStringList { QStringLiteral("started NoDocuments Document feeder out of documents") }
        << QSize(0, 0) << QString();
    QTest::newRow("second frame start jams")
        << QByteArray("frame RED 8 20 10 20 0\nframe GREEN 8 20 10 20 0\nframe BLUE 8 20 10 20 1\n"
                      "start_status JAMMED 2")
        << int(Jammed) << QStringLiteral("Document feeder jammed")
        << QStringList { QStringLiteral("started Ok "),
               QStringLiteral("started Jammed Document feeder jammed") }
        << QSize(20, 10) << QString();
    QTest::newRow("parameters fail") << QByteArray("params_status IO_ERROR") << int(Failed)
                                     << QStringLiteral("Error during device I/O") << once << QSize(0, 0)
                                     << QString();
    QTest::newRow("parameters cancelled") << QByteArray("params_status CANCELLED") << int(Cancelled)
                                          << QString() << once << QSize(0, 0) << QString();
    QTest::newRow("unknown read status")
        << QByteArray("read_status 0 1 42") << int(Failed)
        << QString::fromLatin1(sane_strstatus(SANE_Status(42))) << once << QSize(16, 4) << QString();

    QTest::newRow("gray8 16x4") << QByteArray("frame GRAY 8 16 4 16 1\nchunk 5") << int(Ok) << QString()
                                << once << QSize(16, 4) << QStringLiteral("gray");
    QTest::newRow("unknown length grows")
        << QByteArray("frame GRAY 8 100 -1 100 1 25000\nchunk 3000") << int(Ok) << QString() << once
        << QSize(100, 250) << QStringLiteral("gray");
    QTest::newRow("frame ends early")
        << QByteArray("frame GRAY 8 16 4 16 1\nchunk 16\nread_status 0 3 EOF") << int(Ok) << QString() << once
        << QSize(16, 2) << QStringLiteral("gray");
    QTest::newRow("empty reads go on")
        << QByteArray("frame GRAY 8 16 4 16 1\nchunk 16\nread_status 0 2 GOOD") << int(Ok) << QString()
        << once << QSize(16, 4) << QStringLiteral("gray");
    QTest::newRow("padded lines") << QByteArray("frame GRAY 8 10 4 13 1\nchunk 6") << int(Ok) << QString()
                                  << once << QSize(10, 4) << QStringLiteral("gray padded 13");
    QTest::newRow("rgb8") << QByteArray("frame RGB 8 10 5 30 1\nchunk 7") << int(Ok) << QString() << once
                          << QSize(10, 5) << QStringLiteral("rgb8");
    QTest::newRow("three-pass 8") << QByteArray("frame RED 8 20 10 20 0\nframe GREEN 8 20 10 20 0\n"
                                                "frame BLUE 8 20 10 20 1\nchunk 7")
                                  << int(Ok) << QString() << thrice << QSize(20, 10)
                                  << QStringLiteral("three-pass 8");
    QTest::newRow("three-pass 16") << QByteArray("frame RED 16 10 5 20 0\nframe GREEN 16 10 5 20 0\n"
                                                 "frame BLUE 16 10 5 20 1\nchunk 3")
                                   << int(Ok) << QString() << thrice << QSize(10, 5)
                                   << QStringLiteral("three-pass 16");
    QTest::newRow("three-pass unknown length")
        << QByteArray("frame RED 8 10 -1 10 0 250\nframe GREEN 8 10 -1 10 0 250\nframe BLUE 8 10 -1 10 1 250")
        << int(Ok) << QString() << thrice << QSize(10, 25) << QStringLiteral("three-pass 8");
}

// Cases the test backend cannot produce: the fault backend describes the frames and failures.
void TestScanLoop::faultScans()
{
    QFETCH(QByteArray, description);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QStringList, started);
    QFETCH(QSize, size);
    QFETCH(QString, pixels);

    FaultScan scan(description);
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QVERIFY(scan.recorder.waitFinished());
    TestSupport::waitForNothingMore();

    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { ScanStatus(status) });
    QCOMPARE(scan.recorder.errorStrings.first(), text);
    QCOMPARE(scan.recorder.startedEvents(), started);
    QCOMPARE(scan.recorder.events.last(), QStringLiteral("finished ") + statusName(ScanStatus(status)));
    // Every scan that does not end well cancels the device, a good one leaves it for the next page.
    QCOMPARE(scan.backend.calls().last() == QLatin1String("cancel"), status != Ok);
    QCOMPARE(scan.backend.count(QStringLiteral("cancel")), status != Ok ? 1 : 0);

    const QImage image = scan.recorder.images.first();
    QCOMPARE(image.size(), size);
    if (pixels.isEmpty())
        return;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            QRgb want = 0;
            if (pixels.startsWith(QLatin1String("gray"))) {
                const int stride = pixels.contains(QLatin1String("padded"))
                    ? pixels.section(QLatin1Char(' '), 2).toInt()
                    : size.width();
                const int v = faultByte(qint64(y) * stride + x, 0);
                want = qRgb(v, v, v);
            } else if (pixels == QLatin1String("rgb8")) {
                const qint64 i = (qint64(y) * size.width() + x) * 3;
                want = qRgb(faultByte(i, 0), faultByte(i + 1, 0), faultByte(i + 2, 0));
            } else if (pixels == QLatin1String("three-pass 8")) {
                const qint64 i = qint64(y) * size.width() + x;
                want = qRgb(faultByte(i, 0), faultByte(i, 1), faultByte(i, 2));
            } else {
                const qint64 i = (qint64(y) * size.width() + x) * 2;
                const auto channel
                    = [&](int frame) { return faultByte(i, frame) | (faultByte(i + 1, frame) << 8); };
                const QRgba64 got = reinterpret_cast<const QRgba64*>(image.constScanLine(y))[x];
                QCOMPARE(image.format(), QImage::Format_RGBX64);
                if (got.red() != channel(0) || got.green() != channel(1) || got.blue() != channel(2)
                    || got.alpha() != 0xffff)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) differs").arg(x).arg(y)));
                continue;
            }
            if (image.pixel(x, y) != want)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(image.pixel(x, y), 0, 16)
                                     .arg(want, 0, 16)));
        }
    }
}

void TestScanLoop::cancelDuringRead()
{
    Device device;
    QString error;
    QVERIFY2(openTestDevice(device, slowTestScan, &error), qPrintable(error));
    ScanRecorder recorder(&device);
    QVERIFY(device.startScan());
    QVERIFY(recorder.waitProgress());
    device.cancelScan();
    QVERIFY(recorder.waitFinished());
    TestSupport::waitForNothingMore();
    QCOMPARE(recorder.statuses, QList<ScanStatus> { Cancelled });
    QCOMPARE(recorder.events.last(), QStringLiteral("finished Cancelled"));
    QVERIFY(recorder.errorStrings.first().isEmpty());
    QVERIFY(!device.isScanning());
    // The device is ready for the next scan.
    QVERIFY(applySettings(device, settingList("read-delay=no|read-limit=no|resolution=50"), &error));
    QVERIFY(device.startScan());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.statuses.last(), Ok);
    QCOMPARE(recorder.images.last().size(), QSize(157, 196));
}

void TestScanLoop::cancelDuringReadCallsSaneCancelOnce()
{
    FaultScan scan(heldFaultScan);
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QVERIFY(waitHeld(scan.backend));
    scan.device.cancelScan();
    scan.device.cancelScan(); // a second request changes nothing
    QVERIFY(scan.recorder.waitFinished());
    TestSupport::waitForNothingMore();
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Cancelled });
    // The held read is freed by the device's cancel from another thread; the loop, back from
    // it, cancels once as it ends and reads no more.
    QCOMPARE(scan.backend.calls(), words("start get_parameters read read hold cancel cancel"));
}

// The last read returns EOF while a cancellation is pending: the caller asked to stop, so the
// scan is not a good page.
void TestScanLoop::frameEndWhileCancellingIsCancelled()
{
    // The first read brings the whole frame; the second, which answers EOF, waits until the
    // device cancels from another thread (a second after the request).
    FaultScan scan("frame GRAY 8 16 4 16 1\nread_hold 0 64");
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QVERIFY(waitHeld(scan.backend));
    scan.device.cancelScan();
    QVERIFY(scan.recorder.waitFinished());
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Cancelled });
    QVERIFY(scan.recorder.errorStrings.first().isEmpty());
    QCOMPARE(scan.backend.calls(), words("start get_parameters read read hold cancel cancel"));
}

void TestScanLoop::startWhileScanning()
{
    FaultScan scan(heldFaultScan);
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QVERIFY(!scan.device.startScan());
    QVERIFY(scan.recorder.waitProgress());
    QVERIFY(waitHeld(scan.backend));
    QVERIFY(scan.device.isScanning());
    QVERIFY(!scan.device.startScan());
    scan.device.cancelScan();
    QVERIFY(scan.recorder.waitFinished());
    TestSupport::waitForNothingMore();
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Cancelled });
    QCOMPARE(scan.recorder.startedEvents().size(), 1);
    QCOMPARE(scan.recorder.images.first().size(), QSize(64, 64));
    QCOMPARE(scan.backend.count(QStringLiteral("start")), 1);
}

void TestScanLoop::startOnClosedDevice()
{
    Device device(testDevice);
    QVERIFY(!device.startScan());
    QVERIFY(!device.isScanning());
    device.cancelScan();
    QVERIFY(device.scanImage().isNull());
}

void TestScanLoop::closeDuringScan()
{
    FaultScan scan(heldFaultScan);
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QVERIFY(waitHeld(scan.backend));
    scan.device.close();
    QVERIFY(!scan.device.isOpen());
    QVERIFY(!scan.device.isScanning());
    // The worker has stopped: SANE saw the scan cancelled and the device closed, nothing after.
    const QStringList calls = scan.backend.calls();
    QCOMPARE(calls.last(), QStringLiteral("close"));
    QVERIFY(calls.indexOf(QStringLiteral("cancel")) > calls.lastIndexOf(QStringLiteral("read")));
    QVERIFY(scan.recorder.statuses.isEmpty());
    QVERIFY(scan.recorder.waitFinished());
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Cancelled });
    TestSupport::waitForNothingMore();
    QCOMPARE(scan.backend.calls(), calls);
    QCOMPARE(scan.recorder.statuses.size(), 1);
}

void TestScanLoop::destroyDuringScan()
{
    FaultBackend backend(heldFaultScan);
    int finished = 0;
    QPointer<Device> device = new Device(backend.deviceName());
    QCOMPARE(device->open(), OpenStatus::Ok);
    connect(device.data(), &Device::scanFinished, this, [&] { ++finished; });
    QVERIFY(device->startScan());
    QVERIFY(waitHeld(backend));
    delete device.data();
    QVERIFY(device.isNull());
    TestSupport::waitForNothingMore();
    QCOMPARE(finished, 0);
    const QStringList calls = backend.calls();
    QCOMPARE(calls.last(), QStringLiteral("close"));
    QVERIFY(calls.contains(QStringLiteral("cancel")));
}

void TestScanLoop::imageMutexGuardsTheImage()
{
    // A growing image (length unknown) read slowly, so that the loop is busy while we look.
    Device device;
    QString error;
    QVERIFY2(openTestDevice(device,
                 settingList("resolution=100|read-limit=yes|read-limit-size=4096|read-delay=yes|"
                             "read-delay-duration=200000|hand-scanner=yes|test-picture=Color pattern"),
                 &error),
        qPrintable(error));
    ScanRecorder recorder(&device);
    struct Snapshot
    {
        QImage image;
        int received;
    };
    QList<Snapshot> snapshots;
    bool holding = false; // the mutex is not recursive
    int chunks = 0;
    connect(&device, &Device::scanProgress, this, [&](int received) {
        // Every eighth chunk is enough to catch the image while it grows, and keeps the
        // copies cheap under the thread sanitizer.
        if (holding || chunks++ % 8 != 0)
            return;
        device.lockScanImage();
        snapshots.append({ device.scanImage().copy(), received });
        device.unlockScanImage();
    });
    QVERIFY(device.startScan());
    QVERIFY(recorder.waitProgress());

    // While the lock is held the loop cannot touch the image. (The copies are dropped at once:
    // a copy kept alive would make the loop detach the image at its next chunk.)
    bool same = false;
    {
        device.lockScanImage();
        holding = true;
        const QImage before = device.scanImage();
        TestSupport::waitForNothingMore(300);
        const QImage after = device.scanImage();
        same = before.constBits() == after.constBits() && before == after;
        holding = false;
        device.unlockScanImage();
    }
    QVERIFY(same);

    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.statuses.first(), Ok);
    const QImage final = recorder.images.first();
    const int width = final.width();
    // A hand-scanner is 11 cm wide: 433 pixels at 100 dpi.
    QCOMPARE(width, 433);
    QVERIFY(snapshots.size() > 2);
    for (const Snapshot& s : snapshots) {
        if (s.image.isNull())
            continue;
        QCOMPARE(s.image.width(), width);
        // The image grows in squares of its width while the length is unknown.
        if (s.image.height() != final.height())
            QCOMPARE(s.image.height() % width, 0);
        // Every line received before the lock was taken is there, exactly as in the final page,
        // and what lies beyond the page is still the white fill.
        const int lines = s.received / width;
        for (int y = 0; y < qMin(lines, s.image.height()); ++y) {
            if (std::memcmp(s.image.constScanLine(y), final.constScanLine(y), size_t(width)) != 0)
                QFAIL(qPrintable(
                    QStringLiteral("line %1 of a snapshot after %2 bytes differs").arg(y).arg(s.received)));
        }
        for (int y = final.height(); y < s.image.height(); ++y) {
            const QByteArray line(reinterpret_cast<const char*>(s.image.constScanLine(y)), width);
            QCOMPARE(line, QByteArray(width, '\xff'));
        }
    }
}

void TestScanLoop::feederPagesUntilEmpty()
{
    Device device;
    QString error;
    QVERIFY2(openTestDevice(device, { QStringLiteral("source=Automatic Document Feeder") }, &error),
        qPrintable(error));
    ScanRecorder recorder(&device);
    for (int page = 1; page <= 10; ++page) {
        QVERIFY(device.startScan());
        QVERIFY(recorder.waitFinished());
        QCOMPARE(recorder.statuses.last(), Ok);
        QCOMPARE(recorder.images.last().size(), QSize(157, 196));
    }
    QVERIFY(device.startScan());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.statuses.last(), NoDocuments);
    QCOMPARE(recorder.startedEvents().last(),
        QStringLiteral("started NoDocuments Document feeder out of documents"));
    QCOMPARE(recorder.errorStrings.last(), QStringLiteral("Document feeder out of documents"));

    // The count starts again when the device is opened again.
    QCOMPARE(device.open(), OpenStatus::Ok);
    QVERIFY(device.startScan());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.statuses.last(), Ok);
}

void TestScanLoop::feederPagesWithoutCancelBetween()
{
    FaultScan scan("frame GRAY 8 16 4 16 1\npages 3");
    QVERIFY(scan.open());
    for (int page = 1; page <= 4; ++page) {
        QVERIFY(scan.device.startScan());
        QVERIFY(scan.recorder.waitFinished());
    }
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus>({ Ok, Ok, Ok, NoDocuments }));
    const QStringList page = words("start get_parameters read read");
    QCOMPARE(scan.backend.calls(), page + page + page + words("start cancel"));
    // Each page holds its own data.
    for (int p = 0; p < 3; ++p)
        QCOMPARE(scan.recorder.images.at(p).pixelColor(1, 0).red(), int(faultByte(1, 0, p + 1)));
}

// isScanning() holds from startScan() until scanFinished() is delivered on the device's thread,
// also when the worker ended the scan long before: an application cannot start the next page
// before it has the last one.
void TestScanLoop::isScanningUntilFinishedIsDelivered()
{
    FaultScan scan("frame GRAY 8 16 4 16 1\nchunk 64\npages 2\n");
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    // The data read and the read that ends the frame, without the event loop turning.
    QVERIFY(TestSupport::waitWithoutEvents([&] { return scan.backend.count(QStringLiteral("read")) >= 2; }));
    QCOMPARE(scan.backend.count(QStringLiteral("read")), 2);
    QVERIFY(scan.device.isScanning());
    QVERIFY(scan.recorder.statuses.isEmpty());
    // The next start delivers the last page's reports first.
    QVERIFY(scan.device.startScan());
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Ok });
    QCOMPARE(scan.recorder.scanningWhenFinished, QList<bool> { false });
    QVERIFY(scan.device.isScanning());
    QVERIFY(scan.recorder.waitFinished());
    QVERIFY(!scan.device.isScanning());
    QCOMPARE(scan.recorder.statuses, (QList<ScanStatus> { Ok, Ok }));
}

// However fast the worker reads and however slowly the device's thread delivers, one progress
// report waits at a time, with the latest totals.
void TestScanLoop::progressReportsAreMerged()
{
    FaultScan scan("frame GRAY 8 100 100 100 1\nchunk 1\n");
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    // 10000 reads of one byte and the end of the frame, while the event loop stands still.
    QVERIFY(TestSupport::waitWithoutEvents(
        [&] { return scan.backend.count(QStringLiteral("read")) >= 10001; }, 120000));
    QVERIFY(scan.recorder.waitFinished());
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Ok });
    QCOMPARE(scan.recorder.progress, (QList<QPair<int, int>> { qMakePair(10000, 10000) }));
}

void TestScanLoop::stalledScans_data()
{
    QTest::addColumn<QByteArray>("stall");
    QTest::addColumn<int>("timeout"); // seconds; 0: the watchdog is off
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("givenUp"); // the backend keeps the handle until close

    const QString noData = QStringLiteral("The scanner sent no data for 1 second");
    QTest::newRow("empty reads") << QByteArray("read_stall 0 3 empty\n") << 1 << false << int(Failed)
                                 << noData << false;
    QTest::newRow("read blocks") << QByteArray("read_stall 0 3 block\n") << 1 << false << int(Failed)
                                 << noData << false;
    QTest::newRow("read blocks, cancel hangs") << QByteArray("read_stall 0 3 block\ncancel_delay 30000\n")
                                               << 1 << false << int(Failed) << noData << true;
    // A cancel ends the scan within a few seconds even when the backend's read and its
    // sane_cancel both hang: the scan is given up as Cancelled.
    QTest::newRow("cancelled, read and cancel hang")
        << QByteArray("read_stall 0 3 block\ncancel_delay 30000\n") << 0 << true << int(Cancelled)
        << QString() << true;
}

// A scanner that stops sending mid-page fails with a clear error after the device's timeout, or
// ends as cancelled when asked to, and the device can be closed and used again.
void TestScanLoop::stalledScans()
{
    QFETCH(QByteArray, stall);
    QFETCH(int, timeout);
    QFETCH(bool, cancel);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, givenUp);
    const QByteArray page = "frame GRAY 8 64 64 64 1\nchunk 64\n";
    FaultBackend backend(page + stall);
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    QCOMPARE(device.scanTimeout(), 60);
    device.setScanTimeout(timeout);
    ScanRecorder recorder(&device);
    backend.clearCalls();
    QVERIFY(device.startScan());
    if (cancel) {
        QTRY_VERIFY_WITH_TIMEOUT(backend.count(QStringLiteral("read")) >= 3, 60000);
        device.cancelScan();
    }
    QVERIFY(recorder.waitFinished(120000));
    QCOMPARE(recorder.statuses, QList<ScanStatus> { ScanStatus(status) });
    QCOMPARE(recorder.errorStrings, QStringList { text });
    QVERIFY(!device.isScanning());
    // Two lines came before the stall; the rest of the page is white.
    const QImage image = recorder.images.first();
    QCOMPARE(image.size(), QSize(64, 64));
    QCOMPARE(image.pixelColor(5, 1).red(), int(faultByte(64 + 5, 0)));
    QCOMPARE(image.pixelColor(5, 2).red(), 255);
    // A backend that still holds the handle gets no new scan on it.
    if (givenUp) {
        QVERIFY(!device.startScan());
        QVERIFY(!device.errorString().isEmpty());
    }

    device.close();
    QVERIFY(!device.isOpen());
    QVERIFY(backend.setDescription(page));
    QCOMPARE(device.open(), OpenStatus::Ok);
    QVERIFY(device.startScan());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.statuses.last(), Ok);
}

void TestScanLoop::busyDevice_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("atOpen");
    QTest::addColumn<int>("busyAnswers");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("open, busy twice") << QByteArray("open_status DEVICE_BUSY\n") << true << 2 << true;
    QTest::newRow("open, busy for good") << QByteArray("open_status DEVICE_BUSY\n") << true << -1 << false;
    QTest::newRow("start, busy twice")
        << QByteArray("start_status DEVICE_BUSY 1\nstart_status DEVICE_BUSY 2\n") << false << 2 << true;
    QTest::newRow("start, busy for good") << QByteArray("start_status DEVICE_BUSY\n") << false << -1 << false;
}

// A device that answers busy is asked again with growing pauses, each announced; when it stays
// busy, the error says why.
void TestScanLoop::busyDevice()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, atOpen);
    QFETCH(int, busyAnswers);
    QFETCH(bool, succeeds);
    const QByteArray page = "frame GRAY 8 16 4 16 1\n";
    FaultBackend backend(page + description);
    Device device(backend.deviceName());
    device.setBusyRetryLimit(1000);
    QList<QPair<int, int>> busy;
    connect(&device, &Device::deviceBusy, this, [&](int attempt, int delay) {
        busy << qMakePair(attempt, delay);
        // The other program lets the scanner go.
        if (atOpen && attempt == busyAnswers)
            QVERIFY(backend.setDescription(page));
    });
    const QString busyText
        = QStringLiteral("The scanner is busy: another program or user is using it (asked 4 times)");
    // Pauses of 250, 500 and the 250 ms left of the limit.
    const QList<QPair<int, int>> allPauses { { 1, 250 }, { 2, 500 }, { 3, 250 } };
    const QList<QPair<int, int>> expected = busyAnswers < 0 ? allPauses : allPauses.mid(0, busyAnswers);
    if (atOpen) {
        QCOMPARE(device.open(), succeeds ? OpenStatus::Ok : OpenStatus::Failed);
        QCOMPARE(busy, expected);
        if (!succeeds) {
            QCOMPARE(device.errorString(), busyText);
            return;
        }
        QVERIFY(device.startScan());
    } else {
        QCOMPARE(device.open(), OpenStatus::Ok);
        QVERIFY(device.startScan());
    }
    ScanRecorder recorder(&device);
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.statuses, QList<ScanStatus> { succeeds ? Ok : Failed });
    if (!atOpen) {
        QCOMPARE(busy, expected);
        QCOMPARE(recorder.errorStrings.first(), succeeds ? QString() : busyText);
    }
}

// A reader that locks the image during a scan sees white where no data has come yet, not what
// the buffer held before.
void TestScanLoop::readerSeesWhiteWhereNoDataCame()
{
    // Lines of 1000 pixels: two arrive, then the scanner stops sending.
    FaultBackend backend("frame GRAY 8 1000 1000 1000 1\nchunk 1000\nread_stall 0 3 block\n");
    Device device(backend.deviceName());
    QCOMPARE(device.open(), OpenStatus::Ok);
    device.setScanTimeout(0);
    ScanRecorder recorder(&device);
    backend.clearCalls();
    QVERIFY(device.startScan());
    QTRY_VERIFY_WITH_TIMEOUT(backend.count(QStringLiteral("read")) >= 3, 60000);
    {
        ScanImageLocker lock(&device);
        const QImage image = lock.image();
        QCOMPARE(image.size(), QSize(1000, 1000));
        QCOMPARE(image.pixelColor(7, 1).red(), int(faultByte(1000 + 7, 0)));
        int notWhite = 0;
        for (int y = 2; y < image.height(); ++y) {
            const uchar* line = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                notWhite += line[x] != 0xff;
        }
        QCOMPARE(notWhite, 0);
    }
    device.cancelScan();
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.statuses, QList<ScanStatus> { Cancelled });
}

void TestScanLoop::imageLockCountsHolders_data()
{
    QTest::addColumn<bool>("firstGoesFirst");
    QTest::newRow("first holder goes first") << true;
    QTest::newRow("last holder goes first") << false;
}

// The image stays locked while any holder lives: the scan cannot write into it.
void TestScanLoop::imageLockCountsHolders()
{
    QFETCH(bool, firstGoesFirst);
    // A line every 20 ms, with a short call log; the last line waits for the cancel, so that
    // the page lasts the whole test however slow the machine.
    FaultScan scan("frame GRAY 8 1000 1000 1000 1\nchunk 1000\nread_delay 20\nread_hold 0 999000\n");
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QTRY_VERIFY_WITH_TIMEOUT(scan.backend.count(QStringLiteral("read")) >= 2, 60000);
    auto first = std::make_unique<ScanImageLocker>(&scan.device);
    auto second = std::make_unique<ScanImageLocker>(&scan.device);
    (firstGoesFirst ? first : second).reset();
    // The read in flight when the lock was taken may still come back; nothing after it.
    const int reads = scan.backend.count(QStringLiteral("read"));
    TestSupport::waitForNothingMore();
    QVERIFY2(scan.backend.count(QStringLiteral("read")) <= reads + 1,
        qPrintable(QStringLiteral("%1 -> %2").arg(reads).arg(scan.backend.count(QStringLiteral("read")))));
    first.reset();
    second.reset();
    QTRY_VERIFY_WITH_TIMEOUT(scan.backend.count(QStringLiteral("read")) > reads + 1, 60000);
    scan.device.cancelScan();
    QVERIFY(scan.recorder.waitFinished());
}

// close(), open() and startScan() in one call stack: the Cancelled report of the closed scan
// is delivered before the new scan starts and is never taken for the new scan's end.
void TestScanLoop::closedScanReportsBeforeNextScan()
{
    FaultScan scan(heldFaultScan);
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QVERIFY(scan.recorder.waitProgress());
    QVERIFY(waitHeld(scan.backend));
    scan.recorder.events.clear();
    // Read at the next open: the next scan runs to its end.
    QVERIFY(scan.backend.setDescription("frame GRAY 8 64 64 64 1\n"));

    scan.device.close();
    QVERIFY(scan.recorder.statuses.isEmpty()); // delivered after close() returned ...
    QCOMPARE(scan.device.open(), OpenStatus::Ok);
    QVERIFY(scan.device.startScan()); // ... but before the next scan started
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Cancelled });
    QVERIFY(scan.recorder.waitFinished());
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus>({ Cancelled, Ok }));
    QCOMPARE(scan.recorder.images.last().size(), QSize(64, 64));
    QVERIFY(scan.recorder.errorStrings.last().isEmpty());
    const int cancelled = int(scan.recorder.events.indexOf(QStringLiteral("finished Cancelled")));
    const int started = int(scan.recorder.events.indexOf(QStringLiteral("started Ok ")));
    QVERIFY(cancelled >= 0);
    QVERIFY2(cancelled < started, qPrintable(scan.recorder.events.join(QLatin1Char('|'))));
    TestSupport::waitForNothingMore();
    QCOMPARE(scan.recorder.statuses.size(), 2);
}

// A scan queued and closed at once, whether the worker had begun it or not, ends with exactly
// one Cancelled after close() returned, and nothing reaches SANE after sane_close.
void TestScanLoop::closeWithQueuedScan()
{
    FaultBackend backend("frame GRAY 8 16 4 16 1\nread_delay 20");
    Device device(backend.deviceName());
    ScanRecorder recorder(&device);
    for (int round = 0; round < 20; ++round) {
        QCOMPARE(device.open(), OpenStatus::Ok);
        backend.clearCalls();
        const int before = recorder.statuses.size();
        QVERIFY(device.startScan());
        device.close();
        QCOMPARE(recorder.statuses.size(), before);
        QVERIFY(recorder.waitFinished(10000));
        QCOMPARE(recorder.statuses.last(), Cancelled);
        QCOMPARE(backend.calls().last(), QStringLiteral("close"));
    }
    TestSupport::waitForNothingMore();
    QCOMPARE(recorder.statuses.size(), 20);
}

void TestScanLoop::idleCancel()
{
    FaultScan scan("frame GRAY 8 16 4 16 1");
    QVERIFY(scan.open());
    // Idle, the device is cancelled at once, and only once until the next scan.
    scan.device.cancelScan();
    scan.device.cancelScan();
    QCOMPARE(scan.backend.calls(), QStringList { QStringLiteral("cancel") });
    TestSupport::waitForNothingMore();
    QVERIFY(scan.recorder.events.isEmpty());
    // The next scan is not affected by the earlier request.
    QVERIFY(scan.device.startScan());
    QVERIFY(scan.recorder.waitFinished());
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Ok });
    scan.backend.clearCalls();
    scan.device.cancelScan();
    QCOMPARE(scan.backend.calls(), QStringList { QStringLiteral("cancel") });
}

// lock, close, unlock, close: the lock does not survive the close, and neither close hangs.
void TestScanLoop::imageLockAcrossClose()
{
    FaultScan scan("frame GRAY 8 16 4 16 1");
    QVERIFY(scan.open());
    scan.device.lockScanImage();
    scan.device.close();
    scan.device.unlockScanImage();
    scan.device.close();
    QCOMPARE(scan.device.open(), OpenStatus::Ok);
    QVERIFY(scan.device.startScan());
    QVERIFY(scan.recorder.waitFinished(10000));
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Ok });
    // A second lock while held is ignored rather than deadlocking the caller.
    scan.device.lockScanImage();
    scan.device.lockScanImage();
    scan.device.unlockScanImage();
    scan.device.unlockScanImage();
    QVERIFY(scan.device.startScan());
    QVERIFY(scan.recorder.waitFinished(10000));
    QCOMPARE(scan.recorder.statuses.last(), Ok);
    scan.device.close();
}

// The worker waits for the lock while the application closes the device: close gives the lock
// back instead of waiting for the worker forever.
void TestScanLoop::imageLockHeldWhileClosingAScan()
{
    FaultScan scan(heldFaultScan);
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QVERIFY(waitHeld(scan.backend));
    {
        ScanImageLocker lock(&scan.device);
        QCOMPARE(lock.image().size(), QSize(64, 64));
        // The held read brings its line once close() cancels; the line then waits for the
        // lock, and no read follows.
        scan.device.close();
        QVERIFY(lock.image().isNull());
    }
    QVERIFY(scan.recorder.waitFinished());
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Cancelled });
}

void TestScanLoop::scanImageLockerOutlivesDevice()
{
    FaultBackend backend("frame GRAY 8 16 4 16 1");
    auto* device = new Device(backend.deviceName());
    QCOMPARE(device->open(), OpenStatus::Ok);
    ScanImageLocker lock(device);
    delete device;
    QVERIFY(lock.image().isNull());
}

// While the backend's reader runs, nothing else of the device reaches SANE.
void TestScanLoop::reloadRefusedWhileScanning()
{
    FaultScan scan(heldFaultScan + "option alpha type INT ; value 1\n");
    QVERIFY(scan.open());
    QSignalSpy failed(&scan.device, &Device::reloadOptionsFailed);
    DeviceOption* alpha = scan.device.optionByName(QStringLiteral("alpha"));
    QVERIFY(alpha);
    QVERIFY(scan.device.startScan());
    QVERIFY(waitHeld(scan.backend));
    scan.backend.clearCalls();
    const QString refused = QStringLiteral("Setting options while scanning is not supported");
    QVERIFY(!scan.device.reloadOptions());
    QCOMPARE(scan.device.errorString(), refused);
    QVERIFY(scan.device.areOptionsValid());
    QCOMPARE(failed.count(), 0);
    QVERIFY(!alpha->reloadValue());
    QCOMPARE(alpha->errorString(), refused);
    QVERIFY(!alpha->setValue(2));
    QCOMPARE(alpha->errorString(), refused);
    QCOMPARE(scan.backend.calls(), QStringList());
    scan.device.cancelScan();
    QVERIFY(scan.recorder.waitFinished());
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Cancelled });
    // Idle again, both work.
    QVERIFY(scan.device.reloadOptions());
    QVERIFY(alpha->reloadValue());
    QCOMPARE(alpha->value().toInt(), 1);
}

void TestScanLoop::pageCarriesResolution_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<int>("dotsPerMeterX");
    QTest::addColumn<int>("dotsPerMeterY");

    const QByteArray frame = "frame GRAY 8 16 4 16 1\n";
    QTest::newRow("int resolution") << frame + "option resolution type INT ; unit DPI ; value 300\n"
                                    << 11811 << 11811;
    QTest::newRow("fixed resolution") << frame + "option resolution type FIXED ; unit DPI ; value 150.5\n"
                                      << 5925 << 5925;
    QTest::newRow("axes apart") << frame
            + "option resolution type INT ; value 100\noption x-resolution type INT ; value 600\n"
              "option y-resolution type INT ; value 1200\n"
                                << 23622 << 47244;
    QTest::newRow("inactive axis") << frame
            + "option resolution type INT ; value 200\noption x-resolution type INT ; value 600 ; cap "
              "soft_select soft_detect inactive\n"
                                   << 7874 << 7874;
    // Without a resolution the page keeps QImage's defaults.
    const QImage plain(1, 1, QImage::Format_Grayscale8);
    QTest::newRow("none") << frame << plain.dotsPerMeterX() << plain.dotsPerMeterY();
    QTest::newRow("absurd") << frame + "option resolution type INT ; value 2000000000\n"
                            << plain.dotsPerMeterX() << plain.dotsPerMeterY();
}

void TestScanLoop::pageCarriesResolution()
{
    QFETCH(QByteArray, description);
    QFETCH(int, dotsPerMeterX);
    QFETCH(int, dotsPerMeterY);

    FaultScan scan(description);
    QVERIFY(scan.open());
    QVERIFY(scan.device.startScan());
    QVERIFY(scan.recorder.waitFinished());
    QCOMPARE(scan.recorder.statuses, QList<ScanStatus> { Ok });
    const QImage page = scan.recorder.images.first();
    QCOMPARE(page.dotsPerMeterX(), dotsPerMeterX);
    QCOMPARE(page.dotsPerMeterY(), dotsPerMeterY);
    QCOMPARE(scan.device.scanImage().dotsPerMeterX(), dotsPerMeterX);
}

// A page straight from the device becomes a PDF page of the size that was scanned, without the
// caller stamping a resolution (poppler's pdfinfo reads it back).
void TestScanLoop::pdfPageHasTheScannedSize()
{
    const QString pdfinfo = TestSupport::findProgram(QStringLiteral("pdfinfo"));
    if (pdfinfo.isEmpty())
        QSKIP("pdfinfo is not installed (scripts/install-deps installs poppler-utils)");
    Device device;
    QString error;
    QVERIFY2(openTestDevice(device, settingList("resolution=75"), &error), qPrintable(error));
    ScanRecorder recorder(&device);
    QVERIFY(device.startScan());
    QVERIFY(recorder.waitFinished());
    QCOMPARE(recorder.statuses, QList<ScanStatus> { Ok });
    const QImage page = recorder.images.first();

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("page.pdf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const auto writer = DefaultDocumentWriterFactory().create(QStringLiteral("pdf"));
    QVERIFY(writer);
    QVERIFY(writer->write(page, &file));
    file.close();

    const TestSupport::ProcessResult info = TestSupport::run(pdfinfo, { file.fileName() });
    QCOMPARE(info.exitCode, 0);
    const QString text = QString::fromUtf8(info.standardOutput);
    const QRegularExpression sizeLine(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"));
    const QRegularExpressionMatch match = sizeLine.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    // 72 points per inch at 75 dots per inch.
    QVERIFY(qAbs(match.captured(1).toDouble() - page.width() * 72.0 / 75) < 0.5);
    QVERIFY(qAbs(match.captured(2).toDouble() - page.height() * 72.0 / 75) < 0.5);
}

QTEST_GUILESS_MAIN(TestScanLoop)

#include "tst_scanloop.moc"
