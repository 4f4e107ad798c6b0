// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/bilevelcoding_p.h"

#include "documents/documentslog_p.h"
#include "runtime/debug_p.h"

#include <QVector>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace VelorScan {

// Turns a 1-bit page into one coded strip by letting libtiff write a TIFF file that exists in
// memory alone. A caller can ask whether the page is free of colour, bring its bits into the
// set-is-dark form, and pass the result to the encoder. The libtiff callbacks share one MemoryFile
// as the open file, and the strip is copied out of its bytes before the TIFF is closed.
bool isGreyBilevel(const QImage& page)
{
    if (page.format() != QImage::Format_Mono && page.format() != QImage::Format_MonoLSB)
        return false;
    const QVector<QRgb> table = page.colorTable();
    if (table.size() < 2)
        return true;
    return std::all_of(table.begin(), table.end(), [](QRgb entry) {
        return qRed(entry) == qGreen(entry) && qGreen(entry) == qBlue(entry) && qAlpha(entry) == 255;
    });
}

QImage darkBitsSet(const QImage& page)
{
    QImage mono = page.format() == QImage::Format_Mono ? page : page.convertToFormat(QImage::Format_Mono);
    if (mono.isNull())
        return mono;
    const QVector<QRgb> table = mono.colorTable();
    const int zero = table.size() > 0 ? qGray(table[0]) : 0;
    const int one = table.size() > 1 ? qGray(table[1]) : 255;
    // A set bit must mean dark. With black first in the table (zero 0, one 255) the bits are
    // inverted; with white first (255, 0) they already fit.
    if (zero < one) {
        mono.invertPixels();
        if (mono.isNull())
            return mono;
    }
    // The table has to follow the bits; two middle greys become plain white and black here.
    mono.setColorTable({ 0xFFFFFFFFu, 0xFF000000u });
    return mono;
}

namespace {

// A TIFF file in memory, for libtiff's encoders.
struct MemoryFile
{
    QByteArray bytes;
    qint64 position = 0;
};

tmsize_t readMemory(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    // A seek may leave the position past the end, so the count has a floor of zero. At position 90
    // of 100 bytes a request for 20 gets 10.
    const tmsize_t count
        = std::max<tmsize_t>(0, std::min<tmsize_t>(size, file->bytes.size() - file->position));
    std::memcpy(buffer, file->bytes.constData() + file->position, size_t(count));
    file->position += count;
    return count;
}

tmsize_t writeMemory(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    const qint64 end = file->position + size;
    if (end > std::numeric_limits<int>::max())
        return -1;
    // No exception may cross libtiff: a failed allocation is a failed write.
    try {
        // Writing over earlier bytes, as when a header is updated, must not change the size.
        if (end > file->bytes.size())
            file->bytes.resize(int(end));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::memcpy(file->bytes.data() + file->position, buffer, size_t(size));
    file->position = end;
    return size;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = file->bytes.size();
    // The unsigned offset is made signed so that a step back from the current position or the end
    // works.
    const qint64 target = base + qint64(offset);
    if (target < 0)
        return toff_t(-1);
    file->position = target;
    return toff_t(target);
}

int closeMemory(thandle_t) { return 0; }

toff_t sizeOfMemory(thandle_t handle) { return toff_t(static_cast<MemoryFile*>(handle)->bytes.size()); }

// Zero tells libtiff that the file cannot be mapped, so it uses the read callback.
int mapNothing(thandle_t, void**, toff_t*) { return 0; }

void unmapNothing(thandle_t, void*, toff_t) { }

int logEncoderError(TIFF*, void*, const char* module, const char* format, va_list arguments)
{
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    VELOR_WARNING(VelorScan::documentsLog) << "libtiff: " << (module ? module : "") << ": " << text;
    // Non-zero keeps libtiff from calling its global handler as well.
    return 1;
}

bool encodeRows(TIFF* tiff, const QImage& darkSet, int compression)
{
    if (!TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(darkSet.width()))
        || !TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(darkSet.height()))
        || !TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(1))
        || !TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1))
        || !TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE))
        || !TIFFSetField(tiff, TIFFTAG_COMPRESSION, uint16_t(compression))
        || !TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(darkSet.height())))
        return false;
    // The encoders may work on the row they are given.
    QByteArray row(int((darkSet.width() + 7) / 8), '\0');
    for (int y = 0; y < darkSet.height(); ++y) {
        // QImage pads its rows to 4 bytes and the strip must not hold that padding: 10 pixels take
        // 2 bytes.
        std::memcpy(row.data(), darkSet.constScanLine(y), size_t(row.size()));
        if (TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) != 1)
            return false;
    }
    // Pushes out what the encoder still holds, so that the strip's offset and size are final when
    // they are read.
    return TIFFFlushData(tiff) == 1;
}

} // namespace

QByteArray encodeBilevelStrip(const QImage& darkSet, int compression)
{
    if (darkSet.isNull() || darkSet.format() != QImage::Format_Mono)
        return {};
    MemoryFile file;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, logEncoderError, nullptr);
    TIFF* tiff = TIFFClientOpenExt("memory", "w", &file, readMemory, writeMemory, seekMemory, closeMemory,
        sizeOfMemory, mapNothing, unmapNothing, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return {};
    QByteArray strip;
    try {
        if (encodeRows(tiff, darkSet, compression)) {
            uint64_t* offsets = nullptr;
            uint64_t* counts = nullptr;
            if (TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets)
                && TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) && offsets && counts
                && offsets[0] + counts[0] <= uint64_t(file.bytes.size()))
                strip = file.bytes.mid(int(offsets[0]), int(counts[0]));
        }
    } catch (const std::bad_alloc&) {
        strip.clear();
    }
    // Reached after a failed encoding too. Closing may still call back into file, which therefore
    // has to outlive tiff; strip is a copy of its own.
    TIFFClose(tiff);
    return strip;
}

} // namespace VelorScan
