// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANCV_SCV_H
#define VELORSCAN_SCANCV_SCV_H

// Small image-analysis toolkit for finding a sheet on the scanner glass: an integer image,
// points and segments, summed-area tables and running sums, 3x3 filters, a windowed Hough
// transform and the tests built on them. Plain C++, no Qt. Violated preconditions end the
// process with the failing expression's text on stderr.

#include "scancv/largememory.h"

#include <array>
#include <cstddef>
#include <list>
#include <string>
#include <vector>

namespace scv {

/// A width x height image stored row-major: the value of (x, y) is data[y * width + x].
template <typename T>
struct TImage
{
    int width = 0;
    int height = 0;
    // Maps of a page are megabytes each: their memory is made for that.
    std::vector<T, LargeAllocator<T>> data;

    TImage() = default;
    /// A zero-filled image of the given size.
    TImage(int w, int h)
        : width(w)
        , height(h)
        , data(static_cast<std::size_t>(w > 0 ? w : 0) * static_cast<std::size_t>(h > 0 ? h : 0))
    { }
    int size() const { return width * height; }
    T& at(int x, int y) { return data[static_cast<std::size_t>(y) * width + x]; }
    const T& at(int x, int y) const { return data[static_cast<std::size_t>(y) * width + x]; }
    T* row(int y) { return data.data() + static_cast<std::size_t>(y) * width; }
    const T* row(int y) const { return data.data() + static_cast<std::size_t>(y) * width; }
};
using IImage = TImage<int>;

template <typename T>
struct TPoint
{
    T x {};
    T y {};
};
using IPoint = TPoint<int>;

/// The segment from (x0, y0) to (x1, y1).
template <typename T>
struct TLine
{
    T x0 {};
    T y0 {};
    T x1 {};
    T y1 {};
};

using ScanDPoints = std::array<TPoint<double>, 4>;

/// Corner at which a step of the rectangle walk joins two lines (see isRectBound).
enum rectCornerType {
    rectTopLeft = 0, ///< a vertical line's start meets a horizontal line's start
    rectTopRight = 1, ///< a horizontal line's end meets a vertical line's start
    rectBottomRight = 2, ///< a vertical line's end meets a horizontal line's end
    rectBottomLeft = 3, ///< a horizontal line's start meets a vertical line's end
};

/// A line x cos(theta) + y sin(theta) = rho with what the detector learnt about it.
struct HoughLine
{
    double rho = 0;
    double theta = 0; ///< radians
    int votes = 0; ///< 0: no line
    double score = 0; ///< votes per voting edge pixel
    TLine<double> segment { -1, -1, -1, -1 }; ///< visible stretch
    int length = 0; ///< supported samples along segment
    int gap = 0; ///< unsupported samples before this stretch (getHoughLineBounds only)
    double angle = 0; ///< slope angle (radians)
    TLine<double> boundary { -1, -1, -1, -1 }; ///< axis-parallel fallback boundary
    bool isRect = false; ///< the line closes a rectangle with other lines
};
using HoughLines = std::list<HoughLine>;

/// Reports a violated precondition and aborts.
[[noreturn]] void assertionFailed(const char* expression, const char* file, int line);

void integralImage(const IImage& imGray, IImage& integralIm);
void integralHistogramX(const IImage& in, IImage& out);
void integralHistogramY(const IImage& in, IImage& out);
/// Sum over the inclusive box from a summed-area table, divided by divisor.
int integralBoxSum(int x0, int y0, int x1, int y1, const IImage& integral, int divisor);
/// The same sum counted directly.
int boxSum(int x0, int y0, int x1, int y1, const IImage& image, int divisor);

void thresholdImage(const IImage& in, IImage& out, int low, int high, bool invert);
/// 3x3 correlation of the interior pixels; border pixels of out are left untouched.
void filter3x3(const IImage& in, IImage& out, const int kernel[9], bool absolute);
void sobelMagnitude(const IImage& in, IImage& out);

void houghLineToSegment(const HoughLine& line, int width, int height, TLine<double>& out);
/// Votes of the 255 pixels in the inclusive window (x0, y0)-(x1, y1) for angles in degrees in
/// [angleFrom, angleTo). Keeps the best cell in line; with bestOnly false, every cell is copied
/// into lines at the moment it has collectVotes votes. Returns whether any vote was cast.
/// An accumulator index out of range throws std::out_of_range.
bool houghTransform(const IImage& edgeImage, HoughLine& line, int& pointCount, double angleFrom,
    double angleTo, double angleStep, int x0, int y0, int x1, int y1, HoughLines& lines, bool bestOnly,
    int collectVotes);
/// The longest stretch of line supported by the 0/255 map whose summed-area table is integral.
void getHoughLineBounds(const IImage& edgeImage, const IImage& integral, HoughLine& line);

double CalcDispersionY(const IImage& histY, const IPoint& p0, const IPoint& p1, int& sum, int& count);
double CalcDispersionX(const IImage& histX, const IPoint& p0, const IPoint& p1, int& sum, int& count);
/// Whether the inclusive box of the directional edge maps looks like one straight line.
bool isLineBand(const IImage& histY, const IImage& histX, bool vertical, int x0, int y0, int x1, int y1,
    double maxDispersion, double minPerColumn, double minPerRow, double minFill);

/// Intersection of the lines through a and b (infinite) or of segment a with segment b.
bool intersection(const TLine<double>& a, const TLine<double>& b, TPoint<double>& out, bool infinite);
/// Walks from line around a rectangle of verticals and horizontals, storing its corners in points.
bool isRectBound(const HoughLine& line, HoughLines& verticals, HoughLines& horizontals, rectCornerType corner,
    double maxDist, int& iteration, ScanDPoints& points);

/// Whether (x, y) lies inside the quadrilateral corners[0] -> [1] -> [2] -> [3] -> [0] by the
/// even-odd rule: an edge counts when it crosses the point's row, (a.y > y) != (b.y > y), at
/// a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y) < x. Each crossing counts once, also where the
/// row runs through a corner, and a self-intersecting quadrilateral is handled alike.
bool isInsideQuadrilateral(const ScanDPoints& corners, double x, double y);

/// The pixels (x, y) with xFrom <= x < xTo and yFrom <= y < yTo for which isInsideQuadrilateral
/// holds, as runs: span(y, xBegin, xEnd) for each run [xBegin, xEnd), rows in increasing order and
/// runs left to right. The same crossings are computed once per row instead of once per pixel.
template <typename Span>
void forEachQuadrilateralSpan(const ScanDPoints& corners, int xFrom, int xTo, int yFrom, int yTo, Span span);

/// Euclidean distance, computed in single precision.
double distance(double x0, double y0, double x1, double y1);
double distance(const TPoint<double>& a, const TPoint<double>& b);

/// Writes the image as a text PGM (debugging aid, no error report).
void savePgm(const std::string& fileName, const IImage& image);

/// Self-checks of the tables over a box; a mismatch is a violated assertion.
void testIntegralIm(int x0, int y0, int x1, int y1, const IImage& image, const IImage& table);
void testIntegralHistorgrammX(int x0, int y0, int x1, int y1, const IImage& image, const IImage& table);
void testIntegralHistorgrammY(int x0, int y0, int x1, int y1, const IImage& image, const IImage& table);

namespace detail {
/// One row of forEachQuadrilateralSpan: appends [begin, end) pairs to runs.
void quadrilateralRowRuns(const ScanDPoints& corners, int xFrom, int xTo, int y, std::vector<int>& runs);
} // namespace detail

template <typename Span>
void forEachQuadrilateralSpan(const ScanDPoints& corners, int xFrom, int xTo, int yFrom, int yTo, Span span)
{
    std::vector<int> runs;
    for (int y = yFrom; y < yTo; ++y) {
        runs.clear();
        detail::quadrilateralRowRuns(corners, xFrom, xTo, y, runs);
        for (std::size_t i = 0; i + 1 < runs.size(); i += 2)
            span(y, runs[i], runs[i + 1]);
    }
}

} // namespace scv

/// Fatal check with the expression text reported as given.
#define SCV_ASSERT(condition, text)                                                                          \
    ((condition) ? static_cast<void>(0) : ::scv::assertionFailed(text, __FILE__, __LINE__))

#endif
