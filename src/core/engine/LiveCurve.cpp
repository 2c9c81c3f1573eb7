#include "LiveCurve.h"

#include <algorithm>
#include <cmath>

namespace battsim {

CLiveCurve::CLiveCurve(double spanSeconds, std::size_t buckets, double minimumVolts)
    : m_dBucketSeconds(spanSeconds > 0.0 && buckets > 0 ? spanSeconds / static_cast<double>(buckets) : 1.0)
    , m_dMinimum(minimumVolts)
{
}

void CLiveCurve::Close()
{
    if (m_open.number < 0)
        return;
    Point points[4] = {m_open.first, m_open.low, m_open.high, m_open.last};
    std::sort(std::begin(points), std::end(points), [](const Point& a, const Point& b) { return a.index < b.index; });
    for (int i = 0; i < 4; ++i) {
        if (i == 0 || points[i].index != points[i - 1].index)
            m_ready.push_back(points[i]);
    }
    m_open = Bucket{};
}

void CLiveCurve::Add(const RunSeries& points)
{
    for (std::size_t i = 0; i < points.Size(); ++i) {
        const double seconds = points.time[i];
        double volts = points.voltage[i];
        if (m_bCut)
            volts = 0.0;
        else if (!(volts >= m_dMinimum))
            m_bCut = true;
        const Point point{m_nCount++, seconds / 3600.0, volts};
        const auto number = static_cast<std::int64_t>(std::floor(std::max(seconds, 0.0) / m_dBucketSeconds));
        // A step to 0 V starts a bucket of its own, so the drop is drawn
        // where it happens.
        if (number != m_open.number || (m_bCut && volts == 0.0 && m_open.last.volts != 0.0)) {
            Close();
            m_open.number = number;
            m_open.first = m_open.low = m_open.high = m_open.last = point;
            continue;
        }
        if (point.volts < m_open.low.volts)
            m_open.low = point;
        if (point.volts > m_open.high.volts)
            m_open.high = point;
        m_open.last = point;
    }
}

void CLiveCurve::TakeNew(std::vector<double>* hours, std::vector<double>* volts, bool all)
{
    if (all)
        Close();
    for (const Point& point : m_ready) {
        hours->push_back(point.hours);
        volts->push_back(point.volts);
    }
    m_ready.clear();
}

} // namespace battsim
