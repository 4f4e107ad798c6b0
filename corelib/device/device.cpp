// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/device.h>

#include "device/device_p.h"
#include "device/devicelog_p.h"
#include "device/devicescanloop_p.h"
#include "device/frameassembler_p.h"
#include "runtime/debug_p.h"
#include "runtime/saneraw_p.h"
#include "runtime/sanestatus_p.h"
#include "runtime/sigpipe_p.h"
#include "runtime/startup_p.h"

#include <KLocalizedString>

#include <QMutexLocker>
#include <QPointer>
#include <QTextStream>

#include <algorithm>

namespace VelorScan {

namespace {

QString pointerText(const void* pointer)
{
    QString text;
    QTextStream(&text) << pointer;
    return text;
}

// Devices open on the thread that shuts SANE down are closed before sane_exit frees their
// handles. The list is never destroyed: a static device may go after every other static.
struct OpenDevices
{
    // The mutex guards the list, whose entries are plain pointers the devices themselves add on a
    // successful open and take out on close; the list owns none of them.
    QMutex mutex;
    std::vector<DevicePrivate*> list;
};

OpenDevices& openDevices()
{
    static OpenDevices* const devices = new OpenDevices;
    return *devices;
}

// Works on a copy of the list, because each close() removes its device from the real one through
// registerClosed(). The mutex is not recursive and registerClosed() takes it too, so it has to be
// free while close() runs, or this thread would block on itself.
void closeOpenDevices()
{
    OpenDevices& devices = openDevices();
    QMutexLocker locker(&devices.mutex);
    const std::vector<DevicePrivate*> snapshot = devices.list;
    for (DevicePrivate* device : snapshot) {
        // An observer of an earlier close may have closed or destroyed this one.
        if (std::find(devices.list.begin(), devices.list.end(), device) == devices.list.end())
            continue;
        // Closing stops a timer and emits signals, which belongs on the device's own thread. A
        // device skipped here stays in the list; when it is closed after SANE has stopped,
        // closeDevice() makes no sane_close call.
        if (device->q->thread() != QThread::currentThread())
            continue;
        locker.unlock();
        device->q->close();
        locker.relock();
    }
}

// The comma expression registers the hook while the statics of this file are initialised, and the
// variable just takes the value true.
const bool shutdownHookAdded = (addSaneShutdownHook(&closeOpenDevices), true);

// A cancel that does not end the scan: after this long sane_cancel is also called on a thread
// of its own (a read that does not return), and after the second the scan is given up.
constexpr qint64 cancelAsideAfterMs = 1000;
// Counted from the moment of the cancel, not from the first limit: waitForWorker() waits 1000 ms
// and then the remaining 3000 ms. checkScan() compares both limits on its 200 ms ticks, so there
// they take effect up to a tick or so late.
constexpr qint64 giveUpAfterMs = 4000;
constexpr int scanWatchIntervalMs = 200;

// A worker stuck in its backend is left to end on its own; it and its loop go when it does.
void leaveToEnd(std::unique_ptr<QThread> thread, std::unique_ptr<DeviceScanLoop> loop)
{
    QThread* const t = thread.release();
    DeviceScanLoop* const l = loop.release();
    // Paired with the -1 in reap, so the hold lasts as long as the stuck worker does.
    holdSaneRunning(+1);
    const auto reap = [t, l] {
        delete l;
        t->deleteLater();
        holdSaneRunning(-1);
    };
    // With the thread object as context and a queued connection, reap runs on the thread that
    // object lives in, not on the worker. The connection comes before quit(), so the finished
    // signal cannot slip past. quit() itself takes effect once the worker is back in its event
    // loop.
    QObject::connect(t, &QThread::finished, t, reap, Qt::QueuedConnection);
    t->quit();
}

void registerOpen(DevicePrivate* device)
{
    QMutexLocker locker(&openDevices().mutex);
    openDevices().list.push_back(device);
}

void registerClosed(DevicePrivate* device)
{
    QMutexLocker locker(&openDevices().mutex);
    auto& list = openDevices().list;
    list.erase(std::remove(list.begin(), list.end(), device), list.end());
}

// Gives 0 for "not known": a missing or inactive option, one that is not a number, and a value
// outside the range. NaN fails both comparisons and also becomes 0. Just under the limit, 1e6 dpi
// is about 39.4 million dots per metre, well inside an int.
double resolutionOf(const DeviceOptionPrivate* option)
{
    if (!option || !option->q.isActive()
        || (option->type != DeviceOption::Int && option->type != DeviceOption::Fixed))
        return 0;
    const double dpi = option->q.value().toDouble();
    // Beyond any scanner; also keeps the dots per metre within an int.
    return dpi > 0 && dpi < 1e6 ? dpi : 0;
}

} // namespace

DevicePrivate::DevicePrivate(Device* q)
    : q(q)
    , debugPrefix(QStringLiteral("Device(") + pointerText(q) + QLatin1Char(')'))
    , scanWatch(new QTimer(q))
{
    Q_UNUSED(shutdownHookAdded);
    scanWatch->setInterval(scanWatchIntervalMs);
    QObject::connect(scanWatch, &QTimer::timeout, q, [this] { checkScan(); });
}

// After ~Device() has closed the device there is normally no thread left and stopWorker() returns
// at once. The timer is a child of the Device and is deleted by the QObject base later, so it is
// still valid here.
DevicePrivate::~DevicePrivate() { stopWorker(); }

void DevicePrivate::storeName(const QString& newName)
{
    if (newName == name)
        return;
    name = newName;
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "device name changed to '" << name << "'";
}

// In SANE, option #0 holds the number of options, itself included, so 1 is the smallest sensible
// answer. Each rejected device yields 0; the flag singles out a count above the limit so that
// openDevice() can give it a text of its own.
int DevicePrivate::readOptionCount(bool* impossible)
{
    *impossible = false;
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
    // The value is written straight into one SANE_Word on the stack below, so a descriptor that
    // claims another size must be turned away before the read.
    if (rawSaneValue(descriptor->type) != SANE_TYPE_INT || descriptor->size != int(sizeof(SANE_Word))) {
        describe();
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "failed to open device: option #0 (number of options) type is not an integer, "
               "which is not SANE compliant";
        return 0;
    }
    SANE_Word count = 0;
    const int status = rawSaneValue(sane_control_option(handle, 0, SANE_ACTION_GET_VALUE, &count, nullptr));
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
    // Checked before openDevice() reserves memory and creates an object per option. A count equal
    // to the limit is still accepted.
    if (count > maxOptionCount) {
        describe();
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "failed to open device: value (=" << count
            << ") of option #0 (number of options) is more than any device has";
        *impossible = true;
        return 0;
    }
    return count;
}

// Expects a closed device, which the open() overloads ensure by calling close() first. The order
// is SANE check, sane_open, option count, first load of all options, then worker and registration.
// A failure on the way leaves the handle null, which is what isOpen() looks at.
OpenStatus DevicePrivate::openDevice()
{
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "trying to open the device" << ellipsis();
    errorString.clear();
    // Before the application object exists, after it has gone, or when sane_init failed.
    if (!isSaneInitialized()) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "failed to open device: SANE is not running";
        errorString = ki18n("SANE is not running: it starts with the application object (QCoreApplication) "
                            "and stops when that is destroyed")
                          .toString();
        return OpenStatus::Failed;
    }

    int busyAttempts = 0;
    const int status = openWithRetries(&busyAttempts);
    if (status != SANE_STATUS_GOOD) {
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "failed to open device: call 'sane_open' failed with status: " << SaneStatusName { status };
        errorString = status == SANE_STATUS_DEVICE_BUSY
            ? DeviceScanLoop::busyText(busyAttempts)
            : ki18n("Call 'sane_open' failed with status '%1'").subs(saneStatusText(status)).toString();
        handle = nullptr;
        return status == SANE_STATUS_ACCESS_DENIED ? OpenStatus::AccessDenied : OpenStatus::Failed;
    }

    bool impossibleCount = false;
    const int count = readOptionCount(&impossibleCount);
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "number of device options is " << count;
    bool loaded = false;
    if (impossibleCount) {
        errorString = ki18n("The device reports more than %1 options, which no device has")
                          .subs(QString::number(maxOptionCount))
                          .toString();
    } else if (count == 0) {
        errorString = ki18n("Failed to determine number of device options").toString();
    } else {
        // The option objects must exist before the reload, which fills those already in the table.
        // It runs without notification, as the device is not fully open yet.
        options.clear();
        options.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            options.push_back(std::make_shared<DeviceOptionPrivate>(this, i));
        loaded = reloadAllOptions(false);
    }
    // Neither worker nor registration exists yet, so closing the handle here is enough. The error
    // text set above, or by reloadAllOptions(), is kept for the caller.
    if (!loaded) {
        options.clear();
        sane_close(handle);
        handle = nullptr;
        return OpenStatus::Failed;
    }

    // Raised before startWorker(), which hands the number to the loop. Reports left over from a
    // scan of an earlier open carry the old number, and deliverScanEvents() tells them apart by
    // it.
    ++session;
    startWorker();
    registerOpen(this);

    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "device is open";
    for (const auto& option : options)
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
            << "option #" << option->index << ": " << option->optionText() << " " << option->q.name();
    return OpenStatus::Ok;
}

// Repeats sane_open while the answer is "busy", sleeping on the calling thread in between, until
// busyDelay() grants no more time. The counter holds the number of busy answers: two of them
// followed by success leave 2, and an immediate success leaves the caller's 0.
int DevicePrivate::openWithRetries(int* busyAttempts)
{
    // Converted once, before the loop: an observer of deviceBusy can still call setName(), since
    // the device is not open yet, and the retries must stay with the device they began with.
    const QByteArray saneName = name.toLocal8Bit();
    for (int attempt = 1;; ++attempt) {
        const int status = rawSaneValue(sane_open(saneName.constData(), &handle));
        if (status != SANE_STATUS_DEVICE_BUSY)
            return status;
        handle = nullptr;
        *busyAttempts = attempt;
        const int delay = DeviceScanLoop::busyDelay(attempt, busyLimitMs);
        if (delay <= 0)
            return status;
        VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "the device is busy; trying again in " << delay << " ms";
        Q_EMIT q->deviceBusy(attempt, delay);
        QThread::msleep(static_cast<unsigned long>(delay));
    }
}

// The loop is moved before the thread starts, so its queued work runs there. The device is the
// context of the connection, so a signal emitted on the worker is queued and its reports are
// delivered on the device's thread.
void DevicePrivate::startWorker()
{
    thread = std::make_unique<QThread>();
    scanLoop = std::make_unique<DeviceScanLoop>(handle, scanState, debugPrefix, session);
    scanLoop->setBusyLimit(busyLimitMs);
    scanLoop->moveToThread(thread.get());
    QObject::connect(scanLoop.get(), &DeviceScanLoop::eventsPending, q, [this] { deliverScanEvents(true); });
    thread->start(QThread::InheritPriority);
}

// Returns true when the worker has ended, and escalates in steps: 1000 ms of plain waiting, a
// cancel from another thread, 3000 ms more, then giving up. A scan given up earlier gets just 100
// ms, since its full time has already passed.
bool DevicePrivate::waitForWorker()
{
    if (scanGivenUp)
        return thread->wait(100);
    if (thread->wait(cancelAsideAfterMs))
        return true;
    scanLoop->cancelFromAnotherThread();
    if (thread->wait(giveUpAfterMs - cancelAsideAfterMs))
        return true;
    giveUpScan();
    // giveUpScan() leaves the flag false when the loop ended by itself at the last moment; the
    // thread then needs just a short while to finish.
    return !scanGivenUp && thread->wait(100);
}

// Returns false when the worker had to be left behind, which tells closeDevice() that the handle
// may still be in use. Without a thread there is nothing to stop and the answer is true.
bool DevicePrivate::stopWorker()
{
    if (!thread)
        return true;
    scanWatch->stop();
    // After sane_exit the handle is gone: nothing may reach SANE any more.
    if (scanLoop && isSaneInitialized() && !scanGivenUp)
        scanLoop->cancel();
    bool stopped = true;
    if (thread->isRunning()) {
        thread->quit();
        // The escalation may call into SANE, so it is kept for a running SANE; otherwise the wait
        // is a plain one with no time limit.
        stopped = isSaneInitialized() ? waitForWorker() : thread->wait();
    }
    // A scan still queued when the worker stopped never ran: it ends as a cancelled scan.
    const bool neverRan = stopped && scanLoop && scanLoop->isRunning() && !scanLoop->isAbandoned();
    if (stopped) {
        scanLoop.reset();
        thread.reset();
    } else {
        leaveToEnd(std::move(thread), std::move(scanLoop));
    }
    // Whoever started the scan still expects scanFinished, so the report the loop could not make
    // is put in the queue here, with the image as it stands. The condition was worked out above,
    // before the loop was deleted.
    if (neverRan) {
        ScanEvent finished;
        finished.kind = ScanEvent::Finished;
        finished.status = ScanStatus::Cancelled;
        finished.image = scanState->image;
        finished.session = session;
        scanState->events.push(std::move(finished));
    }
    // Reports not delivered yet (also of a scan given up just now) follow after close().
    QMetaObject::invokeMethod(
        q, [this] { deliverScanEvents(); }, Qt::QueuedConnection);
    return stopped;
}

// Polls the counter every 10 ms and gives up after 200 sleeps, about 2 seconds. On false the
// caller must not close the handle.
bool DevicePrivate::waitForCallsAside()
{
    for (int waited = 0; scanState->callsAside.load() > 0; waited += 10) {
        if (waited >= 2000)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Runs on each tick of scanWatch and has two phases, told apart by cancelAskedAt. While it is
// negative, no cancel was asked for and the silence of the device is measured; afterwards the time
// since the cancel decides how hard to push.
void DevicePrivate::checkScan()
{
    if (!scanLoop || !scanLoop->isRunning() || scanGivenUp) {
        scanWatch->stop();
        return;
    }
    const qint64 now = DeviceScanLoop::now();
    if (cancelAskedAt < 0) {
        // Measured from the last activity, not from the start, so a long scan that keeps sending
        // data goes on. With a timeout of 30, more than 30000 ms of silence stops it; 0 switches
        // the check off. The cast keeps a large number of seconds from overflowing an int when
        // multiplied.
        if (scanTimeoutSeconds > 0 && now - scanLoop->lastActivity() > qint64(scanTimeoutSeconds) * 1000) {
            VELOR_DEBUG(VelorScan::deviceLog, debugPrefix)
                << "no data from the device for " << scanTimeoutSeconds << " s: the scan is stopped";
            scanLoop->timeOut(scanTimeoutSeconds);
            cancelAskedAt = now;
        }
        return;
    }
    if (now - cancelAskedAt >= cancelAsideAfterMs)
        scanLoop->cancelFromAnotherThread();
    if (now - cancelAskedAt >= giveUpAfterMs)
        giveUpScan();
}

// Ends a scan for the application although its loop is still stuck. The closing report is complete
// before abandon() is called, because that call decides whether the loop is really given up or has
// finished by itself. A scan stopped by the timeout counts as failed, another one as cancelled.
void DevicePrivate::giveUpScan()
{
    ScanEvent finished;
    finished.kind = ScanEvent::Finished;
    if (const int seconds = scanLoop->timedOutSeconds(); seconds > 0) {
        finished.status = ScanStatus::Failed;
        finished.errorText = DeviceScanLoop::timeoutText(seconds);
    } else {
        finished.status = ScanStatus::Cancelled;
    }
    {
        // The application may hold the lock itself; the stuck loop is outside it.
        std::unique_ptr<QMutexLocker> locker;
        // With a count above zero the mutex is already held through lockScanImage(), and taking it
        // again on the same thread would block for good.
        if (imageLockCount == 0)
            locker = std::make_unique<QMutexLocker>(&scanState->imageMutex);
        if (scanState->assembler)
            scanState->assembler->whitenUnwrittenLocked();
        finished.image = scanState->image;
    }
    if (!scanLoop->abandon(finished))
        return; // it ended meanwhile
    scanGivenUp = true;
    scanWatch->stop();
    QMetaObject::invokeMethod(
        q, [this] { deliverScanEvents(); }, Qt::QueuedConnection);
}

// Takes reports from the queue and emits them as signals. With oneKind it stops where the kind
// changes and queues itself again: Started, Progress, Progress, Finished takes three turns of the
// event loop. Without it the same queue is emptied in one pass.
void DevicePrivate::deliverScanEvents(bool oneKind)
{
    // Observers may destroy the device from any of these signals.
    const QPointer<Device> alive(q);
    // A copy of its own, because an observer may close the device, which can replace scanState, or
    // destroy it; the queue has to outlive both.
    const std::shared_ptr<DeviceScanState> state = scanState;
    std::optional<ScanEvent::Kind> kind;
    while (alive) {
        // Between reports of different kinds the event loop turns (a cancel gets through).
        if (oneKind && kind && state->events.nextKind() != kind) {
            if (state->events.nextKind())
                QMetaObject::invokeMethod(
                    q, [this] { deliverScanEvents(true); }, Qt::QueuedConnection);
            return;
        }
        std::optional<ScanEvent> event = state->events.take();
        if (!event)
            return;
        kind = event->kind;
        switch (event->kind) {
        case ScanEvent::Started:
            Q_EMIT q->scanStarted(event->status, event->errorText);
            break;
        case ScanEvent::Progress:
            Q_EMIT q->scanProgress(event->bytesReceived, event->bytesExpected);
            break;
        case ScanEvent::Busy:
            Q_EMIT q->deviceBusy(event->attempt, event->delayMs);
            break;
        case ScanEvent::Finished:
            // The text of a scan of an earlier open is not this open's error.
            if (event->session == session) {
                errorString = event->errorText;
                scanPending = false;
            }
            Q_EMIT q->scanFinished(event->status, event->image);
            break;
        }
    }
}

// Drops all holders at once: with a count of 3 the mutex was still locked a single time and is
// unlocked a single time. Later unlockScanImage() calls find 0 and do nothing. closeDevice() needs
// this early, as it may lock the same mutex itself further down.
void DevicePrivate::releaseImageLock()
{
    if (imageLockCount == 0)
        return;
    VELOR_DEBUG(VelorScan::deviceLog, debugPrefix) << "scan image lock released by close";
    imageLockCount = 0;
    scanState->imageMutex.unlock();
}

// Several options can share a name. The first one with both a valid value and a description wins;
// if none has both, the last match is returned. With A lacking a description and B and C complete,
// A is replaced by B, and at C the loop stops with B.
DeviceOptionPrivate* DevicePrivate::optionByName(const QString& wanted) const
{
    // Options without a name exist, so an empty name would match one of them.
    if (wanted.isEmpty())
        return nullptr;
    DeviceOptionPrivate* found = nullptr;
    for (const auto& option : options) {
        if (option->q.name() != wanted)
            continue;
        if (found && found->q.value().isValid() && !found->q.description().isEmpty())
            break;
        found = option.get();
    }
    return found;
}

// An axis with its own option takes precedence over the common one. With resolution 300,
// x-resolution 600 and no y-resolution the result is 600 by 300; an axis nothing is known about
// stays 0.
std::pair<double, double> DevicePrivate::scanResolution() const
{
    const double both = resolutionOf(optionByName(QStringLiteral("resolution")));
    const double x = resolutionOf(optionByName(QStringLiteral("x-resolution")));
    const double y = resolutionOf(optionByName(QStringLiteral("y-resolution")));
    return { x > 0 ? x : both, y > 0 ? y : both };
}

void DevicePrivate::closeDevice()
{
    // Emitted first, while the handle and the options are still there for observers to use.
    Q_EMIT q->aboutToClose();
    releaseImageLock();
    // When the worker is left behind, the second wait is skipped: the handle cannot be closed in
    // that case anyway.
    const bool handleFree = stopWorker() && waitForCallsAside();
    registerClosed(this);
    options.clear();
    optionReloadsCount = 0;
    optionsValid = false;
    if (isSaneInitialized()) {
        if (handleFree) {
            const SigpipeGuard noSigpipe;
            sane_close(handle);
        } else {
            // Closing a handle under a call still inside the backend would pull it away
            // from under that call: the backend keeps it.
            VELOR_WARNING(VelorScan::deviceLog)
                << debugPrefix << ": the device is not closed in its backend: a call into it has not returned";
        }
    }
    if (scanGivenUp || !handleFree) {
        // The stuck loop keeps the old state; the next open starts with the image as it was.
        auto fresh = std::make_shared<DeviceScanState>();
        {
            // A loop left behind may still be using the old state, so the image is copied under
            // its mutex.
            QMutexLocker locker(&scanState->imageMutex);
            fresh->image = scanState->image;
        }
        // Reports still waiting move over, so that they are delivered.
        while (std::optional<ScanEvent> event = scanState->events.take())
            fresh->events.push(std::move(*event));
        scanState = fresh;
        scanGivenUp = false;
    }
    scanPending = false;
    cancelAskedAt = -1;
    // From here on isOpen() is false. The session number stays as it is until the next open.
    handle = nullptr;
    errorString.clear();
}

// First reads every option, then tells observers, so that they meet a table that is completely up
// to date. The first option that fails ends the reading and makes the whole reload fail.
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
        // Stored at once, because reloadValue() uses the same variable for its own answer.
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

    // A button has no value that could be seen to change, so a press is marked by its index to be
    // announced all the same.
    if (ok && forcedIndex >= 0 && size_t(forcedIndex) < count
        && options[size_t(forcedIndex)]->type == DeviceOption::Button)
        valueChanged[size_t(forcedIndex)] = 1;

    // Observers may react by closing (or reopening) the device; the options stay alive until
    // the loop ends, but nothing more is reported about a table the device no longer has.
    const auto snapshot = options;
    // Compares the pointers, not the contents. The snapshot keeps the old options alive, so a
    // reopened device cannot have new ones at the same addresses, and a closed device has an empty
    // table.
    const auto tableReplaced = [&] { return options != snapshot; };
    // A failure is announced when the options were valid before; a further failure in a row has
    // nothing new to tell.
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
    , d(std::make_unique<DevicePrivate>(this))
{
    VELOR_DEBUG(VelorScan::deviceLog, d->debugPrefix) << "created";
    d->storeName(name);
}

Device::~Device()
{
    // Done in the body, while d and the signals of this class are still intact for observers of
    // the close.
    close();
    VELOR_DEBUG(VelorScan::deviceLog, d->debugPrefix) << "destroyed";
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

// The pointer leads into the device's option table and is valid until close() clears that table.
// An index out of range gives null.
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

DeviceOption* Device::optionByName(const QString& name)
{
    DeviceOptionPrivate* option = d->optionByName(name);
    return option ? &option->q : nullptr;
}

const DeviceOption* Device::optionByName(const QString& name) const
{
    const DeviceOptionPrivate* option = d->optionByName(name);
    return option ? &option->q : nullptr;
}

bool Device::reloadOptions()
{
    // The worker is using the same SANE handle during a scan, so the options are left alone until
    // it has ended.
    if (d->isScanning()) {
        VELOR_DEBUG(VelorScan::deviceLog, d->debugPrefix) << "failed to reload options: device is scanning";
        d->errorString = optionsWhileScanningText();
        return false;
    }
    const bool ok = d->reloadAllOptions(true);
    if (!ok)
        Q_EMIT reloadOptionsFailed();
    return ok;
}

bool Device::areOptionsValid() const { return d->optionsValid; }

int Device::optionReloadsCount() const { return d->optionReloadsCount; }

// Based on the pending flag rather than on the loop, so it stays true until the Finished report
// has been delivered, even if the worker is already done.
bool Device::isScanning() const { return isOpen() && d->scanPending; }

bool Device::startScan()
{
    // Reports of earlier scans (one ended by close() among them) come first, so that none
    // can be taken for this scan's.
    const QPointer<Device> alive(this);
    d->deliverScanEvents();
    // Observers of the signals just sent may have closed or destroyed the device, so everything is
    // checked again before d is used.
    if (!alive || !isOpen() || !d->scanLoop)
        return false;
    // Stays set until the device is closed, because the stuck loop still holds the handle.
    if (d->scanGivenUp) {
        d->errorString = ki18n("The scanner stopped answering: close the device and open it again").toString();
        return false;
    }
    if (d->scanPending)
        return false;
    const auto [dpiX, dpiY] = d->scanResolution();
    if (!d->scanLoop->start(dpiX, dpiY))
        return false;
    // Set after the loop has accepted the scan; a refused start leaves the device as it was.
    // Reports emitted by the worker are queued to this thread, so their delivery comes after this.
    d->scanPending = true;
    d->cancelAskedAt = -1;
    d->scanWatch->start();
    return true;
}

void Device::cancelScan()
{
    if (!isOpen() || !d->scanLoop)
        return;
    // Just the first request sets the time. Asking again and again therefore does not put off the
    // steps checkScan() takes after 1000 and 4000 ms.
    if (d->scanLoop->isRunning() && d->cancelAskedAt < 0)
        d->cancelAskedAt = DeviceScanLoop::now();
    d->scanLoop->cancel();
}

// Negative values become 0, which means no timeout. checkScan() reads the value on each tick, so a
// change also applies to a running scan.
void Device::setScanTimeout(int seconds) { d->scanTimeoutSeconds = qMax(0, seconds); }

int Device::scanTimeout() const { return d->scanTimeoutSeconds; }

// Kept for the next open and also passed to the loop of a device that is already open.
void Device::setBusyRetryLimit(int milliseconds)
{
    d->busyLimitMs = qMax(0, milliseconds);
    if (d->scanLoop)
        d->scanLoop->setBusyLimit(d->busyLimitMs);
}

int Device::busyRetryLimit() const { return d->busyLimitMs; }

QImage Device::scanImage() const { return isOpen() ? d->scanState->image : QImage(); }

void Device::lockScanImage()
{
    if (!isOpen())
        return;
    // Every holder counts; the first takes the mutex, the last gives it back.
    if (d->imageLockCount++ > 0)
        return;
    d->scanState->imageMutex.lock();
    // Parts of the page no data has reached yet are shown white, not as the buffer held them.
    if (d->scanState->assembler)
        d->scanState->assembler->whitenUnwrittenLocked();
}

void Device::unlockScanImage()
{
    // A surplus call, or one made after close() has released the lock, must not unlock a mutex
    // this side no longer holds.
    if (d->imageLockCount == 0)
        return;
    if (--d->imageLockCount > 0)
        return;
    d->scanState->imageMutex.unlock();
}

QString Device::errorString() const { return d->errorString; }

} // namespace VelorScan
