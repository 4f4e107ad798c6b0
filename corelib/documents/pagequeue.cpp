// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/pagequeue_p.h"

#include "documents/documentslog_p.h"
#include "runtime/debug_p.h"

#include <KLocalizedString>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace VelorScan {

namespace {

// Only the next page to write waits in memory: with the page being written and the one being
// scanned, that is what a scanner program writing straight to a file holds as well.
constexpr qint64 defaultMemoryLimit = 0;
constexpr int chunkBytes = 1 << 20;

QString systemReason(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// Not a file anyone else can open: without a name where the system allows it, else removed
// from its directory as soon as it is open. Nothing is left behind however the process ends.
int openUnnamedFile(const QString& directory)
{
    const QByteArray path = QFile::encodeName(directory);
#ifdef O_TMPFILE
    const int unnamed = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0)
        return unnamed;
#endif
    QByteArray pattern = path + "/.velor-pages-XXXXXX";
    const int descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor >= 0)
        ::unlink(pattern.constData());
    return descriptor;
}

} // namespace

class SpillFile
{
public:
    explicit SpillFile(int fd)
        : descriptor(fd)
    { }
    ~SpillFile() { ::close(descriptor); }
    const int descriptor;
    // Written by the queue's thread only.
    qint64 end = 0;
};

struct QueuedPage::Slot
{
    std::mutex mutex;
    // Place in the queue's order, counted from 0.
    qint64 place = 0;
    QImage image;
    qint64 bytes = 0;
    bool taken = false;
    std::shared_ptr<std::atomic<qint64>> memoryBytes;
    // Where the pixels went once the image was released.
    std::shared_ptr<SpillFile> file;
    qint64 offset = 0;
    qint64 length = 0;
    int width = 0;
    int height = 0;
    QImage::Format format = QImage::Format_Invalid;
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;
    QVector<QRgb> colorTable;
};

QImage QueuedPage::load(QString* errorText) const
{
    if (!slot)
        return QImage();
    std::lock_guard<std::mutex> lock(slot->mutex);
    if (!slot->image.isNull() || !slot->file)
        return slot->image;

    QImage image(slot->width, slot->height, slot->format);
    if (image.isNull()) {
        *errorText = ki18n("not enough memory to read back a queued page").toString();
        return QImage();
    }
    image.setDotsPerMeterX(slot->dotsPerMeterX);
    image.setDotsPerMeterY(slot->dotsPerMeterY);
    if (!slot->colorTable.isEmpty())
        image.setColorTable(slot->colorTable);

    z_stream stream {};
    inflateInit(&stream);
    QByteArray input(chunkBytes, Qt::Uninitialized);
    stream.next_out = image.bits();
    stream.avail_out = uInt(image.sizeInBytes());
    qint64 position = slot->offset;
    const qint64 end = slot->offset + slot->length;
    int status = Z_OK;
    while (status == Z_OK && position < end) {
        const ssize_t got = ::pread(slot->file->descriptor, input.data(),
            size_t(std::min<qint64>(chunkBytes, end - position)), off_t(position));
        if (got <= 0) {
            if (got < 0 && errno == EINTR)
                continue;
            inflateEnd(&stream);
            *errorText = ki18n("cannot read back a queued page: %1")
                             .subs(systemReason(got < 0 ? errno : EIO))
                             .toString();
            return QImage();
        }
        position += got;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = uInt(got);
        status = inflate(&stream, Z_NO_FLUSH);
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        *errorText
            = ki18n("cannot read back a queued page: %1").subs(QStringLiteral("damaged data")).toString();
        return QImage();
    }
    return image;
}

PageQueue::PageQueue()
    : m_taken(std::make_shared<std::atomic<qint64>>(0))
    , m_limit(defaultMemoryLimit)
    , m_memoryBytes(std::make_shared<std::atomic<qint64>>(0))
{ }

PageQueue::~PageQueue()
{
    clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PageQueue::setMemoryLimit(qint64 bytes) { m_limit = std::max<qint64>(0, bytes); }

qint64 PageQueue::memoryLimit() const { return m_limit; }

qint64 PageQueue::memoryBytes() const { return m_memoryBytes->load(); }

int PageQueue::spilledPageCount() const { return m_spilled.load(); }

bool PageQueue::isEmpty() const { return m_pages.isEmpty(); }

int PageQueue::size() const { return m_pages.size(); }

void PageQueue::append(const QImage& page, const PageText& text)
{
    auto slot = std::make_shared<QueuedPage::Slot>();
    slot->place = m_appended++;
    slot->image = page;
    slot->bytes = page.sizeInBytes();
    slot->memoryBytes = m_memoryBytes;
    const qint64 held = m_memoryBytes->fetch_add(slot->bytes);
    QueuedPage entry;
    entry.slot = slot;
    entry.m_text = text;
    m_pages.append(entry);
    // The first page waiting always stays in memory: it is the next one written.
    if (held == 0 || held + slot->bytes <= m_limit || m_fileFailed.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(slot);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { spillLoop(); });
    }
    m_wake.notify_one();
}

QueuedPage PageQueue::takeFirst()
{
    QueuedPage page = m_pages.takeFirst();
    std::lock_guard<std::mutex> lock(page.slot->mutex);
    page.slot->taken = true;
    m_taken->store(page.slot->place + 1);
    if (!page.slot->image.isNull())
        m_memoryBytes->fetch_sub(page.slot->bytes);
    return page;
}

void PageQueue::clear()
{
    while (!m_pages.isEmpty())
        takeFirst();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_jobs.clear();
    m_idle.wait(lock, [this] { return !m_busy; });
    m_file.reset();
    m_fileFailed = false;
}

void PageQueue::waitForSpills()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_busy && m_jobs.empty(); });
}

void PageQueue::spillLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            return;
        const std::shared_ptr<QueuedPage::Slot> slot = m_jobs.front();
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        spill(slot);
        lock.lock();
        m_busy = false;
        m_idle.notify_all();
    }
}

bool PageQueue::ensureSpillFile()
{
    if (m_file)
        return true;
    const int descriptor = openUnnamedFile(QDir::tempPath());
    if (descriptor < 0)
        return false;
    m_file = std::make_shared<SpillFile>(descriptor);
    return true;
}

void PageQueue::spill(const std::shared_ptr<QueuedPage::Slot>& slot)
{
    // The next page to write is about to be read from memory: storing it would be wasted.
    const auto isNext = [&] { return m_taken->load() >= slot->place; };
    QImage image;
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        if (slot->taken || isNext())
            return;
        image = slot->image;
    }
    // Read back into a fresh image, so only the layout such an image has can be spilled.
    if (image.bytesPerLine() != ((qint64(image.width()) * image.depth() + 31) / 32) * 4)
        return;
    if (!ensureSpillFile()) {
        VELOR_WARNING(VelorScan::documentsLog) << "No temporary file for queued pages; they stay in memory";
        m_fileFailed = true;
        return;
    }

    // Compressed while the thread keeps up with the pages; stored as they are from the moment more
    // wait, since a page waiting in memory for its turn costs more than the disk space.
    const auto hasBacklog = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_jobs.empty();
    };
    bool backlog = hasBacklog();
    z_stream stream {};
    deflateInit(&stream, backlog ? Z_NO_COMPRESSION : Z_BEST_SPEED);
    QByteArray output(chunkBytes, Qt::Uninitialized);
    const qint64 offset = m_file->end;
    qint64 position = offset;
    bool written = true;
    // Puts what the last step left in the output buffer into the file and empties the buffer.
    const auto drain = [&] {
        const qint64 produced = output.size() - qint64(stream.avail_out);
        qint64 done = 0;
        while (written && done < produced) {
            const ssize_t put = ::pwrite(m_file->descriptor, output.constData() + done,
                size_t(produced - done), off_t(position + done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                VELOR_WARNING(VelorScan::documentsLog)
                    << "Queued pages stay in memory, the temporary file failed: "
                    << systemReason(put < 0 ? errno : EIO);
                written = false;
                break;
            }
            done += put;
        }
        position += done;
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = uInt(output.size());
    };
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = uInt(output.size());
    const uchar* data = image.constBits();
    qint64 remaining = image.sizeInBytes();
    int status = Z_OK;
    bool abandoned = false;
    while (written && status != Z_STREAM_END) {
        if (isNext()) {
            abandoned = true;
            break;
        }
        if (!backlog && remaining > 0 && hasBacklog()) {
            backlog = true;
            // What came so far is finished with the old level into the output buffer.
            while (written && deflateParams(&stream, Z_NO_COMPRESSION, Z_DEFAULT_STRATEGY) == Z_BUF_ERROR)
                drain();
            drain();
        }
        const uInt step = uInt(std::min<qint64>(remaining, chunkBytes));
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = step;
        data += step;
        remaining -= step;
        const int flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            status = deflate(&stream, flush);
            drain();
        } while (written && (stream.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END)));
    }
    deflateEnd(&stream);
    if (!written) {
        m_fileFailed = true;
        return;
    }
    if (abandoned)
        return; // the room it took is used by the next page stored

    std::lock_guard<std::mutex> lock(slot->mutex);
    if (slot->taken || isNext())
        return;
    m_file->end = position;
    slot->file = m_file;
    slot->offset = offset;
    slot->length = position - offset;
    slot->width = image.width();
    slot->height = image.height();
    slot->format = image.format();
    slot->dotsPerMeterX = image.dotsPerMeterX();
    slot->dotsPerMeterY = image.dotsPerMeterY();
    slot->colorTable = image.colorTable();
    slot->image = QImage();
    slot->memoryBytes->fetch_sub(slot->bytes);
    ++m_spilled;
}

} // namespace VelorScan
