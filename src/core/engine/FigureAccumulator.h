#pragma once

#include "RunFigures.h"

#include <cstdint>
#include <optional>

namespace battsim {

// A run's figures worked out point by point as the points come, without
// holding them: the same arithmetic as over the whole series held at once
// (FigureRun), step by step. The points are to come in time order, as the
// simulator writes them.
class CFigureAccumulator final
{
public:
    explicit CFigureAccumulator(double cutoffVolts);

    void Add(double seconds, double volts, double amps);
    void Add(const RunSeries& points);

    // The figures of the points so far, for a run of `durationSeconds` in
    // steps of `stepSeconds` (see FigureRun).
    RunFigures Figures(double durationSeconds, double stepSeconds) const;

    // Points added, numbers or not.
    std::uint64_t Count() const { return m_nPoints; }
    // The time of the last point added (0 before the first).
    double LastTime() const { return m_dLastTime; }

private:
    struct Point
    {
        double seconds = 0.0;
        double volts = 0.0;
        double amps = 0.0;
    };

    void Integrate(const Point& from, const Point& to, double until);

    double m_dCutoff;
    std::uint64_t m_nPoints = 0;
    double m_dLastTime = 0.0;
    // Points before the first one that is not a number.
    std::uint64_t m_nFinite = 0;
    std::optional<double> m_nonFiniteFrom;
    std::optional<double> m_crossing;
    Point m_first;
    Point m_last;
    double m_dCharge = 0.0;   // A s
    double m_dEnergy = 0.0;   // W s
    double m_dVoltTime = 0.0; // V s
};

} // namespace battsim
