#pragma once

#include "RunPlotPoints.h"

#include <QPointer>
#include <QSharedPointer>

#include <functional>
#include <optional>
#include <vector>

class QCPGraph;
class QCPGraphData;
class QCustomPlot;
template <class DataType>
class QCPDataContainer;

// The points of graph `graph` in `window` at full resolution (read again
// from where its run keeps them), or none to draw the points it holds.
using CurveDetail = std::function<std::optional<std::vector<battsim::PlotPoint>>(int graph,
                                                                                 const battsim::PlotWindow& window)>;

// A plot's graphs drawn at the resolution of a page while it lives: each
// graph that `detail` has points for shows them in place of the copy it
// holds, over the x range in view at `pixels` device pixels across; every
// graph then draws every point it has (no sampling of its own to the
// plot's pixels). The graphs get their own points back after.
class CFullResolutionCurves final
{
public:
    CFullResolutionCurves(QCustomPlot* plot, std::size_t pixels, const CurveDetail& detail);
    ~CFullResolutionCurves();
    CFullResolutionCurves(const CFullResolutionCurves&) = delete;
    CFullResolutionCurves& operator=(const CFullResolutionCurves&) = delete;

private:
    struct Kept
    {
        QPointer<QCPGraph> graph;
        QSharedPointer<QCPDataContainer<QCPGraphData>> data; // null: the graph kept its own
        bool adaptive = true;
    };
    std::vector<Kept> m_kept;
};
