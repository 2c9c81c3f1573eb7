/*
 * Picks a corner of a plot area for a note box that the drawn curve does not cross. FreeCorner
 * tries the four corners in enum order, builds each candidate box with NoteBox and tests the
 * polyline against it one segment at a time with SegmentTouchesRect. A point whose next point is
 * missing or not finite is tested alone, by containment.
 */
#include "NotePlacement.h"

#include <array>
#include <cmath>

QRectF NoteBox(const QRectF& area, const QSizeF& size, double margin, NoteCorner corner)
{
    const bool right = corner == NoteCorner::TopRight || corner == NoteCorner::BottomRight;
    const bool top = corner == NoteCorner::TopRight || corner == NoteCorner::TopLeft;
    // Example: with area left 0 and right 400, a box 100 wide and a margin of 10, a right corner
    // gives x = 290 and a left corner gives x = 10.
    const double x = right ? area.right() - margin - size.width() : area.left() + margin;
    const double y = top ? area.top() + margin : area.bottom() - margin - size.height();
    return QRectF(QPointF(x, y), size);
}

bool SegmentTouchesRect(const QPointF& a, const QPointF& b, const QRectF& rect)
{
    // Liang-Barsky: clip the segment's parameter range [0, 1] to each side.
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    double enter = 0.0;
    double leave = 1.0;
    const std::array<double, 4> p{-dx, dx, -dy, dy};
    // Each pair p[i], q[i] stands for one side: the point at parameter t is inside that side where
    // p[i]*t <= q[i]. A negative p means the segment enters across that side; a positive p means
    // it leaves.
    const std::array<double, 4> q{a.x() - rect.left(), rect.right() - a.x(), a.y() - rect.top(), rect.bottom() - a.y()};
    for (std::size_t i = 0; i < 4; ++i) {
        // A segment parallel to this side is wholly outside it when q is negative; otherwise the
        // side puts no limit on t.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            enter = std::max(enter, t);
        else
            leave = std::min(leave, t);
        // Once the latest entry passes the earliest exit, no t in [0, 1] lies inside all four
        // sides.
        if (enter > leave)
            return false;
    }
    return true;
}

NoteCorner FreeCorner(const QRectF& area, const QSizeF& size, double margin, const std::vector<QPointF>& points)
{
    const auto finite = [](const QPointF& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    for (const NoteCorner corner : {NoteCorner::TopRight, NoteCorner::TopLeft, NoteCorner::BottomRight, NoteCorner::BottomLeft}) {
        const QRectF box = NoteBox(area, size, margin, corner);
        // Only left and top are checked, because a box larger than the area slides past those
        // edges. Example: area 0 to 80, box 100 wide, margin 10 gives TopRight x = -30, so that
        // corner is skipped.
        if (box.left() < area.left() || box.top() < area.top())
            continue;
        bool touched = false;
        for (std::size_t i = 0; i < points.size() && !touched; ++i) {
            if (!finite(points[i]))
                continue;
            // A point with a finite successor is tested as the segment to it. A point before a
            // break, or the last point, is tested by containment, so even an isolated point blocks
            // a corner.
            const bool joined = i + 1 < points.size() && finite(points[i + 1]);
            touched = joined ? SegmentTouchesRect(points[i], points[i + 1], box) : box.contains(points[i]);
        }
        if (!touched)
            return corner;
    }
    return NoteCorner::None;
}
