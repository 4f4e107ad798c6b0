// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testsupport.h"

#include <QTest>

#include <future>
#include <vector>

// Several programs at once scan and cancel on SANE's test backend, linking only the shared
// library: none may hang. (With VELOR_SCAN_CORE_ASYNC_CANCEL=1, which switches the library's
// protection off, runs of this kind hang now and then.)
class TestCancelUnderLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cancellationInALoop();
};

void TestCancelUnderLoad::cancellationInALoop()
{
    constexpr int programs = 6;
    std::vector<std::future<TestSupport::ProcessResult>> runs;
    for (int i = 0; i < programs; ++i) {
        runs.push_back(std::async(std::launch::async, [] {
            return TestSupport::run(QStringLiteral(CANCEL_PROBE), { QStringLiteral("150") }, 120000,
                { QStringLiteral("VELOR_SCAN_CORE_ASYNC_CANCEL=0") });
        }));
    }
    for (auto& run : runs) {
        const TestSupport::ProcessResult result = run.get();
        QVERIFY2(!result.timedOut, "a program hung");
        QVERIFY2(!result.crashed, result.standardError.constData());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.standardOutput, QByteArray("done\n"));
    }
}

QTEST_GUILESS_MAIN(TestCancelUnderLoad)

#include "tst_cancelunderload.moc"
