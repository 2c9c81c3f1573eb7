/*
 * Thins a run's points into a bounded curve. Add numbers each point, counts the delivered charge
 * over every point with m_charge, and gives the point to the open bucket in m_open. A point of
 * another bucket starts a new one, and the old bucket's kept points move into m_ready. TakeNew
 * drains m_ready.
 */
#include "RunCurveCopy.h"

#include <algorithm>
#include <cmath>

namespace battsim {

// A span that is not positive, or zero buckets, gives 1-second buckets, so BucketOf never divides
// by zero. 3600 s in 100 buckets gives 36 s each.
CRunCurveCopy::CRunCurveCopy(double spanSeconds, std::size_t buckets)
    : m_dBucketSeconds(spanSeconds > 0.0 && buckets > 0 ? spanSeconds / static_cast<double>(buckets) : 1.0)
{
}

std::int64_t CRunCurveCopy::BucketOf(double seconds) const
{
    // A time that is not a number stays in the bucket of the point before it.
    if (std::isnan(seconds))
        return std::max<std::int64_t>(m_open.Number(), 0);
    // Negative times fall in bucket 0. The quotient is capped near the int64 limit before
    // conversion.
    const double number = std::floor(std::max(seconds, 0.0) / m_dBucketSeconds);
    return static_cast<std::int64_t>(std::min(number, 4e18));
}

void CRunCurveCopy::Add(const RunSeries& points)
{
    for (std::size_t i = 0; i < points.Size(); ++i) {
        const double amps = points.current[i];
        const Point point{m_nCount++, points.time[i], points.voltage[i], amps, m_charge.Add(points.time[i], amps)};
        const std::int64_t number = BucketOf(point.seconds);
        if (number != m_open.Number())
            m_open.Start(number, point, &m_ready);
        else
            m_open.Take(point);
    }
}

void CRunCurveCopy::TakeNew(RunSeries* points, bool all)
{
    if (all)
        m_open.Close(&m_ready);
    for (const Point& point : m_ready) {
        points->time.push_back(point.seconds);
        points->voltage.push_back(point.volts);
        points->current.push_back(point.amps);
        points->deliveredAh.push_back(point.deliveredAh);
    }
    m_ready.clear();
}

} // namespace battsim
