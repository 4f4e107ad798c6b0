// SPDX-License-Identifier: LGPL-2.1-or-later
// Child process that stands in for libsane's sane_init and sane_exit: the executable's
// definitions take precedence over libsane's for the library's calls. With "fail" the
// start-up sees sane_init fail; with "pass" the calls go on to the real libsane.
#include "runtime/startup_p.h"

#include <sane/sane.h>

#include <QCoreApplication>
#include <QString>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

bool failInit = false;
int initCalls = 0;
int exitCalls = 0;
QString criticalMessages;

void recordingHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg)
        criticalMessages
            += QString::fromLatin1(context.category) + QLatin1Char('|') + message + QLatin1Char('\n');
}

} // namespace

extern "C" SANE_Status sane_init(SANE_Int* version, SANE_Auth_Callback authorize)
{
    ++initCalls;
    if (failInit)
        return SANE_STATUS_IO_ERROR;
    using Init = SANE_Status (*)(SANE_Int*, SANE_Auth_Callback);
    auto real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "sane_init"));
    return real ? real(version, authorize) : SANE_STATUS_UNSUPPORTED;
}

extern "C" void sane_exit(void)
{
    ++exitCalls;
    if (failInit)
        return;
    using Exit = void (*)();
    if (auto real = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "sane_exit")))
        real();
}

int main(int argc, char** argv)
{
    failInit = argc > 1 && std::strcmp(argv[1], "fail") == 0;
    qInstallMessageHandler(recordingHandler);
    bool initialized = false;
    {
        QCoreApplication app(argc, argv);
        initialized = VelorScan::isSaneInitialized();
    }
    std::printf("init=%d exit=%d initialized=%d\n%s", initCalls, exitCalls, int(initialized),
        criticalMessages.toUtf8().constData());
    return 0;
}
