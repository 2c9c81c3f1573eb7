#include "CGrowingBuckets.h"

#include <cmath>

CGrowingBuckets::CGrowingBuckets(double firstWidth, std::size_t most)
    : m_dWidth(firstWidth > 0.0 && std::isfinite(firstWidth) ? firstWidth : 1.0)
    , m_nMost(most > 0 ? most : 1)
{
}

void CGrowingBuckets::Add(const battsim::PlotPoint& point)
{
    if (!std::isfinite(point.x))
        return;
    Place(Point{m_nCount++, point.x, point.y});
    if (m_nClosed > m_nMost)
        Coarsen();
}

void CGrowingBuckets::Place(const Point& point)
{
    const auto number = static_cast<std::int64_t>(std::floor(point.x / m_dWidth));
    if (number != m_open.Number()) {
        if (m_open.Number() >= 0)
            ++m_nClosed;
        m_open.Start(number, point, &m_ready);
    }
    else
        m_open.Take(point);
}

void CGrowingBuckets::Coarsen()
{
    // The open bucket's points go in again too, its last one opening the
    // wider bucket that goes on.
    m_open.Close(&m_ready);
    std::vector<Point> kept;
    kept.swap(m_ready);
    // Sparse points may leave as many buckets at twice the width: it
    // doubles until at most half of `most` are closed.
    do {
        m_dWidth *= 2.0;
        m_ready.clear();
        m_open = {};
        m_nClosed = 0;
        for (const Point& point : kept)
            Place(point);
    } while (m_nClosed > m_nMost / 2);
}

std::vector<battsim::PlotPoint> CGrowingBuckets::Points() const
{
    std::vector<Point> open;
    auto copy = m_open;
    copy.Close(&open);
    std::vector<battsim::PlotPoint> points;
    points.reserve(m_ready.size() + open.size());
    for (const std::vector<Point>* part : {&m_ready, static_cast<const std::vector<Point>*>(&open)}) {
        for (const Point& point : *part)
            points.push_back({point.x, point.y});
    }
    return points;
}
