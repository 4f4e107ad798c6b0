// SPDX-License-Identifier: LGPL-2.1-or-later
// Deskew and cut-out of the sheet at full resolution.
#include "processing/docdetector_p.h"

#include "runtime/largeimage_p.h"

#include <QPainter>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace scv;

namespace VelorScan {
namespace DocDetectorCut {

// Copies the sheet marked by four corners from a scanned page onto a white page, either where it
// lies or turned upright. rotateAndCutObject steers the work: a straight sheet goes directly to
// pasteInside, while a tilted one is cropped, turned by rotateWithWhiteFill and then pasted.
// Pixels and corners are rotated by separate routes, a painter in transformedFast and arithmetic
// in mapPoint, so both need the same angle and the size of the unrotated crop. The detector's
// fields are not touched; images, corners and offsets carry everything from step to step.
bool hasByteWhite(QImage::Format format)
{
    switch (format) {
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGB16:
        return true;
    // rotateWithWhiteFill whitens these formats through setPixel instead of filling bytes. An
    // indexed format must stay here: a byte of 0xff would be colour index 255, not white.
    default:
        return false;
    }
}

namespace {

// How a source pixel becomes a destination pixel, chosen once per paste.
enum class Copy {
    Raw, // the bytes: identical to the input
    RgbOpaque, // 32-bit RGB with the unused byte set
    PremultipliedToRgb,
    PremultipliedToArgb,
    PremultipliedToGrey,
    PerPixel, // QImage::pixel and QImage::setPixel
};

Copy copyKind(QImage::Format src, QImage::Format dst)
{
    if (src == dst) {
        switch (src) {
        case QImage::Format_RGB32:
            return Copy::RgbOpaque;
        case QImage::Format_ARGB32_Premultiplied:
            return Copy::PremultipliedToArgb;
        case QImage::Format_Mono:
        case QImage::Format_MonoLSB:
        case QImage::Format_Indexed8:
            return Copy::PerPixel;
        default:
            // Raw copying works in whole bytes per pixel, so a format whose pixel size is not a
            // multiple of eight bits takes the per-pixel route.
            return QImage::toPixelFormat(src).bitsPerPixel() % 8 == 0 ? Copy::Raw : Copy::PerPixel;
        }
    }
    // transformedFast may hand back premultiplied ARGB for a page of another format, while the
    // destination keeps the page's own. These pairs are converted directly; the remaining ones
    // fall through to PerPixel.
    if (src == QImage::Format_ARGB32_Premultiplied) {
        switch (dst) {
        case QImage::Format_RGB32:
            return Copy::PremultipliedToRgb;
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            return Copy::PremultipliedToArgb;
        case QImage::Format_Grayscale8:
            return Copy::PremultipliedToGrey;
        default:
            break;
        }
    }
    return Copy::PerPixel;
}

} // namespace

QImage transformedFast(const QImage& image, const QTransform& matrix)
{
    // The format Qt turns this one into for a rotation, learnt from a single pixel.
    QImage probe(1, 1, image.format());
    probe.fill(0);
    const QImage::Format format = probe.transformed(matrix).format();
    const bool painted = format != QImage::Format_Mono && format != QImage::Format_MonoLSB
        && format != QImage::Format_Indexed8 && format != QImage::Format_Invalid;
    // Cases that the painter route below does not handle go to Qt: null images, indexed or invalid
    // results, scaled device pixels, and matrices that neither rotate nor shear.
    if (image.isNull() || !painted || image.devicePixelRatio() != 1.0 || matrix.type() <= QTransform::TxScale)
        return image.transformed(matrix, Qt::FastTransformation);
    // Qt's own size of the result: the bounding box of the mapped image, moved to the origin.
    const QTransform mat = QImage::trueMatrix(matrix, image.width(), image.height());
    const QRect box
        = mat.map(QPolygonF(QRectF(0, 0, image.width(), image.height()))).boundingRect().toAlignedRect();
    if (box.width() == 0 || box.height() == 0)
        return QImage();
    QImage result = largeImage(box.width(), box.height(), format);
    if (result.isNull())
        return image.transformed(matrix, Qt::FastTransformation);
    // The turned image does not cover the corners of its bounding box, and the painter leaves
    // those pixels alone, so they have to be defined beforehand.
    std::memset(result.bits(), 0, static_cast<std::size_t>(result.sizeInBytes()));
    // Without the smooth transform hint each pixel drawn is taken from a single source pixel and
    // no colours are blended.
    QPainter painter(&result);
    painter.setTransform(mat);
    painter.drawImage(QPoint(0, 0), image);
    painter.end();
    result.setDotsPerMeterX(image.dotsPerMeterX());
    result.setDotsPerMeterY(image.dotsPerMeterY());
    return result;
}

// Changes only the pixels of dst that the quadrilateral lands on; the rest keep what the caller
// filled in. dst must have at least one row and one column, since the clamping needs a last index
// of 0 or more.
void pasteInside(const QImage& src, QImage& dst, const std::array<TPoint<double>, 4>& corners, double offsetX,
    double offsetY)
{
    const Copy kind = copyKind(src.format(), dst.format());
    const int bytes = src.depth() / 8;
    const int lastX = dst.width() - 1;
    const int lastY = dst.height() - 1;
    auto clampTo = [](double v, int last) { return std::clamp(static_cast<int>(v), 0, last); };
    forEachQuadrilateralSpan(corners, 0, src.width(), 0, src.height(), [&](int y, int x0, int x1) {
        const int ty = clampTo(y + offsetY, lastY);
        const uchar* s = src.constScanLine(y);
        uchar* t = dst.scanLine(ty);
        // Columns land in order, so a clamped column ends with the last pixel written to it.
        int x = x0;
        if (kind == Copy::Raw) {
            while (x < x1) {
                const double fx = x + offsetX;
                // The bound is strict, so a run has at least one column and stops before the last
                // one. With lastX 99, fx 95.5 and ten columns left, n is 4 and fills 95 to 98; the
                // other six are clamped to 99 one at a time, and the sixth stays.
                if (fx >= 0 && fx < lastX) {
                    // Whole run of columns that map one to one.
                    const int tx = static_cast<int>(fx);
                    const int n = std::min(x1 - x, lastX - tx);
                    std::memcpy(t + static_cast<std::size_t>(tx) * bytes,
                        s + static_cast<std::size_t>(x) * bytes, static_cast<std::size_t>(n) * bytes);
                    x += n;
                } else {
                    const int tx = clampTo(fx, lastX);
                    std::memcpy(t + static_cast<std::size_t>(tx) * bytes,
                        s + static_cast<std::size_t>(x) * bytes, static_cast<std::size_t>(bytes));
                    ++x;
                }
            }
            return;
        }
        // These views are dereferenced only by the kinds whose pixels are 32 bits wide; grey
        // output goes through t, and the per-pixel kind uses neither.
        const QRgb* s32 = reinterpret_cast<const QRgb*>(s);
        QRgb* t32 = reinterpret_cast<QRgb*>(t);
        for (; x < x1; ++x) {
            const int tx = clampTo(x + offsetX, lastX);
            switch (kind) {
            case Copy::RgbOpaque:
                t32[tx] = 0xff000000u | s32[x];
                break;
            case Copy::PremultipliedToRgb:
                t32[tx] = 0xff000000u | qUnpremultiply(s32[x]);
                break;
            case Copy::PremultipliedToArgb:
                t32[tx] = qUnpremultiply(s32[x]);
                break;
            case Copy::PremultipliedToGrey:
                t[tx] = static_cast<uchar>(qGray(qUnpremultiply(s32[x])));
                break;
            default:
                dst.setPixel(tx, ty, src.pixel(x, y));
                // setPixel works on the image rather than on this row pointer, so the pointers are
                // fetched again before the next column.
                t = dst.scanLine(ty);
                t32 = reinterpret_cast<QRgb*>(t);
                break;
            }
        }
    });
}

} // namespace DocDetectorCut
} // namespace VelorScan

using namespace VelorScan::DocDetectorCut;

// The casts drop the fraction toward zero: 12.9 becomes 12 and -0.9 becomes 0. The inline mapping
// in rotateWithWhiteFill repeats this truncation and has to change along with it.
QPoint DocDetector::Private::fromDPoint(const DPoint& point, double scale)
{
    return QPoint(static_cast<int>(point.x * scale), static_cast<int>(point.y * scale));
}

// Mirroring before and after the map reverses the turn: a matrix built from angle turns the point
// by -angle, about the top-right corner for a positive angle and the bottom-left for a negative
// one. With width 1000 and angle 0.1, (0, 0) goes to about (5.0, 99.8). The angle argument only
// picks the mirror axis, so mapping back takes the inverse matrix with the same angle. Below 1e-5
// in size the point stays as it is.
void DocDetector::Private::mapPoint(const QTransform& t, DPoint& point, int width, int height, double angle)
{
    if (angle >= 1e-5) {
        point.x = width - point.x;
        const QPointF r = t.map(QPointF(fromDPoint(point, 1.0)));
        point = { width - r.x(), r.y() };
    } else if (angle <= -1e-5) {
        point.y = height - point.y;
        const QPointF r = t.map(QPointF(fromDPoint(point, 1.0)));
        point = { r.x(), height - r.y() };
    }
}

// Replaces image with its rotated version and also returns it. offsetX and offsetY receive the
// position of the result's top-left pixel in mapPoint's coordinates: add them to go from a result
// pixel to a mapped point, subtract them for the reverse.
QImage DocDetector::Private::rotateWithWhiteFill(
    QImage& image, double angle, double& offsetX, double& offsetY)
{
    // Read before image is replaced, because the mirroring and the bounds below refer to the
    // unrotated size.
    const int w = image.width();
    const int h = image.height();
    QTransform t;
    t.rotateRadians(angle);
    QTransform tInv;
    tInv.rotateRadians(-angle);
    image = transformedFast(image, tInv);

    offsetX = 1000000;
    offsetY = 1000000;
    const DPoint corners[4]
        = { { 0, 0 }, { double(w - 1), 0 }, { double(w - 1), double(h - 1) }, { 0, double(h - 1) } };
    // The smallest mapped coordinates give the origin of the rotated box. For a 1000 by 500 image
    // and angle 0.1, the top-left corner gives x of about 5.0 and the top-right one y of about
    // 0.1.
    for (DPoint c : corners) {
        mapPoint(t, c, w, h, angle);
        offsetX = std::min(offsetX, c.x);
        offsetY = std::min(offsetY, c.y);
    }

    // Every pixel that does not come from inside the unrotated image, with half a pixel of
    // margin, becomes white. The point is mapped as mapPoint maps it, written out here so that
    // the arithmetic runs inline on scan lines.
    const double m11 = tInv.m11(), m12 = tInv.m12(), m21 = tInv.m21(), m22 = tInv.m22();
    const double tdx = tInv.dx(), tdy = tInv.dy();
    const bool plainMap = tInv.type() == QTransform::TxRotate || tInv.type() == QTransform::TxShear;
    const bool mirrorX = angle >= 1e-5;
    const bool mirrorY = angle <= -1e-5;
    // Together with the lower limit of 0.50001, a width of 1000 keeps mapped x from 0.50001 to
    // 998.49999.
    const double maxX = (w - 1.5) - 1e-5;
    const double maxY = (h - 1.5) - 1e-5;
    const bool direct = plainMap && hasByteWhite(image.format());
    const int bytes = image.depth() / 8;
    const int rw = image.width();
    // Without truncation the mapped point moves linearly along a row; where it lies more than
    // two pixels inside the bounds, truncating cannot take it out, and those pixels are skipped.
    auto untruncated = [&](double px, double py, double& ox, double& oy) {
        if (mirrorX) {
            const double fx = w - px;
            ox = w - (m11 * fx + m21 * py + tdx);
            oy = m12 * fx + m22 * py + tdy;
        } else {
            const double fy = h - py;
            ox = m11 * px + m21 * fy + tdx;
            oy = h - (m12 * px + m22 * fy + tdy);
        }
    };
    // Finds the columns of one row that need no test. Mapping columns 0 and 1 gives the start and
    // slope of both coordinates, and each clip narrows the range; from 0 to -1 means that there
    // are none.
    auto safeRange = [&](double py, int& from, int& to) {
        from = 0;
        to = -1;
        if (!plainMap || !(mirrorX || mirrorY))
            return;
        double ax, ay, bx, by;
        untruncated(offsetX, py, ax, ay);
        untruncated(offsetX + 1, py, bx, by);
        double lo = 0;
        double hi = rw - 1;
        // a + s * x within [low, high], for both coordinates.
        auto clip = [&](double a, double slope, double low, double high) {
            // The coordinate is constant along the row, so dividing by the slope is ruled out. If
            // it lies outside, hi becomes -1 and stays below lo, since later clips only lower hi
            // and raise lo.
            if (std::fabs(slope) < 1e-12) {
                if (a < low || a > high)
                    hi = -1;
                return;
            }
            double x0 = (low - a) / slope;
            double x1 = (high - a) / slope;
            if (x0 > x1)
                std::swap(x0, x1);
            lo = std::max(lo, x0);
            hi = std::min(hi, x1);
        };
        // Truncation shifts each input coordinate by less than 1, so a rotated coordinate moves by
        // less than 1.42, well within this margin.
        constexpr double margin = 2.5;
        clip(ax, bx - ax, 0.50001 + margin, maxX - margin);
        clip(ay, by - ay, 0.50001 + margin, maxY - margin);
        if (hi >= lo) {
            // Rounding goes inward, which can leave nothing: 3.2 to 3.8 becomes 4 to 3. The row
            // loop therefore checks the order before it skips.
            from = static_cast<int>(std::ceil(lo));
            to = static_cast<int>(std::floor(hi));
        }
    };
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = direct ? image.scanLine(y) : nullptr;
        const double py = y + offsetY;
        int safeFrom = 0;
        int safeTo = -1;
        safeRange(py, safeFrom, safeTo);
        for (int x = 0; x < rw; ++x) {
            if (x == safeFrom && safeTo >= safeFrom) {
                // The loop's own increment then moves on to the first column after the range.
                x = safeTo;
                continue;
            }
            const double px = x + offsetX;
            double ox = px;
            double oy = py;
            if (!plainMap && (mirrorX || mirrorY)) {
                DPoint p { px, py };
                mapPoint(tInv, p, w, h, angle);
                ox = p.x;
                oy = p.y;
            } else if (mirrorX) {
                // The mirrored value is truncated, not px itself, as in mapPoint: with w 1000 and
                // px 5.3 this gives 994, whereas truncating px first would give 995.
                const double fx = static_cast<int>(w - px);
                const double fy = static_cast<int>(py);
                ox = w - (m11 * fx + m21 * fy + tdx);
                oy = m12 * fx + m22 * fy + tdy;
            } else if (mirrorY) {
                const double fx = static_cast<int>(px);
                const double fy = static_cast<int>(h - py);
                ox = m11 * fx + m21 * fy + tdx;
                oy = h - (m12 * fx + m22 * fy + tdy);
            }
            if (ox < 0.50001 || oy < 0.50001 || ox > maxX || oy > maxY) {
                if (direct)
                    std::memset(
                        line + static_cast<std::size_t>(x) * bytes, 0xff, static_cast<std::size_t>(bytes));
                else
                    image.setPixel(x, y, 0xffffffffu);
            }
        }
    }
    return image;
}

// src and dst must be different images, because dst is replaced before src has been read. When the
// sheet is turned, corners is overwritten with positions in the rotated crop, so the caller can no
// longer use it as page coordinates.
void DocDetector::Private::rotateAndCutObject(
    const QImage& src, QImage& dst, double angle, double scale, int side, Corners& corners, bool rotate)
{
    Q_UNUSED(side)
    // Pages of colour indices (line art among them) are cut in 32-bit colour and return to
    // their format: copying a colour into an index would store nothing.
    if (src.format() == QImage::Format_Mono || src.format() == QImage::Format_MonoLSB
        || src.format() == QImage::Format_Indexed8) {
        const QImage colour
            = src.convertToFormat(src.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        QImage cut;
        rotateAndCutObject(colour, cut, angle, scale, side, corners, rotate);
        // Indexed8 is converted without the page's colour table, so the result's indices need not
        // match those of src; the one-bit formats are mapped onto the page's own colours.
        dst = src.format() == QImage::Format_Indexed8
            ? cut.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither)
            : cut.convertToFormat(src.format(), src.colorTable(), Qt::ThresholdDither);
        return;
    }
    const int W = src.width();
    const int H = src.height();
    // Corners may lie off the page, so the box is clamped to it. The far sides get one working
    // pixel extra: with scale 4, left corners at 12.7 and 8.3 and a right one at 990.2 give 8.3 to
    // 994.2, hence a crop from column 8 that is 985 wide.
    const double xMin = std::clamp(std::min(corners[0].x, corners[3].x), 0.0, W - 1.0);
    const double xMax = std::clamp(std::max(corners[1].x, corners[2].x) + scale, 0.0, W - 1.0);
    const double yMin = std::clamp(std::min(corners[0].y, corners[1].y), 0.0, H - 1.0);
    const double yMax = std::clamp(std::max(corners[2].y, corners[3].y) + scale, 0.0, H - 1.0);

    auto newWhitePage = [&src](int width, int height) {
        QImage page = VelorScan::largeImage(width, height, src.format());
        if (!src.colorTable().isEmpty())
            page.setColorTable(src.colorTable());
        page.fill(Qt::white);
        return page;
    };
    // The limit equals the one in mapPoint, below which corners would not move at all.
    if (std::fabs(angle) < 1e-5 || !rotate) {
        dst = newWhitePage(W, H);
        pasteInside(src, dst, corners, 0, 0);
        return;
    }

    // The sheet's box of the page, read where it lies: the rotation makes an image of its own.
    const int cropX = static_cast<int>(xMin);
    const int cropY = static_cast<int>(yMin);
    // This wraps the memory of src without copying, so src must outlive it and its line stride is
    // kept. The byte offset needs pixels of whole bytes, which holds because the one-bit formats
    // were converted above.
    QImage crop(src.constScanLine(cropY) + static_cast<std::size_t>(cropX) * (src.depth() / 8),
        static_cast<int>(xMax - xMin), static_cast<int>(yMax - yMin), src.bytesPerLine(), src.format());
    // Taken before the rotation replaces crop, since mapPoint needs the size the corners were
    // measured in.
    const int cw = crop.width();
    const int ch = crop.height();
    double rx = 0;
    double ry = 0;
    const QImage rotated = rotateWithWhiteFill(crop, angle, rx, ry);
    dst = newWhitePage(std::max(W, rotated.width()), std::max(H, rotated.height()));

    // The corners are taken into the crop first, then through the same rotation as its pixels.
    QTransform t;
    t.rotateRadians(angle);
    double minX = 1000000, minY = 1000000, maxX = -1000000, maxY = -1000000;
    for (DPoint& c : corners) {
        // The truncated origin is subtracted, the same one the crop starts at, so that corners and
        // pixels stay aligned.
        c.x -= static_cast<int>(xMin);
        c.y -= static_cast<int>(yMin);
        mapPoint(t, c, cw, ch, angle);
        c.x -= rx;
        c.y -= ry;
        minX = std::min(minX, c.x), minY = std::min(minY, c.y);
        maxX = std::max(maxX, c.x), maxY = std::max(maxY, c.y);
    }
    // The upright sheet goes where the tilted one began, moved only as far as keeps it on the page.
    const double offsetX = std::max(std::min(xMin - minX, dst.width() - 1 - maxX), -minX);
    const double offsetY = std::max(std::min(yMin - minY, dst.height() - 1 - maxY), -minY);
    pasteInside(rotated, dst, corners, offsetX, offsetY);
}
