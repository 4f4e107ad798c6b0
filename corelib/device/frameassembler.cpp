// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device/frameassembler_p.h"

#include "device/pagebufferpool_p.h"

#include "runtime/saneraw_p.h"

#include <QMutexLocker>
#include <QtEndian>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <limits>

namespace VelorScan {

namespace {

// The frame format is read as a number: a backend may report one the enumeration lacks.
bool isSingleChannel(int format)
{
    return format == SANE_FRAME_RED || format == SANE_FRAME_GREEN || format == SANE_FRAME_BLUE;
}

int clampToInt(qint64 value) { return int(qBound<qint64>(0, value, std::numeric_limits<int>::max())); }

// Bytes of one line's pixels in the SANE data, without any padding.
int usedLineBytes(const SANE_Parameters& parameters)
{
    if (parameters.depth == 1)
        return (parameters.pixels_per_line + 7) / 8;
    const int channels = rawSaneValue(parameters.format) == SANE_FRAME_RGB ? 3 : 1;
    return parameters.pixels_per_line * channels * (parameters.depth == 16 ? 2 : 1);
}

// Four pixels from three words: R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3.
void rgb888ToRgb32Words(const SANE_Byte* s, quint32* out, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4, s += 12) {
        const quint32 w0 = qFromLittleEndian<quint32>(s);
        const quint32 w1 = qFromLittleEndian<quint32>(s + 4);
        const quint32 w2 = qFromLittleEndian<quint32>(s + 8);
        out[k] = 0xff000000u | (qbswap(w0) >> 8);
        out[k + 1] = 0xff000000u | (qbswap((w0 >> 24) | (w1 << 8)) >> 8);
        out[k + 2] = 0xff000000u | (qbswap((w1 >> 16) | (w2 << 16)) >> 8);
        out[k + 3] = 0xff000000u | (qbswap(w2 >> 8) >> 8);
    }
    for (; k < n; ++k, s += 3)
        out[k] = 0xff000000u | (quint32(s[0]) << 16) | (quint32(s[1]) << 8) | s[2];
}

#if defined(__x86_64__) || defined(__i386__)
// One shuffle turns four RGB pixels into four 0xffRRGGBB words.
__attribute__((target("ssse3"))) void rgb888ToRgb32Ssse3(const SANE_Byte* s, quint32* out, int n)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    int k = 0;
    // Each step loads 16 bytes and uses 12: stop while a whole load still lies inside the run.
    for (; k + 6 <= n; k += 4, s += 12) {
        const __m128i rgb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + k), _mm_or_si128(_mm_shuffle_epi8(rgb, order), alpha));
    }
    rgb888ToRgb32Words(s, out + k, n - k);
}
#endif

void rgb888ToRgb32(const SANE_Byte* s, quint32* out, int n)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        rgb888ToRgb32Ssse3(s, out, n);
        return;
    }
#endif
    rgb888ToRgb32Words(s, out, n);
}

// n pixels of 2 (gray 16), 3 (RGB 8) or 6 (RGB 16) SANE bytes each into line from column x.
void storePixels(const SANE_Byte* s, uchar* line, int x, int n, int bytesPerPixel)
{
    switch (bytesPerPixel) {
    case 2: {
        quint16* out = reinterpret_cast<quint16*>(line) + x;
        for (int k = 0; k < n; ++k, s += 2)
            out[k] = qFromLittleEndian<quint16>(s);
        break;
    }
    case 3:
        rgb888ToRgb32(s, reinterpret_cast<quint32*>(line) + x, n);
        break;
    case 6: {
        quint64* out = reinterpret_cast<quint64*>(line) + x;
        for (int k = 0; k < n; ++k, s += 6)
            out[k] = quint64(qFromLittleEndian<quint32>(s))
                | (quint64(qFromLittleEndian<quint16>(s + 4)) << 32) | (quint64(0xffff) << 48);
        break;
    }
    }
}

// n bytes of one colour into that channel (byte channel) of n consecutive 32-bit pixels.
void spreadChannel8(const SANE_Byte* s, uchar* pixels, int channel, int n)
{
    int k = 0;
#ifdef __SSE2__
    // Sixteen samples at a time: widened to one per 32-bit lane and merged into four vectors
    // of pixels, keeping their other channels.
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(8 * channel);
    const __m128i keep = _mm_set1_epi32(int(~(0xffu << (8 * channel))));
    for (; k + 16 <= n; k += 16) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        const __m128i low = _mm_unpacklo_epi8(samples, zero);
        const __m128i high = _mm_unpackhi_epi8(samples, zero);
        const __m128i lanes[4] = { _mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
            _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero) };
        for (int j = 0; j < 4; ++j) {
            auto* target = reinterpret_cast<__m128i*>(pixels + 4 * (k + 4 * j));
            const __m128i merged
                = _mm_or_si128(_mm_and_si128(_mm_loadu_si128(target), keep), _mm_sll_epi32(lanes[j], shift));
            _mm_storeu_si128(target, merged);
        }
    }
#endif
    for (; k < n; ++k)
        pixels[4 * k + channel] = s[k];
}

// A new page has all bits set where the frames will not write: all of it for a page of unknown
// length (its lines beyond the last one are cut off at the end) and for three-pass frames, which
// write one channel at a time into pixels that must be opaque. A single frame of known length writes
// every pixel, so only the row padding past the pixels is cleared, which readers of raw rows see; a
// scan that stops early gets the rest set by fillUnwritten().
void fillUncovered(QImage* image, const SANE_Parameters& parameters)
{
    const bool covered = parameters.lines > 0 && !isSingleChannel(rawSaneValue(parameters.format));
    if (!covered) {
        std::memset(image->bits(), 0xff, size_t(image->sizeInBytes()));
        return;
    }
    const qsizetype used = (qsizetype(image->width()) * image->depth() + 7) / 8;
    const qsizetype padding = image->bytesPerLine() - used;
    if (padding <= 0)
        return;
    for (int y = 0; y < image->height(); ++y)
        std::memset(image->scanLine(y) + used, 0, size_t(padding));
}

} // namespace

FrameAssembler::FrameAssembler(QImage* image, QMutex* mutex, PageBufferPool* pool)
    : m_image(image)
    , m_mutex(mutex)
    , m_pool(pool)
{ }

QImage FrameAssembler::newImage(int width, int height, QImage::Format format) const
{
    return m_pool ? m_pool->image(width, height, format) : QImage(width, height, format);
}

QImage::Format FrameAssembler::imageFormat(const SANE_Parameters& parameters)
{
    switch (rawSaneValue(parameters.format)) {
    case SANE_FRAME_GRAY:
        switch (parameters.depth) {
        case 1:
            return QImage::Format_Mono;
        case 8:
            return QImage::Format_Grayscale8;
        case 16:
            return QImage::Format_Grayscale16;
        }
        break;
    case SANE_FRAME_RGB:
    case SANE_FRAME_RED:
    case SANE_FRAME_GREEN:
    case SANE_FRAME_BLUE:
        switch (parameters.depth) {
        case 8:
            return QImage::Format_RGB32;
        case 16:
            return QImage::Format_RGBX64;
        }
        break;
    }
    return QImage::Format_Invalid;
}

void FrameAssembler::reset()
{
    m_x = m_y = m_pendingCount = 0;
    m_totalBytes = m_expectedBytes = 0;
    m_parameters = SANE_Parameters {};
    QMutexLocker locker(m_mutex);
    *m_image = QImage();
}

bool FrameAssembler::beginFrame(const SANE_Parameters& parameters)
{
    QMutexLocker locker(m_mutex);
    m_x = m_y = m_pendingCount = 0;
    m_skip = 0;
    m_parameters = parameters;
    m_whitened = false;

    const QImage::Format format = imageFormat(parameters);
    if (format == QImage::Format_Invalid || parameters.pixels_per_line <= 0)
        return false;
    // Backends may pad their lines beyond the pixels (bytes_per_line larger than needed);
    // the padding is skipped rather than taken for the next line's pixels.
    m_padding = qMax(0, parameters.bytes_per_line - usedLineBytes(parameters));

    if (m_image->isNull()) {
        const int height = parameters.lines > 0 ? parameters.lines : parameters.pixels_per_line;
        QImage image = newImage(parameters.pixels_per_line, height, format);
        if (image.isNull())
            return false; // too large to allocate
        if (format == QImage::Format_Mono)
            image.setColorTable({ 0xffffffffu, 0xff000000u });
        fillUncovered(&image, parameters);
        *m_image = std::move(image);
        if (parameters.lines > 0) {
            const qint64 perFrame = qint64(parameters.lines) * parameters.bytes_per_line;
            m_expectedBytes
                = clampToInt(isSingleChannel(rawSaneValue(parameters.format)) ? perFrame * 3 : perFrame);
        } else {
            m_expectedBytes = 0;
        }
        return true;
    }

    // A later frame of a three-pass scan must fit the image of the first.
    return m_image->format() == format && m_image->width() == parameters.pixels_per_line
        && (parameters.lines <= 0 || m_image->height() == parameters.lines);
}

bool FrameAssembler::grow()
{
    const qint64 oldSize = m_image->sizeInBytes();
    if (qint64(m_image->height()) + m_image->width() > std::numeric_limits<int>::max())
        return false;
    QImage taller = newImage(m_image->width(), m_image->height() + m_image->width(), m_image->format());
    if (taller.isNull())
        return false;
    taller.setColorTable(m_image->colorTable());
    taller.setDotsPerMeterX(m_image->dotsPerMeterX());
    taller.setDotsPerMeterY(m_image->dotsPerMeterY());
    uchar* bytes = taller.bits();
    std::memcpy(bytes, m_image->constBits(), size_t(oldSize));
    std::memset(bytes + oldSize, 0xff, size_t(taller.sizeInBytes() - oldSize));
    *m_image = std::move(taller);
    m_whitened = false;
    return true;
}

bool FrameAssembler::growFor(int line)
{
    while (line >= m_image->height()) {
        if (!grow())
            return false;
    }
    return true;
}

int FrameAssembler::skipPadding(int length)
{
    const int n = qMin(length, m_skip);
    m_skip -= n;
    return n;
}

void FrameAssembler::endLine()
{
    m_x = 0;
    ++m_y;
    m_skip = m_padding;
}

bool FrameAssembler::append(const SANE_Byte* data, int length)
{
    if (length <= 0)
        return true;
    QMutexLocker locker(m_mutex);
    if (m_image->isNull())
        return false;
    bool ok = false;
    switch (rawSaneValue(m_parameters.format)) {
    case SANE_FRAME_GRAY:
        if (m_parameters.depth == 1)
            ok = appendLines(data, length, 8);
        else if (m_parameters.depth == 8)
            ok = appendLines(data, length, 1);
        else if (m_parameters.depth == 16)
            ok = appendPixels(data, length, 2);
        break;
    case SANE_FRAME_RGB:
        if (m_parameters.depth == 8)
            ok = appendPixels(data, length, 3);
        else if (m_parameters.depth == 16)
            ok = appendPixels(data, length, 6);
        break;
    case SANE_FRAME_RED:
    case SANE_FRAME_GREEN:
    case SANE_FRAME_BLUE:
        if (m_parameters.depth == 8 || m_parameters.depth == 16)
            ok = appendChannel(data, length);
        break;
    }
    if (ok)
        m_totalBytes += length;
    return ok;
}

// Gray 1 and 8: SANE bytes are copied as they are, a line segment at a time.
bool FrameAssembler::appendLines(const SANE_Byte* data, int length, int bitsPerByte)
{
    const int ppl = m_parameters.pixels_per_line;
    const int lineBytes = bitsPerByte == 8 ? (ppl + 7) / 8 : ppl;
    int column = bitsPerByte == 8 ? m_x / 8 : m_x;
    while (length > 0) {
        if (m_skip > 0) {
            const int n = skipPadding(length);
            data += n;
            length -= n;
            continue;
        }
        if (!growFor(m_y))
            return false;
        const int n = qMin(length, lineBytes - column);
        std::memcpy(m_image->scanLine(m_y) + column, data, size_t(n));
        data += n;
        length -= n;
        column += n;
        if (column >= lineBytes) {
            column = 0;
            endLine();
        }
    }
    m_x = bitsPerByte == 8 ? column * 8 : column;
    return true;
}

void FrameAssembler::nextColumn(int step)
{
    m_x += step;
    if (m_x >= m_parameters.pixels_per_line)
        endLine();
}

bool FrameAssembler::appendPixels(const SANE_Byte* data, int length, int bytesPerPixel)
{
    const int ppl = m_parameters.pixels_per_line;
    int i = 0;
    while (i < length) {
        if (m_skip > 0) {
            i += skipPadding(length - i);
            continue;
        }
        // A pixel split across chunks is collected first and stored once it is complete.
        if (m_pendingCount > 0 || length - i < bytesPerPixel) {
            while (m_pendingCount < bytesPerPixel && i < length)
                m_pending[m_pendingCount++] = data[i++];
            if (m_pendingCount < bytesPerPixel)
                break;
            if (!growFor(m_y))
                return false;
            storePixels(m_pending, m_image->scanLine(m_y), m_x, 1, bytesPerPixel);
            m_pendingCount = 0;
            nextColumn(1);
            continue;
        }
        if (!growFor(m_y))
            return false;
        const int n = qMin((length - i) / bytesPerPixel, ppl - m_x);
        storePixels(data + i, m_image->scanLine(m_y), m_x, n, bytesPerPixel);
        i += n * bytesPerPixel;
        nextColumn(n);
    }
    return true;
}

// Three-pass frames: each byte goes into its channel of the pixel it belongs to. x counts the
// bytes of the current line here, so the target is found per line segment, not per byte.
bool FrameAssembler::appendChannel(const SANE_Byte* data, int length)
{
    const bool sixteen = m_parameters.depth == 16;
    int channel = 0;
    switch (rawSaneValue(m_parameters.format)) {
    case SANE_FRAME_RED:
        channel = sixteen ? 0 : 2;
        break;
    case SANE_FRAME_GREEN:
        channel = sixteen ? 2 : 1;
        break;
    default:
        channel = sixteen ? 4 : 0;
        break;
    }
    const int lineBytes = usedLineBytes(m_parameters);
    int i = 0;
    while (i < length) {
        if (m_skip > 0) {
            i += skipPadding(length - i);
            continue;
        }
        if (!growFor(m_y))
            return false;
        const int n = qMin(length - i, lineBytes - m_x);
        const SANE_Byte* s = data + i;
        uchar* line = m_image->scanLine(m_y) + channel;
        if (sixteen) {
            int k = m_x;
            const int end = m_x + n;
            if (k & 1) { // the high byte of a sample begun in the previous chunk
                line[8 * (k / 2) + 1] = *s++;
                ++k;
            }
            for (; k + 1 < end; k += 2, s += 2) {
                uchar* out = line + 4 * k;
                out[0] = s[0];
                out[1] = s[1];
            }
            if (k < end)
                line[4 * k] = *s;
        } else {
            spreadChannel8(s, m_image->scanLine(m_y) + 4 * m_x, channel, n);
        }
        i += n;
        m_x += n;
        if (m_x >= lineBytes)
            endLine();
    }
    return true;
}

void FrameAssembler::fillUnwritten()
{
    QMutexLocker locker(m_mutex);
    if (m_image->isNull() || m_y >= m_image->height())
        return;
    const bool covered = m_parameters.lines > 0 && !isSingleChannel(rawSaneValue(m_parameters.format));
    if (!covered)
        return; // filled when the page was made
    // The current line from the first pixel not stored yet, then every line below it.
    const qsizetype offset = qsizetype(qint64(m_x) * m_image->depth() / 8);
    uchar* line = m_image->scanLine(m_y);
    std::memset(line + offset, 0xff, size_t(m_image->bytesPerLine() - offset));
    const qsizetype below = qsizetype(m_image->height() - m_y - 1) * m_image->bytesPerLine();
    if (below > 0)
        std::memset(line + m_image->bytesPerLine(), 0xff, size_t(below));
}

void FrameAssembler::whitenUnwrittenLocked()
{
    if (m_whitened || m_image->isNull())
        return;
    m_whitened = true;
    const bool mono = m_image->format() == QImage::Format_Mono;
    const bool covered = m_parameters.lines > 0 && !isSingleChannel(rawSaneValue(m_parameters.format));
    // Pages the frames do not cover were set to 0xff when they were made: white but in Mono.
    if ((!covered && !mono) || m_y >= m_image->height())
        return;
    const int white = mono ? 0x00 : 0xff;
    const qsizetype offset = qsizetype(qint64(m_x) * m_image->depth() / 8);
    uchar* line = m_image->scanLine(m_y);
    std::memset(line + offset, white, size_t(m_image->bytesPerLine() - offset));
    const qsizetype below = qsizetype(m_image->height() - m_y - 1) * m_image->bytesPerLine();
    if (below > 0)
        std::memset(line + m_image->bytesPerLine(), white, size_t(below));
}

bool FrameAssembler::crop()
{
    QMutexLocker locker(m_mutex);
    // Every frame format counts its complete lines in y.
    const int lines = m_y;
    // The page keeps the rows it got in the same memory; nothing is copied.
    if (lines != m_image->height())
        *m_image = PageBufferPool::topLines(*m_image, lines);
    return lines > 0;
}

} // namespace VelorScan
