#pragma once

#include "BucketExtremes.h"
#include "RunFigures.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace battsim {

// The curve of a run that is still going on, as the window draws it: volts
// against hours, at 0 V from the first point below the minimum on (as a
// result file is read), thinned to a bounded number of points as it
// arrives. The run's span is cut into buckets of equal width; each bucket
// gives its first, lowest, highest and last point (in their order), so a
// line through them covers what the whole curve covers in the bucket. A
// bucket is handed over once a point beyond it has come, so that each point
// is handed over once and the drawn curve only ever grows at its end.
class CLiveCurve final
{
public:
    CLiveCurve(double spanSeconds, std::size_t buckets, double minimumVolts);

    // Takes the run's next points (in time order).
    void Add(const RunSeries& points);
    // Appends the points not handed over yet of the closed buckets; with
    // `all`, the open bucket's too (the run is over).
    void TakeNew(std::vector<double>* hours, std::vector<double>* volts, bool all = false);
    std::uint64_t Count() const { return m_nCount; }

private:
    struct Point
    {
        std::uint64_t index = 0;
        double hours = 0.0;
        double volts = 0.0;
    };

    double m_dBucketSeconds;
    double m_dMinimum;
    bool m_bCut = false;
    std::uint64_t m_nCount = 0;
    CBucketExtremes<Point> m_open;
    std::vector<Point> m_ready;
};

} // namespace battsim
