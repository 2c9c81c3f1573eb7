// A run's result built from its points as they come: the form a result
// file gives, a bounded copy however long the run, and the figures of
// every point.
#include "ResultSeriesBuilder.h"
#include "ResultSummary.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace battsim;

namespace {

TEST(ResultSeriesBuilder, HoldsAShortRunWholeAtZeroVoltsAfterTheFirstPointBelowTheMinimum)
{
    const AnalysisSettings settings = AnalysisSettings::Accepted("Constant current analysis", 4.1, 1.0, 1.0);
    CResultSeriesBuilder builder(settings, 3.0);
    const double seconds[] = {0.0, 1.0, 2.0, 3.0, 4.0};
    const double volts[] = {4.0, 3.5, 2.9, 3.2, 3.1};
    for (int i = 0; i < 5; ++i)
        builder.Add(seconds[i], volts[i]);
    const CResultSeries series = builder.Take();
    ASSERT_EQ(series.Size(), 5u);
    EXPECT_EQ(series.cutoffIndex, std::optional<std::size_t>(2));
    EXPECT_EQ(series.volts, (std::vector<float>{4.0f, 3.5f, 2.9f, 0.0f, 0.0f}));
    EXPECT_FLOAT_EQ(series.hours[4], 4.0f / 3600.0f);
    EXPECT_FALSE(series.Decimated());
    ASSERT_NE(series.summary, nullptr);
    // 3.5 V at 1 s, 2.9 V at 2 s: 3.0 V five sixths of the way.
    ASSERT_TRUE(series.summary->runtimeHours);
    EXPECT_NEAR(*series.summary->runtimeHours * 3600.0, 1.0 + 5.0 / 6.0, 1e-5);
}

// A long 1 A discharge whose voltage wobbles as it falls to the minimum
// near its end, at `step` seconds.
struct LongRun
{
    double step;
    double seconds;
    double Volts(double t) const { return 4.1 - 1.2 * t / seconds + 0.01 * std::sin(t * 0.37); }
};

TEST(ResultSeriesBuilder, HoldsALongRunBoundedWithTheFiguresOfEveryPoint)
{
    const double minimum = 3.0;
    AnalysisSettings settings = AnalysisSettings::Accepted("Constant current analysis", 4.1, 10.0, 0.01);
    settings.constantCurrent = 1.0;
    std::size_t heldBefore = 0;
    for (const LongRun run : {LongRun{0.01, 10000.0}, LongRun{0.01, 30000.0}}) {
        CResultSeriesBuilder builder(settings, minimum);
        // The reference: every point in the same form, held whole.
        CResultSeries whole;
        bool cut = false;
        const auto count = static_cast<std::size_t>(run.seconds / run.step);
        for (std::size_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) * run.step;
            const double v = run.Volts(t);
            builder.Add(t, v);
            float shown = static_cast<float>(v);
            if (cut)
                shown = 0.0f;
            else if (!(static_cast<double>(shown) >= minimum)) {
                cut = true;
                whole.cutoffIndex = whole.Size();
            }
            whole.hours.push_back(SecondsToHours(static_cast<float>(t)));
            whole.volts.push_back(shown);
        }
        const std::size_t held = builder.HeldPoints();
        const CResultSeries series = builder.Take();
        ASSERT_TRUE(whole.cutoffIndex) << "the fixture reaches the minimum";
        EXPECT_EQ(series.source.totalPoints, count);
        // The copy is bounded by the buckets, not by the run's length: a
        // run three times as long holds no more.
        EXPECT_LE(series.Size(), 2 * 2 * 4 * kHeldBuckets);
        EXPECT_LT(series.Size(), count / 4);
        if (heldBefore > 0) {
            EXPECT_LE(held, heldBefore * 5 / 4) << "held for a run three times as long";
        }
        heldBefore = held;

        const CResultSummary reference = Summarize(whole, settings, minimum);
        ASSERT_NE(series.summary, nullptr);
        const CResultSummary& summary = *series.summary;
        ASSERT_TRUE(summary.runtimeHours && reference.runtimeHours);
        EXPECT_NEAR(*summary.runtimeHours, *reference.runtimeHours, 1e-12);
        ASSERT_TRUE(summary.chargeAh && summary.energyWh);
        EXPECT_NEAR(*summary.chargeAh, *reference.chargeAh, 1e-9 * *reference.chargeAh);
        EXPECT_NEAR(*summary.energyWh, *reference.energyWh, 1e-9 * *reference.energyWh);
        EXPECT_NEAR(summary.meanVolts, reference.meanVolts, 1e-9 * reference.meanVolts);
        // 1 A up to the crossing, less the half second of the ramp.
        EXPECT_NEAR(*summary.chargeAh, *summary.runtimeHours - 0.5 / 3600.0, 1e-6);
        EXPECT_EQ(summary.points, count);
    }
}

} // namespace
