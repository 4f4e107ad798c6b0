// SPDX-License-Identifier: LGPL-2.1-or-later
#include "commands.h"

#include "commandline.h"
#include "deviceaccess.h"
#include "interrupt.h"
#include "scansession.h"
#include "settingsaccess.h"

#include "device.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QTextStream>

using namespace VelorScan;

namespace {

// Writes through a temporary file that replaces the target only once complete.
bool writeImage(const QImage& image, const QString& path, const QByteArray& format, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write '%1': %2").arg(path, file.errorString());
        return false;
    }
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        *error = QStringLiteral("cannot write '%1': %2").arg(path, writer.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = QStringLiteral("cannot write '%1': %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

QString usageText()
{
    return QStringLiteral(
        "usage: velor-scan options [-d DEVICE] [--set NAME[=VALUE]]...\n"
        "       velor-scan scan [-d DEVICE] [--set NAME[=VALUE]]... -o FILE\n");
}

int runScanCommand(const QStringList& arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    CommandLine commandLine;
    QString error;
    const QStringList allowed = settingArguments()
        + QStringList { QStringLiteral("--device"), QStringLiteral("--set"), QStringLiteral("-o"),
                        QStringLiteral("--output") };
    if (!commandLine.parse(arguments, allowed, &error)) {
        err << "velor-scan scan: " << error << "\n";
        return 2;
    }
    if (commandLine.output.isEmpty()) {
        err << "velor-scan scan: -o FILE is required\n";
        return 2;
    }
    const QByteArray format = QFileInfo(commandLine.output).suffix().toLower().toUtf8();
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        err << "velor-scan scan: cannot write the format of '" << commandLine.output << "'\n";
        return 2;
    }

    const QString name = chooseDeviceName(commandLine.device, &error);
    if (name.isEmpty()) {
        err << "velor-scan scan: " << error << "\n";
        return 1;
    }
    Device device(name);
    if (!openDevice(&device, name, &error) || !applyAssignments(&device, commandLine, &error)
        || !applySettings(&device, commandLine, &error)) {
        err << "velor-scan scan: " << error << "\n";
        device.close();
        return 1;
    }

    ScanSession session(&device, 1, err);
    InterruptWatcher interrupt;
    QObject::connect(&interrupt, &InterruptWatcher::interrupted, &session, &ScanSession::cancel);
    QEventLoop loop;
    int exitCode = 1;
    QObject::connect(&session, &ScanSession::pageScanned, [&](const QImage& image, int) {
        if (writeImage(image, commandLine.output, format, &error))
            out << commandLine.output << "\n";
        else
            err << "velor-scan scan: " << error << "\n";
    });
    QObject::connect(&session, &ScanSession::finished, [&](bool ok, const QString& message) {
        if (!ok)
            err << "velor-scan scan: " << message << "\n";
        exitCode = ok && error.isEmpty() ? 0 : 1;
        loop.quit();
    });
    session.start();
    loop.exec();
    device.close();
    return exitCode;
}
