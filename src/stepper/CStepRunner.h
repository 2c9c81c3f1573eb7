#pragma once

#include "CPointStream.h"
#include "CSharedSimulator.h"
#include "StepPlan.h"
#include "StepResult.h"

#include <cstdio>
#include <string>

namespace battsim {

// Runs a plan's steps one after the other in one transient of the
// simulator (StepPlan says how a step starts and ends) and logs each step's
// start and end (StepResult.h) as they happen. The cell's state carries
// over from step to step: the simulation only halts while a step's sources
// change.
class CStepRunner final
{
public:
    CStepRunner(CSharedSimulator& simulator, CPointStream& points, const StepPlan& plan, std::FILE* log);

    // Runs every step, or the steps up to the end of the cycle at which the
    // plan's capacity end comes (logged as such); false when one failed (it
    // is logged as such) or the log could not be written, with the reason
    // in `error`.
    bool Run(std::string* error);

private:
    // Runs step `index` from `startSeconds`; its result.
    StepResult RunStep(std::size_t index, double startSeconds, std::string* error);
    // Lets the simulation run until it halts; the point where it halted,
    // or none when it gave no new point.
    std::optional<SimPoint> RunToHalt(std::string* error);
    // How the step ends at `point`, if it does: a limit that holds (as
    // `held`), or its end time reached.
    std::optional<StepEnd> EndAt(const PlannedStep& step, double endSeconds, const SimPoint& point, StepEnd held,
                                 std::size_t* limit) const;
    // Whether step `index` is the last of its cycle.
    bool EndsCycle(std::size_t index) const;
    // Takes away the conditions set for the last halt.
    bool ClearConditions();
    bool ApplySettings(const PlannedStep& step, std::string* error);
    bool Log(const std::string& line, std::string* error);

    CSharedSimulator& m_simulator;
    CPointStream& m_points;
    const StepPlan& m_plan;
    std::FILE* m_log;
    bool m_bConditionsSet = false;
};

} // namespace battsim
