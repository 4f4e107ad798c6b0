// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pagepreview.h"

#include <QPainter>
#include <QPalette>

// Paints one page centred in the widget, or a message while there is no image. setPage() and
// setMessage() replace each other's content and request a repaint; paintEvent() then fits the
// image, reuses or renews the scaled pixmap and lays the frame on top.
PagePreview::PagePreview(QWidget* parent)
    : QWidget(parent)
{
    setBackgroundRole(QPalette::Dark);
    setAutoFillBackground(true);
    setMinimumSize(200, 200);
    setFocusPolicy(Qt::NoFocus);
}

void PagePreview::setPage(const QImage& image, const QSize& pageSize, const QPolygonF& frame)
{
    // The cache key identifies the image's content, so a call that only changes the frame keeps
    // the costly scaled pixmap.
    if (image.cacheKey() != m_image.cacheKey())
        m_scaled = QPixmap();
    m_image = image;
    m_pageSize = pageSize;
    m_frame = frame;
    m_message.clear();
    update();
}

void PagePreview::setMessage(const QString& message)
{
    m_image = QImage();
    m_scaled = QPixmap();
    m_frame.clear();
    m_message = message;
    update();
}

void PagePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_image.isNull()) {
        painter.setPen(palette().color(QPalette::BrightText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_message);
        return;
    }
    const QRect area = rect().adjusted(8, 8, -8, -8);
    // A 100 × 200 image in a 200 × 200 widget has an area of 184 × 184, becomes 92 × 184 and
    // starts 46 pixels into that area.
    QSize size = m_image.size().scaled(area.size(), Qt::KeepAspectRatio);
    if (size.isEmpty())
        return;
    const QRect target(
        area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
        size);
    // Smooth scaling of a large page takes tens of milliseconds: done once per size, not per paint.
    if (m_scaled.isNull() || m_target.size() != target.size()) {
        m_scaled = QPixmap::fromImage(
            m_image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_target = target;
    }
    painter.drawPixmap(target.topLeft(), m_scaled);
    if (m_frame.size() >= 3 && !m_pageSize.isEmpty()) {
        // The frame is in pixels of the real page, not of the possibly reduced image, so the
        // factors come from m_pageSize.
        const double sx = double(target.width()) / m_pageSize.width();
        const double sy = double(target.height()) / m_pageSize.height();
        QPolygonF mapped;
        for (const QPointF& p : qAsConst(m_frame))
            mapped << QPointF(target.left() + p.x() * sx, target.top() + p.y() * sy);
        painter.setRenderHint(QPainter::Antialiasing);
        // An outline only, so the page keeps its own colours.
        painter.setPen(QPen(QColor(230, 40, 40), 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(mapped);
    }
}
