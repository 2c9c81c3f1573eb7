// A protocol made ready to run (each written step a load step with its
// source, duration, limit and cycle; only its steps end the run), and the
// figures and tables of a run worked out from its points and its steps'
// ends, against sums done by hand on a small run.
#include "ProtocolRun.h"
#include "ProtocolTables.h"
#include "ProtocolTally.h"
#include "ProtocolText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace battsim;

namespace {

// Every plan below takes this as the cell's 1C current, and a C-rate multiplies it: C/2 gives
// 0.425 A, C/20 gives 0.0425 A and 1C gives 0.85 A, which are the values the cases expect.
constexpr double kOneCAmps = 0.85; // the Li-ion sample's IRAT
// Seconds in an hour. The tally figures divide the hand sums in coulombs and joules by it to get
// Ah and Wh, so 2.5 C becomes 2.5 / 3600 Ah.
constexpr double kHour = 3600.0;

// Parses the text and records a test failure with the first problem if the parse fails. The
// protocol is returned either way, so a failed parse gives the later steps whatever ParseProtocol
// left in a default one.
Protocol Parsed(const std::string& text)
{
    Protocol protocol;
    std::vector<ProtocolProblem> problems;
    EXPECT_TRUE(ParseProtocol(text, &protocol, &problems)) << (problems.empty() ? "" : problems.front().text);
    return protocol;
}

// Plans the text with kOneCAmps, the given step length and 3.0. A refusal becomes a test failure
// carrying its text, and the plan is returned either way.
ProtocolRunPlan Planned(const std::string& text, double stepSeconds = 1.0)
{
    ProtocolRunPlan plan;
    std::string refusal;
    EXPECT_TRUE(PlanProtocolRun(Parsed(text), kOneCAmps, stepSeconds, 3.0, &plan, &refusal)) << refusal;
    return plan;
}

// One written line and the single load step it must plan to: its source kind and signed value, its
// longest duration in seconds, and its limits in order.
struct StepCase
{
    const char* text;
    LoadKind kind;
    double value;
    double seconds;
    std::vector<StepLimit> limits;
};

TEST(ProtocolRun, EachWrittenStepBecomesItsLoadStep)
{
    // A charge is planned with a negative value and a discharge with a positive one. Without a
    // written duration, a current step gets twice the time its rate takes to move 1C: 2 h at 1C,
    // and 2 h / 0.5 = 4 h at C/2. A hold ending on a current gets 24 h. Units are turned into V
    // and A: 3900 mV is 3.9 V and 20 mA is 0.02 A.
    const StepCase cases[] = {
        // A current that gives only until lasts at most twice the time 1C takes.
        {"Discharge at 1C until 3.0 V", LoadKind::Current, 0.85, 2.0 * kHour, {{StepLimitKind::VoltageBelow, 3.0}}},
        {"Charge at C/2 until 4.1 V", LoadKind::Current, -0.425, 4.0 * kHour, {{StepLimitKind::VoltageAbove, 4.1}}},
        {"Hold at 4.1 V until C/20", LoadKind::Voltage, 4.1, 24.0 * kHour,
         {{StepLimitKind::CurrentBelow, 0.0425}}},
        {"Rest for 30 minutes", LoadKind::Current, 0.0, 1800.0, {}},
        {"Discharge at 2 W for 1 hour", LoadKind::Power, 2.0, kHour, {}},
        {"Charge at 1.5 W for 2 hours or until 4.2 V", LoadKind::Power, -1.5, 2.0 * kHour,
         {{StepLimitKind::VoltageAbove, 4.2}}},
        {"Discharge at 4 Ohm for 10 minutes or until 3.2 V", LoadKind::Resistance, 4.0, 600.0,
         {{StepLimitKind::VoltageBelow, 3.2}}},
        {"Hold at 3900 mV until 20 mA", LoadKind::Voltage, 3.9, 24.0 * kHour, {{StepLimitKind::CurrentBelow, 0.02}}},
    };
    for (const StepCase& c : cases) {
        // Each case is planned on its own, and the trace marks any failure with the line that
        // caused it.
        SCOPED_TRACE(c.text);
        const ProtocolRunPlan plan = Planned(c.text);
        // Asserted rather than expected, so front() below is only reached when a step exists.
        ASSERT_EQ(plan.settings.load.steps.size(), 1u);
        const LoadStep& step = plan.settings.load.steps.front();
        EXPECT_EQ(step.source.kind, c.kind);
        EXPECT_NEAR(step.source.value, c.value, 1e-12);
        EXPECT_NEAR(step.durationSeconds, c.seconds, 1e-9);
        ASSERT_EQ(step.limits.size(), c.limits.size());
        for (std::size_t i = 0; i < c.limits.size(); ++i) {
            EXPECT_EQ(step.limits[i].kind, c.limits[i].kind);
            EXPECT_NEAR(step.limits[i].value, c.limits[i].value, 1e-12);
        }
    }
}

TEST(ProtocolRun, ExpandsTheBlocksIntoCyclesThatOnlyTheStepsEnd)
{
    // The Until line is no step, the charge before the block is cycle 0, and each of the block's
    // two passes is a cycle of its own. That gives 1 + 2 × 2 = 5 steps.
    const ProtocolRunPlan plan = Planned("Until 80 % capacity\n"
                                         "Charge at C/2 until 4.1 V\n"
                                         "Repeat 2 times:\n"
                                         "    Discharge at 1C until 3.0 V\n"
                                         "    Rest for 10 minutes (5 seconds period)\n"
                                         "End\n");
    const LoadSequence& load = plan.settings.load;
    // The load steps and the plan's steps are parallel lists, one entry for each expanded step, so
    // both must hold the same five.
    ASSERT_EQ(load.steps.size(), 5u);
    ASSERT_EQ(plan.steps.size(), 5u);
    // Step-in-cycle numbering starts again at 0 with each pass. The values are C/2 charge = -0.425
    // A, 1C discharge = 0.85 A and rest = 0 A.
    const std::size_t cycles[] = {0, 1, 1, 2, 2};
    const std::size_t inCycle[] = {0, 0, 1, 0, 1};
    const double values[] = {-0.425, 0.85, 0.0, 0.85, 0.0};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(load.steps[i].cycle, cycles[i]);
        EXPECT_EQ(plan.steps[i].cycle, cycles[i]);
        EXPECT_EQ(plan.steps[i].stepInCycle, inCycle[i]);
        EXPECT_NEAR(load.steps[i].source.value, values[i], 1e-12);
    }
    // The capacity end is carried into the load sequence, and only the steps end the run: it is
    // stepped and no voltage cutoff applies.
    EXPECT_EQ(load.capacityEndPercent, std::optional<double>(80.0));
    EXPECT_TRUE(load.endsByItsSteps);
    EXPECT_TRUE(plan.settings.Stepped());
    EXPECT_FALSE(plan.settings.AppliesCutoff());
    // The rest's 5 s period is longer than the 1 s run step, so the step stays at 1 s. In the
    // second plan, the 0.25 s period is shorter and becomes the run's step.
    EXPECT_EQ(plan.settings.stepSeconds, 1.0) << "the run's step is shorter than the rest's period";
    EXPECT_EQ(Planned("Rest for 1 minute (0.25 s period)\nDischarge at 1 A for 1 minute", 1.0).settings.stepSeconds,
              0.25);
}

TEST(ProtocolRun, AProtocolOfStepsThatEndOnTimeIsNotEndedAtTheCutoff)
{
    const ProtocolRunPlan plan = Planned("Discharge at 1C for 10 minutes\nRest for 5 minutes\n");
    // Steps that end on time carry no limits, yet the run still goes through the stepper. With no
    // cutoff, EndVolts is infinite, so no voltage ends the run.
    EXPECT_FALSE(plan.settings.load.HasLimits());
    EXPECT_TRUE(plan.settings.Stepped()) << "it runs through the stepper, which reports each step's end";
    EXPECT_FALSE(plan.settings.AppliesCutoff());
    EXPECT_TRUE(std::isinf(plan.settings.EndVolts()));
}

TEST(ProtocolRun, RefusesACRateWithoutTheCellsOneC)
{
    // The plan is filled with one step first, so the test can tell whether a refusal leaves it
    // untouched.
    ProtocolRunPlan plan;
    plan.steps.push_back({});
    std::string refusal;
    // A 1C current of 0 A cannot turn "1C" into amps, so planning must fail with the refusal
    // below.
    EXPECT_FALSE(PlanProtocolRun(Parsed("Discharge at 1C until 3 V"), 0.0, 1.0, 3.0, &plan, &refusal));
    EXPECT_NE(refusal.find("needs the cell's 1C current above 0 A"), std::string::npos) << refusal;
    EXPECT_EQ(plan.steps.size(), 1u) << "the plan is left as it was";
}

// A run of four steps in two cycles, the last not run. Point by point
// (s, V, A):
//   0 (0, 4.00, 0)  1 (1, 3.90, 1)  2 (3, 3.80, 1)      step 0 ends at 2
//   3 (4, 3.70, 0)  4 (6, 3.75, 0)                      step 1 ends at 4
//   5 (7, 3.90, -2) 6 (9, 4.10, -2)                     step 2 ends at 6
// By the trapezoid rule, in coulombs and joules:
//   step 0: 0.5*(0+1)*1 + 0.5*(1+1)*2 = 2.5 C; 0.5*(0+3.9)*1 + 0.5*(3.9+3.8)*2 = 9.65 J
//   step 1: 0.5*(1+0)*1 + 0 = 0.5 C;           0.5*(3.8+0)*1 = 1.9 J
//   step 2: 0.5*(0-2)*1 + 0.5*(-2-2)*2 = -5 C; 0.5*(0-7.8)*1 + 0.5*(-7.8-8.2)*2 = -19.9 J
class ProtocolTallyTest : public ::testing::Test
{
protected:
    ProtocolTallyTest()
    {
        // Four expanded steps: three in cycle 0 and a fourth in cycle 1, which gets no result and
        // so counts as not run.
        m_steps = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {0, 1, 0}};
        m_results.resize(3);
        // Step i starts at times[i] and ends at times[i + 1]. Its end point indexes into m_points
        // and marks that step's last point: 2, 4 and 6.
        const StepEnd ends[] = {StepEnd::Until, StepEnd::Duration, StepEnd::Until};
        const double times[] = {0.0, 3.0, 6.0, 9.0};
        const std::uint64_t endPoints[] = {2, 4, 6};
        for (std::size_t i = 0; i < 3; ++i) {
            m_results[i].end = ends[i];
            m_results[i].startSeconds = times[i];
            m_results[i].endSeconds = times[i + 1];
            m_results[i].endPoint = endPoints[i];
        }
    }

    // Feeds every point in time order and records the step index that Add gives each one. The
    // figures depend on all points passing through this, in order.
    std::vector<std::size_t> Tally(CProtocolTally* tally) const
    {
        std::vector<std::size_t> owners;
        for (const CurveSample& point : m_points)
            owners.push_back(tally->Add(point));
        return owners;
    }

    std::vector<ExpandedStep> m_steps;
    std::vector<StepResult> m_results;
    std::vector<CurveSample> m_points = {{0, 4.0, 0},  {1, 3.9, 1},   {3, 3.8, 1},  {4, 3.7, 0},
                                         {6, 3.75, 0}, {7, 3.9, -2.0}, {9, 4.1, -2.0}};
};

TEST_F(ProtocolTallyTest, StepFiguresAreTheHandSums)
{
    CProtocolTally tally(m_steps, m_results);
    // Points 0 to 2 fall to step 0, whose end point is 2. Points 3 and 4 fall to step 1, and
    // points 5 and 6 to step 2.
    EXPECT_EQ(Tally(&tally), (std::vector<std::size_t>{0, 0, 0, 1, 1, 2, 2}));
    const std::vector<ProtocolStepFigures>& steps = tally.Steps();
    // Steps holds an entry for each expanded step, including the one that did not run, so there
    // are four.
    ASSERT_EQ(steps.size(), 4u);
    const double charges[] = {2.5, 0.5, -5.0};
    const double energies[] = {9.65, 1.9, -19.9};
    // End volts and amps are read at each step's end point: point 2 (3.8 V, 1 A), point 4 (3.75 V,
    // 0 A) and point 6 (4.1 V, -2 A).
    const double endVolts[] = {3.8, 3.75, 4.1};
    const double endAmps[] = {1.0, 0.0, -2.0};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_TRUE(steps[i].ran);
        EXPECT_NEAR(steps[i].chargeAh, charges[i] / kHour, 1e-15);
        EXPECT_NEAR(steps[i].energyWh, energies[i] / kHour, 1e-15);
        EXPECT_EQ(steps[i].endVolts, endVolts[i]);
        EXPECT_EQ(steps[i].endAmps, endAmps[i]);
    }
    // The step without a result is marked not run, and its end voltage is NaN rather than a
    // number.
    EXPECT_FALSE(steps[3].ran);
    EXPECT_TRUE(std::isnan(steps[3].endVolts));
}

TEST_F(ProtocolTallyTest, CycleFiguresSplitEachStepByItsSign)
{
    CProtocolTally tally(m_steps, m_results);
    Tally(&tally);
    const std::vector<ProtocolCycleFigures> cycles = tally.Cycles();
    // Only cycle 0 has run steps, so Cycles gives no entry for cycle 1.
    ASSERT_EQ(cycles.size(), 1u) << "cycle 1 did not run";
    const ProtocolCycleFigures& cycle = cycles.front();
    EXPECT_EQ(cycle.cycle, 0u);
    // Positive steps add to discharge: 2.5 + 0.5 = 3 C and 9.65 + 1.9 = 11.55 J. Step 2 is
    // negative and adds its size to charge: 5 C and 19.9 J.
    EXPECT_NEAR(cycle.dischargeAh, 3.0 / kHour, 1e-15);
    EXPECT_NEAR(cycle.chargeAh, 5.0 / kHour, 1e-15);
    EXPECT_NEAR(cycle.dischargeWh, 11.55 / kHour, 1e-15);
    EXPECT_NEAR(cycle.chargeWh, 19.9 / kHour, 1e-15);
    // Efficiency is discharge over charge: 3 / 5 = 0.6 and 11.55 / 19.9 ≈ 0.5804. The extremes
    // cover all seven points: 4.1 V at point 6 and 3.7 V at point 3.
    EXPECT_NEAR(*cycle.CoulombicEfficiency(), 0.6, 1e-12);
    EXPECT_NEAR(*cycle.EnergyEfficiency(), 11.55 / 19.9, 1e-12);
    EXPECT_EQ(cycle.maxVolts, 4.1);
    EXPECT_EQ(cycle.minVolts, 3.7);

    // Only dischargeAh is set here, with nothing charged, so CoulombicEfficiency gives no value
    // rather than dividing by zero.
    ProtocolCycleFigures discharged;
    discharged.dischargeAh = 1.0;
    EXPECT_FALSE(discharged.CoulombicEfficiency().has_value()) << "nothing put in: no efficiency";
}

TEST_F(ProtocolTallyTest, AFailedStepEndsAtTheRunsLastPoint)
{
    // The stepper's log has the third step's start only: its end point is
    // the one it started from.
    m_results[2].end = StepEnd::Failed;
    // The result claims the step ended where it started, at point 4. The tally must instead carry
    // it through the last point fed: 9 s, 4.1 V, and the same -5 C as before.
    m_results[2].endSeconds = m_results[2].startSeconds;
    m_results[2].endPoint = 4;
    m_results[2].failure = "the simulator gave up";
    CProtocolTally tally(m_steps, m_results);
    // Point ownership stays the same as in the normal run, so the failed step still owns points 5
    // and 6.
    EXPECT_EQ(Tally(&tally), (std::vector<std::size_t>{0, 0, 0, 1, 1, 2, 2}));
    const ProtocolStepFigures& failed = tally.Steps()[2];
    EXPECT_EQ(failed.result.endSeconds, 9.0);
    EXPECT_EQ(failed.endVolts, 4.1);
    EXPECT_NEAR(failed.chargeAh, -5.0 / kHour, 1e-15);
    // The end text of a failed step is "failed: " followed by its failure text.
    EXPECT_EQ(ProtocolStepEndText(failed), "failed: the simulator gave up");
}

TEST_F(ProtocolTallyTest, TheTablesLinesSayWhatTheFiguresAre)
{
    CProtocolTally tally(m_steps, m_results);
    Tally(&tally);
    const std::vector<ProtocolStepFigures>& steps = tally.Steps();
    // The columns are: cycle, step in cycle, text, start and end in hours (3 s = 0.0008333333333
    // h), the end, Ah, Wh, end volts and end amps. Numbers are written to ten significant digits.
    EXPECT_EQ(ProtocolStepLine(m_steps[0], "Discharge at 1C until 3.0 V", steps[0]),
              "0,0,Discharge at 1C until 3.0 V,0,0.0008333333333,until,0.0006944444444,0.002680555556,3.8,1");
    // A step that did not run leaves each figure field empty and says "not run".
    EXPECT_EQ(ProtocolStepLine(m_steps[3], "Rest for 1 minute", steps[3]), "1,0,Rest for 1 minute,,,not run,,,,");
    ProtocolStepFigures failed = steps[2];
    failed.result.end = StepEnd::Failed;
    failed.result.failure = "stopped, at 9 s";
    // A field holding a comma or a quote is put in quotes, with inner quotes doubled. The start of
    // 6 s and end of 9 s become 0.001666666667 h and 0.0025 h.
    EXPECT_EQ(ProtocolStepLine(m_steps[2], "Charge at 2 A, \"fast\"", failed),
              "0,2,\"Charge at 2 A, \"\"fast\"\"\",0.001666666667,0.0025,\"failed: stopped, at 9 s\","
              "-0.001388888889,-0.005527777778,4.1,-2");
    // Cycle columns: the cycle, discharge Ah and charge Ah, discharge Wh and charge Wh, Coulombic
    // and energy efficiency, then max and min volts. The Ah and Wh values are the 3, 5, 11.55 and
    // 19.9 hand sums divided by 3600.
    EXPECT_EQ(ProtocolCycleLine(tally.Cycles().front()),
              "0,0.0008333333333,0.001388888889,0.003208333333,0.005527777778,0.6,0.5804020101,4.1,3.7");
    ProtocolCycleFigures restOnly;
    restOnly.cycle = 4;
    restOnly.maxVolts = restOnly.minVolts = 3.3;
    // A cycle with no charge leaves both efficiency fields empty, while its zero amounts are still
    // written.
    EXPECT_EQ(ProtocolCycleLine(restOnly), "4,0,0,0,0,,,3.3,3.3");

    const CurveSample delivering{7.5, 3.95, 0.85};
    // The curve line writes seconds, volts, amps, then the step's cycle and step in cycle as they
    // are (0 and 2). The Battery Data Format line negates the current and adds 1 to each count.
    EXPECT_EQ(ProtocolCurveLine(delivering, m_steps[2]), "7.5,3.95,0.85,0,2");
    EXPECT_EQ(ProtocolBdfLine(delivering, m_steps[2], 2), "7.5,3.95,-0.85,1,3")
        << "the Battery Data Format counts a discharge current negative, cycles and steps from 1";
}

} // namespace
