#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

namespace battsim {

// One bucket of a curve thinned for drawing: its first, lowest, highest and
// last point (lowest and highest in `Value`, the voltage unless said
// otherwise). `Point` has an `index` (its place in the run). Closed, the
// bucket hands its points on in their order, each once, so that a line
// through them covers what the whole curve covers in the bucket.
template <typename Point, auto Value = &Point::volts>
class CBucketExtremes final
{
public:
    // The bucket's number; -1 before the first point.
    std::int64_t Number() const { return m_nNumber; }
    const Point& Last() const { return m_last; }

    // Closes the bucket into `ready` and opens bucket `number` with `point`.
    void Start(std::int64_t number, const Point& point, std::vector<Point>* ready)
    {
        Close(ready);
        m_nNumber = number;
        m_first = m_low = m_high = m_last = point;
    }

    // The bucket's next point.
    void Take(const Point& point)
    {
        if (Lower(point.*Value, m_low.*Value))
            m_low = point;
        if (Higher(point.*Value, m_high.*Value))
            m_high = point;
        m_last = point;
    }

    // Appends the bucket's points to `ready` in their order, each once, and
    // empties it.
    void Close(std::vector<Point>* ready)
    {
        if (m_nNumber < 0)
            return;
        Point points[4] = {m_first, m_low, m_high, m_last};
        std::sort(std::begin(points), std::end(points), [](const Point& a, const Point& b) { return a.index < b.index; });
        for (int i = 0; i < 4; ++i) {
            if (i == 0 || points[i].index != points[i - 1].index)
                ready->push_back(points[i]);
        }
        m_nNumber = -1;
    }

private:
    // NaN is neither lower nor higher than anything: a bucket keeps the
    // first number it sees as its extreme until a number beyond it comes.
    static bool Lower(double candidate, double kept)
    {
        return candidate < kept || (std::isnan(kept) && !std::isnan(candidate));
    }
    static bool Higher(double candidate, double kept)
    {
        return candidate > kept || (std::isnan(kept) && !std::isnan(candidate));
    }

    std::int64_t m_nNumber = -1;
    Point m_first{}, m_low{}, m_high{}, m_last{};
};

} // namespace battsim
