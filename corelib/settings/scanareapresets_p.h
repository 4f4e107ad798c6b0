// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANAREAPRESETS_P_H
#define VELORSCAN_SCANAREAPRESETS_P_H

#include <QHash>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace VelorScan {

/// Preset name to rectangle in millimetres; empty until initScanAreaPresets() ran.
const QHash<QString, QRectF>& scanAreaPresets();
/// The 35 portrait names followed by the 35 landscape names.
const QStringList& scanAreaPresetNames();
/// Builds the presets once per process; called at the end of the library's start-up routine.
void initScanAreaPresets();

/// ("off", "on"): the texts of the two boolean settings, index 0 meaning off.
const QStringList& onOffTexts();

/**
 * Device limits arrive as SANE fixed-point numbers, truncated to 1/65536 mm: a glass of
 * 215.9 mm is reported as 215.89999. Sizes and areas are compared with this allowance so that
 * a page of exactly the glass size is offered and accepted.
 */
constexpr double scanAreaTolerance = 1e-3;

/// Whether two areas are the same within scanAreaTolerance on every edge: fixed-point
/// geometry reads back 215.9 mm a little below it.
inline bool sameScanArea(const QRectF& a, const QRectF& b)
{
    return qAbs(a.left() - b.left()) <= scanAreaTolerance && qAbs(a.top() - b.top()) <= scanAreaTolerance
        && qAbs(a.right() - b.right()) <= scanAreaTolerance
        && qAbs(a.bottom() - b.bottom()) <= scanAreaTolerance;
}

/// size fits into bounds (within scanAreaTolerance).
inline bool scanAreaSizeFits(const QSizeF& size, const QSizeF& bounds)
{
    return size.width() <= bounds.width() + scanAreaTolerance
        && size.height() <= bounds.height() + scanAreaTolerance;
}

/// The translated name of the pseudo-preset that means the whole selectable area.
QString entireAreaText();

} // namespace VelorScan

#endif
