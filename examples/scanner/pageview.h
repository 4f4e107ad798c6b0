// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_PAGEVIEW_H
#define VELORSCANGUI_PAGEVIEW_H

#include <QImage>
#include <QPolygonF>
#include <QScrollArea>

class PageCanvas;

/// One page shown large: fitted to the view, or zoomed (Ctrl+wheel, the zoom buttons) and
/// scrolled. The sheet that detection found is drawn as a dashed frame.
class PageView : public QScrollArea
{
    Q_OBJECT

public:
    explicit PageView(QWidget* parent = nullptr);

    /// image is a reduced picture of the page (fast to paint), full the page itself (null
    /// until it is ready to paint) and pageSize the page's size, in whose pixels frame is.
    void setPage(const QImage& image, const QImage& full, const QSize& pageSize, const QPolygonF& frame);
    void setMessage(const QString& message);
    /// Page pixels per screen pixel; 0 while the page is fitted to the view.
    double zoom() const { return m_zoom; }
    bool isFitted() const { return m_zoom <= 0; }

public Q_SLOTS:
    void zoomIn();
    void zoomOut();
    void fit();
    void actualSize();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void setZoom(double zoom);
    void layoutCanvas();

    PageCanvas* m_canvas;
    double m_zoom = 0;
};

#endif
