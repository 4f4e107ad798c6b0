// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan-gui: a desktop scanning application on the library's public interface.
#include "mainwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

// The longest time the event loop did not turn while the window was working: what a user
// would feel as a frozen window.
struct StallMeter
{
    QElapsedTimer sinceTick;
    qint64 longest = 0;
};

// Writes the picture of the window and what it shows, then quits.
void finish(MainWindow* window, const QString& screenshot, int exitCode, qint64 longestStall)
{
    QTextStream out(stdout);
    const QPixmap picture = window->grab();
    if (!screenshot.isEmpty() && !picture.save(screenshot, "PNG")) {
        QTextStream(stderr) << "velor-scan-gui: could not write " << screenshot << '\n';
        exitCode = 1;
    }
    out << "device: " << window->deviceName() << '\n';
    out << "devices: " << window->listedDevices().join(QStringLiteral(", ")) << '\n';
    out << "option groups: " << window->optionGroupCount() << '\n';
    out << "pages: " << window->pageCount() << '\n';
    out << "blank pages: " << window->blankPageCount() << '\n';
    out << "frame corners: " << window->frameCorners() << '\n';
    out << "window: " << picture.width() << 'x' << picture.height() << '\n';
    out << "longest stall: " << longestStall << " ms\n";
    if (!window->lastError().isEmpty())
        out << "error: " << window->lastError() << '\n';
    out.flush();
    qApp->exit(exitCode);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velor-scan-gui"));
    QApplication::setApplicationDisplayName(QObject::tr("Velor Scan"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QObject::tr("Scan pages and save them as PDF, TIFF, DjVu or images."));
    parser.addHelpOption();
    const QCommandLineOption deviceOption(
        QStringLiteral("device"), QObject::tr("Open the scanner NAME at start."), QStringLiteral("NAME"));
    const QCommandLineOption scanOption(
        QStringLiteral("scan"), QObject::tr("Scan once after opening the scanner."));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
        QObject::tr("Once the work is done, write a picture of the window to FILE, report what it shows on "
                    "standard output and quit."),
        QStringLiteral("FILE"));
    const QCommandLineOption pagesOption(QStringLiteral("pages"),
        QObject::tr("Pages to scan with --scan (0: until the feeder is empty; default 1)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption skipBlankOption(QStringLiteral("skip-blank"), QObject::tr("Skip blank pages."));
    const QCommandLineOption detectOption(
        QStringLiteral("detect"), QObject::tr("Detect and deskew the sheet."));
    const QCommandLineOption invertOption(QStringLiteral("invert"), QObject::tr("Invert the colours."));
    const QCommandLineOption saveOption(QStringLiteral("save"),
        QObject::tr("Once scanned, save the pages to FILE (PDF, TIFF and DjVu as one document)."),
        QStringLiteral("FILE"));
    const QCommandLineOption perPageOption(
        QStringLiteral("per-page"), QObject::tr("Save one file per page."));
    const QCommandLineOption cancelOption(QStringLiteral("cancel-after"),
        QObject::tr("Press Cancel MS milliseconds after the scan started."), QStringLiteral("MS"));
    parser.addOption(cancelOption);
    parser.addOption(saveOption);
    parser.addOption(perPageOption);
    parser.addOption(pagesOption);
    parser.addOption(skipBlankOption);
    parser.addOption(detectOption);
    parser.addOption(invertOption);
    parser.addOption(deviceOption);
    parser.addOption(scanOption);
    parser.addOption(screenshotOption);
    parser.process(app);

    bool pagesOk = false;
    const int pages = parser.value(pagesOption).toInt(&pagesOk);
    if (!pagesOk || pages < 0) {
        QTextStream(stderr) << "velor-scan-gui: --pages needs a number of 0 or more\n";
        return 2;
    }

    MainWindow window;
    window.setScanOptions(
        pages, parser.isSet(skipBlankOption), parser.isSet(detectOption), parser.isSet(invertOption));
    window.resize(1400, 860);
    window.show();

    const QString device = parser.value(deviceOption);
    const bool scan = parser.isSet(scanOption);
    const bool screenshot = parser.isSet(screenshotOption);
    const QString screenshotFile = parser.value(screenshotOption);
    if (parser.isSet(saveOption) && !scan) {
        QTextStream(stderr) << "velor-scan-gui: --save needs --scan\n";
        return 2;
    }
    if (scan && device.isEmpty()) {
        QTextStream(stderr) << "velor-scan-gui: --scan needs --device\n";
        return 2;
    }

    // The steps run from the event loop, so the window is on screen first.
    auto failed = std::make_shared<bool>(false);
    auto started = std::make_shared<bool>(false);
    // Saving follows a successful scan.
    const QString saveFile = parser.value(saveOption);
    const bool perPage = parser.isSet(perPageOption);
    QObject::connect(&window, &MainWindow::scanDone, &window, [&window, failed, saveFile, perPage](bool ok) {
        if (!ok)
            *failed = true;
        else if (!saveFile.isEmpty() && !window.saveTo(saveFile, QString(), perPage))
            *failed = true;
    });
    QObject::connect(&window, &MainWindow::saveDone, &window, [failed](bool ok, const QString& message) {
        QTextStream(stdout) << (ok ? "saved: " : "save failed: ") << message << '\n';
        if (!ok)
            *failed = true;
    });
    const int cancelAfter = parser.isSet(cancelOption) ? parser.value(cancelOption).toInt() : -1;
    QTimer::singleShot(0, &window, [&window, device, scan, failed, started, cancelAfter] {
        if (!device.isEmpty() && !window.openDevice(device))
            *failed = true;
        else if (scan && !window.startScan())
            *failed = true;
        else if (scan && cancelAfter >= 0)
            QTimer::singleShot(cancelAfter, &window, [&window] { window.cancel(); });
        *started = true;
    });

    if (screenshot) {
        // Done when the start-up steps ran and nothing is left in progress; a hard limit keeps a
        // stuck scanner from holding a test forever.
        auto* poll = new QTimer(&window);
        auto clock = std::make_shared<QElapsedTimer>();
        auto stall = std::make_shared<StallMeter>();
        clock->start();
        stall->sinceTick.start();
        QObject::connect(
            poll, &QTimer::timeout, &window, [&window, poll, clock, stall, failed, started, screenshotFile] {
                stall->longest = qMax(stall->longest, stall->sinceTick.restart());
                const bool timedOut = clock->elapsed() > 120000;
                if (!timedOut && (!*started || window.isBusy()))
                    return;
                poll->stop();
                // One more turn of the event loop so the last results are painted.
                QTimer::singleShot(200, &window, [&window, screenshotFile, failed, timedOut, stall] {
                    finish(&window, screenshotFile, timedOut ? 3 : (*failed ? 1 : 0), stall->longest);
                });
            });
        poll->start(20);
    }
    return app.exec();
}
