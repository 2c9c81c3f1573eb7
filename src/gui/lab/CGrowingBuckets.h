#pragma once

#include "BucketExtremes.h"
#include "PixelBuckets.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A curve thinned for drawing while it grows towards an end not known
// beforehand (a protocol's run ends when its steps do): x is cut into
// buckets of equal width, each keeping its first, lowest, highest and
// last point (CBucketExtremes, lowest and highest in y). When more than
// `most` buckets have closed, the width doubles and the kept points are
// put in the wider buckets again; as each wider bucket holds the extremes
// of the two it joins, the line through its kept points still covers what
// the whole curve covers there. It holds at most 4 × (`most` + 1) points
// whatever the curve's length. A point whose x is not finite is left out.
class CGrowingBuckets final
{
public:
    CGrowingBuckets(double firstWidth, std::size_t most);

    void Add(const battsim::PlotPoint& point);
    // The kept points in the curve's order, the open bucket's included.
    std::vector<battsim::PlotPoint> Points() const;
    double Width() const { return m_dWidth; }
    // Every point added.
    std::uint64_t Count() const { return m_nCount; }

private:
    struct Point
    {
        std::uint64_t index = 0;
        double x = 0.0;
        double y = 0.0;
    };
    void Place(const Point& point);
    void Coarsen();

    double m_dWidth;
    std::size_t m_nMost;
    std::uint64_t m_nCount = 0;
    std::size_t m_nClosed = 0; // buckets in m_ready
    battsim::CBucketExtremes<Point, &Point::y> m_open;
    std::vector<Point> m_ready;
};
