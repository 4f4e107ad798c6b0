// SPDX-License-Identifier: LGPL-2.1-or-later
#include "processing/emptypagevalidator_p.h"

#include "processing/processinglog_p.h"

#include <QFuture>
#include <QList>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace VelorScan {

namespace {

inline int grey(uint r, uint g, uint b) { return int((r * 11 + g * 16 + b * 5) >> 5); }

// Readers of one row; each task makes its own, so a reader may keep per-task tables.
template <int N>
struct RowReader
{
    RowReader(const QImage& image, int threshold)
        : image(image)
        , threshold(threshold)
    { }
    int count(const uchar*, int y, int width) const
    {
        int n = 0;
        for (int x = 0; x < width; ++x)
            n += qGray(image.pixel(x, y)) < threshold;
        return n;
    }
    const QImage& image;
    const int threshold;
};

// The set bits of n bytes.
inline __attribute__((always_inline)) int countOnesPortable(const uchar* bytes, int n)
{
    int ones = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes + i, sizeof word);
        ones += __builtin_popcountll(word);
    }
    for (; i < n; ++i)
        ones += __builtin_popcount(bytes[i]);
    return ones;
}

#if defined(__x86_64__) && !defined(__POPCNT__)
// Without the processor's own instruction the compiler counts bits by shifts and masks, four
// times slower than a 1-bit page comes from memory; the instruction is there on nearly every
// machine, and looked for once.
__attribute__((target("popcnt"))) int countOnesInstruction(const uchar* bytes, int n)
{
    return countOnesPortable(bytes, n);
}

int countOnes(const uchar* bytes, int n)
{
    static const bool instruction = __builtin_cpu_supports("popcnt");
    return instruction ? countOnesInstruction(bytes, n) : countOnesPortable(bytes, n);
}
#else
int countOnes(const uchar* bytes, int n) { return countOnesPortable(bytes, n); }
#endif

// 1-bit rows: a set bit is grey 0, a clear bit grey 255, so the count is the number of set
// bits (or of clear bits) depending on the threshold.
template <bool MsbFirst>
struct BitRowReader
{
    BitRowReader(const QImage&, int threshold)
        : setIsDark(0 < threshold)
        , clearIsDark(255 < threshold)
    { }
    int count(const uchar* line, int, int width) const
    {
        if (!setIsDark && !clearIsDark)
            return 0;
        const int fullBytes = width / 8;
        int ones = countOnes(line, fullBytes);
        const int rest = width % 8;
        if (rest) {
            const uint mask = MsbFirst ? (0xffu << (8 - rest)) & 0xffu : (1u << rest) - 1;
            ones += __builtin_popcount(line[fullBytes] & mask);
        }
        return (setIsDark ? ones : 0) + (clearIsDark ? width - ones : 0);
    }
    const bool setIsDark;
    const bool clearIsDark;
};

template <>
struct RowReader<BlackCountMono> : BitRowReader<true>
{
    using BitRowReader::BitRowReader;
};

template <>
struct RowReader<BlackCountMonoLSB> : BitRowReader<false>
{
    using BitRowReader::BitRowReader;
};

template <>
struct RowReader<BlackCountIndexed8>
{
    RowReader(const QImage& image, int threshold)
    {
        // Indices beyond the table read as black, as QImage::pixel gives them.
        const QVector<QRgb> table = image.colorTable();
        for (int i = 0; i < 256; ++i)
            dark[i] = (i < table.size() ? qGray(table.at(i)) : 0) < threshold;
    }
    int count(const uchar* line, int, int width) const
    {
        int n = 0;
        for (int x = 0; x < width; ++x)
            n += dark[line[x]];
        return n;
    }
    quint8 dark[256];
};

// 32-bit words 0xAARRGGBB; the alpha byte is ignored.
struct Rgb32RowReader
{
    Rgb32RowReader(const QImage&, int threshold)
        : threshold(threshold)
    { }
    int count(const uchar* line, int, int width) const
    {
        const quint32* p = reinterpret_cast<const quint32*>(line);
        int n = 0;
        int x = 0;
#ifdef __SSE2__
        // Four pixels at a time: the weighted channels are summed by two multiply-adds, and
        // grey < threshold is tested as 32 * grey-sum < 32 * threshold.
        const __m128i zero = _mm_setzero_si128();
        const __m128i weights = _mm_setr_epi16(5, 16, 11, 0, 5, 16, 11, 0);
        const __m128i ones = _mm_set1_epi16(1);
        const __m128i limit = _mm_set1_epi32(qBound(-1, threshold, 256) * 32);
        __m128i lanes = zero;
        for (; x + 4 <= width; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
            const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights);
            const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights);
            const __m128i sums = _mm_madd_epi16(_mm_packs_epi32(low, high), ones);
            lanes = _mm_sub_epi32(lanes, _mm_cmplt_epi32(sums, limit));
        }
        lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2)));
        lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 3, 0, 1)));
        n += _mm_cvtsi128_si32(lanes);
#endif
        for (; x < width; ++x) {
            const quint32 v = p[x];
            n += grey((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff) < threshold;
        }
        return n;
    }
    const int threshold;
};

template <>
struct RowReader<BlackCountRGB32> : Rgb32RowReader
{
    using Rgb32RowReader::Rgb32RowReader;
};

template <>
struct RowReader<BlackCountARGB32> : Rgb32RowReader
{
    using Rgb32RowReader::Rgb32RowReader;
};

// Bytes per pixel and the places of red, green and blue.
template <int Step, int R, int G, int B>
struct ByteRowReader
{
    ByteRowReader(const QImage&, int threshold)
        : threshold(threshold)
    { }
    int count(const uchar* line, int, int width) const
    {
        int n = 0;
        for (int x = 0; x < width; ++x) {
            const uchar* p = line + x * Step;
            n += grey(p[R], p[G], p[B]) < threshold;
        }
        return n;
    }
    const int threshold;
};

template <>
struct RowReader<BlackCountRGB888> : ByteRowReader<3, 0, 1, 2>
{
    using ByteRowReader::ByteRowReader;
};

template <>
struct RowReader<BlackCountRGBA8888> : ByteRowReader<4, 0, 1, 2>
{
    using ByteRowReader::ByteRowReader;
};

template <>
struct RowReader<BlackCountBGR888> : ByteRowReader<3, 2, 1, 0>
{
    using ByteRowReader::ByteRowReader;
};

template <>
struct RowReader<BlackCountGrayscale8>
{
    RowReader(const QImage&, int threshold)
        : threshold(threshold)
    { }
    int count(const uchar* line, int, int width) const
    {
        if (threshold <= 0)
            return 0;
        if (threshold > 255)
            return width;
        int n = 0;
        int x = 0;
#ifdef __SSE2__
        // A byte is dark when min(byte, threshold - 1) is the byte itself; the matches are
        // summed in byte lanes for at most 255 blocks, then added up by a sum of differences.
        const __m128i limit = _mm_set1_epi8(char(threshold - 1));
        while (x + 16 <= width) {
            const int blocks = qMin((width - x) / 16, 255);
            __m128i lanes = _mm_setzero_si128();
            for (int k = 0; k < blocks; ++k, x += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
                lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_min_epu8(v, limit), v));
            }
            const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
            n += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
        }
#endif
        for (; x < width; ++x)
            n += line[x] < threshold;
        return n;
    }
    const int threshold;
};

const char rangeMessage[] = "EmptyPageValidator::Values must be in range [0.0 ... 1.0]";

bool inOpenUnitRange(double value) { return value > 0.0 && value < 1.0; }

} // namespace

template <int N>
double countBlackPixelsTemplateWithEarlyExit(const QImage& image, int threshold, int maxCount)
{
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0)
        return 0.0;
    const qsizetype stride = image.bytesPerLine();
    const uchar* pixels = image.constBits();
    // A task pays for itself only over a few megabytes of rows: on a 1-bit or grey A4 page,
    // handing out and waiting for one task per core costs more than the count.
    constexpr qint64 bytesPerTask = qint64(4) << 20;
    const qint64 bytes = qint64(stride) * height;
    const int tasks = int(qBound<qint64>(1, bytes / bytesPerTask, qMax(1, QThread::idealThreadCount())));
    // 64 bits: a 1-bit page may hold more dark pixels than an int counts.
    std::atomic<qint64> counter { 0 };

    // The rows are read in blocks of about 64 KiB, in the order of their bit-reversed numbers
    // (every other half, quarter, eighth, ... of the page in turn), dealt out to the tasks one by
    // one: a printed page passes the limit after about as many rows as its share of dark pixels
    // asks for, wherever the print lies, instead of after reading its white top margin first.
    const int blockRows = int(qBound<qint64>(1, (qint64(64) << 10) / qMax<qsizetype>(1, stride), height));
    const int blocks = (height + blockRows - 1) / blockRows;
    int bits = 0;
    while ((1 << bits) < blocks)
        ++bits;
    std::vector<int> order;
    order.reserve(std::size_t(blocks));
    for (int slot = 0; slot < (1 << bits); ++slot) {
        int block = 0;
        for (int b = 0; b < bits; ++b)
            block |= ((slot >> b) & 1) << (bits - 1 - b);
        if (block < blocks)
            order.push_back(block);
    }
    const auto countRows = [&](int i) {
        const RowReader<N> reader(image, threshold);
        for (std::size_t k = std::size_t(i); k < order.size(); k += std::size_t(tasks)) {
            const int last = qMin(height, (order[k] + 1) * blockRows);
            for (int y = order[k] * blockRows; y < last; ++y) {
                const int dark = reader.count(pixels + y * stride, y, width);
                // The limit is tested between rows only: the counter is touched once a row.
                if (counter.fetch_add(dark, std::memory_order_relaxed) + dark > maxCount)
                    return;
            }
        }
    };
    // The calling thread counts the first part itself instead of waiting idle.
    QList<QFuture<void>> futures;
    futures.reserve(tasks - 1);
    for (int i = 1; i < tasks; ++i)
        futures.append(QtConcurrent::run([&countRows, i] { countRows(i); }));
    countRows(0);
    for (QFuture<void>& future : futures)
        future.waitForFinished();
    return double(counter.load()) / (double(width) * double(height));
}

template double countBlackPixelsTemplateWithEarlyExit<BlackCountMono>(const QImage&, int, int);
template double countBlackPixelsTemplateWithEarlyExit<BlackCountMonoLSB>(const QImage&, int, int);
template double countBlackPixelsTemplateWithEarlyExit<BlackCountIndexed8>(const QImage&, int, int);
template double countBlackPixelsTemplateWithEarlyExit<BlackCountRGB32>(const QImage&, int, int);
template double countBlackPixelsTemplateWithEarlyExit<BlackCountARGB32>(const QImage&, int, int);
template double countBlackPixelsTemplateWithEarlyExit<BlackCountRGB888>(const QImage&, int, int);
template double countBlackPixelsTemplateWithEarlyExit<BlackCountRGBA8888>(const QImage&, int, int);
template double countBlackPixelsTemplateWithEarlyExit<BlackCountGrayscale8>(const QImage&, int, int);
template double countBlackPixelsTemplateWithEarlyExit<BlackCountBGR888>(const QImage&, int, int);
template double countBlackPixelsTemplateWithEarlyExit<BlackCountAnyFormat>(const QImage&, int, int);

EmptyPageValidator::EmptyPageValidator()
    : d(std::make_unique<EmptyPageValidatorData>())
{ }

EmptyPageValidator::EmptyPageValidator(const EmptyPageValidatorData& data)
    : d(std::make_unique<EmptyPageValidatorData>(data))
{ }

EmptyPageValidator::~EmptyPageValidator() = default;

double EmptyPageValidator::blackLevel() const { return d->blackLevel; }

double EmptyPageValidator::maxBlackRatio() const { return d->maxBlackRatio; }

int EmptyPageValidator::dpi() const { return d->dpi; }

void EmptyPageValidator::setBlackLevel(double value)
{
    if (!inOpenUnitRange(value)) {
        qCCritical(VelorScan::processingLog) << rangeMessage;
        return;
    }
    d->blackLevel = value;
}

void EmptyPageValidator::setMaxBlackRatio(double value)
{
    if (!inOpenUnitRange(value)) {
        qCCritical(VelorScan::processingLog) << rangeMessage;
        return;
    }
    d->maxBlackRatio = value;
}

void EmptyPageValidator::setDpi(int value) { d->dpi = value; }

bool EmptyPageValidator::isEmpty(const QImage& image) const
{
    double ratio = 0;
    return isEmpty(image, &ratio);
}

bool EmptyPageValidator::isEmpty(const QImage& image, double* blackRatio) const
{
    *blackRatio = image.isNull() ? 0.0 : blackPixelRatio(image);
    return image.isNull() || d->maxBlackRatio > *blackRatio;
}

double EmptyPageValidator::blackPixelRatio(const QImage& image) const
{
    const int threshold = int(std::trunc(255.0 * d->blackLevel));
    const double limit
        = std::trunc(double(image.width()) * (double(image.height()) * d->maxBlackRatio) + 5.0);
    const int maxCount = int(qBound(-1.0, limit, double(std::numeric_limits<int>::max())));
    switch (image.format()) {
    case QImage::Format_Mono:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountMono>(image, threshold, maxCount);
    case QImage::Format_MonoLSB:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountMonoLSB>(image, threshold, maxCount);
    case QImage::Format_Indexed8:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountIndexed8>(image, threshold, maxCount);
    case QImage::Format_RGB32:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountRGB32>(image, threshold, maxCount);
    case QImage::Format_ARGB32:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountARGB32>(image, threshold, maxCount);
    case QImage::Format_RGB888:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountRGB888>(image, threshold, maxCount);
    case QImage::Format_RGBA8888:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountRGBA8888>(image, threshold, maxCount);
    case QImage::Format_Grayscale8:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountGrayscale8>(image, threshold, maxCount);
    case QImage::Format_BGR888:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountBGR888>(image, threshold, maxCount);
    default:
        return countBlackPixelsTemplateWithEarlyExit<BlackCountAnyFormat>(image, threshold, maxCount);
    }
}

} // namespace VelorScan
