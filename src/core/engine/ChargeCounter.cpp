/*
 * Integrates current over time by the trapezoid rule, one point at a time, into delivered
 * amp-hours.
 */
#include "ChargeCounter.h"

#include <cmath>

namespace battsim {

double CChargeCounter::Add(double seconds, double amps)
{
    if (!std::isfinite(seconds) || !std::isfinite(amps))
        return DeliveredAh();
    // A time that is not after the last one adds no area, yet still becomes the new start.
    if (m_bStarted && seconds > m_dLastSeconds)
        m_dAmpSeconds += 0.5 * (m_dLastAmps + amps) * (seconds - m_dLastSeconds);
    m_bStarted = true;
    m_dLastSeconds = seconds;
    m_dLastAmps = amps;
    return DeliveredAh();
}

} // namespace battsim
