#pragma once

#include "CurveDecimator.h"
#include "ResultReader.h"

#include <cstddef>

namespace battsim {

// The points of a run held for the graph: those before the cut-off apart
// from those from it on, each part whole up to twice `buckets` points and
// decimated beyond that (see CCurveDecimator), so that the last point
// above the minimum and the cut-off point are both kept.
class CHeldCurve final
{
public:
    explicit CHeldCurve(std::size_t buckets)
        : m_before(buckets)
        , m_after(buckets)
    {
    }

    // The next point; `afterCut` from the cut-off point on.
    void Add(float hours, float volts, bool afterCut) { (afterCut ? m_after : m_before).Add(hours, volts); }

    // Appends the held points to `series`, marking where the cut-off is.
    void Into(CResultSeries* series) const
    {
        m_before.AppendTo(&series->hours, &series->volts);
        if (m_after.Count() > 0)
            series->cutoffIndex = series->hours.size();
        m_after.AppendTo(&series->hours, &series->volts);
    }

private:
    CCurveDecimator m_before;
    CCurveDecimator m_after;
};

} // namespace battsim
