// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan-gui: a desktop scanning application on the library's public interface.
#include "mainwindow.h"

#include <VelorScan/version.h>

#include <KLocalizedString>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

// The longest time the event loop did not turn, by what the window was doing: what a user
// would feel as a frozen window. The meter ticks every few milliseconds; a turn that comes
// later than that was held up by work on the window's thread, waiting or computing. Time the
// thread was ready but the system ran others instead (a loaded machine) is not the window's
// doing: where the system tells it (Linux's schedstat), that time is left out, and the wall
// time is reported beside it.
class StallMeter : public QObject
{
public:
    // Milliseconds between ticks; tick() subtracts it, so that a punctual turn counts as no stall.
    static constexpr int interval = 5;

    explicit StallMeter(QObject* parent)
        : QObject(parent)
        , m_schedstat(QStringLiteral("/proc/thread-self/schedstat"))
    {
        // A coarse timer may fire early or late by its own tolerance, which would blur the
        // lateness measured here.
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start()
    {
        // Until the clock runs, tick() records nothing, so the time spent building and showing the
        // window stays out of the figures. The waiting time read here is the baseline for the
        // first difference.
        m_clock.start();
        m_waited = waitedNs();
        m_timer.start(interval);
    }
    // The figures stay as they are, so they can be read after stopping.
    void stop() { m_timer.stop(); }
    void setPhase(const QString& phase)
    {
        // The time up to now is booked on the old phase before the name changes; otherwise a stall
        // at the end of one step would be charged to the next.
        tick();
        m_phase = phase;
        // A phase that comes back, such as several edits in a row, keeps its one entry and its
        // longest stall.
        if (!m_phases.contains(phase))
            m_phases.append(phase);
    }
    qint64 longest() const { return m_longest; }
    qint64 longestWall() const { return m_longestWall; }
    QString byPhase() const
    {
        // The list gives the order in which the phases first came, which the hash does not keep. A
        // phase without a tick reads as 0, so the text looks like "start 0, open 35, scan 12".
        QStringList parts;
        for (const QString& phase : m_phases)
            parts << QStringLiteral("%1 %2").arg(phase).arg(m_byPhase.value(phase));
        return parts.join(QStringLiteral(", "));
    }

private:
    // Nanoseconds this thread waited, ready, for a processor; 0 where the system does not say.
    qint64 waitedNs()
    {
        // The file is opened at the first reading and then stays open. It must be opened on the
        // window's thread, because thread-self stands for the thread that opens it.
        if (!m_schedstat.isOpen() && !m_schedstat.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return 0;
        // The counters grow while the file is open: going back to the start, without a buffer,
        // gives their present values.
        m_schedstat.seek(0);
        const QList<QByteArray> fields = m_schedstat.readAll().simplified().split(' ');
        // The second field is the time spent waiting on a run queue: "5000000 12000000 40" gives
        // 12000000. A line with fewer fields counts as no waiting.
        return fields.size() >= 2 ? fields.at(1).toLongLong() : 0;
    }

    void tick()
    {
        // setPhase() may call this before start(), when there is no time to measure yet.
        if (!m_clock.isValid())
            return;
        // The time since the last tick, less the interval that was meant to pass. If 45 ms went
        // by, wall is 40; a call from setPhase() after 2 ms gives 0 rather than -3.
        const qint64 wall = qMax<qint64>(0, m_clock.restart() - interval);
        const qint64 waited = waitedNs();
        // The counter is a running total in nanoseconds, so only its growth since the last tick
        // counts. Growth of 12000000 is 12 ms; with a wall time of 40 ms, 28 ms are left as the
        // stall.
        const qint64 ready = (waited - m_waited) / 1000000;
        m_waited = waited;
        // The wait may partly lie within the interval already subtracted, so the difference can
        // fall below zero.
        const qint64 stall = qMax<qint64>(0, wall - ready);
        m_longestWall = qMax(m_longestWall, wall);
        m_longest = qMax(m_longest, stall);
        // Each phase keeps its longest single stall, not a sum.
        m_byPhase[m_phase] = qMax(m_byPhase.value(m_phase), stall);
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    QFile m_schedstat;
    // In nanoseconds, as last read; the stall figures below are in milliseconds.
    qint64 m_waited = 0;
    qint64 m_longest = 0;
    qint64 m_longestWall = 0;
    QString m_phase = QStringLiteral("start");
    // Holds the first phase from the beginning, because setPhase() is not called for it.
    QStringList m_phases { QStringLiteral("start") };
    QHash<QString, qint64> m_byPhase;
};

// The points (10,20) and (30,40) become "10,20 30,40"; an empty polygon gives an empty text.
QString pointsText(const QPolygon& points)
{
    QStringList parts;
    for (const QPoint& p : points)
        parts << QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
    return parts.join(QLatin1Char(' '));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// An instrumented build runs many times slower, more so on a loaded machine.
constexpr qint64 scriptStepLimitMs = 600000;
#else
// Milliseconds for one step, not for the whole script.
constexpr qint64 scriptStepLimitMs = 150000;
#endif

// Writes the picture of the window and what it shows, then quits.
void finish(MainWindow* window, const QString& screenshot, int exitCode, const StallMeter& stall)
{
    QTextStream out(stdout);
    // Taken before anything is written, so that the picture shows the window as the script left
    // it. Its size is reported below as the window's.
    const QPixmap picture = window->grab();
    // A picture that cannot be written makes the exit code 1, whatever the script came to; the
    // report is still printed.
    if (!screenshot.isEmpty() && !picture.save(screenshot, "PNG")) {
        QTextStream(stderr) << "velor-scan-gui: " << i18n("could not write %1", screenshot) << '\n';
        exitCode = 1;
    }
    const QRect screen = window->screen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    const QRectF area = window->scanArea();
    const QRect onWindow = window->areaOnWindow();
    const QRect glass = window->glassOnWindow();
    out << "device: " << window->deviceName() << '\n';
    out << "device label: " << window->deviceLabel() << '\n';
    out << "devices: " << window->listedDevices().join(QStringLiteral(", ")) << '\n';
    out << "device search: " << window->deviceSearch() << '\n';
    out << "option groups: " << window->optionGroupCount() << '\n';
    out << "advanced: " << (window->isAdvancedShown() ? "shown" : "hidden") << '\n';
    out << "preview: " << window->previewSize().width() << 'x' << window->previewSize().height() << '\n';
    out << "area: " << area.x() << ',' << area.y() << ',' << area.width() << ',' << area.height() << " mm\n";
    out << "area on window: " << onWindow.x() << ',' << onWindow.y() << ',' << onWindow.width() << ','
        << onWindow.height() << '\n';
    out << "glass on window: " << glass.x() << ',' << glass.y() << ',' << glass.width() << ','
        << glass.height() << '\n';
    out << "sheet on window: " << pointsText(window->sheetOnWindow()) << '\n';
    out << "pages: " << window->pageCount() << '\n';
    out << "page sizes: " << window->pageSizes().join(QStringLiteral(", ")) << '\n';
    out << "blank pages: " << window->blankPageCount() << '\n';
    out << "strip: " << window->stripLabels().join(QStringLiteral(", ")) << '\n';
    out << "documents: " << window->partSizes().join(QStringLiteral(", ")) << '\n';
    out << "message: " << window->bannerText() << '\n';
    const QRect banner = window->bannerOnWindow();
    out << "message on window: " << banner.x() << ',' << banner.y() << ',' << banner.width() << ','
        << banner.height() << '\n';
    out << "switches: " << window->stackSwitches().join(QStringLiteral("; ")) << '\n';
    out << "page words: " << window->pageWords().join(QStringLiteral(", ")) << '\n';
    QStringList rotations;
    for (int degrees : window->rotations())
        rotations << QString::number(degrees);
    out << "rotations: " << rotations.join(QStringLiteral(", ")) << '\n';
    out << "frame corners: " << window->frameCorners() << '\n';
    out << "status: " << window->statusText() << '\n';
    out << "scan summary: " << window->scanSummary() << '\n';
    out << "progress seen: " << window->progressSeen().join(QStringLiteral("; ")) << '\n';
    out << "window: " << picture.width() << 'x' << picture.height() << '\n';
    out << "window frame: " << frame.x() << ',' << frame.y() << ',' << frame.width() << ',' << frame.height()
        << '\n';
    out << "screen: " << screen.x() << ',' << screen.y() << ',' << screen.width() << ',' << screen.height()
        << '\n';
    out << "longest stall: " << stall.longest() << " ms\n";
    out << "longest stall, wall time: " << stall.longestWall() << " ms\n";
    out << "stalls: " << stall.byPhase() << '\n';
    // This line appears only when there is an error to tell, unlike the ones above.
    if (!window->lastError().isEmpty())
        out << "error: " << window->lastError() << '\n';
    out.flush();
    // Done while the window still exists and has its final size; exit() only asks the event loop
    // to end, and main() then returns the code.
    window->saveWindowState();
    qApp->exit(exitCode);
}

// Both paths through main() use this, the one without a display too, so nothing here may need a
// window. The values are read elsewhere by the same names, so a renamed option has to be changed
// there as well.
void addOptions(QCommandLineParser& parser)
{
    parser.setApplicationDescription(i18n("Scan pages and save them as PDF, TIFF, DjVu or images."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Without a value name the option is a plain switch; with one it takes a value, and the name
    // is what the help text shows.
    const auto add = [&parser](const QString& name, const QString& text, const QString& value = QString()) {
        parser.addOption(QCommandLineOption(name, text, value));
    };
    add(QStringLiteral("device"), i18n("Open the scanner NAME at start."), QStringLiteral("NAME"));
    add(QStringLiteral("preview"), i18n("Scan a preview of the whole glass once the scanner is open."));
    add(QStringLiteral("area"),
        i18n("Set the scan area to WxH+X+Y millimetres, as typing it into the area box does."),
        QStringLiteral("AREA"));
    add(QStringLiteral("drag"),
        i18n("Drag the mouse on the glass from X,Y to X,Y (millimetres), as a user does; may be repeated."),
        QStringLiteral("X,Y:X,Y"));
    add(QStringLiteral("corners"),
        i18n("Mark the sheet on the preview by its corners in millimetres: \"X,Y X,Y X,Y X,Y\" from the "
             "top-left clockwise; with --detect the scan is cut out along them."),
        QStringLiteral("CORNERS"));
    add(QStringLiteral("scan"), i18n("Scan once after opening the scanner."));
    // Built by hand because it has a default, which the helper above does not pass on. Thanks to
    // the "1", readScript() finds a number even when the option is not given.
    QCommandLineOption pages(QStringLiteral("pages"),
        i18n("Pages to scan with --scan (0: until the feeder is empty; default 1)."), QStringLiteral("N"),
        QStringLiteral("1"));
    parser.addOption(pages);
    add(QStringLiteral("skip-blank"), i18n("Skip blank pages."));
    add(QStringLiteral("detect"), i18n("Cut out and deskew the sheet."));
    add(QStringLiteral("invert"), i18n("Invert the colours."));
    add(QStringLiteral("review-blank"), i18n("Keep pages that look blank, marked for review."));
    add(QStringLiteral("duplex"),
        i18n("Scan both sides of the sheets: \"manual\" turns the stack over after the fronts, \"device\" "
             "uses "
             "the scanner's duplex source."),
        QStringLiteral("MODE"));
    add(QStringLiteral("rotate-backs"), i18n("With --duplex, turn every back by DEGREES (0 or 180)."),
        QStringLiteral("DEGREES"));
    add(QStringLiteral("turn"),
        i18n("How to answer \"Turn the stack over\" with --duplex manual: \"continue\" (the default) scans "
             "the "
             "backs, \"finish\" keeps the fronts, \"stop\" leaves the question open and ends the script "
             "there."),
        QStringLiteral("ANSWER"));
    add(QStringLiteral("split-on"),
        i18n("Split the pages into documents at separator sheets: \"blank\", \"barcode\" or "
             "\"barcode=PATTERN\"; each document is saved in a file of its own."),
        QStringLiteral("KIND"));
    add(QStringLiteral("upright"), i18n("Turn pages whose text lies sideways or upside down upright."));
    add(QStringLiteral("recognize"),
        i18n("Recognise the text of the pages in LANGUAGES (\"eng\", \"deu+eng\")."),
        QStringLiteral("LANGUAGES"));
    add(QStringLiteral("edit"),
        i18n(
            "Once scanned, change the pages as the page menu does, in order, separated by ';': \"move 3 1\", "
            "\"rotate 2 left\", \"rotate 2 right\", \"rotate 2 180\", \"rotate backs\" (every second page), "
            "\"reverse\" (all pages), \"reverse 2 4\", \"delete 1\", \"keep 2\" or \"drop 2\" (a page that "
            "looks "
            "blank), \"undo\", \"redo\"."),
        QStringLiteral("EDITS"));
    add(QStringLiteral("save"), i18n("Then save the pages to FILE (PDF, TIFF and DjVu as one document)."),
        QStringLiteral("FILE"));
    add(QStringLiteral("per-page"), i18n("Save one file per page."));
    add(QStringLiteral("cancel-after"), i18n("Press Cancel MS milliseconds after the scan started."),
        QStringLiteral("MS"));
    add(QStringLiteral("advanced"), i18n("Show all options of the scanner."));
    add(QStringLiteral("show"),
        i18n("At the end show the preview (\"preview\") or the selected page (\"page\")."),
        QStringLiteral("VIEW"));
    add(QStringLiteral("resize"), i18n("Resize the window to WxH pixels after it opened, as a user would."),
        QStringLiteral("SIZE"));
    add(QStringLiteral("screenshot"),
        i18n("Once the work is done, write a picture of the window to FILE, report what it shows on standard "
             "output and quit."),
        QStringLiteral("FILE"));
}

// Reads "100x50+10+20" as a width of 100 and a height of 50 at the position 10,20. On a text that
// does not match, *area is left alone.
bool parseArea(const QString& text, QRectF* area)
{
    // Static, so the pattern is compiled once. The position is optional but comes as a pair:
    // "100x50" matches, "100x50+10" does not. There is no place for a minus sign, so negative
    // numbers are refused.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d+(?:\\.\\d+)?)x(\\d+(?:\\.\\d+)?)(?:\\+(\\d+(?:\\.\\d+)?)\\+(\\d+(?:\\.\\d+)?))?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    *area = QRectF(m.captured(3).toDouble(), m.captured(4).toDouble(), m.captured(1).toDouble(),
        m.captured(2).toDouble());
    // "0x50" fits the pattern but is no area to scan.
    return !area->isEmpty();
}

// "80,100:150,120" gives the points (80,100) and (150,120). *drag is written only once both ends
// have been read.
bool parseDrag(const QString& text, QPair<QPointF, QPointF>* drag)
{
    const QStringList ends = text.split(QLatin1Char(':'));
    QPointF points[2];
    for (int i = 0; i < 2; ++i) {
        // value() gives an empty text when the second end is missing, so the loop needs no check
        // of its own before this.
        const QStringList xy = ends.value(i).split(QLatin1Char(','));
        bool okX = false;
        bool okY = false;
        if (xy.size() == 2)
            points[i] = QPointF(xy[0].toDouble(&okX), xy[1].toDouble(&okY));
        // okX and okY stay false unless the end had exactly two parts, so this one test covers a
        // wrong number of ends, a wrong number of parts and parts that are not numbers.
        if (ends.size() != 2 || !okX || !okY)
            return false;
    }
    *drag = { points[0], points[1] };
    return true;
}

// The list is emptied first and filled as the text is read, so after a failure it may hold some of
// the corners; the caller has to go by the result.
bool parseCorners(const QString& text, QVector<QPointF>* corners)
{
    corners->clear();
    // simplified() turns runs of spaces, tabs and line breaks into single spaces, so the pairs may
    // be spaced freely.
    for (const QString& pair : text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList xy = pair.split(QLatin1Char(','));
        bool okX = false;
        bool okY = false;
        if (xy.size() == 2)
            corners->append(QPointF(xy[0].toDouble(&okX), xy[1].toDouble(&okY)));
        // Also catches a pair without exactly two parts, for which neither flag was set.
        if (!okX || !okY)
            return false;
    }
    // Three or five well-formed corners are refused as well.
    return corners->size() == 4;
}

// Only text is asked for: no display is needed, and none is opened.
bool asksForTextOnly(int argc, char** argv)
{
    // Looks at the raw arguments, since the parser needs an application object and the kind of
    // object is what has to be decided first.
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        // What follows "--" is not an option, even if it looks like one.
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "-v" || arg == "--version"
            || arg == "-?")
            return true;
    }
    return false;
}

// Returns the exit code for a mistake on the command line, 2, which keeps it apart from a failed
// step (1) and a step that ran out of time (3).
int usage(const QString& message)
{
    QTextStream(stderr) << "velor-scan-gui: " << message << '\n';
    return 2;
}

// What the options ask the window to do, step by step.
struct Script
{
    // 0 means until the feeder is empty. The count reaches the window through setScanOptions(),
    // not through a step.
    int pages = 1;
    QString device;
    bool preview = false;
    // Kept as typed, because the window gets the text itself, as from the area box; readScript()
    // only checks that it can be read.
    QString area;
    QList<QPair<QPointF, QPointF>> drags;
    QVector<QPointF> corners;
    bool scan = false;
    // Milliseconds after the scan started; a negative number means no cancelling.
    int cancelAfter = -1;
    QStringList edits;
    QString saveFile;
    bool perPage = false;
    QString show;
    // Invalid until the option is given, which is how main() tells whether to resize.
    QSize resize;
    MainWindow::Sides sides = MainWindow::Sides::One;
    int backRotation = 0;
    QString turn = QStringLiteral("continue");
    VelorScan::SeparatorKind split = VelorScan::SeparatorKind::None;
    QString splitPattern;
};

// The stack options: two sides, the answer to the turn prompt, separator sheets.
QString readStackOptions(const QCommandLineParser& parser, Script* script)
{
    // An option that is not given reads as an empty text. The known words are therefore tried
    // first, and isSet() then tells a missing option, which is fine, from an unknown or empty
    // value, which is an error.
    const QString duplex = parser.value(QStringLiteral("duplex"));
    if (duplex == QLatin1String("manual"))
        script->sides = MainWindow::Sides::TurnedStack;
    else if (duplex == QLatin1String("device"))
        script->sides = MainWindow::Sides::DuplexSource;
    else if (parser.isSet(QStringLiteral("duplex")))
        return i18nc("command-line error; the options and their values are typed as they are",
            "--duplex takes manual or device");
    if (parser.isSet(QStringLiteral("rotate-backs"))) {
        bool ok = false;
        // toInt() gives 0 for a text that is no number, and 0 is allowed here, so ok has to be
        // looked at too.
        script->backRotation = parser.value(QStringLiteral("rotate-backs")).toInt(&ok);
        if (!ok || (script->backRotation != 0 && script->backRotation != 180))
            return i18nc("command-line error; the options and their values are typed as they are",
                "--rotate-backs takes 0 or 180");
    }
    if (parser.isSet(QStringLiteral("turn")))
        script->turn = parser.value(QStringLiteral("turn"));
    // Checked even when the option is absent; the default "continue" passes.
    if (script->turn != QLatin1String("continue") && script->turn != QLatin1String("finish")
        && script->turn != QLatin1String("stop"))
        return i18nc("command-line error; the options and their values are typed as they are",
            "--turn takes continue, finish or stop");
    const QString split = parser.value(QStringLiteral("split-on"));
    if (split == QLatin1String("blank")) {
        script->split = VelorScan::SeparatorKind::BlankSheet;
    } else if (split == QLatin1String("barcode") || split.startsWith(QLatin1String("barcode="))) {
        script->split = VelorScan::SeparatorKind::Barcode;
        // "barcode=" is eight characters long, so "barcode=A1" leaves "A1". Plain "barcode" is
        // shorter than that and leaves an empty pattern.
        script->splitPattern = split.mid(8);
    } else if (parser.isSet(QStringLiteral("split-on"))) {
        return i18nc("command-line error; the options and their values are typed as they are",
            "--split-on takes blank, barcode or barcode=PATTERN");
    }
    // An empty text means no error; readScript() follows the same convention.
    return QString();
}

// The script of the options, or the usage error that stops the program.
QString readScript(const QCommandLineParser& parser, Script* script)
{
    bool pagesOk = false;
    script->pages = parser.value(QStringLiteral("pages")).toInt(&pagesOk);
    if (!pagesOk || script->pages < 0)
        return i18nc("command-line error; the options and their values are typed as they are",
            "--pages needs a number of 0 or more");
    script->device = parser.value(QStringLiteral("device"));
    script->scan = parser.isSet(QStringLiteral("scan"));
    script->preview = parser.isSet(QStringLiteral("preview"));
    script->area = parser.value(QStringLiteral("area"));
    // Serves only for the check; the text is what goes on to the window.
    QRectF area;
    if (!script->area.isEmpty() && !parseArea(script->area, &area))
        return i18nc("command-line error; the options and their values are typed as they are",
            "--area takes WxH or WxH+X+Y in millimetres, such as 100x50+10+20");
    // values() gives every use of the option in the order typed, which is the order the drags are
    // made in.
    for (const QString& text : parser.values(QStringLiteral("drag"))) {
        QPair<QPointF, QPointF> drag;
        if (!parseDrag(text, &drag))
            return i18nc("command-line error; the options and their values are typed as they are",
                "--drag takes X,Y:X,Y in millimetres, such as 80,100:150,120");
        script->drags.append(drag);
    }
    if (parser.isSet(QStringLiteral("corners"))
        && !parseCorners(parser.value(QStringLiteral("corners")), &script->corners))
        return i18nc("command-line error; the options and their values are typed as they are",
            "--corners takes four corners \"X,Y X,Y X,Y X,Y\" in millimetres");
    // The corners are marked on the preview, so there has to be one. As --preview needs --device,
    // this also asks for a scanner.
    if (!script->corners.isEmpty() && !script->preview)
        return i18nc("command-line error; the options and their values are typed as they are",
            "--corners needs --preview");
    // Stands after the checks of the single values, so a mistyped value is reported before a
    // missing scanner.
    if ((script->scan || script->preview || !script->area.isEmpty() || !script->drags.isEmpty())
        && script->device.isEmpty())
        return i18nc("command-line error; the options and their values are typed as they are",
            "--scan, --preview, --area and --drag need --device");
    // Empty parts are dropped, so "rotate 2 left;;undo;" gives two edits. The edits themselves are
    // not looked into here; one that editPages() refuses fails its step.
    script->edits = parser.value(QStringLiteral("edit")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    script->saveFile = parser.value(QStringLiteral("save"));
    // Asking for --scan is enough: the check above has already tied --scan to --device.
    if ((!script->saveFile.isEmpty() || !script->edits.isEmpty()) && !script->scan)
        return i18nc("command-line error; the options and their values are typed as they are",
            "--save and --edit need --scan");
    script->perPage = parser.isSet(QStringLiteral("per-page"));
    if (parser.isSet(QStringLiteral("cancel-after")))
        script->cancelAfter = parser.value(QStringLiteral("cancel-after")).toInt();
    script->show = parser.value(QStringLiteral("show"));
    const QString stackError = readStackOptions(parser, script);
    if (!stackError.isEmpty())
        return stackError;
    if (parser.isSet(QStringLiteral("resize"))) {
        const QStringList wh = parser.value(QStringLiteral("resize")).split(QLatin1Char('x'));
        // A missing or unreadable part becomes 0, which makes the size empty. "800x600" passes,
        // while "800", "800x" and "0x600" are refused.
        script->resize = QSize(wh.value(0).toInt(), wh.value(1).toInt());
        if (wh.size() != 2 || script->resize.isEmpty())
            return i18nc("command-line error; the options and their values are typed as they are",
                "--resize takes WxH in pixels");
    }
    return QString();
}

// One action of the script. run() starts it and returns false if it could not start; work that
// goes on afterwards shows in the window's isBusy() and its signals.
struct Step
{
    // The name under which the stall meter books the time from this step to the next.
    QString phase;
    std::function<bool()> run;
};

// The order is fixed here and does not follow the command line: open, preview, area, drags,
// corners, scan, edits, save, show. Each step relies on what the earlier ones left behind. The
// steps copy the values they need from the script but hold the bare window pointer, so the window
// must outlive them.
QList<Step> stepsOf(MainWindow* window, const Script& script)
{
    QList<Step> steps;
    if (!script.device.isEmpty())
        steps.append({ QStringLiteral("open"),
            [window, device = script.device] { return window->openDevice(device); } });
    if (script.preview)
        steps.append({ QStringLiteral("preview"), [window] { return window->startPreview(); } });
    if (!script.area.isEmpty())
        steps.append({ QStringLiteral("area"),
            [window, text = script.area] { return window->setScanAreaText(text); } });
    for (const auto& drag : script.drags)
        steps.append({ QStringLiteral("drag"),
            [window, drag] { return window->dragOnGlass(drag.first, drag.second); } });
    if (!script.corners.isEmpty())
        steps.append({ QStringLiteral("corners"),
            [window, c = script.corners] { return window->setSheetCorners(c); } });
    if (script.scan) {
        steps.append({ QStringLiteral("scan"), [window, cancelAfter = script.cancelAfter] {
                          // If the scan does not start, the step fails at once and no Cancel is
                          // planned.
                          if (!window->startScan())
                              return false;
                          // Counted from the start of the scan. With the window as context, the
                          // timer's call is dropped if the window has gone by then.
                          if (cancelAfter >= 0)
                              QTimer::singleShot(cancelAfter, window, [window] { window->cancel(); });
                          return true;
                      } });
    }
    // One step for each edit, so the next one waits until the window is idle again, and a failed
    // edit keeps the later ones from running.
    for (const QString& edit : script.edits)
        steps.append({ QStringLiteral("edit"), [window, edit] { return window->editPages(edit); } });
    if (!script.saveFile.isEmpty()) {
        steps.append({ QStringLiteral("save"), [window, file = script.saveFile, perPage = script.perPage] {
                          return window->saveTo(file, QString(), perPage);
                      } });
    }
    if (!script.show.isEmpty()) {
        steps.append({ QStringLiteral("show"), [window, show = script.show] {
                          window->showView(show);
                          return true;
                      } });
    }
    return steps;
}

// The steps run one after another from the event loop, each once nothing is in progress; the
// stall meter starts once the window is on the screen, so that the steps' stalls are what
// counts. With a screenshot file the picture and the report follow the last step.
void runSteps(MainWindow* window, QList<Step> steps, const QString& screenshot, const QString& turn)
{
    // Shared by the signal handlers and the timers, which run long after this function has
    // returned. It is only ever set, so one failure decides the result even if later signals
    // report success.
    auto failed = std::make_shared<bool>(false);
    // A step's run() tells only whether the work could start; how it ended comes later through
    // these signals.
    QObject::connect(window, &MainWindow::deviceOpened, window, [failed](bool ok) { *failed |= !ok; });
    QObject::connect(window, &MainWindow::previewDone, window, [failed](bool ok) { *failed |= !ok; });
    QObject::connect(window, &MainWindow::scanDone, window, [failed](bool ok) { *failed |= !ok; });
    QObject::connect(window, &MainWindow::saveDone, window, [failed](bool ok, const QString& message) {
        // Printed for every save, whether or not a report follows.
        QTextStream(stdout) << (ok ? "saved: " : "save failed: ") << message << '\n';
        *failed |= !ok;
    });
    // The meter and the runner belong to the window and are deleted with it.
    auto* stall = new StallMeter(window);
    auto* runner = new QTimer(window);
    auto clock = std::make_shared<QElapsedTimer>();
    auto started = std::make_shared<bool>(false);
    // Runs from here so that it has a valid time before the first step; each step then restarts
    // it.
    clock->start();
    // Copies everything it uses, because the caller's variables are gone by the time it runs. It
    // is mutable so that it can take steps from its own copy of the list. Each call does one thing
    // at most, then gives the event loop back its turn.
    QObject::connect(runner, &QTimer::timeout, window, [=]() mutable {
        // Before the window is on the screen nothing happens, and the time limit is not looked at
        // either.
        if (!window->windowHandle() || !window->windowHandle()->isExposed())
            return;
        // The first call with a visible window only starts the meter. The first step waits for the
        // next call, so the phase "start" covers the moment in between.
        if (!*started) {
            *started = true;
            stall->start();
            return;
        }
        // The turn prompt is answered as the options say, or left open for the picture.
        const bool stopAtTurn = window->isAwaitingTurn() && turn == QLatin1String("stop");
        // A hard limit on each step keeps a stuck scanner from holding a test forever; the
        // steps together may take longer on a slow machine. A step that has ended did not time
        // out, however long it took.
        const bool working = window->isBusy() || (window->isAwaitingTurn() && !stopAtTurn);
        // An idle window cannot time out: if a save held up this thread for 200 s and is done by
        // now, working is false and the script goes on.
        const bool timedOut = working && clock->elapsed() > scriptStepLimitMs;
        // Only the answer is given in this call. The clock is not restarted, so the fronts, the
        // question and the backs share one limit.
        if (!timedOut && window->isAwaitingTurn() && !stopAtTurn) {
            window->answerTurn(turn == QLatin1String("continue"));
            return;
        }
        // Comes before the look at failed, so after a failure the script still waits for running
        // work to end before it finishes.
        if (!timedOut && !stopAtTurn && window->isBusy())
            return;
        // Once this no longer holds, the script is over: it has run out of steps, failed, timed
        // out or come to a question that is to stay open. Steps still in the list are then
        // skipped.
        if (!timedOut && !stopAtTurn && !*failed && !steps.isEmpty()) {
            const Step step = steps.takeFirst();
            // Restarted before run(), so that work done inside the call counts towards the step's
            // limit. The phase changes first as well, so that its stalls are booked on this step.
            clock->restart();
            stall->setPhase(step.phase);
            if (!step.run())
                *failed = true;
            return;
        }
        // Without this the timer would come here again every 20 ms and plan one ending after
        // another.
        runner->stop();
        stall->setPhase(QStringLiteral("end"));
        // Without a screenshot file the window stays open for the user once the steps are done.
        if (screenshot.isEmpty())
            return;
        // A last moment for the final results to be painted.
        QTimer::singleShot(200, window, [=] {
            // Stopped before the picture is taken and the report written, so that this work is not
            // measured as a stall.
            stall->stop();
            // Running out of time outranks a failure: 3, then 1, then 0. failed is read only now,
            // so a failure reported within the last 200 ms still counts.
            finish(window, screenshot, timedOut ? 3 : (*failed ? 1 : 0), *stall);
        });
    });
    // Looks at the window every 20 ms, so a finished step is followed by the next after a short
    // wait.
    runner->start(20);
}

} // namespace

// Help and version are answered first, without a display. Otherwise the options are checked before
// the window is made, so a mistake on the command line ends the program without one appearing.
int main(int argc, char** argv)
{
    // Has to come before the first i18n(), which is in addOptions() on both paths, so that the
    // texts are looked up in this program's catalogue.
    KLocalizedString::setApplicationDomain("velor-scan-gui");
    if (asksForTextOnly(argc, argv)) {
        // QApplication would connect to a display and fail where there is none; the core
        // application is enough to parse options and print.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("velor-scan-gui"));
        QCoreApplication::setApplicationVersion(VelorScan::version());
        QCommandLineParser parser;
        addOptions(parser);
        parser.process(app); // prints and exits
        return 0;
    }

    // Has to exist before any widget. The window is made after it in the same function and is
    // therefore destroyed before it.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velor-scan-gui"));
    QApplication::setOrganizationName(QStringLiteral("velor-scan"));
    QApplication::setApplicationVersion(VelorScan::version());
    QApplication::setApplicationDisplayName(i18n("Velor Scan"));
    QApplication::setDesktopFileName(QStringLiteral("velor-scan-gui"));

    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);
    Script script;
    const QString error = readScript(parser, &script);
    if (!error.isEmpty())
        return usage(error);

    MainWindow window;
    window.restoreWindowState();
    // The options are set before the window is shown and before a step can run, so the first scan
    // already follows them.
    window.setScanOptions(script.pages, parser.isSet(QStringLiteral("skip-blank")),
        parser.isSet(QStringLiteral("detect")), parser.isSet(QStringLiteral("invert")));
    window.setTextOptions(parser.isSet(QStringLiteral("upright")), parser.value(QStringLiteral("recognize")));
    window.setReviewBlankPages(parser.isSet(QStringLiteral("review-blank")));
    window.setSides(script.sides, script.backRotation);
    window.setSplit(script.split, script.splitPattern);
    if (parser.isSet(QStringLiteral("advanced")))
        window.setAdvancedShown(true);
    window.show();
    // After show() and restoreWindowState(), so that the size asked for wins over the one
    // restored.
    if (script.resize.isValid())
        window.resize(script.resize);

    const QList<Step> steps = stepsOf(&window, script);
    const QString screenshot = parser.value(QStringLiteral("screenshot"));
    // With no steps, --screenshot alone still needs the runner, which then goes straight to the
    // picture and the report. With neither, the program is an ordinary interactive session.
    if (!steps.isEmpty() || parser.isSet(QStringLiteral("screenshot")))
        runSteps(&window, steps, screenshot, script.turn);
    // The steps start only now, as they run from a timer. After a script with a screenshot the
    // result is the code passed on by finish().
    return app.exec();
}
