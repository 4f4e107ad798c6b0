// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_POSTPROCESSWORKER_P_H
#define VELORSCAN_POSTPROCESSWORKER_P_H

#include <VelorScan/postprocessdata.h>
#include <VelorScan/processedpage.h>

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace VelorScan {

/// One page waiting for the worker.
struct QueuedImage
{
    int uid = 0;
    QImage image;
    /// False once the page was withdrawn.
    bool active = true;
    /// Its place in the queue's order, counted from 0: results are reported in this order.
    quint64 sequence = 0;
    /// What the blank-page test found, carried to the page's result.
    double darkRatio = 0;
    bool suspectedBlank = false;
    /// The image's bytes, counted against the queue's memory limit until the page is reported.
    qint64 bytes = 0;
};

/// What the blank-page test found on a page.
struct BlankTestResult
{
    /// The page was reported by pageProcessed (outcome Blank) and goes no further.
    bool reported = false;
    /// The page is blank but kept, to be delivered as any page.
    bool suspected = false;
    /// The share of dark pixels; see ProcessedPage::darkRatio.
    double darkRatio = 0;
};

class TextRecognizer;

/**
 * Post-processing of one scan run. The blank-page test runs in the caller's thread; sheet
 * detection, inversion, orientation and text recognition run on the worker's threads: one
 * thread, or with orientation or recognition one per core (each with its own engine), every
 * page on one thread from start to end. Results are reported by pageProcessed in the order
 * pages were queued (from a worker thread for processed pages, one report at a time). The
 * object belongs to the thread that created it; destroying it stops the threads after the
 * pages in hand, finishQueue() first lets them process every page still queued. The pages
 * held, from enqueue() to their report, stay within PostProcessData::queueMemoryLimit: enqueue()
 * waits for room rather than pass it.
 */
class PostProcessWorker : public QObject
{
    Q_OBJECT

public:
    explicit PostProcessWorker(const PostProcessData& data);
    ~PostProcessWorker() override;

    const PostProcessData& data() const { return m_data; }

    /// The blank-page test (when it is on). A blank page is reported at once by pageProcessed
    /// with Blank, unless it is kept for review; a blank separator sheet is always reported.
    BlankTestResult testBlankPage(const QImage& image, int uid);
    /// Queues a page for the worker, with what the blank-page test found on it. Returns at once
    /// unless the page would take the pages held past the memory limit: then it waits until
    /// enough earlier pages are reported (or the threads are stopping). Reports must not depend on
    /// the caller's thread then; the worker's own reports never do.
    void enqueue(const QImage& image, int uid, const BlankTestResult& blank = {});
    /// Withdraws a page still waiting; a page the worker has taken is not affected. True when
    /// a waiting page was withdrawn (it gets no report).
    bool withdraw(int uid);
    /// Processes every page still queued, then stops the threads; returns once they have
    /// stopped. Pages queued afterwards are not processed.
    void finishQueue();
    /// False with a message when the asked text recognition or orientation cannot run (a
    /// missing language or orientation data); nothing is processed without them.
    bool checkReady(QString* errorText) const;
    /// The number of worker threads.
    int threadCount() const { return int(m_threads.size()); }
    /// The callers of enqueue() waiting for room under the memory limit now.
    int waitingProducers();

Q_SIGNALS:
    /// A page is done; emitted on the worker's thread (in the caller's for a blank page).
    void pageProcessed(const VelorScan::ProcessedPage& page);

private:
    void work();
    ProcessedPage process(QueuedImage page, std::unique_ptr<TextRecognizer>& recognizer) const;
    void readText(ProcessedPage& result, std::unique_ptr<TextRecognizer>& recognizer) const;
    // Reports the page of a sequence number (none for a withdrawn page) and every later one
    // already done, in queue order.
    void deliver(quint64 sequence, qint64 bytes, std::optional<ProcessedPage> page);
    void stopThreads();

    const PostProcessData m_data;
    std::deque<QueuedImage> m_queue;
    // Guards the queue, the withdrawal flags, the result counter, the bytes held and the stop
    // request; the worker waits on m_wakeCondition with it, so a page queued at any moment wakes
    // it, and a producer over the memory limit on m_roomCondition.
    QMutex m_queueMutex;
    QWaitCondition m_wakeCondition;
    QWaitCondition m_roomCondition;
    const qint64 m_memoryLimit;
    qint64 m_heldBytes = 0;
    int m_waitingProducers = 0;
    bool m_stopRequested = false;
    // Set by finishQueue(): the thread stops once the queue is empty.
    bool m_stopWhenEmpty = false;
    int m_imageCounter = 0;
    quint64 m_queued = 0; // pages queued so far: the next sequence number
    int m_inHand = 0; // pages taken by a thread and not yet reported
    // Guards the finished pages waiting for an earlier one; held while reporting, so that
    // reports leave in order. Taken before m_queueMutex, never after it.
    QMutex m_deliveryMutex;
    struct FinishedPage
    {
        qint64 bytes = 0;
        std::optional<ProcessedPage> page;
    };
    std::map<quint64, FinishedPage> m_finished;
    quint64 m_nextReport = 0;
    std::vector<std::unique_ptr<QThread>> m_threads;
};

} // namespace VelorScan

#endif
