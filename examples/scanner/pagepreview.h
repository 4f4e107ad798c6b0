// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_PAGEPREVIEW_H
#define VELORSCANGUI_PAGEPREVIEW_H

#include <QImage>
#include <QPixmap>
#include <QPolygonF>
#include <QSize>
#include <QWidget>

/// A large view of one page, scaled to fit, with the detected sheet's frame drawn over it.
class PagePreview : public QWidget
{
    Q_OBJECT

public:
    explicit PagePreview(QWidget* parent = nullptr);

    /// image is the (possibly reduced) picture to show; pageSize the size of the real page,
    /// in whose pixels frame is given. An empty frame draws none.
    void setPage(const QImage& image, const QSize& pageSize, const QPolygonF& frame);
    void setMessage(const QString& message);
    QSize sizeHint() const override { return QSize(480, 560); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QPixmap m_scaled; // m_image at the size it was last painted, made once per size
    QRect m_target;
    QSize m_pageSize;
    QPolygonF m_frame;
    QString m_message;
};

#endif
