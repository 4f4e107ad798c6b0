// SPDX-License-Identifier: LGPL-2.1-or-later
// A real network scanner: Debian's saned serves SANE's test backend on 127.0.0.2 inside a
// private network namespace, and the client side sees it only through SANE's net backend.
#include <VelorScan/additiondeviceinfo.h>
#include <VelorScan/devicelist.h>
#include <VelorScan/pingchecker.h>

#include "discovery/deviceliststorage_p.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <memory>

using namespace VelorScan;

namespace {

const QString networkDevice = QStringLiteral("net:127.0.0.2:test:0");

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

bool saneListens()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(6566);
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// saned in a process group of its own: the children it forks for each connection stay in it,
// so that the test can end every one of them.
class GroupProcess : public QProcess
{
protected:
    void setupChildProcess() override { setpgid(0, 0); }
};

} // namespace

class TestSaned : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_serverConfig;
    QString m_clientConfig;
    GroupProcess m_saned;
    pid_t m_sanedGroup = 0;
    QByteArray m_originalConfig;

    TestSupport::ProcessResult scan(const QString& config, const QString& device, const QString& output)
    {
        return TestSupport::run(TestSupport::binaryDir() + QStringLiteral("/bin/velor-scan"),
            { QStringLiteral("scan"), QStringLiteral("-d"), device, QStringLiteral("--set"),
                QStringLiteral("test-picture=Color pattern"), QStringLiteral("--mode"),
                QStringLiteral("Color"), QStringLiteral("--resolution"), QStringLiteral("75"),
                QStringLiteral("-o"), output },
            120000, scanEnvironment(config));
    }

    // The tool's own leaks are not what these runs check, as in the tool's tests: SANE's test
    // backend leaks the buffer of a reader thread it cancels, unloaded before the report.
    QStringList scanEnvironment(const QString& config) const
    {
        QStringList environment = environmentFor(config);
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        if (!asan.isEmpty())
            environment << QString::fromLocal8Bit("ASAN_OPTIONS=" + asan + ":detect_leaks=0");
        return environment;
    }

    // A sanitizer build's leak check is told about the net backend's own leaks.
    QStringList environmentFor(const QString& config) const
    {
        QStringList environment { QStringLiteral("SANE_CONFIG_DIR=") + config };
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
        QVERIFY2(unshare(CLONE_NEWNET) == 0,
            "cannot make a private network namespace (unshare -n needs root or CAP_SYS_ADMIN)");
        const auto up = TestSupport::run(QStringLiteral("ip"),
            { QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up") });
        QVERIFY2(up.exitCode == 0, up.standardError.constData());
        QVERIFY2(!TestSupport::findProgram(QStringLiteral("saned")).isEmpty(),
            "saned (sane-utils) is not installed");
        // saned's children that outlive it become ours, so that they are reaped here.
        QCOMPARE(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

        const QString testConfig = TestSupport::binaryDir() + QStringLiteral("/tests/sane-config/test.conf");
        m_serverConfig = m_dir.filePath(QStringLiteral("server"));
        m_clientConfig = m_dir.filePath(QStringLiteral("client"));
        QVERIFY(QDir().mkpath(m_serverConfig));
        QVERIFY(QDir().mkpath(m_clientConfig));
        QVERIFY(QFile::copy(testConfig, m_serverConfig + QStringLiteral("/test.conf")));
        QVERIFY(writeFile(m_serverConfig + QStringLiteral("/dll.conf"), "test\n"));
        QVERIFY(writeFile(m_serverConfig + QStringLiteral("/saned.conf"), "127.0.0.0/8\n"));
        QVERIFY(writeFile(m_clientConfig + QStringLiteral("/dll.conf"), "net\n"));
        QVERIFY(writeFile(m_clientConfig + QStringLiteral("/net.conf"), "connect_timeout = 10\n127.0.0.2\n"));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SANE_CONFIG_DIR"), m_serverConfig);
        for (const QString& entry : TestSupport::sanePeerEnvironment())
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        m_saned.setProcessEnvironment(environment);
        // Its log stays in the test's folder.
        m_saned.setStandardOutputFile(m_dir.filePath(QStringLiteral("saned.log")));
        m_saned.setStandardErrorFile(m_dir.filePath(QStringLiteral("saned.log")), QIODevice::Append);
        m_saned.start(QStringLiteral("saned"),
            { QStringLiteral("-l"), QStringLiteral("-e"), QStringLiteral("-b"),
                QStringLiteral("127.0.0.2") });
        QVERIFY(m_saned.waitForStarted(10000));
        m_sanedGroup = pid_t(m_saned.processId());
        QTRY_VERIFY_WITH_TIMEOUT(saneListens() || m_saned.state() != QProcess::Running, 10000);
        QCOMPARE(m_saned.state(), QProcess::Running);

        // The library's enumeration program inherits the client configuration.
        m_originalConfig = qgetenv("SANE_CONFIG_DIR");
        qputenv("SANE_CONFIG_DIR", m_clientConfig.toLocal8Bit());
        qputenv("XDG_CACHE_HOME", m_dir.filePath(QStringLiteral("cache")).toLocal8Bit());
    }

    void cleanupTestCase()
    {
        qputenv("SANE_CONFIG_DIR", m_originalConfig);
        if (m_saned.state() != QProcess::NotRunning) {
            m_saned.terminate();
            if (!m_saned.waitForFinished(10000)) {
                m_saned.kill();
                m_saned.waitForFinished(5000);
            }
        }
        if (m_sanedGroup <= 0)
            return;
        // A child forked for a connection may hang after the fork (in the C library's locale
        // lock) and never end by itself: every process of the group is ended and reaped.
        ::kill(-m_sanedGroup, SIGKILL);
        const auto groupGone = [this] {
            while (waitpid(-m_sanedGroup, nullptr, WNOHANG) > 0) { }
            return ::kill(-m_sanedGroup, 0) == -1 && errno == ESRCH;
        };
        QTRY_VERIFY_WITH_TIMEOUT(groupGone(), 30000);
    }

    void deviceList()
    {
        DeviceList list;
        QSignalSpy ready(&list, &DeviceList::ready);
        QVERIFY(!list.isReady());
        QVERIFY(ready.wait(60000));
        QCOMPARE(list.status(), 0);
        QVERIFY2(list.contains(networkDevice),
            qPrintable(list.devices().isEmpty() ? QStringLiteral("no device") : list.devices().first().name));
        QVERIFY(list.isDetected(networkDevice));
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
        const QJsonArray array = QJsonDocument::fromJson(result.standardOutput).array();
        QCOMPARE(array.size(), 2);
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
        const auto localScan = scan(m_serverConfig, QStringLiteral("test:0"), local);
        QVERIFY2(localScan.exitCode == 0, localScan.standardError.constData());
        const auto remoteScan = scan(m_clientConfig, networkDevice, remote);
        QVERIFY2(remoteScan.exitCode == 0, remoteScan.standardError.constData());
        const QImage localImage(local);
        const QImage remoteImage(remote);
        QVERIFY(!localImage.isNull());
        QVERIFY(localImage.width() > 100);
        QCOMPARE(remoteImage.size(), localImage.size());
        QCOMPARE(remoteImage.format(), localImage.format());
        QVERIFY(remoteImage == localImage);
        // A colour pattern, not a blank page.
        QSet<QRgb> colours;
        for (int y = 0; y < localImage.height(); y += 7) {
            for (int x = 0; x < localImage.width(); x += 7)
                colours.insert(localImage.pixel(x, y));
        }
        QVERIFY(colours.size() > 4);
    }
};

QTEST_GUILESS_MAIN(TestSaned)
#include "tst_saned.moc"
