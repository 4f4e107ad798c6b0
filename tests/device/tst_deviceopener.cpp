// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"
#include <VelorScan/deviceopener.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace VelorScan;
using TestSupport::FaultBackend;

class TestDeviceOpener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void slowOpenLeavesTheThreadFree();
    void failures_data();
    void failures();
    void destroyedWhileOpening();
};

// A device that takes two seconds to open: the caller's event loop goes on meanwhile, and the
// device arrives open, with its options, on the caller's thread, ready to scan.
void TestDeviceOpener::slowOpenLeavesTheThreadFree()
{
    FaultBackend backend("open_delay 2000\noption alpha type INT ; value 1\n");
    DeviceOpener opener;
    QSignalSpy finished(&opener, &DeviceOpener::finished);
    QVERIFY(opener.open(backend.deviceName()));
    QVERIFY(opener.isOpening());
    QVERIFY(!opener.open(backend.deviceName()));
    bool turned = false;
    QTimer::singleShot(0, this, [&] { turned = finished.isEmpty(); });
    QVERIFY(finished.wait(30000));
    QVERIFY2(turned, "the event loop did not turn while the device was opening");
    QVERIFY(!opener.isOpening());
    QCOMPARE(opener.status(), OpenStatus::Ok);
    QVERIFY(opener.errorString().isEmpty());

    std::unique_ptr<Device> device = opener.takeDevice();
    QVERIFY(device);
    QVERIFY(!opener.takeDevice());
    QVERIFY(device->isOpen());
    QCOMPARE(device->name(), backend.deviceName());
    QCOMPARE(device->thread(), QThread::currentThread());
    DeviceOption* alpha = device->optionByName(QStringLiteral("alpha"));
    QVERIFY(alpha);
    QCOMPARE(alpha->thread(), QThread::currentThread());
    // Scan reports reach this thread as for a device opened here.
    QSignalSpy scanned(device.get(), &Device::scanFinished);
    QVERIFY(device->startScan());
    QVERIFY(scanned.wait(30000));
    QCOMPARE(scanned.first().first().value<ScanStatus>(), ScanStatus::Ok);
    QVERIFY(!scanned.first().at(1).value<QImage>().isNull());
    device->close();
}

void TestDeviceOpener::failures_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QString>("name"); // empty: the fault device
    QTest::addColumn<int>("status");

    QTest::newRow("busy") << QByteArray("open_status DEVICE_BUSY\n") << QString() << int(OpenStatus::Failed);
    QTest::newRow("access denied") << QByteArray("open_status ACCESS_DENIED\n") << QString()
                                   << int(OpenStatus::AccessDenied);
    QTest::newRow("no such device") << QByteArray() << QStringLiteral("velorfault:nosuch")
                                    << int(OpenStatus::Failed);
}

// A failed open says why and hands over no device; the opener can be used again.
void TestDeviceOpener::failures()
{
    QFETCH(QByteArray, description);
    QFETCH(QString, name);
    QFETCH(int, status);

    FaultBackend backend(description + "option alpha type INT ; value 1\n");
    DeviceOpener opener;
    QSignalSpy finished(&opener, &DeviceOpener::finished);
    QVERIFY(opener.open(name.isEmpty() ? backend.deviceName() : name));
    QVERIFY(finished.wait(30000));
    QCOMPARE(int(opener.status()), status);
    QVERIFY(!opener.errorString().isEmpty());
    QVERIFY(!opener.takeDevice());

    QVERIFY(opener.open(QStringLiteral("test:0")));
    QVERIFY(finished.wait(30000));
    QCOMPARE(opener.status(), OpenStatus::Ok);
    QVERIFY(opener.errorString().isEmpty());
    QVERIFY(opener.takeDevice());
}

// An opener destroyed while its device opens waits for the open and closes the device.
void TestDeviceOpener::destroyedWhileOpening()
{
    FaultBackend backend("open_delay 300\noption alpha type INT ; value 1\n");
    auto opener = std::make_unique<DeviceOpener>();
    QVERIFY(opener->open(backend.deviceName()));
    opener.reset();
    // The result posted to the opener is dropped; what it held goes with it.
    QCoreApplication::processEvents();
    QCOMPARE(backend.count(QStringLiteral("close")), backend.calls(QStringLiteral("open ")).size());
}

QTEST_GUILESS_MAIN(TestDeviceOpener)

#include "tst_deviceopener.moc"
