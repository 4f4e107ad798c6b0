// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan: a command-line front end of the scanning core.
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

int runOptionsCommand(const QStringList& arguments);

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    QTextStream err(stderr);
    if (arguments.isEmpty()) {
        err << "usage: velor-scan options [-d DEVICE] [--set NAME=VALUE]...\n";
        return 2;
    }
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("options"))
        return runOptionsCommand(arguments);
    err << "velor-scan: unknown command '" << command << "'\n";
    return 2;
}
