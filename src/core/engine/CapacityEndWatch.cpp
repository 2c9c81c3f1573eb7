/*
 * Ends a protocol once a cycle's discharge falls below the set share of the first.
 */
#include "CapacityEndWatch.h"

#include <cmath>

namespace battsim {

bool CCapacityEndWatch::CycleEnded(double dischargeAh)
{
    if (!std::isfinite(dischargeAh) || dischargeAh <= 0.0)
        return false;
    if (!m_referenceAh) {
        m_referenceAh = dischargeAh;
        return false;
    }
    // With a reference of 2.0 Ah at 80 %, any later cycle below 1.6 Ah ends the protocol.
    return dischargeAh < *m_referenceAh * m_dPercent / 100.0;
}

} // namespace battsim
