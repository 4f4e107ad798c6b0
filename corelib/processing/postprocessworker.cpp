// SPDX-License-Identifier: LGPL-2.1-or-later
#include "processing/postprocessworker_p.h"

#include "processing/emptypagevalidator_p.h"
#include "processing/processinglog_p.h"
#include "processing/textrecognizer.h"
#include "runtime/debug_p.h"
#include <VelorScan/separatordetector.h>

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace VelorScan {

namespace {

// A bound on each wait, only as a safety net: every enqueue wakes the worker under the mutex.
const int wakeBoundMs = 2000;

// What the worker holds at most by default: some thirty A4 colour pages at 300 dpi.
const qint64 defaultMemoryLimit = qint64(1) << 30;

QString debugPrefix(const PostProcessWorker* worker)
{
    return QStringLiteral("PostProcessWorker(0x%1)").arg(quintptr(worker), 0, 16);
}

// Finding the orientation alone also needs a TextRecognizer, so either option calls for the
// recognition threads.
bool readsText(const PostProcessData& data) { return data.recognizeText || data.correctOrientation; }

int workerThreads(const PostProcessData& data)
{
    if (!readsText(data))
        return 1;
    // With recognitionThreads at 0 on a machine with 8 cores this gives 8. qMax keeps at least one
    // thread, without which nothing would empty the queue.
    return data.recognitionThreads > 0 ? data.recognitionThreads : qMax(1, QThread::idealThreadCount());
}

} // namespace

PostProcessWorker::PostProcessWorker(const PostProcessData& data)
    : QObject(nullptr)
    , m_data(data)
    , m_memoryLimit(data.queueMemoryLimit > 0 ? data.queueMemoryLimit : defaultMemoryLimit)
{
    // The worker object stays in the creating thread (which also destroys it); its threads
    // run work() and no event loop.
    const int count = workerThreads(m_data);
    for (int i = 0; i < count; ++i) {
        // work() may start before this loop ends, so everything it uses must be initialised by
        // then. Only m_threads still grows here, and work() does not touch it.
        m_threads.emplace_back(QThread::create([this] { work(); }));
        m_threads.back()->start(QThread::InheritPriority);
    }
}

PostProcessWorker::~PostProcessWorker()
{
    {
        QMutexLocker locker(&m_queueMutex);
        // Set under the mutex so that a thread between checking its condition and going to sleep
        // cannot miss the wake-up. After finishQueue() the threads have already ended and the wait
        // below returns at once.
        m_stopRequested = true;
        m_wakeCondition.wakeAll();
        m_roomCondition.wakeAll();
    }
    // The pages in hand are finished first; a running thread is never destroyed.
    stopThreads();
    VELOR_DEBUG(VelorScan::processingLog, debugPrefix(this))
        << "stopped with " << int(m_queue.size()) << " pages still queued";
}

void PostProcessWorker::stopThreads()
{
    for (const std::unique_ptr<QThread>& thread : m_threads)
        thread->wait();
}

bool PostProcessWorker::checkReady(QString* errorText) const
{
    if (m_data.recognizeText && !TextRecognizer::checkLanguages(m_data.textLanguages, errorText))
        return false;
    if (m_data.correctOrientation) {
        TextRecognizer recognizer;
        // The null image carries no page to judge; the call is made for the error string it may
        // leave. On failure errorText is written without a null check, so callers must pass a
        // valid pointer.
        recognizer.detectOrientation(QImage());
        if (!recognizer.errorString().isEmpty()) {
            *errorText = recognizer.errorString();
            return false;
        }
    }
    // A barcode reader that cannot run would let every separator sheet through as a page.
    if (m_data.separatorData.kind == SeparatorKind::Barcode) {
        const SeparatorDetector detector(m_data.separatorData);
        if (!detector.isValid()) {
            *errorText = detector.errorString();
            return false;
        }
    }
    return true;
}

// Has three results: not blank, blank but kept (suspected), or blank and reported here without
// entering the queue. With the limit at 0.025, a dark ratio of 0.01 is blank; keepBlankPages then
// makes it suspected, unless blank sheets are separators, in which case it is reported with
// separator set.
BlankTestResult PostProcessWorker::testBlankPage(const QImage& image, int uid)
{
    BlankTestResult result;
    if (!m_data.checkEmptyPage)
        return result;
    const EmptyPageValidator validator(m_data.emptyPageData);
    const bool blank = validator.isEmpty(image, &result.darkRatio);
    const bool separator = blank && m_data.separatorData.kind == SeparatorKind::BlankSheet;
    if (!blank)
        return result;
    if (m_data.keepBlankPages && !separator) {
        result.suspected = true;
        return result;
    }
    ProcessedPage page;
    page.image = image;
    page.uid = uid;
    page.outcome = PageOutcome::Blank;
    page.darkRatio = result.darkRatio;
    page.separator = separator;
    {
        QMutexLocker locker(&m_queueMutex);
        // The counter is shared with deliver(), so blank pages and processed pages are numbered in
        // one series, in the order they are reported.
        page.number = ++m_imageCounter;
        page.pending = int(m_queue.size());
    }
    result.reported = true;
    Q_EMIT pageProcessed(page);
    return result;
}

void PostProcessWorker::enqueue(const QImage& image, int uid, const BlankTestResult& blank)
{
    const qint64 bytes = image.sizeInBytes();
    QMutexLocker locker(&m_queueMutex);
    // Stopping threads free nothing more; one page alone is always taken, however large.
    const auto mustWait = [&] {
        // With a limit of 1024 MiB and 1000 MiB held, a page of 30 MiB waits; with nothing held, a
        // page of 2 GiB goes in at once.
        return m_heldBytes > 0 && m_heldBytes + bytes > m_memoryLimit && !m_stopRequested && !m_stopWhenEmpty;
    };
    if (mustWait()) {
        VELOR_DEBUG(VelorScan::processingLog, debugPrefix(this))
            << "page " << uid << " waits for room: " << m_heldBytes << " bytes held";
        ++m_waitingProducers;
        // Checked again after each wake, since another producer may have taken the room or only
        // the time bound may have run out.
        while (mustWait())
            m_roomCondition.wait(&m_queueMutex, QDeadlineTimer(wakeBoundMs));
        --m_waitingProducers;
    }
    m_heldBytes += bytes;
    // The sequence number is given under the same lock as the place in the queue, so numbers
    // follow the queue order without gaps. deliver() relies on this to step from one page to the
    // next.
    m_queue.push_back(QueuedImage { uid, image, true, m_queued++, blank.darkRatio, blank.suspected, bytes });
    m_wakeCondition.wakeAll();
}

int PostProcessWorker::waitingProducers()
{
    QMutexLocker locker(&m_queueMutex);
    return m_waitingProducers;
}

// Marks the page but leaves it in the queue: removing it would leave a gap in the sequence
// numbers, and deliver() would hold back every later page. Returns false for a page a thread has
// already taken. If a uid is queued twice, each call marks the first one still active.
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

// Lets the threads empty the queue, then joins them. No thread is started again, so this ends the
// processing for good; producers waiting for room are let go as well.
void PostProcessWorker::finishQueue()
{
    {
        QMutexLocker locker(&m_queueMutex);
        m_stopWhenEmpty = true;
        m_wakeCondition.wakeAll();
        m_roomCondition.wakeAll();
    }
    stopThreads();
}

ProcessedPage PostProcessWorker::process(QueuedImage page, std::unique_ptr<TextRecognizer>& recognizer) const
{
    ProcessedPage result;
    result.uid = page.uid;
    result.darkRatio = page.darkRatio;
    result.suspectedBlank = page.suspectedBlank;
    // The barcode is read on the page as scanned: inverted colours would hide it.
    if (m_data.separatorData.kind == SeparatorKind::Barcode) {
        result.separatorCode = SeparatorDetector(m_data.separatorData).separatorCode(page.image);
        result.separator = !result.separatorCode.isNull();
    }
    QImage image = std::move(page.image);
    if (m_data.detectDocument) {
        DocDetector detector(m_data.docDetectorData);
        QImage cut;
        // Without a sheet the whole page still goes through the remaining steps, marked
        // NoDocumentFound.
        if (detector.cutDocument(image, cut))
            image = cut;
        else
            result.outcome = PageOutcome::NoDocumentFound;
    }
    // A QImage shares its pixels with its copies until one is changed; invertPixels() detaches
    // first, so the caller's image keeps its colours.
    if (m_data.invertColors)
        image.invertPixels(QImage::InvertRgb);
    result.image = std::move(image);
    if (readsText(m_data))
        readText(result, recognizer);
    return result;
}

// Turns the page upright, then reads it, with the thread's own engines (made at its first page).
void PostProcessWorker::readText(ProcessedPage& result, std::unique_ptr<TextRecognizer>& recognizer) const
{
    if (!recognizer)
        recognizer = std::make_unique<TextRecognizer>(m_data.textLanguages);
    if (m_data.correctOrientation) {
        const PageOrientation orientation = recognizer->detectOrientation(result.image);
        result.orientationConfidence = orientation.confidence;
        if (orientation.decided && orientation.rotation != 0) {
            // Done before the text is read, so that the boxes in result.text fit the image
            // delivered with them.
            result.image = TextRecognizer::turned(result.image, orientation.rotation);
            result.rotation = orientation.rotation;
        }
    }
    if (m_data.recognizeText)
        result.text = recognizer->recognize(result.image);
    // An error is only logged here; the page goes on to delivery all the same.
    if (!recognizer->errorString().isEmpty())
        VELOR_WARNING(VelorScan::processingLog) << "page " << result.uid << ": " << recognizer->errorString();
}

// Takes pages in whatever order the threads finish them and keeps them in m_finished until their
// turn. With m_nextReport at 4, page 5 is only stored; when page 4 arrives, the loop reports 4 and
// then 5.
void PostProcessWorker::deliver(quint64 sequence, qint64 bytes, std::optional<ProcessedPage> page)
{
    // Held over the whole loop, signal included, so that reports from several threads come one at
    // a time and in sequence. It is taken before m_queueMutex; the opposite order elsewhere could
    // deadlock.
    QMutexLocker delivery(&m_deliveryMutex);
    m_finished.emplace(sequence, FinishedPage { bytes, std::move(page) });
    for (auto it = m_finished.begin(); it != m_finished.end() && it->first == m_nextReport;
         it = m_finished.erase(it), ++m_nextReport) {
        std::optional<ProcessedPage>& result = it->second.page;
        {
            QMutexLocker locker(&m_queueMutex);
            // A page stays in hand, and its bytes held, until its turn to be reported, not just
            // until it is processed. So pending includes finished pages still waiting: 3 queued
            // and 2 in hand, this one among them, give 3 + 1 = 4.
            --m_inHand;
            m_heldBytes -= it->second.bytes;
            m_roomCondition.wakeAll();
            if (result) {
                result->number = ++m_imageCounter;
                result->pending = int(m_queue.size()) + m_inHand;
            }
        }
        // Emitted with m_queueMutex released, because a directly connected slot runs right here
        // and may call a method that locks it, such as withdraw().
        if (result)
            Q_EMIT pageProcessed(*result);
    }
}

void PostProcessWorker::work()
{
    // The result counter is not reset here: a blank page may have been counted in the
    // caller's thread before this thread got going.
    std::unique_ptr<TextRecognizer> recognizer;
    for (;;) {
        QueuedImage page;
        {
            QMutexLocker locker(&m_queueMutex);
            while (m_queue.empty() && !m_stopRequested && !m_stopWhenEmpty) {
                // A page found only when the bound ran out was queued without waking this thread.
                if (!m_wakeCondition.wait(&m_queueMutex, QDeadlineTimer(wakeBoundMs)) && !m_queue.empty())
                    VELOR_WARNING(VelorScan::processingLog)
                        << debugPrefix(this) << ": a queued page was found only by the wait's bound";
            }
            // A stop request ends the thread even with pages queued, whereas m_stopWhenEmpty ends
            // it only once the queue is empty.
            if (m_stopRequested || m_queue.empty())
                return;
            page = std::move(m_queue.front());
            m_queue.pop_front();
            // Raised under the same lock as the removal, so a page is counted either as queued or
            // as in hand and pending does not miss it.
            ++m_inHand;
        }
        const quint64 sequence = page.sequence;
        const qint64 bytes = page.bytes;
        if (!page.active) {
            VELOR_DEBUG(VelorScan::processingLog, debugPrefix(this))
                << "Image uid " << page.uid << " removed";
            // A withdrawn page still passes through deliver(): its sequence number must be used up
            // and its bytes given back. Without a result it gets no page number and no signal.
            deliver(sequence, bytes, std::nullopt);
            continue;
        }
        deliver(sequence, bytes, process(std::move(page), recognizer));
    }
}

} // namespace VelorScan
