#pragma once

#include "BucketExtremes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace battsim {

// One point of a curve as a plot draws it.
struct PlotPoint
{
    double x = 0.0;
    double y = 0.0;
};

// A curve thinned to the pixels of the page it is drawn on, within a
// bound however many points it has: the x range shown is cut into
// `buckets` of equal width (one per device pixel across) and each keeps its
// first, lowest, highest and last point (see CBucketExtremes), so that the
// line through the kept points covers exactly what the whole curve covers
// in each pixel: a steep part keeps its every extreme. Of the points left
// and right of the range only those next to it are kept, so the line still
// runs to the frame. A point whose x is not a finite number is left out.
//
// For x that only grows (time, delivered charge, depth of discharge) it
// keeps at most four points per bucket and two beside the range.
class CPixelBuckets final
{
public:
    CPixelBuckets(double fromX, double toX, std::size_t buckets);

    // The curve's next point.
    void Add(const PlotPoint& point);
    // The kept points in the curve's order; the buckets are emptied.
    std::vector<PlotPoint> Take();

private:
    struct Point
    {
        std::uint64_t index = 0;
        double x = 0.0;
        double y = 0.0;
    };
    std::int64_t BucketOf(double x) const;

    double m_dFrom;
    double m_dTo;
    double m_dWidth;
    std::int64_t m_nLast;
    std::uint64_t m_nCount = 0;
    bool m_bInside = false;  // the last point placed was in the range
    bool m_bOutside = false; // m_outside holds a point left of or beyond it not kept yet
    Point m_outside;
    CBucketExtremes<Point, &Point::y> m_open;
    std::vector<Point> m_ready;
};

} // namespace battsim
