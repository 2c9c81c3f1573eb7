// Loads whose steps end on a voltage or a current, run through the stepper
// and the real ngspice on a cell worked out by hand: a capacitor C, charged
// to V0, behind a resistor R. Under a current I its terminal voltage is
// V0 - I*t/C - I*R; at rest it is the capacitor's own; held at Vh its
// current decays as exp(-t/((R + Rh)*C)) from (Vc - Vh)/(R + Rh), Rh the
// hold's own resistance. Each step must end at the first point past its
// limit, within one output step of the time worked out here, with the
// capacitor's charge carried from step to step.
#include "BatteryModel.h"
#include "ChildProcess.h"
#include "Scrambler.h"
#include "StudyRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

using namespace battsim;

namespace {

constexpr double kCapacitance = 100.0; // F
constexpr double kResistance = 0.1;    // ohm
constexpr double kStartVolts = 4.0;    // V0
// Above every discharge limit below: the cut-off must not end these runs.
constexpr double kMinimumVolts = 3.6;
constexpr double kOutputStep = 0.5; // s
// The load ramps in over the run's first second; a rest of this long puts
// each case's step past it.
constexpr double kSettleSeconds = 2.0;

// The cell: the capacitor's voltage is held at V0 while the simulator finds
// its starting point, then left alone (as the samples hold their state of
// charge).
const char* const kCircuit = "* RC test cell: a capacitor behind a resistor\n"
                             ".subckt battery pos neg\n"
                             "Cq q neg {CCELL}\n"
                             "Bhold q neg I = (time > 0) ? 0 : 1e3*(v(q, neg) - {VSTART})\n"
                             "Rs q pos {RCELL}\n"
                             ".ends battery\n";
const char* const kParameters = "* RC test cell: values and the switch the samples have\n"
                                ".param CCELL = 100\n"
                                ".param RCELL = 0.1\n"
                                ".param VSTART = 4\n"
                                ".subckt sw1 a b cp cn\n"
                                "Bsw a b I = v(a, b)*pow(10, -10 + 14*min(max(v(cp, cn), 0), 1))\n"
                                ".ends sw1\n";

void WriteScrambled(const std::string& path, std::string text)
{
    ScrambleBuffer(reinterpret_cast<unsigned char*>(text.data()), text.size());
    WriteFile(path, text);
}

LoadStep Step(LoadKind kind, double value, double seconds, std::vector<StepLimit> limits = {})
{
    return LoadStep{{kind, value}, seconds, std::move(limits)};
}

LoadStep Rest(double seconds, std::vector<StepLimit> limits = {})
{
    return Step(LoadKind::Current, 0.0, seconds, std::move(limits));
}

// The capacitor's voltage at a point: the terminal voltage plus the drop
// across R of the cell's current.
double CapacitorVolts(const RunSeries& series, std::uint64_t point)
{
    return series.voltage[point] + series.current[point] * kResistance;
}

bool Holds(const StepLimit& limit, const RunSeries& series, std::uint64_t point)
{
    switch (limit.kind) {
    case StepLimitKind::VoltageBelow:
        return series.voltage[point] < limit.value;
    case StepLimitKind::VoltageAbove:
        return series.voltage[point] > limit.value;
    case StepLimitKind::CurrentBelow:
        return std::fabs(series.current[point]) < limit.value;
    }
    return false;
}

class SteppedRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(FindRunPrograms(&m_programs, &error)) << error;
        WriteScrambled(m_files / "RCCELL.CIR", kCircuit);
        WriteScrambled(m_files / "RCCELLP.CIR", kParameters);
        m_model.m_strName = "RC cell";
        m_model.m_strModelFile = m_files / "RCCELL.CIR";
        m_model.m_strParamFile = m_files / "RCCELLP.CIR";
        m_model.m_strOutputFile = "RCCELL.FIG";
        m_model.m_dIrat = 1.0;
        m_model.m_dEmax = 4.2;
        m_model.m_dEmin = kMinimumVolts;
    }

    RunReport Run(const LoadSequence& load, const CWakeup& stop, const RunListener& listener = {})
    {
        RunSettings settings;
        settings.load = load;
        settings.stepSeconds = kOutputStep;
        settings.cutoffVolts = m_model.m_dEmin;
        return ExecuteRun(m_model, settings, m_programs, m_run.Path(), stop, listener);
    }

    RunReport Run(const LoadSequence& load)
    {
        CWakeup stop;
        return Run(load, stop);
    }

    RunPrograms m_programs;
    CBatteryModel m_model;
    CTestDir m_files;
    CTestDir m_run;
};

struct LimitCase
{
    const char* name;
    LoadStep step;
    double handSeconds; // from the step's start to where its limit holds
};

class SteppedLimitTest : public SteppedRunTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(SteppedLimitTest, TheStepEndsAtTheFirstPointPastItsLimitWithinOneOutputStep)
{
    const LimitCase& c = GetParam();
    const RunReport report = Run(LoadSequence{{Rest(kSettleSeconds), c.step}});
    ASSERT_EQ(report.figures.end, RunEnd::Duration) << report.failure;
    ASSERT_EQ(report.steps.size(), 2u);
    EXPECT_EQ(report.steps[0].end, StepEnd::Duration);
    EXPECT_NEAR(report.steps[0].endSeconds, kSettleSeconds, 1e-9);
    const StepResult& result = report.steps[1];
    ASSERT_EQ(result.end, StepEnd::Until) << result.failure;
    EXPECT_EQ(result.limit, 0u);
    EXPECT_EQ(result.startSeconds, report.steps[0].endSeconds);
    const double hand = result.startSeconds + c.handSeconds;
    EXPECT_GE(result.endSeconds, hand - 0.02);
    EXPECT_LE(result.endSeconds, hand + kOutputStep + 0.02);

    // Its last point is where the limit first holds, and the run's last.
    const RunSeries& series = report.series;
    ASSERT_EQ(result.endPoint + 1, series.Size());
    EXPECT_EQ(series.time[result.endPoint], result.endSeconds);
    EXPECT_TRUE(Holds(c.step.limits.front(), series, result.endPoint));
    EXPECT_FALSE(Holds(c.step.limits.front(), series, result.endPoint - 1));
    EXPECT_LE(series.time[result.endPoint] - series.time[result.endPoint - 1], kOutputStep + 1e-9);
}

// Hand times, each from the step's start with the capacitor at V0:
// 2 A: 4 - 0.2 - 0.02 t = 3.5 at t = 15 s, below the cut-off of 3.6 V;
// 1.9 ohm: V = Vc*1.9/2, Vc = 4 exp(-t/200) falls to 3.5*2/1.9 at
// t = 200 ln(4*1.9/7) = 16.449 s; held at 3.8 V: 0.2/(0.1 + Rh) A decays to
// 0.05 A at t = (0.1 + Rh)*100*ln(4) = 13.863 s; charged at 1 A: 4 + 0.1 +
// 0.01 t = 4.2 at t = 10 s; 7.6 W: V*I = 7.6 with Vc falling as C dVc/dt =
// -I, I = (Vc - sqrt(Vc^2 - 4 R P))/(2 R), integrated (fourth-order
// Runge-Kutta in 10 us steps) to V = 3.5 at 13.586 s.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SteppedLimitTest,
    ::testing::Values(
        LimitCase{"CurrentBelowTheCutoff",
                  Step(LoadKind::Current, 2.0, 60.0, {{StepLimitKind::VoltageBelow, 3.5}}), 15.0},
        LimitCase{"Resistance", Step(LoadKind::Resistance, 1.9, 60.0, {{StepLimitKind::VoltageBelow, 3.5}}),
                  200.0 * std::log(4.0 * 1.9 / 7.0)},
        LimitCase{"HeldVoltageTapers",
                  Step(LoadKind::Voltage, 3.8, 60.0, {{StepLimitKind::CurrentBelow, 0.05}}),
                  (kResistance + kHoldOhms) * kCapacitance * std::log(0.2 / (kResistance + kHoldOhms) / 0.05)},
        LimitCase{"Charge", Step(LoadKind::Current, -1.0, 60.0, {{StepLimitKind::VoltageAbove, 4.2}}), 10.0},
        LimitCase{"Power", Step(LoadKind::Power, 7.6, 60.0, {{StepLimitKind::VoltageBelow, 3.5}}), 13.586}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(SteppedRunTest, TheCapacitorsChargeCarriesOverEveryBoundary)
{
    // Discharge, rest, charge, hold: one simulation.
    const LoadSequence load{{Step(LoadKind::Current, 2.0, 60.0, {{StepLimitKind::VoltageBelow, 3.5}}),
                             Rest(10.0),
                             Step(LoadKind::Current, -1.0, 60.0, {{StepLimitKind::VoltageAbove, 3.9}}),
                             Step(LoadKind::Voltage, 3.85, 120.0, {{StepLimitKind::CurrentBelow, 0.01}})}};
    const RunReport report = Run(load);
    ASSERT_EQ(report.figures.end, RunEnd::Duration) << report.failure;
    ASSERT_EQ(report.steps.size(), 4u);
    for (std::size_t k : {0u, 2u, 3u})
        ASSERT_EQ(report.steps[k].end, StepEnd::Until) << "step " << k + 1 << ": " << report.steps[k].failure;
    ASSERT_EQ(report.steps[1].end, StepEnd::Duration);
    const RunSeries& series = report.series;

    // The discharge took 2 A from V0 (half a second less over the ramp):
    // the rest shows the capacitor's voltage, exactly that charge lower.
    const double restVolts = kStartVolts - 2.0 * (report.steps[0].endSeconds - 0.5) / kCapacitance;
    EXPECT_NEAR(series.voltage[report.steps[1].endPoint], restVolts, 1e-5);
    EXPECT_NEAR(series.current[report.steps[1].endPoint], 0.0, 1e-9);

    // At each boundary the capacitor's voltage goes on where it was: the
    // step's first point after it differs only by its load over the probe.
    for (std::size_t k = 0; k + 1 < report.steps.size(); ++k) {
        SCOPED_TRACE("after step " + std::to_string(k + 1));
        const std::uint64_t last = report.steps[k].endPoint;
        EXPECT_NEAR(CapacitorVolts(series, last + 1), CapacitorVolts(series, last), 1e-5);
        EXPECT_LT(series.time[last + 1] - series.time[last], 1e-3);
    }

    // The charge at 1 A from the rest's voltage, by hand: V = Vc + 0.1.
    const double chargeHand = report.steps[2].startSeconds + (3.9 - 0.1 - restVolts) * kCapacitance / 1.0;
    EXPECT_GE(report.steps[2].endSeconds, chargeHand - 0.02);
    EXPECT_LE(report.steps[2].endSeconds, chargeHand + kOutputStep + 0.02);

    // The hold's current decays from (Vc - Vh)/(R + Rh) with (R + Rh)*C.
    const double holdStart = report.steps[3].startSeconds;
    const double startAmps = (CapacitorVolts(series, report.steps[2].endPoint) - 3.85) / (kResistance + kHoldOhms);
    const double tau = (kResistance + kHoldOhms) * kCapacitance;
    for (std::uint64_t i = report.steps[2].endPoint + 1; i <= report.steps[3].endPoint; ++i) {
        const double hand = startAmps * std::exp(-(series.time[i] - holdStart) / tau);
        ASSERT_NEAR(series.current[i], hand, 0.005 * std::fabs(startAmps)) << "at " << series.time[i] << " s";
    }
    const double holdHand = holdStart + tau * std::log(startAmps / -0.01);
    EXPECT_GE(report.steps[3].endSeconds, holdHand - 0.05);
    EXPECT_LE(report.steps[3].endSeconds, holdHand + kOutputStep + 0.05);
}

TEST_F(SteppedRunTest, AStepWhoseLimitHoldsAtItsStartIsSkippedAndOneThatLastsItsDurationEndsThereExactly)
{
    const LoadSequence load{{Step(LoadKind::Current, 1.0, 5.0, {{StepLimitKind::VoltageBelow, 1.0}}),
                             // V = Vc + 0.1, well above 3.9 V from the start
                             Step(LoadKind::Current, -1.0, 60.0, {{StepLimitKind::VoltageAbove, 3.9}}),
                             Rest(60.0, {{StepLimitKind::CurrentBelow, 0.5}, {StepLimitKind::VoltageAbove, 3.8}}),
                             Rest(3.0, {{StepLimitKind::VoltageBelow, 1.0}})}};
    const RunReport report = Run(load);
    ASSERT_EQ(report.figures.end, RunEnd::Duration) << report.failure;
    ASSERT_EQ(report.steps.size(), 4u);
    EXPECT_EQ(report.steps[0].end, StepEnd::Duration);
    EXPECT_NEAR(report.steps[0].endSeconds, 5.0, 1e-9);
    EXPECT_EQ(report.steps[1].end, StepEnd::Skipped);
    EXPECT_EQ(report.steps[1].limit, 0u);
    // Both the rest's limits hold at its start; the first one is told.
    EXPECT_EQ(report.steps[2].end, StepEnd::Skipped);
    EXPECT_EQ(report.steps[2].limit, 0u);
    for (std::size_t k : {1u, 2u}) {
        SCOPED_TRACE("step " + std::to_string(k + 1));
        EXPECT_EQ(report.steps[k].startSeconds, report.steps[k - 1].endSeconds);
        EXPECT_LT(report.steps[k].endSeconds - report.steps[k].startSeconds, 1e-3);
        EXPECT_EQ(report.steps[k].endPoint, report.steps[k - 1].endPoint + 1) << "one point, its first";
    }
    EXPECT_EQ(report.steps[3].end, StepEnd::Duration);
    EXPECT_NEAR(report.steps[3].endSeconds, report.steps[2].endSeconds + 3.0, 1e-9);
    // The skipped charge took nothing from the 4.5 A s the discharge did.
    EXPECT_NEAR(report.series.voltage.back(), kStartVolts - 4.5 / kCapacitance, 1e-4);
    EXPECT_NEAR(report.figures.capacityAh * 3600.0, 4.5, 1e-3);
}

TEST_F(SteppedRunTest, TheStepperIsHeldToTheRunsMemoryLimit)
{
    // The limit bounds the address space: ngspice's batch mode reserves
    // some 25 MiB of it on this cell, the stepper some 50 MiB (its second
    // thread's heap, when there is room for it, 64 MiB more).
    const LoadSequence load{{Step(LoadKind::Current, 2.0, 60.0, {{StepLimitKind::VoltageBelow, 3.5}}), Rest(5.0)}};
    m_programs.limits.memoryBytes = std::uint64_t{64} << 20;
    const RunReport report = Run(load);
    ASSERT_EQ(report.figures.end, RunEnd::Duration) << report.failure;
    ASSERT_EQ(report.steps.size(), 2u);
    EXPECT_EQ(report.steps[0].end, StepEnd::Until);

    m_programs.limits.memoryBytes = std::uint64_t{16} << 20;
    const RunReport starved = Run(load);
    EXPECT_EQ(starved.figures.end, RunEnd::Failed);
    EXPECT_NE(starved.failure.find("the simulator used more than the memory limit of 16 MiB"), std::string::npos)
        << starved.failure;
}

TEST_F(SteppedRunTest, ALoadWithoutLimitsStillEndsAtTheCutoff)
{
    // 4 - 0.2 - 0.02 (t - 0.5) = 3.6 at t = 10.5 s.
    const RunReport report = Run(LoadSequence{{Step(LoadKind::Current, 2.0, 30.0), Rest(30.0)}});
    ASSERT_EQ(report.figures.end, RunEnd::Cutoff) << report.failure;
    // The ramp's corners are breakpoints: its charge is exact, to the
    // simulator's own tolerance on the voltages (a microvolt).
    EXPECT_NEAR(report.figures.runtimeSeconds, 10.5, 1e-3);
    EXPECT_TRUE(report.steps.empty());
}

TEST_F(SteppedRunTest, AStoppedRunEndsInItsStepUnderWayWithThePointsHeardSoFar)
{
    std::atomic<std::uint64_t> heard{0};
    CWakeup stop;
    RunListener listener;
    listener.points = [&](const RunSeries& points) {
        heard += points.Size();
        if (heard > 2000)
            stop.Signal();
    };
    // A rest of ten days at the output step: far longer than the test waits.
    const RunReport report =
        Run(LoadSequence{{Step(LoadKind::Current, 0.1, 3.0, {{StepLimitKind::VoltageBelow, 1.0}}),
                          Rest(864000.0, {{StepLimitKind::VoltageBelow, 1.0}})}},
            stop, listener);
    ASSERT_TRUE(report.Stopped()) << report.failure;
    EXPECT_EQ(report.figures.end, RunEnd::Failed);
    ASSERT_EQ(report.steps.size(), 2u);
    EXPECT_EQ(report.steps[0].end, StepEnd::Duration);
    EXPECT_EQ(report.steps[1].end, StepEnd::Failed);
    EXPECT_EQ(report.steps[1].failure, kStoppedFailure);
    // The points came while the simulator ran; the report keeps them.
    EXPECT_GT(heard.load(), 2000u);
    EXPECT_EQ(report.series.Size(), heard.load());
    // The run folder is left empty: netlist, plan, log and points gone.
    EXPECT_TRUE(FolderEntries(m_run.Path()).empty());
}

// Each step's end is heard while the run goes on, as the report then says
// it: the run is stopped as soon as the first step's end is heard, long
// before the second step's ten days end.
TEST_F(SteppedRunTest, EachStepsEndIsHeardWhileTheRunGoesOn)
{
    CWakeup stop;
    std::vector<std::pair<std::size_t, StepResult>> heard;
    RunListener listener;
    listener.stepEnded = [&](std::size_t step, const StepResult& result) {
        heard.emplace_back(step, result);
        stop.Signal();
    };
    const RunReport report =
        Run(LoadSequence{{Step(LoadKind::Current, 1.0, 5.0, {{StepLimitKind::VoltageBelow, 1.0}}),
                          Rest(864000.0, {{StepLimitKind::VoltageBelow, 1.0}})}},
            stop, listener);
    ASSERT_TRUE(report.Stopped()) << report.failure;
    ASSERT_EQ(report.steps.size(), 2u);
    ASSERT_EQ(heard.size(), 1u) << "the second step never ended";
    EXPECT_EQ(heard[0].first, 0u);
    EXPECT_EQ(heard[0].second.end, report.steps[0].end);
    EXPECT_EQ(heard[0].second.endSeconds, report.steps[0].endSeconds);
    EXPECT_EQ(heard[0].second.endPoint, report.steps[0].endPoint);
}

} // namespace
