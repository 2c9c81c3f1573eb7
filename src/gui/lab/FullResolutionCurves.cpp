/*
 * Swaps each graph's points for the full-resolution ones `detail` gives, and turns off its
 * adaptive sampling, for as long as a CFullResolutionCurves lives. The destructor puts back the
 * saved container and the sampling flag.
 */
#include "FullResolutionCurves.h"

#include <qcustomplot.h>

#include <algorithm>

CFullResolutionCurves::CFullResolutionCurves(QCustomPlot* plot, std::size_t pixels, const CurveDetail& detail)
{
    for (int i = 0; i < plot->graphCount(); ++i) {
        QCPGraph* graph = plot->graph(i);
        // The sampling flag is saved for every graph, even one without new points.
        Kept kept{graph, {}, graph->adaptiveSampling()};
        graph->setAdaptiveSampling(false);
        const QCPRange range = graph->keyAxis()->range();
        // The window is the key axis's range in view, `pixels` across; an empty `detail` or
        // nullopt keeps the graph's own points.
        const auto points = detail ? detail(i, battsim::PlotWindow{range.lower, range.upper, pixels}) : std::nullopt;
        if (points) {
            kept.data = graph->data();
            QVector<QCPGraphData> data;
            data.reserve(static_cast<qsizetype>(points->size()));
            for (const battsim::PlotPoint& point : *points)
                data.append(QCPGraphData(point.x, point.y));
            // set() is told whether the points are already in x order.
            const bool sorted = std::is_sorted(points->begin(), points->end(),
                                               [](const auto& a, const auto& b) { return a.x < b.x; });
            auto container = QSharedPointer<QCPGraphDataContainer>::create();
            container->set(data, sorted);
            graph->setData(container);
        }
        m_kept.push_back(std::move(kept));
    }
}

CFullResolutionCurves::~CFullResolutionCurves()
{
    for (const Kept& kept : m_kept) {
        if (!kept.graph)
            continue;
        if (kept.data)
            kept.graph->setData(kept.data);
        kept.graph->setAdaptiveSampling(kept.adaptive);
    }
}
