#pragma once

#include "ProtocolExpansion.h"
#include "RunPlotPoints.h"
#include "StepResult.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace battsim {

// What one step of a protocol's run gave. Charge and energy are the
// current and the power integrated over the step by the trapezoid rule,
// positive when the cell delivered them (a charge step's are negative).
struct ProtocolStepFigures
{
    bool ran = false;  // false: the run ended before the step started
    StepResult result; // how it ended, when it ran
    double chargeAh = 0.0;
    double energyWh = 0.0;
    // At the step's first point; not numbers while the step has no point.
    double startVolts = std::numeric_limits<double>::quiet_NaN();
    double startAmps = std::numeric_limits<double>::quiet_NaN();
    // At the step's end point; not numbers while the step has no point.
    double endVolts = std::numeric_limits<double>::quiet_NaN();
    double endAmps = std::numeric_limits<double>::quiet_NaN();
    // The lowest and highest terminal voltage of the step's points.
    double minVolts = std::numeric_limits<double>::infinity();
    double maxVolts = -std::numeric_limits<double>::infinity();
};

// What one cycle of a protocol's run gave: its steps' figures added up, a
// step's charge counted as discharge when positive and as charge (a
// positive number of Ah put in) when negative, and its energy alike.
struct ProtocolCycleFigures
{
    std::size_t cycle = 0;
    double dischargeAh = 0.0;
    double chargeAh = 0.0;
    double dischargeWh = 0.0;
    double chargeWh = 0.0;
    double maxVolts = -std::numeric_limits<double>::infinity();
    double minVolts = std::numeric_limits<double>::infinity();

    // Discharge over charge, in Ah and in Wh; none when nothing was put in.
    std::optional<double> CoulombicEfficiency() const;
    std::optional<double> EnergyEfficiency() const;
};

// Works out a protocol run's step and cycle figures from its points, taken
// one at a time in the run's order, so that a run of any length is tallied
// in bounded memory. Point k belongs to the first step that ended at or
// after it (StepResult::endPoint): a step holds the points after the
// previous step's end point up to its own, and the piece of the run
// between two points counts towards the step of the later one. Points
// past the last step's end belong to the last step that started; a step
// that failed ends at the run's last point.
class CProtocolTally final
{
public:
    // `steps` the run's expanded steps, `results` how those that started
    // ended (RunReport::steps), in the same order.
    CProtocolTally(const std::vector<ExpandedStep>& steps, std::vector<StepResult> results);

    // The run's next point; the index of the step it belongs to (0 for a
    // run in which no step started, whose points count towards none).
    std::size_t Add(const CurveSample& point);

    // Every expanded step, those not run included, in order.
    const std::vector<ProtocolStepFigures>& Steps() const { return m_steps; }
    // The cycles in which a step ran, in order.
    std::vector<ProtocolCycleFigures> Cycles() const;

private:
    const std::vector<ExpandedStep>& m_expanded;
    std::vector<ProtocolStepFigures> m_steps;
    std::size_t m_nStarted = 0;
    std::size_t m_nCurrent = 0;
    std::uint64_t m_nPoints = 0;
    std::optional<CurveSample> m_previous;
};

} // namespace battsim
