// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan options: exit codes, error texts and the printed table, on the test and fault backends.
#include "faultbackend.h"
#include "testsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// An unset VELOR_SCAN_BIN gives an empty path, which initTestCase() turns into a failure before
// any row is run.
QString tool() { return QString::fromLocal8Bit(qgetenv("VELOR_SCAN_BIN")); }

// Options 1 to 3 of the fault device; option 0, the number of options, comes before them. Sizes
// are in bytes and a SANE integer takes four, so size 12 holds the three values of gamma. level
// can be detected but not set, which the table prints as read-only.
const QByteArray faultOptions = "option gamma type INT ; size 12 ; value 1,2,3\n"
                                "option go type BUTTON\n"
                                "option level type INT ; value 5 ; cap soft_detect\n";

} // namespace

// One test function runs the tool once for each row of options_data() and checks its error text,
// exit code, printed lines and, where the row names one, the call that reached the backend. Rows
// with a fault description get a FaultBackend of their own; the others use the test backend or a
// device that does not exist.
class CliOptionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFile::exists(tool()), qPrintable(tool())); }

    // In these rows a device that cannot be found or opened exits with 1, and an option or value
    // that is refused exits with 2.
    void options_data()
    {
        QTest::addColumn<QByteArray>("fault"); // a fault device description, or empty for test:0
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // the whole standard error output
        QTest::addColumn<QStringList>("lines"); // patterns each matching a whole output line
        QTest::addColumn<QString>("call"); // a call the fault backend must have received

        // The message lists every device found, in order, so a change to the devices set up for
        // the tests changes this text too.
        QTest::newRow("no such device")
            << QByteArray() << QStringList { "options", "-d", "nosuch:device" } << 1
            << "velor-scan options: no device 'nosuch:device'; the devices are: test:0, test:1, "
               "velorfault:default\n"
            << QStringList() << QString();
        QTest::newRow("unknown option")
            << QByteArray() << QStringList { "options", "-d", "test:0", "--set", "nosuch=1" } << 2
            << "velor-scan options: unknown option 'nosuch'\n"
            << QStringList() << QString();
        QTest::newRow("refused value")
            << QByteArray() << QStringList { "options", "-d", "test:0", "--set", "resolution=abc" } << 2
            << "velor-scan options: option 'resolution' refused value 'abc': Invalid value\n"
            << QStringList() << QString();
        QTest::newRow("array of the wrong length")
            << QByteArray()
            << QStringList { "options", "-d", "test:0", "--set", "int-constraint-array=1; 2; 3" } << 2
            << "velor-scan options: option 'int-constraint-array' refused value '1; 2; 3': Invalid value\n"
            << QStringList() << QString();
        QTest::newRow("read-only option")
            << QByteArray() << QStringList { "options", "-d", "test:0", "--set", "bool-soft-detect=true" }
            << 2
            << "velor-scan options: option 'bool-soft-detect' refused value 'true': Failed to set option "
               "value\n"
            << QStringList() << QString();
        // No -d here: options() names the fault device through VELOR_SCAN_DEVICE instead.
        QTest::newRow("access denied")
            << QByteArray("open_status ACCESS_DENIED\n" + faultOptions) << QStringList { "options" } << 1
            << "velor-scan options: cannot open device 'velorfault:fault': Call 'sane_open' failed with "
               "status "
               "'Access to resource has been denied'\n"
            << QStringList() << QString();
        // In SANE, option 0 holds the number of options. Made inactive it cannot be read, so the
        // device counts as not opened although the open call itself succeeds.
        QTest::newRow("no option count") << QByteArray("option0\n cap soft_detect inactive\n" + faultOptions)
                                         << QStringList { "options" } << 1
                                         << "velor-scan options: cannot open device 'velorfault:fault': "
                                            "Failed to determine number of device "
                                            "options\n"
                                         << QStringList() << QString();

        // The count of 4 includes option 0. The lines are regular expressions, so the brackets of
        // the table are escaped.
        QTest::newRow("array applied")
            << faultOptions << QStringList { "options", "--set", "gamma=4; 5; 6" } << 0 << QString()
            << QStringList { "device velorfault:fault: 4 options",
                   "#1  gamma  \"gamma\"  type=IntList  constraint=-  value=\\[4; 5; 6\\]",
                   "#2  go  \"go\"  type=Button  constraint=-  value=-",
                   "#3  level  \"level\"  type=Int  constraint=-  value=5  \\[read-only\\]" }
            << "control_option 1 SET_VALUE";
        // A button has no value: it is set by its name without "=", and its value prints as "-".
        QTest::newRow("button pressed")
            << faultOptions << QStringList { "options", "--set", "go" } << 0 << QString()
            << QStringList { "#2  go  \"go\"  type=Button  constraint=-  value=-" }
            << "control_option 2 SET_VALUE";
        // three-pass is inactive at first, as the flags row shows. Here it has a value and no
        // flag, so the table must be read after mode=Color has taken effect.
        QTest::newRow("values applied in order")
            << QByteArray()
            << QStringList { "options", "-d", "test:0", "--set", "mode=Color", "--set", "resolution=300" }
            << 0 << QString()
            << QStringList { "#2  mode  \"Scan mode\"  type=String  constraint=\\{Gray \\| Color\\}  "
                             "value=\"Color\"",
                   "#5  three-pass  \"Three-pass simulation\"  type=Bool  constraint=-  value=false",
                   "#7  resolution  \"Scan resolution\"  type=Fixed  unit=dpi  constraint=1..1200 step 1  "
                   "value=300" }
            << QString();
        // \d+ and .* leave open what depends on the test backend, while the numbers and flags of
        // the options are fixed.
        QTest::newRow("flags")
            << QByteArray() << QStringList { "options", "-d", "test:0" } << 0 << QString()
            << QStringList { "#0  \\(unnamed\\)  \"Number of options\"  type=Int  constraint=-  "
                             "value=\\d+  \\[read-only\\]",
                   "#5  three-pass  .*  value=-  \\[inactive\\]",
                   "#32  bool-soft-detect  .*  value=false  \\[read-only,advanced\\]",
                   "#34  bool-soft-select-soft-detect-auto  .*  \\[advanced,auto\\]",
                   "#37  int-constraint-range  .*  unit=px  constraint=4..192 step 2  "
                   "value=26  \\[advanced\\]" }
            << QString();
    }

    void options()
    {
        QFETCH(QByteArray, fault);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(QStringList, lines);
        QFETCH(QString, call);

        // Declared outside the if so that the fault device lives until its calls are counted at
        // the end.
        std::unique_ptr<TestSupport::FaultBackend> backend;
        QStringList environment;
        if (!fault.isEmpty()) {
            backend = std::make_unique<TestSupport::FaultBackend>(fault);
            environment << "VELOR_SCAN_DEVICE=" + backend->deviceName();
        }
        const auto result = TestSupport::run(tool(), arguments, 60000, environment);
        QVERIFY(!result.crashed);
        QVERIFY(!result.timedOut);
        // The whole text is compared, so a successful run must write nothing at all to standard
        // error. Checked before the exit code, so that a failure shows the message first.
        QCOMPARE(QString::fromUtf8(result.standardError), error);
        QCOMPARE(result.exitCode, exitCode);
        const QString output = QString::fromUtf8(result.standardOutput);
        // A failed run must not leave part of a table on standard output.
        if (exitCode != 0)
            QVERIFY(output.isEmpty());
        for (const QString& line : lines) {
            // MultilineOption lets ^ and $ match at each line of the output, so a pattern must
            // cover one whole line. The order of the lines is not checked.
            const QRegularExpression pattern(
                QLatin1Char('^') + line + QLatin1Char('$'), QRegularExpression::MultilineOption);
            QVERIFY2(pattern.match(output).hasMatch(), qPrintable(line + QLatin1Char('\n') + output));
        }
        // Exactly one call: setting a value twice fails as well. There is a backend only when the
        // row has a fault description, so a row without one must leave call empty.
        if (!call.isEmpty())
            QCOMPARE(backend->count(call), 1);
    }
};

QTEST_GUILESS_MAIN(CliOptionsTest)
#include "tst_clioptions.moc"
