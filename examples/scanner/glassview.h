// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VELORSCANGUI_GLASSVIEW_H
#define VELORSCANGUI_GLASSVIEW_H

#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QVector>
#include <QWidget>

/// The scanner glass, in millimetres: the preview scan over it, the scan area as a rectangle
/// with handles (drag a handle to resize, the inside to move, elsewhere to draw a new one),
/// and the sheet found on the preview with four corners to drag.
class GlassView : public QWidget
{
    Q_OBJECT

public:
    explicit GlassView(QWidget* parent = nullptr);

    /// The whole glass in millimetres; an empty rectangle shows nothing to edit.
    void setGlass(const QRectF& glass);
    /// A picture of the whole glass; null when there is none yet.
    void setPreview(const QImage& preview);
    QImage preview() const { return m_preview; }
    /// The scan area in millimetres, as the settings have it.
    void setArea(const QRectF& area);
    QRectF area() const { return m_area; }
    /// The corners of the sheet in millimetres (top-left, top-right, bottom-right, bottom-left);
    /// empty when no sheet is marked.
    void setSheet(const QVector<QPointF>& corners);
    QVector<QPointF> sheet() const { return m_sheet; }
    void setMessage(const QString& message);

    /// Where the glass, the area and the sheet are drawn, in this widget's pixels.
    QRect glassOnWidget() const { return glassOnScreen().toRect(); }
    QRect areaOnScreen() const;
    QPolygon sheetOnScreen() const;

    QSize sizeHint() const override { return QSize(520, 560); }
    QSize minimumSizeHint() const override { return QSize(240, 240); }

Q_SIGNALS:
    /// The user moved or resized the area (once, when the drag ends).
    void areaEdited(const QRectF& area);
    /// The user moved a corner of the sheet (once, when the drag ends).
    void sheetEdited(const QVector<QPointF>& corners);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { None, Corner, Handle, Move, NewArea };
    QRectF glassOnScreen() const;

public:
    /// A point of the glass, in millimetres, in this widget's pixels, and back.
    QPointF toScreen(const QPointF& mm) const;
    QPointF toGlass(const QPointF& screen) const;

private:
    QVector<QPointF> handles(const QRectF& r) const;
    void dragHandle(const QPointF& mm);

    QRectF m_glass;
    QImage m_preview;
    QPixmap m_scaled;
    QRectF m_area;
    QVector<QPointF> m_sheet;
    QString m_message;
    Drag m_drag = Drag::None;
    int m_dragIndex = -1;
    QPointF m_dragStart; // millimetres
    QRectF m_areaAtStart;
};

#endif
