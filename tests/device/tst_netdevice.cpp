// SPDX-License-Identifier: LGPL-2.1-or-later
// A network scanner whose server goes away in the middle of a page: Debian's saned serves
// SANE's test backend on 127.0.0.2 in a private network namespace, and the device is opened
// through SANE's net backend in this process.
#include "sanedserver.h"
#include "testbackendsettings.h"
#include "testsupport.h"
#include <VelorScan/device.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace VelorScan;
using TestSupport::SanedServer;

namespace {

// 629 x 787 pixels at 200 dpi, handed over in 4 KiB pieces with a pause after each: about half
// a minute, so that the server can be stopped or killed with most of the page still to come.
const QStringList slowPage = settingList(
    "resolution=200|read-limit=yes|read-limit-size=4096|read-delay=yes|read-delay-duration=200000");

ScanStatus statusOf(const QSignalSpy& finished) { return finished.first().first().value<ScanStatus>(); }

} // namespace

class TestNetDevice : public QObject
{
    Q_OBJECT

public:
    explicit TestNetDevice(SanedServer* server)
        : m_server(server)
    { }

private:
    SanedServer* m_server;
    int m_servers = 0;
    QString m_address;

private Q_SLOTS:
    // The net backend keeps its connection to a server that went away until SANE stops (an
    // open through it fails from then on): each case has a server on an address of its own.
    void init()
    {
        m_address = QStringLiteral("127.0.0.%1").arg(++m_servers + 2);
        QString error;
        QVERIFY2(m_server->start(&error, m_address), qPrintable(error));
    }

    void cleanup() { QVERIFY(m_server->stop()); }

    void serverGoneMidPage_data();
    void serverGoneMidPage();
};

void TestNetDevice::serverGoneMidPage_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    const QString noData = QStringLiteral("The scanner sent no data for 2 seconds");
    QTest::newRow("server killed") << int(SIGKILL) << false << int(Failed) << noData;
    QTest::newRow("server stopped, nothing comes") << int(SIGSTOP) << false << int(Failed) << noData;
    // The net backend's cancel waits for the stopped server's answer: the scan is given up.
    QTest::newRow("server stopped, cancelled") << int(SIGSTOP) << true << int(Cancelled) << QString();
}

// However the server goes, the scan ends with its report within the watchdog's or the give-up
// time, once, and the device closes.
void TestNetDevice::serverGoneMidPage()
{
    QFETCH(int, signal);
    QFETCH(bool, cancel);
    QFETCH(int, status);
    QFETCH(QString, text);

    Device device(SanedServer::deviceName(m_address));
    QCOMPARE(device.open(), OpenStatus::Ok);
    QString error;
    QVERIFY2(applySettings(device, slowPage, &error), qPrintable(error));
    device.setScanTimeout(2);
    QSignalSpy progress(&device, &Device::scanProgress);
    QSignalSpy finished(&device, &Device::scanFinished);
    QVERIFY(device.startScan());
    QVERIFY(progress.wait(60000));
    QVERIFY(m_server->signalAll(signal));
    if (cancel)
        device.cancelScan();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QCOMPARE(statusOf(finished), ScanStatus(status));
    QCOMPARE(device.errorString(), text);
    QVERIFY(!device.isScanning());
    // Part of the page came, the rest is white.
    const QImage page = finished.first().at(1).value<QImage>();
    QCOMPARE(page.size(), QSize(629, 787));
    QCOMPARE(page.pixelColor(page.width() - 1, page.height() - 1), QColor(Qt::white));
    // No report without news: the empty reads of a dead connection are not passed on.
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY2(progress.at(i).first().toInt() > progress.at(i - 1).first().toInt(),
            qPrintable(QStringLiteral("report %1 of %2 repeats %3 bytes")
                           .arg(i)
                           .arg(progress.size())
                           .arg(progress.at(i).first().toInt())));
    const int received = progress.last().first().toInt();
    QVERIFY(received > 0);
    QVERIFY(received < page.width() * page.height());
    TestSupport::waitForNothingMore();
    QCOMPARE(finished.count(), 1);

    device.close();
    QVERIFY(!device.isOpen());
}

int main(int argc, char** argv)
{
    // SANE reads its configuration when the application object starts it: the namespace and
    // the client side's configuration come first.
    SanedServer server;
    QString error;
    if (!server.prepare(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("SANE_CONFIG_DIR", server.clientConfig().toLocal8Bit());
    QCoreApplication app(argc, argv);
    TestNetDevice test(&server);
    const int result = QTest::qExec(&test, argc, argv);
    server.stop();
    return result;
}

#include "tst_netdevice.moc"
