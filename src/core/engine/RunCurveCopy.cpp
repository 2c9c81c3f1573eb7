#include "RunCurveCopy.h"

#include <algorithm>
#include <cmath>

namespace battsim {

namespace {

// NaN is neither lower nor higher than anything: a bucket keeps the first
// number it sees as its extreme until a number beyond it comes.
bool Lower(double candidate, double kept)
{
    return candidate < kept || (std::isnan(kept) && !std::isnan(candidate));
}

bool Higher(double candidate, double kept)
{
    return candidate > kept || (std::isnan(kept) && !std::isnan(candidate));
}

} // namespace

CRunCurveCopy::CRunCurveCopy(double spanSeconds, std::size_t buckets)
    : m_dBucketSeconds(spanSeconds > 0.0 && buckets > 0 ? spanSeconds / static_cast<double>(buckets) : 1.0)
{
}

std::int64_t CRunCurveCopy::BucketOf(double seconds) const
{
    // A time that is not a number stays in the bucket of the point before it.
    if (std::isnan(seconds))
        return std::max<std::int64_t>(m_open.number, 0);
    const double number = std::floor(std::max(seconds, 0.0) / m_dBucketSeconds);
    return static_cast<std::int64_t>(std::min(number, 4e18));
}

void CRunCurveCopy::Close()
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

void CRunCurveCopy::Add(const RunSeries& points)
{
    for (std::size_t i = 0; i < points.Size(); ++i) {
        const Point point{m_nCount++, points.time[i], points.voltage[i], points.current[i]};
        const std::int64_t number = BucketOf(point.seconds);
        if (number != m_open.number) {
            Close();
            m_open.number = number;
            m_open.first = m_open.low = m_open.high = m_open.last = point;
            continue;
        }
        if (Lower(point.volts, m_open.low.volts))
            m_open.low = point;
        if (Higher(point.volts, m_open.high.volts))
            m_open.high = point;
        m_open.last = point;
    }
}

void CRunCurveCopy::TakeNew(RunSeries* points, bool all)
{
    if (all)
        Close();
    for (const Point& point : m_ready) {
        points->time.push_back(point.seconds);
        points->voltage.push_back(point.volts);
        points->current.push_back(point.amps);
    }
    m_ready.clear();
}

} // namespace battsim
