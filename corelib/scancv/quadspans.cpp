// SPDX-License-Identifier: LGPL-2.1-or-later
#include "scancv/scv.h"

#include <cmath>

namespace scv {

namespace {

// The crossings of row y with the quadrilateral's edges, in edge order.
int rowCrossings(const ScanDPoints& c, double y, double crossings[4])
{
    int n = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const TPoint<double>& a = c[i];
        const TPoint<double>& b = c[(i + 1) % 4];
        if ((a.y > y) != (b.y > y))
            crossings[n++] = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
    }
    return n;
}

} // namespace

bool isInsideQuadrilateral(const ScanDPoints& corners, double x, double y)
{
    double crossings[4];
    const int n = rowCrossings(corners, y, crossings);
    bool inside = false;
    for (int i = 0; i < n; ++i)
        if (crossings[i] < x)
            inside = !inside;
    return inside;
}

namespace detail {

void quadrilateralRowRuns(const ScanDPoints& corners, int xFrom, int xTo, int y, std::vector<int>& runs)
{
    double crossings[4];
    const int n = rowCrossings(corners, y, crossings);
    if (n == 0 || xFrom >= xTo)
        return;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(crossings[i])) {
            // Not a number never counts: decide pixel by pixel.
            for (int x = xFrom; x < xTo; ++x) {
                if (!isInsideQuadrilateral(corners, x, y))
                    continue;
                if (!runs.empty() && runs.back() == x)
                    runs.back() = x + 1;
                else {
                    runs.push_back(x);
                    runs.push_back(x + 1);
                }
            }
            return;
        }
    }
    for (int i = 1; i < n; ++i) {
        const double v = crossings[i];
        int j = i - 1;
        while (j >= 0 && v < crossings[j]) {
            crossings[j + 1] = crossings[j];
            --j;
        }
        crossings[j + 1] = v;
    }
    // Pixel x is inside when an odd number of crossings lie below it: between crossings 2k and
    // 2k + 1, the pixels from the first whole x above the one up to the first above the other.
    auto firstAbove = [xFrom, xTo](double c) {
        if (!(c >= xFrom)) // also NaN
            return xFrom;
        if (c >= xTo)
            return xTo;
        return static_cast<int>(std::floor(c)) + 1;
    };
    for (int i = 0; i + 1 < n; i += 2) {
        const int begin = firstAbove(crossings[i]);
        const int end = firstAbove(crossings[i + 1]);
        if (begin >= end)
            continue;
        if (!runs.empty() && runs.back() >= begin)
            runs.back() = std::max(runs.back(), end);
        else {
            runs.push_back(begin);
            runs.push_back(end);
        }
    }
}

} // namespace detail

} // namespace scv
