#pragma once

#include "AnalysisSettings.h"
#include "BlockSummary.h"
#include "CarriedBlocks.h"
#include "HeldCurve.h"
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
    // The block handler refers to this object's summary.
    CResultSeriesBuilder(const CResultSeriesBuilder&) = delete;
    CResultSeriesBuilder& operator=(const CResultSeriesBuilder&) = delete;

    // The run's next point, in time order.
    void Add(double seconds, double volts);

    std::uint64_t Count() const { return m_nCount; }
    // Points held now, however many have come.
    std::size_t HeldPoints() const;

    // The series of the points, with its summary: once, when the run is over.
    CResultSeries Take();

private:
    AnalysisSettings m_settings;
    double m_dMinimum;
    CHeldCurve m_held;
    bool m_bCut = false;
    std::uint64_t m_nCount = 0;
    std::optional<float> m_nonFiniteSeconds;
    CBlockSummary m_summary;
    // Every point, summed a block at a time into m_summary.
    CCarriedBlocks m_blocks;
};

} // namespace battsim
