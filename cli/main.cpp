// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan: a command-line front end of the scanning core.
#include "commands.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// SANE backends may hang in sane_exit, which runs while the application object is destroyed:
// one that cancels its reader thread asynchronously can leave a lock of the C library or the
// dynamic loader taken, and dlclose then waits forever. Every file is complete and every
// device closed by then, so the tool gives SANE a grace period and then leaves anyway.
void guardShutDown(int exitCode)
{
    std::thread([exitCode] {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        static const char message[] = "velor-scan: SANE did not shut down within 10 s; exiting without it\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof(message) - 1);
        ::_exit(exitCode);
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    int exitCode = 2;
    {
        QCoreApplication app(argc, argv);
        QStringList arguments = app.arguments();
        arguments.removeFirst();
        QTextStream err(stderr);
        const QString command = arguments.isEmpty() ? QString() : arguments.takeFirst();
        if (command == QLatin1String("options")) {
            exitCode = runOptionsCommand(arguments);
        } else if (command == QLatin1String("scan")) {
            exitCode = runScanCommand(arguments);
        } else {
            if (!command.isEmpty() && command != QLatin1String("--help") && command != QLatin1String("-h"))
                err << "velor-scan: unknown command '" << command << "'\n";
            err << usageText();
            exitCode = command == QLatin1String("--help") || command == QLatin1String("-h") ? 0 : 2;
        }
        err.flush();
        fflush(stdout);
        guardShutDown(exitCode);
    }
    return exitCode;
}
