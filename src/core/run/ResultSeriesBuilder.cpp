#include "ResultSeriesBuilder.h"

#include <cmath>
#include <utility>

namespace battsim {

CResultSeriesBuilder::CResultSeriesBuilder(const AnalysisSettings& settings, double minimumVoltage,
                                           std::size_t buckets)
    : m_settings(settings)
    , m_dMinimum(minimumVoltage)
    , m_held(buckets)
    , m_summary(settings, minimumVoltage)
    , m_blocks([this](const CResultSeries& block) { m_summary.Add(block); })
{
}

void CResultSeriesBuilder::Add(double seconds, double volts)
{
    // The form the output file gives: single precision, the time in hours.
    const float fSeconds = static_cast<float>(seconds);
    float fVolts = static_cast<float>(volts);
    if (!std::isfinite(fVolts) && !m_nonFiniteSeconds)
        m_nonFiniteSeconds = fSeconds;
    bool cutHere = false;
    if (m_bCut) {
        fVolts = 0.0f;
    } else if (!(static_cast<double>(fVolts) >= m_dMinimum)) {
        m_bCut = true;
        cutHere = true;
    }
    const float hours = SecondsToHours(fSeconds);
    ++m_nCount;
    m_held.Add(hours, fVolts, m_bCut);
    m_blocks.Add(hours, fVolts, cutHere);
}

std::size_t CResultSeriesBuilder::HeldPoints() const
{
    CResultSeries held;
    m_held.Into(&held);
    return held.Size() + m_blocks.Pending();
}

CResultSeries CResultSeriesBuilder::Take()
{
    CResultSeries series;
    m_held.Into(&series);
    series.source.minimumVoltage = m_dMinimum;
    series.source.totalPoints = m_nCount;
    series.source.nonFiniteSeconds = m_nonFiniteSeconds;
    if (series.Size() > 0) {
        // Held whole, the series gives its figures as any whole series
        // does; held decimated, they come from the blocks summed as the
        // points came.
        if (!series.Decimated()) {
            series.summary = std::make_shared<const CResultSummary>(Summarize(series, m_settings, m_dMinimum));
        } else {
            m_blocks.Flush();
            series.summary = std::make_shared<const CResultSummary>(
                m_summary.Total(static_cast<std::size_t>(m_nCount)));
        }
    }
    return series;
}

} // namespace battsim
