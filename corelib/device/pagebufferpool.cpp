// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device/pagebufferpool_p.h"

#include "runtime/largeimage_p.h"
#include "scancv/largememory.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

namespace VelorScan {

namespace {

struct Buffer
{
    uchar* data = nullptr;
    qsizetype capacity = 0;
};

Buffer allocate(qsizetype size)
{
    return { static_cast<uchar*>(scv::allocateLarge(std::size_t(size))), size };
}

} // namespace

struct PageBufferPool::Shared
{
    explicit Shared(int spare)
        : maxSpare(spare)
    { }
    ~Shared()
    {
        for (const Buffer& buffer : spare)
            std::free(buffer.data);
    }

    // The smallest spare buffer that holds size bytes, or a new one.
    Buffer take(qsizetype size)
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            auto best = spare.end();
            for (auto it = spare.begin(); it != spare.end(); ++it) {
                if (it->capacity >= size && (best == spare.end() || it->capacity < best->capacity))
                    best = it;
            }
            if (best != spare.end()) {
                const Buffer buffer = *best;
                spare.erase(best);
                return buffer;
            }
        }
        const Buffer buffer = allocate(size);
        if (buffer.data) {
            std::lock_guard<std::mutex> locker(mutex);
            ++allocated;
        }
        return buffer;
    }

    // Kept for a later page while there is room; the smallest buffer goes first when there is
    // none, since pages of a batch tend to keep their size and the large ones cost the most to make.
    void giveBack(const Buffer& buffer)
    {
        Buffer dropped = buffer;
        {
            std::lock_guard<std::mutex> locker(mutex);
            if (open && maxSpare > 0) {
                spare.push_back(buffer);
                dropped = {};
                if (int(spare.size()) > maxSpare) {
                    const auto smallest = std::min_element(spare.begin(), spare.end(),
                        [](const Buffer& a, const Buffer& b) { return a.capacity < b.capacity; });
                    dropped = *smallest;
                    spare.erase(smallest);
                }
            }
        }
        std::free(dropped.data);
    }

    void close()
    {
        std::vector<Buffer> released;
        {
            std::lock_guard<std::mutex> locker(mutex);
            open = false;
            released.swap(spare);
        }
        for (const Buffer& buffer : released)
            std::free(buffer.data);
    }

    // A standard mutex: the sanitizers see its ordering, which they cannot in Qt's.
    std::mutex mutex;
    const int maxSpare;
    std::vector<Buffer> spare;
    int allocated = 0;
    bool open = true;
};

namespace {

// What a pooled image carries to its cleanup: the buffer and the pool it goes back to.
struct Lease
{
    std::shared_ptr<PageBufferPool::Shared> pool;
    Buffer buffer;
};

void returnBuffer(void* info)
{
    auto* lease = static_cast<Lease*>(info);
    lease->pool->giveBack(lease->buffer);
    delete lease;
}

void releaseKeptImage(void* info) { delete static_cast<QImage*>(info); }

} // namespace

PageBufferPool::PageBufferPool(int spareBuffers)
    : m_shared(std::make_shared<Shared>(qMax(0, spareBuffers)))
{ }

PageBufferPool::~PageBufferPool() { m_shared->close(); }

QImage PageBufferPool::image(int width, int height, QImage::Format format)
{
    const qsizetype stride = imageRowBytes(width, height, format);
    if (stride == 0)
        return QImage();
    const Buffer buffer = m_shared->take(stride * height);
    if (!buffer.data)
        return QImage();
    auto* lease = new Lease { m_shared, buffer };
    QImage image(buffer.data, width, height, int(stride), format, returnBuffer, lease);
    if (image.isNull()) {
        returnBuffer(lease);
        return QImage();
    }
    return image;
}

QImage PageBufferPool::topLines(const QImage& image, int lines)
{
    if (lines <= 0 || image.isNull())
        return QImage();
    if (lines >= image.height())
        return image;
    // A view is only safe while nobody else holds the image: its rows may then be written in place.
    if (!image.isDetached())
        return image.copy(0, 0, image.width(), lines);
    auto* kept = new QImage(image);
    QImage view(const_cast<uchar*>(kept->constBits()), image.width(), lines, image.bytesPerLine(),
        image.format(), releaseKeptImage, kept);
    if (view.isNull()) {
        delete kept;
        return image.copy(0, 0, image.width(), lines);
    }
    view.setColorTable(image.colorTable());
    view.setDotsPerMeterX(image.dotsPerMeterX());
    view.setDotsPerMeterY(image.dotsPerMeterY());
    return view;
}

int PageBufferPool::allocatedCount() const
{
    std::lock_guard<std::mutex> locker(m_shared->mutex);
    return m_shared->allocated;
}

int PageBufferPool::spareCount() const
{
    std::lock_guard<std::mutex> locker(m_shared->mutex);
    return int(m_shared->spare.size());
}

} // namespace VelorScan
