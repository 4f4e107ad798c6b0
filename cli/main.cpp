// SPDX-License-Identifier: LGPL-2.1-or-later
// velor-scan: a command-line front end of the scanning core.
#include "commandline.h"
#include "commands.h"
#include "interrupt.h"
#include "standardoutput.h"

#include <VelorScan/Version>

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

/**
 * SANE backends may hang in sane_exit, which runs while the application object is destroyed:
 * one that cancels its reader thread asynchronously can leave a lock of the C library or the
 * dynamic loader taken, after which dlclose (and even creating a thread) waits forever. Every
 * file is complete and every device closed by then, so the tool gives SANE a grace period and
 * then leaves anyway. The guard thread is started before SANE is, because no thread can be
 * created once such a lock is lost.
 */
class ShutDownGuard
{
public:
    ShutDownGuard()
        : m_thread([this] { watch(); })
    { }
    ~ShutDownGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stage = Stage::Done;
        }
        m_condition.notify_all();
        m_thread.join();
    }
    void arm(int exitCode)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_exitCode = exitCode;
            m_stage = Stage::Armed;
        }
        m_condition.notify_all();
    }

private:
    enum class Stage { Waiting, Armed, Done };

    void watch()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_stage != Stage::Waiting; });
        if (m_stage == Stage::Done)
            return;
        if (m_condition.wait_for(lock, std::chrono::seconds(5), [this] { return m_stage == Stage::Done; }))
            return;
        static const char message[] = "velor-scan: SANE did not shut down within 5 s; exiting without it\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof(message) - 1);
        ::_exit(m_exitCode);
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    Stage m_stage = Stage::Waiting;
    int m_exitCode = 1;
    std::thread m_thread;
};

QString unknownCommandText(const QString& command)
{
    const QString nearest = nearestName(command,
        { QStringLiteral("devices"), QStringLiteral("options"), QStringLiteral("scan"),
            QStringLiteral("process"), QStringLiteral("ocr") });
    const QString help = QStringLiteral("'velor-scan --help' lists the commands");
    return nearest.isEmpty()
        ? QStringLiteral("unknown command '%1'; %2").arg(command, help)
        : QStringLiteral("unknown command '%1' (did you mean '%2'?); %3").arg(command, nearest, help);
}

} // namespace

int main(int argc, char** argv)
{
    prepareStandardStreams();
    // The version needs no application object, no SANE and no threads.
    if (argc >= 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("velor-scan %s\n", VelorScan::version().toLocal8Bit().constData());
        return finishStandardOutput(ExitSuccess);
    }
    // Before any thread starts, so that every thread inherits the blocked signals.
    InterruptWatcher::routeSignals();
    ShutDownGuard guard;
    int exitCode = 2;
    {
        QCoreApplication app(argc, argv);
        QStringList arguments = app.arguments();
        arguments.removeFirst();
        QTextStream err(stderr);
        QString command = arguments.isEmpty() ? QString() : arguments.takeFirst();
        // -L combines with the devices command's short options, as in -Lq.
        if (command.size() > 2 && command.startsWith(QLatin1String("-L"))
            && command.at(2) != QLatin1Char('-')) {
            arguments.prepend(QLatin1Char('-') + command.mid(2));
            command = QStringLiteral("-L");
        }
        if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
            QTextStream(stdout) << toolUsage();
            exitCode = ExitSuccess;
        } else if (command == QLatin1String("options")) {
            exitCode = runOptionsCommand(arguments);
        } else if (command == QLatin1String("devices") || command == QLatin1String("-L")) {
            // -L lists the devices, as scanimage's does.
            exitCode = runDevicesCommand(arguments);
        } else if (command == QLatin1String("scan")) {
            exitCode = runScanCommand(arguments);
        } else if (command == QLatin1String("process")) {
            exitCode = runProcessCommand(arguments);
        } else if (command == QLatin1String("ocr")) {
            exitCode = runOcrCommand(arguments);
        } else {
            if (command.isEmpty())
                err << toolUsage();
            else
                err << "velor-scan: " << unknownCommandText(command) << '\n';
            exitCode = ExitUsage;
        }
        err.flush();
        exitCode = finishStandardOutput(exitCode);
        guard.arm(exitCode);
    }
    return exitCode;
}
