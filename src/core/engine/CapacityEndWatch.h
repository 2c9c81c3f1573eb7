#pragma once

#include <optional>

namespace battsim {

// Whether a protocol's capacity end ("Until 80 % capacity") has come,
// cycle after cycle. The reference is the discharge capacity of the first
// cycle that delivers charge; a cycle that delivers none (a charge alone,
// a rest) neither sets it nor ends the protocol. The protocol ends after
// the first later cycle whose discharge capacity is below the percentage
// of the reference.
class CCapacityEndWatch final
{
public:
    // `percent` above 0 and at most 100, as ParseProtocol takes it.
    explicit CCapacityEndWatch(double percent) : m_dPercent(percent) {}

    // A cycle has ended, the cell having delivered `dischargeAh` during it
    // (the charge of its discharge steps). True when the protocol ends
    // after it.
    bool CycleEnded(double dischargeAh);

    // The first discharging cycle's capacity, once there is one.
    std::optional<double> ReferenceAh() const { return m_referenceAh; }

private:
    double m_dPercent;
    std::optional<double> m_referenceAh;
};

} // namespace battsim
