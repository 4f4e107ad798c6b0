// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan: a command-line front end of the scanning core.
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

#include "commands.h"

int main(int argc, char** argv)
{
    // A command-line tool needs no display; the GUI library is here for painting PDF pages.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    QTextStream err(stderr);
    if (arguments.isEmpty()) {
        err << "usage: velor-scan options [-d DEVICE] [--set NAME=VALUE]...\n"
               "       velor-scan scan [-d DEVICE] [--set NAME=VALUE]... -o FILE\n";
        return 2;
    }
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("options"))
        return runOptionsCommand(arguments);
    if (command == QLatin1String("scan"))
        return runScanCommand(arguments);
    err << "velor-scan: unknown command '" << command << "'\n";
    return 2;
}
