// SPDX-License-Identifier: LGPL-2.1-or-later
#include "imagescaler.h"

#include <VelorScan/docdetector.h>

#include <QMetaObject>

// Both requests follow one path: look in the cache, else mark the key pending and queue a pool
// task, which computes on a worker and posts its result back to the scaler's own thread. Caches
// and pending sets change only there, provided scaled() and frame() are called on that thread, so
// no lock is needed. A caller asks again after ready() or frameReady(); a request repeated before
// that starts no second task.
ImageScaler::ImageScaler(QObject* parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(2);
}

// Tasks post their results to this object; they must all be done before it goes.
ImageScaler::~ImageScaler() { m_pool.waitForDone(); }

int ImageScaler::edgeFor(Size size)
{
    // 0 means no limit: a Full page keeps its pixel size and only changes format.
    switch (size) {
    case Thumbnail:
        return 160;
    case Preview:
        return 1400;
    case Full:
        break;
    }
    return 0;
}

QImage ImageScaler::scaled(const QImage& image, Size size)
{
    if (image.isNull())
        return QImage();
    const QPair<qint64, int> key(image.cacheKey(), int(size));
    const auto found = m_cache.constFind(key);
    if (found != m_cache.constEnd())
        return *found;
    if (m_pending.contains(key))
        return QImage();
    m_pending.insert(key);
    // The edge bounds the longer side: as a Preview, 2800x2000 becomes 1400x1000. Smaller images
    // are not enlarged.
    const int edge = edgeFor(size);
    m_pool.start([this, image, key, size, edge] {
        QImage result = edge > 0 && (image.width() > edge || image.height() > edge)
            ? image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : image;
        // Mono and 16-bit pages paint faster and look the same as RGB32.
        result = result.convertToFormat(QImage::Format_RGB32);
        QMetaObject::invokeMethod(
            this,
            [this, key, size, result] {
                m_pending.remove(key);
                // Bounded: a long session of large batches keeps only recent pages.
                if (m_cache.size() > 400) {
                    // Both go together, since m_fullPages lists keys of images held in m_cache.
                    m_cache.clear();
                    m_fullPages.clear();
                }
                if (size == Full) {
                    m_fullPages.append(key);
                    // The fourth full page pushes out the oldest before it is stored itself.
                    if (m_fullPages.size() > 3)
                        m_cache.remove(m_fullPages.takeFirst());
                }
                m_cache.insert(key, result);
                Q_EMIT ready(key.first, size);
            },
            Qt::QueuedConnection);
    });
    return QImage();
}

bool ImageScaler::frame(const QImage& image, QPolygonF* frame)
{
    // No worker is needed here: a null image has no sheet, which is a known answer.
    if (image.isNull()) {
        frame->clear();
        return true;
    }
    const qint64 key = image.cacheKey();
    const auto found = m_frames.constFind(key);
    if (found != m_frames.constEnd()) {
        *frame = *found;
        return true;
    }
    if (m_pendingFrames.contains(key))
        return false;
    m_pendingFrames.insert(key);
    m_pool.start([this, image, key] {
        DocDetector detector;
        QImage cut;
        QPolygonF corners;
        if (detector.cutDocument(image, cut)) {
            const QVector<QPointF> points = detector.corners();
            for (const QPointF& p : points)
                corners << p;
        }
        QMetaObject::invokeMethod(
            this,
            [this, key, corners] {
                m_pendingFrames.remove(key);
                if (m_frames.size() > 400)
                    m_frames.clear();
                // An empty polygon is stored too, so a page without a sheet is not searched again.
                m_frames.insert(key, corners);
                Q_EMIT frameReady(key);
            },
            Qt::QueuedConnection);
    });
    return false;
}
