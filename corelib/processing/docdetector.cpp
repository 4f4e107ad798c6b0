// SPDX-License-Identifier: LGPL-2.1-or-later
#include <VelorScan/docdetector.h>

#include "processing/docdetector_p.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

using namespace scv;

// Finds a sheet of paper in a scanned page and cuts it out upright. The public class forwards to
// Private, where cutDocument runs detect: the page is reduced and turned into grey, edge and
// integral maps, then windows slide inward from the four borders in two passes of opposite edge
// sign. Lines that look like print or the scanner's frame lose their votes between the passes;
// zero votes means "no line" from then on. sheetFrom joins what is left into corners and an angle
// and scales them back to the input's pixels. The passes must run in that order, since the second
// starts from the lines the first kept.
DocDetector::DocDetector()
    : DocDetector(VelorScan::DocDetectorData())
{ }

DocDetector::DocDetector(const VelorScan::DocDetectorData& data)
    : d(std::make_unique<Private>(data))
{ }

// Defined here because the unique_ptr can only destroy Private where its full definition is
// visible.
DocDetector::~DocDetector() = default;

bool DocDetector::cutDocument(const QImage& in, QImage& out) { return d->cutDocument(in, out); }

// Top left, top right, bottom right, bottom left, in pixels of the input image. They belong to the
// latest cutDocument call and are empty after one that found no sheet.
QVector<QPointF> DocDetector::corners() const { return d->foundCorners; }

// The angle is kept in radians, as rotationAngle computes it, and turned into degrees only here.
double DocDetector::skewAngle() const { return d->foundAngle * 180.0 / M_PI; }

// The values are taken as given; geometry clamps the angle and the threshold, and searchWindow
// clamps the depths once the page size is known.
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

// The weights add up to 32, so the shift by 5 divides by their sum and the result stays within 0
// to 255: white gives 255 * 32 >> 5 = 255, pure green 255 * 16 >> 5 = 127.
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
            // Rows are fetched one by one because QImage pads its scan lines, so the next row need
            // not start right after the last pixel of this one.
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
                // Format_Mono keeps the leftmost pixel in the highest bit, Format_MonoLSB in the
                // lowest. For x = 10 both read byte 1; the first shifts it by 7 - 2 = 5, the
                // second by 2.
                const int bit = msb ? (s[x >> 3] >> (7 - (x & 7))) & 1 : (s[x >> 3] >> (x & 7)) & 1;
                g[x] = bit ? 0 : 255;
            }
        }
        return;
    }
    case QImage::Format_RGB888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888: {
        // Three bytes for RGB888, four for the two others, whose fourth byte is stepped over. The
        // colours lie in memory as red, green, blue.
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
        // On a little-endian machine a 32-bit pixel 0xAARRGGBB lies in memory as blue, green, red,
        // alpha, so its first three bytes are ordered as in BGR888 and one loop serves both
        // strides.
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

// Runs the Hough transform on one window and accepts the line only if enough of the window's
// points voted for it. With checkRatio, 40 votes out of 200 points score 0.2 and pass, 30 score
// 0.15 and fail. A line failing here has its votes cleared, so that a caller testing votes sees
// none.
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

// Looks for one line in the window's current position. Two answers come back: the return value
// says whether a line is there, and empty whether the outer part of the window is nearly blank.
// slideWindow needs both to tell blank lid from content that is not a line.
bool DocDetector::Private::findLine(
    const SearchMaps& maps, const SearchWindow& window, const Thresholds& t, HoughLine& line, bool& empty)
{
    const int x0 = window.p0.x, y0 = window.p0.y, x1 = window.p1.x, y1 = window.p1.y;
    // The outer part of the window, toward the border the search started from.
    const float f = static_cast<float>(t.frac);
    // Only the side facing the border is narrowed. With a fraction of 0.5 and a window from x = 0
    // to 10, a left search tests 0 to 5 and a right search 5 to 10.
    int ox0 = x0, oy0 = y0, ox1 = x1, oy1 = y1;
    if (window.vertical) {
        if (window.leftSide)
            ox1 = static_cast<int>(static_cast<float>(x1 - x0) * f + x0);
        else
            ox0 = static_cast<int>((x1 - x0) * (1 - f) + x0);
    } else {
        if (window.topSide)
            oy1 = static_cast<int>(static_cast<float>(y1 - y0) * f + y0);
        else
            oy0 = static_cast<int>((y1 - y0) * (1 - f) + y0);
    }
    const double pixels = static_cast<double>(ox1 - ox0 + 1) * (oy1 - oy0 + 1);
    // Set before any return below, because the caller reads it just when no line was found.
    empty = integralBoxSum(ox0, oy0, ox1, oy1, *maps.mapIntegral, 255) / pixels <= t.maxDensity;

    // The band test works on running sums and rejects a window before the costlier Hough transform
    // is tried.
    if (!isLineBand(*maps.histY, *maps.histX, window.vertical, x0, y0, x1, y1, t.maxDispersion,
            t.minPerColumn, t.minPerRow, t.minFill))
        return false;
    HoughLine candidate;
    HoughLines scratch;
    const AngleRange& a = window.angles;
    if (!hTrans(*maps.map, x0, y0, x1, y1, a.from, a.to, a.step, candidate, true, scratch, true, 0)) {
        if (!window.vertical)
            return false;
        // A nearly vertical line has its normal close to 0 or close to 180 degrees, depending on
        // which way it leans, so a vertical search has two ranges. The second is tried only if the
        // first gave no line; a horizontal search covers both leanings in one range around 90.
        candidate = HoughLine();
        const AngleRange& b = window.angles2;
        if (!hTrans(*maps.map, x0, y0, x1, y1, b.from, b.to, b.step, candidate, true, scratch, true, 0))
            return false;
    }
    // Across the positions of a sliding window the line with the most votes is kept, the earlier
    // one on a tie. The return value is true even if this candidate is the weaker one, so tracking
    // goes on as long as the window holds a line.
    if (line.votes < candidate.votes)
        line = candidate;
    return true;
}

// Tells whether the area beside a line is almost free of edge pixels. The strip is the line's
// segment moved by (dx, dy) and widened by (wx, wy). In a strip of 3000 pixels, 40 set ones
// (0.013) still count as free, 60 (0.02) do not.
bool DocDetector::Private::isSingleLine(
    const IImage& edges, const HoughLine& line, int dx, int dy, int wx, int wy)
{
    const int w = edges.width;
    const int h = edges.height;
    DLine s;
    houghLineToSegment(line, w, h, s);
    // The corners go round the strip, along the near side and back along the far one, so that the
    // outline does not cross itself.
    const Corners strip { DPoint { s.x0 + dx, s.y0 + dy }, DPoint { s.x1 + dx, s.y1 + dy },
        DPoint { s.x1 + dx + wx, s.y1 + dy + wy }, DPoint { s.x0 + dx + wx, s.y0 + dy + wy } };
    double minX = strip[0].x, maxX = strip[0].x, minY = strip[0].y, maxY = strip[0].y;
    for (const DPoint& p : strip) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // The limits are cut to the page, with the upper ones exclusive, since the line's ends and the
    // offset strip may lie outside it.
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
    // This also covers a strip with no pixel on the page, where the division below would have a
    // zero divisor.
    if (set == 0)
        return true;
    return static_cast<double>(set) / inside <= 0.017;
}

// The sum over x0 to x1 is held against the whole page width, not against the length of that
// range: on a page 800 wide the row is empty while its sum stays below 8. A row outside the page
// counts as empty without reading the table.
bool DocDetector::Private::isEmptyY(int w, int h, const IImage& table, int y, int x0, int x1)
{
    if (y < 0 || y > h - 1)
        return true;
    return static_cast<double>(integralBoxSum(x0, y, x1, y, table, 255)) / w < 0.01;
}

// The same test for a column, measured against the page height.
bool DocDetector::Private::isEmptyX(int w, int h, const IImage& table, int x, int y0, int y1)
{
    if (x < 0 || x > w - 1)
        return false;
    return static_cast<double>(integralBoxSum(x, y0, x, y1, table, 255)) / h < 0.01;
}

// Walks count rows from start in the direction of step and returns the first whose emptiness
// equals wantEmpty. Since -1 stands for "none", callers test the result for r >= 0.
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

// The counterpart of findEmptyY for columns, with the same -1 for "none" and for a count below 1.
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

// Turns an area and a direction into a walk over its columns (vertical) or rows. The position at
// the far end is not tested: for p0.x = 0 and p1.x = 9 a forward walk reads columns 0 to 8, a
// backward one 9 to 1.
int findAlong(DocDetector::Private& p, int w, int h, const IImage& table, const IPoint& p0, const IPoint& p1,
    bool vertical, bool forward, int xMin, int xMax, int yMin, int yMax, bool wantEmpty)
{
    if (vertical) {
        // The limits come from a SearchWindow, whose yMax may be the page height itself, one past
        // the last row; the table may be read only up to h - 1.
        const int y0 = std::clamp(yMin, 0, h - 1);
        const int y1 = std::clamp(yMax, 0, h - 1);
        return p.findEmptyX(
            w, h, table, forward ? p0.x : p1.x, forward ? 1 : -1, p1.x - p0.x, y0, y1, wantEmpty);
    }
    // The same holds for xMax, which may equal the page width.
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

// An area reaching off the page is taken as empty before the integral table is read. Both corners
// belong to the area, hence the + 1 in the pixel count; below 1.5 percent it is empty.
bool DocDetector::Private::isEmptyArea(int w, int h, const IImage& table, const IPoint& p0, const IPoint& p1)
{
    if (p0.x < 0 || p0.y < 0 || p1.x < 0 || p1.y < 0 || p0.x >= w || p1.x >= w || p0.y >= h || p1.y >= h)
        return true;
    const double pixels = static_cast<double>(p1.x - p0.x + 1) * (p1.y - p0.y + 1);
    return integralBoxSum(p0.x, p0.y, p1.x, p1.y, table, 255) / pixels < 0.015;
}

// Moves the window inward pixel by pixel until something decides the search. Blank windows are
// passed over. A line is followed while it stays in view, and content without a line stops the
// walk. Tracked means a line was followed, Boundary that content was met in a search without the
// single-line check, Fallback that the way ended or content was met with that check on. The
// strongest line seen is left in line.
DocDetector::Private::SearchEnd DocDetector::Private::slideWindow(
    const SearchMaps& maps, SearchWindow& window, const Thresholds& t, bool checkSingle, HoughLine& line)
{
    IPoint& p0 = window.p0;
    IPoint& p1 = window.p1;
    // The visited area is the hull of the window's positions. It begins as the starting window, so
    // scanLine has an area to search even if the walk ends at once.
    window.visitedFrom = p0;
    window.visitedTo = p1;
    // The comparisons are strict: a window whose far edge has reached its search depth is already
    // outside.
    auto inside = [&] {
        return p0.x > window.xMin && p0.y > window.yMin && p1.x < window.xMax && p1.y < window.yMax;
    };
    auto step = [&] {
        p0.x += window.stepX;
        p0.y += window.stepY;
        p1.x += window.stepX;
        p1.y += window.stepY;
        window.visitedFrom.x = std::min(window.visitedFrom.x, p0.x);
        window.visitedFrom.y = std::min(window.visitedFrom.y, p0.y);
        window.visitedTo.x = std::max(window.visitedTo.x, p1.x);
        window.visitedTo.y = std::max(window.visitedTo.y, p1.y);
    };
    if (!inside())
        return SearchEnd::Fallback;
    for (;;) {
        bool empty = true;
        int i = 0;
        if (window.maxSteps > 0) {
            // A line found is tracked inward while the next window still holds it.
            bool found = findLine(maps, window, t, line, empty);
            while (found) {
                step();
                ++i;
                // The position is tested before findLine reads the maps again, so no window beyond
                // the limits is examined.
                if (i == window.maxSteps || !inside())
                    return SearchEnd::Tracked;
                found = findLine(maps, window, t, line, empty);
            }
            if (checkSingle && i > 0)
                return SearchEnd::Tracked;
            // With checkSingle a followed line has already returned above, so here it can only be
            // content without a line. Without the check, losing a line after some steps ends at
            // the boundary too.
            if (!empty || i > 0)
                return checkSingle ? SearchEnd::Fallback : SearchEnd::Boundary;
        }
        step();
        if (!inside())
            return SearchEnd::Fallback;
    }
}

// Runs one side's search and leaves two results in line: the line itself, if votes is above zero,
// and an upright boundary, which is set on each way out. The return value says whether the visited
// area held a row or column that is not empty.
bool DocDetector::Private::scanLine(const SearchMaps& maps, SearchWindow& window, const Thresholds& t,
    const SingleLineStrip& strip, HoughLine& line)
{
    const bool vertical = window.vertical;
    const int w = maps.edges->width;
    const int h = maps.edges->height;
    // A boundary spans the page from border to border, so that it can stand in for a line when
    // corners are intersected.
    auto setBoundary = [&](int r) {
        if (vertical)
            line.boundary = { double(r), 0.0, double(r), double(h - 1) };
        else
            line.boundary = { 0.0, double(r), double(w - 1), double(r) };
    };
    SearchEnd end = slideWindow(maps, window, t, strip.check, line);

    // The Hough cells are a quarter degree wide and a window sees a short piece of its edge:
    // the line found is fitted to the map's pixels along its whole length.
    if (line.votes > 0)
        refineLine(*maps.map, line, vertical);
    if (end == SearchEnd::Tracked) {
        if (strip.check) {
            // Edges close behind the line on its inner side mark it as part of a denser pattern,
            // and it is dropped. The boundary is still worked out below.
            if (!isSingleLine(*maps.edges, line, strip.dx, strip.dy, strip.wx, strip.wy))
                line.votes = 0;
            end = SearchEnd::Fallback;
        } else {
            end = SearchEnd::Boundary;
        }
    }
    const IPoint& u0 = window.visitedFrom;
    const IPoint& u1 = window.visitedTo;
    // The walk starts at the border side of the visited area, so the first column or row found is
    // the outermost content.
    const bool forward = window.leftSide || window.topSide;
    const int r = findNotEmpty(w, h, *maps.edgesIntegral, u0, u1, vertical, forward, window.xMin, window.xMax,
        window.yMin, window.yMax);
    if (end == SearchEnd::Boundary && r >= 0) {
        // Content within the last two columns is moved to the page's edge: on a page 800 wide, 798
        // becomes 799 while 797 stays.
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
    // With nothing found the side falls back to the outermost position the window visited.
    if (vertical)
        setBoundary(window.leftSide ? u0.x : u1.x);
    else
        setBoundary(window.topSide ? u0.y : u1.y);
    return false;
}

// Gives the sheet's tilt in radians from one side, with one sign convention for vertical and
// horizontal sides. A top edge from (0, 0) to (100, 10) has atan(0.1) = 0.0997. The left edge of
// the same sheet, (10, 0) to (0, 100), has atan(-10) = -1.471, and adding a quarter turn gives
// 0.0997 again.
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
    // Tiny angles become exactly 0, so rounding noise does not make a straight side look tilted.
    return std::fabs(result) <= 1e-5 ? 0 : result;
}

// The scanner's frame is parallel to the glass to within a tenth of a degree.
static constexpr double uprightTolerance = 0.1 * M_PI / 180;

// A candidate lies with its middle in the outer 5 percent of the page and is parallel to a border.
// On a page 800 wide that is x up to 40 on the left and from 760 on the right.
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
    // The sine of the doubled angle vanishes at 0, 90 and 180 degrees, so one test serves vertical
    // and horizontal lines, including a vertical one whose normal is just below 180.
    return std::fabs(std::sin(2 * line.theta)) < std::sin(2 * uprightTolerance);
}

// Replaces rho and theta with values fitted to the line's own pixels, in two stages. Votes and
// boundary are left alone. If too few pixels are at hand, or a fit goes astray, the last good
// estimate stays in place.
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
        // For a vertical line only the columns near x = (rho - y sin) / cos are visited in each
        // row; dividing the corridor by the cosine turns a distance along the normal into one
        // along x. A horizontal line needs the whole row, and the distance test below picks its
        // pixels.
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
    // Tries 41 slopes, from 2 degrees below the given angle to 2 degrees above it in steps of a
    // tenth.
    for (int k = -steps; k <= steps; ++k) {
        const double t = line.theta + k * coarseStep;
        const double c = std::cos(t);
        const double s = std::sin(t);
        std::fill(votes.begin(), votes.end(), 0);
        for (const IPoint& p : points) {
            // Bins are counted relative to the old rho, which falls at the lower edge of bin 32.
            // Points turned out of the 64 bins are skipped.
            const int bin
                = static_cast<int>(std::floor((p.x * c + p.y * s - line.rho) / binWidth)) + bins / 2;
            if (bin < 0 || bin >= bins)
                continue;
            if (++votes[bin] > bestVotes) {
                bestVotes = votes[bin];
                theta = t;
                // The middle of the winning bin: bin 32 stands for offsets 0 to 3 and gives rho +
                // 1.5.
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
        // The position across the line is solved by dividing by this cosine or sine, so a line at
        // right angles to the assumed direction cannot be fitted this way.
        if (vertical ? std::fabs(c) < 1e-6 : std::fabs(s) < 1e-6)
            break;
        double n = 0, su = 0, sv = 0, suu = 0, suv = 0;
        const int length = vertical ? h : w;
        for (int u = 0; u < length; ++u) {
            // u runs along the line and v across it, so vertical and horizontal lines share one
            // fit: v is x for a vertical line and y for a horizontal one.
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
            // One point per row, the middle of the edge's thickness: pixels 10, 11 and 12 give 11.
            // A thick row thereby weighs no more than a thin one.
            const double mean = sum / hits;
            n += 1;
            su += u;
            sv += mean;
            suu += double(u) * u;
            suv += u * mean;
        }
        // The determinant of the normal equations for v = a + b u. It is positive only if the
        // points differ in u; fewer than 20 rows are not trusted with a slope.
        const double det = n * suu - su * su;
        if (n < 20 || det <= 0)
            break;
        const double b = (n * suv - su * sv) / det;
        const double a = (sv - b * su) / n;
        const double norm = std::sqrt(1 + b * b);
        // The fitted line v - b u = a has the normal (1, -b) for a vertical line and (-b, 1) for a
        // horizontal one; dividing a by that normal's length gives rho.
        double fitTheta = vertical ? std::atan2(-b, 1.0) : std::atan2(1.0, -b);
        double fitRho = a / norm;
        // Brings the angle back into 0 to pi. Turning the normal by half a turn describes the same
        // line only if rho changes sign with it: b = 0.1 on a vertical line gives -0.0997, which
        // becomes 3.0419.
        if (fitTheta < 0) {
            fitTheta += M_PI;
            fitRho = -fitRho;
        }
        // Angles near 0 and near pi are neighbours: 0.01 and 3.13 differ by 3.12, which is really
        // 0.02. A fit more than half a degree from the coarse slope has followed other pixels and
        // is not used.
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

namespace {

// The mean grey behind a segment (at -(fx, fy)) minus that in front of it (at reach times
// (fx, fy)), sampled every 4 pixels along it; count is the number of samples with both on the page.
double stepAcross(const scv::IImage& grey, const scv::TLine<double>& s, int fx, int fy, int reach, int* count)
{
    const int w = grey.width;
    const int h = grey.height;
    const double length = std::hypot(s.x1 - s.x0, s.y1 - s.y0);
    const int samples = std::max(2, static_cast<int>(length / 4));
    long front = 0;
    long behind = 0;
    *count = 0;
    for (int i = 0; i <= samples; ++i) {
        const int x = static_cast<int>(std::lround(s.x0 + (s.x1 - s.x0) * i / samples));
        const int y = static_cast<int>(std::lround(s.y0 + (s.y1 - s.y0) * i / samples));
        const int ax = x + fx * reach, ay = y + fy * reach, bx = x - fx, by = y - fy;
        // A sample counts only if both its points are on the page, so the two sums always cover
        // the same number of pixels.
        if (ax < 0 || ay < 0 || bx < 0 || by < 0 || ax >= w || bx >= w || ay >= h || by >= h)
            continue;
        front += grey.at(ax, ay);
        behind += grey.at(bx, by);
        ++*count;
    }
    // Positive where the side behind is the brighter one: 240 behind and 200 in front give 40. The
    // 0 for "no samples" is no measurement, which is why callers look at count.
    return *count > 0 ? static_cast<double>(behind - front) / *count : 0;
}

} // namespace

bool DocDetector::Private::hasLidInFront(
    const IImage& grey, const HoughLine& line, int side, int m, int threshold)
{
    DLine s;
    houghLineToSegment(line, grey.width, grey.height, s);
    // The distance at which grey is read, large enough to stay off the edge's own blur. For a
    // margin of 9 it is 4, so the grey behind is read 4 pixels in, and that in front 4 and then 12
    // pixels out.
    const int d = std::max(3, m / 2);
    // Front is toward the border the search started from.
    const int fx = side == 0 ? -d : (side == 1 ? d : 0);
    const int fy = side == 2 ? -d : (side == 3 ? d : 0);
    // A Sobel response of threshold is a step of a quarter of it in grey. The lid is darker
    // right in front of the edge and still a little farther out, where a printed rule is not.
    int count = 0;
    const double near = stepAcross(grey, s, fx, fy, 1, &count);
    // With no pixel on both sides (a line at the border) there is nothing to hold against it.
    if (count == 0)
        return true;
    if (near < threshold / 4.0)
        return false;
    // Where the farther samples all fall off the page, the near step alone decides.
    const double far = stepAcross(grey, s, fx, fy, 3, &count);
    return count == 0 || far >= threshold / 4.0;
}

// Compares the end of the line nearest its border with the boundary, allowing the margin. With a
// boundary at x = 50 and a margin of 9, a left line running from x = 45 to 80 passes by its end at
// 45. A negative boundary.x0 means none was set, and nothing can contradict the line.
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

// Derives the sizes the detection works with, for a page reduced to about 2000 pixels of width
// plus height. A page of 2480 by 3508 has a scale of 2.994 and is worked on at 827 by 1171, with a
// margin of 9, an inward offset of 3 and a strip width of 3. Pages with a sum of 2000 or less keep
// their size, as they are never enlarged.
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
    // Above 45 degrees the ranges for vertical and horizontal lines would overlap and one line
    // could count as either.
    g.maxAngle = std::clamp(maxAngle, 0, 45);
    g.threshold = std::clamp(edgeThreshold, 1, 1000);
    return g;
}

// Replaces the stored corners and angle on each call, also on failure, so that no result of an
// earlier image remains. Without a sheet, out receives the input and the return value is false.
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
    // The stored corners are those of the sheet's edges, while the cut uses its own set, moved
    // slightly inside them.
    Corners corners = found.cutCorners;
    rotateAndCutObject(in, out, found.angle, found.scale, found.side, corners, rotate);
    // Kept in single precision, as the page's ratio is read.
    const float dpr = static_cast<float>(in.devicePixelRatio());
    out.setDotsPerMeterX(in.dotsPerMeterX());
    out.setDotsPerMeterY(in.dotsPerMeterY());
    out.setDevicePixelRatio(dpr);
    return true;
}

// Builds the maps that both passes read. Maps 0 and 1 hold the rising and falling responses along
// x, maps 2 and 3 those along y; edges holds the strong gradients of either sign.
DocDetector::Private::Analysis DocDetector::Private::analyse(const QImage& in, const Geometry& g)
{
    Analysis a;
    QImage work;
    if (g.scale <= 1.0)
        work = in;
    else
        work = in.scaled(g.width, g.height, Qt::KeepAspectRatio, Qt::FastTransformation);
    const int w = work.width();
    const int h = work.height();
    const int T = g.threshold;
    a.width = w;
    a.height = h;

    qImage2GrayImage(work, a.grey);
    // Drops this function's hold on the pixels, which are no longer needed once the grey image
    // exists, before the larger maps are allocated.
    work = QImage();
    static const int sobelX[9] = { -1, 0, 1, -2, 0, 2, -1, 0, 1 };
    static const int sobelY[9] = { -1, -2, -1, 0, 0, 0, 1, 2, 1 };
    IImage gx(w, h), gy(w, h), magnitude(w, h);
    filter3x3(a.grey, gx, sobelX, false);
    filter3x3(a.grey, gy, sobelY, false);
    sobelMagnitude(a.grey, magnitude);

    // The last map from each response is made in that response's own buffer.
    a.maps[0] = IImage(w, h);
    a.maps[2] = IImage(w, h);
    thresholdImage(gx, a.maps[0], T, 1000000, false);
    thresholdImage(gy, a.maps[2], T, 1000000, false);
    // The positive part must have been taken first: this call overwrites the response with its own
    // negative part.
    thresholdImage(gx, gx, -1000000, -T, false);
    thresholdImage(gy, gy, -1000000, -T, false);
    // The combined magnitude has to clear a higher bar than a single direction: a threshold of 42
    // becomes 58.
    thresholdImage(magnitude, magnitude, static_cast<int>(1.4 * T), 1000000, false);
    a.maps[1] = std::move(gx);
    a.maps[3] = std::move(gy);
    a.edges = std::move(magnitude);

    a.edgesIntegral = IImage(w, h);
    integralImage(a.edges, a.edgesIntegral);
    // The band test of a vertical search reads per-row amounts (Y running sums of Gx+ and Gx-),
    // that of a horizontal one per-column amounts (X running sums of Gy+ and Gy-); the other
    // four running sums would never be read and are not built.
    for (int i = 0; i < 4; ++i) {
        a.integrals[i] = IImage(w, h);
        integralImage(a.maps[i], a.integrals[i]);
        if (i < 2) {
            a.histY[i] = IImage(w, h);
            integralHistogramY(a.maps[i], a.histY[i]);
        } else {
            a.histX[i] = IImage(w, h);
            integralHistogramX(a.maps[i], a.histX[i]);
        }
    }
    return a;
}

namespace {

// In degrees, as are the angle ranges in searchWindow and discardFrame.
constexpr double angleStep = 0.25;
const DocDetector::Private::Thresholds firstPassThresholds { 1.7, 0.8, 0.2, 0.2, 0.15, 0.03 };
const DocDetector::Private::Thresholds secondPassThresholds { 2.5, 0.7, 0.4, 0.4, 0.1, 0.04 };
// The signed map each side's search reads: a brighter sheet's left edge rises along x, its right
// edge falls; the second pass swaps them.
constexpr int firstPassMaps[4] = { 0, 1, 2, 3 };
// Entry by entry the opposite sign of the first pass, in the order left, right, top, bottom that
// side numbers follow throughout.
constexpr int secondPassMaps[4] = { 1, 0, 3, 2 };

} // namespace

// Sets up the window for one side: a band one margin deep across the page, starting shift pixels
// from its border and stepping inward by one. The limit on the far side comes from the search
// depth, a fraction of the page: a left depth of 0.3 on a page 800 wide stops the window before
// its inner edge reaches x = 240.
DocDetector::Private::SearchWindow DocDetector::Private::searchWindow(
    const Analysis& a, const Geometry& g, int side, bool firstPass, int shift) const
{
    const int w = a.width;
    const int h = a.height;
    const int m = g.margin;
    SearchWindow window;
    window.xMax = w;
    window.yMax = h;
    window.vertical = side < 2;
    window.leftSide = side == 0;
    window.topSide = side == 2;
    switch (side) {
    case 0:
        window.p0 = { shift, firstPass ? 1 : 0 };
        window.p1 = { m + shift, h - 1 };
        window.stepX = 1;
        window.xMax = std::clamp(static_cast<int>(leftSearchDepth * w), 0, w - 1);
        break;
    case 1:
        window.p0 = { w - 1 - m - shift, firstPass ? 1 : 0 };
        window.p1 = { w - 1 - shift, h - 1 };
        window.stepX = -1;
        // Measured from the opposite border: a right depth of 0.3 on a page 800 wide gives 560,
        // which the window's left edge must stay above.
        window.xMin = std::clamp(static_cast<int>(w - rightSearchDepth * w), 0, w - 1);
        break;
    case 2:
        window.p0 = { 0, shift };
        window.p1 = { w - 1, m + shift };
        window.stepY = 1;
        window.yMax = std::clamp(static_cast<int>(topSearchDepth * h), 0, h - 1);
        break;
    default:
        window.p0 = { 0, h - 1 - m - shift };
        window.p1 = { w - 1, h - 1 - shift };
        window.stepY = -1;
        window.yMin = std::clamp(static_cast<int>(h - bottomSearchDepth * h), 0, h - 1);
        break;
    }
    const double A = g.maxAngle;
    if (window.vertical) {
        // With a maximum of 15 degrees a vertical search covers 0 to 15 and 165 to 180, a
        // horizontal one 75 to 105.
        window.angles = { 0, A, angleStep };
        window.angles2 = { 180 - A, 180, angleStep };
    } else {
        window.angles = { 90 - A, 90 + A, angleStep };
        window.angles2 = window.angles;
    }
    return window;
}

// Places the strip isSingleLine examines, one margin inward of the line, with signs turned for the
// right and bottom sides. For a margin of 9 the strip of a left line runs from 9 to 12 pixels
// inside it, that of a top line from 9 to 13.
DocDetector::Private::SingleLineStrip DocDetector::Private::singleLineStrip(
    const Geometry& g, int side, bool check) const
{
    const int m = g.margin;
    SingleLineStrip strip;
    strip.check = check;
    switch (side) {
    case 0:
        strip.dx = m;
        strip.wx = g.stripWidth;
        break;
    case 1:
        strip.dx = -m;
        strip.wx = -g.stripWidth;
        break;
    case 2:
        strip.dy = m;
        strip.wy = m / 2;
        break;
    default:
        strip.dy = -m;
        strip.wy = -(m / 2);
        break;
    }
    return strip;
}

namespace {

// The result only points into the Analysis, which must outlive it.
DocDetector::Private::SearchMaps searchMaps(const DocDetector::Private::Analysis& a, int mapIndex)
{
    return { &a.edges, &a.edgesIntegral, &a.maps[mapIndex], &a.integrals[mapIndex], &a.histY[mapIndex],
        &a.histX[mapIndex] };
}

} // namespace

// Searches the four sides for the edges of a sheet brighter than its surroundings. found records
// whether a side met content, not whether a line survived: a page without usable lines can still
// be cut at its boundaries.
void DocDetector::Private::firstPass(const Analysis& a, const Geometry& g, HoughLine first[4], bool* found)
{
    *found = false;
    for (int side = 0; side < 4; ++side) {
        SearchWindow window = searchWindow(a, g, side, true, 0);
        *found = scanLine(searchMaps(a, firstPassMaps[side]), window, firstPassThresholds,
                     singleLineStrip(g, side, true), first[side])
            || *found;
    }
    // A sheet's edge has the darker lid in front of it; a line of print has paper there.
    for (int side = 0; side < 4; ++side)
        if (first[side].votes != 0 && !hasLidInFront(a.grey, first[side], side, g.margin, g.threshold))
            first[side].votes = 0;
}

// Clears the votes of first-pass lines that belong to the scanner's frame. It works in steps:
// bound the kept lines, leave early unless one lies along a border, collect strong lines over the
// whole page, then ask isRectBound whether the candidate closes a rectangle with them.
void DocDetector::Private::discardFrame(const Analysis& a, const Geometry& g, HoughLine first[4])
{
    const int w = a.width;
    const int h = a.height;
    int minVotes = -1;
    for (int side = 0; side < 4; ++side) {
        if (first[side].votes == 0)
            continue;
        getHoughLineBounds(a.maps[firstPassMaps[side]], a.integrals[firstPassMaps[side]], first[side]);
        minVotes = minVotes < 0 ? first[side].votes : std::min(minVotes, first[side].votes);
    }
    // A rectangle of strong lines along the border, parallel to the glass, is the scanner's own
    // frame; a tilted rectangle, or one well inside the page, is the sheet itself.
    bool anyFrameCandidate = false;
    for (int side = 0; side < 4; ++side)
        anyFrameCandidate
            = anyFrameCandidate || (first[side].length > 0 && isFrameCandidate(first[side], side, w, h));
    if (minVotes < 0 || !anyFrameCandidate)
        return;
    const double A = g.maxAngle;
    // Lines collected for the rectangle may be somewhat weaker than the weakest kept one: if that
    // has 200 votes, 150 are enough.
    const int collect = static_cast<int>(0.75 * minVotes);
    HoughLines verticals, horizontals;
    HoughLine scratch;
    int points = 0;
    houghTransform(a.edges, scratch, points, 0, A, angleStep, 0, 0, w - 1, h - 1, verticals, false, collect);
    houghTransform(
        a.edges, scratch, points, 180 - A, 180, angleStep, 0, 0, w - 1, h - 1, verticals, false, collect);
    houghTransform(
        a.edges, scratch, points, 90 - A, 90 + A, angleStep, 0, 0, w - 1, h - 1, horizontals, false, collect);
    for (HoughLines* list : { &verticals, &horizontals })
        for (HoughLine& l : *list)
            if (l.votes > 0)
                getHoughLineBounds(a.edges, a.edgesIntegral, l);
    // Each side starts the rectangle search from a different corner, in side order left, right,
    // top, bottom.
    const rectCornerType cornerTypes[4] = { rectTopLeft, rectBottomRight, rectTopRight, rectBottomLeft };
    for (int side = 0; side < 4; ++side) {
        if (first[side].length <= 0 || !isFrameCandidate(first[side], side, w, h))
            continue;
        ScanDPoints corners;
        corners.fill(DPoint { -1, -1 });
        int iteration = 0;
        first[side].isRect = isRectBound(
            first[side], verticals, horizontals, cornerTypes[side], g.margin, iteration, corners);
        // Without votes the line no longer shapes the sheet, and the second pass starts at the
        // border again on this side.
        if (first[side].isRect)
            first[side].votes = 0;
    }
}

// Searches with the opposite edge sign, for a darker sheet and for upright boundaries. The return
// value of scanLine is not needed, as the votes and the boundary it leaves in second carry the
// result.
void DocDetector::Private::secondPass(
    const Analysis& a, const Geometry& g, const HoughLine first[4], HoughLine second[4])
{
    for (int side = 0; side < 4; ++side) {
        // A window starts inward of a line the first pass kept.
        const int shift = (first[side].votes > 0 && !first[side].isRect) ? g.shift : 0;
        SearchWindow window = searchWindow(a, g, side, false, shift);
        scanLine(searchMaps(a, secondPassMaps[side]), window, secondPassThresholds,
            singleLineStrip(g, side, false), second[side]);
    }
}

// Picks one line per side and turns the four into corners and an angle. A first-pass line goes
// before a second-pass boundary, that before a second-pass line, and the page border is the last
// resort.
DocDetector::Private::Detection DocDetector::Private::sheetFrom(
    const Analysis& a, const Geometry& g, HoughLine first[4], HoughLine second[4])
{
    const int w = g.width;
    const int h = g.height;
    const int m = g.margin;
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
        // Only a tilted right or top line may give the rotation; of two, the one with more votes.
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
        // The boundary replaces the line's segment, so a second-pass line normally contributes its
        // angle rather than its position.
        if (second[side].boundary.x0 >= 0)
            s2[side] = second[side].boundary;
        if (second[side].votes != 0 && std::fabs(second[side].angle) > 1e-5
            && isAtBoundary(second[side], side, m, w, h)
            && (best2 < 0 || double(second[side].votes) > double(second[best2].votes)))
            best2 = side;
    }

    const int off = g.inward;
    DLine cut[4];
    DLine found[4];
    // Two sets are kept: found for the sheet as reported, cut for what is taken out. With an
    // offset of 3, a left line at x = 50 is cut at 53 and a right one at 750 at 747.
    for (int side = 0; side < 4; ++side) {
        cut[side] = s2[side];
        found[side] = first[side].votes > 0 ? s1[side] : s2[side];
        if (first[side].votes <= 0)
            continue;
        // The cut runs a little inside a first-pass line.
        cut[side] = s1[side];
        switch (side) {
        case 0:
            cut[side].x0 += off, cut[side].x1 += off;
            break;
        case 1:
            cut[side].x0 -= off, cut[side].x1 -= off;
            break;
        case 2:
            cut[side].y0 += off, cut[side].y1 += off;
            break;
        default:
            cut[side].y0 -= off, cut[side].y1 -= off;
            break;
        }
    }
    // Corners run top left, top right, bottom right, bottom left; pairs names the vertical and
    // horizontal side meeting in each. If two lines give no intersection, the page's own corner
    // stays.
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
    // A side no first-pass line gave is an upright boundary; on a tilted sheet it is found again
    // along the sheet's own direction, so that the corners are the sheet's and not those of the
    // upright box around it.
    double theta = 0;
    int refitted = -1;
    if (sheetNormal(first, second, &theta)
        && std::fabs(std::sin(2 * theta)) > std::sin(2 * uprightTolerance)) {
        // Computed once before the loop, so a side refitted early does not change the span on
        // which a later one is measured.
        const Corners provisional = cornersOf(found);
        for (int side = 0; side < 4; ++side) {
            if (first[side].votes > 0)
                continue;
            // The two corners at the ends of each side, as indexes into the order cornersOf uses.
            const int ends[4][2] = { { 0, 3 }, { 1, 2 }, { 0, 1 }, { 3, 2 } };
            const DPoint& p = provisional[ends[side][0]];
            const DPoint& q = provisional[ends[side][1]];
            DLine edge = found[side];
            if (!refitSide(a, g, side, theta, DLine { p.x, p.y, q.x, q.y }, &edge))
                continue;
            found[side] = edge;
            cut[side] = edge;
            if (refitted < 0)
                refitted = side;
            // The same inward offset that first-pass lines received above, here for a side found
            // along the tilt.
            const double inwardX = side == 0 ? off : side == 1 ? -off : 0;
            const double inwardY = side == 2 ? off : side == 3 ? -off : 0;
            cut[side].x0 += inwardX, cut[side].x1 += inwardX;
            cut[side].y0 += inwardY, cut[side].y1 += inwardY;
        }
    }
    const Corners sheetCorners = cornersOf(found);
    const Corners cutCorners = cornersOf(cut);

    // A straight sheet, whose edges all give angle 0, is cut out like a tilted one.
    Detection result;
    result.found = true;
    result.scale = g.scale;
    // The angle comes from the most reliable source at hand: a first-pass line, then a refitted
    // side, then a second-pass line lying at its boundary. With none of them the angle keeps its
    // default.
    if (best1 >= 0) {
        result.angle = first[best1].angle;
        result.side = best1;
    } else if (refitted >= 0) {
        // A side found along the sheet's direction was fitted to its whole length.
        result.angle = rotationAngle(found[refitted], refitted);
    } else if (best2 >= 0) {
        result.angle = second[best2].angle;
    }
    // The work so far was on the reduced page; multiplying by the scale gives pixels of the input.
    for (std::size_t i = 0; i < 4; ++i) {
        result.cutCorners[i] = { cutCorners[i].x * g.scale, cutCorners[i].y * g.scale };
        result.sheetCorners[i] = { sheetCorners[i].x * g.scale, sheetCorners[i].y * g.scale };
    }
    return result;
}

// Gives the direction of the normal to the sheet's vertical sides, taken from the line with the
// most votes. Second-pass lines are looked at only if the first pass left none; false means that
// neither has a line.
bool DocDetector::Private::sheetNormal(
    const HoughLine first[4], const HoughLine second[4], double* theta) const
{
    // First-pass lines are the sheet's edges; the second pass finds those of a darker sheet.
    for (const HoughLine* lines : { first, second }) {
        int best = -1;
        for (int side = 0; side < 4; ++side)
            if (lines[side].votes > 0 && (best < 0 || lines[side].votes > lines[best].votes))
                best = side;
        if (best < 0)
            continue;
        // A horizontal edge's normal is a quarter turn from that of a vertical one.
        double t = best < 2 ? lines[best].theta : lines[best].theta - M_PI / 2;
        // Brings the angle into the half-open range from -90 to 90 degrees: a vertical line with
        // its normal at 179 becomes -1, and a top line at 91 gives 1. Small tilts thus stay close
        // to 0 whichever way the sheet leans.
        while (t > M_PI / 2)
            t -= M_PI;
        while (t <= -M_PI / 2)
            t += M_PI;
        *theta = t;
        return true;
    }
    return false;
}

// Looks for a side again when its slope is known from the rest of the sheet. Edge pixels are
// projected onto the side's normal, where an edge of that slope piles up in a few bins, and the
// bins are read from the border inward. On false, edge is unchanged.
bool DocDetector::Private::refitSide(
    const Analysis& a, const Geometry& g, int side, double theta, const DLine& span, DLine* edge)
{
    const double length = std::hypot(span.x1 - span.x0, span.y1 - span.y0);
    // The normal of a vertical side points along x (cos > 0), that of a horizontal side along y.
    const bool vertical = side < 2;
    const double t = vertical ? theta : theta + M_PI / 2;
    const double c = std::cos(t);
    const double s = std::sin(t);
    const int w = a.width;
    const int h = a.height;
    // Projections range from minus to plus the page's diagonal, so an offset of a little more than
    // that keeps the bin index from going negative.
    const int extent = static_cast<int>(std::ceil(std::hypot(w, h))) + 2;
    // Positions along the normal, one bin per pixel, offset so that every pixel falls inside.
    std::vector<int> bins(static_cast<std::size_t>(2 * extent + 1), 0);
    for (int y = 0; y < h; ++y) {
        const int* row = a.edges.row(y);
        for (int x = 0; x < w; ++x)
            if (row[x] != 0)
                ++bins[static_cast<std::size_t>(std::lround(x * c + y * s) + extent)];
    }
    // An edge is a few pixels thick: three bins together must hold half the side's length. The
    // outermost such run that has a grey step across it, lid on one side and sheet on the other,
    // is the side; runs of print have paper on both sides.
    const double needed = 0.5 * length;
    // The normal points right for vertical sides and down for horizontal ones, so low bins lie to
    // the left or at the top, and the scan starts at the side's own border.
    const bool fromLow = side == 0 || side == 2;
    const int n = static_cast<int>(bins.size());
    // How far the middle of a tilted side may lie from the upright boundary touching it, plus 4
    // pixels of slack: 1000 pixels at 2 degrees give 34.9 + 4 = 38.9.
    const double tilt = length * std::fabs(vertical ? s : c) + 4;
    const double boundary = vertical ? (edge->x0 + edge->x1) / 2 : (edge->y0 + edge->y1) / 2;
    const int d = std::max(3, g.margin / 2);
    const int threshold = g.threshold;
    // The grey step is measured along the side's span only: beyond the sheet's corners there is
    // lid on both sides of the line, which would water a faint step down.
    const double spanFrom = vertical ? std::min(span.y0, span.y1) : std::min(span.x0, span.x1);
    const double spanTo = vertical ? std::max(span.y0, span.y1) : std::max(span.x0, span.x1);
    const int fx = side == 0 ? -d : (side == 1 ? d : 0);
    const int fy = side == 2 ? -d : (side == 3 ? d : 0);
    for (int k = 0; k + 2 < n; ++k) {
        const int i = fromLow ? k + 1 : n - 2 - k;
        const double weight = bins[i - 1] + bins[i] + bins[i + 1];
        if (weight < needed)
            continue;
        // The centre of mass of the three bins, for a position finer than a pixel; subtracting
        // extent undoes the offset of the index.
        const double r = (bins[i - 1] * (i - 1) + bins[i] * i + bins[i + 1] * (i + 1)) / weight - extent;
        // The line r = x c + y s, clipped to the page's extent along the side.
        const DLine line = vertical ? DLine { r / c, 0, (r - (h - 1) * s) / c, double(h - 1) }
                                    : DLine { 0, r / s, double(w - 1), (r - (w - 1) * c) / s };
        const DLine along = vertical
            ? DLine { (r - spanFrom * s) / c, spanFrom, (r - spanTo * s) / c, spanTo }
            : DLine { spanFrom, (r - spanFrom * c) / s, spanTo, (r - spanTo * c) / s };
        const double middle = vertical ? (line.x0 + line.x1) / 2 : (line.y0 + line.y1) / 2;
        // Farther in from the upright boundary than the tilt moves the side: no side here.
        if (std::fabs(middle - boundary) > tilt && (fromLow ? middle > boundary : middle < boundary))
            return false;
        int count = 0;
        const double near = stepAcross(a.grey, along, fx, fy, 1, &count);
        const double far = count > 0 ? stepAcross(a.grey, along, fx, fy, 3, &count) : 0;
        // The step may have either sign, for a sheet lighter or darker than the lid, but near and
        // far must agree in it, and both must be as strong as the threshold asks. A run too far
        // outside the boundary is passed over rather than ending the search.
        if (count > 0 && std::fabs(near) >= threshold / 4.0 && std::fabs(far) >= threshold / 4.0
            && (near > 0) == (far > 0) && std::fabs(middle - boundary) <= tilt) {
            // The sheet's direction came from a line of a quarter-degree Hough cell: the side
            // is fitted to its own pixels for a finer angle, unless the fit strays to another
            // edge close by (a photograph's inside a narrow border).
            HoughLine fitted;
            fitted.rho = r;
            fitted.theta = t;
            fitted.votes = static_cast<int>(weight);
            refineLine(a.edges, fitted, vertical);
            DLine refined;
            houghLineToSegment(fitted, w, h, refined);
            // The two lines are compared at their middles: a refined one that moved more than 2
            // pixels is given up for the unrefined line.
            const double from = vertical ? (refined.x0 + refined.x1) / 2 : (refined.y0 + refined.y1) / 2;
            *edge = std::fabs(from - middle) <= 2.0 ? refined : line;
            return true;
        }
        // Together with the loop's own increment this moves on by three bins, so the next run
        // shares none with the one just turned down.
        k += 2;
    }
    return false;
}

// Runs the stages in order and returns a default Detection if the image is too small for the 3x3
// filters or the first pass met no content.
DocDetector::Private::Detection DocDetector::Private::detect(const QImage& in)
{
    if (in.isNull() || in.width() < 3 || in.height() < 3)
        return Detection();
    Geometry g = geometry(in.size());
    const Analysis a = analyse(in, g);
    // The reduced image decides its own size; taking it over keeps the line geometry in step with
    // the maps.
    g.width = a.width;
    g.height = a.height;
    HoughLine first[4];
    HoughLine second[4];
    bool found = false;
    firstPass(a, g, first, &found);
    // Must come before the second pass, whose windows start further inward on sides that still
    // have a first-pass line.
    discardFrame(a, g, first);
    secondPass(a, g, first, second);
    if (!found)
        return Detection();
    return sheetFrom(a, g, first, second);
}
