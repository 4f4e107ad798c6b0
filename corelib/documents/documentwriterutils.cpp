// SPDX-License-Identifier: LGPL-2.1-or-later
#include "documents/documentwriterutils_p.h"

#include <KLocalizedString>
#include <QFileDevice>
#include <QImage>

namespace VelorScan {

namespace {

// 72 dots per inch: one pixel per PDF point.
constexpr int fallbackDotsPerMeter = 2835;

int usableAxis(int axis, int other)
{
    if (axis > 0)
        return axis;
    return other > 0 ? other : fallbackDotsPerMeter;
}

} // namespace

QString emptyImageErrorText() { return ki18n("The page image is empty").toString(); }

QString noFileErrorText() { return ki18n("No file specified for writing data").toString(); }

bool flushFileDevice(QFileDevice* file)
{
    const bool flushed = file->flush();
    return flushed && file->error() == QFileDevice::NoError;
}

bool writeAll(QFileDevice* file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file->write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString writeFailureReason(QFileDevice* file)
{
    if (file->error() == QFileDevice::NoError || file->errorString() == QLatin1String("Unknown error")) {
        // The rest of a short write goes out again, and a full disk now says so.
        file->flush();
    }
    return file->errorString();
}

int usableDotsPerMeterX(const QImage& image)
{
    return usableAxis(image.dotsPerMeterX(), image.dotsPerMeterY());
}

int usableDotsPerMeterY(const QImage& image)
{
    return usableAxis(image.dotsPerMeterY(), image.dotsPerMeterX());
}

} // namespace VelorScan
