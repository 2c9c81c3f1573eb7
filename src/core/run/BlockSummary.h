#pragma once

#include "AnalysisSettings.h"
#include "ResultReader.h"
#include "ResultSummary.h"

#include <cstddef>
#include <optional>

namespace battsim {

// The figures of a run whose points come in blocks (each block a series
// that begins with the last point of the block before it, as
// ForEachSourceBlock hands them on): the charge and the energy add up
// block by block, the mean voltage is the time-weighted mean of the blocks'
// means over the time each spans.
class CBlockSummary final
{
public:
    CBlockSummary(const AnalysisSettings& settings, double minimumVoltage);

    void Add(const CResultSeries& block);
    // The figures of the blocks so far, over `points` points in all.
    CResultSummary Total(std::size_t points) const;

private:
    AnalysisSettings m_settings;
    double m_dMinimum;
    CResultSummary m_total;
    double m_dVoltHours = 0.0;
    double m_dSpanHours = 0.0;
    bool m_bMeasured = true;
    std::optional<float> m_firstVolts;
};

} // namespace battsim
