// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pageview.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

// Paints the part of the page that is exposed, from the reduced picture while that is sharp
// enough and from the page itself when zoomed in further.
class PageCanvas : public QWidget
{
public:
    explicit PageCanvas(QWidget* parent)
        : QWidget(parent)
    {
        // Qt then skips erasing the background, so paintEvent() must cover the exposed area
        // itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // PageView sets these fields directly. A change needs update() to show, and a new pageSize
    // also needs layoutCanvas().
    QImage image;
    QImage full;
    QSize pageSize;
    QPolygonF frame;
    QString message;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().color(QPalette::Dark));
        if (image.isNull() || pageSize.isEmpty()) {
            painter.setPen(palette().color(QPalette::BrightText));
            painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, message);
            return;
        }
        const double scale = double(width()) / pageSize.width();
        // The page itself is used once the canvas is over 5% wider than the reduced picture: for
        // one 1000 pixels wide, above 1050.
        const bool fromFull = !full.isNull() && scale * pageSize.width() > image.width() * 1.05;
        const QImage& source = fromFull ? full : image;
        // Source pixels per canvas pixel: a 1000-pixel source on a 500-pixel canvas gives 2, so an
        // exposed part starting at x 100 is read from x 200.
        const double sx = double(source.width()) / width();
        const double sy = double(source.height()) / height();
        const QRect target = event->rect() & rect();
        const QRectF from(target.x() * sx, target.y() * sy, target.width() * sx, target.height() * sy);
        // Only the reduced picture is smoothed; the full page is drawn with plain sampling.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, !fromFull);
        painter.drawImage(QRectF(target), source, from);
        if (frame.size() >= 3) {
            QPolygonF mapped;
            // One factor serves both axes, since layoutCanvas() keeps the page's proportions.
            for (const QPointF& p : qAsConst(frame))
                mapped << p * scale;
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(230, 40, 40), 2, Qt::DashLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolygon(mapped);
        }
    }
};

PageView::PageView(QWidget* parent)
    : QScrollArea(parent)
    , m_canvas(new PageCanvas(this))
{
    setBackgroundRole(QPalette::Dark);
    setAlignment(Qt::AlignCenter);
    setWidget(m_canvas);
    // The canvas keeps the size layoutCanvas() gives it, and the area scrolls when that is larger
    // than the viewport.
    setWidgetResizable(false);
    setFocusPolicy(Qt::StrongFocus);
}

void PageView::setPage(const QImage& image, const QImage& full, const QSize& pageSize, const QPolygonF& frame)
{
    const bool newSize = pageSize != m_canvas->pageSize;
    m_canvas->image = image;
    m_canvas->full = full;
    m_canvas->pageSize = pageSize;
    m_canvas->frame = frame;
    m_canvas->message.clear();
    // Pages of equal size keep the canvas, and with it the scroll position.
    if (newSize)
        layoutCanvas();
    m_canvas->update();
}

void PageView::setMessage(const QString& message)
{
    m_canvas->image = QImage();
    m_canvas->full = QImage();
    // An empty size makes layoutCanvas() fill the viewport, so the message is centred in it. The
    // zoom is kept for the next page.
    m_canvas->pageSize = QSize();
    m_canvas->frame.clear();
    m_canvas->message = message;
    layoutCanvas();
    m_canvas->update();
}

// While fitted, m_zoom is 0, so the step starts from the scale on screen: a 2000-pixel page shown
// 500 wide is at 0.25 and goes to 0.3125.
void PageView::zoomIn() { setZoom((isFitted() ? double(m_canvas->width()) / qMax(1, m_canvas->pageSize.width()) : m_zoom) * 1.25); }

void PageView::zoomOut()
{
    setZoom((isFitted() ? double(m_canvas->width()) / qMax(1, m_canvas->pageSize.width()) : m_zoom) / 1.25);
}

void PageView::fit() { setZoom(0); }

void PageView::actualSize() { setZoom(1); }

void PageView::setZoom(double zoom)
{
    // Zero or less stands for fitted; other values are canvas pixels per page pixel, held between
    // 0.02 and 8.
    m_zoom = zoom <= 0 ? 0 : qBound(0.02, zoom, 8.0);
    layoutCanvas();
}

void PageView::layoutCanvas()
{
    const QSize page = m_canvas->pageSize;
    // The fitted page stays 8 pixels short of the viewport in each direction.
    const QSize space = viewport()->size() - QSize(8, 8);
    if (page.isEmpty()) {
        m_canvas->resize(viewport()->size());
        return;
    }
    const QSize size = isFitted() ? page.scaled(space.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio)
                                  : QSize(qMax(1, int(page.width() * m_zoom)), qMax(1, int(page.height() * m_zoom)));
    m_canvas->resize(size);
}

void PageView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // A fixed zoom does not depend on the viewport, but a fitted page and a message do.
    if (isFitted() || m_canvas->pageSize.isEmpty())
        layoutCanvas();
}

void PageView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QScrollArea::wheelEvent(event);
        return;
    }
    if (event->angleDelta().y() > 0)
        zoomIn();
    else if (event->angleDelta().y() < 0)
        zoomOut();
    // Accepted even without vertical movement, so a Ctrl+wheel event does not go on to a parent
    // widget.
    event->accept();
}
