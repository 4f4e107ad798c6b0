// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCDETECTOR_H
#define VELORSCAN_DOCDETECTOR_H

#include <VelorScan/velorscancore_export.h>

#include <QImage>
#include <QPointF>
#include <QVector>

#include <memory>

namespace VelorScan {

/// Parameters of finding a sheet on the scanner glass. Filled by callers: the field order and
/// types are part of the interface.
struct VELORSCANCORE_EXPORT DocDetectorData
{
    /// How far the left-edge search may move in from the left border, as a fraction of the width.
    double leftSearchDepth = 0.99;
    /// The same from the right border.
    double rightSearchDepth = 0.99;
    /// The same from the top border, as a fraction of the height.
    double topSearchDepth = 0.99;
    /// The same from the bottom border.
    double bottomSearchDepth = 0.99;
    /// Carried with the record; the detector does not read it.
    double reserved = 250.0;
    /// Largest skew searched, in degrees; clamped to 0..45.
    int maxAngle = 10;
    /// Gradient threshold; values below 1 count as 1, above 1000 as 1000.
    int edgeThreshold = 50;
    /// Turn the sheet upright and cut it out; when false only the background is whitened.
    bool rotate = false;
};

} // namespace VelorScan

/**
 * Finds a sheet lying on the scanner glass in a scanned page and whitens everything around
 * it, or cuts it out upright. One object serves one page at a time; it may be used on any
 * thread, but not from two threads at once.
 */
class VELORSCANCORE_EXPORT DocDetector
{
public:
    DocDetector();
    /// A detector with the given thresholds, angle limit and whether it cuts the sheet out upright.
    explicit DocDetector(const VelorScan::DocDetectorData& data);
    ~DocDetector();
    DocDetector(const DocDetector&) = delete;
    DocDetector& operator=(const DocDetector&) = delete;

    /**
     * Looks for the sheet in @p in and writes the result page to @p out. Returns false when no
     * sheet was found; @p out is then a copy of @p in. Without rotation the result has the size
     * and format of @p in; with it, the upright sheet lies on a white page at least as large.
     */
    bool cutDocument(const QImage& in, QImage& out);

    /**
     * The corners of the sheet that the last cutDocument found, in the input page's pixel
     * coordinates: top-left, top-right, bottom-right, bottom-left. Empty when it found none.
     * A corner may lie outside the page when the sheet runs over its border. The cut-out runs a
     * few pixels inside these corners, so that no line of the lid's shadow stays on the page.
     */
    QVector<QPointF> corners() const;

    /// The skew, in degrees, by which the last cutDocument turned the sheet (0 for a straight
    /// sheet or when none was found).
    double skewAngle() const;

    struct Private;

private:
    const std::unique_ptr<Private> d;
};

#endif
