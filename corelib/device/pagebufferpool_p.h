// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_PAGEBUFFERPOOL_P_H
#define VELORSCAN_PAGEBUFFERPOOL_P_H

#include <QImage>

#include <memory>

namespace VelorScan {

/**
 * Pixel memory for the pages of a batch. An image from image() shares a buffer of the pool and
 * gives it back when its last copy goes, on whatever thread that happens; the next page of the
 * same size then reuses it, already mapped and faulted in, instead of a fresh allocation. A page
 * that is kept (a document, a preview strip) simply keeps its buffer and the pool makes a new
 * one, so a buffer is never handed out while an image still refers to it.
 *
 * Thread-safe. Images may outlive the pool: a buffer given back after the pool went is freed.
 */
class PageBufferPool
{
public:
    /// At most spareBuffers unused buffers are kept for later pages; the rest are freed.
    explicit PageBufferPool(int spareBuffers = 2);
    ~PageBufferPool();

    PageBufferPool(const PageBufferPool&) = delete;
    PageBufferPool& operator=(const PageBufferPool&) = delete;

    /**
     * An image of the size and format with QImage's usual row length, its pixels not set (the
     * caller writes them), its colour table empty. A null image when the memory cannot be had.
     */
    QImage image(int width, int height, QImage::Format format);

    /**
     * The first lines of image. While no other copy of image exists the result shares its pixels
     * (and keeps its buffer until the result goes); otherwise the lines are copied.
     */
    static QImage topLines(const QImage& image, int lines);

    /// Buffers allocated since the pool was made (not counting reuses).
    int allocatedCount() const;
    /// Unused buffers waiting for a page.
    int spareCount() const;

    struct Shared;

private:
    const std::shared_ptr<Shared> m_shared;
};

} // namespace VelorScan

#endif
