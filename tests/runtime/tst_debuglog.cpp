// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device/devicelog_p.h"
#include "discovery/discoverylog_p.h"
#include "documents/documentslog_p.h"
#include "processing/processinglog_p.h"
#include "runtime/debug_p.h"
#include "runtime/runtimelog_p.h"
#include "settings/settingslog_p.h"
#include "testsupport.h"

#include <QLoggingCategory>
#include <QTest>

using namespace VelorScan;

namespace {

// Checks how the library's debug output is switched on, given a verbosity and laid out. Parsing
// and category rules are tested in this process, while the verbosity read at load time is observed
// through the RUNTIME_PROBE child, as it is already fixed here. To see real output, a test points
// the global captured at m_messages, installs capturingHandler and logs through VELOR_DEBUG, then
// compares what the handler appended. Handler, pointer and filter rules are process-wide, so
// cleanup() undoes them after a test.
struct Captured
{
    QtMsgType type;
    QString category;
    QString file;
    int line;
    QString function;
    QString message;
};

// Null outside a capturing test. It points at the test object's m_messages and doesn't own it.
QList<Captured>* captured = nullptr;

void capturingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A message handler is a plain function without a user pointer, so the list is reached through
    // the global. With no list set, the message is dropped.
    if (captured)
        captured->append({ type, QString::fromLatin1(context.category), QString::fromLatin1(context.file),
            context.line, QString::fromLatin1(context.function), message });
}

QStringList verbosityVariable(const char* value)
{
    // An empty value gives a bare "NAME=" entry, which is a different case from the empty list of
    // the "unset" row.
    return { QStringLiteral("VELOR_SCAN_CORE_DEBUG_VERBOSITY=") + QString::fromLatin1(value) };
}

int evaluations = 0;

// Used as a streamed operand: the counter shows whether the operand was evaluated, while the value
// passes through unchanged.
int counted(int value)
{
    ++evaluations;
    return value;
}

} // namespace

class TestDebugLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void parseVerbosity_data();
    void parseVerbosity();
    void verbosityReadAtLoad_data();
    void verbosityReadAtLoad();
    void categoryThreshold_data();
    void categoryThreshold();
    void debugLineLayout_data();
    void debugLineLayout();
    void disabledDebugFormatsNothing();

private:
    QList<Captured> m_messages;
    // The handler that was active before the test installed its own; null while nothing is
    // installed.
    QtMessageHandler m_previous = nullptr;
};

void TestDebugLog::initTestCase()
{
    // The "unset" row relies on the variable not being inherited.
    qunsetenv("VELOR_SCAN_CORE_DEBUG_VERBOSITY");
}

void TestDebugLog::cleanup()
{
    // Runs after each data row too. categoryThreshold() expects debug output to be off at its
    // start, so a rule left by the row before would make it fail.
    QLoggingCategory::setFilterRules(QString());
    // Tests that install no handler skip this, because installing a null m_previous would replace
    // the current handler with Qt's default. Testing captured as well covers a capture whose
    // previous handler was null.
    if (m_previous || captured) {
        qInstallMessageHandler(m_previous);
        m_previous = nullptr;
        captured = nullptr;
    }
    // The test object outlives its tests, and the size checks count from an empty list.
    m_messages.clear();
}

void TestDebugLog::parseVerbosity_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("null") << QByteArray() << 2;
    QTest::newRow("empty") << QByteArray("") << 2;
    // Text that isn't wholly a base 10 number gives the default 2; no leading digits are salvaged,
    // so " 3x" is 2 and not 3.
    QTest::newRow("abc") << QByteArray("abc") << 2;
    QTest::newRow("leading blank, trailing junk") << QByteArray(" 3x") << 2;
    QTest::newRow("hexadecimal is not base 10") << QByteArray("0x3") << 2;
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("5") << QByteArray("5") << 5;
    QTest::newRow("9 is kept, masked when used") << QByteArray("9") << 9;
}

void TestDebugLog::parseVerbosity()
{
    QFETCH(QByteArray, text);
    QFETCH(int, expected);
    QCOMPARE(parseDebugVerbosity(text), expected);
}

void TestDebugLog::verbosityReadAtLoad_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << QStringList() << "raw=2 stream=2";
    QTest::newRow("empty") << verbosityVariable("") << "raw=2 stream=2";
    QTest::newRow("abc") << verbosityVariable("abc") << "raw=2 stream=2";
    QTest::newRow(" 3x") << verbosityVariable(" 3x") << "raw=2 stream=2";
    QTest::newRow("0") << verbosityVariable("0") << "raw=0 stream=0";
    QTest::newRow("5") << verbosityVariable("5") << "raw=5 stream=5";
    // 9 is binary 1001; its low three bits are 001, so the stream reports 1 while the raw level
    // stays 9.
    QTest::newRow("9: low three bits") << verbosityVariable("9") << "raw=9 stream=1";
}

void TestDebugLog::verbosityReadAtLoad()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, expected);
    const auto result = TestSupport::run(
        QStringLiteral(RUNTIME_PROBE), { QStringLiteral("verbosity") }, 30000, environment);
    // Checked before the exit code so that a crash or timeout is reported with the child's own
    // error text.
    QVERIFY2(!result.crashed && !result.timedOut, result.standardError.constData());
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(QString::fromUtf8(result.standardOutput).trimmed(), expected);
}

using CategoryFunction = const QLoggingCategory& (*)();
// Lets the function pointer type be a test data column; it has to stand at namespace scope, ahead
// of the first addColumn that uses it.
Q_DECLARE_METATYPE(CategoryFunction)

void TestDebugLog::categoryThreshold_data()
{
    QTest::addColumn<CategoryFunction>("category");
    QTest::addColumn<QString>("name");
    // Whether the rule velor-scan.core.debug=true shows the category: only the start-up one.
    QTest::addColumn<bool>("startUp");
    QTest::newRow("runtime") << CategoryFunction(&VelorScan::runtimeLog) << QStringLiteral("velor-scan.core")
                             << true;
    QTest::newRow("device") << CategoryFunction(&VelorScan::deviceLog)
                            << QStringLiteral("velor-scan.core.device") << false;
    QTest::newRow("settings") << CategoryFunction(&VelorScan::settingsLog)
                              << QStringLiteral("velor-scan.core.settings") << false;
    QTest::newRow("processing") << CategoryFunction(&VelorScan::processingLog)
                                << QStringLiteral("velor-scan.core.processing") << false;
    QTest::newRow("documents") << CategoryFunction(&VelorScan::documentsLog)
                               << QStringLiteral("velor-scan.core.documents") << false;
    QTest::newRow("discovery") << CategoryFunction(&VelorScan::discoveryLog)
                               << QStringLiteral("velor-scan.core.discovery") << false;
}

void TestDebugLog::categoryThreshold()
{
    QFETCH(CategoryFunction, category);
    QFETCH(QString, name);
    QFETCH(bool, startUp);
    QCOMPARE(QString::fromLatin1(category().categoryName()), name);
    QVERIFY(!category().isDebugEnabled());
    QVERIFY(category().isInfoEnabled());
    QVERIFY(category().isWarningEnabled());
    QVERIFY(category().isCriticalEnabled());
    // The rules the README gives: one for every library message, one for start-up only.
    QLoggingCategory::setFilterRules(QStringLiteral("velor-scan.core*.debug=true"));
    // The asterisk makes this a prefix match, so it covers "velor-scan.core" itself as well as
    // "velor-scan.core.device".
    QVERIFY(category().isDebugEnabled());
    QLoggingCategory::setFilterRules(QStringLiteral("velor-scan.core.debug=true"));
    // The second call replaced the wildcard rule. Without an asterisk the name must match exactly,
    // so "velor-scan.core.device" is off again.
    QCOMPARE(category().isDebugEnabled(), startUp);
}

void TestDebugLog::debugLineLayout_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("expected");
    // The outer QString() gives the row the column's exact type even where operator+ yields a
    // string builder expression.
    QTest::newRow("prefix") << "Device(0x1234)"
                            << QString(QStringLiteral("Device(0x1234): option #3 = \"Gray\"") + ellipsis());
    QTest::newRow("empty prefix writes no colon")
        << QString() << QString(QStringLiteral("option #3 = \"Gray\"") + ellipsis());
}

void TestDebugLog::debugLineLayout()
{
    QFETCH(QString, prefix);
    QFETCH(QString, expected);
    QLoggingCategory::setFilterRules(QStringLiteral("velor-scan.core.debug=true"));
    // With the category off, the macro below would write nothing, so a rule that doesn't work is
    // reported here first.
    QVERIFY(VelorScan::runtimeLog().isDebugEnabled());
    // A failing check returns from the function at once, so the restoring is left to cleanup(),
    // which runs in that case too.
    captured = &m_messages;
    m_previous = qInstallMessageHandler(capturingHandler);

    // Strings are written without quotes and numbers without spaces between the pieces.
    const int line = __LINE__ + 1;
    VELOR_DEBUG(VelorScan::runtimeLog, prefix)
        << "option #" << 3 << " = " << QStringLiteral("\"Gray\"") << ellipsis();

    // Also guards the at(0) calls below, which need one element.
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.at(0).type, QtDebugMsg);
    QCOMPARE(m_messages.at(0).category, QStringLiteral("velor-scan.core"));
    // The call's place is kept, as for any Qt message.
    QVERIFY2(
        m_messages.at(0).file.endsWith(QLatin1String("tst_debuglog.cpp")), qPrintable(m_messages.at(0).file));
    // The expected number is __LINE__ + 1, so VELOR_DEBUG must start directly below that
    // declaration; even a comment put between the two breaks this check.
    QCOMPARE(m_messages.at(0).line, line);
    // The compiler's function text may hold the return type, class and parameters, so only the
    // bare name is looked for.
    QVERIFY2(m_messages.at(0).function.contains(QLatin1String("debugLineLayout")),
        qPrintable(m_messages.at(0).function));
    QCOMPARE(m_messages.at(0).message, expected);
}

void TestDebugLog::disabledDebugFormatsNothing()
{
    captured = &m_messages;
    m_previous = qInstallMessageHandler(capturingHandler);
    // The counter is global and is not reset by cleanup().
    evaluations = 0;
    VELOR_DEBUG(VelorScan::runtimeLog, QStringLiteral("P")) << "value " << counted(1);
    // The disabled statement skips its whole stream expression, so operands with side effects or
    // high cost don't run.
    QCOMPARE(evaluations, 0);
    QVERIFY(m_messages.isEmpty());

    QLoggingCategory::setFilterRules(QStringLiteral("velor-scan.core.debug=true"));
    // The same statement with the category on: one evaluation and one message show that the zero
    // above came from the filter and not from a broken capture.
    VELOR_DEBUG(VelorScan::runtimeLog, QStringLiteral("P")) << "value " << counted(1);
    QCOMPARE(evaluations, 1);
    QCOMPARE(m_messages.size(), 1);
    QCOMPARE(m_messages.at(0).message, QStringLiteral("P: value 1"));
}

QTEST_GUILESS_MAIN(TestDebugLog)
#include "tst_debuglog.moc"
