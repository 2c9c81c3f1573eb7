/*
 * Thins a curve point by point. Points whose x lies in the range go into the open bucket (m_open)
 * by their column, and m_ready is passed to it whenever a new column starts or the line leaves the
 * range. Of the points outside the range, only the one just before the line enters and the one
 * just after it leaves are kept. Take closes the open bucket, hands m_ready over in order and
 * resets the inside and outside state for the next stretch.
 */
#include "PixelBuckets.h"

#include <algorithm>
#include <cmath>

namespace battsim {

// An empty or reversed range, or zero buckets, gives a width of 1.0, so BucketOf never divides by
// zero and m_nLast is at least 0; for example, 0 to 2 over 480 buckets gives a width of 1/240.
CPixelBuckets::CPixelBuckets(double fromX, double toX, std::size_t buckets)
    : m_dFrom(fromX)
    , m_dTo(toX)
    , m_dWidth(toX > fromX && buckets > 0 ? (toX - fromX) / static_cast<double>(buckets) : 1.0)
    , m_nLast(static_cast<std::int64_t>(std::max<std::size_t>(buckets, 1)) - 1)
{
}

std::int64_t CPixelBuckets::BucketOf(double x) const
{
    const double number = std::floor((x - m_dFrom) / m_dWidth);
    return std::clamp(static_cast<std::int64_t>(number), std::int64_t{0}, m_nLast);
}

void CPixelBuckets::Add(const PlotPoint& plotted)
{
    const Point point{m_nCount++, plotted.x, plotted.y};
    if (!std::isfinite(point.x))
        return;
    if (point.x < m_dFrom || point.x > m_dTo) {
        if (m_bInside) {
            // The line leaves the range: it runs on to this point.
            m_open.Close(&m_ready);
            m_ready.push_back(point);
            m_bInside = false;
            m_bOutside = false;
        } else {
            // Each later outside point replaces the one before, so only the last point before the
            // line comes back in is kept.
            m_outside = point;
            m_bOutside = true;
        }
        return;
    }
    if (!m_bInside) {
        // The line comes into the range from the point before it.
        if (m_bOutside)
            m_ready.push_back(m_outside);
        m_bOutside = false;
        m_bInside = true;
    }
    const std::int64_t number = BucketOf(point.x);
    if (number != m_open.Number())
        m_open.Start(number, point, &m_ready);
    else
        m_open.Take(point);
}

std::vector<PlotPoint> CPixelBuckets::Take()
{
    // The flags are cleared so that a later curve's first point is not joined to this one;
    // m_nCount is not reset.
    m_open.Close(&m_ready);
    std::vector<PlotPoint> points;
    points.reserve(m_ready.size());
    for (const Point& point : m_ready)
        points.push_back({point.x, point.y});
    m_ready.clear();
    m_bInside = false;
    m_bOutside = false;
    return points;
}

} // namespace battsim
