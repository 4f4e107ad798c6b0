// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_QUARTERTURN_P_H
#define VELORSCAN_QUARTERTURN_P_H

#include <QImage>
#include <QTransform>

namespace VelorScan {

/// The image turned clockwise by quarterTurns quarter turns (negative: anticlockwise), pixels
/// moved, never resampled; an odd number of turns swaps the resolutions of the two axes.
inline QImage turnedByQuarters(const QImage& image, int quarterTurns)
{
    switch ((quarterTurns % 4 + 4) % 4) {
    case 1:
    case 3: {
        // An exact quarter-turn matrix: Qt moves the pixels, but leaves the resolution of the
        // two axes as it was.
        QImage result = image.transformed(QTransform().rotate(quarterTurns * 90));
        result.setDotsPerMeterX(image.dotsPerMeterY());
        result.setDotsPerMeterY(image.dotsPerMeterX());
        return result;
    }
    case 2:
        return image.mirrored(true, true);
    default:
        return image;
    }
}

} // namespace VelorScan

#endif
