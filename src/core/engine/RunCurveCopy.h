#pragma once

#include "BucketExtremes.h"
#include "ChargeCounter.h"
#include "RunFigures.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace battsim {

// A bounded copy of a run's curve for a window to draw while the run goes
// on, whatever its number of points: the run's span is cut into buckets of
// equal width, and each bucket keeps its first, lowest, highest and last
// point (lowest and highest in voltage), in their order, so that a line
// through them covers what the whole curve covers in the bucket. Each kept
// point is one of the run's, with its time, voltage and current, and the
// charge delivered up to it over every point of the run (the trapezoids of
// the current between each pair of points that are numbers). A bucket
// is handed over once a point beyond it has come, so that each point is
// handed over once and the drawn curve only grows at its end.
class CRunCurveCopy final
{
public:
    CRunCurveCopy(double spanSeconds, std::size_t buckets);

    // Takes the run's next points (in time order).
    void Add(const RunSeries& points);
    // Appends the kept points not handed over yet of the closed buckets;
    // with `all`, the open bucket's too (the run is over).
    void TakeNew(RunSeries* points, bool all = false);
    std::uint64_t Count() const { return m_nCount; }

private:
    struct Point
    {
        std::uint64_t index = 0;
        double seconds = 0.0;
        double volts = 0.0;
        double amps = 0.0;
        double deliveredAh = 0.0;
    };

    std::int64_t BucketOf(double seconds) const;

    double m_dBucketSeconds;
    std::uint64_t m_nCount = 0;
    CBucketExtremes<Point> m_open;
    CChargeCounter m_charge;
    std::vector<Point> m_ready;
};

} // namespace battsim
