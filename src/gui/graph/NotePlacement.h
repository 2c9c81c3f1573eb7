#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <vector>

// Where a note box can sit inside a plot area without covering the curve.
enum class NoteCorner { TopRight, TopLeft, BottomRight, BottomLeft, None };

// The box of `size` in `corner` of `area`, `margin` in from both sides.
QRectF NoteBox(const QRectF& area, const QSizeF& size, double margin, NoteCorner corner);

// True when the segment from a to b has a point in `rect` (edges included).
bool SegmentTouchesRect(const QPointF& a, const QPointF& b, const QRectF& rect);

// The first corner, in the order of NoteCorner, whose box touches no segment
// of the line through `points` (in pixels; a point with a coordinate that
// is not finite breaks the line there, as the graph draws it), or None.
// A box that does not fit in the area is never free.
NoteCorner FreeCorner(const QRectF& area, const QSizeF& size, double margin, const std::vector<QPointF>& points);
