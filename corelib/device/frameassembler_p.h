// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_FRAMEASSEMBLER_P_H
#define VELORSCAN_FRAMEASSEMBLER_P_H

#include <sane/sane.h>

#include <QImage>
#include <QMutex>

namespace VelorScan {

class PageBufferPool;

/**
 * Turns the bytes of the SANE frames of one scan into the scan image. Every operation that
 * touches the image holds the mutex for its whole length (a frame start, a chunk, the crop),
 * so a reader holding the same mutex always sees a consistent image.
 */
class FrameAssembler
{
public:
    /// With a pool, page images take their pixel memory from it (the pool outlives the run).
    FrameAssembler(QImage* image, QMutex* mutex, PageBufferPool* pool = nullptr);

    /// Counters back to zero and the image replaced by a null image.
    void reset();
    /// Starts a frame; false when its format or depth is not supported or it does not match
    /// the frames before it.
    bool beginFrame(const SANE_Parameters& parameters);
    /// Appends one chunk of the current frame; false for an unsupported frame.
    bool append(const SANE_Byte* data, int length);
    /// Sets all bits of the pixels the frames have not written yet, as a new page of unknown
    /// length has them; for a scan that ends before its last byte.
    void fillUnwritten();
    /// Whitens the pixels not written yet (white in every format, also Format_Mono), for a
    /// reader that looks at the image while the scan runs; the caller holds the mutex. Once
    /// done, nothing is filled again until the image grows or is replaced.
    void whitenUnwrittenLocked();
    /// Drops lines that were never filled (and a partial last line); false when not one
    /// complete line came, which leaves a null image.
    bool crop();

    qint64 totalBytes() const { return m_totalBytes; }
    qint64 expectedBytes() const { return m_expectedBytes; }
    const SANE_Parameters& parameters() const { return m_parameters; }

    /// The image format for a frame, or QImage::Format_Invalid.
    static QImage::Format imageFormat(const SANE_Parameters& parameters);

private:
    QImage newImage(int width, int height, QImage::Format format) const;
    bool grow();
    bool growFor(int line);
    int skipPadding(int length);
    bool appendLines(const SANE_Byte* data, int length, int bitsPerByte);
    bool appendPixels(const SANE_Byte* data, int length, int bytesPerPixel);
    bool appendChannel(const SANE_Byte* data, int length);
    void nextColumn(int step);
    void endLine();

    int m_x = 0;
    int m_y = 0;
    SANE_Byte m_pending[6] = {};
    int m_pendingCount = 0;
    // Bytes of a SANE line beyond its pixels, and how many of them are still to come.
    int m_padding = 0;
    int m_skip = 0;
    SANE_Parameters m_parameters {};
    qint64 m_totalBytes = 0;
    qint64 m_expectedBytes = 0;
    // The part not written yet is white already (whitenUnwrittenLocked()).
    bool m_whitened = false;
    QImage* const m_image;
    QMutex* const m_mutex;
    PageBufferPool* const m_pool;
};

} // namespace VelorScan

#endif
