// The simulator's largest internal step in a study run: the output period up
// to 10 s, never more, and with that the runtime of the sample models at a
// long output period agrees with a run at 1 s steps.
#include "ModelCatalog.h"
#include "RunNetlist.h"
#include "SolverStep.h"
#include "StudyPool.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace battsim;

namespace {

struct LimitCase
{
    double outputStep;
    double internalStep;
};

class InternalStepLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(InternalStepLimitTest, IsTheOutputPeriodUpTo10Seconds)
{
    const LimitCase& c = GetParam();
    EXPECT_DOUBLE_EQ(InternalStepLimit(c.outputStep), c.internalStep);
    RunSettings settings;
    settings.stepSeconds = c.outputStep;
    settings.load = LoadSequence::Constant({}, 18000.0);
    settings.cutoffVolts = 3.0;
    const std::string netlist = ComposeRunNetlist(settings, "/a/circuit.cir", "/a/param.cir");
    const std::string tran = "tran " + SpiceNumber(c.outputStep) + " 18000 0 " + SpiceNumber(c.internalStep) + "\n";
    EXPECT_NE(netlist.find(tran), std::string::npos) << netlist;
    // The simulator's own points: interpolated output would run slow.
    EXPECT_EQ(netlist.find("interp"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Steps, InternalStepLimitTest,
                         ::testing::Values(LimitCase{0.01, 0.01}, LimitCase{1.0, 1.0}, LimitCase{10.0, 10.0},
                                           LimitCase{30.0, 10.0}, LimitCase{600.0, 10.0}));

// A sample model at 2C to its EMIN, once with the output period `step`.
struct SampleCase
{
    const char* name;
    std::size_t model;
    double step;
};

class LongOutputPeriodTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(LongOutputPeriodTest, KeepsTheRuntimeWithinATenthOfAPercentOfOneSecondSteps)
{
    const SampleCase& c = GetParam();
    RunPrograms programs;
    std::string error;
    ASSERT_TRUE(FindRunPrograms(&programs, &error)) << error;
    const std::string sample = BATTSIM_SAMPLE_DIR;
    CModelCatalog catalog(sample + "/models.md");
    ASSERT_GT(catalog.GetCount(), c.model);
    CBatteryModel model = *catalog.GetAt(c.model);
    model.m_strModelFile = sample + "/" + model.m_strModelFile;
    model.m_strParamFile = sample + "/" + model.m_strParamFile;

    std::vector<PlannedRun> runs;
    for (const double step : {1.0, c.step}) {
        RunSettings settings;
        settings.load = LoadSequence::Constant({LoadKind::Current, 2.0 * model.m_dIrat}, 5.0 * 3600.0);
        settings.stepSeconds = step;
        settings.cutoffVolts = model.m_dEmin;
        runs.push_back({model, settings});
    }
    std::vector<RunReport> reports;
    ASSERT_TRUE(RunStudyPool(runs, {0, 1}, 2, programs, {}, &reports, &error)) << error;
    ASSERT_EQ(reports[0].figures.end, RunEnd::Cutoff) << reports[0].failure;
    ASSERT_EQ(reports[1].figures.end, RunEnd::Cutoff) << reports[1].failure;
    const double reference = reports[0].figures.runtimeSeconds;
    const double runtime = reports[1].figures.runtimeSeconds;
    std::printf("%s: %.3f s at 1 s, %.3f s at %g s (%+.4f %%)\n", c.name, reference, runtime, c.step,
                (runtime / reference - 1.0) * 100.0);
    EXPECT_NEAR(runtime, reference, reference * 1e-3);
    EXPECT_NEAR(reports[1].figures.capacityAh, reports[0].figures.capacityAh, reports[0].figures.capacityAh * 1e-3);
    // The points are at most the output period apart.
    const RunSeries& series = reports[1].series;
    for (std::size_t i = 1; i < series.Size(); ++i)
        ASSERT_LE(series.time[i] - series.time[i - 1], c.step + 1e-3) << i; // the columns hold 9 digits
}

INSTANTIATE_TEST_SUITE_P(Samples, LongOutputPeriodTest,
                         ::testing::Values(SampleCase{"LiIon60s", 0, 60.0}, SampleCase{"NiMH60s", 1, 60.0},
                                           SampleCase{"LiIon10s", 0, 10.0}),
                         [](const ::testing::TestParamInfo<SampleCase>& info) { return std::string(info.param.name); });

} // namespace
