// SPDX-License-Identifier: LGPL-2.1-or-later
#include "glassview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// Draws the glass with its preview, scan area and sheet corners, and lets the user edit the area
// and the corners with the mouse. Geometry is stored in millimetres; toScreen() and toGlass()
// convert it through glassOnScreen(), which is worked out from the current widget size at each
// call, so a resize needs no update of stored positions. A press chooses the kind of drag and
// saves the starting state, moves change the geometry, and the release ends the drag and reports
// the result with one signal.
const double pickDistance = 9; // pixels around a handle that pick it
const QColor areaColour(40, 110, 230);
const QColor sheetColour(20, 170, 60);

} // namespace

GlassView::GlassView(QWidget* parent)
    : QWidget(parent)
{
    setBackgroundRole(QPalette::Dark);
    setAutoFillBackground(true);
    // Without tracking, move events arrive only while a button is held.
    setMouseTracking(false);
    setAccessibleName(QStringLiteral("glass"));
}

void GlassView::setGlass(const QRectF& glass)
{
    m_glass = glass;
    update();
}

void GlassView::setPreview(const QImage& preview)
{
    m_preview = preview;
    // paintEvent() compares only sizes, so a new picture of the same size would otherwise leave
    // the old one on screen.
    m_scaled = QPixmap();
    m_message.clear();
    update();
}

void GlassView::setArea(const QRectF& area)
{
    if (m_drag != Drag::None)
        return; // the user's drag wins until it ends
    m_area = area;
    update();
}

void GlassView::setSheet(const QVector<QPointF>& corners)
{
    // Keeps m_sheet at either four corners or none; a list of another length clears it.
    m_sheet = corners.size() == 4 ? corners : QVector<QPointF>();
    update();
}

void GlassView::setMessage(const QString& message)
{
    m_message = message;
    update();
}

QRectF GlassView::glassOnScreen() const
{
    if (m_glass.isEmpty())
        return QRectF();
    // The margin leaves room for handles and corner marks that stick out over the edge. A 520x560
    // widget leaves 496x536; a 200x300 mm glass then takes the full height and about 357 pixels of
    // width, centred.
    const QRectF space = QRectF(rect()).adjusted(12, 12, -12, -12);
    QSizeF size = m_glass.size();
    size.scale(space.size(), Qt::KeepAspectRatio);
    return QRectF(space.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

QPointF GlassView::toScreen(const QPointF& mm) const
{
    // Divides by the width and height of the glass, so the glass must not be empty.
    const QRectF screen = glassOnScreen();
    return { screen.left() + (mm.x() - m_glass.left()) * screen.width() / m_glass.width(),
        screen.top() + (mm.y() - m_glass.top()) * screen.height() / m_glass.height() };
}

QPointF GlassView::toGlass(const QPointF& p) const
{
    const QRectF screen = glassOnScreen();
    const QPointF mm(m_glass.left() + (p.x() - screen.left()) * m_glass.width() / screen.width(),
        m_glass.top() + (p.y() - screen.top()) * m_glass.height() / screen.height());
    // A pointer beyond the edge counts as on the edge: on a glass from 0 to 216 mm, 230 becomes
    // 216.
    return { qBound(m_glass.left(), mm.x(), m_glass.right()), qBound(m_glass.top(), mm.y(), m_glass.bottom()) };
}

QRect GlassView::areaOnScreen() const
{
    if (m_glass.isEmpty() || m_area.isEmpty())
        return QRect();
    return QRectF(toScreen(m_area.topLeft()), toScreen(m_area.bottomRight())).toRect();
}

QPolygon GlassView::sheetOnScreen() const
{
    QPolygon result;
    if (m_glass.isEmpty())
        return result;
    for (const QPointF& corner : m_sheet)
        result << toScreen(corner).toPoint();
    return result;
}

// Corners first, then the middles of the edges: top-left, top-right, bottom-right,
// bottom-left, top, right, bottom, left.
QVector<QPointF> GlassView::handles(const QRectF& r) const
{
    // dragHandle() switches on these positions, so the two orders must change together. The
    // rectangle may be in millimetres or in pixels, as the points come back in the same unit.
    return { r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft(), { r.center().x(), r.top() },
        { r.right(), r.center().y() }, { r.center().x(), r.bottom() }, { r.left(), r.center().y() } };
}

void GlassView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF screen = glassOnScreen();
    // Empty without a glass, and also when the widget is too small to leave anything inside the
    // margin.
    if (screen.isEmpty()) {
        painter.setPen(palette().color(QPalette::BrightText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_message);
        return;
    }
    if (m_preview.isNull()) {
        painter.fillRect(screen, QColor(236, 236, 232));
    } else {
        // The preview is small; it is scaled once per size of the view.
        if (m_scaled.size() != screen.size().toSize())
            m_scaled = QPixmap::fromImage(
                m_preview.scaled(screen.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        painter.drawPixmap(screen.topLeft(), m_scaled);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_area.isEmpty()) {
        const QRectF area(toScreen(m_area.topLeft()), toScreen(m_area.bottomRight()));
        // What lies outside the area is not scanned: shown dimmed.
        QPainterPath outside;
        outside.addRect(screen);
        // A painter path fills by the odd-even rule by default, so the part inside both rectangles
        // stays clear.
        outside.addRect(area);
        painter.fillPath(outside, QColor(0, 0, 0, 90));
        painter.setPen(QPen(areaColour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area);
        painter.setBrush(Qt::white);
        for (const QPointF& h : handles(area))
            painter.drawRect(QRectF(h - QPointF(4, 4), QSizeF(8, 8)));
    }
    if (m_sheet.size() == 4) {
        QPolygonF polygon;
        for (const QPointF& corner : qAsConst(m_sheet))
            polygon << toScreen(corner);
        painter.setPen(QPen(sheetColour, 2, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(polygon);
        painter.setPen(QPen(sheetColour, 2));
        painter.setBrush(Qt::white);
        for (const QPointF& p : qAsConst(polygon))
            painter.drawEllipse(p, 5, 5);
    }
    if (!m_message.isEmpty()) {
        painter.setPen(palette().color(QPalette::BrightText));
        painter.drawText(rect().adjusted(0, 0, 0, -2), Qt::AlignHCenter | Qt::AlignBottom, m_message);
    }
}

void GlassView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_glass.isEmpty())
        return;
    const QPointF p = event->localPos();
    m_dragStart = toGlass(p);
    m_areaAtStart = m_area;
    // Compares in pixels, so a handle is equally easy to hit at any scale of the glass.
    const auto near = [&](const QPointF& mm) {
        const QPointF d = toScreen(mm) - p;
        return qAbs(d.x()) <= pickDistance && qAbs(d.y()) <= pickDistance;
    };
    // The first hit wins: sheet corners come before area handles, and handles before the inside of
    // the area. A corner lying on a handle is therefore the one that moves.
    for (int i = 0; i < m_sheet.size(); ++i) {
        if (near(m_sheet[i])) {
            m_drag = Drag::Corner;
            m_dragIndex = i;
            return;
        }
    }
    if (!m_area.isEmpty()) {
        const QVector<QPointF> points = handles(m_area);
        for (int i = 0; i < points.size(); ++i) {
            if (near(points[i])) {
                m_drag = Drag::Handle;
                m_dragIndex = i;
                return;
            }
        }
        if (m_area.contains(m_dragStart)) {
            m_drag = Drag::Move;
            return;
        }
    }
    m_drag = Drag::NewArea;
    // Replaces the shown area at once; m_areaAtStart still holds the old one in case the drag
    // turns out too small.
    m_area = QRectF(m_dragStart, QSizeF(0, 0));
    update();
}

void GlassView::dragHandle(const QPointF& mm)
{
    // Starts from the saved rectangle, because normalized() can swap sides and the index would
    // then mean another edge. Pulling the left edge of 10 to 60 over to 80 gives 60 to 80.
    QRectF r = m_areaAtStart;
    switch (m_dragIndex) {
    case 0: r.setTopLeft(mm); break;
    case 1: r.setTopRight(mm); break;
    case 2: r.setBottomRight(mm); break;
    case 3: r.setBottomLeft(mm); break;
    case 4: r.setTop(mm.y()); break;
    case 5: r.setRight(mm.x()); break;
    case 6: r.setBottom(mm.y()); break;
    case 7: r.setLeft(mm.x()); break;
    default: break;
    }
    m_area = r.normalized();
}

void GlassView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_drag == Drag::None)
        return;
    const QPointF mm = toGlass(event->localPos());
    switch (m_drag) {
    case Drag::Corner:
        m_sheet[m_dragIndex] = mm;
        break;
    case Drag::Handle:
        dragHandle(mm);
        break;
    case Drag::Move: {
        // The offset counts from the press, not from the last move, so an area held at the edge
        // follows the pointer again when it comes back. On a glass from 0 to 216, an area 100 wide
        // stops with its left side at 116.
        QRectF r = m_areaAtStart.translated(mm - m_dragStart);
        // The area stays on the glass as a whole.
        r.moveLeft(qBound(m_glass.left(), r.left(), m_glass.right() - r.width()));
        r.moveTop(qBound(m_glass.top(), r.top(), m_glass.bottom() - r.height()));
        m_area = r;
        break;
    }
    case Drag::NewArea:
        m_area = QRectF(m_dragStart, mm).normalized();
        break;
    case Drag::None:
        break;
    }
    update();
}

void GlassView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_drag == Drag::None)
        return;
    const Drag drag = m_drag;
    // Cleared before the signals, so that a slot calling setArea() is not ignored as if the drag
    // were still on.
    m_drag = Drag::None;
    if (drag == Drag::Corner) {
        Q_EMIT sheetEdited(m_sheet);
        return;
    }
    // A click without a drag leaves the area as it was.
    if (m_area.width() < 1 || m_area.height() < 1) {
        // The limit is one millimetre on either side, so 50 by 0.5 is dropped as well, and no
        // signal is sent.
        m_area = m_areaAtStart;
        update();
        return;
    }
    Q_EMIT areaEdited(m_area);
}
