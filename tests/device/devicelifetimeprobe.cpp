// SPDX-License-Identifier: LGPL-2.1-or-later
// Outlives the application object with a device in one of several ways, then exits 0. A crash,
// a hang or a sanitizer report is the failure. Prints whether the device was still open once
// the application object had gone.
#include <VelorScan/device.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace VelorScan;

namespace {

// Opens the device and, if asked, waits until a scan delivers data.
bool openAndScan(Device& device, bool scan)
{
    if (device.open() != OpenStatus::Ok) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(device.errorString()));
        return false;
    }
    if (!scan)
        return true;
    bool progressed = false;
    QObject::connect(&device, &Device::scanProgress, [&] { progressed = true; });
    if (!device.startScan())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (!progressed && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return progressed;
}

Device& staticDevice(const QString& name)
{
    static Device device(name);
    return device;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const char* mode = argv[1];
    const QString name = QString::fromLocal8Bit(argv[2]);
    const bool scan = argc > 3 && std::strcmp(argv[3], "scanning") == 0;

    auto app = std::make_unique<QCoreApplication>(argc, argv);
    if (std::strcmp(mode, "deleted-after-app") == 0) {
        auto device = std::make_unique<Device>(name);
        if (!openAndScan(*device, scan))
            return 3;
        app.reset();
        std::printf("open after the application: %s\n", device->isOpen() ? "yes" : "no");
        device->close();
        device.reset();
    } else if (std::strcmp(mode, "leaked") == 0) {
        auto* device = new Device(name);
        if (!openAndScan(*device, scan))
            return 3;
        app.reset();
        std::printf("open after the application: %s\n", device->isOpen() ? "yes" : "no");
    } else if (std::strcmp(mode, "static") == 0) {
        Device& device = staticDevice(name);
        if (!openAndScan(device, scan))
            return 3;
        app.reset();
        std::printf("open after the application: %s\n", device.isOpen() ? "yes" : "no");
        // Opening again without an application object fails cleanly.
        std::printf("open without SANE: %s\n", device.open() == OpenStatus::Ok ? "ok" : "failed");
    } else {
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
