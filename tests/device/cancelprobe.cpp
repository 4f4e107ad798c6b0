// SPDX-License-Identifier: LGPL-2.1-or-later
// Scans and cancels on SANE's test backend in a loop, through the shared library only: no
// override of the application's own. The test backend cancels its reader thread at every frame
// end and at every cancel; without the library's deferred cancellation such a thread can die
// holding the allocator's lock and hang the program. Exits 0 after the given number of rounds.
#include "testbackendsettings.h"
#include <VelorScan/device.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace VelorScan;

namespace {

bool waitFor(const bool& flag, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!flag && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return flag;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10;
    Device device(QStringLiteral("test:0"));
    bool finished = false;
    bool progressed = false;
    QObject::connect(&device, &Device::scanFinished, [&] { finished = true; });
    QObject::connect(&device, &Device::scanProgress, [&] { progressed = true; });
    for (int round = 0; round < rounds; ++round) {
        if (device.open() != OpenStatus::Ok) {
            std::fprintf(stderr, "open failed: %s\n", qPrintable(device.errorString()));
            return 3;
        }
        QString error;
        if (!applySettings(device,
                testBackendDefaults()
                    + settingList("mode=Color|resolution=150|br-x=210|br-y=297|test-picture=Color pattern"),
                &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 3;
        }
        // A whole page: the backend cancels its reader when the frame ends.
        finished = false;
        if (!device.startScan() || !waitFor(finished, 20000))
            return 4;
        // A page cancelled while the reader writes.
        finished = progressed = false;
        if (!device.startScan() || !waitFor(progressed, 20000))
            return 4;
        device.cancelScan();
        if (!waitFor(finished, 20000))
            return 4;
        device.close();
    }
    std::printf("done\n");
    return 0;
}
