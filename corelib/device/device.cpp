// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/device.h>

#include "device/device_p.h"
#include "device/devicelog_p.h"
#include "device/devicescanloop_p.h"
#include "runtime/debug_p.h"
#include "runtime/sanestatus_p.h"

#include <KLocalizedString>

#include <QMutexLocker>
#include <QTextStream>

namespace VelorScan {

namespace {

QString pointerText(const void* pointer)
{
    QString text;
    QTextStream(&text) << pointer;
    return text;
}

} // namespace

DevicePrivate::DevicePrivate(Device* q)
    : q(q)
    , debugPrefix(QStringLiteral("Device(") + pointerText(q) + QLatin1Char(')'))
{ }

void DevicePrivate::storeName(const QString& newName)
{
    if (newName == name)
        return;
    name = newName;
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "device name changed to '" << name << "'";
}

int DevicePrivate::readOptionCount()
{
    const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle, 0);
    if (!descriptor) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "failed to open device: option #0 (number of options) descriptor is NULL, "
               "which is not SANE compliant";
        return 0;
    }
    const auto describe = [&] {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "option #0 descriptor: " << saneDescriptorText(descriptor);
    };
    if (!(descriptor->cap & SANE_CAP_SOFT_DETECT) || (descriptor->cap & SANE_CAP_INACTIVE)) {
        describe();
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "failed to open device: the capabilities of option #0 (number of options) do "
               "not allow its value to be read, which is not SANE compliant";
        return 0;
    }
    if (descriptor->type != SANE_TYPE_INT || descriptor->size != int(sizeof(SANE_Word))) {
        describe();
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "failed to open device: option #0 (number of options) type is not an integer, "
               "which is not SANE compliant";
        return 0;
    }
    SANE_Word count = 0;
    const SANE_Status status = sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr);
    if (status != SANE_STATUS_GOOD) {
        describe();
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "failed to open device: failed to get option #0 (number of options) value, "
               "which is not SANE compliant: call 'sane_control_option' failed with status: "
            << SaneStatusName { status };
        return 0;
    }
    if (count < 1) {
        describe();
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "failed to open device: value (=" << count
            << ") of option #0 (number of options) is incorrect, which is not SANE compliant";
        return 0;
    }
    return count;
}

OpenStatus DevicePrivate::openDevice()
{
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "trying to open the device" << ellipsis();
    errorString.clear();

    const SANE_Status status = sane_open(name.toLocal8Bit().constData(), &handle);
    if (status != SANE_STATUS_GOOD) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "failed to open device: call 'sane_open' failed with status: " << SaneStatusName { status };
        errorString = ki18n("Call 'sane_open' failed with status '%1'")
                          .subs(QString::fromUtf8(sane_strstatus(status)))
                          .toString();
        handle = nullptr;
        return status == SANE_STATUS_ACCESS_DENIED ? OpenStatus::AccessDenied : OpenStatus::Failed;
    }

    const int count = readOptionCount();
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "number of device options is " << count;
    bool loaded = false;
    if (count == 0) {
        errorString = ki18n("Failed to determine number of device options").toString();
    } else {
        options.clear();
        options.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            options.push_back(std::make_shared<DeviceOptionPrivate>(this, i));
        loaded = reloadAllOptions(false);
    }
    if (!loaded) {
        options.clear();
        sane_close(handle);
        handle = nullptr;
        return OpenStatus::Failed;
    }

    startWorker();

    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "device is open";
    for (const auto& option : options)
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "option #" << option->index << ": " << option->optionText() << " " << option->q.name();
    return OpenStatus::Ok;
}

void DevicePrivate::startWorker()
{
    thread = new QThread;
    scanLoop = new DeviceScanLoop(handle, &scanImage, &imageMutex, &debugPrefix);
    scanLoop->moveToThread(thread);
    QObject::connect(scanLoop, &DeviceScanLoop::progress, q, &Device::scanProgress);
    QObject::connect(scanLoop, &DeviceScanLoop::scanStarted, q, &Device::scanStarted);
    QObject::connect(scanLoop, &DeviceScanLoop::finished, q, [this](ScanStatus status, const QString& text) {
        errorString = text;
        QImage image;
        {
            QMutexLocker locker(&imageMutex);
            image = scanImage;
        }
        Q_EMIT q->scanFinished(status, image);
    });
    thread->start(QThread::InheritPriority);
}

void DevicePrivate::stopWorker()
{
    if (scanLoop)
        scanLoop->cancel();
    if (thread && thread->isRunning()) {
        thread->quit();
        thread->wait();
    }
    // A scan still queued when the worker stopped never ran: it ends as a cancelled scan.
    const bool neverRan = scanLoop && scanLoop->isRunning();
    delete scanLoop.data();
    delete thread.data();
    if (neverRan) {
        QImage image = scanImage;
        QMetaObject::invokeMethod(
            q, [q = q, image] { Q_EMIT q->scanFinished(Cancelled, image); }, Qt::QueuedConnection);
    }
}

void DevicePrivate::closeDevice()
{
    Q_EMIT q->aboutToClose();
    stopWorker();
    options.clear();
    optionReloadsCount = 0;
    optionsValid = false;
    sane_close(handle);
    handle = nullptr;
    errorString.clear();
}

bool DevicePrivate::reloadAllOptions(bool notify, int forcedIndex)
{
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "trying to reload all options" << ellipsis();
    ++optionReloadsCount;
    const bool wasValid = optionsValid;

    const size_t count = options.size();
    std::vector<char> descriptorChanged(count, 0);
    std::vector<char> valueChanged(count, 0);
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        DeviceOptionPrivate& option = *options[i];
        bool changed = false;
        bool loaded = option.reloadDescriptor(&changed);
        descriptorChanged[i] = changed;
        if (loaded) {
            loaded = option.reloadValue(&changed);
            valueChanged[i] = changed;
        }
        if (!loaded) {
            VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
                << "failed to reload options: error occurred while reloading option #" << i;
            errorString = ki18n("Error occurred while reloading option #%1: '%2'")
                              .subs(int(i))
                              .subs(option.errorString)
                              .toString();
            if (optionsValid) {
                VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
                    << "all options will be reset to invalid state";
                for (const auto& each : options)
                    each->reset();
            }
            ok = false;
            break;
        }
    }

    if (ok && forcedIndex >= 0 && size_t(forcedIndex) < count
        && options[size_t(forcedIndex)]->type == DeviceOption::Button)
        valueChanged[size_t(forcedIndex)] = 1;

    // Observers may react by closing (or reopening) the device; the options stay alive until
    // the loop ends, but nothing more is reported about a table the device no longer has.
    const auto snapshot = options;
    const auto tableReplaced = [&] { return options != snapshot; };
    if (notify && (ok || wasValid)) {
        for (size_t i = 0; i < snapshot.size() && !tableReplaced(); ++i) {
            // After a failure every option was invalidated.
            if (!ok || descriptorChanged[i])
                snapshot[i]->announceChange(ok);
            else if (valueChanged[i])
                snapshot[i]->announceValueChange();
        }
    }
    if (ok)
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "options reloaded";
    // A close or open by an observer has set the state of the new table already.
    if (!tableReplaced())
        optionsValid = ok;
    return ok;
}

// ---------------------------------------------------------------------------------------------

Device::Device(QObject* parent)
    : Device(QString(), parent)
{ }

Device::Device(const QString& name, QObject* parent)
    : QObject(parent)
    , d(new DevicePrivate(this))
{
    VELOR_DEBUG(VelorScan::deviceLog, d->debugPrefix) << "created";
    d->storeName(name);
}

Device::~Device()
{
    close();
    VELOR_DEBUG(VelorScan::deviceLog, d->debugPrefix) << "destroyed";
    delete d;
}

QString Device::name() const { return d->name; }

void Device::setName(const QString& name)
{
    if (isOpen()) {
        qCWarning(VelorScan::deviceLog, "failed to set device name because device is open");
        return;
    }
    d->storeName(name);
}

bool Device::isOpen() const { return d->handle != nullptr; }

OpenStatus Device::open()
{
    close();
    return d->openDevice();
}

OpenStatus Device::open(const QString& name)
{
    close();
    d->storeName(name);
    return d->openDevice();
}

OpenStatus Device::open(const QString&, const QString&)
{
    close();
    return OpenStatus::Failed;
}

OpenStatus Device::open(const QString& name, const QString&, const QString&)
{
    close();
    d->storeName(name);
    return OpenStatus::Failed;
}

void Device::close()
{
    if (isOpen())
        d->closeDevice();
}

int Device::optionCount() const { return int(d->options.size()); }

DeviceOption* Device::optionAt(int index)
{
    if (index < 0 || index >= optionCount())
        return nullptr;
    return &d->options[size_t(index)]->q;
}

const DeviceOption* Device::optionAt(int index) const
{
    if (index < 0 || index >= optionCount())
        return nullptr;
    return &d->options[size_t(index)]->q;
}

bool Device::reloadOptions()
{
    const bool ok = d->reloadAllOptions(true);
    if (!ok)
        Q_EMIT reloadOptionsFailed();
    return ok;
}

bool Device::areOptionsValid() const { return d->optionsValid; }

int Device::optionReloadsCount() const { return d->optionReloadsCount; }

bool Device::isScanning() const { return isOpen() && d->scanLoop && d->scanLoop->isRunning(); }

bool Device::startScan()
{
    if (!isOpen() || !d->scanLoop)
        return false;
    return d->scanLoop->start();
}

void Device::cancelScan()
{
    if (isOpen() && d->scanLoop)
        d->scanLoop->cancel();
}

QImage Device::scanImage() const { return isOpen() ? d->scanImage : QImage(); }

void Device::lockScanImage()
{
    if (isOpen())
        d->imageMutex.lock();
}

void Device::unlockScanImage()
{
    if (isOpen())
        d->imageMutex.unlock();
}

QString Device::errorString() const { return d->errorString; }

} // namespace VelorScan
