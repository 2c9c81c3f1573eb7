#include "CLegendPlacer.h"

#include <qcustomplot.h>

#include <cmath>
#include <limits>

namespace {

Qt::Alignment AlignmentOf(NoteCorner corner)
{
    switch (corner) {
    case NoteCorner::TopLeft:
        return Qt::AlignTop | Qt::AlignLeft;
    case NoteCorner::BottomRight:
        return Qt::AlignBottom | Qt::AlignRight;
    case NoteCorner::BottomLeft:
        return Qt::AlignBottom | Qt::AlignLeft;
    case NoteCorner::TopRight:
    case NoteCorner::None:
        break;
    }
    return Qt::AlignTop | Qt::AlignRight;
}

// The plot layout's cell that holds the axis rect.
bool AxisRectCell(QCPLayoutGrid* layout, QCPAxisRect* rect, int* row, int* column)
{
    for (int r = 0; r < layout->rowCount(); ++r) {
        for (int c = 0; c < layout->columnCount(); ++c) {
            if (layout->element(r, c) == rect) {
                *row = r;
                *column = c;
                return true;
            }
        }
    }
    return false;
}

} // namespace

CLegendPlacer::CLegendPlacer(QCustomPlot* plot)
    : QObject(plot)
    , m_plot(plot)
{
    connect(m_plot, &QCustomPlot::afterLayout, this, [this] { Place(); });
    for (QCPAxis* axis : m_plot->axisRect()->axes())
        connect(axis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, [this] { m_bDirty = true; });
}

std::vector<QPointF> CLegendPlacer::GraphPixels() const
{
    std::vector<QPointF> pixels;
    const double gap = std::numeric_limits<double>::quiet_NaN();
    for (int g = 0; g < m_plot->graphCount(); ++g) {
        QCPGraph* graph = m_plot->graph(g);
        if (!graph->visible() || graph->data()->isEmpty())
            continue;
        QCPAxis* keys = graph->keyAxis();
        QCPAxis* values = graph->valueAxis();
        const auto data = graph->data();
        const QCPRange view = keys->range();
        const auto end = data->findEnd(view.upper, true);
        for (auto it = data->findBegin(view.lower, true); it != end; ++it)
            pixels.emplace_back(keys->coordToPixel(it->key), values->coordToPixel(it->value));
        pixels.emplace_back(gap, gap);
    }
    return pixels;
}

void CLegendPlacer::Place()
{
    QCPLegend* legend = m_plot->legend;
    if (!legend || !legend->visible())
        return;
    if (!m_bDirty && m_plot->axisRect()->rect().size() == m_lastArea.size())
        return;
    m_bDirty = false;
    // Decided afresh from the legend in one column over the whole plot
    // area, so that a legend outside it is laid out again for a new size
    // (an export's page, say).
    if (Beside()) {
        MoveBeside(false);
        Relayout();
    }
    const QRect area = m_plot->axisRect()->rect();
    const QSize hint = legend->minimumOuterSizeHint();
    const QSizeF size(hint.width() + kClearance, hint.height() + kClearance);
    const NoteCorner corner = FreeCorner(QRectF(area), size, 0.0, GraphPixels());
    const bool beside = corner == NoteCorner::None;
    if (beside)
        MoveBeside(true);
    m_corner = corner;
    if (!beside) {
        QCPLayoutInset* inset = m_plot->axisRect()->insetLayout();
        for (int i = 0; i < inset->elementCount(); ++i) {
            if (inset->elementAt(i) == legend)
                inset->setInsetAlignment(i, AlignmentOf(corner));
        }
    }
    // Laid out again at once, so that this frame shows the move; the area
    // it leaves is taken as it is until the view next changes.
    Relayout();
    m_lastArea = m_plot->axisRect()->rect();
}

void CLegendPlacer::Relayout()
{
    for (const auto phase : {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
        m_plot->plotLayout()->update(phase);
}

void CLegendPlacer::MoveBeside(bool beside)
{
    QCPLegend* legend = m_plot->legend;
    QCPLayoutGrid* layout = m_plot->plotLayout();
    if (beside) {
        int row = 0;
        int column = 0;
        if (!AxisRectCell(layout, m_plot->axisRect(), &row, &column))
            return;
        legend->setWrap(0);
        legend->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
        const int entries = legend->itemCount();
        const QSize column1 = legend->minimumOuterSizeHint(); // the entries in one column
        m_side = new QCPLayoutGrid;
        // Room on the right for the legend's frame, which the widget's
        // edge would otherwise cut off.
        m_side->setMargins(QMargins(0, 0, 3, 0));
        if (column1.width() > kWidestBeside * m_plot->viewport().width()) {
            // Long entries would squeeze the plot area: below it, in as
            // many columns as the plot's width holds.
            layout->insertRow(row + 1);
            layout->addElement(row + 1, column, m_side);
            layout->setRowStretchFactor(row + 1, 0.001);
            m_side->addElement(0, 0, legend);
            const int fits = column1.width() > 0 ? std::max(1, m_plot->viewport().width() / column1.width()) : 1;
            legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, false);
            legend->setWrap(fits < entries ? fits : 0);
            legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
            m_bBelow = true;
            return;
        }
        // A column of its own: the legend on top, room below it.
        layout->addElement(row, column + 1, m_side);
        layout->setColumnStretchFactor(column + 1, 0.001);
        m_side->addElement(0, 0, legend);
        m_side->addElement(1, 0, new QCPLayoutElement(m_plot));
        m_side->setRowStretchFactor(0, 0.001);
        // As many entries to a column as the plot area's height holds.
        const int entryHeight = entries > 0 ? column1.height() / entries : 0;
        const int fits = entryHeight > 0 ? std::max(1, m_plot->axisRect()->rect().height() / entryHeight) : 0;
        legend->setFillOrder(QCPLayoutGrid::foRowsFirst, false);
        legend->setWrap(fits < entries ? fits : 0);
        legend->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
    } else {
        legend->setWrap(0);
        legend->setFillOrder(QCPLayoutGrid::foRowsFirst, true);
        m_plot->axisRect()->insetLayout()->addElement(legend, AlignmentOf(NoteCorner::TopRight));
        layout->remove(m_side);
        layout->simplify();
        m_side = nullptr;
        m_bBelow = false;
    }
}
