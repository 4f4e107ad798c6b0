// SPDX-License-Identifier: LGPL-2.1-or-later
// A real network scanner: Debian's saned serves SANE's test backend on 127.0.0.2 inside a
// private network namespace, and the client side sees it only through SANE's net backend.
#include <VelorScan/additiondeviceinfo.h>
#include <VelorScan/devicelist.h>
#include <VelorScan/pingchecker.h>

#include "discovery/deviceliststorage_p.h"

#include "sanedserver.h"
#include "testsupport.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace VelorScan;

namespace {

// Runs one saned for the whole suite and reaches its scanner by three routes: DeviceList inside
// this process, the devices command of velor-scan, and complete scans saved as PNG. initTestCase
// prepares and starts the server and keeps its two configuration directories: the server's opens
// the test backend directly, the client's goes through the network. The in-process test reads
// SANE_CONFIG_DIR from this process, while the programs started here get theirs through
// environmentFor. cleanupTestCase puts the variable back before it stops the server.
const QString networkDevice = TestSupport::SanedServer::deviceName();

} // namespace

class TestSaned : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TestSupport::SanedServer m_server;
    QString m_serverConfig;
    QString m_clientConfig;
    QByteArray m_originalConfig;

    // Picture, mode and resolution are fixed here, so two scans differ only in the configuration
    // and device they go through and their files can be compared pixel by pixel.
    TestSupport::ProcessResult scan(const QString& config, const QString& device, const QString& output)
    {
        return TestSupport::run(TestSupport::binaryDir() + QStringLiteral("/bin/velor-scan"),
            { QStringLiteral("scan"), QStringLiteral("-d"), device, QStringLiteral("--set"),
                QStringLiteral("test-picture=Color pattern"), QStringLiteral("--mode"),
                QStringLiteral("Color"), QStringLiteral("--resolution"), QStringLiteral("75"),
                QStringLiteral("-o"), output },
            120000, scanEnvironment(config));
    }

    QStringList scanEnvironment(const QString& config) const
    {
        return environmentFor(config) + TestSupport::toolEnvironment();
    }

    // A sanitizer build's leak check is told about the net backend's own leaks.
    QStringList environmentFor(const QString& config) const
    {
        QStringList environment { QStringLiteral("SANE_CONFIG_DIR=") + config };
        // Only the client configuration loads the net backend, so a scan with the server's
        // configuration gets no suppressions. Without LSAN_OPTIONS in the caller's environment,
        // nothing is added either.
        if (config == m_clientConfig && qEnvironmentVariableIsSet("LSAN_OPTIONS")) {
            environment << QStringLiteral("LSAN_OPTIONS=print_suppressions=0:suppressions=")
                    + TestSupport::sourceDir() + QStringLiteral("/discovery/lsan-net.supp");
        }
        return environment;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // No skipping: a suite that cannot make its namespace fails here.
        QString error;
        // prepare has to succeed before start, and the configuration paths are read only after
        // both. Each failure carries its text in error, which QVERIFY2 prints.
        QVERIFY2(m_server.prepare(&error), qPrintable(error));
        QVERIFY2(m_server.start(&error), qPrintable(error));
        m_serverConfig = m_server.serverConfig();
        m_clientConfig = m_server.clientConfig();

        // The library's enumeration program inherits the client configuration.
        m_originalConfig = qgetenv("SANE_CONFIG_DIR");
        // Has to be set before deviceList creates its DeviceList, which has no other way here to
        // learn of the client configuration.
        qputenv("SANE_CONFIG_DIR", m_clientConfig.toLocal8Bit());
        // A cache inside the temporary directory keeps the user's own cache out of the results and
        // goes away with m_dir.
        qputenv("XDG_CACHE_HOME", m_dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    }

    void cleanupTestCase()
    {
        qputenv("SANE_CONFIG_DIR", m_originalConfig);
        // Every process of saned's group ends, the children it forked included.
        QVERIFY(m_server.stop());
    }

    void deviceList()
    {
        DeviceList list;
        // The spy is connected before the event loop runs, so ready cannot slip past between
        // construction and wait; the isReady check relies on the same fact.
        QSignalSpy ready(&list, &DeviceList::ready);
        QVERIFY(!list.isReady());
        QVERIFY(ready.wait(60000));
        QCOMPARE(list.status(), 0);
        QVERIFY2(list.contains(networkDevice),
            qPrintable(list.devices().isEmpty() ? QStringLiteral("no device") : list.devices().first().name));
        QVERIFY(list.isDetected(networkDevice));
        // The same number of devices that devicesCommand expects in its JSON array.
        QCOMPARE(list.numberOfDetectedDevices(), 2);

        AdditionDeviceInfo extra(list.deviceInfo(networkDevice), true);
        QCOMPARE(extra.ipAddress, QStringLiteral("127.0.0.2"));
        QVERIFY(extra.isIPv4);
        QVERIFY(extra.reachable);
        QVERIFY(extra.usbPath.isEmpty());
        QCOMPARE(extra.deviceInfo.model, QStringLiteral("frontend-tester"));
    }

    void devicesCommand()
    {
        const auto result = TestSupport::run(TestSupport::binaryDir() + QStringLiteral("/bin/velor-scan"),
            { QStringLiteral("devices"), QStringLiteral("--refresh"), QStringLiteral("--ping"),
                QStringLiteral("--json") },
            60000, environmentFor(m_clientConfig));
        QCOMPARE(result.exitCode, 0);
        // Output that is not JSON gives a null document and so an empty array, which the size
        // check reports before element 0 is read.
        const QJsonArray array = QJsonDocument::fromJson(result.standardOutput).array();
        QCOMPARE(array.size(), 2);
        // The network device is expected first, so this also fixes the order of the command's
        // output.
        const QJsonObject device = array.at(0).toObject();
        QCOMPARE(device.value(QStringLiteral("name")).toString(), networkDevice);
        QCOMPARE(device.value(QStringLiteral("ip")).toString(), QStringLiteral("127.0.0.2"));
        QCOMPARE(device.value(QStringLiteral("reachable")), QJsonValue(true));
        QCOMPARE(device.value(QStringLiteral("detected")), QJsonValue(true));
    }

    // No other address answers in this namespace.
    void unreachableAddress()
    {
        QVERIFY(PingChecker::pingHost("127.0.0.2", 1, 1));
        QVERIFY(!PingChecker::pingHost("192.0.2.1", 1, 1));
    }

    void pageThroughTheNetwork()
    {
        const QString local = m_dir.filePath(QStringLiteral("local.png"));
        const QString remote = m_dir.filePath(QStringLiteral("remote.png"));
        // The scan without the network is the reference for the remote one.
        const auto localScan = scan(m_serverConfig, QStringLiteral("test:0"), local);
        QVERIFY2(localScan.exitCode == 0, localScan.standardError.constData());
        const auto remoteScan = scan(m_clientConfig, networkDevice, remote);
        QVERIFY2(remoteScan.exitCode == 0, remoteScan.standardError.constData());
        const QImage localImage(local);
        const QImage remoteImage(remote);
        QVERIFY(!localImage.isNull());
        // Keeps two tiny pictures from passing the comparison below without proving much.
        QVERIFY(localImage.width() > 100);
        // Size and format come first because their failure says what differs; the comparison of
        // whole images only says that something does.
        QCOMPARE(remoteImage.size(), localImage.size());
        QCOMPARE(remoteImage.format(), localImage.format());
        QVERIFY(remoteImage == localImage);
        // A colour pattern, not a blank page.
        QSet<QRgb> colours;
        // Every seventh pixel of every seventh row is enough, about one pixel in 49. A blank page
        // would give one colour, and the check wants at least five.
        for (int y = 0; y < localImage.height(); y += 7) {
            for (int x = 0; x < localImage.width(); x += 7)
                colours.insert(localImage.pixel(x, y));
        }
        QVERIFY(colours.size() > 4);
    }
};

QTEST_GUILESS_MAIN(TestSaned)
#include "tst_saned.moc"
