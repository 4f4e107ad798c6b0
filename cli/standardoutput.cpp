// SPDX-License-Identifier: LGPL-2.1-or-later
#include "standardoutput.h"

#include "commandline.h"

#include "runtime/writeall_p.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

/// The errno of the first failed write to standard output, 0 while none failed.
int outputError = 0;
/// Standard output was closed when the tool started.
bool outputClosed = false;

QString outputErrorText(int error)
{
    return QStringLiteral("cannot write to standard output: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

void prepareStandardStreams()
{
    // Blocked as well as ignored: SANE's thread helper sets SIGPIPE back to its default after
    // a scan, and a blocked signal stays harmless whatever its disposition.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (descriptor == STDOUT_FILENO)
            outputClosed = true;
        // Open for reading only: every write to it fails with EBADF, as to the closed stream.
        const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (placeholder >= 0 && placeholder != descriptor) {
            dup2(placeholder, descriptor);
            close(placeholder);
        }
    }
}

bool copyFileToStandardOutput(const QString& fileName, QString* error)
{
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the page saved for standard output: %1").arg(file.errorString());
        return false;
    }
    std::fflush(stdout);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.isEmpty()) {
            *error = QStringLiteral("cannot read the page saved for standard output: %1").arg(file.errorString());
            return false;
        }
        outputError = velorWriteAll(STDOUT_FILENO, chunk.constData(), size_t(chunk.size()));
        if (outputError != 0) {
            *error = outputErrorText(outputError);
            return false;
        }
    }
    return true;
}

int finishStandardOutput(int exitCode)
{
    errno = 0;
    const bool flushFailed = std::fflush(stdout) != 0;
    const int error = errno;
    if (!flushFailed && !std::ferror(stdout))
        return exitCode;
    // A command that already failed has said why; this one was otherwise a success.
    if (exitCode != ExitSuccess || outputError != 0)
        return exitCode == ExitSuccess ? ExitFailure : exitCode;
    const QString message = outputClosed ? QStringLiteral("cannot write to standard output: it is closed")
        : flushFailed && error != 0      ? outputErrorText(error)
                                         : QStringLiteral("cannot write to standard output");
    std::fprintf(stderr, "velor-scan: %s\n", message.toLocal8Bit().constData());
    return ExitFailure;
}
