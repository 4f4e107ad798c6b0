// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCAN_DOCUMENTWRITERUTILS_P_H
#define VELORSCAN_DOCUMENTWRITERUTILS_P_H

#include <QRgb>
#include <QString>

class QFileDevice;
class QImage;

namespace VelorScan {

QString emptyImageErrorText();
QString noFileErrorText();

/// Pushes buffered bytes to the file; false when the file has failed a write at any point.
bool flushFileDevice(QFileDevice* file);

/// Writes all of bytes, also when the system takes them in parts; false when a write fails.
bool writeAll(QFileDevice* file, const QByteArray& bytes);

/// Why the last write or flush of file failed, in the system's words. A write that the system
/// took only in part leaves the file without a reason; another attempt gets it.
QString writeFailureReason(QFileDevice* file);

/// The image's horizontal and vertical dots per metre, with an unset or negative axis taken from
/// the other one and 72 dpi when both are unusable, so that page geometry never divides by zero.
int usableDotsPerMeterX(const QImage& image);
int usableDotsPerMeterY(const QImage& image);

/// Packs n 32-bit pixels into n times three bytes red, green, blue, as files store colour rows.
void rgb32ToRgb888(const QRgb* pixels, uchar* out, int n);

} // namespace VelorScan

#endif
