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
    /// The maps one page is analysed on, all of the working size: 0/255 edge maps with their
    /// summed-area tables and running sums.
    struct Analysis
    {
        int width = 0;
        int height = 0;
        IImage grey;
        IImage edges; ///< E: the gradient magnitude above 1.4 T
        IImage edgesIntegral;
        /// The signed maps Gx+, Gx-, Gy+, Gy- (brightness rising or falling along x or y).
        IImage maps[4];
        IImage integrals[4];
        /// Running sums: Y for the two x maps (vertical searches), X for the two y maps.
        IImage histY[4];
        IImage histX[4];
    };
    Analysis analyse(const QImage& in, const Geometry& g);

    /// What one window search reads: the edge map and one signed map with their tables.
    struct SearchMaps
    {
        const IImage* edges;
        const IImage* edgesIntegral;
        const IImage* map;
        const IImage* mapIntegral;
        const IImage* histY;
        const IImage* histX;
    };
    /// A range of Hough angles, in degrees.
    struct AngleRange
    {
        double from;
        double to;
        double step;
    };
    /// Where an edge search starts, how it moves and what it measures.
    struct SearchWindow
    {
        IPoint p0; ///< top-left corner of the window, inclusive; moved by the search
        IPoint p1; ///< bottom-right corner, inclusive
        int stepX = 0; ///< one step of the window, toward the inside of the page
        int stepY = 0;
        /// The window is inside while p0.x > xMin, p0.y > yMin, p1.x < xMax and p1.y < yMax.
        int xMin = -1;
        int xMax = 0;
        int yMin = -1;
        int yMax = 0;
        int maxSteps = 12; ///< how far a line may be tracked inward
        bool vertical = false; ///< a left or right edge
        bool leftSide = false; ///< the search starts at the left border
        bool topSide = false; ///< the search starts at the top border
        AngleRange angles {}; ///< measured first
        AngleRange angles2 {}; ///< tried next by vertical searches
        IPoint visitedFrom; ///< set by the search: the union of all windows it visited
        IPoint visitedTo;
    };
    /// The band test's limits and the emptiness of a window's outer part.
    struct Thresholds
    {
        double maxDispersion;
        double frac; ///< the share of the window toward the border that must be empty
        double minPerColumn;
        double minPerRow;
        double minFill;
        double maxDensity;
    };
    /// The strip behind a found line that must be free of edges (the single-line test).
    struct SingleLineStrip
    {
        bool check = false;
        int dx = 0; ///< offset of the strip from the line
        int dy = 0;
        int wx = 0; ///< its width
        int wy = 0;
    };

    /// Finds the sheet without touching the page's pixels.
    Detection detect(const QImage& in);
    /// The first pass (a sheet brighter than its surroundings), the rejection of lines that
    /// have no lid in front of them or close the scanner's frame, and the second pass with the
    /// gradient signs swapped. found tells whether any first-pass search found a border.
    void firstPass(const Analysis& a, const Geometry& g, HoughLine first[4], bool* found);
    void discardFrame(const Analysis& a, const Geometry& g, HoughLine first[4]);
    void secondPass(const Analysis& a, const Geometry& g, const HoughLine first[4], HoughLine second[4]);
    /// The search window of one side (0 left, 1 right, 2 top, 3 bottom) and pass.
    SearchWindow searchWindow(
        const Analysis& a, const Geometry& g, int side, bool firstPass, int shift) const;
    SingleLineStrip singleLineStrip(const Geometry& g, int side, bool check) const;
    /// The edges and corners of the sheet from the lines of both passes, in page pixels.
    Detection sheetFrom(const Analysis& a, const Geometry& g, HoughLine first[4], HoughLine second[4]);
    /// The normal angle (radians, as HoughLine::theta) of the sheet's left and right edges, from
    /// the strongest line either pass found; false when neither found one.
    bool sheetNormal(const HoughLine first[4], const HoughLine second[4], double* theta) const;
    /// Finds a side that no first-pass line gave along the sheet's own direction: the outermost
    /// straight run of edge pixels at the normal angle theta that is at least half as long as the
    /// side and has a grey step across it (threshold as the detector's) along the side's span
    /// (from one provisional corner to the other), within reach of the side's upright boundary
    /// (edge on entry). False, leaving edge as it is, when there is none.
    bool refitSide(
        const Analysis& a, const Geometry& g, int side, double theta, const DLine& span, DLine* edge);

    bool cutDocument(const QImage& in, QImage& out);

    void qImage2GrayImage(const QImage& in, IImage& grey);

    /// Slides the window inward until a band test and the Hough transform find a line, tracks it
    /// and sets line (and its fallback boundary). True when a non-empty border was found.
    bool scanLine(const SearchMaps& maps, SearchWindow& window, const Thresholds& t,
        const SingleLineStrip& strip, HoughLine& line);
    /// How sliding a window inward ended: a line tracked to its end, a border found (the
    /// boundary is set at the nearest non-empty position), or nothing (the fallback boundary).
    enum class SearchEnd { Tracked, Boundary, Fallback };
    SearchEnd slideWindow(
        const SearchMaps& maps, SearchWindow& window, const Thresholds& t, bool checkSingle, HoughLine& line);
    /// Tests the window with the band test and measures it with the Hough transform; line keeps
    /// the strongest line seen. empty tells whether the window's outer part has no edges.
    bool findLine(const SearchMaps& maps, const SearchWindow& window, const Thresholds& t, HoughLine& line,
        bool& empty);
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

/// QImage::transformed(matrix, Qt::FastTransformation) of a rotation or shear: the same size,
/// format and pixels, drawn by the same painter into memory made for pages (see largeImage).
QImage transformedFast(const QImage& image, const QTransform& matrix);

/// Whether the format's pixels are whole bytes whose all-ones value is opaque white.
bool hasByteWhite(QImage::Format format);

} // namespace DocDetectorCut
} // namespace VelorScan

#endif
