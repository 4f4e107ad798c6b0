// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCDETECTOR_P_H
#define VELORSCAN_DOCDETECTOR_P_H

#include <VelorScan/docdetector.h>

#include "scancv/scv.h"

#include <QPoint>
#include <QTransform>

#include <array>

/// Working state and operations of DocDetector. Images of the detection are of the reduced
/// working size; only the cut-out touches full-resolution pixels.
struct VELORSCANCORE_NO_EXPORT DocDetector::Private
{
    using IImage = scv::IImage;
    using IPoint = scv::IPoint;
    using DPoint = scv::TPoint<double>;
    using DLine = scv::TLine<double>;
    using HoughLine = scv::HoughLine;
    using HoughLines = scv::HoughLines;
    using Corners = std::array<DPoint, 4>;

    explicit Private(const VelorScan::DocDetectorData& data);

    // A copy of the caller's parameters, in the same order.
    double leftSearchDepth;
    double rightSearchDepth;
    double topSearchDepth;
    double bottomSearchDepth;
    double reserved;
    int maxAngle;
    int edgeThreshold;
    bool rotate;

    // What the last cutDocument found, in input page pixels.
    QVector<QPointF> foundCorners;
    double foundAngle = 0;

    /// Sizes of the analysis of a page.
    struct Geometry
    {
        double scale; ///< page pixels per working pixel, at least 1
        int width; ///< working size
        int height;
        int margin; ///< m: the width of the edge search windows
        int shift; ///< how far a second-pass window starts inward of a first-pass line
        int inward; ///< how far the cut runs inside a first-pass line
        int stripWidth; ///< the left and right single-line test strips
        int maxAngle; ///< degrees, clamped
        int threshold; ///< gradient threshold, clamped
    };
    Geometry geometry(const QSize& page) const;

    /// What detect() found, in page pixels.
    struct Detection
    {
        bool found = false; ///< a first-pass edge search found a border
        double angle = 0; ///< radians, the skew to turn by
        int side = -1; ///< the first-pass side the angle came from, or -1
        double scale = 1;
        Corners sheetCorners {}; ///< where the sheet's edges meet
        Corners cutCorners {}; ///< the cut, a little inside the sheet
    };
    /// Finds the sheet without touching the page's pixels.
    Detection detect(const QImage& in);

    bool cutDocument(const QImage& in, QImage& out);

    void qImage2GrayImage(const QImage& in, IImage& grey);

    bool scanLine(const IImage& edges, const IImage& edgesIntegral, const IImage& mapIntegral,
        const IImage& histY, const IImage& histX, const IImage& map, IPoint& p0, IPoint& p1, int stepX,
        int stepY, int xMin, int xMax, int yMin, int yMax, int maxSteps, double angleFrom, double angleTo,
        double angleStep, bool vertical, bool leftSide, bool topSide, double angleFrom2, double angleTo2,
        double angleStep2, HoughLine& line, bool checkSingle, int dx, int dy, int wx, int wy,
        double maxDispersion, double frac, double minPerColumn, double minPerRow, double minFill,
        double maxDensity);
    bool findLine(const IImage& mapIntegral, int x0, int y0, int x1, int y1, const IImage& histY,
        const IImage& histX, const IImage& map, double angleFrom, double angleTo, double angleStep,
        bool vertical, bool leftSide, bool topSide, double angleFrom2, double angleTo2, double angleStep2,
        HoughLine& line, bool& empty, double maxDispersion, double frac, double minPerColumn,
        double minPerRow, double minFill, double maxDensity);
    bool hTrans(const IImage& map, int x0, int y0, int x1, int y1, double angleFrom, double angleTo,
        double angleStep, HoughLine& line, bool bestOnly, HoughLines& lines, bool checkRatio,
        int collectVotes);
    bool isSingleLine(const IImage& edges, const HoughLine& line, int dx, int dy, int wx, int wy);

    int findNotEmpty(int w, int h, const IImage& table, const IPoint& p0, const IPoint& p1, bool vertical,
        bool forward, int xMin, int xMax, int yMin, int yMax);
    int findEmpty(int w, int h, const IImage& table, const IPoint& p0, const IPoint& p1, bool vertical,
        bool forward, int xMin, int xMax, int yMin, int yMax);
    int findEmptyX(
        int w, int h, const IImage& table, int start, int step, int count, int y0, int y1, bool wantEmpty);
    int findEmptyY(
        int w, int h, const IImage& table, int start, int step, int count, int x0, int x1, bool wantEmpty);
    bool isEmptyX(int w, int h, const IImage& table, int x, int y0, int y1);
    bool isEmptyY(int w, int h, const IImage& table, int y, int x0, int x1);
    bool isEmptyArea(int w, int h, const IImage& table, const IPoint& p0, const IPoint& p1);

    double rotationAngle(const DLine& segment, int side);
    /// Whether the page in front of a first-pass line (toward the border the search came from)
    /// is darker than behind it, as the lid is in front of a sheet's edge.
    bool hasLidInFront(const IImage& grey, const HoughLine& line, int side, int m, int threshold);
    /// Whether a second-pass line reaches its side's boundary, as the edge of a sheet does.
    bool isAtBoundary(const HoughLine& line, int side, int m, int w, int h);
    /// Whether a first-pass line may belong to the scanner's own frame: parallel to the glass and
    /// close to the border of the scan area.
    bool isFrameCandidate(const HoughLine& line, int side, int w, int h);
    /// Fits the line to the pixels of map within a few pixels of it (least squares), for an
    /// angle finer than the Hough transform's step.
    void refineLine(const IImage& map, HoughLine& line, bool vertical);

    // Cut-out at full resolution.
    void rotateAndCutObject(
        const QImage& src, QImage& dst, double angle, double scale, int side, Corners& corners, bool rotate);
    QImage rotateWithWhiteFill(QImage& image, double angle, double& offsetX, double& offsetY);
    void mapPoint(const QTransform& t, DPoint& point, int width, int height, double angle);
    QPoint fromDPoint(const DPoint& point, double scale);
};

namespace VelorScan {
namespace DocDetectorCut {

/// Copies the pixels of src inside the quadrilateral (see scv::isInsideQuadrilateral, with target)
/// into dst at (x + offsetX, y + offsetY), each coordinate truncated toward zero and clamped to
/// dst. Pixel values are converted as QImage::setPixel(QImage::pixel()) would.
void pasteInside(const QImage& src, QImage& dst, const std::array<scv::TPoint<double>, 4>& corners,
    const scv::TPoint<double>& target, double offsetX, double offsetY, int xFrom, int xTo, int yFrom,
    int yTo);

/// Whether the format's pixels are whole bytes whose all-ones value is opaque white.
bool hasByteWhite(QImage::Format format);

} // namespace DocDetectorCut
} // namespace VelorScan

#endif
