#include "FigureAccumulator.h"

#include "ResultSummary.h"

#include <algorithm>
#include <cmath>

namespace battsim {

CFigureAccumulator::CFigureAccumulator(double cutoffVolts)
    : m_dCutoff(cutoffVolts)
{
}

void CFigureAccumulator::Add(const RunSeries& points)
{
    for (std::size_t i = 0; i < points.Size(); ++i)
        Add(points.time[i], points.voltage[i], points.current[i]);
}

void CFigureAccumulator::Add(double seconds, double volts, double amps)
{
    ++m_nPoints;
    m_dLastTime = seconds;
    // Only the points before the first one that is not a number count; one
    // after the crossing still fails the run.
    if (m_nonFiniteFrom)
        return;
    if (!std::isfinite(seconds) || !std::isfinite(volts) || !std::isfinite(amps)) {
        m_nonFiniteFrom = seconds;
        return;
    }
    if (m_crossing)
        return;
    const Point point{seconds, volts, amps};
    if (m_nFinite++ == 0) {
        m_first = m_last = point;
        // Below from the first point: the run delivered nothing.
        if (volts < m_dCutoff)
            m_crossing = seconds;
        return;
    }
    const Point previous = m_last;
    m_last = point;
    if (!(volts < m_dCutoff)) {
        Integrate(previous, point, seconds);
        return;
    }
    m_crossing = CrossingTime(previous.seconds, previous.volts, seconds, volts, m_dCutoff);
    // The last step is cut at the crossing.
    Integrate(previous, point, std::min(seconds, *m_crossing));
}

void CFigureAccumulator::Integrate(const Point& from, const Point& to, double until)
{
    // The point at `until` between the two, linearly.
    const double share = to.seconds > from.seconds ? (until - from.seconds) / (to.seconds - from.seconds) : 1.0;
    const double v0 = from.volts;
    const double i0 = from.amps;
    const double v1 = from.volts + share * (to.volts - from.volts);
    const double i1 = from.amps + share * (to.amps - from.amps);
    const double dt = until - from.seconds;
    m_dCharge += 0.5 * (i0 + i1) * dt;
    // v*i is not linear across the step: the product of the two linear
    // pieces, integrated exactly.
    m_dEnergy += dt * (v0 * i0 / 3.0 + (v0 * i1 + v1 * i0) / 6.0 + v1 * i1 / 3.0);
    m_dVoltTime += 0.5 * (v0 + v1) * dt;
}

RunFigures CFigureAccumulator::Figures(double durationSeconds, double stepSeconds) const
{
    RunFigures figures;
    figures.nonFiniteFrom = m_nonFiniteFrom;
    if (m_nFinite == 0)
        return figures;
    figures.measured = true;
    const double endTime = m_crossing ? *m_crossing : m_last.seconds;
    if (m_crossing)
        figures.end = RunEnd::Cutoff;
    else if (!m_nonFiniteFrom && m_last.seconds >= durationSeconds - 0.5 * stepSeconds)
        figures.end = RunEnd::Duration;
    const double span = endTime - m_first.seconds;
    figures.runtimeSeconds = endTime;
    figures.capacityAh = m_dCharge / 3600.0;
    figures.energyWh = m_dEnergy / 3600.0;
    if (span > 0.0) {
        figures.meanVoltage = m_dVoltTime / span;
        figures.meanCurrent = m_dCharge / span;
        figures.meanPower = m_dEnergy / span;
    } else {
        figures.meanVoltage = m_first.volts;
        figures.meanCurrent = m_first.amps;
        figures.meanPower = m_first.volts * m_first.amps;
    }
    return figures;
}

} // namespace battsim
