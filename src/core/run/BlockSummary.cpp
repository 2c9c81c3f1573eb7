/*
 * Folds per-block summaries into one run summary. Add summarizes each non-empty block, sums charge
 * and energy, and weights each block's mean voltage by the hours it spans. Total divides out that
 * weighting.
 */
#include "BlockSummary.h"

namespace battsim {

CBlockSummary::CBlockSummary(const AnalysisSettings& settings, double minimumVoltage)
    : m_settings(settings)
    , m_dMinimum(minimumVoltage)
{
}

void CBlockSummary::Add(const CResultSeries& block)
{
    if (block.Size() == 0)
        return;
    const CResultSummary part = Summarize(block, m_settings, m_dMinimum);
    if (!m_firstVolts)
        m_firstVolts = block.volts.front();
    if (part.chargeAh && part.energyWh) {
        m_total.chargeAh = m_total.chargeAh.value_or(0.0) + *part.chargeAh;
        m_total.energyWh = m_total.energyWh.value_or(0.0) + *part.energyWh;
    } else {
        // A single block without charge or energy makes Total drop both for the whole run.
        m_bMeasured = false;
    }
    const double span = part.endHours - static_cast<double>(block.hours.front());
    m_dVoltHours += part.meanVolts * span;
    m_dSpanHours += span;
    m_total.endHours = part.endHours;
    if (part.runtimeHours)
        m_total.runtimeHours = part.runtimeHours;
}

CResultSummary CBlockSummary::Total(std::size_t points) const
{
    CResultSummary total = m_total;
    if (!m_bMeasured) {
        total.chargeAh.reset();
        total.energyWh.reset();
    }
    // Blocks of 1 h at 3.6 V and 3 h at 3.2 V give (3.6 + 9.6) / 4 = 3.3 V. With no time spanned,
    // the first voltage seen is the mean.
    total.meanVolts = m_dSpanHours > 0.0 ? m_dVoltHours / m_dSpanHours : m_firstVolts.value_or(0.0f);
    total.points = points;
    return total;
}

} // namespace battsim
