// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_IMAGESCALER_H
#define VELORSCANGUI_IMAGESCALER_H

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPolygonF>
#include <QSet>
#include <QThreadPool>

/// Scales page images to thumbnail and preview size and finds the sheet on them on worker threads, so that a
/// large scan never stalls the window. Results are cached by the image's cache key and announced on the
/// scaler's thread.
class ImageScaler : public QObject
{
    Q_OBJECT

public:
    /// Full is the page itself in a format that paints fast, for zooming in.
    enum Size { Thumbnail, Preview, Full };

    explicit ImageScaler(QObject* parent = nullptr);
    ~ImageScaler() override;

    /// The scaled image if it is ready; otherwise a null image, and ready() follows.
    QImage scaled(const QImage& image, Size size);
    /// The sheet found on the page by the library's document detection, in the page's pixels
    /// (empty when none was found), in *frame when it is known; otherwise false, and
    /// frameReady() follows.
    bool frame(const QImage& image, QPolygonF* frame);
    bool isBusy() const { return !m_pending.isEmpty() || !m_pendingFrames.isEmpty(); }

Q_SIGNALS:
    void ready(qint64 cacheKey, ImageScaler::Size size);
    void frameReady(qint64 cacheKey);

private:
    static int edgeFor(Size size);

    QThreadPool m_pool;
    QHash<QPair<qint64, int>, QImage> m_cache;
    QSet<QPair<qint64, int>> m_pending;
    QList<QPair<qint64, int>> m_fullPages; // a few only: each is as large as its page
    QHash<qint64, QPolygonF> m_frames;
    QSet<qint64> m_pendingFrames;
};

#endif
