// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DEVICESCANLOOP_P_H
#define VELORSCAN_DEVICESCANLOOP_P_H

#include "device/pagebufferpool_p.h"
#include <VelorScan/scanstatus.h>

#include <sane/sane.h>

#include <QAtomicInt>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace VelorScan {

class FrameAssembler;

/// One report of the scan loop to the device's thread, in the order the loop made them.
struct ScanEvent
{
    enum Kind { Started, Progress, Finished, Busy };
    Kind kind = Started;
    ScanStatus status = ScanStatus::Ok;
    QString errorText;
    int bytesReceived = 0;
    int bytesExpected = 0;
    /// Busy: the attempt that was answered busy (from 1) and the pause before the next one.
    int attempt = 0;
    int delayMs = 0;
    /// The finished page, taken when the scan ended: what the application does next (start
    /// the next page, close) cannot change the page a report carries.
    QImage image;
    /// The open of the device the scan belonged to.
    quint64 session = 0;
};

/**
 * The reports of the scan loop, handed from the worker to the device's thread. The device
 * drains them in order, at the loop's notification and before it starts the next scan, so
 * that a report is never taken for a later scan's. At most one progress report waits: a new
 * one replaces it with the latest totals, so that a slow reader never lags behind the scan.
 */
class ScanEventQueue
{
public:
    /// True when the queue was empty before: the reader needs a notification. Nothing is
    /// queued for a session that was sealed.
    bool push(ScanEvent event);
    /// Queues the last report of a session that was given up; reports of that session that
    /// come later are dropped. True when the reader needs a notification.
    bool pushFinal(ScanEvent event);
    std::optional<ScanEvent> take();
    /// The kind of the report take() would return next.
    std::optional<ScanEvent::Kind> nextKind();

private:
    // A standard mutex: the finished page crosses threads here, and the sanitizers see that
    // ordering only with it (Debian's Qt is not instrumented).
    std::mutex m_mutex;
    std::deque<ScanEvent> m_events;
    quint64 m_sealedSession = 0;
};

/// What the scan loop shares with its device: the scan image with the mutex guarding it, and
/// the report queue. Shared, because a loop the device gave up on (stuck in its backend) may
/// return after the device has gone.
struct DeviceScanState
{
    QImage image;
    QMutex imageMutex;
    ScanEventQueue events;
    /// Pixel memory of the pages, reused from page to page of a batch.
    PageBufferPool pagePool;
    /// The assembler of the running scan, under imageMutex; null between scans.
    FrameAssembler* assembler = nullptr;
    /// sane_cancel calls running on threads of their own: the handle must stay open.
    std::atomic<int> callsAside { 0 };
};

/// Wider than any scanner's line (87 inches at 12000 dpi) or longer than any page (350 m at
/// 1200 dpi): larger numbers in a frame's parameters are not believed.
constexpr int maxPixelsPerLine = 1 << 20;
constexpr int maxLines = 1 << 24;
constexpr int maxBytesPerLine = 8 * maxPixelsPerLine;

/// Empty when a scanner can produce a frame of these parameters, else the reason (in English,
/// for the error text).
QString implausibleFrameReason(const SANE_Parameters& parameters);

/// Byte totals of one scan, over all its frames, in 64 bits: a large page passes 2^31 bytes.
class ScanTotals
{
public:
    /// At the first frame of a scan the expected total is taken from its parameters: lines
    /// times bytes per line, for each of the three frames of a three-pass scan; 0 when the
    /// length is not known in advance.
    void beginFrame(const SANE_Parameters& parameters, bool firstFrame);
    void add(qint64 bytes) { m_received += bytes; }

    qint64 received() const { return m_received; }
    qint64 expected() const { return m_expected; }
    /// The totals as the progress signal carries them: both divided by the same power of two
    /// when one does not fit an int, so that their ratio stays.
    std::pair<int, int> progress() const { return scaledProgress(m_received, m_expected); }
    /// Received in percent of expected, to the nearest integer; 0 when nothing is expected.
    int percent() const;

    static std::pair<int, int> scaledProgress(qint64 received, qint64 expected);

private:
    qint64 m_received = 0;
    qint64 m_expected = 0;
};

/**
 * Reads one image from an open SANE device. Lives on the device's worker thread; start() and
 * cancel() are called from the device's thread, runScan() runs on the worker. The loop uses
 * the device's handle only between sane_start and the end of its frame loop.
 */
class DeviceScanLoop : public QObject
{
    Q_OBJECT

public:
    DeviceScanLoop(SANE_Handle handle, std::shared_ptr<DeviceScanState> state, const QString& debugPrefix,
        quint64 session);

    /**
     * Queues a scan; false while one is queued or running. A resolution above 0 (dots per
     * inch, per axis) is stamped on the page.
     */
    bool start(double dpiX = 0, double dpiY = 0);
    /// Asks a running scan to stop; with no scan running, cancels the device at once.
    void cancel();
    /// A scan is queued or running, or one was given up and has not returned from SANE yet:
    /// the handle is in use.
    bool isRunning() const { return m_running.loadAcquire() != Idle; }
    /// A scan was given up.
    bool isAbandoned() const { return m_running.loadAcquire() == Abandoned; }
    quint64 session() const { return m_session; }

    /// Milliseconds of a monotonic clock at the scan's last sign of life (its start, a frame
    /// start, a read that brought data).
    qint64 lastActivity() const { return m_lastActivity.load(std::memory_order_acquire); }
    /// Ends a scan that brought no data for too long: the scan stops as at a cancel and is
    /// reported as Failed with the reason.
    void timeOut(int seconds);
    /// The seconds of a timeOut(), 0 when the scan did not time out.
    int timedOutSeconds() const { return m_timedOutSeconds.loadAcquire(); }
    /// Calls sane_cancel on a thread of its own (once per scan): it interrupts a read that
    /// does not return, and may itself hang in the backend.
    void cancelFromAnotherThread();
    /// Gives up a scan that does not end: @p finished becomes its last report and the loop's
    /// own reports are dropped from now on. False when the scan has ended meanwhile.
    bool abandon(ScanEvent finished);
    /// The pause, in milliseconds, before the attempt after @p attempt (from 1) that was
    /// answered busy; 0 when the attempts waited @p limitMs in all.
    static int busyDelay(int attempt, int limitMs);
    /// How long sane_start may be answered busy before the scan fails, in milliseconds.
    void setBusyLimit(int milliseconds) { m_busyLimitMs.storeRelease(milliseconds); }

    /// Milliseconds of the clock lastActivity() uses.
    static qint64 now();
    /// The error text of a scan the watchdog ended.
    static QString timeoutText(int seconds);
    /// The error text of a device that stayed busy.
    static QString busyText(int attempts);

Q_SIGNALS:
    /// Reports were queued in the device's event queue after it had been empty.
    void eventsPending();

private Q_SLOTS:
    void runScan();

private:
    struct Outcome
    {
        ScanStatus status = ScanStatus::Ok;
        QString errorText;
    };
    enum class FrameEnd { NextFrame, PageDone, Stopped };

    enum RunState { Idle = 0, Running = 1, Abandoned = 2 };
    bool isCancelRequested() const { return m_cancelRequested.loadAcquire() != 0; }
    void touch() { m_lastActivity.store(now(), std::memory_order_release); }
    /// Sleeps up to ms, ending early at a cancel.
    void pause(int ms) const;
    /// sane_start, repeated while the device answers busy.
    int startWithRetries();
    void report(ScanEvent event);
    /// sane_start; reports scanStarted with its outcome.
    bool startFrame(Outcome* outcome);
    bool readParameters(SANE_Parameters* parameters, Outcome* outcome);
    bool beginFrame(
        FrameAssembler& assembler, const SANE_Parameters& parameters, bool firstFrame, Outcome* outcome);
    /// sane_read until the frame ends; the SANE status that ended it, or nothing when the
    /// data could not be taken (outcome set).
    std::optional<int> readFrame(FrameAssembler& assembler, std::vector<SANE_Byte>& buffer, Outcome* outcome);
    FrameEnd endFrame(FrameAssembler& assembler, int status, Outcome* outcome);
    void finish(const Outcome& outcome);

    const SANE_Handle m_handle;
    const std::shared_ptr<DeviceScanState> m_stateHolder;
    DeviceScanState& m_state;
    const QString m_debugPrefix;
    const quint64 m_session;
    QAtomicInt m_cancelRequested;
    QAtomicInt m_running;
    QAtomicInt m_timedOutSeconds;
    QAtomicInt m_cancelledAside;
    QAtomicInt m_busyLimitMs { 10000 };
    std::atomic<qint64> m_lastActivity { 0 };
    // Busy answers of the last sane_start (the worker's only).
    int m_busyAttempts = 0;
    // Written by start() before the scan is queued, read by the scan it queued.
    double m_dpiX = 0;
    double m_dpiY = 0;
    ScanTotals m_totals;
};

} // namespace VelorScan

#endif
