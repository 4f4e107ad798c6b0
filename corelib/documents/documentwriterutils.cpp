// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/documentwriterutils_p.h"

#include <KLocalizedString>
#include <QFileDevice>
#include <QImage>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace VelorScan {

namespace {

// 72 dots per inch: one pixel per PDF point.
constexpr int fallbackDotsPerMeter = 2835;

int usableAxis(int axis, int other)
{
    if (axis > 0)
        return axis;
    return other > 0 ? other : fallbackDotsPerMeter;
}

void rgb32ToRgb888Plain(const QRgb* pixels, uchar* out, int n)
{
    for (int x = 0; x < n; ++x, out += 3) {
        out[0] = uchar(qRed(pixels[x]));
        out[1] = uchar(qGreen(pixels[x]));
        out[2] = uchar(qBlue(pixels[x]));
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void rgb32ToRgb888Ssse3(const QRgb* pixels, uchar* out, int n)
{
    // Four pixels (B, G, R, A in memory) give twelve bytes R, G, B.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    // Each step stores 16 bytes and keeps 12; the next step or the rest writes over the other four,
    // so stop while the whole store still lies inside the row.
    for (; x + 6 <= n; x += 4, out += 12) {
        const __m128i bgra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bgra, order));
    }
    rgb32ToRgb888Plain(pixels + x, out, n - x);
}
#endif

} // namespace

void rgb32ToRgb888(const QRgb* pixels, uchar* out, int n)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        rgb32ToRgb888Ssse3(pixels, out, n);
        return;
    }
#endif
    rgb32ToRgb888Plain(pixels, out, n);
}

QString emptyImageErrorText() { return ki18n("The page image is empty").toString(); }

QString noFileErrorText() { return ki18n("No file specified for writing data").toString(); }

bool flushFileDevice(QFileDevice* file)
{
    const bool flushed = file->flush();
    return flushed && file->error() == QFileDevice::NoError;
}

bool writeAll(QFileDevice* file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file->write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString writeFailureReason(QFileDevice* file)
{
    if (file->error() == QFileDevice::NoError || file->errorString() == QLatin1String("Unknown error")) {
        // The rest of a short write goes out again, and a full disk now says so.
        file->flush();
    }
    return file->errorString();
}

int usableDotsPerMeterX(const QImage& image)
{
    return usableAxis(image.dotsPerMeterX(), image.dotsPerMeterY());
}

int usableDotsPerMeterY(const QImage& image)
{
    return usableAxis(image.dotsPerMeterY(), image.dotsPerMeterX());
}

} // namespace VelorScan
