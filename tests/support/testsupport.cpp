// SPDX-License-Identifier: LGPL-2.1-or-later
#include "testsupport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

// SANE's reader threads write into a pipe that sane_cancel closes. The backends ignore the
// SIGPIPE that follows only while the program has no handler of its own, and QtTest installs
// its crash handler for SIGPIPE unless the signal is already taken: the reader thread then runs
// that handler in the middle of its cancellation and never ends, so sane_cancel waits for ever.
// Test programs ignore SIGPIPE, as the backends would.
const bool sigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

QStringList preloadEntry(const QStringList& libraries)
{
    // Ours come first (a sanitizer's runtime must be the first library loaded); whatever the
    // runner itself preloads follows, so that it reaches the child as it would without us.
    const QRegularExpression separators(QStringLiteral("[ :]+"));
    QStringList all;
    for (const QString& entry : libraries)
        all << entry.split(separators, Qt::SkipEmptyParts);
    for (const QString& entry :
        QString::fromLocal8Bit(qgetenv("LD_PRELOAD")).split(separators, Qt::SkipEmptyParts)) {
        if (!all.contains(entry))
            all << entry;
    }
    if (all.isEmpty())
        return {};
    return { QStringLiteral("LD_PRELOAD=") + all.join(QLatin1Char(' ')) };
}

} // namespace

namespace TestSupport {

QProcessEnvironment environmentWith(const QStringList& entries)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : entries) {
        const int eq = entry.indexOf(QLatin1Char('='));
        environment.insert(entry.left(eq), entry.mid(eq + 1));
    }
    return environment;
}

int hangBound(int milliseconds)
{
    static const bool sanitized = qEnvironmentVariableIsSet("VELOR_TEST_SANITIZED");
    return sanitized ? 3 * milliseconds : milliseconds;
}

ProcessResult run(const QString& program, const QStringList& arguments, int timeoutMs,
    const QStringList& extraEnvironment, const QByteArray& standardInput)
{
    ProcessResult result;
    QProcess process;
    process.setProcessEnvironment(environmentWith(extraEnvironment));
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        result.standardError = process.errorString().toUtf8();
        return result;
    }
    if (!standardInput.isEmpty())
        process.write(standardInput);
    process.closeWriteChannel();
    if (!process.waitForFinished(hangBound(timeoutMs))) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(5000);
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

QString toolProgram() { return QString::fromLocal8Bit(qgetenv("VELOR_SCAN_BIN")); }

QStringList toolEnvironment(const QStringList& preloads)
{
    QStringList libraries;
    const QString keep = QString::fromLocal8Bit(qgetenv("VELOR_TOOL_PRELOAD"));
    if (!keep.isEmpty())
        libraries << keep;
    libraries << preloads;
    return preloadEntry(libraries);
}

QStringList sanePeerEnvironment()
{
    const QString preload = QString::fromLocal8Bit(qgetenv("VELOR_PEER_PRELOAD"));
    if (preload.isEmpty())
        return {};
    QStringList environment = preloadEntry({ preload });
    // A peer is not ours to check for leaks; in sanitizer builds it only carries the runtime.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (!asan.isEmpty())
        environment.append(QString::fromLocal8Bit("ASAN_OPTIONS=" + asan + ":detect_leaks=0"));
    return environment;
}

void waitForNothingMore(int ms) { QTest::qWait(ms); }

bool waitWithoutEvents(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

QString findProgram(const QString& name) { return QStandardPaths::findExecutable(name); }

QString binaryDir() { return QString::fromLocal8Bit(qgetenv("VELOR_TEST_BINARY_DIR")); }

QString sourceDir() { return QString::fromLocal8Bit(qgetenv("VELOR_TEST_SOURCE_DIR")); }

} // namespace TestSupport
