#pragma once

#include "NotePlacement.h"

#include <QObject>
#include <QPointF>
#include <QRect>

#include <vector>

class QCustomPlot;
class QCPLayoutGrid;

// Keeps a plot's legend where it hides no curve: in the first corner of
// the plot area (in NoteCorner's order) that no graph's line crosses in the
// view, else in a column beside the plot area, in as many columns of
// entries as its height needs, or, when its entries are too long for a
// column beside (wider than kWidestBeside of the plot), in a row below the
// plot area, in as many columns as its width holds. It is placed after each layout; where it
// goes is decided again only when the view, the data (Invalidate) or the
// plot area's size changed, so that the move's own layout does not move it
// back.
class CLegendPlacer final : public QObject
{
    Q_OBJECT

public:
    explicit CLegendPlacer(QCustomPlot* plot);

    // The graphs' data changed.
    void Invalidate() { m_bDirty = true; }
    // Where the legend is; None when it is outside the plot area.
    NoteCorner Corner() const { return m_corner; }
    // Outside the plot area: beside it, or below it when Below().
    bool Beside() const { return m_side != nullptr; }
    bool Below() const { return m_bBelow; }

    // Space kept between the legend and a curve, in pixels.
    static constexpr double kClearance = 4.0;
    // The widest a legend beside the plot area may be, as a share of the
    // plot's width.
    static constexpr double kWidestBeside = 0.35;

private:
    void Place();
    // The shown points of every visible graph in the plot's pixels, each
    // graph's line broken from the next by a point that is not a number.
    std::vector<QPointF> GraphPixels() const;
    void MoveBeside(bool beside);
    // Lays the plot out again (its axes' pixels follow) without drawing.
    void Relayout();

    QCustomPlot* m_plot;
    QCPLayoutGrid* m_side = nullptr;
    NoteCorner m_corner = NoteCorner::TopRight;
    QRect m_lastArea;
    bool m_bDirty = true;
    bool m_bBelow = false;
};
