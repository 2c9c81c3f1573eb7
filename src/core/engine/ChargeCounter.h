#pragma once

namespace battsim {

// The charge a cell delivers from a run's start, point by point: the
// trapezoids of the current between each pair of points that are numbers,
// the points taken in time order. A point whose time or current is not a
// number adds nothing; the charge goes on from the last one that was.
class CChargeCounter final
{
public:
    // Takes the next point; the charge delivered up to it, in Ah.
    double Add(double seconds, double amps);
    double DeliveredAh() const { return m_dAmpSeconds / 3600.0; }

private:
    bool m_bStarted = false;
    double m_dLastSeconds = 0.0;
    double m_dLastAmps = 0.0;
    double m_dAmpSeconds = 0.0;
};

} // namespace battsim
