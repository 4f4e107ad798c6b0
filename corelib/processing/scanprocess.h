// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANPROCESS_H
#define VELORSCAN_SCANPROCESS_H

#include <VelorScan/processedpage.h>
#include <VelorScan/scanstatus.h>
#include <VelorScan/velorscancore_export.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QObject>
#include <QString>

#include <memory>

namespace VelorScan {

class Device;
class ScanProcessPrivate;
struct PostProcessData;

/**
 * One scanning run on an open Device: a single page, a fixed number of pages, or as many as
 * the feeder delivers. Every good page is stamped with the scan resolution and a page id
 * (uid) unique in the process, optionally tested for being blank, and post-processed on a
 * worker thread. Created only by start(); the scan begins on the next turn of the event loop,
 * so connect to the signals right after start(). The object and its signals belong to the
 * thread that called start().
 *
 * The page to save: with post-processing (start() given PostProcessData) it is the image of
 * pageProcessed() (skip outcome Blank); pageReady() then only shows the page as scanned, before
 * it was cut out. Without post-processing it is the image of pageReady(), and pageProcessed()
 * is not emitted. The run's last signal is processingFinished(): it follows finished() once
 * the last processed page has been delivered.
 *
 * The caller owns the process (or its parent does). Delete it after processingFinished(),
 * with deleteLater() from a slot connected to it; never from within one of its own signals.
 * Deleting it earlier loses no page already scanned: the destructor waits until the pages
 * handed to post-processing are done and delivers them (pprocessReady(), pageProcessed(),
 * then processingFinished() if finished() was emitted) before it returns. A page the device
 * is still scanning is then not delivered; the destructor does not cancel the device.
 */
class VELORSCANCORE_EXPORT ScanProcess : public QObject
{
    Q_OBJECT

public:
    /// Holds the device's scan image locked against the scan loop for its lifetime. Movable,
    /// not copyable: every lock is released exactly once.
    class VELORSCANCORE_EXPORT ImageRef
    {
    public:
        /// Locks device's scan image; a null device holds nothing.
        explicit ImageRef(Device* device);
        /// Takes over the lock of other, which then holds nothing.
        ImageRef(ImageRef&& other) noexcept;
        ImageRef(const ImageRef&) = delete;
        ImageRef& operator=(const ImageRef&) = delete;
        ImageRef& operator=(ImageRef&&) = delete;
        ~ImageRef();
        /// The scan image as it is under the lock (null when nothing is held).
        operator QImage() const;

    private:
        Device* m_device;
    };

    /**
     * Starts a run on @p device. @p pageCount below 1 scans until a page ends with a status
     * other than Ok (an empty feeder) or cancel(). With @p confirmEachPage every page waits
     * for confirm(). @p postProcessData may be null (no post-processing); it is copied.
     * Returns null, emitting nothing, when the device is null or not open.
     */
    static ScanProcess* start(Device* device, int pageCount, bool confirmEachPage,
        const PostProcessData* postProcessData, QObject* parent = nullptr);

    /// Delivers the pages still on their way through post-processing (blocking until they are
    /// done), then stops the post-processing thread; does not cancel a running device scan.
    ~ScanProcess() override;

    /// Whether every page waits for confirm() before it starts.
    bool isConfirmRequired() const;
    /// Whether finished() has been emitted.
    bool isFinished() const;
    /// The status finished() carried; Ok before the end.
    ScanStatus finishStatus() const;
    /// 1-based number of the page being scanned (pages started).
    int currentPage() const;
    /// How far the page being scanned is, in percent (0 when its length is unknown).
    int currentPageProgress() const;
    /// -1 for no limit.
    int expectedPageCount() const;
    /// Why the run ended: the device's error text when a page failed; empty while it runs.
    QString errorString() const;
    /// The device's scan image, locked while the returned handle lives.
    ImageRef currentPageImage() const;

    /// Withdraws a page still waiting for post-processing: it gets no pprocessReady or
    /// pageProcessed.
    void removeImageFromProcessing(int uid);
    /// Runs a local event loop until the next pageReady (true), finished or the deadline
    /// (false). False at once when the process has finished.
    bool waitForPageReady(QDeadlineTimer deadline);

public Q_SLOTS:
    /// Starts the page that waits for confirmation; nothing when none waits.
    void confirm();
    /// Ends the run: a running page is cancelled in the device, a waiting one never starts.
    void cancel();

Q_SIGNALS:
    /// A page starts scanning.
    void newPage();
    /// Bytes of the page received so far and expected (0 when unknown).
    void pageProgress(int bytesReceived, int bytesTotal);
    /// A page finished with Ok and is not blank: the page as scanned. It is the page to save
    /// only without post-processing; with it, the page to save follows by pageProcessed().
    void pageReady(QImage image, int uid);
    /// Exactly once per process, when the scanning ends; with post-processing, processed pages
    /// may still follow (until processingFinished()).
    void finished(VelorScan::ScanStatus status);
    /// A post-processing result, the same as the following pageProcessed(): err 0 processed,
    /// 1 blank page (not delivered by pageReady), 2 no document found (the page uncropped).
    /// imNumber counts results from 1, bufSize is the number of pages still waiting.
    void pprocessReady(QImage im, int uid, int err, int imNumber, int bufSize);
    /// A post-processing result, right after the pprocessReady() of the same page: the page to
    /// save when its outcome is not Blank.
    void pageProcessed(const VelorScan::ProcessedPage& page);
    /// Exactly once, the run's last signal: after finished() and after the last pageProcessed()
    /// (at once after finished() without post-processing); @p status is finished()'s.
    void processingFinished(VelorScan::ScanStatus status);
    /// A page started: Ok, or the failure (with its text) that ended it before any data.
    void scanningStarted(VelorScan::ScanStatus status, QString errorString);

private:
    // Only start() makes a process.
    VELORSCANCORE_NO_EXPORT ScanProcess(std::unique_ptr<ScanProcessPrivate>&& d, QObject* parent);

    const std::unique_ptr<ScanProcessPrivate> d;
};

} // namespace VelorScan

#endif
