// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device/devicescanloop_p.h"

#include "device/devicelog_p.h"
#include "device/frameassembler_p.h"
#include "runtime/debug_p.h"
#include "runtime/resolution_p.h"
#include "runtime/saneraw_p.h"
#include "runtime/sanestatus_p.h"
#include "runtime/sigpipe_p.h"

#include <KLocalizedString>

#include <QMetaObject>
#include <QMutexLocker>

#include <chrono>
#include <limits>
#include <thread>

namespace VelorScan {

namespace {

constexpr int readBufferSize = 131072;

const char* frameFormatName(int format)
{
    switch (format) {
    case SANE_FRAME_GRAY:
        return "GRAY";
    case SANE_FRAME_RGB:
        return "RGB";
    case SANE_FRAME_RED:
        return "RED";
    case SANE_FRAME_GREEN:
        return "GREEN";
    case SANE_FRAME_BLUE:
        return "BLUE";
    }
    return "";
}

bool isSingleChannel(int format)
{
    return format == SANE_FRAME_RED || format == SANE_FRAME_GREEN || format == SANE_FRAME_BLUE;
}

QString invalidImageDataText() { return ki18n("Invalid image data").toString(); }

} // namespace

QString implausibleFrameReason(const SANE_Parameters& parameters)
{
    if (parameters.pixels_per_line > maxPixelsPerLine)
        return QStringLiteral("%1 pixels per line").arg(parameters.pixels_per_line);
    if (parameters.lines > maxLines)
        return QStringLiteral("%1 lines").arg(parameters.lines);
    if (parameters.bytes_per_line < 0 || parameters.bytes_per_line > maxBytesPerLine)
        return QStringLiteral("%1 bytes per line").arg(parameters.bytes_per_line);
    return QString();
}

bool ScanEventQueue::push(ScanEvent event)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (event.session != 0 && event.session == m_sealedSession)
        return false;
    const bool wasEmpty = m_events.empty();
    if (event.kind == ScanEvent::Progress) {
        // The totals are cumulative: the waiting report only carried older figures.
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            if (it->kind == ScanEvent::Progress) {
                m_events.erase(it);
                break;
            }
        }
    }
    m_events.push_back(std::move(event));
    return wasEmpty;
}

bool ScanEventQueue::pushFinal(ScanEvent event)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_sealedSession = event.session;
    const bool wasEmpty = m_events.empty();
    m_events.push_back(std::move(event));
    return wasEmpty;
}

std::optional<ScanEvent::Kind> ScanEventQueue::nextKind()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_events.empty())
        return std::nullopt;
    return m_events.front().kind;
}

std::optional<ScanEvent> ScanEventQueue::take()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_events.empty())
        return std::nullopt;
    ScanEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

void ScanTotals::beginFrame(const SANE_Parameters& parameters, bool firstFrame)
{
    if (!firstFrame)
        return;
    if (parameters.lines <= 0 || parameters.bytes_per_line <= 0) {
        m_expected = 0;
        return;
    }
    const qint64 perFrame = qint64(parameters.lines) * parameters.bytes_per_line;
    m_expected = isSingleChannel(rawSaneValue(parameters.format)) ? perFrame * 3 : perFrame;
}

int ScanTotals::percent() const
{
    if (m_expected <= 0)
        return 0;
    const double ratio = double(m_received) * 100.0 / double(m_expected);
    return ratio < double(std::numeric_limits<int>::max()) ? qRound(ratio) : std::numeric_limits<int>::max();
}

std::pair<int, int> ScanTotals::scaledProgress(qint64 received, qint64 expected)
{
    constexpr qint64 limit = std::numeric_limits<int>::max();
    received = qMax<qint64>(0, received);
    expected = qMax<qint64>(0, expected);
    while (received > limit || expected > limit) {
        received >>= 1;
        expected >>= 1;
    }
    return { int(received), int(expected) };
}

DeviceScanLoop::DeviceScanLoop(
    SANE_Handle handle, std::shared_ptr<DeviceScanState> state, const QString& debugPrefix, quint64 session)
    : QObject(nullptr)
    , m_handle(handle)
    , m_stateHolder(std::move(state))
    , m_state(*m_stateHolder)
    , m_debugPrefix(debugPrefix)
    , m_session(session)
{ }

bool DeviceScanLoop::start(double dpiX, double dpiY)
{
    if (isRunning())
        return false;
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    m_cancelRequested.storeRelease(0);
    m_timedOutSeconds.storeRelease(0);
    m_cancelledAside.storeRelease(0);
    touch();
    // Set before queuing: the worker may finish the scan before invokeMethod returns.
    m_running.storeRelease(1);
    const bool queued = QMetaObject::invokeMethod(this, "runScan", Qt::AutoConnection);
    if (!queued)
        m_running.storeRelease(0);
    return queued;
}

void DeviceScanLoop::cancel()
{
    if (!m_cancelRequested.testAndSetOrdered(0, 1))
        return;
    if (!isRunning()) {
        const SigpipeGuard noSigpipe;
        sane_cancel(m_handle);
    }
}

qint64 DeviceScanLoop::now()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QString DeviceScanLoop::busyText(int attempts)
{
    return ki18np("The scanner is busy: another program or user is using it (asked once)",
        "The scanner is busy: another program or user is using it (asked %1 times)")
        .subs(attempts)
        .toString();
}

QString DeviceScanLoop::timeoutText(int seconds)
{
    return ki18np("The scanner sent no data for %1 second", "The scanner sent no data for %1 seconds")
        .subs(seconds)
        .toString();
}

void DeviceScanLoop::timeOut(int seconds)
{
    m_timedOutSeconds.storeRelease(qMax(1, seconds));
    m_cancelRequested.storeRelease(1);
}

void DeviceScanLoop::cancelFromAnotherThread()
{
    if (!m_cancelledAside.testAndSetOrdered(0, 1))
        return;
    VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix)
        << "the scan does not stop: cancelling it from another thread";
    // The state counts the call, so that the device is not closed under it.
    std::shared_ptr<DeviceScanState> state = m_stateHolder;
    state->callsAside.fetch_add(1);
    std::thread([handle = m_handle, state] {
        blockSigpipeInThisThread();
        sane_cancel(handle);
        state->callsAside.fetch_sub(1);
    }).detach();
}

bool DeviceScanLoop::abandon(ScanEvent finished)
{
    if (!m_running.testAndSetOrdered(Running, Abandoned))
        return false;
    VELOR_WARNING(VelorScan::deviceLog)
        << m_debugPrefix << ": the scan was given up: the backend does not return";
    finished.session = m_session;
    m_state.events.pushFinal(std::move(finished));
    return true;
}

int DeviceScanLoop::busyDelay(int attempt, int limitMs)
{
    // 250 ms, doubling up to 2 s, until the pauses reach the limit.
    int waited = 0;
    int delay = 250;
    for (int k = 1; k < attempt; ++k) {
        waited += delay;
        delay = qMin(2 * delay, 2000);
        if (waited >= limitMs)
            return 0;
    }
    return qMin(delay, limitMs - waited);
}

void DeviceScanLoop::pause(int ms) const
{
    const qint64 end = now() + ms;
    for (qint64 left = ms; left > 0 && !isCancelRequested(); left = end - now())
        std::this_thread::sleep_for(std::chrono::milliseconds(qMin<qint64>(left, 10)));
}

int DeviceScanLoop::startWithRetries()
{
    for (int attempt = 1;; ++attempt) {
        const int status = rawSaneValue(sane_start(m_handle));
        if (status != SANE_STATUS_DEVICE_BUSY || isCancelRequested())
            return status;
        const int delay = busyDelay(attempt, m_busyLimitMs.loadAcquire());
        if (delay <= 0) {
            m_busyAttempts = attempt;
            return status;
        }
        VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix)
            << "the device is busy; trying again in " << delay << " ms";
        ScanEvent busy;
        busy.kind = ScanEvent::Busy;
        busy.attempt = attempt;
        busy.delayMs = delay;
        report(std::move(busy));
        pause(delay);
        touch();
    }
}

void DeviceScanLoop::report(ScanEvent event)
{
    event.session = m_session;
    if (m_state.events.push(std::move(event)))
        Q_EMIT eventsPending();
}

void DeviceScanLoop::runScan()
{
    VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix) << "scan loop started";
    // A backend writing to a connection that has gone gets EPIPE instead of ending the process.
    blockSigpipeInThisThread();
    touch();
    std::vector<SANE_Byte> buffer(readBufferSize, 0);
    FrameAssembler assembler(&m_state.image, &m_state.imageMutex, &m_state.pagePool);
    assembler.reset();
    {
        QMutexLocker locker(&m_state.imageMutex);
        m_state.assembler = &assembler;
    }
    m_totals = ScanTotals();
    m_busyAttempts = 0;

    Outcome outcome;
    for (bool firstFrame = true;; firstFrame = false) {
        SANE_Parameters parameters {};
        if (!startFrame(&outcome) || !readParameters(&parameters, &outcome)
            || !beginFrame(assembler, parameters, firstFrame, &outcome))
            break;
        const std::optional<int> status = readFrame(assembler, buffer, &outcome);
        if (!status || endFrame(assembler, *status, &outcome) != FrameEnd::NextFrame)
            break;
    }
    // What came before a failure stays in the image; the rest is set as a new page has it.
    if (outcome.status != ScanStatus::Ok)
        assembler.fillUnwritten();
    {
        QMutexLocker locker(&m_state.imageMutex);
        m_state.assembler = nullptr;
    }
    finish(outcome);
}

bool DeviceScanLoop::startFrame(Outcome* outcome)
{
    VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix) << "scan frame starts";
    const int status = startWithRetries();
    touch();
    if (status == SANE_STATUS_CANCELLED || isCancelRequested())
        *outcome = { ScanStatus::Cancelled, QString() };
    else if (status == SANE_STATUS_DEVICE_BUSY)
        *outcome = { ScanStatus::Failed, busyText(m_busyAttempts) };
    else if (status != SANE_STATUS_GOOD)
        *outcome = { scanStatusFromSane(status), translatedSaneStatus(status) };
    else
        VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix) << "scan frame started";
    const bool started = outcome->status == ScanStatus::Ok;
    ScanEvent event;
    event.kind = ScanEvent::Started;
    event.status = outcome->status;
    event.errorText = outcome->errorText;
    report(std::move(event));
    return started;
}

bool DeviceScanLoop::readParameters(SANE_Parameters* parameters, Outcome* outcome)
{
    const int status = rawSaneValue(sane_get_parameters(m_handle, parameters));
    if (status == SANE_STATUS_CANCELLED || (status == SANE_STATUS_GOOD && isCancelRequested())) {
        *outcome = { ScanStatus::Cancelled, QString() };
        return false;
    }
    if (status != SANE_STATUS_GOOD) {
        *outcome = { scanStatusFromSane(status), translatedSaneStatus(status) };
        return false;
    }
    VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix) << "scan frame parameters received";
    return true;
}

bool DeviceScanLoop::beginFrame(
    FrameAssembler& assembler, const SANE_Parameters& parameters, bool firstFrame, Outcome* outcome)
{
    // Numbers no scanner sends would only make the assembler allocate gigabytes for nothing.
    const QString implausible = implausibleFrameReason(parameters);
    if (!implausible.isEmpty()) {
        VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix) << "implausible frame parameters: " << implausible;
        *outcome = { ScanStatus::Failed,
            ki18n("Invalid image data: no scanner sends a frame of %1").subs(implausible).toString() };
        return false;
    }
    if (!assembler.beginFrame(parameters)) {
        *outcome = { ScanStatus::Failed, invalidImageDataText() };
        return false;
    }
    // The page carries the resolution it was scanned with, so that every caller saves it at
    // its true size; later frames of a three-pass scan fill the same image.
    if (firstFrame && (m_dpiX > 0 || m_dpiY > 0)) {
        QMutexLocker locker(&m_state.imageMutex);
        if (m_dpiX > 0)
            m_state.image.setDotsPerMeterX(dotsPerMeter(m_dpiX));
        if (m_dpiY > 0)
            m_state.image.setDotsPerMeterY(dotsPerMeter(m_dpiY));
    }
    m_totals.beginFrame(parameters, firstFrame);

    VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix)
        << "scan frame format: " << frameFormatName(rawSaneValue(parameters.format));
    if (m_totals.expected() > 0)
        VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix)
            << "expected number of bytes: " << m_totals.expected();
    VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix)
        << "loop of receiving frame data from the device started";
    return true;
}

std::optional<int> DeviceScanLoop::readFrame(
    FrameAssembler& assembler, std::vector<SANE_Byte>& buffer, Outcome* outcome)
{
    int emptyReads = 0;
    for (;;) {
        if (isCancelRequested()) {
            VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix) << "cancellation requested";
            return SANE_STATUS_CANCELLED;
        }
        // Some backends leave the length untouched when they report an error.
        SANE_Int length = 0;
        const int status = rawSaneValue(sane_read(m_handle, buffer.data(), readBufferSize, &length));
        if (status != SANE_STATUS_GOOD)
            return status;
        // A backend claiming more than it was given room for is not believed.
        const int taken = qBound(0, int(length), readBufferSize);
        // Empty reads are no sign of life (a server that died answers nothing, again and
        // again): they leave the watchdog running, are read ever slower and bring no report.
        if (taken == 0) {
            pause(qMin(100, 1 << qMin(emptyReads++, 7)));
            continue;
        }
        emptyReads = 0;
        touch();
        if (!assembler.append(buffer.data(), taken)) {
            *outcome = { ScanStatus::Failed, invalidImageDataText() };
            return std::nullopt;
        }
        m_totals.add(taken);
        VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix)
            << "total bytes: " << m_totals.received() << " expected bytes: " << m_totals.expected();
        ScanEvent progress;
        progress.kind = ScanEvent::Progress;
        std::tie(progress.bytesReceived, progress.bytesExpected) = m_totals.progress();
        report(std::move(progress));
        VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix)
            << "total bytes read: " << m_totals.received() << " (" << m_totals.percent() << "%)";
    }
}

DeviceScanLoop::FrameEnd DeviceScanLoop::endFrame(FrameAssembler& assembler, int status, Outcome* outcome)
{
    VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix) << "loop of receiving frame data from the device ended";
    // A frame that ends while a cancellation is pending is not accepted: the caller asked
    // to stop, so the scan is reported as Cancelled like at every other check.
    if (status == SANE_STATUS_EOF && isCancelRequested())
        status = SANE_STATUS_CANCELLED;

    if (status == SANE_STATUS_EOF) {
        VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix) << "scan frame ended";
        if (!assembler.parameters().last_frame)
            return FrameEnd::NextFrame;
        // A page without a single complete line is no page: reporting Ok would hand the
        // caller an empty image as a successful scan.
        if (!assembler.crop())
            *outcome = { ScanStatus::Failed, invalidImageDataText() };
        else
            *outcome = { ScanStatus::Ok, QString() };
        return FrameEnd::PageDone;
    }
    if (status == SANE_STATUS_CANCELLED)
        *outcome = { ScanStatus::Cancelled, QString() };
    else
        *outcome = { scanStatusFromSane(status), translatedSaneStatus(status) };
    return FrameEnd::Stopped;
}

void DeviceScanLoop::finish(const Outcome& result)
{
    Outcome outcome = result;
    // A scan stopped by the watchdog failed: it did not end because the user asked.
    if (const int seconds = m_timedOutSeconds.loadAcquire(); seconds > 0 && outcome.status != ScanStatus::Ok)
        outcome = { ScanStatus::Failed, timeoutText(seconds) };
    VELOR_DEBUG(VelorScan::deviceLog, m_debugPrefix)
        << "scan loop ended: status=" << outcome.status << "; error=\"" << outcome.errorText << "\"";
    // The device gave this scan up and reported it; the device may be gone.
    if (isAbandoned())
        return;
    // After a good page the device is left as it is, so that the next page of a batch
    // starts with a new sane_start.
    if (outcome.status != ScanStatus::Ok)
        sane_cancel(m_handle);

    ScanEvent finished;
    finished.kind = ScanEvent::Finished;
    finished.status = outcome.status;
    finished.errorText = outcome.errorText;
    {
        QMutexLocker locker(&m_state.imageMutex);
        finished.image = m_state.image;
    }
    // The flags are clear before the report is queued, so that isScanning() is false when it
    // arrives; a scan started in between queues its reports after this one.
    m_cancelRequested.storeRelease(0);
    // Given up in the meantime: the device has reported the scan already.
    if (!m_running.testAndSetOrdered(Running, Idle))
        return;
    report(std::move(finished));
}

} // namespace VelorScan
