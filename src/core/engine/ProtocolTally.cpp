/*
 * Tallies a protocol run's points one at a time into per-step figures, then groups the started
 * steps into cycles. The constructor marks the first min(results, steps) steps as run and takes
 * their results. Add walks a cursor forward over those steps by their end point, adds the
 * trapezoid between the previous point and this one to this point's step, and updates its start,
 * end and voltage extremes. Cycles reads the step figures as they stand, so it reflects only the
 * points added so far.
 */
#include "ProtocolTally.h"

#include <algorithm>
#include <cmath>

namespace battsim {

namespace {

constexpr double kHourSeconds = 3600.0;

std::optional<double> Ratio(double numerator, double denominator)
{
    // The negated test also turns a NaN or negative denominator into no value, and a zero one
    // avoids a division by zero.
    if (!(denominator > 0.0))
        return std::nullopt;
    return numerator / denominator;
}

} // namespace

std::optional<double> ProtocolCycleFigures::CoulombicEfficiency() const
{
    return Ratio(dischargeAh, chargeAh);
}

std::optional<double> ProtocolCycleFigures::EnergyEfficiency() const
{
    return Ratio(dischargeWh, chargeWh);
}

// Only a reference to `steps` is kept, so that vector must outlive the tally; results beyond the
// steps' count are dropped.
CProtocolTally::CProtocolTally(const std::vector<ExpandedStep>& steps, std::vector<StepResult> results)
    : m_expanded(steps)
    , m_steps(steps.size())
    , m_nStarted(std::min(results.size(), steps.size()))
{
    for (std::size_t i = 0; i < m_nStarted; ++i) {
        m_steps[i].ran = true;
        m_steps[i].result = std::move(results[i]);
    }
}

std::size_t CProtocolTally::Add(const CurveSample& point)
{
    const std::uint64_t index = m_nPoints++;
    // With no started step, m_steps may be empty, so the point is counted but not tallied.
    if (m_nStarted == 0)
        return 0;
    // The cursor only moves forward, and never past the last started step. With end points 9 and
    // 19, point 10 moves to step 1 and point 25 stays there. A step whose end point lies below the
    // index is passed over, so a step with no points is skipped in one go.
    while (m_nCurrent + 1 < m_nStarted && index > m_steps[m_nCurrent].result.endPoint)
        ++m_nCurrent;
    ProtocolStepFigures& step = m_steps[m_nCurrent];
    if (m_previous) {
        const double dt = point.seconds - m_previous->seconds;
        // The piece between the two points goes to the later point's step, even when the earlier
        // one belonged to the step before. With 2 A at both points 36 s apart, this adds 0.02 Ah.
        step.chargeAh += 0.5 * (m_previous->amps + point.amps) * dt / kHourSeconds;
        step.energyWh += 0.5 * (m_previous->volts * m_previous->amps + point.volts * point.amps) * dt / kHourSeconds;
    }
    if (std::isnan(step.startVolts)) {
        step.startVolts = point.volts;
        step.startAmps = point.amps;
    }
    step.minVolts = std::min(step.minVolts, point.volts);
    step.maxVolts = std::max(step.maxVolts, point.volts);
    // A failed step's log gives no end: it ends at the run's last point.
    const bool failed = step.result.end == StepEnd::Failed;
    // Only the last started step can see points past its end point; these leave its end figures
    // where they were unless it failed.
    if (index <= step.result.endPoint || failed) {
        step.endVolts = point.volts;
        step.endAmps = point.amps;
    }
    if (failed)
        step.result.endSeconds = std::max(step.result.endSeconds, point.seconds);
    m_previous = point;
    return m_nCurrent;
}

std::vector<ProtocolCycleFigures> CProtocolTally::Cycles() const
{
    std::vector<ProtocolCycleFigures> cycles;
    for (std::size_t i = 0; i < m_nStarted; ++i) {
        const ProtocolStepFigures& step = m_steps[i];
        const std::size_t cycle = m_expanded[i].cycle;
        // A new cycle entry starts whenever a step's cycle number differs from the previous
        // step's.
        if (cycles.empty() || cycles.back().cycle != cycle) {
            cycles.emplace_back();
            cycles.back().cycle = cycle;
        }
        // A step's charge and energy are split by sign: positive adds to discharge, negative adds
        // its magnitude to charge.
        ProtocolCycleFigures& figures = cycles.back();
        (step.chargeAh >= 0.0 ? figures.dischargeAh : figures.chargeAh) += std::fabs(step.chargeAh);
        (step.energyWh >= 0.0 ? figures.dischargeWh : figures.chargeWh) += std::fabs(step.energyWh);
        figures.maxVolts = std::max(figures.maxVolts, step.maxVolts);
        figures.minVolts = std::min(figures.minVolts, step.minVolts);
    }
    return cycles;
}

} // namespace battsim
