// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_SCANSETTINGS_P_H
#define VELORSCAN_SCANSETTINGS_P_H

#include <QRectF>
#include <QString>

namespace VelorScan {

/// "" and "false", "no", "off", "0", "-" (any case) are false; every other text is true.
bool textToBool(const QString& text);

/**
 * The rectangle a scan-area text names: the translated "Entire area" gives entireScanArea,
 * a preset name its rectangle, "WxH" or "WxH+X+Y" (signs + or -) a size in millimetres.
 * Anything else gives the empty rectangle (0, 0, 0, 0).
 */
QRectF scanAreaFromText(const QString& text, const QRectF& entireScanArea);

} // namespace VelorScan

#endif
