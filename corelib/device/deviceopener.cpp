// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/deviceopener.h>

#include "device/devicelog_p.h"
#include "runtime/debug_p.h"

#include <QThread>

namespace VelorScan {

class DeviceOpenerPrivate
{
public:
    std::unique_ptr<QThread> thread;
    QString name;
    OpenStatus status = OpenStatus::Failed;
    QString errorString;
    std::unique_ptr<Device> device;
};

namespace {

// What the worker hands back; the device already belongs to the opener's thread.
struct OpenResult
{
    OpenStatus status = OpenStatus::Failed;
    QString errorString;
    std::unique_ptr<Device> device;
};

} // namespace

DeviceOpener::DeviceOpener(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<DeviceOpenerPrivate>())
{
}

DeviceOpener::~DeviceOpener()
{
    // The result posted by the worker is dropped with this object; its device closes there.
    if (d->thread)
        d->thread->wait();
}

bool DeviceOpener::open(const QString& name)
{
    if (isOpening())
        return false;
    d->name = name;
    d->device.reset();
    QThread* const target = thread();
    // The result travels in a shared record: a queued call that never runs (the opener went)
    // still frees it, and with it the device, on the opener's thread.
    d->thread.reset(QThread::create([target, name, this] {
        auto result = std::make_shared<OpenResult>();
        result->device = std::make_unique<Device>(name);
        result->status = result->device->open();
        if (result->status == OpenStatus::Ok) {
            for (int i = 0; i < result->device->optionCount(); ++i) {
                if (DeviceOption* option = result->device->optionAt(i))
                    option->moveToThread(target);
            }
            result->device->moveToThread(target);
        } else {
            result->errorString = result->device->errorString();
            result->device->moveToThread(target);
        }
        // The opener's destructor waits for this thread, so it is alive here; the call
        // posted to it is dropped, with the result, if it goes before the call runs.
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                d->status = result->status;
                d->errorString = result->errorString;
                if (result->status == OpenStatus::Ok)
                    d->device = std::move(result->device);
                else
                    result->device.reset();
                if (d->thread)
                    d->thread->wait();
                d->thread.reset();
                Q_EMIT finished(d->status);
            },
            Qt::QueuedConnection);
    }));
    VELOR_DEBUG(VelorScan::deviceLog, QStringLiteral("DeviceOpener"))
        << "opening '" << name << "' on a worker thread";
    d->thread->start();
    return true;
}

bool DeviceOpener::isOpening() const { return d->thread != nullptr; }

QString DeviceOpener::name() const { return d->name; }

OpenStatus DeviceOpener::status() const { return d->status; }

QString DeviceOpener::errorString() const { return d->errorString; }

std::unique_ptr<Device> DeviceOpener::takeDevice() { return std::move(d->device); }

} // namespace VelorScan
