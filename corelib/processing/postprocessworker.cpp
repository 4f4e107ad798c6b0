// SPDX-License-Identifier: LGPL-2.1-or-later
#include "processing/postprocessworker_p.h"

#include "processing/emptypagevalidator_p.h"
#include "processing/processinglog_p.h"
#include "runtime/debug_p.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace VelorScan {

namespace {

// A bound on each wait, only as a safety net: every enqueue wakes the worker under the mutex.
const int wakeBoundMs = 2000;

QString debugPrefix(const PostProcessWorker* worker)
{
    return QStringLiteral("PostProcessWorker(0x%1)").arg(quintptr(worker), 0, 16);
}

} // namespace

PostProcessWorker::PostProcessWorker(const PostProcessData& data)
    : QObject(nullptr)
    , m_data(data)
    , m_thread(QThread::create([this] { work(); }))
{
    // The worker object stays in the creating thread (which also destroys it); its thread
    // runs work() and no event loop.
    m_thread->start(QThread::InheritPriority);
}

PostProcessWorker::~PostProcessWorker()
{
    {
        QMutexLocker locker(&m_queueMutex);
        m_stopRequested = true;
        m_wakeCondition.wakeAll();
    }
    // The page in hand is finished first; a running thread is never destroyed.
    m_thread->wait();
    VELOR_DEBUG(VelorScan::processingLog, debugPrefix(this))
        << "stopped with " << int(m_queue.size()) << " pages still queued";
}

bool PostProcessWorker::testBlankPage(const QImage& image, int uid)
{
    if (!m_data.checkEmptyPage)
        return false;
    const EmptyPageValidator validator(m_data.emptyPageData);
    if (!validator.isEmpty(image))
        return false;
    int number = 0;
    int waiting = 0;
    {
        QMutexLocker locker(&m_queueMutex);
        number = ++m_imageCounter;
        waiting = int(m_queue.size());
    }
    Q_EMIT pageProcessed(ProcessedPage { image, uid, PageOutcome::Blank, number, waiting });
    return true;
}

void PostProcessWorker::enqueue(const QImage& image, int uid)
{
    QMutexLocker locker(&m_queueMutex);
    m_queue.push_back(QueuedImage { uid, image, true });
    m_wakeCondition.wakeAll();
}

bool PostProcessWorker::withdraw(int uid)
{
    QMutexLocker locker(&m_queueMutex);
    for (QueuedImage& queued : m_queue) {
        if (queued.uid == uid && queued.active) {
            queued.active = false;
            return true;
        }
    }
    return false;
}

void PostProcessWorker::finishQueue()
{
    {
        QMutexLocker locker(&m_queueMutex);
        m_stopWhenEmpty = true;
        m_wakeCondition.wakeAll();
    }
    m_thread->wait();
}

QImage PostProcessWorker::process(QImage image, PageOutcome* outcome) const
{
    *outcome = PageOutcome::Processed;
    if (m_data.detectDocument) {
        DocDetector detector(m_data.docDetectorData);
        QImage result;
        if (detector.cutDocument(image, result))
            image = result;
        else
            *outcome = PageOutcome::NoDocumentFound;
    }
    if (m_data.invertColors)
        image.invertPixels(QImage::InvertRgb);
    return image;
}

void PostProcessWorker::work()
{
    // The result counter is not reset here: a blank page may have been counted in the
    // caller's thread before this thread got going.
    for (;;) {
        QueuedImage page;
        {
            QMutexLocker locker(&m_queueMutex);
            while (m_queue.empty() && !m_stopRequested && !m_stopWhenEmpty)
                m_wakeCondition.wait(&m_queueMutex, QDeadlineTimer(wakeBoundMs));
            if (m_stopRequested || m_queue.empty())
                return;
            page = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!page.active) {
            VELOR_DEBUG(VelorScan::processingLog, debugPrefix(this))
                << "Image uid " << page.uid << " removed";
            continue;
        }
        ProcessedPage result;
        result.uid = page.uid;
        result.image = process(std::move(page.image), &result.outcome);
        {
            QMutexLocker locker(&m_queueMutex);
            result.number = ++m_imageCounter;
            result.pending = int(m_queue.size());
        }
        Q_EMIT pageProcessed(result);
    }
}

} // namespace VelorScan
