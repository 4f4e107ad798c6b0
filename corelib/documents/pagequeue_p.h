// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_PAGEQUEUE_P_H
#define VELORSCAN_PAGEQUEUE_P_H

#include <VelorScan/pagetext.h>

#include <QImage>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace VelorScan {

class SpillFile;

// One queued page: its pixels in memory, or compressed in the queue's spill file.
class QueuedPage
{
public:
    // The pixels, read back from the spill file where they went; a null image with errorText set
    // when they cannot be read. Callable from any thread, once the page left the queue.
    QImage load(QString* errorText) const;
    // The text recognised on the page; it stays in memory.
    const PageText& text() const { return m_text; }

private:
    friend class PageQueue;
    struct Slot;
    std::shared_ptr<Slot> slot;
    PageText m_text;
};

/// The pages a saver still has to write, in order. Pages are kept in memory up to a limit of
/// bytes beyond the next page to write, which always stays; pages past the limit are compressed
/// into a private, unnamed file in the system's temporary folder (never beside the output, whose
/// disk the output needs) by a thread of the queue, so that a long batch fed faster than it is
/// written does not grow the memory with its length. append() never waits for that work, and a
/// page that becomes the next to write while it is being stored stays in memory. When the
/// temporary file cannot be made or written, pages stay in memory: a page is never lost.
class PageQueue
{
public:
    PageQueue();
    ~PageQueue();

    void setMemoryLimit(qint64 bytes);
    qint64 memoryLimit() const;

    void append(const QImage& page, const PageText& text = PageText());
    bool isEmpty() const;
    int size() const;
    QueuedPage takeFirst();
    /// Drops every page and the temporary file.
    void clear();

    /// Pixel bytes of the queued pages held in memory, including those whose compression has not
    /// finished yet.
    qint64 memoryBytes() const;
    /// Pages that went to the temporary file since the queue was made.
    int spilledPageCount() const;
    /// Waits until the queue's thread has nothing left to do (for tests and benchmarks).
    void waitForSpills();

private:
    Q_DISABLE_COPY(PageQueue)
    void spillLoop();
    bool ensureSpillFile();
    void spill(const std::shared_ptr<QueuedPage::Slot>& slot);

    QList<QueuedPage> m_pages;
    // Pages appended and taken since the queue was made: a page is the next to write once the
    // count taken reaches its place.
    qint64 m_appended = 0;
    std::shared_ptr<std::atomic<qint64>> m_taken;
    qint64 m_limit;
    std::shared_ptr<std::atomic<qint64>> m_memoryBytes;
    std::atomic<int> m_spilled { 0 };
    std::shared_ptr<SpillFile> m_file;
    std::atomic<bool> m_fileFailed { false };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::shared_ptr<QueuedPage::Slot>> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace VelorScan

#endif
