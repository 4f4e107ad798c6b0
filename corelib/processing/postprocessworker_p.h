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
#include <memory>

namespace VelorScan {

/// One page waiting for the worker.
struct QueuedImage
{
    int uid = 0;
    QImage image;
    /// False once the page was withdrawn.
    bool active = true;
};

/**
 * Post-processing of one scan run. The blank-page test runs in the caller's thread; sheet
 * detection and inversion run on the worker's own thread, page after page in arrival order.
 * Both report by pageProcessed (from the worker's thread for processed pages). The object
 * belongs to the thread that created it; destroying it stops the thread after the page in hand,
 * finishQueue() first lets it process every page still queued.
 */
class PostProcessWorker : public QObject
{
    Q_OBJECT

public:
    explicit PostProcessWorker(const PostProcessData& data);
    ~PostProcessWorker() override;

    const PostProcessData& data() const { return m_data; }

    /// True when blank-page testing is on and the page is blank; pageProcessed with Blank has
    /// then been emitted already.
    bool testBlankPage(const QImage& image, int uid);
    /// Queues a page for the worker.
    void enqueue(const QImage& image, int uid);
    /// Withdraws a page still waiting; a page the worker has taken is not affected. True when
    /// a waiting page was withdrawn (it gets no report).
    bool withdraw(int uid);
    /// Processes every page still queued, then stops the thread; returns once it has stopped.
    /// Pages queued afterwards are not processed.
    void finishQueue();

Q_SIGNALS:
    /// A page is done; emitted on the worker's thread (in the caller's for a blank page).
    void pageProcessed(const VelorScan::ProcessedPage& page);

private Q_SLOTS:
    void work();

private:
    QImage process(QImage image, PageOutcome* outcome) const;

    const PostProcessData m_data;
    std::deque<QueuedImage> m_queue;
    // Guards the queue, the withdrawal flags, the result counter and the stop request; the
    // worker waits on m_wakeCondition with it, so a page queued at any moment wakes it.
    QMutex m_queueMutex;
    QWaitCondition m_wakeCondition;
    bool m_stopRequested = false;
    // Set by finishQueue(): the thread stops once the queue is empty.
    bool m_stopWhenEmpty = false;
    int m_imageCounter = 0;
    const std::unique_ptr<QThread> m_thread;
};

} // namespace VelorScan

#endif
