// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/startup_p.h"
#include "testsupport.h"
#include <VelorScan/deviceoption.h>
#include <VelorScan/scanstatus.h>

#include <QTest>
#include <QVariant>

using namespace VelorScan;

// Sends a status the way the scan loop does: a signal carrying it.
class StatusSender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // moc records the parameter type as it is spelled here, so the namespace is written out to
    // give the same full name that metaTypes() looks up.
    void status(VelorScan::ScanStatus status);
};

// Most slots look at the state of this very process, where SANE is expected to be up. The last two
// start a separate probe program instead, because a failing initialization and the calls made
// around process exit cannot be watched from inside a process that has already initialized
// successfully.
class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saneInitialized();
    void metaTypes_data();
    void metaTypes();
    void scanStatusTravelsQueued();
    void constraintComparators_data();
    void constraintComparators();
    void failedSaneInitSkipsSaneExit();
    void succeededSaneInitCallsSaneExitOnce();
};

// Nothing in this class initializes SANE first, so the state has to hold without any setup here.
void TestStartup::saneInitialized() { QVERIFY(isSaneInitialized()); }

void TestStartup::metaTypes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("expectedId");
    QTest::addColumn<int>("size");
    // True makes metaTypes() demand the movable flag. False means the flag is not looked at, not
    // that it must be absent.
    QTest::addColumn<bool>("movable");
    QTest::newRow("ScanStatus") << QByteArray("VelorScan::ScanStatus") << qMetaTypeId<ScanStatus>() << 4
                                << true;
    QTest::newRow("range") << QByteArray("VelorScan::DeviceOptionConstraintRange")
                           << qMetaTypeId<DeviceOptionConstraintRange>() << 16 << true;
    // On a 64-bit build the bool is padded to 8 bytes and a one-pointer QVector adds 8, which
    // gives 16.
    QTest::newRow("word list") << QByteArray("VelorScan::DeviceOptionConstraintWordList")
                               << qMetaTypeId<DeviceOptionConstraintWordList>() << 16 << false;
}

void TestStartup::metaTypes()
{
    QFETCH(QByteArray, name);
    QFETCH(int, expectedId);
    QFETCH(int, size);
    QFETCH(bool, movable);
    const int id = QMetaType::type(name.constData());
    // Checked before the id itself, so that an unregistered name fails as such and not as a mere
    // mismatch of numbers.
    QVERIFY(id != QMetaType::UnknownType);
    QCOMPARE(id, expectedId);
    QCOMPARE(QMetaType::sizeOf(id), size);
    // The movable flag lets Qt containers relocate values by copying their bytes.
    if (movable)
        QVERIFY(QMetaType::typeFlags(id) & QMetaType::MovableType);
}

void TestStartup::scanStatusTravelsQueued()
{
    // Queued connections look the argument type up by its name; an unknown type is dropped
    // with a warning and never arrives.
    StatusSender sender;
    QList<ScanStatus> received;
    // Sender and receiver live in the same thread, so a default connection would run the lambda
    // inside the emit and the isEmpty() check below would fail. The explicit queued type turns
    // each emit into an event.
    connect(
        &sender, &StatusSender::status, this, [&](ScanStatus status) { received << status; },
        Qt::QueuedConnection);
    Q_EMIT sender.status(ScanStatus::Jammed);
    Q_EMIT sender.status(ScanStatus::Cancelled);
    QVERIFY(received.isEmpty()); // nothing is delivered before the event loop runs
    // Runs the event loop until both values have arrived or the timeout passes; the list
    // comparison also pins their order.
    QTRY_COMPARE(received, QList<ScanStatus>({ ScanStatus::Jammed, ScanStatus::Cancelled }));
}

using Range = DeviceOptionConstraintRange;
using Words = DeviceOptionConstraintWordList;

void TestStartup::constraintComparators_data()
{
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<bool>("equal");
    // The two variants hold separate objects, so they are equal only if the comparison looks at
    // the values inside them.
    QTest::newRow("ranges equal") << QVariant::fromValue(Range { false, 0, 10, 1 })
                                  << QVariant::fromValue(Range { false, 0, 10, 1 }) << true;
    QTest::newRow("ranges differ in fixed") << QVariant::fromValue(Range { true, 0, 10, 1 })
                                            << QVariant::fromValue(Range { false, 0, 10, 1 }) << false;
    QTest::newRow("ranges differ in quant") << QVariant::fromValue(Range { false, 0, 10, 1 })
                                            << QVariant::fromValue(Range { false, 0, 10, 2 }) << false;
    QTest::newRow("default ranges") << QVariant::fromValue(Range {}) << QVariant::fromValue(Range {}) << true;
    // Separately built vectors share no data: only a value comparison finds them equal.
    QTest::newRow("word lists equal")
        << QVariant::fromValue(Words { false, QVector<int> { 1, 8, 16 } })
        << QVariant::fromValue(Words { false, QVector<int> { 1, 8, 16 } }) << true;
    QTest::newRow("word lists differ in a word")
        << QVariant::fromValue(Words { false, QVector<int> { 1, 8, 16 } })
        << QVariant::fromValue(Words { false, QVector<int> { 1, 8, 12 } }) << false;
    QTest::newRow("word lists differ in fixed")
        << QVariant::fromValue(Words { true, QVector<int> { 1 } })
        << QVariant::fromValue(Words { false, QVector<int> { 1 } }) << false;
    // Both sides are default values, yet differing types must not compare equal.
    QTest::newRow("range and word list")
        << QVariant::fromValue(Range {}) << QVariant::fromValue(Words {}) << false;
}

void TestStartup::constraintComparators()
{
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    // The wrapper must give the same answer as the bare variants, for equal and unequal pairs
    // alike.
    QCOMPARE(DeviceOption::Constraint(a) == DeviceOption::Constraint(b), equal);
}

void TestStartup::failedSaneInitSkipsSaneExit()
{
    const auto result = TestSupport::run(QStringLiteral(SANEINIT_PROBE), { QStringLiteral("fail") });
    // A crash or timeout is ruled out first, with the probe's stderr as the message; otherwise it
    // would show up as a puzzling output mismatch.
    QVERIFY2(!result.crashed && !result.timedOut, result.standardError.constData());
    QCOMPARE(result.exitCode, 0);
    const QStringList lines
        = QString::fromUtf8(result.standardOutput).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One init call, no exit call and a cleared flag. value() yields an empty string for a missing
    // line, so short output fails the comparison instead of indexing out of range.
    QCOMPARE(lines.value(0), QStringLiteral("init=1 exit=0 initialized=0"));
    QCOMPARE(lines.value(1), QStringLiteral("velor-scan.core|SANE initialization failed with status 9"));
    // The count comes last and rejects extra output, such as a second warning.
    QCOMPARE(lines.size(), 2);
}

void TestStartup::succeededSaneInitCallsSaneExitOnce()
{
    // The same stand-in passing the calls on: shows that the library's calls do reach it.
    const auto result = TestSupport::run(QStringLiteral(SANEINIT_PROBE), { QStringLiteral("pass") });
    QVERIFY2(!result.crashed && !result.timedOut, result.standardError.constData());
    QCOMPARE(result.exitCode, 0);
    // The whole output is compared, so a warning printed on the successful path would fail here
    // too.
    QCOMPARE(
        QString::fromUtf8(result.standardOutput).trimmed(), QStringLiteral("init=1 exit=1 initialized=1"));
}

// A QCoreApplication is enough: the queued case needs an event loop, but nothing needs a GUI.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
