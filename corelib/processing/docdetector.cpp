// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/docdetector.h>

#include "processing/docdetector_p.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

using namespace scv;

DocDetector::DocDetector()
    : DocDetector(VelorScan::DocDetectorData())
{ }

DocDetector::DocDetector(const VelorScan::DocDetectorData& data)
    : d(std::make_unique<Private>(data))
{ }

DocDetector::~DocDetector() = default;

bool DocDetector::cutDocument(const QImage& in, QImage& out) { return d->cutDocument(in, out); }

QVector<QPointF> DocDetector::corners() const { return d->foundCorners; }

double DocDetector::skewAngle() const { return d->foundAngle * 180.0 / M_PI; }

DocDetector::Private::Private(const VelorScan::DocDetectorData& data)
    : leftSearchDepth(data.leftSearchDepth)
    , rightSearchDepth(data.rightSearchDepth)
    , topSearchDepth(data.topSearchDepth)
    , bottomSearchDepth(data.bottomSearchDepth)
    , reserved(data.reserved)
    , maxAngle(data.maxAngle)
    , edgeThreshold(data.edgeThreshold)
    , rotate(data.rotate)
{ }

namespace {

inline int greyOf(int r, int g, int b) { return (11 * r + 16 * g + 5 * b) >> 5; }

} // namespace

// The grey value is computed per pixel: three multiplications are cheaper than a look-up in a
// table too large for any cache, and no program linking the library pays for such a table.
void DocDetector::Private::qImage2GrayImage(const QImage& in, IImage& grey)
{
    const int w = in.width();
    const int h = in.height();
    grey = IImage(w, h);
    switch (in.format()) {
    case QImage::Format_Grayscale8:
        for (int y = 0; y < h; ++y) {
            const uchar* s = in.constScanLine(y);
            int* g = grey.row(y);
            for (int x = 0; x < w; ++x)
                g[x] = s[x];
        }
        return;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
        const bool msb = in.format() == QImage::Format_Mono;
        for (int y = 0; y < h; ++y) {
            const uchar* s = in.constScanLine(y);
            int* g = grey.row(y);
            for (int x = 0; x < w; ++x) {
                const int bit = msb ? (s[x >> 3] >> (7 - (x & 7))) & 1 : (s[x >> 3] >> (x & 7)) & 1;
                g[x] = bit ? 0 : 255;
            }
        }
        return;
    }
    case QImage::Format_RGB888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888: {
        const int stride = in.depth() / 8;
        for (int y = 0; y < h; ++y) {
            const uchar* s = in.constScanLine(y);
            int* g = grey.row(y);
            for (int x = 0; x < w; ++x, s += stride)
                g[x] = greyOf(s[0], s[1], s[2]);
        }
        return;
    }
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_BGR888: {
        const int stride = in.depth() / 8;
        for (int y = 0; y < h; ++y) {
            const uchar* s = in.constScanLine(y);
            int* g = grey.row(y);
            for (int x = 0; x < w; ++x, s += stride)
                g[x] = greyOf(s[2], s[1], s[0]);
        }
        return;
    }
    default: {
        // The colour each pixel reads as, the same as QImage::pixel gives.
        const QImage argb = in.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y) {
            const QRgb* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            int* g = grey.row(y);
            for (int x = 0; x < w; ++x)
                g[x] = greyOf(qRed(s[x]), qGreen(s[x]), qBlue(s[x]));
        }
        return;
    }
    }
}

bool DocDetector::Private::hTrans(const IImage& map, int x0, int y0, int x1, int y1, double angleFrom,
    double angleTo, double angleStep, HoughLine& line, bool bestOnly, HoughLines& lines, bool checkRatio,
    int collectVotes)
{
    int pointCount = 0;
    if (!houghTransform(map, line, pointCount, angleFrom, angleTo, angleStep, x0, y0, x1, y1, lines, bestOnly,
            collectVotes))
        return false;
    if (pointCount > 0) {
        line.score = static_cast<double>(line.votes) / pointCount;
        if (!checkRatio || line.score >= 0.17)
            return true;
    }
    line.votes = 0;
    line.score = 0;
    return false;
}

bool DocDetector::Private::findLine(const IImage& mapIntegral, int x0, int y0, int x1, int y1,
    const IImage& histY, const IImage& histX, const IImage& map, double angleFrom, double angleTo,
    double angleStep, bool vertical, bool leftSide, bool topSide, double angleFrom2, double angleTo2,
    double angleStep2, HoughLine& line, bool& empty, double maxDispersion, double frac, double minPerColumn,
    double minPerRow, double minFill, double maxDensity)
{
    // The outer part of the window, toward the border the search started from.
    const float f = static_cast<float>(frac);
    int ox0 = x0, oy0 = y0, ox1 = x1, oy1 = y1;
    if (vertical) {
        if (leftSide)
            ox1 = static_cast<int>(static_cast<float>(x1 - x0) * f + x0);
        else
            ox0 = static_cast<int>((x1 - x0) * (1 - f) + x0);
    } else {
        if (topSide)
            oy1 = static_cast<int>(static_cast<float>(y1 - y0) * f + y0);
        else
            oy0 = static_cast<int>((y1 - y0) * (1 - f) + y0);
    }
    const double pixels = static_cast<double>(ox1 - ox0 + 1) * (oy1 - oy0 + 1);
    empty = integralBoxSum(ox0, oy0, ox1, oy1, mapIntegral, 255) / pixels <= maxDensity;

    if (!isLineBand(histY, histX, vertical, x0, y0, x1, y1, maxDispersion, minPerColumn, minPerRow, minFill))
        return false;
    HoughLine candidate;
    HoughLines scratch;
    if (!hTrans(map, x0, y0, x1, y1, angleFrom, angleTo, angleStep, candidate, true, scratch, true, 0)) {
        if (!vertical)
            return false;
        candidate = HoughLine();
        if (!hTrans(map, x0, y0, x1, y1, angleFrom2, angleTo2, angleStep2, candidate, true, scratch, true, 0))
            return false;
    }
    if (line.votes < candidate.votes)
        line = candidate;
    return true;
}

bool DocDetector::Private::isSingleLine(
    const IImage& edges, const HoughLine& line, int dx, int dy, int wx, int wy)
{
    const int w = edges.width;
    const int h = edges.height;
    DLine s;
    houghLineToSegment(line, w, h, s);
    const Corners strip { DPoint { s.x0 + dx, s.y0 + dy }, DPoint { s.x1 + dx, s.y1 + dy },
        DPoint { s.x1 + dx + wx, s.y1 + dy + wy }, DPoint { s.x0 + dx + wx, s.y0 + dy + wy } };
    double minX = strip[0].x, maxX = strip[0].x, minY = strip[0].y, maxY = strip[0].y;
    for (const DPoint& p : strip) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const int xFrom = std::max(0, static_cast<int>(std::min(minX, double(w))));
    const int xTo = std::max(0, static_cast<int>(std::min(maxX, double(w))));
    const int yFrom = std::max(0, static_cast<int>(std::min(minY, double(h))));
    const int yTo = std::max(0, static_cast<int>(std::min(maxY, double(h))));
    long inside = 0;
    long set = 0;
    forEachQuadrilateralSpan(strip, xFrom, xTo, yFrom, yTo, [&](int y, int x0, int x1) {
        const int* row = edges.row(y);
        inside += x1 - x0;
        for (int x = x0; x < x1; ++x)
            set += row[x] != 0;
    });
    if (set == 0)
        return true;
    return static_cast<double>(set) / inside <= 0.017;
}

bool DocDetector::Private::isEmptyY(int w, int h, const IImage& table, int y, int x0, int x1)
{
    if (y < 0 || y > h - 1)
        return true;
    return static_cast<double>(integralBoxSum(x0, y, x1, y, table, 255)) / w < 0.01;
}

bool DocDetector::Private::isEmptyX(int w, int h, const IImage& table, int x, int y0, int y1)
{
    if (x < 0 || x > w - 1)
        return false;
    return static_cast<double>(integralBoxSum(x, y0, x, y1, table, 255)) / h < 0.01;
}

int DocDetector::Private::findEmptyY(
    int w, int h, const IImage& table, int start, int step, int count, int x0, int x1, bool wantEmpty)
{
    if (count < 1)
        return -1;
    for (int i = 0, y = start; i < count; ++i, y += step)
        if (isEmptyY(w, h, table, y, x0, x1) == wantEmpty)
            return y;
    return -1;
}

int DocDetector::Private::findEmptyX(
    int w, int h, const IImage& table, int start, int step, int count, int y0, int y1, bool wantEmpty)
{
    if (count < 1)
        return -1;
    for (int i = 0, x = start; i < count; ++i, x += step)
        if (isEmptyX(w, h, table, x, y0, y1) == wantEmpty)
            return x;
    return -1;
}

namespace {

int findAlong(DocDetector::Private& p, int w, int h, const IImage& table, const IPoint& p0, const IPoint& p1,
    bool vertical, bool forward, int xMin, int xMax, int yMin, int yMax, bool wantEmpty)
{
    if (vertical) {
        const int y0 = std::clamp(yMin, 0, h - 1);
        const int y1 = std::clamp(yMax, 0, h - 1);
        return p.findEmptyX(
            w, h, table, forward ? p0.x : p1.x, forward ? 1 : -1, p1.x - p0.x, y0, y1, wantEmpty);
    }
    const int x0 = std::clamp(xMin, 0, w - 1);
    const int x1 = std::clamp(xMax, 0, w - 1);
    return p.findEmptyY(w, h, table, forward ? p0.y : p1.y, forward ? 1 : -1, p1.y - p0.y, x0, x1, wantEmpty);
}

} // namespace

int DocDetector::Private::findNotEmpty(int w, int h, const IImage& table, const IPoint& p0, const IPoint& p1,
    bool vertical, bool forward, int xMin, int xMax, int yMin, int yMax)
{
    return findAlong(*this, w, h, table, p0, p1, vertical, forward, xMin, xMax, yMin, yMax, false);
}

int DocDetector::Private::findEmpty(int w, int h, const IImage& table, const IPoint& p0, const IPoint& p1,
    bool vertical, bool forward, int xMin, int xMax, int yMin, int yMax)
{
    return findAlong(*this, w, h, table, p0, p1, vertical, forward, xMin, xMax, yMin, yMax, true);
}

bool DocDetector::Private::isEmptyArea(int w, int h, const IImage& table, const IPoint& p0, const IPoint& p1)
{
    if (p0.x < 0 || p0.y < 0 || p1.x < 0 || p1.y < 0 || p0.x >= w || p1.x >= w || p0.y >= h || p1.y >= h)
        return true;
    const double pixels = static_cast<double>(p1.x - p0.x + 1) * (p1.y - p0.y + 1);
    return integralBoxSum(p0.x, p0.y, p1.x, p1.y, table, 255) / pixels < 0.015;
}

bool DocDetector::Private::scanLine(const IImage& edges, const IImage& edgesIntegral,
    const IImage& mapIntegral, const IImage& histY, const IImage& histX, const IImage& map, IPoint& p0,
    IPoint& p1, int stepX, int stepY, int xMin, int xMax, int yMin, int yMax, int maxSteps, double angleFrom,
    double angleTo, double angleStep, bool vertical, bool leftSide, bool topSide, double angleFrom2,
    double angleTo2, double angleStep2, HoughLine& line, bool checkSingle, int dx, int dy, int wx, int wy,
    double maxDispersion, double frac, double minPerColumn, double minPerRow, double minFill,
    double maxDensity)
{
    const int w = edges.width;
    const int h = edges.height;
    IPoint u0 = p0;
    IPoint u1 = p1;
    auto inside = [&] { return p0.x > xMin && p0.y > yMin && p1.x < xMax && p1.y < yMax; };
    auto step = [&] {
        p0.x += stepX;
        p0.y += stepY;
        p1.x += stepX;
        p1.y += stepY;
        u0.x = std::min(u0.x, p0.x);
        u0.y = std::min(u0.y, p0.y);
        u1.x = std::max(u1.x, p1.x);
        u1.y = std::max(u1.y, p1.y);
    };
    auto find = [&](bool& empty) {
        return findLine(mapIntegral, p0.x, p0.y, p1.x, p1.y, histY, histX, map, angleFrom, angleTo, angleStep,
            vertical, leftSide, topSide, angleFrom2, angleTo2, angleStep2, line, empty, maxDispersion, frac,
            minPerColumn, minPerRow, minFill, maxDensity);
    };
    auto setBoundary = [&](int r) {
        if (vertical)
            line.boundary = { double(r), 0.0, double(r), double(h - 1) };
        else
            line.boundary = { 0.0, double(r), double(w - 1), double(r) };
    };
    enum class Next { SingleTest, Boundary, Fallback };
    Next next = Next::Fallback;

    if (inside()) {
        for (;;) {
            bool empty = true;
            int i = 0;
            bool decided = false;
            if (maxSteps > 0 && inside()) {
                bool found = find(empty);
                bool trackingEnded = false;
                while (found) {
                    step();
                    ++i;
                    if (i == maxSteps || !inside()) {
                        trackingEnded = true;
                        break;
                    }
                    found = find(empty);
                }
                if (trackingEnded) {
                    next = Next::SingleTest;
                    decided = true;
                } else if (checkSingle && i > 0) {
                    next = Next::SingleTest;
                    decided = true;
                } else if (!empty || i > 0) {
                    next = checkSingle ? Next::Fallback : Next::Boundary;
                    decided = true;
                }
            }
            if (decided)
                break;
            step();
            if (!inside()) {
                next = Next::Fallback;
                break;
            }
        }
    }

    // The Hough cells are a quarter degree wide and a window sees a short piece of its edge:
    // the line found is fitted to the map's pixels along its whole length.
    if (line.votes > 0)
        refineLine(map, line, vertical);
    if (next == Next::SingleTest) {
        if (checkSingle) {
            if (!isSingleLine(edges, line, dx, dy, wx, wy))
                line.votes = 0;
            next = Next::Fallback;
        } else {
            next = Next::Boundary;
        }
    }
    const bool forward = leftSide || topSide;
    const int r = findNotEmpty(w, h, edgesIntegral, u0, u1, vertical, forward, xMin, xMax, yMin, yMax);
    if (next == Next::Boundary && r >= 0) {
        if (vertical)
            setBoundary(w - r > 2 ? r : w - 1);
        else
            setBoundary(h - r > 2 ? r : h - 1);
        return true;
    }
    if (r >= 0) {
        setBoundary(r);
        return true;
    }
    if (vertical)
        setBoundary(leftSide ? u0.x : u1.x);
    else
        setBoundary(topSide ? u0.y : u1.y);
    return false;
}

double DocDetector::Private::rotationAngle(const DLine& s, int side)
{
    double result = 0;
    if (side == 0 || side == 1) {
        if (s.x0 != s.x1) {
            const double a = std::atan((s.y0 - s.y1) / (s.x0 - s.x1));
            result = a > 0 ? a - M_PI / 2 : a + M_PI / 2;
        }
    } else if (side == 2 || side == 3) {
        result = s.x0 == s.x1 ? M_PI / 2 : std::atan((s.y0 - s.y1) / (s.x0 - s.x1));
    }
    return std::fabs(result) <= 1e-5 ? 0 : result;
}

// The scanner's frame is parallel to the glass to within a tenth of a degree.
static constexpr double uprightTolerance = 0.1 * M_PI / 180;

bool DocDetector::Private::isFrameCandidate(const HoughLine& line, int side, int w, int h)
{
    DLine s;
    houghLineToSegment(line, w, h, s);
    const double x = (s.x0 + s.x1) / 2;
    const double y = (s.y0 + s.y1) / 2;
    const double near = 0.05;
    const bool atBorder = side == 0 ? x <= near * w
        : side == 1                 ? x >= (1 - near) * w
        : side == 2                 ? y <= near * h
                                    : y >= (1 - near) * h;
    if (!atBorder)
        return false;
    return std::fabs(std::sin(2 * line.theta)) < std::sin(2 * uprightTolerance);
}

void DocDetector::Private::refineLine(const IImage& map, HoughLine& line, bool vertical)
{
    const int w = map.width;
    const int h = map.height;
    // First a coarse Hough transform over a corridor along the whole line, since the window that
    // found it saw only a short piece: wide rho bins, so that a thick edge does not favour the
    // slope at which its thickness falls into one bin.
    constexpr double corridor = 16;
    constexpr int steps = 20;
    constexpr double coarseStep = 0.1 * M_PI / 180;
    constexpr double binWidth = 3;
    const double s0 = std::sin(line.theta);
    const double c0 = std::cos(line.theta);
    std::vector<IPoint> points;
    for (int y = 0; y < h; ++y) {
        const int* row = map.row(y);
        int from = 0;
        int to = w;
        if (vertical && std::fabs(c0) > 1e-6) {
            const double x = (line.rho - y * s0) / c0;
            const double spread = corridor / std::fabs(c0);
            from = std::max(0, static_cast<int>(std::floor(x - spread)));
            to = std::min(w, static_cast<int>(std::ceil(x + spread)) + 1);
        }
        for (int x = from; x < to; ++x)
            if (row[x] != 0 && std::fabs(x * c0 + y * s0 - line.rho) <= corridor)
                points.push_back({ x, y });
    }
    if (points.size() < 20)
        return;
    constexpr int bins = 64;
    std::vector<int> votes(bins);
    int bestVotes = 0;
    double rho = line.rho;
    double theta = line.theta;
    for (int k = -steps; k <= steps; ++k) {
        const double t = line.theta + k * coarseStep;
        const double c = std::cos(t);
        const double s = std::sin(t);
        std::fill(votes.begin(), votes.end(), 0);
        for (const IPoint& p : points) {
            const int bin
                = static_cast<int>(std::floor((p.x * c + p.y * s - line.rho) / binWidth)) + bins / 2;
            if (bin < 0 || bin >= bins)
                continue;
            if (++votes[bin] > bestVotes) {
                bestVotes = votes[bin];
                theta = t;
                rho = line.rho + (bin - bins / 2 + 0.5) * binWidth;
            }
        }
    }

    // Then least-squares fits of the edge's middle, row by row (column by column), in a band
    // around the previous estimate: three pixels, then two.
    const double coarseTheta = theta;
    for (int band : { 3, 2 }) {
        const double s = std::sin(theta);
        const double c = std::cos(theta);
        if (vertical ? std::fabs(c) < 1e-6 : std::fabs(s) < 1e-6)
            break;
        double n = 0, su = 0, sv = 0, suu = 0, suv = 0;
        const int length = vertical ? h : w;
        for (int u = 0; u < length; ++u) {
            const double v = vertical ? (rho - u * s) / c : (rho - u * c) / s;
            const int centre = static_cast<int>(std::lround(v));
            int hits = 0;
            double sum = 0;
            for (int k = centre - band; k <= centre + band; ++k) {
                if (k < 0 || k >= (vertical ? w : h))
                    continue;
                if ((vertical ? map.at(k, u) : map.at(u, k)) != 0) {
                    ++hits;
                    sum += k;
                }
            }
            // A row crossed by another edge along its length tells nothing about this one.
            if (hits == 0 || hits > 4)
                continue;
            const double mean = sum / hits;
            n += 1;
            su += u;
            sv += mean;
            suu += double(u) * u;
            suv += u * mean;
        }
        const double det = n * suu - su * su;
        if (n < 20 || det <= 0)
            break;
        const double b = (n * suv - su * sv) / det;
        const double a = (sv - b * su) / n;
        const double norm = std::sqrt(1 + b * b);
        double fitTheta = vertical ? std::atan2(-b, 1.0) : std::atan2(1.0, -b);
        double fitRho = a / norm;
        if (fitTheta < 0) {
            fitTheta += M_PI;
            fitRho = -fitRho;
        }
        double difference = std::fabs(fitTheta - coarseTheta);
        difference = std::min(difference, M_PI - difference);
        if (difference > 5 * coarseStep)
            break;
        rho = fitRho;
        theta = fitTheta;
    }
    line.rho = rho;
    line.theta = theta;
}

bool DocDetector::Private::hasLidInFront(
    const IImage& grey, const HoughLine& line, int side, int m, int threshold)
{
    const int w = grey.width;
    const int h = grey.height;
    DLine s;
    houghLineToSegment(line, w, h, s);
    const int d = std::max(3, m / 2);
    // Front is toward the border the search started from.
    const int fx = side == 0 ? -d : (side == 1 ? d : 0);
    const int fy = side == 2 ? -d : (side == 3 ? d : 0);
    const double length = std::hypot(s.x1 - s.x0, s.y1 - s.y0);
    const int samples = std::max(2, static_cast<int>(length / 4));
    long front = 0;
    long behind = 0;
    int count = 0;
    for (int i = 0; i <= samples; ++i) {
        const int x = static_cast<int>(std::lround(s.x0 + (s.x1 - s.x0) * i / samples));
        const int y = static_cast<int>(std::lround(s.y0 + (s.y1 - s.y0) * i / samples));
        const int ax = x + fx, ay = y + fy, bx = x - fx, by = y - fy;
        if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax >= w || bx >= w || ay >= h || by >= h)
            continue;
        front += grey.at(ax, ay);
        behind += grey.at(bx, by);
        ++count;
    }
    // With no pixel on both sides (a line at the border) there is nothing to hold against it.
    if (count == 0)
        return true;
    // A Sobel response of threshold is a step of a quarter of it in grey.
    return static_cast<double>(behind - front) / count >= threshold / 4.0;
}

bool DocDetector::Private::isAtBoundary(const HoughLine& line, int side, int m, int w, int h)
{
    if (line.boundary.x0 < 0)
        return true;
    DLine s;
    houghLineToSegment(line, w, h, s);
    switch (side) {
    case 0:
        return std::fabs(std::min(s.x0, s.x1) - line.boundary.x0) <= m;
    case 1:
        return std::fabs(std::max(s.x0, s.x1) - line.boundary.x0) <= m;
    case 2:
        return std::fabs(std::min(s.y0, s.y1) - line.boundary.y0) <= m;
    default:
        return std::fabs(std::max(s.y0, s.y1) - line.boundary.y0) <= m;
    }
}

DocDetector::Private::Geometry DocDetector::Private::geometry(const QSize& page) const
{
    Geometry g;
    g.scale = (page.width() + page.height()) / 2000.0;
    if (g.scale <= 1.0) {
        g.scale = 1.0;
        g.width = page.width();
        g.height = page.height();
    } else {
        // As QImage::scaled keeps the aspect ratio within the truncated size.
        const QSize reduced = page.scaled(static_cast<int>(page.width() / g.scale),
            static_cast<int>(page.height() / g.scale), Qt::KeepAspectRatio);
        g.width = reduced.width();
        g.height = reduced.height();
    }
    g.margin = static_cast<int>(std::max(9.0f, static_cast<float>(g.width * 0.01)));
    g.shift = g.margin > 19 ? g.margin / 2 : 9;
    g.inward = g.margin / 3;
    g.stripWidth = static_cast<int>(g.margin / 2.5);
    g.maxAngle = std::clamp(maxAngle, 0, 45);
    g.threshold = std::clamp(edgeThreshold, 1, 1000);
    return g;
}

bool DocDetector::Private::cutDocument(const QImage& in, QImage& out)
{
    const Detection found = detect(in);
    foundCorners.clear();
    foundAngle = 0;
    if (!found.found) {
        out = in;
        return false;
    }
    for (const DPoint& c : found.sheetCorners)
        foundCorners.append(QPointF(c.x, c.y));
    foundAngle = found.angle;
    Corners corners = found.cutCorners;
    rotateAndCutObject(in, out, found.angle, found.scale, found.side, corners, rotate);
    // Kept in single precision, as the page's ratio is read.
    const float dpr = static_cast<float>(in.devicePixelRatio());
    out.setDotsPerMeterX(in.dotsPerMeterX());
    out.setDotsPerMeterY(in.dotsPerMeterY());
    out.setDevicePixelRatio(dpr);
    return true;
}

DocDetector::Private::Detection DocDetector::Private::detect(const QImage& in)
{
    Detection result;
    if (in.isNull() || in.width() < 3 || in.height() < 3)
        return result;

    const Geometry g = geometry(in.size());
    const double scale = g.scale;
    QImage work;
    if (scale <= 1.0)
        work = in;
    else
        work = in.scaled(g.width, g.height, Qt::KeepAspectRatio, Qt::FastTransformation);
    const int w = work.width();
    const int h = work.height();
    const int m = g.margin;
    const int T = g.threshold;

    IImage grey;
    qImage2GrayImage(work, grey);
    work = QImage();
    static const int sobelX[9] = { -1, 0, 1, -2, 0, 2, -1, 0, 1 };
    static const int sobelY[9] = { -1, -2, -1, 0, 0, 0, 1, 2, 1 };
    IImage gx(w, h), gy(w, h), magnitude(w, h);
    filter3x3(grey, gx, sobelX, false);
    filter3x3(grey, gy, sobelY, false);
    sobelMagnitude(grey, magnitude);

    // The last map from each response is made in that response's own buffer.
    IImage gxPos(w, h), gyPos(w, h);
    thresholdImage(gx, gxPos, T, 1000000, false);
    thresholdImage(gy, gyPos, T, 1000000, false);
    thresholdImage(gx, gx, -1000000, -T, false);
    thresholdImage(gy, gy, -1000000, -T, false);
    thresholdImage(magnitude, magnitude, static_cast<int>(1.4 * T), 1000000, false);
    IImage gxNeg = std::move(gx);
    IImage gyNeg = std::move(gy);
    IImage E = std::move(magnitude);

    // Per map (Gx+, Gx-, Gy+, Gy-): its summed-area table and its running sums.
    const IImage* maps[4] = { &gxPos, &gxNeg, &gyPos, &gyNeg };
    IImage intE(w, h);
    integralImage(E, intE);
    // The band test of a vertical search reads per-row amounts (Y running sums of Gx+ and Gx-),
    // that of a horizontal one per-column amounts (X running sums of Gy+ and Gy-); the other
    // four running sums would never be read and are not built.
    IImage integrals[4], histX[4], histY[4];
    for (int i = 0; i < 4; ++i) {
        integrals[i] = IImage(w, h);
        integralImage(*maps[i], integrals[i]);
        if (i < 2) {
            histY[i] = IImage(w, h);
            integralHistogramY(*maps[i], histY[i]);
        } else {
            histX[i] = IImage(w, h);
            integralHistogramX(*maps[i], histX[i]);
        }
    }

    const int xL = std::clamp(static_cast<int>(leftSearchDepth * w), 0, w - 1);
    const int xR = std::clamp(static_cast<int>(w - rightSearchDepth * w), 0, w - 1);
    const int yT = std::clamp(static_cast<int>(topSearchDepth * h), 0, h - 1);
    const int yB = std::clamp(static_cast<int>(h - bottomSearchDepth * h), 0, h - 1);
    const double A = g.maxAngle;
    constexpr double angleStep = 0.25;

    struct Thresholds
    {
        double maxDispersion, frac, minPerColumn, minPerRow, minFill, maxDensity;
    };
    const Thresholds firstPass { 1.7, 0.8, 0.2, 0.2, 0.15, 0.03 };
    const Thresholds secondPass { 2.5, 0.7, 0.4, 0.4, 0.1, 0.04 };

    // side: 0 left, 1 right, 2 top, 3 bottom; map index per pass; shift moves the window inward.
    auto search = [&](int side, int mapIndex, bool pass1, int shift, const Thresholds& t, HoughLine& line) {
        IPoint p0, p1;
        int stepX = 0, stepY = 0, xMin = -1, xMax = w, yMin = -1, yMax = h;
        int dx = 0, dy = 0, wx = 0, wy = 0;
        const bool vertical = side < 2;
        switch (side) {
        case 0:
            p0 = { shift, pass1 ? 1 : 0 };
            p1 = { m + shift, h - 1 };
            stepX = 1;
            xMax = xL;
            dx = m;
            wx = g.stripWidth;
            break;
        case 1:
            p0 = { w - 1 - m - shift, pass1 ? 1 : 0 };
            p1 = { w - 1 - shift, h - 1 };
            stepX = -1;
            xMin = xR;
            dx = -m;
            wx = -g.stripWidth;
            break;
        case 2:
            p0 = { 0, shift };
            p1 = { w - 1, m + shift };
            stepY = 1;
            yMax = yT;
            dy = m;
            wy = m / 2;
            break;
        default:
            p0 = { 0, h - 1 - m - shift };
            p1 = { w - 1, h - 1 - shift };
            stepY = -1;
            yMin = yB;
            dy = -m;
            wy = -(m / 2);
            break;
        }
        const double from = vertical ? 0 : 90 - A;
        const double to = vertical ? A : 90 + A;
        const double from2 = vertical ? 180 - A : from;
        const double to2 = vertical ? 180 : to;
        return scanLine(E, intE, integrals[mapIndex], histY[mapIndex], histX[mapIndex], *maps[mapIndex], p0,
            p1, stepX, stepY, xMin, xMax, yMin, yMax, 12, from, to, angleStep, vertical, side == 0, side == 2,
            from2, to2, angleStep, line, pass1, dx, dy, wx, wy, t.maxDispersion, t.frac, t.minPerColumn,
            t.minPerRow, t.minFill, t.maxDensity);
    };

    // First pass: a sheet brighter than its surroundings.
    HoughLine first[4];
    HoughLine second[4];
    const int firstMaps[4] = { 0, 1, 2, 3 };
    const int secondMaps[4] = { 1, 0, 3, 2 };
    bool found = false;
    for (int side = 0; side < 4; ++side)
        found = search(side, firstMaps[side], true, 0, firstPass, first[side]) || found;

    // A sheet's edge has the darker lid in front of it; a line of print has paper there.
    for (int side = 0; side < 4; ++side)
        if (first[side].votes != 0 && !hasLidInFront(grey, first[side], side, m, T))
            first[side].votes = 0;

    int minVotes = -1;
    for (int side = 0; side < 4; ++side) {
        if (first[side].votes == 0)
            continue;
        getHoughLineBounds(*maps[firstMaps[side]], integrals[firstMaps[side]], first[side]);
        minVotes = minVotes < 0 ? first[side].votes : std::min(minVotes, first[side].votes);
    }
    // A rectangle of strong lines along the border, parallel to the glass, is the scanner's own
    // frame; a tilted rectangle, or one well inside the page, is the sheet itself.
    bool anyFrameCandidate = false;
    for (int side = 0; side < 4; ++side)
        anyFrameCandidate
            = anyFrameCandidate || (first[side].length > 0 && isFrameCandidate(first[side], side, w, h));
    if (minVotes >= 0 && anyFrameCandidate) {
        const int collect = static_cast<int>(0.75 * minVotes);
        HoughLines verticals, horizontals;
        HoughLine scratch;
        int points = 0;
        houghTransform(E, scratch, points, 0, A, angleStep, 0, 0, w - 1, h - 1, verticals, false, collect);
        houghTransform(
            E, scratch, points, 180 - A, 180, angleStep, 0, 0, w - 1, h - 1, verticals, false, collect);
        houghTransform(
            E, scratch, points, 90 - A, 90 + A, angleStep, 0, 0, w - 1, h - 1, horizontals, false, collect);
        for (HoughLines* list : { &verticals, &horizontals })
            for (HoughLine& l : *list)
                if (l.votes > 0)
                    getHoughLineBounds(E, intE, l);
        const rectCornerType cornerTypes[4] = { rectTopLeft, rectBottomRight, rectTopRight, rectBottomLeft };
        for (int side = 0; side < 4; ++side) {
            if (first[side].length <= 0 || !isFrameCandidate(first[side], side, w, h))
                continue;
            ScanDPoints corners;
            corners.fill(DPoint { -1, -1 });
            int iteration = 0;
            first[side].isRect
                = isRectBound(first[side], verticals, horizontals, cornerTypes[side], m, iteration, corners);
            if (first[side].isRect)
                first[side].votes = 0;
        }
    }

    // Second pass: the gradient signs swapped.
    const int s = g.shift;
    for (int side = 0; side < 4; ++side) {
        const int shift = (first[side].votes > 0 && !first[side].isRect) ? s : 0;
        search(side, secondMaps[side], false, shift, secondPass, second[side]);
    }

    const DLine borders[4] = { { 0, 0, 0, double(h - 1) }, { double(w - 1), 0, double(w - 1), double(h - 1) },
        { 0, 0, double(w - 1), 0 }, { 0, double(h - 1), double(w - 1), double(h - 1) } };
    DLine s1[4], s2[4];
    int best1 = -1;
    for (int side = 0; side < 4; ++side) {
        s1[side] = borders[side];
        if (first[side].votes == 0)
            continue;
        houghLineToSegment(first[side], w, h, s1[side]);
        first[side].segment = s1[side];
        first[side].angle = rotationAngle(s1[side], side);
        if ((side == 1 || side == 2) && std::fabs(first[side].angle) > 1e-5
            && (best1 < 0 || first[side].votes > first[best1].votes))
            best1 = side;
    }
    int best2 = -1;
    for (int side = 0; side < 4; ++side) {
        s2[side] = borders[side];
        if (second[side].votes != 0) {
            houghLineToSegment(second[side], w, h, s2[side]);
            second[side].angle = rotationAngle(s2[side], side);
        }
        if (second[side].boundary.x0 >= 0)
            s2[side] = second[side].boundary;
        if (second[side].votes != 0 && std::fabs(second[side].angle) > 1e-5
            && isAtBoundary(second[side], side, m, w, h)
            && (best2 < 0 || double(second[side].votes) > double(second[best2].votes)))
            best2 = side;
    }

    const int off = g.inward;
    DLine L[4];
    for (int side = 0; side < 4; ++side) {
        L[side] = s2[side];
        if (first[side].votes > 0) {
            L[side] = s1[side];
            switch (side) {
            case 0:
                L[side].x0 += off, L[side].x1 += off;
                break;
            case 1:
                L[side].x0 -= off, L[side].x1 -= off;
                break;
            case 2:
                L[side].y0 += off, L[side].y1 += off;
                break;
            default:
                L[side].y0 -= off, L[side].y1 -= off;
                break;
            }
        }
    }
    // The corners of the sheet as found, and those of the cut, a little inside the sheet.
    auto cornersOf = [&](const DLine* lines) {
        Corners c { DPoint { 0, 0 }, DPoint { double(w - 1), 0 }, DPoint { double(w - 1), double(h - 1) },
            DPoint { 0, double(h - 1) } };
        const int pairs[4][2] = { { 0, 2 }, { 1, 2 }, { 1, 3 }, { 0, 3 } };
        for (std::size_t i = 0; i < 4; ++i) {
            DPoint p;
            if (intersection(lines[pairs[i][0]], lines[pairs[i][1]], p, true))
                c[i] = p;
        }
        return c;
    };
    DLine edgesFound[4];
    for (int side = 0; side < 4; ++side)
        edgesFound[side] = first[side].votes > 0 ? s1[side] : s2[side];
    const Corners sheetCorners = cornersOf(edgesFound);
    Corners corners = cornersOf(L);

    if (!found)
        return result;
    // A straight sheet, whose edges all give angle 0, is cut out like a tilted one.
    result.found = true;
    result.scale = scale;
    if (best1 >= 0) {
        result.angle = first[best1].angle;
        result.side = best1;
    } else if (best2 >= 0) {
        result.angle = second[best2].angle;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        result.cutCorners[i] = { corners[i].x * scale, corners[i].y * scale };
        result.sheetCorners[i] = { sheetCorners[i].x * scale, sheetCorners[i].y * scale };
    }
    return result;
}
