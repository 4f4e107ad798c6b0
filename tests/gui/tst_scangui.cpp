// SPDX-License-Identifier: LGPL-2.1-or-later
#include "faultbackend.h"
#include "stacksheet.h"
#include "testsupport.h"
#include "textpage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTransform>

#include <memory>
#include <tuple>

using TestSupport::FaultBackend;

namespace {

struct GuiRun
{
    TestSupport::ProcessResult process;
    QString screenshot;
    QHash<QString, QString> report; // "pages" -> "1", from the "key: value" lines of stdout

    // For a failed check: the exit code and stderr first, since QtTest cuts long messages.
    QByteArray failureText() const
    {
        return "exit code " + QByteArray::number(process.exitCode) + "; stderr: " + process.standardError
            + "\nstdout: " + process.standardOutput;
    }
};

// Runs velor-scan-gui under its own virtual X server; the window's remembered size stays in dir.
GuiRun runGui(const QStringList& arguments, const QTemporaryDir& dir, const QStringList& environment = {},
    const QString& screen = QStringLiteral("1600x1000"))
{
    GuiRun result;
    result.screenshot = dir.filePath(QStringLiteral("shot.png"));
    // The server's cookie is kept in dir: xvfb-run's own folder for it is removed as it ends, and
    // when that fails (seen on a loaded machine) it ends with 5 instead of the program's status.
    QStringList command { QStringLiteral("-a"), QStringLiteral("-f"),
        dir.filePath(QStringLiteral("Xauthority")), QStringLiteral("-s"),
        QStringLiteral("-screen 0 %1x24").arg(screen) };
    // The program's leaks are checked: in sanitizer builds it is preloaded, as the command-line
    // tool is, so that SANE's backends stay loaded and the suppressions of their leaks match.
    // The preload goes to the program alone, not to the X server.
    const QStringList preload = TestSupport::toolEnvironment();
    if (!preload.isEmpty())
        command << TestSupport::findProgram(QStringLiteral("env")) << preload;
    command << QStringLiteral(VELOR_SCAN_GUI) << arguments << QStringLiteral("--screenshot")
            << result.screenshot;
    // xvfb-run -a picks a free display number, but two runs started at the same moment (suites
    // of several build trees) can pick the same one, and one server then fails to start.
    QStringList env = QStringList { QStringLiteral("QT_QPA_PLATFORM=xcb"),
        QStringLiteral("XDG_RUNTIME_DIR=") + dir.path(),
        QStringLiteral("XDG_CACHE_HOME=") + dir.filePath(QStringLiteral("cache")),
        QStringLiteral("XDG_CONFIG_HOME=") + dir.filePath(QStringLiteral("config")),
        QStringLiteral("HOME=") + dir.path() }
        + environment;
#ifdef VELOR_INSTRUMENTED_BUILD
    // A sanitizer makes the program many times slower, and more so on a loaded machine: the
    // limit only ends a run that hangs (TestSupport::run triples it there as well).
    const int limit = 400000;
#else
    const int limit = 180000;
#endif
    for (int attempt = 0; attempt < 5; ++attempt) {
        result.process
            = TestSupport::run(TestSupport::findProgram(QStringLiteral("xvfb-run")), command, limit, env);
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
    void textWithoutDisplay_data();
    void textWithoutDisplay();
    void previewShowsTheArea();
    void draggedAreaIsScanned();
    void sheetCutAlongCorners();
    void pageEdits_data();
    void pageEdits();
    void slowOpenKeepsTheWindowResponsive();
    void smallScreen();
    void sizeRemembered();
    void textRecognisedAndUpright();
    void blankReview_data();
    void blankReview();
    void twoSided_data();
    void twoSided();
    void turnPrompt_data();
    void turnPrompt();
    void splitOnSeparators_data();
    void splitOnSeparators();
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
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    QCOMPARE(run.report.value(QStringLiteral("device")), QStringLiteral("test:0"));
    // The chooser lists what the device list's enumeration found.
    const QStringList devices = run.report.value(QStringLiteral("devices")).split(QStringLiteral(", "));
    QVERIFY2(devices.contains(QStringLiteral("test:0")) && devices.contains(QStringLiteral("test:1")),
        run.failureText());
    QCOMPARE(run.report.value(QStringLiteral("device search")), QStringLiteral("ok"));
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
    QVERIFY2(run.process.exitCode == 0, run.failureText());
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
        QVERIFY2(run.process.exitCode == 1, run.failureText());
        QVERIFY2(run.report.value(QStringLiteral("save failed")).contains(error),
            run.process.standardOutput.constData());
        QVERIFY(!QFile::exists(path));
        return;
    }
    QVERIFY2(run.process.exitCode == 0, run.failureText());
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
    QVERIFY2(run.process.exitCode == 1, run.failureText());
    QVERIFY2(
        run.report.value(QStringLiteral("error")).contains(error), run.process.standardOutput.constData());
    QCOMPARE(run.report.value(QStringLiteral("pages")), QStringLiteral("0"));
    QVERIFY(!QImage(run.screenshot).isNull());
}

namespace {

// "x,y,w,h" (or with " mm") as numbers.
QVector<double> numbersOf(const QString& text)
{
    QVector<double> values;
    for (const QString& part : QString(text).remove(QStringLiteral(" mm")).split(QLatin1Char(',')))
        values.append(part.toDouble());
    return values;
}

QRect rectOf(const QString& text)
{
    const QVector<double> v = numbersOf(text);
    return v.size() == 4 ? QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3])) : QRect();
}

// The test scanner in colour with its colour pattern: a preview that is not empty.
QStringList colourPattern(const QTemporaryDir& dir)
{
    return saneConfig(
        dir, { QStringLiteral("mode Color"), QStringLiteral("test-picture \"Color pattern\"") });
}

// Pixels per millimetre of the test scanner's pages: it scans at 50 dpi.
const double pixelsPerMm = 50 / 25.4;

} // namespace

// --help and --version only print: they need no display and open none.
void TestScanGui::textWithoutDisplay_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("expected");

    QTest::newRow("help") << QStringLiteral("--help") << QStringLiteral("--preview");
    QTest::newRow("version") << QStringLiteral("--version") << QStringLiteral("velor-scan-gui 0.");
}

void TestScanGui::textWithoutDisplay()
{
    QFETCH(QString, argument);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const auto result = TestSupport::run(QStringLiteral(VELOR_SCAN_GUI), { argument }, 60000,
        { QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY="),
            QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("XDG_RUNTIME_DIR=") + dir.path() });
    QVERIFY2(!result.crashed && result.exitCode == 0, result.standardError.constData());
    QVERIFY2(result.standardOutput.contains(expected.toUtf8()), result.standardOutput.constData());
}

// The preview shows the whole glass, and the area set in the settings appears on it as the
// rectangle, in its place.
void TestScanGui::previewShowsTheArea()
{
    QTemporaryDir dir;
    const GuiRun run
        = runGui({ QStringLiteral("--device"), QStringLiteral("test:0"), QStringLiteral("--preview"),
                     QStringLiteral("--area"), QStringLiteral("100x80+20+30"), QStringLiteral("--show"),
                     QStringLiteral("preview") },
            dir, colourPattern(dir));
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    // 300 mm of glass at 50 dpi.
    QCOMPARE(run.report.value(QStringLiteral("preview")), QStringLiteral("590x590"));
    QCOMPARE(run.report.value(QStringLiteral("area")), QStringLiteral("20,30,100,80 mm"));
    QCOMPARE(run.report.value(QStringLiteral("pages")), QStringLiteral("0"));

    const QImage shot(run.screenshot);
    const QRect glass = rectOf(run.report.value(QStringLiteral("glass on window")));
    const QRect area = rectOf(run.report.value(QStringLiteral("area on window")));
    QVERIFY2(glass.width() > 200 && shot.rect().contains(glass), run.process.standardOutput.constData());
    // The rectangle stands where the area lies on the glass.
    const double scale = glass.width() / 300.0;
    QVERIFY2(qAbs(area.left() - (glass.left() + 20 * scale)) <= 2
            && qAbs(area.top() - (glass.top() + 30 * scale)) <= 2 && qAbs(area.width() - 100 * scale) <= 2
            && qAbs(area.height() - 80 * scale) <= 2,
        run.process.standardOutput.constData());
    // The preview is no empty picture, and the rectangle's edge is drawn in its colour.
    QVERIFY(distinctColours(shot.copy(glass)) >= 8);
    const QColor edge = shot.pixelColor(area.center().x() + 12, area.top());
    QVERIFY2(edge.blue() > 180 && edge.red() < 90, qPrintable(edge.name()));
    // The glass outside the area is dimmed, the inside is not.
    const auto brightness = [&shot](const QRect& r) {
        qint64 sum = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                sum += qGray(shot.pixel(x, y));
        return double(sum) / (r.width() * r.height());
    };
    const double inside = brightness(area.adjusted(6, 6, -6, -6));
    const double below
        = brightness(QRect(area.left() + 6, area.bottom() + 6, area.width() - 12, area.height() - 12)
                         .intersected(glass.adjusted(0, 0, 0, -2)));
    QVERIFY2(below < inside * 0.85, qPrintable(QStringLiteral("%1 %2").arg(below).arg(inside)));
}

// The area dragged on the preview, by a corner handle and then by its inside, is what the scan
// delivers.
void TestScanGui::draggedAreaIsScanned()
{
    QTemporaryDir dir;
    const GuiRun run
        = runGui({ QStringLiteral("--device"), QStringLiteral("test:0"), QStringLiteral("--preview"),
                     QStringLiteral("--drag"), QStringLiteral("80,100:150,120"), QStringLiteral("--drag"),
                     QStringLiteral("50,50:70,80"), QStringLiteral("--scan"), QStringLiteral("--show"),
                     QStringLiteral("preview") },
            dir, colourPattern(dir));
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    const QVector<double> area = numbersOf(run.report.value(QStringLiteral("area")));
    QCOMPARE(area.size(), 4);
    // A screen pixel is more than half a millimetre of glass, and the scanner's steps are 1 mm.
    const QVector<double> expected { 20, 30, 150, 120 };
    for (int i = 0; i < 4; ++i)
        QVERIFY2(qAbs(area[i] - expected[i]) <= 1.5, run.process.standardOutput.constData());
    QCOMPARE(run.report.value(QStringLiteral("pages")), QStringLiteral("1"));
    const QStringList size = run.report.value(QStringLiteral("page sizes")).split(QLatin1Char('x'));
    QCOMPARE(size.size(), 2);
    QVERIFY2(qAbs(size[0].toInt() - area[2] * pixelsPerMm) <= 2
            && qAbs(size[1].toInt() - area[3] * pixelsPerMm) <= 2,
        run.process.standardOutput.constData());
    // The rectangle on the glass shows the area scanned.
    const QRect glass = rectOf(run.report.value(QStringLiteral("glass on window")));
    const QRect onWindow = rectOf(run.report.value(QStringLiteral("area on window")));
    QVERIFY2(qAbs(onWindow.width() - area[2] * glass.width() / 300.0) <= 2,
        run.process.standardOutput.constData());
}

// Corners of the sheet moved on the preview decide the cut-out: the page is the upright sheet
// between them.
void TestScanGui::sheetCutAlongCorners()
{
    QTemporaryDir dir;
    // A square of about 100.5 mm, turned by about 5.7 degrees.
    const GuiRun run
        = runGui({ QStringLiteral("--device"), QStringLiteral("test:0"), QStringLiteral("--area"),
                     QStringLiteral("150x150+0+0"), QStringLiteral("--preview"), QStringLiteral("--corners"),
                     QStringLiteral("20,20 120,30 110,130 10,120"), QStringLiteral("--detect"),
                     QStringLiteral("--scan"), QStringLiteral("--show"), QStringLiteral("preview") },
            dir, colourPattern(dir));
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    const int side = qRound(100.5 * pixelsPerMm);
    const QStringList size = run.report.value(QStringLiteral("page sizes")).split(QLatin1Char('x'));
    QCOMPARE(size.size(), 2);
    QVERIFY2(qAbs(size[0].toInt() - side) <= 2 && qAbs(size[1].toInt() - side) <= 2,
        run.process.standardOutput.constData());
    // The corners are drawn where they were put.
    const QRect glass = rectOf(run.report.value(QStringLiteral("glass on window")));
    const QStringList corners = run.report.value(QStringLiteral("sheet on window")).split(QLatin1Char(' '));
    QCOMPARE(corners.size(), 4);
    const QVector<double> first = numbersOf(corners.first());
    QVERIFY2(qAbs(first[0] - (glass.left() + 20 * glass.width() / 300.0)) <= 2,
        run.process.standardOutput.constData());
}

namespace {

// A grey page of the fault backend's feeder: 40 x 20 pixels of one value, with a black 8 x 8
// square at the top-left of page A so that its turns show.
bool writePage(const QString& path, int value, bool marked)
{
    QImage page(40, 20, QImage::Format_Grayscale8);
    page.fill(qRgb(value, value, value));
    if (marked) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                page.setPixel(x, y, 0);
    }
    return page.save(path, "PGM");
}

// What a saved page is: "A" (upright), "A>" (turned right), "A<" (turned left), "Av" (upside
// down), "B" or "C", with "?" for anything else.
QString pageName(const QImage& image)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const int centre = qGray(grey.pixel(grey.width() / 2, grey.height() / 2));
    if (qAbs(centre - 100) < 8)
        return QStringLiteral("B");
    if (qAbs(centre - 250) < 6)
        return QStringLiteral("C");
    if (qAbs(centre - 200) >= 8)
        return QStringLiteral("?");
    const bool wide = grey.width() > grey.height();
    const bool left = qGray(grey.pixel(2, 2)) < 50 || qGray(grey.pixel(2, grey.height() - 3)) < 50;
    const bool top = qGray(grey.pixel(2, 2)) < 50 || qGray(grey.pixel(grey.width() - 3, 2)) < 50;
    if (wide)
        return left && top ? QStringLiteral("A") : QStringLiteral("Av");
    return top ? QStringLiteral("A>") : QStringLiteral("A<");
}

} // namespace

// Turning, moving, deleting and undoing in the strip change the saved document the same way.
void TestScanGui::pageEdits_data()
{
    QTest::addColumn<QString>("edits");
    QTest::addColumn<QString>("pages"); // the saved pages in order

    QTest::newRow("as scanned") << QString() << "A B C";
    QTest::newRow("turned right") << "rotate 1 right"
                                  << "A> B C";
    QTest::newRow("turned left twice") << "rotate 1 left; rotate 1 left"
                                       << "Av B C";
    QTest::newRow("last moved first") << "move 3 1"
                                      << "C A B";
    QTest::newRow("middle deleted") << "delete 2"
                                    << "A C";
    QTest::newRow("undo and redo") << "rotate 1 left; move 1 3; delete 1; undo; undo; redo"
                                   << "B C A<";
    QTest::newRow("upside down") << "rotate 1 180"
                                 << "Av B C";
    QTest::newRow("every second page upside down") << "move 1 2; rotate backs"
                                                   << "B Av C";
    QTest::newRow("all reversed") << "reverse"
                                  << "C B A";
    QTest::newRow("a range reversed") << "reverse 2 3"
                                      << "A C B";
    QTest::newRow("reversed, undone") << "reverse; rotate 3 right; undo; undo"
                                      << "A B C";
}

void TestScanGui::pageEdits()
{
    QFETCH(QString, edits);
    QFETCH(QString, pages);

    QTemporaryDir dir;
    for (const auto& page : { std::make_tuple("a.pgm", 200, true), std::make_tuple("b.pgm", 100, false),
             std::make_tuple("c.pgm", 250, false) })
        QVERIFY(writePage(
            dir.filePath(QString::fromLatin1(std::get<0>(page))), std::get<1>(page), std::get<2>(page)));
    FaultBackend backend(
        QStringLiteral("pages 3\noption a\npage_image 1 %1\npage_image 2 %2\npage_image 3 %3\n")
            .arg(dir.filePath(QStringLiteral("a.pgm")), dir.filePath(QStringLiteral("b.pgm")),
                dir.filePath(QStringLiteral("c.pgm")))
            .toUtf8());
    QStringList arguments { QStringLiteral("--device"), backend.deviceName(), QStringLiteral("--scan"),
        QStringLiteral("--pages"), QStringLiteral("3"), QStringLiteral("--save"),
        dir.filePath(QStringLiteral("page.png")) };
    if (!edits.isEmpty())
        arguments << QStringLiteral("--edit") << edits;
    const GuiRun run = runGui(arguments, dir);
    QVERIFY2(run.process.exitCode == 0, run.failureText());

    const QStringList expected = pages.split(QLatin1Char(' '));
    QStringList saved;
    QStringList sizes;
    for (int i = 1; i <= expected.size() + 1; ++i) {
        const QImage image(dir.filePath(QStringLiteral("page_%1.png").arg(i)));
        if (image.isNull())
            break;
        saved << pageName(image);
        sizes << QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
    }
    QCOMPARE(saved, expected);
    // The strip showed what was saved.
    QCOMPARE(run.report.value(QStringLiteral("page sizes")), sizes.join(QStringLiteral(", ")));
    const QImage shot(run.screenshot);
    QVERIFY(!shot.isNull());
}

// A scanner that takes two seconds to open leaves the window turning its event loop through
// opening, scanning and saving; the program measures the longest stall itself.
void TestScanGui::slowOpenKeepsTheWindowResponsive()
{
    FaultBackend backend("open_delay 2000\noption a\nframe GRAY 8 400 600 400 1\n");
    QTemporaryDir dir;
    const GuiRun run = runGui({ QStringLiteral("--device"), backend.deviceName(), QStringLiteral("--scan"),
                                  QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--save"),
                                  dir.filePath(QStringLiteral("scan.pdf")) },
        dir);
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    QCOMPARE(run.report.value(QStringLiteral("pages")), QStringLiteral("2"));
    QVERIFY(run.report.contains(QStringLiteral("saved")));
    QCOMPARE(run.report.value(QStringLiteral("progress seen")),
        QStringLiteral("Page 1 of 2; Page 1 of 2: 234.38 KiB of 234.38 KiB; Page 2 of 2; Page 2 of 2: 234.38 "
                       "KiB of 234.38 KiB"));
    const QString stall = run.report.value(QStringLiteral("longest stall"));
    QVERIFY2(stall.endsWith(QStringLiteral(" ms")), run.process.standardOutput.constData());
#ifndef VELOR_INSTRUMENTED_BUILD
    // An open on the window's thread stalls it for the whole two seconds; the bound stays far
    // from that and from what a loaded machine's scheduler adds to a responsive window, which
    // reports a few milliseconds.
    QVERIFY2(stall.chopped(3).toInt() < 1000, run.process.standardOutput.constData());
#endif
    // The device box names the scanner by vendor and model.
    QCOMPARE(run.report.value(QStringLiteral("device label")), QStringLiteral("Velor Fault"));
}

// On a 1024 x 768 screen the whole window is on the screen.
void TestScanGui::smallScreen()
{
    QTemporaryDir dir;
    const GuiRun run
        = runGui({ QStringLiteral("--device"), QStringLiteral("test:0"), QStringLiteral("--preview"),
                     QStringLiteral("--scan"), QStringLiteral("--advanced") },
            dir, colourPattern(dir), QStringLiteral("1024x768"));
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    const QRect screen = rectOf(run.report.value(QStringLiteral("screen")));
    const QRect frame = rectOf(run.report.value(QStringLiteral("window frame")));
    QCOMPARE(screen, QRect(0, 0, 1024, 768));
    QVERIFY2(screen.contains(frame), run.process.standardOutput.constData());
    QCOMPARE(run.report.value(QStringLiteral("advanced")), QStringLiteral("shown"));
    const QImage shot(run.screenshot);
    QVERIFY(shot.width() <= 1024 && shot.height() <= 768 && shot.width() >= 800);
    QVERIFY(distinctColours(shot) >= 8);
}

// A size the user gave the window is the size it opens with next time.
void TestScanGui::sizeRemembered()
{
    QTemporaryDir dir;
    const GuiRun first = runGui({ QStringLiteral("--resize"), QStringLiteral("900x650") }, dir);
    QVERIFY2(first.process.exitCode == 0, first.process.standardOutput + first.process.standardError);
    QCOMPARE(first.report.value(QStringLiteral("window")), QStringLiteral("900x650"));
    const GuiRun second = runGui({}, dir);
    QVERIFY2(second.process.exitCode == 0, second.process.standardOutput + second.process.standardError);
    QCOMPARE(second.report.value(QStringLiteral("window")), QStringLiteral("900x650"));
}

// Pages read with text recognition and turned upright go into a PDF whose text can be searched.
void TestScanGui::textRecognisedAndUpright()
{
    if (TestSupport::findProgram(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext is not installed");
    QTemporaryDir dir;
    const QStringList paragraphs = TestSupport::englishParagraphs();
    for (int i = 0; i < 2; ++i) {
        TestSupport::TextPageLayout layout;
        layout.text = paragraphs.at(i);
        layout.dpi = 150;
        layout.pointSize = 14;
        layout.size = QSize(1240, 900);
        QImage page = TestSupport::drawTextPage(layout);
        // The second sheet lies upside down in the feeder.
        if (i == 1)
            page = page.transformed(QTransform().rotate(180));
        QVERIFY(page.save(dir.filePath(QStringLiteral("text%1.pgm").arg(i + 1)), "PGM"));
    }
    FaultBackend backend(
        QStringLiteral("pages 2\noption a\npage_image 1 %1\npage_image 2 %2\n")
            .arg(dir.filePath(QStringLiteral("text1.pgm")), dir.filePath(QStringLiteral("text2.pgm")))
            .toUtf8());
    const QString pdf = dir.filePath(QStringLiteral("text.pdf"));
    const GuiRun run
        = runGui({ QStringLiteral("--device"), backend.deviceName(), QStringLiteral("--scan"),
                     QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--upright"),
                     QStringLiteral("--recognize"), QStringLiteral("eng"), QStringLiteral("--save"), pdf },
            dir);
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    QCOMPARE(run.report.value(QStringLiteral("rotations")), QStringLiteral("0, 180"));
    const QStringList words = run.report.value(QStringLiteral("page words")).split(QStringLiteral(", "));
    QCOMPARE(words.size(), 2);
    for (const QString& count : words)
        QVERIFY2(count.toInt() > 20, run.process.standardOutput.constData());
    const auto text = TestSupport::run(
        TestSupport::findProgram(QStringLiteral("pdftotext")), { pdf, QStringLiteral("-") });
    QVERIFY2(text.exitCode == 0, text.standardError.constData());
    const QStringList got = TestSupport::textWords(QString::fromUtf8(text.standardOutput));
    for (int i = 0; i < 2; ++i) {
        const double recall = TestSupport::orderedWordRecall(TestSupport::textWords(paragraphs.at(i)), got);
        QVERIFY2(recall > 0.8, qPrintable(QStringLiteral("page %1: %2").arg(i + 1).arg(recall)));
    }
}

// A page that looks blank stays in the strip, faded with its ratio, until it is kept or dropped.
void TestScanGui::blankReview_data()
{
    QTest::addColumn<QString>("edits");
    QTest::addColumn<int>("saved");
    QTest::addColumn<bool>("marked"); // page 2 is still marked

    QTest::newRow("left for review") << QString() << 3 << true;
    QTest::newRow("kept") << "keep 2" << 3 << false;
    QTest::newRow("dropped") << "drop 2" << 2 << false;
    QTest::newRow("dropped, undone") << "drop 2; undo" << 3 << true;
}

void TestScanGui::blankReview()
{
    QFETCH(QString, edits);
    QFETCH(int, saved);
    QFETCH(bool, marked);

    FaultBackend backend("pages 3\noption a\nframe GRAY 8 200 300 200 1\nfill 2 255\n");
    QTemporaryDir dir;
    QStringList arguments { QStringLiteral("--device"), backend.deviceName(), QStringLiteral("--scan"),
        QStringLiteral("--pages"), QStringLiteral("3"), QStringLiteral("--review-blank"),
        QStringLiteral("--save"), dir.filePath(QStringLiteral("page.png")) };
    if (!edits.isEmpty())
        arguments << QStringLiteral("--edit") << edits;
    const GuiRun run = runGui(arguments, dir);
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    QCOMPARE(run.report.value(QStringLiteral("pages")).toInt(), saved);
    QCOMPARE(run.report.value(QStringLiteral("blank pages")), QStringLiteral("0"));
    const QStringList strip = run.report.value(QStringLiteral("strip")).split(QStringLiteral(", "));
    QCOMPARE(strip.size(), saved);
    QCOMPARE(strip.at(1).contains(QStringLiteral("blank?")), marked);
    QCOMPARE(strip.at(0), QStringLiteral("1"));
    QVERIFY(!QImage(dir.filePath(QStringLiteral("page_%1.png").arg(saved))).isNull());
    QVERIFY(QImage(dir.filePath(QStringLiteral("page_%1.png").arg(saved + 1))).isNull());
}

namespace {

const int sheetDpi = 150;

// A sheet of a stack from one word: a number is a numbered page ("2u" upside down, as a duplex
// source that turns sheets gives a back), "blank" an empty sheet, "patch" a separator with a
// Code 128 barcode, "other" a page whose barcode reads something else.
QImage stackSheet(QString word)
{
    TestSupport::StackSheet sheet;
    sheet.dpi = sheetDpi;
    sheet.widthMm = 100;
    sheet.heightMm = 120;
    const bool turned = word.endsWith(QLatin1Char('u'));
    word.remove(QLatin1Char('u'));
    if (word == QLatin1String("patch") || word == QLatin1String("other")) {
        sheet.barcode = TestSupport::Barcode::Code128;
        sheet.code = word == QLatin1String("patch") ? QStringLiteral("PATCHT") : QStringLiteral("INVOICE-42");
        sheet.tiltDegrees = 2;
    } else if (word != QLatin1String("blank")) {
        sheet.number = word.toInt();
    }
    const QImage page = TestSupport::drawStackSheet(sheet);
    return turned ? page.mirrored(true, true) : page;
}

// The fault backend's feeder holding the stack; with turnAfter it runs empty once after that
// many sheets, as a stack that is turned over and put back in.
bool loadFeeder(FaultBackend& backend, const QString& stack, int turnAfter)
{
    QList<QImage> pages;
    for (const QString& word : stack.split(QLatin1Char(' ')))
        pages << stackSheet(word);
    const QByteArray description
        = TestSupport::feederDescription(pages, QFileInfo(backend.configPath()).absolutePath(), turnAfter);
    return !description.isEmpty() && backend.setDescription("option a\n" + description);
}

} // namespace

// Both sides of a stack go into one document in reading order, whatever feeder took them; when
// the sides differ in number the window says so and keeps every page.
void TestScanGui::twoSided_data()
{
    QTest::addColumn<QString>("stack"); // the sheets in the order the feeder takes them
    QTest::addColumn<int>("turnAfter");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("document"); // the numbers on the saved pages; -1 for none
    QTest::addColumn<QString>("message"); // above the pages at the end
    QTest::addColumn<QString>("summary"); // what the status bar said of the scan as it ended

    const QStringList manual { QStringLiteral("--duplex"), QStringLiteral("manual") };
    QTest::newRow("turned stack") << "1 3 5 6 4 2" << 3 << manual << "1 2 3 4 5 6" << QString()
                                  << "fronts: 3, backs: 3";
    QTest::newRow("a back missing") << "1 3 5 6 4" << 3 << manual << "1 4 3 6 5"
                                    << "3 fronts but 2 backs"
                                    << "fronts: 3, backs: 2";
    QTest::newRow("finished without backs")
        << "1 3 5 6 4 2" << 3 << (manual + QStringList { QStringLiteral("--turn"), QStringLiteral("finish") })
        << "1 3 5" << QString() << "fronts: 3, backs: 0";
    QTest::newRow("blank back kept for review")
        << "1 3 5 6 blank 2" << 3 << (manual + QStringList { QStringLiteral("--review-blank") })
        << "1 2 3 -1 5 6" << QString() << "fronts: 3, backs: 3";
    QTest::newRow("blank back skipped")
        << "1 3 5 6 blank 2" << 3 << (manual + QStringList { QStringLiteral("--skip-blank") }) << "1 2 3 5 6"
        << QString() << "fronts: 3, backs: 3, one blank page skipped";
    QTest::newRow("duplex source, backs turned")
        << "1 2u 3 4u" << 0
        << QStringList { QStringLiteral("--duplex"), QStringLiteral("device"),
               QStringLiteral("--rotate-backs"), QStringLiteral("180") }
        << "1 2 3 4" << QString() << "fronts: 2, backs: 2";
    // Split by sheet after the interleave: the barcode on a front takes its blank back along;
    // a sheet blank on both sides separates, the blank back of a one-sided page does not. The
    // summary counts the sheets as a one-sided scan does: a separator's sides are no blank pages.
    const QStringList split { QStringLiteral("--split-on") };
    QTest::newRow("barcode sheet splits")
        << "1 patch 3 4 blank 2" << 3 << (manual + split + QStringList { QStringLiteral("barcode") })
        << "1 2 | 3 4" << QString() << "fronts: 3, backs: 3, one separator sheet";
    QTest::newRow("blank sheet splits, a blank back does not")
        << "1 blank 3 5 blank 4 blank 2" << 4 << (manual + split + QStringList { QStringLiteral("blank") })
        << "1 2 | 3 4 5" << QString() << "fronts: 4, backs: 4, one blank page skipped, one separator sheet";
    QTest::newRow("duplex source, two separator sheets in a row")
        << "1 2 blank blank blank blank 3 blank" << 0
        << QStringList { QStringLiteral("--duplex"), QStringLiteral("device"), QStringLiteral("--split-on"),
               QStringLiteral("blank") }
        << "1 2 | 3" << QString() << "fronts: 4, backs: 4, one blank page skipped, 2 separator sheets";
}

void TestScanGui::twoSided()
{
    QFETCH(QString, stack);
    QFETCH(int, turnAfter);
    QFETCH(QStringList, arguments);
    QFETCH(QString, document);
    QFETCH(QString, message);
    QFETCH(QString, summary);

    if (TestSupport::findProgram(QStringLiteral("pdfimages")).isEmpty())
        QSKIP("pdfimages (poppler-utils) is needed to read the document back");
    FaultBackend backend;
    QVERIFY(loadFeeder(backend, stack, turnAfter));
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    const GuiRun run
        = runGui(QStringList { QStringLiteral("--device"), backend.deviceName(), QStringLiteral("--scan"),
                     QStringLiteral("--save"), dir.filePath(QStringLiteral("out/stack.pdf")) }
                + arguments,
            dir);
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    QCOMPARE(
        TestSupport::documentsWritten(dir.filePath(QStringLiteral("out")), QStringLiteral("stack"), sheetDpi),
        document);
    const QStringList numbers = QString(document).remove(QStringLiteral("| ")).split(QLatin1Char(' '));
    const int pages = numbers.size();
    QCOMPARE(run.report.value(QStringLiteral("pages")).toInt(), pages);
    const QStringList strip = run.report.value(QStringLiteral("strip")).split(QStringLiteral(", "));
    QCOMPARE(strip.size(), pages);
    // A blank page stays where it belongs, marked for review; a document's first page is labelled.
    QStringList sizes;
    for (const QString& part : document.split(QStringLiteral(" | ")))
        sizes << QString::number(part.split(QLatin1Char(' ')).size());
    QCOMPARE(run.report.value(QStringLiteral("documents")), sizes.join(QStringLiteral(", ")));
    QList<int> starts;
    for (int i = 0, first = 0; i + 1 < sizes.size(); ++i)
        starts << (first += sizes.at(i).toInt());
    for (int i = 0; i < pages; ++i) {
        QCOMPARE(strip.at(i).contains(QStringLiteral("blank?")), numbers.at(i) == QLatin1String("-1"));
        QVERIFY2(strip.at(i).contains(QStringLiteral(" · document ")) == starts.contains(i),
            qPrintable(strip.at(i)));
    }
    // The progress names only the sides that were scanned, not the try that found the feeder empty.
    const int fronts = turnAfter;
    const int backs = stack.split(QLatin1Char(' ')).size() - turnAfter;
    for (const QString& seen :
        run.report.value(QStringLiteral("progress seen")).split(QStringLiteral("; "))) {
        const QString label = seen.section(QLatin1Char(':'), 0, 0);
        if (label.startsWith(QLatin1String("Front ")))
            QVERIFY2(label.mid(6).toInt() <= fronts, qPrintable(seen));
        else if (label.startsWith(QLatin1String("Back ")))
            QVERIFY2(label.mid(5).toInt() <= backs, qPrintable(seen));
    }
    if (message.isEmpty())
        QVERIFY2(
            run.report.value(QStringLiteral("message")).isEmpty(), run.process.standardOutput.constData());
    else
        QVERIFY2(run.report.value(QStringLiteral("message")).contains(message),
            run.process.standardOutput.constData());
    QCOMPARE(run.report.value(QStringLiteral("scan summary")), summary);
    // The switch shows how the stack was scanned; splitting is offered with two sides as well.
    const QString switches = run.report.value(QStringLiteral("switches"));
    QVERIFY2(switches.contains(QStringLiteral("sides=Two-sided"))
            && !switches.contains(QStringLiteral("(unavailable)")),
        qPrintable(switches));
}

// After the fronts the window asks for the stack to be turned over, above the pages it has. A
// front found to be a separator shows as one: its sheet is judged, and taken out, at the end.
void TestScanGui::turnPrompt_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("strip"); // while the window waits for the turn

    QTest::newRow("blank pages for review")
        << "1 3 5 6 4 2" << QStringList { QStringLiteral("--review-blank") } << "1, 2, 3";
    QTest::newRow("a barcode front") << "1 patch 3 4 blank 2"
                                     << QStringList { QStringLiteral("--split-on"),
                                            QStringLiteral("barcode") }
                                     << "1, 2 · separator, 3";
    // Whether the blank front separates depends on its back.
    QTest::newRow("a blank front") << "1 blank 3 4 blank 2"
                                   << QStringList { QStringLiteral("--split-on"), QStringLiteral("blank") }
                                   << "1, 2 · separator?, 3";
}

void TestScanGui::turnPrompt()
{
    QFETCH(QString, stack);
    QFETCH(QStringList, arguments);
    QFETCH(QString, strip);

    FaultBackend backend;
    QVERIFY(loadFeeder(backend, stack, 3));
    QTemporaryDir dir;
    const GuiRun run = runGui(QStringList { QStringLiteral("--device"), backend.deviceName(),
                                  QStringLiteral("--scan"), QStringLiteral("--duplex"),
                                  QStringLiteral("manual"), QStringLiteral("--turn"), QStringLiteral("stop") }
            + arguments,
        dir);
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    QCOMPARE(run.report.value(QStringLiteral("pages")), QStringLiteral("3"));
    QCOMPARE(run.report.value(QStringLiteral("strip")), strip);
    QVERIFY2(run.report.value(QStringLiteral("message"))
                 .startsWith(QStringLiteral("Turn the stack over: 3 fronts")),
        run.process.standardOutput.constData());
    // The switch to keep blank pages for review is on the panel, on when asked for (held while
    // the scan runs).
    QVERIFY2(run.report.value(QStringLiteral("switches")).contains(QStringLiteral("review blank=on"))
            == arguments.contains(QStringLiteral("--review-blank")),
        run.process.standardOutput.constData());

    // The prompt is drawn: a band of the tool-tip colour (light yellow) with its text and buttons.
    const QImage shot(run.screenshot);
    const QRect banner = rectOf(run.report.value(QStringLiteral("message on window")));
    QVERIFY2(banner.width() > 300 && shot.rect().contains(banner), run.process.standardOutput.constData());
    QHash<QRgb, int> colours;
    for (int y = banner.top() + 2; y < banner.bottom() - 2; ++y)
        for (int x = banner.left() + 2; x < banner.right() - 2; ++x)
            ++colours[shot.pixel(x, y)];
    QRgb common = 0;
    for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
        if (it.value() > colours.value(common))
            common = it.key();
    }
    QVERIFY2(qRed(common) > 230 && qGreen(common) > 230 && qBlue(common) < qRed(common) - 20,
        qPrintable(QColor(common).name()));
    QVERIFY2(colours.size() >= 8, qPrintable(QString::number(colours.size())));
}

// Separator sheets split a batch into documents, each saved on its own; the separators are
// not saved, and no empty document is written.
void TestScanGui::splitOnSeparators_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QString>("split");
    QTest::addColumn<QString>("documents"); // the numbers on the pages of NAME_1.pdf | NAME_2.pdf ...
    QTest::addColumn<QString>("strip");
    QTest::addColumn<QString>("edits"); // of the pages once scanned

    QTest::newRow("barcode in the middle") << "1 2 patch 3 4"
                                           << "barcode"
                                           << "1 2 | 3 4"
                                           << "1, 2, 3 · document 2, 4" << QString();
    // A document's end stays between the same pages as pages go, come back and move.
    QTest::newRow("first page of a document deleted") << "1 2 patch 3 4"
                                                      << "barcode"
                                                      << "1 2 | 4"
                                                      << "1, 2, 3 · document 2"
                                                      << "delete 3";
    QTest::newRow("deleted, undone") << "1 2 patch 3 4"
                                     << "barcode"
                                     << "1 2 | 3 4"
                                     << "1, 2, 3 · document 2, 4"
                                     << "delete 3; undo";
    QTest::newRow("first page moved to the end") << "1 2 patch 3 4"
                                                 << "barcode"
                                                 << "2 | 3 4 1"
                                                 << "1, 2 · document 2, 3, 4"
                                                 << "move 1 4";
    QTest::newRow("blank sheets, two in a row, one at the end")
        << "1 blank 2 blank blank 3 blank"
        << "blank"
        << "1 | 2 | 3"
        << "1, 2 · document 2, 3 · document 3" << QString();
    QTest::newRow("barcodes at both ends") << "patch 1 2 patch"
                                           << "barcode"
                                           << "1 2"
                                           << "1, 2" << QString();
    QTest::newRow("a barcode of another text is a page") << "1 other 2 patch 3"
                                                         << "barcode=^INVOICE-\\d+$"
                                                         << "1 | 2 -1 3"
                                                         << "1, 2 · document 2, 3, 4" << QString();
}

void TestScanGui::splitOnSeparators()
{
    QFETCH(QString, stack);
    QFETCH(QString, split);
    QFETCH(QString, documents);
    QFETCH(QString, strip);
    QFETCH(QString, edits);

    if (TestSupport::findProgram(QStringLiteral("pdfimages")).isEmpty())
        QSKIP("pdfimages (poppler-utils) is needed to read the documents back");
    FaultBackend backend;
    QVERIFY(loadFeeder(backend, stack, 0));
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    QStringList arguments { QStringLiteral("--device"), backend.deviceName(), QStringLiteral("--scan"),
        QStringLiteral("--pages"), QStringLiteral("0"), QStringLiteral("--split-on"), split,
        QStringLiteral("--save"), dir.filePath(QStringLiteral("out/letter.pdf")) };
    if (!edits.isEmpty())
        arguments << QStringLiteral("--edit") << edits;
    const GuiRun run = runGui(arguments, dir);
    QVERIFY2(run.process.exitCode == 0, run.failureText());
    QCOMPARE(TestSupport::documentsWritten(
                 dir.filePath(QStringLiteral("out")), QStringLiteral("letter"), sheetDpi),
        documents);
    QCOMPARE(run.report.value(QStringLiteral("strip")), strip);
    QStringList sizes;
    for (const QString& document : documents.split(QStringLiteral(" | ")))
        sizes << QString::number(document.split(QLatin1Char(' ')).size());
    QCOMPARE(run.report.value(QStringLiteral("documents")), sizes.join(QStringLiteral(", ")));
}

// A QGuiApplication, on the offscreen platform (see CMakeLists.txt), draws the text pages.
QTEST_MAIN(TestScanGui)

#include "tst_scangui.moc"
