// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scancv/scv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace scv {

// Finds straight lines and rectangles in edge images whose set pixels are 255. Summed tables are
// built first, sized like their image, so that box and band sums take a few reads instead of a
// loop. houghTransform votes for lines, getHoughLineBounds uses the integral table to find the
// stretch of a line that has pixels near it, and isRectBound chains such stretches into four
// corners. isLineBand judges a band from the row and column tables alone. The last functions dump
// an image as text and compare tables with directly added sums.
void assertionFailed(const char* expression, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expression);
    // abort() need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// Each cell receives the sum of the pixels above and to the left of it, its own row and column
// included: the rows 1 2 and 3 4 give 1 3 and 4 10. The totals are ints, so with pixels of 255 at
// most 8421504 of them may be set.
void integralImage(const IImage& imGray, IImage& integralIm)
{
    SCV_ASSERT(integralIm.size() > 0, "integralIm.size() > 0");
    SCV_ASSERT(integralIm.size() == imGray.width * imGray.height,
        "integralIm.size() == imGray.width *imGray.height");
    const int w = imGray.width;
    const int h = imGray.height;
    const int* g = imGray.data.data();
    int* out = integralIm.data.data();
    int running = 0;
    // The first row has no row above it to add, so it is summed on its own.
    for (int x = 0; x < w; ++x) {
        running += g[x];
        out[x] = running;
    }
    for (int y = 1; y < h; ++y) {
        const int* gr = g + static_cast<std::size_t>(y) * w;
        const int* above = out + static_cast<std::size_t>(y - 1) * w;
        int* cur = out + static_cast<std::size_t>(y) * w;
        // A running row sum plus the table above is the same recurrence, added in another order.
        int rowSum = 0;
        for (int x = 0; x < w; ++x) {
            rowSum += gr[x];
            cur[x] = above[x] + rowSum;
        }
    }
}

// Sums run down each column: cell (x, y) holds column x over rows 0 to y, so 5, 0, 7 becomes 5, 5,
// 12. The sum over rows a to b is then the cell at b less the one at a - 1.
void integralHistogramX(const IImage& in, IImage& out)
{
    const int w = in.width;
    // The first row is the start of the recurrence, so the image must have at least one row.
    for (int x = 0; x < w; ++x)
        out.data[x] = in.data[x];
    for (int y = 1; y < in.height; ++y) {
        const int* src = in.row(y);
        const int* above = out.row(y - 1);
        int* cur = out.row(y);
        for (int x = 0; x < w; ++x)
            cur[x] = above[x] + src[x];
    }
}

// Sums run along each row and start again from zero in the next, so the sum over columns a to b is
// the cell at b less the one at a - 1.
void integralHistogramY(const IImage& in, IImage& out)
{
    for (int y = 0; y < in.height; ++y) {
        const int* src = in.row(y);
        int* cur = out.row(y);
        int running = 0;
        for (int x = 0; x < in.width; ++x) {
            running += src[x];
            cur[x] = running;
        }
    }
}

// Sums the box with both corners included. The parts to the left and above are taken off, and the
// part in both of them, removed twice, is added back: in the table 1 3 over 4 10, the box of the
// last pixel alone is 10 - 4 - 3 + 1 = 4. A box touching the left or top edge has nothing to take
// off there. A divisor of 255 turns the sum into a count of set pixels.
int integralBoxSum(int x0, int y0, int x1, int y1, const IImage& integral, int divisor)
{
    const int a = integral.at(x1, y1);
    const int b = x0 > 0 ? integral.at(x0 - 1, y1) : 0;
    const int c = y0 > 0 ? integral.at(x1, y0 - 1) : 0;
    const int d = (x0 > 0 && y0 > 0) ? integral.at(x0 - 1, y0 - 1) : 0;
    return (a - b - c + d) / divisor;
}

// Adds the pixels one by one; testIntegralIm uses it as the reference for integralBoxSum, so the
// corners are inclusive here as well.
int boxSum(int x0, int y0, int x1, int y1, const IImage& image, int divisor)
{
    int sum = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            sum += image.at(x, y);
    return sum / divisor;
}

// Both limits belong to the range: with low 100 and high 200, a pixel of 200 gives 255 and one of
// 201 gives 0, or the reverse with invert. The loop runs over the input's size, so out must have
// at least as many cells.
void thresholdImage(const IImage& in, IImage& out, int low, int high, bool invert)
{
    const int inside = invert ? 0 : 255;
    const int outside = invert ? 255 : 0;
    const std::size_t n = in.data.size();
    const int* src = in.data.data();
    int* dst = out.data.data();
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = (src[i] >= low && src[i] <= high) ? inside : outside;
}

// The kernel is given row by row from the top left and applied without flipping. The outermost
// rows and columns of out keep what they held, as they lack neighbours. The two images must be
// separate, because each row still reads the input row above it.
void filter3x3(const IImage& in, IImage& out, const int kernel[9], bool absolute)
{
    const int w = in.width;
    for (int y = 1; y < in.height - 1; ++y) {
        const int* r0 = in.row(y - 1);
        const int* r1 = in.row(y);
        const int* r2 = in.row(y + 1);
        int* dst = out.row(y);
        for (int x = 1; x < w - 1; ++x) {
            int v = kernel[0] * r0[x - 1] + kernel[1] * r0[x] + kernel[2] * r0[x + 1] + kernel[3] * r1[x - 1]
                + kernel[4] * r1[x] + kernel[5] * r1[x + 1] + kernel[6] * r2[x - 1] + kernel[7] * r2[x]
                + kernel[8] * r2[x + 1];
            dst[x] = absolute ? std::abs(v) : v;
        }
    }
}

void sobelMagnitude(const IImage& in, IImage& out)
{
    const int w = in.width;
    for (int y = 1; y < in.height - 1; ++y) {
        const int* r0 = in.row(y - 1);
        const int* r1 = in.row(y);
        const int* r2 = in.row(y + 1);
        int* dst = out.row(y);
        for (int x = 1; x < w - 1; ++x) {
            // Left-to-right and top-to-bottom differences, the middle row or column weighing
            // double. A vertical step from 0 to 255 gives gx = 4 * 255 = 1020 and gy = 0, so
            // results are not limited to 255.
            const int gx = -r0[x - 1] + r0[x + 1] - 2 * r1[x - 1] + 2 * r1[x + 1] - r2[x - 1] + r2[x + 1];
            const int gy = -r0[x - 1] - 2 * r0[x] - r0[x + 1] + r2[x - 1] + 2 * r2[x] + r2[x + 1];
            // Squared as doubles so that large gradients do not overflow int; the root is
            // truncated, so 10 and 10 give 14.
            dst[x] = static_cast<int>(std::sqrt(static_cast<double>(gx) * gx + static_cast<double>(gy) * gy));
        }
    }
}

// The line is the set of points with x * cos(theta) + y * sin(theta) = rho. Nearly vertical and
// nearly horizontal lines are handled apart, since the general case divides by both the sine and
// the cosine.
void houghLineToSegment(const HoughLine& line, int width, int height, TLine<double>& out)
{
    const double s = std::sin(line.theta);
    const double c = std::cos(line.theta);
    if (std::fabs(s) < 1e-6) {
        out = { line.rho, 0.0, line.rho, static_cast<double>(height - 1) };
    } else if (std::fabs(c) < 1e-6) {
        out = { 0.0, line.rho, static_cast<double>(width - 1), line.rho };
    } else {
        const double maxY = height - 1;
        // Takes y at the left and right image edges, holds it to the image's rows, then works out
        // x again so that the ends stay on the line. At 45 degrees with rho 70.71 in an image 101
        // wide and 51 high, y = 100 at the left is held to 50, which gives x = 50; the segment
        // runs from (50, 50) to (100, 0).
        const double y0 = std::clamp(line.rho / s, 0.0, maxY);
        const double y1 = std::clamp(line.rho / s - (c / s) * (width - 1), 0.0, maxY);
        out = { (line.rho - y0 * s) / c, y0, (line.rho - y1 * s) / c, y1 };
    }
}

namespace {

/// The accumulator of one houghTransform and what its voting collects.
struct HoughVoting
{
    // Added to rho before truncation, so that negative rhos also get a row number.
    int D;
    // The full accumulator's row that is stored as row 0 here.
    int firstRow;
    int columns;
    // These refer to vectors of the calling houghTransform, so the struct must not outlive that
    // call.
    const std::vector<double>& cosines;
    const std::vector<double>& sines;
    const std::vector<double>& thetas;
    bool bestOnly;
    int collectVotes;
    // Collected lines are appended; whatever the list held before stays.
    HoughLines& lines;
};

// The voting of houghTransform when no vote can fall off the accumulator: the same votes in the
// same order and the same lines collected, without a bounds test per vote and with a cell's rho
// kept only where it is read (at the vote that brings it to collectVotes; the best cell's is
// that of the vote that gave it the lead). A pixel's cells are computed for all angles before
// its votes are cast, which the compiler does several at once.
HoughLine voteInRange(const IImage& edgeImage, int& pointCount, int x0, int y0, int x1, int y1,
    const HoughVoting& h, std::size_t cellCount)
{
    const int steps = static_cast<int>(h.cosines.size());
    const double* cosines = h.cosines.data();
    std::vector<int> votes(cellCount);
    // Read only after written: no need to clear.
    const std::unique_ptr<double[]> rhos(h.bestOnly ? nullptr : new double[cellCount]);
    // The y * sin(theta) part is the same for a whole row of pixels, so it is computed once per
    // row.
    std::vector<double> rowTerms(steps);
    std::vector<int> cells(steps);
    const double offset = h.D;
    int bestVotes = 0;
    int bestStep = 0;
    double bestRho = 0;
    pointCount = 0;
    for (int y = y0; y <= y1; ++y) {
        const int* row = edgeImage.row(y);
        for (int k = 0; k < steps; ++k)
            rowTerms[k] = y * h.sines[k];
        for (int x = x0; x <= x1; ++x) {
            if (row[x] != 255)
                continue;
            // With D = 100, firstRow = 90, 4 columns and rho 5.7 at angle 2, the row is 105 and
            // the cell is (105 - 90) * 4 + 2 = 62.
            for (int k = 0; k < steps; ++k)
                cells[k]
                    = (static_cast<int>(offset + (x * cosines[k] + rowTerms[k])) - h.firstRow) * h.columns
                    + k;
            for (int k = 0; k < steps; ++k) {
                const std::size_t cell = static_cast<std::size_t>(cells[k]);
                // Tested before the vote is added, so with collectVotes at 50 the 51st vote
                // collects the line. Votes only grow, so a cell is collected at most once, and one
                // that stops at 50 is not collected.
                if (!h.bestOnly && votes[cell] == h.collectVotes) {
                    HoughLine copy;
                    copy.votes = votes[cell];
                    // With collectVotes at 0 the cell has no rho yet, and the line keeps its
                    // default rho and theta.
                    if (votes[cell] > 0) {
                        copy.rho = rhos[cell];
                        copy.theta = h.thetas[k];
                    }
                    h.lines.push_back(copy);
                }
                const int v = ++votes[cell];
                if (!h.bestOnly && v == h.collectVotes)
                    rhos[cell] = x * cosines[k] + rowTerms[k];
                // The comparison is strict, so among equal cells the first to reach the count
                // keeps the lead.
                if (v > bestVotes) {
                    bestVotes = v;
                    bestStep = k;
                    bestRho = x * cosines[k] + rowTerms[k];
                }
            }
            pointCount += 1;
        }
    }
    HoughLine best;
    if (bestVotes > 0) {
        best.votes = bestVotes;
        best.rho = bestRho;
        best.theta = h.thetas[bestStep];
    }
    return best;
}

} // namespace

// Angles are in degrees, with angleTo itself left out, while the window includes both of its
// corners. The best line goes to line, and pointCount becomes the number of edge pixels that
// voted. Returns false when no vote was cast, for lack of edge pixels or of angles.
bool houghTransform(const IImage& edgeImage, HoughLine& line, int& pointCount, double angleFrom,
    double angleTo, double angleStep, int x0, int y0, int x1, int y1, HoughLines& lines, bool bestOnly,
    int collectVotes)
{
    SCV_ASSERT(angleFrom >= 0 && angleFrom <= 180, "angleFrom >=0 && angleFrom <= 180");
    SCV_ASSERT(angleTo >= 0 && angleTo <= 180, "angleTo >=0 && angleTo <= 180");
    SCV_ASSERT(angleTo >= angleFrom, "angleTo >= angleFrom");
    SCV_ASSERT(angleStep > 0.0, "angleStep > 0.0");
    SCV_ASSERT(x0 >= 0 && y0 >= 0, "x0 >= 0 && y0 >= 0");
    SCV_ASSERT(x0 < edgeImage.width, "x0 < edgeImage.width");
    SCV_ASSERT(y0 < edgeImage.height, "y0 < edgeImage.height");
    SCV_ASSERT(x1 < edgeImage.width, "x1 < edgeImage.width");
    SCV_ASSERT(y1 < edgeImage.height, "y1 < edgeImage.height");

    const double w = edgeImage.width;
    const double h = edgeImage.height;
    // The image diagonal bounds the size of rho. An image of 300 by 400 gives D = 500 and 1000
    // rows, where rho -500 falls in row 0 and rho 499 in row 999.
    const int D = static_cast<int>(std::sqrt(w * w + h * h));
    const int rows = 2 * D;
    // The extra column covers rounding in the repeated addition below: from 0 to 1 in steps of 0.1
    // the tenth sum is still just under 1, so 11 angles arise and 11 columns are there for them.
    const int cellsPerRow = static_cast<int>((angleTo - angleFrom) / angleStep + 1);

    // The angles are stepped by repeated addition, as every pixel walks them the same way.
    std::vector<double> thetas;
    std::vector<double> cosines;
    std::vector<double> sines;
    for (double a = angleFrom; a < angleTo; a += angleStep) {
        const double theta = M_PI * a / 180;
        thetas.push_back(theta);
        cosines.push_back(std::cos(theta));
        sines.push_back(std::sin(theta));
    }
    const int steps = static_cast<int>(thetas.size());

    // A cell holds its votes and the rho of its latest vote; its theta is fixed by its column.
    // Only the rho rows the window can reach are kept; any other index is out of range anyway.
    int firstRow = rows;
    int lastRow = -1;
    for (int k = 0; k < steps; ++k) {
        // Rho is linear in x and y, so for a given angle its extremes over the window lie at the
        // corners.
        for (int cx : { x0, x1 })
            for (int cy : { y0, y1 }) {
                const double r = cx * cosines[k] + cy * sines[k];
                const int row = static_cast<int>(D + r);
                // One spare row on either side absorbs rounding and the truncation to int.
                firstRow = std::min(firstRow, row - 1);
                lastRow = std::max(lastRow, row + 1);
            }
    }
    // Every pixel's row lies within a row of the window corners' rows, so when those are on
    // the accumulator no vote can fall off it.
    const bool inRange = firstRow >= 0 && lastRow <= rows - 1;
    firstRow = std::max(firstRow, 0);
    lastRow = std::min(lastRow, rows - 1);
    const int keptRows = lastRow >= firstRow ? lastRow - firstRow + 1 : 0;
    const int columns = cellsPerRow > 0 ? cellsPerRow : 0;
    // An angle beyond the last column would be counted in the next row's cells.
    if (steps > columns)
        throw std::out_of_range("houghTransform: accumulator index out of range");
    const std::size_t cellCount = steps > 0 ? static_cast<std::size_t>(keptRows) * columns : 0;
    std::vector<int> votes(cellCount);
    std::vector<double> rhos(cellCount);
    auto cellIndex = [&](double r, int k) -> std::size_t {
        const int row = static_cast<int>(D + r);
        // As unsigned numbers, rows below firstRow become very large, so one comparison checks
        // both ends. The tests inside then tell a rho off the whole accumulator from one that
        // merely falls outside the kept rows.
        if (static_cast<unsigned>(row - firstRow) >= static_cast<unsigned>(keptRows)) {
            if (row < 0 || row >= rows)
                throw std::out_of_range("houghTransform: accumulator index out of range");
            throw std::logic_error("houghTransform: rho outside the window's range");
        }
        return static_cast<std::size_t>(row - firstRow) * columns + k;
    };

    if (inRange && steps > 0) {
        const HoughVoting voting { D, firstRow, columns, cosines, sines, thetas, bestOnly, collectVotes,
            lines };
        line = voteInRange(edgeImage, pointCount, x0, y0, x1, y1, voting, cellCount);
        return line.votes > 0;
    }

    // Reached when a vote might fall off the accumulator or when there are no angles; each index
    // is checked here, and an exception ends the voting at the first bad one.
    int bestVotes = 0;
    std::size_t bestCell = 0;
    int bestStep = 0;
    pointCount = 0;
    for (int y = y0; y <= y1; ++y) {
        const int* row = edgeImage.row(y);
        for (int x = x0; x <= x1; ++x) {
            if (row[x] != 255)
                continue;
            for (int k = 0; k < steps; ++k) {
                const double r = x * cosines[k] + y * sines[k];
                const std::size_t cell = cellIndex(r, k);
                // The same rule as in voteInRange: the vote after collectVotes triggers it, and
                // the stored rho is that of the vote before.
                if (!bestOnly && votes[cell] == collectVotes) {
                    HoughLine copy;
                    copy.votes = votes[cell];
                    if (votes[cell] > 0) {
                        copy.rho = rhos[cell];
                        copy.theta = thetas[k];
                    }
                    lines.push_back(copy);
                }
                const int v = ++votes[cell];
                rhos[cell] = r;
                if (v > bestVotes) {
                    bestVotes = v;
                    bestCell = cell;
                    bestStep = k;
                }
            }
            pointCount += 1;
        }
    }
    HoughLine best;
    if (bestVotes > 0) {
        // The best cell as it was when it took the lead: a later vote for it raised the lead.
        best.votes = bestVotes;
        best.rho = rhos[bestCell];
        best.theta = thetas[bestStep];
    }
    line = best;
    return bestVotes > 0;
}

namespace {

// An unbroken run of samples along a line that have edge pixels near them.
struct Stretch
{
    TLine<double> segment;
    // Counted in samples (rows or columns), not as a distance along the line.
    int length = 0;
    // Misses counted since the previous stretch was recorded; hits in runs too short to record are
    // not included.
    int gap = 0;
};

// Runs of hits along n samples; a run strictly longer than minRun is a stretch.
template <typename Hit, typename Point>
std::vector<Stretch> findStretches(int n, int minRun, Hit hit, Point point)
{
    std::vector<Stretch> stretches;
    int run = 0;
    int first = 0;
    int gap = 0;
    auto record = [&](int last) {
        Stretch s;
        const TPoint<double> a = point(first);
        const TPoint<double> b = point(last);
        s.segment = { a.x, a.y, b.x, b.y };
        s.length = run;
        s.gap = gap;
        stretches.push_back(s);
        gap = 0;
    };
    for (int i = 0; i < n; ++i) {
        if (hit(i)) {
            if (run == 0)
                first = i;
            ++run;
        } else {
            ++gap;
            if (run > minRun)
                record(i - 1);
            run = 0;
        }
    }
    // A run that reaches the last sample has no miss after it to close it.
    if (run > minRun)
        record(n - 1);
    return stretches;
}

} // namespace

// Needs the integralImage table of the same edge image. Walks the line one row or column at a
// time, takes a sample as a hit when a box laid across the line contains an edge pixel, and stores
// the chosen stretch in the line. When no run is long enough, only the angle is updated.
void getHoughLineBounds(const IImage& edgeImage, const IImage& integral, HoughLine& line)
{
    const int w = edgeImage.width;
    const int h = edgeImage.height;
    TLine<double> clipped;
    houghLineToSegment(line, w, h, clipped);
    // The angle is the slope of the line itself, unlike theta, which belongs to its normal; a
    // vertical segment would divide by zero.
    if (std::fabs(clipped.x0 - clipped.x1) < 1e-6)
        line.angle = M_PI / 2;
    else
        line.angle = std::atan((clipped.y0 - clipped.y1) / (clipped.x0 - clipped.x1));

    // One percent of the image size but at least 10 pixels: a width of 2480 gives 24.8, and so a
    // minimum run of 24.
    const double tolX = std::max(10.0, w * 0.01);
    const double tolY = std::max(10.0, h * 0.01);
    const int minRunX = static_cast<int>(tolX);
    const int minRunY = static_cast<int>(tolY);
    const double s = std::sin(line.theta);
    const double c = std::cos(line.theta);
    auto clampX = [w](int x) { return std::clamp(x, 0, w - 1); };
    auto clampY = [h](int y) { return std::clamp(y, 0, h - 1); };
    auto boxHit = [&](int bx0, int by0, int bx1, int by1) {
        // Clamping keeps the corners inside the table. A single pixel of 255 is enough to make the
        // quotient nonzero.
        return integralBoxSum(clampX(bx0), clampY(by0), clampX(bx1), clampY(by1), integral, 255) != 0;
    };

    std::vector<Stretch> stretches;
    bool alongY = true;
    if (std::fabs(s) < 1e-6) {
        SCV_ASSERT(line.rho >= 0.0, "rho >=0.0");
        const int x = static_cast<int>(line.rho);
        const int t = static_cast<int>(tolX);
        stretches = findStretches(
            h, minRunY, [&](int y) { return boxHit(x - t, y, x + t, y); },
            [&](int y) {
                return TPoint<double> { double(x), double(y) };
            });
    } else if (std::fabs(c) < 1e-6) {
        SCV_ASSERT(line.rho >= 0.0, "rho >=0.0");
        const int y = static_cast<int>(line.rho);
        const int t = static_cast<int>(tolY);
        alongY = false;
        stretches = findStretches(
            w, minRunX, [&](int x) { return boxHit(x, y - t, x, y + t); },
            [&](int x) {
                return TPoint<double> { double(x), double(y) };
            });
    } else if (std::fabs(line.angle) > M_PI / 4) {
        // Steep lines are sampled row by row whichever way they lean.
        auto xAt = [&](int y) { return (line.rho - y * s) / c; };
        stretches = findStretches(
            h, minRunY,
            [&](int y) {
                const double x = xAt(y);
                return boxHit(static_cast<int>(x - tolX), y, static_cast<int>(x + tolX), y);
            },
            [&](int y) {
                return TPoint<double> { xAt(y), double(y) };
            });
    } else {
        // At 45 degrees or less, y moves by at most about a pixel per column, so sampling by
        // column skips no part of the line.
        auto yAt = [&](int x) { return line.rho / s - (c / s) * x; };
        alongY = false;
        stretches = findStretches(
            w, minRunX,
            [&](int x) {
                const double y = yAt(x);
                return boxHit(x, static_cast<int>(y - tolY), x, static_cast<int>(y + tolY));
            },
            [&](int x) {
                return TPoint<double> { double(x), yAt(x) };
            });
    }
    if (stretches.empty())
        return;

    // Gaps are measured along the direction of sampling, so the tolerance is that of the same
    // axis.
    const double tolerance = alongY ? tolY : tolX;
    Stretch current = stretches.front();
    for (std::size_t i = 1; i < stretches.size(); ++i) {
        const Stretch& next = stretches[i];
        const double between
            = alongY ? next.segment.y0 - current.segment.y1 : next.segment.x0 - current.segment.x1;
        // Close stretches are joined: with a tolerance of 10, one ending at 99 and one starting at
        // 105 are 6 apart and become one.
        if (between < tolerance) {
            current.segment.x1 = next.segment.x1;
            current.segment.y1 = next.segment.y1;
            current.length += next.length + next.gap;
        } else if (next.length > current.length) {
            // Otherwise the longer one is carried on; at equal length the earlier stays.
            current = next;
        }
    }
    line.segment = current.segment;
    line.length = current.length;
}

// Measures how evenly the pixels spread over the rows of a band, as the mean absolute deviation
// from the average row, empty rows left out. Rows summing to 255, 0 and 765 have a mean of 510 and
// a result of 255. histY must be the table of integralHistogramY.
double CalcDispersionY(const IImage& histY, const IPoint& p0, const IPoint& p1, int& sum, int& count)
{
    if (p0.y > p1.y)
        return 1000000;
    sum = 0;
    auto amount = [&](int y) {
        const int pcnt = p0.x > 0 ? histY.at(p1.x, y) - histY.at(p0.x - 1, y) : histY.at(p1.x, y);
        // Running sums of non-negative pixels cannot fall along a row, so a negative amount means
        // the table is not such a sum.
        SCV_ASSERT(pcnt >= 0, "pcnt >=0");
        return pcnt;
    };
    for (int y = p0.y; y <= p1.y; ++y) {
        const int pcnt = amount(y);
        if (pcnt != 0) {
            ++count;
            sum += pcnt;
        }
    }
    // Without a filled row there is no mean to divide by; 1000000 is a result large enough to fail
    // any ordinary limit.
    if (count < 1)
        return 1000000;
    const double mean = static_cast<double>(sum) / count;
    if (mean < 1.0)
        return 1000000;
    double spread = 0;
    for (int y = p0.y; y <= p1.y; ++y) {
        const int v = amount(y);
        if (v > 0)
            spread += std::fabs(v - mean);
    }
    return spread / count;
}

double CalcDispersionX(const IImage& histX, const IPoint& p0, const IPoint& p1, int& sum, int& count)
{
    count = 0;
    if (p0.x > p1.x)
        return 1000000;
    const int* bottom = histX.row(p1.y);
    // A band starting at the top row has nothing above it to take off.
    const int* above = p0.y > 0 ? histX.row(p0.y - 1) : nullptr;
    auto amount = [&](int x) {
        const int pcnt = above ? bottom[x] - above[x] : bottom[x];
        SCV_ASSERT(pcnt >= 0, "pcnt >=0");
        return pcnt;
    };
    for (int x = p0.x; x <= p1.x; ++x) {
        const int pcnt = amount(x);
        if (pcnt != 0) {
            ++count;
            sum += pcnt;
        }
    }
    if (count == 0)
        return 1000000;
    const double mean = static_cast<double>(sum) / count;
    if (mean == 0)
        return 1000000;
    double spread = 0;
    for (int x = p0.x; x <= p1.x; ++x) {
        const int v = amount(x);
        if (v > 0)
            spread += std::fabs(v - mean);
    }
    return spread / count / mean;
}

namespace {

// The number of rows or columns over which isLineBand measures the fill. It is never below 1,
// because the caller divides by it, and never above the band's own length.
int ratioSpan(int length, int needed, double minFill)
{
    if (minFill <= 0 || needed <= 0)
        return length;
    return std::max(1, std::min(length, static_cast<int>(needed / minFill)));
}

} // namespace

// A vertical band is judged by its row sums from histY and a horizontal one by its column sums
// from histX. It must pass the tests of filled count, fill, pixels per row or column, and
// dispersion in turn.
bool isLineBand(const IImage& histY, const IImage& histX, bool vertical, int x0, int y0, int x1, int y1,
    double maxDispersion, double minPerColumn, double minPerRow, double minFill)
{
    constexpr double sin10 = 0.17364817766693033;
    int sum = 0;
    int count = 0;
    double d = 0;
    // The fill and the amount per row (or column) are measured over no more rows than a line
    // at the steepest accepted slope (10 degrees) needs to cross the band at the required fill,
    // so that such a line can pass in a tall narrow band.
    if (vertical) {
        d = CalcDispersionY(histY, { x0, y0 }, { x1, y1 }, sum, count);
        // A band whose x1 - x0 is 10 needs 57 filled rows, since 10 / sin(10 degrees) is 57.6.
        const int needed = static_cast<int>((x1 - x0) / sin10);
        if (count < needed)
            return false;
        // With 57 rows needed, a fill of 0.5 and a band 400 rows tall, the fill is taken over 114
        // rows: 57 filled rows give exactly 0.5 and pass, where over all 400 they would give 0.14.
        const int rows = ratioSpan(y1 - y0 + 1, needed, minFill);
        if (static_cast<double>(count) / rows < minFill)
            return false;
        // Dividing the sum by 255 gives the number of set pixels, here averaged over the rows.
        if (static_cast<double>(sum / 255) / rows < minPerRow)
            return false;
    } else {
        d = CalcDispersionX(histX, { x0, y0 }, { x1, y1 }, sum, count);
        const int needed = static_cast<int>((y1 - y0) / sin10);
        if (count < needed)
            return false;
        const int columns = ratioSpan(x1 - x0 + 1, needed, minFill);
        if (static_cast<double>(count) / columns < minFill)
            return false;
        if (static_cast<double>(sum / 255) / columns < minPerColumn)
            return false;
    }
    return d / 255 <= maxDispersion;
}

// With infinite set, the lines are extended without end; otherwise the crossing must lie on both
// segments.
bool intersection(const TLine<double>& a, const TLine<double>& b, TPoint<double>& out, bool infinite)
{
    const double det = (a.x0 - a.x1) * (b.y0 - b.y1) - (a.y0 - a.y1) * (b.x0 - b.x1);
    // Parallel lines, or a line whose two ends coincide; out is left as it was.
    if (det == 0)
        return false;
    const double ca = a.x0 * a.y1 - a.y0 * a.x1;
    const double cb = b.x0 * b.y1 - b.y0 * b.x1;
    // For (0, 0)-(10, 10) and (0, 10)-(10, 0), det is -200, ca is 0 and cb is -100, which gives
    // the point (5, 5).
    const TPoint<double> p { (ca * (b.x0 - b.x1) - (a.x0 - a.x1) * cb) / det,
        (ca * (b.y0 - b.y1) - (a.y0 - a.y1) * cb) / det };
    // Stored before the segment tests, so out also changes when the result is false because the
    // segments do not meet.
    out = p;
    if (infinite)
        return true;
    // Sides of a's end points relative to line b.
    const double s0 = (b.x1 - b.x0) * (a.y0 - b.y0) - (b.y1 - b.y0) * (a.x0 - b.x0);
    const double s1 = (b.x1 - b.x0) * (a.y1 - b.y0) - (b.y1 - b.y0) * (a.x1 - b.x0);
    // The ends of a must lie on opposite sides of b, or exactly one of them on it.
    const bool crosses = (s0 > 0 && s1 < 0) || (s0 < 0 && s1 > 0) || ((s0 == 0) != (s1 == 0));
    if (!crosses)
        return false;
    // Each product is negative when the point lies outside b's extent on that axis. The small
    // allowance is for rounding, as on an axis-parallel b, where the product should be zero.
    return (b.x1 - p.x) * (p.x - b.x0) >= -0.0001 && (b.y1 - p.y) * (p.y - b.y0) >= -0.0001;
}

double distance(double x0, double y0, double x1, double y1)
{
    // The differences are narrowed to float, so the result carries about seven significant digits.
    const float dx = static_cast<float>(x1 - x0);
    const float dy = static_cast<float>(y1 - y0);
    return std::sqrt(dx * dx + dy * dy);
}

double distance(const TPoint<double>& a, const TPoint<double>& b) { return distance(a.x, a.y, b.x, b.y); }

// Walks clockwise around a rectangle from the given corner, switching between the two lists, and
// succeeds when four corners are matched. Horizontal segments are expected to start at the left
// and vertical ones at the top; a walk from rectTopLeft therefore begins with a vertical line.
// iteration is both input and output: it must be 0 for a whole walk, and after a failure it tells
// how many corners were matched.
bool isRectBound(const HoughLine& line, HoughLines& verticals, HoughLines& horizontals, rectCornerType corner,
    double maxDist, int& iteration, ScanDPoints& points)
{
    SCV_ASSERT(iteration >= 0, "iteration >= 0");
    const HoughLine* current = &line;
    int type = corner;
    while (iteration <= 3) {
        bool ownStart = false;
        bool candidateStart = false;
        HoughLines* list = nullptr;
        int nextType = 0;
        switch (type) {
        case rectTopLeft:
            ownStart = true, list = &horizontals, candidateStart = true, nextType = rectTopRight;
            break;
        case rectTopRight:
            ownStart = false, list = &verticals, candidateStart = true, nextType = rectBottomRight;
            break;
        case rectBottomRight:
            ownStart = false, list = &horizontals, candidateStart = false, nextType = rectBottomLeft;
            break;
        case rectBottomLeft:
            ownStart = true, list = &verticals, candidateStart = false, nextType = rectTopLeft;
            break;
        default:
            SCV_ASSERT(false, "false");
        }
        const TPoint<double> own = ownStart ? TPoint<double> { current->segment.x0, current->segment.y0 }
                                            : TPoint<double> { current->segment.x1, current->segment.y1 };
        const HoughLine* found = nullptr;
        for (const HoughLine& candidate : *list) {
            if (candidate.votes == 0)
                continue;
            const TPoint<double> p = candidateStart
                ? TPoint<double> { candidate.segment.x0, candidate.segment.y0 }
                : TPoint<double> { candidate.segment.x1, candidate.segment.y1 };
            // The first line in list order that is near enough is taken, not the nearest, and the
            // walk does not come back to try another; the order of the lists can thus decide the
            // outcome.
            if (distance(own, p) < maxDist) {
                found = &candidate;
                break;
            }
        }
        if (!found)
            return false;
        // The corner recorded is the current line's own end, not the crossing with the next line.
        points[static_cast<std::size_t>(iteration)] = own;
        iteration += 1;
        current = found;
        type = nextType;
    }
    return true;
}

// Writes the plain-text form of PGM with 255 as the declared maximum, so pixels are expected to
// lie between 0 and 255; values are written as they are.
void savePgm(const std::string& fileName, const IImage& image)
{
    std::ofstream out(fileName);
    out << "P2\n" << image.width << ' ' << image.height << "\n255\n";
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x)
            out << image.at(x, y) << ' ';
        out << '\n';
    }
}

// Compares the two ways of summing a box after division by 255, that is, as counts of set pixels.
void testIntegralIm(int x0, int y0, int x1, int y1, const IImage& image, const IImage& table)
{
    const int s0 = integralBoxSum(x0, y0, x1, y1, table, 255);
    const int s1 = boxSum(x0, y0, x1, y1, image, 255);
    SCV_ASSERT(s0 == s1, "s0 == s1");
}

// Checks a table of integralHistogramX column by column against sums added directly over rows y0
// to y1.
void testIntegralHistorgrammX(int x0, int y0, int x1, int y1, const IImage& image, const IImage& table)
{
    for (int x = x0; x <= x1; ++x) {
        const int integralSum = table.at(x, y1) - (y0 > 0 ? table.at(x, y0 - 1) : 0);
        int s = 0;
        for (int y = y0; y <= y1; ++y)
            s += image.at(x, y);
        SCV_ASSERT(s == integralSum, "s == integralSum");
    }
}

// The same check for a table of integralHistogramY, row by row over columns x0 to x1.
void testIntegralHistorgrammY(int x0, int y0, int x1, int y1, const IImage& image, const IImage& table)
{
    for (int y = y0; y <= y1; ++y) {
        const int integralSum = table.at(x1, y) - (x0 > 0 ? table.at(x0 - 1, y) : 0);
        int s = 0;
        for (int x = x0; x <= x1; ++x)
            s += image.at(x, y);
        SCV_ASSERT(s == integralSum, "s == integralSum");
    }
}

} // namespace scv
