// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"
#include "testsupport.h"

#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::FaultBackend;

namespace {

struct GuiRun
{
    TestSupport::ProcessResult process;
    QString screenshot;
    QHash<QString, QString> report; // "pages" -> "1", from the "key: value" lines of stdout
};

// Runs velor-scan-gui under its own virtual X server.
GuiRun runGui(const QStringList& arguments, const QTemporaryDir& dir)
{
    GuiRun result;
    result.screenshot = dir.filePath(QStringLiteral("shot.png"));
    QStringList command { QStringLiteral("-a"), QStringLiteral("-s"),
        QStringLiteral("-screen 0 1600x1000x24"), QStringLiteral(VELOR_SCAN_GUI) };
    command << arguments << QStringLiteral("--screenshot") << result.screenshot;
    // xvfb-run -a picks a free display number, but two runs started at the same moment (suites
    // of several build trees) can pick the same one, and one server then fails to start.
    QStringList environment { QStringLiteral("QT_QPA_PLATFORM=xcb"),
        QStringLiteral("XDG_RUNTIME_DIR=") + dir.path(),
        QStringLiteral("XDG_CACHE_HOME=") + dir.filePath(QStringLiteral("cache")),
        QStringLiteral("HOME=") + dir.path() };
    // The program's leaks are not checked here: the X plugins and SANE's test backend are unloaded
    // before the report and leave allocations that no suppression can name.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (!asan.isEmpty())
        environment.append(QString::fromLocal8Bit("ASAN_OPTIONS=" + asan + ":detect_leaks=0"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        result.process = TestSupport::run(
            TestSupport::findProgram(QStringLiteral("xvfb-run")), command, 180000, environment);
        if (!result.process.standardError.contains("Xvfb failed to start"))
            break;
        QTest::qWait(500 + 400 * attempt);
    }
    const QStringList lines = QString::fromUtf8(result.process.standardOutput).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const int colon = line.indexOf(QStringLiteral(": "));
        if (colon > 0)
            result.report.insert(line.left(colon), line.mid(colon + 2));
    }
    return result;
}

// How many different colours a grid over the picture meets; a blank or flat window gives 1 or 2.
int distinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    }
    return colours.size();
}

} // namespace

class TestScanGui : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void scanIntoStrip();
    void failures_data();
    void failures();
};

void TestScanGui::initTestCase()
{
    if (TestSupport::findProgram(QStringLiteral("xvfb-run")).isEmpty())
        QSKIP("xvfb-run is not installed (scripts/install-deps installs it)");
}

// The window lists the test device, shows its option groups and the scanned page in the strip.
void TestScanGui::scanIntoStrip()
{
    QTemporaryDir dir;
    const GuiRun run
        = runGui({ QStringLiteral("--device"), QStringLiteral("test:0"), QStringLiteral("--scan") }, dir);
    QVERIFY2(!run.process.timedOut, run.process.standardError.constData());
    QVERIFY2(run.process.exitCode == 0, run.process.standardOutput + run.process.standardError);
    QCOMPARE(run.report.value(QStringLiteral("device")), QStringLiteral("test:0"));
    // The chooser lists what the device list's enumeration found.
    const QStringList devices = run.report.value(QStringLiteral("devices")).split(QStringLiteral(", "));
    QVERIFY2(devices.contains(QStringLiteral("test:0")) && devices.contains(QStringLiteral("test:1")),
        run.process.standardOutput.constData());
    QVERIFY2(run.report.value(QStringLiteral("option groups")).toInt() >= 3,
        run.process.standardOutput.constData());
    QCOMPARE(run.report.value(QStringLiteral("pages")), QStringLiteral("1"));
    QVERIFY(!run.report.contains(QStringLiteral("error")));

    const QImage shot(run.screenshot);
    QVERIFY2(!shot.isNull(), qPrintable(run.screenshot));
    const QStringList size = run.report.value(QStringLiteral("window")).split(QLatin1Char('x'));
    QCOMPARE(size.size(), 2);
    QCOMPARE(shot.width(), size.at(0).toInt());
    QCOMPARE(shot.height(), size.at(1).toInt());
    QVERIFY(shot.width() >= 800 && shot.height() >= 500);
    QVERIFY2(distinctColours(shot) >= 8, qPrintable(QString::number(distinctColours(shot))));
}

// A scanner that fails is reported, the window still comes up, and no page is invented.
void TestScanGui::failures_data()
{
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<bool>("scan");
    QTest::addColumn<QString>("error");

    QTest::newRow("open refused") << QByteArray("open_status DEVICE_BUSY\noption a\n") << false
                                  << QStringLiteral("could not be opened");
    QTest::newRow("jammed page") << QByteArray("option a\nstart_status JAMMED\n") << true
                                 << QStringLiteral("The scan failed");
}

void TestScanGui::failures()
{
    QFETCH(QByteArray, description);
    QFETCH(bool, scan);
    QFETCH(QString, error);

    FaultBackend backend(description);
    QTemporaryDir dir;
    QStringList arguments { QStringLiteral("--device"), backend.deviceName() };
    if (scan)
        arguments << QStringLiteral("--scan");
    const GuiRun run = runGui(arguments, dir);
    QVERIFY2(!run.process.timedOut, run.process.standardError.constData());
    QVERIFY2(run.process.exitCode == 1, run.process.standardOutput + run.process.standardError);
    QVERIFY2(
        run.report.value(QStringLiteral("error")).contains(error), run.process.standardOutput.constData());
    QCOMPARE(run.report.value(QStringLiteral("pages")), QStringLiteral("0"));
    QVERIFY(!QImage(run.screenshot).isNull());
}

QTEST_GUILESS_MAIN(TestScanGui)

#include "tst_scangui.moc"
