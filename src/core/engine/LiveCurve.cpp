/*
 * Thins a running curve as its points arrive. Add clamps every point to 0 V once one has fallen
 * below the minimum, and numbers the point's bucket by its time. It hands m_open a new bucket,
 * with m_ready as the place for the finished one, whenever the number changes. TakeNew drains
 * m_ready into the caller's vectors.
 */
#include "LiveCurve.h"

#include <algorithm>
#include <cmath>

namespace battsim {

// A span of 3600 s over 600 buckets gives 6 s buckets; a span of 0 or less, or no buckets, falls
// back to 1 s.
CLiveCurve::CLiveCurve(double spanSeconds, std::size_t buckets, double minimumVolts)
    : m_dBucketSeconds(spanSeconds > 0.0 && buckets > 0 ? spanSeconds / static_cast<double>(buckets) : 1.0)
    , m_dMinimum(minimumVolts)
{
}

void CLiveCurve::Add(const RunSeries& points)
{
    for (std::size_t i = 0; i < points.Size(); ++i) {
        const double seconds = points.time[i];
        double volts = points.voltage[i];
        // The negated test also counts NaN as below the minimum, and the point that trips the cut
        // keeps its own voltage.
        if (m_bCut)
            volts = 0.0;
        else if (!(volts >= m_dMinimum))
            m_bCut = true;
        const Point point{m_nCount++, seconds / 3600.0, volts};
        // Times below 0 are put in bucket 0.
        const auto number = static_cast<std::int64_t>(std::floor(std::max(seconds, 0.0) / m_dBucketSeconds));
        // A step to 0 V starts a bucket of its own, so the drop is drawn
        // where it happens.
        if (number != m_open.Number() || (m_bCut && volts == 0.0 && m_open.Last().volts != 0.0))
            m_open.Start(number, point, &m_ready);
        else
            m_open.Take(point);
    }
}

void CLiveCurve::TakeNew(std::vector<double>* hours, std::vector<double>* volts, bool all)
{
    if (all)
        m_open.Close(&m_ready);
    for (const Point& point : m_ready) {
        hours->push_back(point.hours);
        volts->push_back(point.volts);
    }
    m_ready.clear();
}

} // namespace battsim
