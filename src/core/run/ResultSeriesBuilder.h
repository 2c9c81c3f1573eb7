#pragma once

#include "AnalysisSettings.h"
#include "BlockSummary.h"
#include "CurveDecimator.h"
#include "ResultReader.h"
#include "ResultSummary.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace battsim {

// A run's result series built as its points come, rather than read from
// its output file: the same points in the same form (single precision,
// hours, 0 V after the first point below the minimum), held as
// ReadResultFile holds a file's points: whole up to twice `buckets` points
// before the cut-off and from it on, decimated beyond that. Its summary is
// worked out from every point as they come, so it is that of the whole
// run however few points are held. A decimated series has no file to read
// its other points from (its source names none).
class CResultSeriesBuilder final
{
public:
    CResultSeriesBuilder(const AnalysisSettings& settings, double minimumVoltage, std::size_t buckets = kHeldBuckets);

    // The run's next point, in time order.
    void Add(double seconds, double volts);

    std::uint64_t Count() const { return m_nCount; }
    // Points held now, however many have come.
    std::size_t HeldPoints() const;

    // The series of the points, with its summary: once, when the run is over.
    CResultSeries Take();

private:
    void FlushBlock();

    AnalysisSettings m_settings;
    double m_dMinimum;
    CCurveDecimator m_before;
    CCurveDecimator m_after;
    bool m_bCut = false;
    std::uint64_t m_nCount = 0;
    std::optional<float> m_nonFiniteSeconds;
    // The points since the last block was summed, beginning with the last
    // point of that block; none once the block with the cut-off was summed.
    CResultSeries m_block;
    bool m_bBlockCarried = false;
    bool m_bSummaryDone = false;
    CBlockSummary m_summary;
};

} // namespace battsim
