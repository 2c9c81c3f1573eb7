/*
 * Runs each planned step in two halts of the simulator's one transient. The first halt comes just
 * past the step's start and checks whether a limit already holds. The second comes at the first
 * point where a limit's stop condition fires, or at the step's end breakpoint. Each halt clears
 * the previous stop conditions, arms new ones, runs through RunToHalt and reads the stream's last
 * point, which EndAt turns into Skipped, Until or Duration. Run chains the steps, each starting
 * where the last ended, logs them, and sums the discharged charge per cycle for the capacity end
 * watch.
 */
#include "CStepRunner.h"

#include "CapacityEndWatch.h"
#include "StudyLoad.h"

#include <algorithm>
#include <cmath>

namespace battsim {

namespace {

// A step's end is a breakpoint of the simulator, which lands on it up to
// the rounding of its own time; a point this close counts as there.
double EndTolerance(double endSeconds)
{
    // The tolerance scales with the end time but never drops below 1e-9 s: an end at 1000 s allows
    // 1e-6 s, and an end at 0.5 s allows 1e-9 s.
    return 1e-9 * std::max(1.0, std::fabs(endSeconds));
}

std::string TimeText(double seconds)
{
    return SpiceNumber(seconds) + " s";
}

} // namespace

CStepRunner::CStepRunner(CSharedSimulator& simulator, CPointStream& points, const StepPlan& plan, std::FILE* log)
    : m_simulator(simulator)
    , m_points(points)
    , m_plan(plan)
    , m_log(log)
{
}

bool CStepRunner::Run(std::string* error)
{
    constexpr double kHourSeconds = 3600.0;
    // Only a plan with a capacity end percent gets a watch; without one, every step runs.
    std::optional<CCapacityEndWatch> capacityEnd;
    if (m_plan.capacityEndPercent)
        capacityEnd.emplace(*m_plan.capacityEndPercent);
    double cycleDischargeAh = 0.0;
    double start = 0.0;
    for (std::size_t i = 0; i < m_plan.steps.size(); ++i) {
        const std::uint64_t count = m_points.Count();
        // The step's first point is the last point already written, which is the previous step's
        // end, or 0 while there is none.
        if (!Log(StepStartLine(i, start, count == 0 ? 0 : count - 1), error))
            return false;
        const double deliveredBefore = m_points.DeliveredCoulombs();
        const StepResult result = RunStep(i, start, error);
        // A failed step is logged before Run returns false.
        if (!Log(StepEndLine(i, result), error) || result.end == StepEnd::Failed)
            return false;
        start = result.endSeconds;
        // A step counts towards the cycle's capacity when the cell delivered
        // charge over it.
        cycleDischargeAh += std::max(0.0, m_points.DeliveredCoulombs() - deliveredBefore) / kHourSeconds;
        if (!EndsCycle(i))
            continue;
        const bool lastStep = i + 1 == m_plan.steps.size();
        // The watch is still fed the last step's sum, but on the plan's last step no capacity end
        // line is logged and Run returns true.
        if (capacityEnd && capacityEnd->CycleEnded(cycleDischargeAh) && !lastStep)
            return Log(CapacityEndLine(m_plan.steps[i].cycle), error);
        cycleDischargeAh = 0.0;
    }
    return true;
}

bool CStepRunner::EndsCycle(std::size_t index) const
{
    return index + 1 == m_plan.steps.size() || m_plan.steps[index + 1].cycle != m_plan.steps[index].cycle;
}

StepResult CStepRunner::RunStep(std::size_t index, double startSeconds, std::string* error)
{
    const PlannedStep& step = m_plan.steps[index];
    const double endSeconds = startSeconds + step.durationSeconds;
    StepResult result;
    result.startSeconds = startSeconds;
    // The index is the stream's last point, which is the point RunToHalt returned.
    const auto ended = [this, &result](StepEnd end, const SimPoint& point) {
        result.end = end;
        result.endSeconds = point.seconds;
        result.endPoint = m_points.Count() - 1;
        return result;
    };
    // The result's end keeps StepResult's default value, and its time is the last known point, or
    // the step's start when no point exists yet.
    const auto failed = [this, &result, startSeconds] {
        const std::uint64_t count = m_points.Count();
        const std::optional<SimPoint> last = m_points.Last();
        result.endSeconds = last ? last->seconds : startSeconds;
        result.endPoint = count == 0 ? 0 : count - 1;
        return result;
    };
    // The first step runs with the sources as the netlist sets them; every later step alters them
    // before its first halt.
    if (index > 0 && !ApplySettings(step, error))
        return failed();

    // A first look just after the start, with the step's own load: a limit
    // that already holds there skips the step.
    if (!ClearConditions() || !m_simulator.Command("stop when time > " + ExactNumber(startSeconds))
        || !m_simulator.SetBreakpoint(startSeconds + m_plan.probeSeconds) || !m_simulator.SetBreakpoint(endSeconds)) {
        *error = "the simulator refused the breakpoints of step " + std::to_string(index + 1);
        return failed();
    }
    // The halt comes at the first point past the start, and the probe breakpoint makes that no
    // later than startSeconds + probeSeconds. The end breakpoint set here stays in place for the
    // second halt.
    std::optional<SimPoint> point = RunToHalt(error);
    if (!point)
        return failed();
    // A limit that holds here gives Skipped; a point already at the end time gives Duration.
    if (const std::optional<StepEnd> end = EndAt(step, endSeconds, *point, StepEnd::Skipped, &result.limit))
        return ended(*end, *point);

    // Then on to the first point where a limit holds, or to the step's end.
    bool armed = ClearConditions();
    for (const PlannedLimit& limit : step.limits)
        armed = armed && m_simulator.Command(StopCommand(limit));
    // The condition sits one tolerance before the end so that the breakpoint point still halts if
    // it lands a rounding short. For example, an end at 100 s stops past 100 - 1e-7 s.
    armed = armed && m_simulator.Command("stop when time > " + ExactNumber(endSeconds - EndTolerance(endSeconds)));
    if (!armed) {
        *error = "the simulator refused the limits of step " + std::to_string(index + 1);
        return failed();
    }
    point = RunToHalt(error);
    if (!point)
        return failed();
    // If neither a limit nor the end explains the halt, the step fails below.
    if (const std::optional<StepEnd> end = EndAt(step, endSeconds, *point, StepEnd::Until, &result.limit))
        return ended(*end, *point);
    *error = "the simulator stopped at " + TimeText(point->seconds) + ", during step " + std::to_string(index + 1)
        + " and before its end at " + TimeText(endSeconds);
    return failed();
}

std::optional<SimPoint> CStepRunner::RunToHalt(std::string* error)
{
    const std::uint64_t before = m_points.Count();
    if (!m_simulator.RunUntilHalted(error))
        return std::nullopt;
    // Flush also reports the first write error met by Add during the run.
    if (!m_points.Flush(error))
        return std::nullopt;
    if (m_points.Count() == before) {
        *error = "the simulator stopped without a new point";
        return std::nullopt;
    }
    return m_points.Last();
}

std::optional<StepEnd> CStepRunner::EndAt(const PlannedStep& step, double endSeconds, const SimPoint& point,
                                          StepEnd held, std::size_t* limit) const
{
    for (std::size_t i = 0; i < step.limits.size(); ++i) {
        // Limits are tried in plan order, and the first one that holds is recorded in
        // result.limit.
        if (LimitHolds(step.limits[i], point.seconds, point.volts, point.amps)) {
            *limit = i;
            return held;
        }
    }
    if (point.seconds >= endSeconds - EndTolerance(endSeconds))
        return StepEnd::Duration;
    return std::nullopt;
}

bool CStepRunner::ClearConditions()
{
    // Before the transient has started there is nothing to clear, and
    // "delete all" would also take away the netlist's .save, so that the
    // simulator would keep every vector of the circuit instead of two.
    if (!m_bConditionsSet) {
        m_bConditionsSet = true;
        return true;
    }
    return m_simulator.Command("delete all");
}

bool CStepRunner::ApplySettings(const PlannedStep& step, std::string* error)
{
    for (const PlannedSetting& setting : step.settings) {
        if (!m_simulator.Command("alter " + setting.source + " dc = " + ExactNumber(setting.value))) {
            *error = "the simulator refused to set " + setting.source;
            return false;
        }
    }
    return true;
}

bool CStepRunner::Log(const std::string& line, std::string* error)
{
    // Flushing each line puts a step's start in the file before the step runs.
    if (std::fputs(line.c_str(), m_log) < 0 || std::fflush(m_log) != 0) {
        *error = "the steps' log could not be written";
        return false;
    }
    return true;
}

} // namespace battsim
