// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::FaultBackend;

namespace {

struct GuiRun
{
    TestSupport::ProcessResult process;
    QString screenshot;
    QHash<QString, QString> report; // "pages" -> "1", from the "key: value" lines of stdout
};

// Runs velor-scan-gui under its own virtual X server.
GuiRun runGui(const QStringList& arguments, const QTemporaryDir& dir, const QStringList& environment = {})
{
    GuiRun result;
    result.screenshot = dir.filePath(QStringLiteral("shot.png"));
    QStringList command { QStringLiteral("-a"), QStringLiteral("-s"),
        QStringLiteral("-screen 0 1600x1000x24"), QStringLiteral(VELOR_SCAN_GUI) };
    command << arguments << QStringLiteral("--screenshot") << result.screenshot;
    // xvfb-run -a picks a free display number, but two runs started at the same moment (suites
    // of several build trees) can pick the same one, and one server then fails to start.
    QStringList env = QStringList { QStringLiteral("QT_QPA_PLATFORM=xcb"),
        QStringLiteral("XDG_RUNTIME_DIR=") + dir.path(),
        QStringLiteral("XDG_CACHE_HOME=") + dir.filePath(QStringLiteral("cache")),
        QStringLiteral("HOME=") + dir.path() }
        + environment;
    // The program's leaks are not checked here: the X plugins and SANE's test backend are unloaded
    // before the report and leave allocations that no suppression can name.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (!asan.isEmpty())
        env.append(QString::fromLocal8Bit("ASAN_OPTIONS=" + asan + ":detect_leaks=0"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        result.process
            = TestSupport::run(TestSupport::findProgram(QStringLiteral("xvfb-run")), command, 180000, env);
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
    void batches_data();
    void batches();
    void saving_data();
    void saving();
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

// A SANE configuration like the build's, with the test backend's test.conf lines replaced.
QStringList saneConfig(const QTemporaryDir& dir, const QStringList& replacements)
{
    const QString source = TestSupport::binaryDir() + QStringLiteral("/tests/sane-config/");
    const QString target = dir.filePath(QStringLiteral("sane"));
    QDir().mkpath(target);
    QFile::copy(source + QStringLiteral("dll.conf"), target + QStringLiteral("/dll.conf"));
    QFile in(source + QStringLiteral("test.conf"));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    for (const QString& replacement : replacements) {
        const QString key = replacement.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ');
        for (QString& line : lines) {
            if (line.startsWith(key))
                line = replacement;
        }
    }
    QFile out(target + QStringLiteral("/test.conf"));
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(lines.join(QLatin1Char('\n')).toUtf8());
    return { QStringLiteral("SANE_CONFIG_DIR=") + target };
}

// Batches go through the scan process: the page count, the whole feeder, blank pages left out,
// and post-processed pages replacing the scanned ones in the strip.
void TestScanGui::batches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("testConf"); // replaced lines of test.conf
    QTest::addColumn<QByteArray>("fault"); // a fault device instead of test:0
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("blank");
    QTest::addColumn<int>("corners"); // of the sheet found on the selected page; -1: not checked

    QTest::newRow("three pages") << QStringList { QStringLiteral("--pages"), QStringLiteral("3") }
                                 << QStringList() << QByteArray() << 3 << 0 << 0;
    QTest::newRow("whole feeder") << QStringList { QStringLiteral("--pages"), QStringLiteral("0") }
                                  << QStringList() << QByteArray("pages 2\noption a\n") << 2 << 0 << -1;
    QTest::newRow("blank pages skipped")
        << QStringList { QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--skip-blank") }
        << QStringList { QStringLiteral("test-picture \"Solid white\"") } << QByteArray() << 0 << 2 << 0;
    QTest::newRow("not blank with the test")
        << QStringList { QStringLiteral("--skip-blank") } << QStringList() << QByteArray() << 1 << 0 << 0;
    QTest::newRow("sheet found, detected and inverted")
        << QStringList { QStringLiteral("--detect"), QStringLiteral("--invert") }
        << QStringList { QStringLiteral("test-picture \"Grid\""), QStringLiteral("mode Color"),
               QStringLiteral("br_x 210.0"), QStringLiteral("br_y 297.0") }
        << QByteArray() << 1 << 0 << 4;
    // Cancel answers while a slow page is read; the run ends with the pages it had.
    QTest::newRow("cancelled during a slow page")
        << QStringList { QStringLiteral("--pages"), QStringLiteral("0"), QStringLiteral("--detect"),
               QStringLiteral("--cancel-after"), QStringLiteral("700") }
        << QStringList() << QByteArray("frame GRAY 8 100 200 100 1\nchunk 100\nread_delay 20\noption a\n")
        << 0 << 0 << -1;
}

void TestScanGui::batches()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, testConf);
    QFETCH(QByteArray, fault);
    QFETCH(int, pages);
    QFETCH(int, blank);
    QFETCH(int, corners);

    QTemporaryDir dir;
    std::unique_ptr<FaultBackend> backend;
    if (!fault.isEmpty())
        backend = std::make_unique<FaultBackend>(fault);
    const QStringList environment = saneConfig(dir, testConf);
    QVERIFY(!environment.isEmpty());
    const GuiRun run
        = runGui(QStringList { QStringLiteral("--device"),
                     backend ? backend->deviceName() : QStringLiteral("test:0"), QStringLiteral("--scan") }
                + arguments,
            dir, environment);
    QVERIFY2(!run.process.timedOut, run.process.standardError.constData());
    QVERIFY2(run.process.exitCode == 0, run.process.standardOutput + run.process.standardError);
    QCOMPARE(run.report.value(QStringLiteral("pages")).toInt(), pages);
    QCOMPARE(run.report.value(QStringLiteral("blank pages")).toInt(), blank);
    if (corners >= 0)
        QCOMPARE(run.report.value(QStringLiteral("frame corners")).toInt(), corners);
}

// Saving from the window goes through a saver; the files are read back by Debian's readers.
void TestScanGui::saving_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file"); // given to --save, inside the test's directory
    QTest::addColumn<QString>("program"); // the reader, with the file as its last argument
    QTest::addColumn<QString>("expected"); // in the reader's output; for images the files written
    QTest::addColumn<QString>("error"); // of a failed save

    QTest::newRow("pdf, one document")
        << QStringList { QStringLiteral("--pages"), QStringLiteral("3") } << "scan.pdf"
        << "pdfinfo"
        << "Pages:           3" << QString();
    QTest::newRow("tiff, one document")
        << QStringList { QStringLiteral("--pages"), QStringLiteral("2") } << "scan.tiff"
        << "tiffinfo"
        << "2" << QString();
    QTest::newRow("pdf, a file per page")
        << QStringList { QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--per-page") }
        << "scan.pdf"
        << "pdfinfo"
        << "scan_1.pdf,scan_2.pdf" << QString();
    QTest::newRow("png, a file per page") << QStringList { QStringLiteral("--pages"), QStringLiteral("2") }
                                          << "page.png" << QString() << "page_1.png,page_2.png" << QString();
    QTest::newRow("no extension takes pdf") << QStringList() << "scan"
                                            << "pdfinfo"
                                            << "Pages:           1" << QString();
    QTest::newRow("missing directory") << QStringList() << "missing/scan.pdf" << QString() << QString()
                                       << "destination directory does not exist";
}

void TestScanGui::saving()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(QString, program);
    QFETCH(QString, expected);
    QFETCH(QString, error);

    if (!program.isEmpty() && TestSupport::findProgram(program).isEmpty())
        QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    const GuiRun run = runGui(QStringList { QStringLiteral("--device"), QStringLiteral("test:0"),
                                  QStringLiteral("--scan"), QStringLiteral("--save"), path }
            + arguments,
        dir);
    QVERIFY2(!run.process.timedOut, run.process.standardError.constData());
    if (!error.isEmpty()) {
        QVERIFY2(run.process.exitCode == 1, run.process.standardOutput.constData());
        QVERIFY2(run.report.value(QStringLiteral("save failed")).contains(error),
            run.process.standardOutput.constData());
        QVERIFY(!QFile::exists(path));
        return;
    }
    QVERIFY2(run.process.exitCode == 0, run.process.standardOutput + run.process.standardError);
    QVERIFY2(run.report.contains(QStringLiteral("saved")), run.process.standardOutput.constData());

    if (expected.contains(QLatin1Char('.'))) {
        // One file per page, each a readable page.
        for (const QString& name : expected.split(QLatin1Char(','))) {
            const QString written = dir.filePath(name);
            if (program.isEmpty()) {
                QVERIFY2(!QImage(written).isNull(), qPrintable(written));
            } else {
                const auto reader = TestSupport::run(TestSupport::findProgram(program), { written });
                QVERIFY2(reader.exitCode == 0, reader.standardError.constData());
                QVERIFY(reader.standardOutput.contains("Pages:           1"));
            }
        }
        QVERIFY(!QFile::exists(path));
        return;
    }
    const QString written = QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".pdf") : path;
    const auto reader = TestSupport::run(TestSupport::findProgram(program), { written });
    QVERIFY2(reader.exitCode == 0, reader.standardError.constData());
    if (program == QLatin1String("tiffinfo")) {
        // tiffinfo prints one header per directory, that is per page.
        QCOMPARE(QString::number(reader.standardOutput.count("TIFF Directory at offset")), expected);
    } else {
        QVERIFY2(reader.standardOutput.contains(expected.toUtf8()), reader.standardOutput.constData());
    }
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
