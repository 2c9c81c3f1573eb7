// A run whose load is several steps that end on time, through the real
// ngspice on the sample Li-ion cell: each step's source holds in its
// middle, the voltage recovers after a step down, and the charge is the
// currents times their times.
#include "ChildProcess.h"
#include "ModelCatalog.h"
#include "SampleModel.h"
#include "StudyRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace battsim;

namespace {

// The point of `series` nearest to `seconds`.
std::size_t NearestPoint(const RunSeries& series, double seconds)
{
    const auto after = std::lower_bound(series.time.begin(), series.time.end(), seconds);
    std::size_t index = static_cast<std::size_t>(after - series.time.begin());
    if (index == series.Size() || (index > 0 && seconds - series.time[index - 1] < series.time[index] - seconds))
        --index;
    return index;
}

// What a step's source holds the cell to, measured at one point.
double Measured(LoadKind kind, double volts, double amps)
{
    switch (kind) {
    case LoadKind::Current:
        return amps;
    case LoadKind::Power:
        return volts * amps;
    case LoadKind::Resistance:
        return volts / amps;
    case LoadKind::Voltage:
        return volts;
    }
    return 0.0;
}

struct StepsCase
{
    const char* name;
    LoadSequence load;
    // The charge delivered, summed by hand from the steps (A s); none when
    // a step's current depends on the voltage.
    std::optional<double> handChargeAs;
};

class LoadStepsRunTest : public ::testing::TestWithParam<StepsCase>
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(FindRunPrograms(&m_programs, &error)) << error;
        m_model = SampleModel(0);
    }

    RunReport Run(const LoadSequence& load)
    {
        RunSettings settings;
        settings.load = load;
        settings.stepSeconds = 1.0;
        settings.cutoffVolts = m_model.m_dEmin;
        CWakeup stop;
        return ExecuteRun(m_model, settings, m_programs, m_dir.Path(), stop);
    }

    RunPrograms m_programs;
    CBatteryModel m_model;
    CTestDir m_dir;
};

LoadStep Step(LoadKind kind, double value, double seconds)
{
    return LoadStep{{kind, value}, seconds, {}};
}

// `count` steps of 5 s, 1 A and 0.2 A in turn.
LoadSequence Pulses(int count)
{
    LoadSequence load;
    for (int i = 0; i < count; ++i)
        load.steps.push_back(Step(LoadKind::Current, i % 2 == 0 ? 1.0 : 0.2, 5.0));
    return load;
}

TEST_P(LoadStepsRunTest, EachStepHoldsItsSourceAndTheChargeIsTheHandSum)
{
    const StepsCase& c = GetParam();
    const RunReport report = Run(c.load);
    ASSERT_EQ(report.figures.end, RunEnd::Duration) << report.failure;
    const RunSeries& series = report.series;
    ASSERT_GT(series.Size(), 0u);
    EXPECT_NEAR(series.time.back(), c.load.DurationSeconds(), 1e-6);

    double stepStart = 0.0;
    std::optional<double> lastVolts;     // at the end of the step before
    std::optional<double> lastAmps;
    for (const LoadStep& step : c.load.steps) {
        const double middle = stepStart + step.durationSeconds / 2.0;
        const std::size_t at = NearestPoint(series, middle);
        const double measured = Measured(step.source.kind, series.voltage[at], series.current[at]);
        EXPECT_NEAR(measured, step.source.value, 1e-3 * step.source.value)
            << "in the middle of the step from " << stepStart << " s (" << series.time[at] << " s)";
        // A smaller current lets the voltage recover above where the
        // larger one had pulled it.
        if (lastAmps && series.current[at] < *lastAmps - 1e-3) {
            EXPECT_GT(series.voltage[at], *lastVolts) << "the voltage after the step down at " << stepStart << " s";
        }
        const std::size_t end = NearestPoint(series, stepStart + step.durationSeconds - 2.0);
        lastVolts = series.voltage[end];
        lastAmps = series.current[end];
        stepStart += step.durationSeconds;
    }
    if (c.handChargeAs) {
        EXPECT_NEAR(report.figures.capacityAh, *c.handChargeAs / 3600.0, 2e-3 * *c.handChargeAs / 3600.0);
    }
}

// The first step's current ramps in over the first second, which delivers
// half a second of its current less than a square start.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LoadStepsRunTest,
    ::testing::Values(
        StepsCase{"OneAmpThenAFifth",
                  {{Step(LoadKind::Current, 1.0, 120.0), Step(LoadKind::Current, 0.2, 120.0)}},
                  1.0 * 120.0 - 0.5 * 1.0 + 0.2 * 120.0},
        StepsCase{"UpAndDown",
                  {{Step(LoadKind::Current, 0.5, 60.0), Step(LoadKind::Current, 1.5, 90.0),
                    Step(LoadKind::Current, 0.1, 60.0)}},
                  0.5 * 60.0 - 0.5 * 0.5 + 1.5 * 90.0 + 0.1 * 60.0},
        StepsCase{"PowerThenResistance",
                  {{Step(LoadKind::Power, 3.0, 90.0), Step(LoadKind::Resistance, 20.0, 90.0)}},
                  std::nullopt},
        // As many steps as a pulse test has: the netlist's lines stay short.
        StepsCase{"HundredPulses", Pulses(100), 50 * (1.0 * 5.0 + 0.2 * 5.0) - 0.5 * 1.0}),
    [](const ::testing::TestParamInfo<StepsCase>& info) { return std::string(info.param.name); });

TEST(LoadStepsRefusal, ARunOfALoadTheEngineCannotRunIsRefusedBeforeTheSimulatorStarts)
{
    RunPrograms programs;
    std::string error;
    ASSERT_TRUE(FindRunPrograms(&programs, &error)) << error;
    // The model is never read: the load is refused first.
    CBatteryModel model;
    model.m_strModelFile = "/nonexistent/model.cir";
    model.m_strParamFile = "/nonexistent/param.cir";
    LoadSequence load{{Step(LoadKind::Current, 1.0, 60.0), Step(LoadKind::Voltage, -1.0, 60.0),
                       Step(LoadKind::Current, 0.1, 60.0)}};
    load.steps[0].limits.push_back({StepLimitKind::VoltageBelow, 3.5});
    RunSettings settings;
    settings.load = load;
    CTestDir dir;
    CWakeup stop;
    const RunReport report = ExecuteRun(model, settings, programs, dir.Path(), stop);
    EXPECT_EQ(report.figures.end, RunEnd::Failed);
    EXPECT_NE(report.failure.find("step 2 of 3 holds the cell at -1 V"), std::string::npos) << report.failure;
    EXPECT_TRUE(report.steps.empty()) << "no step started";
}

} // namespace
