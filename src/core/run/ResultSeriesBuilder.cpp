#include "ResultSeriesBuilder.h"

#include <cmath>
#include <utility>

namespace battsim {

namespace {

// Points summed at a time: as many as a block read from a file again.
constexpr std::size_t kBlockPoints = std::size_t{1} << 16;

} // namespace

CResultSeriesBuilder::CResultSeriesBuilder(const AnalysisSettings& settings, double minimumVoltage,
                                           std::size_t buckets)
    : m_settings(settings)
    , m_dMinimum(minimumVoltage)
    , m_before(buckets)
    , m_after(buckets)
    , m_summary(settings, minimumVoltage)
{
    m_block.hours.reserve(kBlockPoints);
    m_block.volts.reserve(kBlockPoints);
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
    (m_bCut ? m_after : m_before).Add(hours, fVolts);
    if (m_bSummaryDone)
        return;
    m_block.hours.push_back(hours);
    m_block.volts.push_back(fVolts);
    if (cutHere) {
        m_block.cutoffIndex = m_block.Size() - 1;
        FlushBlock();
        m_bSummaryDone = true;
    } else if (m_block.Size() == kBlockPoints) {
        FlushBlock();
    }
}

void CResultSeriesBuilder::FlushBlock()
{
    if (m_block.Size() > (m_bBlockCarried ? 1u : 0u))
        m_summary.Add(m_block);
    m_bBlockCarried = !m_block.hours.empty();
    if (!m_bBlockCarried)
        return;
    const float hours = m_block.hours.back();
    const float volts = m_block.volts.back();
    m_block.hours.assign(1, hours);
    m_block.volts.assign(1, volts);
    m_block.cutoffIndex.reset();
}

std::size_t CResultSeriesBuilder::HeldPoints() const
{
    std::vector<float> hours;
    std::vector<float> volts;
    m_before.AppendTo(&hours, &volts);
    m_after.AppendTo(&hours, &volts);
    return hours.size() + m_block.Size();
}

CResultSeries CResultSeriesBuilder::Take()
{
    CResultSeries series;
    m_before.AppendTo(&series.hours, &series.volts);
    if (m_after.Count() > 0)
        series.cutoffIndex = series.hours.size();
    m_after.AppendTo(&series.hours, &series.volts);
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
            if (!m_bSummaryDone)
                FlushBlock();
            series.summary = std::make_shared<const CResultSummary>(
                m_summary.Total(static_cast<std::size_t>(m_nCount)));
        }
    }
    return series;
}

} // namespace battsim
