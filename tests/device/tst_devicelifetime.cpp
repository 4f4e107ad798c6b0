// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"
#include "testsupport.h"

#include <QTest>

using TestSupport::FaultBackend;

// A device that outlives the application object (a static, a leaked one, one deleted late)
// does not crash: it is closed before SANE stops, and nothing reaches SANE afterwards.
class TestDeviceLifetime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outlivesTheApplication_data();
    void outlivesTheApplication();
};

void TestDeviceLifetime::outlivesTheApplication_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("scanning");

    for (const char* mode : { "deleted-after-app", "leaked", "static" }) {
        QTest::newRow(mode) << QString::fromLatin1(mode) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1, scanning").arg(QLatin1String(mode))))
            << QString::fromLatin1(mode) << true;
    }
}

void TestDeviceLifetime::outlivesTheApplication()
{
    QFETCH(QString, mode);
    QFETCH(bool, scanning);

    // The first line arrives and the next read waits for the cancel: the device is certainly
    // scanning when the application goes, however slow the machine.
    FaultBackend backend("frame GRAY 8 64 64 64 1\nchunk 64\nread_hold 0 64\n");
    QStringList arguments { mode, backend.deviceName() };
    if (scanning)
        arguments << QStringLiteral("scanning");
    const TestSupport::ProcessResult result
        = TestSupport::run(QStringLiteral(DEVICE_LIFETIME_PROBE), arguments, 60000);
    QVERIFY2(!result.timedOut, result.standardError.constData());
    QVERIFY2(!result.crashed, result.standardError.constData());
    QVERIFY2(result.exitCode == 0, result.standardError.constData());
    QVERIFY(result.standardOutput.contains("open after the application: no"));
    if (mode == QLatin1String("static"))
        QVERIFY(result.standardOutput.contains("open without SANE: failed"));

    // The device was closed (its scan cancelled) before sane_exit, and nothing came after.
    const QStringList calls = backend.calls();
    const int close = int(calls.lastIndexOf(QStringLiteral("close")));
    const int exit = int(calls.lastIndexOf(QStringLiteral("exit")));
    QVERIFY2(close >= 0 && exit > close, qPrintable(calls.join(QLatin1Char('|'))));
    QCOMPARE(exit, int(calls.size()) - 1);
    if (scanning)
        QVERIFY(calls.mid(0, close).contains(QStringLiteral("cancel")));
}

QTEST_GUILESS_MAIN(TestDeviceLifetime)

#include "tst_devicelifetime.moc"
