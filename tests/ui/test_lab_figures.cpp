// What the study windows work out without a simulator: the derived plots
// from known run reports, the cursor's choice of point, the values typed
// into the dialogs, the runs a study plans and the note of a constant
// power run.

#include "CurveSnap.h"
#include "PowerRunNote.h"
#include "RunShareEstimate.h"
#include "StudyDerived.h"
#include "StudyProgress.h"
#include "StudySetup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using battsim::RunEnd;
using battsim::RunReport;
using namespace battsim::lab;

namespace {

// Only the end, mean power, charge, energy and failure text are set; every other figure keeps its
// default, so the tests below depend on nothing else.
RunReport Report(RunEnd end, double power, double ah, double wh, const std::string& failure = {})
{
    RunReport report;
    report.figures.end = end;
    report.figures.meanPower = power;
    report.figures.capacityAh = ah;
    report.figures.energyWh = wh;
    report.failure = failure;
    return report;
}

// A missing kind is recorded as a test failure that names it. The returned reference points into
// the kind table that FindStudyKind searches.
const battsim::StudyKind& Kind(const char* name)
{
    const battsim::StudyKind* kind = battsim::FindStudyKind(name);
    EXPECT_NE(kind, nullptr) << name;
    return *kind;
}

// Four runs given out of order of their values: the third failed, the
// fourth has not ended yet.
struct DerivedFixture : ::testing::Test
{
    // The values are matched to the reports by position. Run 0 asked for 2.0 and run 1 for 0.5, so
    // a plot sorted by value must swap their order.
    std::vector<double> values{2.0, 0.5, 1.0, 0.2};
    RunReport fast = Report(RunEnd::Cutoff, 6.0, 0.81, 2.9);
    RunReport slow = Report(RunEnd::Cutoff, 1.6, 0.83, 3.1);
    RunReport broken = Report(RunEnd::Failed, 3.1, 0.5, 1.0, "timestep too small");
    // A null entry stands for a run that has not ended. The third run ended as Failed, so neither
    // of these two may give a point.
    std::vector<const RunReport*> reports{&fast, &slow, &broken, nullptr};
};

// Only the two runs that reached the cut-off are plotted, sorted by the value asked for. Run 1
// (0.5 C) comes first with 0.83 Ah and 3.1 Wh, then run 0 (2.0 C) with 0.81 Ah and 2.9 Wh.
// Capacity is drawn on the left axis and energy on the right.
TEST_F(DerivedFixture, RateCapabilityPlotsCapacityAndEnergyAgainstTheCRateOfEachRunThatEnded)
{
    const auto plot = DeriveStudyPlot(Kind("rate-capability"), values, reports, std::nullopt);
    ASSERT_TRUE(plot);
    ASSERT_EQ(plot->lines.size(), 2u);
    EXPECT_EQ(plot->lines[0].x, (std::vector<double>{0.5, 2.0}));
    EXPECT_EQ(plot->lines[0].y, (std::vector<double>{0.83, 0.81}));
    EXPECT_FALSE(plot->lines[0].rightAxis);
    EXPECT_EQ(plot->lines[1].x, (std::vector<double>{0.5, 2.0}));
    EXPECT_EQ(plot->lines[1].y, (std::vector<double>{3.1, 2.9}));
    EXPECT_TRUE(plot->lines[1].rightAxis);
    EXPECT_FALSE(plot->logX || plot->logY);
    EXPECT_EQ(plot->xLabel, "C-rate");
}

// Each case gives the expected x and y of the single line, whether both axes are logarithmic, and
// the x label. massKg is passed to DeriveStudyPlot as the entry's mass.
struct EnergyCase
{
    const char* label;
    const char* kind;
    std::optional<double> massKg;
    bool logarithmic;
    std::vector<double> x;
    std::vector<double> y;
    const char* xLabel;
};

// This lets gtest print a failing case by its label instead of its bytes.
void PrintTo(const EnergyCase& c, std::ostream* out)
{
    *out << c.label;
}

// The fixture's four reports are combined with the case parameter, so every case derives from the
// same runs.
class EnergyPlots : public DerivedFixture, public ::testing::WithParamInterface<EnergyCase>
{
};

// Energy is plotted against the mean power each run drew, not the value
// asked for; per kilogram when the entry has a mass.
TEST_P(EnergyPlots, PlotEnergyAgainstTheMeanPowerOfEachRunThatEnded)
{
    const EnergyCase& c = GetParam();
    // The value asked for is not used for x. Sorting by mean power puts the slow run first: 1.6 W,
    // 3.1 Wh, then 6.0 W, 2.9 Wh.
    const auto plot = DeriveStudyPlot(Kind(c.kind), values, reports, c.massKg);
    ASSERT_TRUE(plot);
    ASSERT_EQ(plot->lines.size(), 1u);
    ASSERT_EQ(plot->lines[0].x.size(), c.x.size());
    for (std::size_t i = 0; i < c.x.size(); ++i) {
        EXPECT_DOUBLE_EQ(plot->lines[0].x[i], c.x[i]) << i;
        EXPECT_DOUBLE_EQ(plot->lines[0].y[i], c.y[i]) << i;
    }
    // The expected log flag applies to both axes at once.
    EXPECT_EQ(plot->logX, c.logarithmic);
    EXPECT_EQ(plot->logY, c.logarithmic);
    EXPECT_EQ(plot->xLabel, c.xLabel);
    EXPECT_TRUE(plot->rightLabel.empty());
}

// The label doubles as the test name through the generator below, so each label must be a distinct
// valid identifier. Per kilogram with 0.02 kg: 1.6 W / 0.02 = 80 W/kg and 3.1 Wh / 0.02 = 155
// Wh/kg; 6.0 W gives 300 and 2.9 Wh gives 145.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EnergyPlots,
    ::testing::Values(EnergyCase{"Energy", "energy", std::nullopt, false, {1.6, 6.0}, {3.1, 2.9}, "Power, W"},
                      EnergyCase{"Ragone", "ragone", std::nullopt, true, {1.6, 6.0}, {3.1, 2.9}, "Power, W"},
                      EnergyCase{"RagonePerKilogram", "ragone", 0.02, true, {80.0, 300.0}, {155.0, 145.0},
                                 "Specific power, W/kg"}),
    [](const ::testing::TestParamInfo<EnergyCase>& info) { return std::string(info.param.label); });

// A 5 h study whose slow runs ended at the duration: those runs delivered
// at least their figure, so they are drawn apart from the line of the runs
// that reached the cut-off, never joined into it.
struct DurationFixture : ::testing::Test
{
    // The values are already ascending. Only the 0.1 C run ended at the duration, with 0.42 Ah and
    // 1.5 Wh.
    std::vector<double> values{0.1, 0.5, 1.0, 2.0};
    RunReport slowest = Report(RunEnd::Duration, 0.35, 0.42, 1.5);
    RunReport slow = Report(RunEnd::Cutoff, 1.6, 0.83, 3.1);
    RunReport fast = Report(RunEnd::Cutoff, 3.2, 0.82, 3.0);
    RunReport fastest = Report(RunEnd::Cutoff, 6.0, 0.81, 2.9);
    std::vector<const RunReport*> reports{&slowest, &slow, &fast, &fastest};
};

TEST_F(DurationFixture, RateCapabilityKeepsRunsAtTheDurationApartAsALowerBound)
{
    const auto plot = DeriveStudyPlot(Kind("rate-capability"), values, reports, std::nullopt);
    ASSERT_TRUE(plot);
    // Four lines are expected, in this order: capacity of the cut-off runs, capacity bound, energy
    // line, and energy bound on the right axis. The test does not check index 2.
    ASSERT_EQ(plot->lines.size(), 4u);
    const DerivedLine& capacity = plot->lines[0];
    const DerivedLine& capacityBound = plot->lines[1];
    EXPECT_FALSE(capacity.lowerBound);
    // The 0.1 C run is left out here even though it has the lowest value. It shows up only in the
    // bound line at x = 0.1.
    EXPECT_EQ(capacity.x, (std::vector<double>{0.5, 1.0, 2.0}));
    EXPECT_EQ(capacity.y, (std::vector<double>{0.83, 0.82, 0.81}));
    EXPECT_TRUE(capacityBound.lowerBound);
    EXPECT_FALSE(capacityBound.rightAxis);
    EXPECT_EQ(capacityBound.x, (std::vector<double>{0.1}));
    EXPECT_EQ(capacityBound.y, (std::vector<double>{0.42}));
    // The label is matched only on this phrase, so any other wording around it may change.
    EXPECT_NE(capacityBound.label.find("ended at the duration: at least"), std::string::npos) << capacityBound.label;
    EXPECT_TRUE(plot->lines[3].lowerBound);
    EXPECT_TRUE(plot->lines[3].rightAxis);
    EXPECT_EQ(plot->lines[3].y, (std::vector<double>{1.5}));
}

TEST_F(DurationFixture, RagoneKeepsRunsAtTheDurationApartAsALowerBound)
{
    // Ragone places the cut-off runs by mean power (1.6, 3.2, 6.0 W). The duration run is a
    // separate bound at 0.35 W and 1.5 Wh.
    const auto plot = DeriveStudyPlot(Kind("ragone"), values, reports, std::nullopt);
    ASSERT_TRUE(plot);
    ASSERT_EQ(plot->lines.size(), 2u);
    EXPECT_EQ(plot->lines[0].x, (std::vector<double>{1.6, 3.2, 6.0}));
    EXPECT_FALSE(plot->lines[0].lowerBound);
    EXPECT_EQ(plot->lines[1].x, (std::vector<double>{0.35}));
    EXPECT_EQ(plot->lines[1].y, (std::vector<double>{1.5}));
    EXPECT_TRUE(plot->lines[1].lowerBound);
}

// However few the points, an axis reads from zero (linear) or spans a
// decade or more around them (log), never below zero.
TEST(DerivedAxisSpan, StartsAtZeroOrSpansADecadeWhateverTheNumberOfPoints)
{
    // NaN stands for a figure a failed run could not give. Zero and negative entries are ignored
    // in the same way.
    const double nan = std::nan("");
    const double root10 = std::sqrt(10.0);
    struct Case
    {
        const char* name;
        std::vector<double> values;
        bool logarithmic;
        double lower;
        double upper;
    } cases[] = {
        {"linear, none", {}, false, 0.0, 1.0},
        {"linear, only failed figures", {0.0, nan, -1.0}, false, 0.0, 1.0},
        {"linear, one", {0.5}, false, 0.0, 0.575},
        {"linear, several", {2.0, 0.2, 1.0}, false, 0.0, 2.3},
        {"log, none", {}, true, 0.1, 10.0},
        {"log, one", {2.0}, true, 2.0 / root10, 2.0 * root10},
        {"log, two close", {4.0, 10.0}, true, 4.0 / 2.0, 10.0 * 2.0},
        {"log, two decades", {1.0, 100.0, nan}, true, 1.0 / 1.5, 150.0},
    };
    for (const Case& c : cases) {
        const AxisSpan span = DerivedAxisSpan(c.values, c.logarithmic);
        EXPECT_NEAR(span.lower, c.lower, 1e-12) << c.name;
        EXPECT_NEAR(span.upper, c.upper, 1e-12) << c.name;
    }
}

// The plot says why it has no line: no run reached the cut-off, or none
// has yet while runs go on.
TEST(DerivedEmptyNote, SaysWhenNoRunReachedTheCutoff)
{
    // All four cases are checked against the same two values; only the reports differ.
    const std::vector<double> values{0.5, 1.0};
    RunReport cutoff = Report(RunEnd::Cutoff, 1.6, 0.83, 3.1);
    RunReport duration = Report(RunEnd::Duration, 0.4, 0.42, 1.5);
    RunReport failed = Report(RunEnd::Failed, 0.0, 0.0, 0.0, "stopped");
    struct Case
    {
        std::vector<const RunReport*> reports;
        const char* note;
    } cases[] = {
        {{&failed, &duration}, "No run reached the cut-off"},
        {{&failed, nullptr}, "No run has reached the cut-off yet"},
        {{}, "No run has reached the cut-off yet"},
        {{&failed, &cutoff}, ""},
    };
    for (const Case& c : cases) {
        const auto plot = DeriveStudyPlot(Kind("rate-capability"), values, c.reports, std::nullopt);
        ASSERT_TRUE(plot);
        EXPECT_EQ(plot->emptyNote, c.note);
    }
}

// For these kinds DeriveStudyPlot returns an empty optional, even though the fixture holds reports
// with figures.
TEST_F(DerivedFixture, KindsThatDeriveNothingHaveNoDerivedPlot)
{
    for (const char* kind : {"constant-current", "constant-power", "constant-load"})
        EXPECT_FALSE(DeriveStudyPlot(Kind(kind), values, reports, std::nullopt)) << kind;
}

namespace {

// A run's curve sampled every `step` seconds up to `until`.
struct SampledCurve
{
    // time and volts run in parallel, one entry per sample.
    std::vector<double> time;
    std::vector<double> volts;
};

SampledCurve Curve(double until, double step, double (*volts)(double))
{
    SampledCurve curve;
    // The 1e-9 slack keeps the last sample even when repeated addition of step lands just above
    // until. Curve(9000, 60, f) gives 151 points, 0 to 9000 s.
    for (double t = 0.0; t <= until + 1e-9; t += step) {
        curve.time.push_back(t);
        curve.volts.push_back(volts(t));
    }
    return curve;
}

} // namespace

// A 10 h run whose voltage stays up: the share is the duration's.
TEST(RunShareEstimate, IsTheDurationsShareWhileTheVoltageHolds)
{
    // The arguments are a 36000 s duration and a 3.0 V cut-off. The voltage never approaches 3.0
    // V, so the share is 9000 / 36000 = 0.25.
    CRunShareEstimate estimate(36000.0, 3.0);
    const SampledCurve flat = Curve(9000.0, 60.0, [](double) { return 3.7; });
    EXPECT_DOUBLE_EQ(estimate.Update(9000.0, flat.time, flat.volts), 0.25);
}

// A 5 h run whose voltage falls 0.2 V an hour from 4.0 V reaches a 3.0 V
// cut-off at 5 h... of a 10 h duration: at 2 h it is 40 % of the way, not
// 20 %; and it gets to 99 % on its way, then 100 % at its end, never back.
TEST(RunShareEstimate, FollowsAVoltageFallingTowardsTheCutoffAndNeverGoesBack)
{
    CRunShareEstimate estimate(36000.0, 3.0);
    const auto falling = [](double t) { return 4.0 - 0.2 * t / 3600.0; };
    const SampledCurve twoHours = Curve(7200.0, 60.0, falling);
    // At 0.2 V/h from 4.0 V the cut-off at 3.0 V is projected at 5 h = 18000 s, so the share at
    // 7200 s is 7200 / 18000 = 0.4.
    EXPECT_NEAR(estimate.Update(7200.0, twoHours.time, twoHours.volts), 0.4, 1e-9);

    // The fall slows: the projection moves out, the share stays.
    SampledCurve slower = twoHours;
    // After 2 h the fall slows to 0.01 V/h. The projected end moves far out, which would give a
    // smaller share, but the estimate keeps 0.4 rather than going back.
    for (double t = 7260.0; t <= 9000.0; t += 60.0) {
        slower.time.push_back(t);
        slower.volts.push_back(falling(7200.0) - 0.01 * (t - 7200.0) / 3600.0);
    }
    EXPECT_NEAR(estimate.Update(9000.0, slower.time, slower.volts), 0.4, 1e-9);

    // 60 s before the projected cut-off the share would be 17940 / 18000, yet it is capped at
    // kMostWhileRunning until Finish.
    const SampledCurve almost = Curve(17940.0, 60.0, falling);
    EXPECT_NEAR(estimate.Update(17940.0, almost.time, almost.volts), CRunShareEstimate::kMostWhileRunning, 1e-9);
    // After Finish the share is 1.0, and later updates with any curve keep returning it.
    estimate.Finish();
    EXPECT_EQ(estimate.Share(), 1.0);
    EXPECT_EQ(estimate.Update(17950.0, almost.time, almost.volts), 1.0);
}

// Points far behind the simulated time say nothing of the voltage now.
TEST(RunShareEstimate, IgnoresAStaleCurve)
{
    CRunShareEstimate estimate(36000.0, 3.0);
    const SampledCurve early = Curve(600.0, 60.0, [](double t) { return 4.0 - 0.5 * t / 3600.0; });
    // The last sample is at 600 s while the simulated time is 18000 s. That curve's fall would
    // project the cut-off at 7200 s, already passed, so it is ignored and the duration share 18000
    // / 36000 = 0.5 is used.
    EXPECT_DOUBLE_EQ(estimate.Update(18000.0, early.time, early.volts), 0.5);
}

using State = RunStanding::State;

// Two workers, one run done in 100 s: a run half done after 60 s needs 60
// s more, a run not started 100 s; 160 s of work on two workers is 80 s.
TEST(StudyTimeLeft, AddsWhatEachRunNeedsAndSharesItAmongTheWorkers)
{
    // Each standing gives the state, the fraction done and the seconds spent. Run 3 has not
    // started, so it takes the 100 s of the finished run as its expected time.
    const std::vector<RunStanding> runs = {
        {State::Done, 1.0, 100.0}, {State::Running, 0.5, 60.0}, {State::Waiting, 0.0, 0.0}};
    const auto left = StudyTimeLeft(runs, 2);
    ASSERT_TRUE(left);
    EXPECT_DOUBLE_EQ(*left, 80.0);
    // 80 s reads as "about 1 min", rounded to the nearest minute.
    EXPECT_EQ(RunningStudyText(runs, left), "Running 1 of 3 runs (1 done), about 1 min left");
}

TEST(StudyTimeLeft, IsUnknownUntilARunHasEnded)
{
    // Neither runs' fractions nor their elapsed times make an estimate without a finished run. The
    // text then omits the time left altogether.
    const std::vector<RunStanding> runs = {{State::Running, 0.5, 60.0}, {State::Running, 0.2, 60.0},
                                           {State::Waiting, 0.0, 0.0}};
    EXPECT_FALSE(StudyTimeLeft(runs, 2));
    EXPECT_EQ(RunningStudyText(runs, std::nullopt), "Running 2 of 3 runs (0 done)");
}

TEST(TimeLeftText, ReadsInSecondsMinutesOrHours)
{
    // Values are rounded to the nearest unit shown: 44.6 s gives 45 s, and 179 s (2.98 min) gives
    // 3 min. Past an hour, hours and minutes are shown together: 4800 s gives 1 h 20 min.
    EXPECT_EQ(TimeLeftText(44.6), "45 s");
    EXPECT_EQ(TimeLeftText(179.0), "3 min");
    EXPECT_EQ(TimeLeftText(4800.0), "1 h 20 min");
}

TEST(ValueUnit, IsCForCRatesElseTheLoadsUnit)
{
    EXPECT_EQ(ValueUnit(Kind("rate-capability")), "C");
    EXPECT_EQ(ValueUnit(Kind("constant-current")), "A");
    EXPECT_EQ(ValueUnit(Kind("ragone")), "W");
}

// Two crossing curves: A rises over an hour, B is flat at 3.6 V and
// sampled a quarter hour later.
struct SnapFixture : ::testing::Test
{
    // The SnapCurve entries below hold pointers to these vectors. They are declared first so they
    // are constructed before curves and live as long as it does.
    std::vector<double> ax{0.0, 0.5, 1.0};
    std::vector<double> ay{3.0, 3.5, 4.0};
    std::vector<double> bx{0.25, 0.75, 1.25};
    std::vector<double> by{3.6, 3.6, 3.6};
    std::vector<SnapCurve> curves{{&ax, &ay}, {&bx, &by}};
};

struct SnapCase
{
    const char* label;
    double x;
    double y;
    // The scales are screen pixels per unit of x and of y. Distances are compared in pixels, not
    // in data units.
    double xScale;
    double yScale;
    std::size_t curve;
    std::size_t index;
};

void PrintTo(const SnapCase& c, std::ostream* out)
{
    *out << c.label;
}

class Snap : public SnapFixture, public ::testing::WithParamInterface<SnapCase>
{
};

TEST_P(Snap, PicksThePointNearestOnScreen)
{
    // curve and index name the expected curve in the fixture and the point within it.
    const SnapCase& c = GetParam();
    const auto hit = NearestCurvePoint(curves, c.x, c.y, c.xScale, c.yScale);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->curve, c.curve);
    EXPECT_EQ(hit->index, c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Points, Snap,
    ::testing::Values(SnapCase{"OnAPointOfA", 1.0, 4.0, 100, 100, 0, 2}, SnapCase{"BelowB", 0.0, 3.65, 100, 100, 1, 0},
                      // Near A's middle point in hours, near B's in volts:
                      // which wins depends on how many pixels a unit takes.
                      SnapCase{"VoltsSpreadWide", 0.55, 3.58, 10, 1000, 1, 1},
                      SnapCase{"HoursSpreadWide", 0.55, 3.58, 1000, 1, 0, 1}),
    [](const ::testing::TestParamInfo<SnapCase>& info) { return std::string(info.param.label); });

TEST_F(SnapFixture, PassesOverPointsThatAreNotNumbers)
{
    // Both nearest candidates to (1.0, 4.0) become NaN. Of the rest, B's middle point is 25 px by
    // 40 px (about 47 px) away and A's middle point is 50 px by 50 px (about 71 px), so B's index
    // 1 is chosen.
    ay[2] = std::numeric_limits<double>::quiet_NaN();
    by[2] = std::numeric_limits<double>::quiet_NaN();
    const auto hit = NearestCurvePoint(curves, 1.0, 4.0, 100, 100);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->curve, 1u);
    EXPECT_EQ(hit->index, 1u);
}

TEST(SnapEmpty, NoPointNoHit)
{
    // An empty curve list and a curve with no points both give an empty result instead of index 0.
    const std::vector<double> none;
    EXPECT_FALSE(NearestCurvePoint({}, 0.0, 0.0, 1, 1));
    EXPECT_FALSE(NearestCurvePoint({{&none, &none}}, 0.0, 0.0, 1, 1));
}

struct ListCase
{
    const char* text;
    std::optional<std::vector<double>> values;
    // On success the expected error is empty, and ParseValueList leaves it that way.
    const char* error; // what the refusal says
};

void PrintTo(const ListCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class ValueList : public ::testing::TestWithParam<ListCase>
{
};

// Commas or semicolons between the values, blanks around them; an item at
// fault is named by its place in the list.
TEST_P(ValueList, ReadsPositiveNumbersOrNamesTheItemAtFault)
{
    std::string error;
    // The error is written through the pointer, and the parsed list is returned as an optional
    // that is empty on any refusal.
    EXPECT_EQ(ParseValueList(GetParam().text, &error), GetParam().values);
    EXPECT_EQ(error, GetParam().error);
}

// Only commas and semicolons separate items, so "3 4" is a single bad item. A trailing separator
// makes an empty last item. The accepted range is strictly above 0 and at most 1000000, so 0, 2e6,
// inf and the overflowing 1e999 are all refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValueList,
    ::testing::Values(
        ListCase{"0.2, 0.5, 1, 2", std::vector<double>{0.2, 0.5, 1, 2}, ""},
        ListCase{"3;4 ;\t5", std::vector<double>{3, 4, 5}, ""},
        ListCase{" 1e-1 ,+2", std::vector<double>{0.1, 2}, ""},
        ListCase{"", std::nullopt, "no value is given"},
        ListCase{" , ", std::nullopt, "item 1 is empty"},
        ListCase{"1,,2", std::nullopt, "item 2 is empty"},
        ListCase{"1;2;", std::nullopt, "item 3 is empty"},
        ListCase{"1, 0", std::nullopt, "item 2 ('0') is not a decimal number greater than 0 and at most 1000000"},
        ListCase{"1, -2", std::nullopt, "item 2 ('-2') is not a decimal number greater than 0 and at most 1000000"},
        ListCase{"1, two", std::nullopt, "item 2 ('two') is not a decimal number greater than 0 and at most 1000000"},
        ListCase{"3 4", std::nullopt, "item 1 ('3 4') is not a decimal number greater than 0 and at most 1000000"},
        ListCase{"1, inf", std::nullopt, "item 2 ('inf') is not a decimal number greater than 0 and at most 1000000"},
        ListCase{"2e6", std::nullopt, "item 1 ('2e6') is not a decimal number greater than 0 and at most 1000000"},
        ListCase{"1.5V", std::nullopt, "item 1 ('1.5V') is not a decimal number greater than 0 and at most 1000000"},
        ListCase{"1e999", std::nullopt,
                 "item 1 ('1e999') is not a decimal number greater than 0 and at most 1000000"}));

TEST(ValueListText, ReadsBackToTheSameValues)
{
    // The values are joined with ", " in their shortest decimal form, and parsing the text gives
    // the same doubles back.
    const std::vector<double> values{0.2, 0.5, 1, 2, 12.5};
    EXPECT_EQ(ValueListText(values), "0.2, 0.5, 1, 2, 12.5");
    EXPECT_EQ(ParseValueList(ValueListText(values)), values);
}

// The model file name is relative and the parameter file path is absolute, so run planning can
// show how each is resolved. capacityAh is optional; when it is absent the rated current m_dIrat
// is the fallback.
battsim::CBatteryModel Entry(std::optional<double> capacity)
{
    battsim::CBatteryModel model;
    model.m_strName = "Cell";
    model.m_strModelFile = "cell.CIR";
    model.m_strParamFile = "/abs/cellp.CIR";
    model.m_dIrat = 0.85;
    model.m_dEmin = 3.0;
    model.m_dEmax = 4.2;
    model.m_extras.capacityAh = capacity;
    return model;
}

TEST(ProposedValues, FollowTheEntrysOneC)
{
    const battsim::CBatteryModel rated = Entry(std::nullopt);
    const battsim::CBatteryModel withCapacity = Entry(2.0);
    EXPECT_EQ(ProposedValues(*FindStudyChoice(32784), rated), (std::vector<double>{0.2, 0.5, 1, 2}));
    // The same choice proposes 0.85 from the rated current when the entry has no capacity, and 2.0
    // once a capacity is given.
    EXPECT_EQ(ProposedValues(*FindStudyChoice(32783), rated), (std::vector<double>{0.85}));
    EXPECT_EQ(ProposedValues(*FindStudyChoice(32783), withCapacity), (std::vector<double>{2.0}));
    // 1C power: 2 A at 3.6 V = 7.2 W, rounded to two digits.
    const std::vector<double> energy = ProposedValues(*FindStudyChoice(32780), withCapacity);
    ASSERT_EQ(energy.size(), 4u);
    // The first value, 1.8 W, is a quarter of the 7.2 W 1C power found at index 2.
    EXPECT_DOUBLE_EQ(energy[0], 1.8);
    EXPECT_DOUBLE_EQ(energy[2], 7.2);
    const std::vector<double> ragone = ProposedValues(*FindStudyChoice(32786), rated);
    ASSERT_EQ(ragone.size(), 5u);
    EXPECT_DOUBLE_EQ(ragone[2], 3.1); // 0.85 A at 3.6 V = 3.06 W
    EXPECT_EQ(FindStudyChoice(32781), nullptr); // Power is a test, no study
}

TEST(PlanSetupRuns, TurnsCRatesIntoCurrentsAndFindsTheModelFiles)
{
    // Each C-rate is multiplied by the entry's 2.0 Ah: 0.5 C becomes 1.0 A and 2.0 C becomes 4.0
    // A. The 3 h duration becomes 10800 s.
    StudySetup setup;
    setup.kind = &Kind("rate-capability");
    setup.model = Entry(2.0);
    setup.values = {0.5, 2.0};
    setup.hours = 3.0;
    setup.stepSeconds = 5.0;
    setup.cutoffVolts = 3.1;
    const std::vector<battsim::PlannedRun> runs = PlanSetupRuns(setup, "/data/models");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].settings.load.FirstLoad().kind, battsim::LoadKind::Current);
    EXPECT_DOUBLE_EQ(runs[0].settings.load.FirstLoad().value, 1.0);
    EXPECT_DOUBLE_EQ(runs[1].settings.load.FirstLoad().value, 4.0);
    EXPECT_DOUBLE_EQ(runs[1].settings.DurationSeconds(), 10800.0);
    EXPECT_DOUBLE_EQ(runs[1].settings.stepSeconds, 5.0);
    EXPECT_DOUBLE_EQ(runs[1].settings.cutoffVolts, 3.1);
    // The relative model file is joined to the folder given, while the absolute parameter path is
    // kept as it is.
    EXPECT_EQ(runs[0].model.m_strModelFile, "/data/models/cell.CIR");
    EXPECT_EQ(runs[0].model.m_strParamFile, "/abs/cellp.CIR");
}

struct NoteCase
{
    const char* label;
    RunEnd end;
    double runtimeSeconds;
    const char* failure;
    const char* firstLine;
};

void PrintTo(const NoteCase& c, std::ostream* out)
{
    *out << c.label;
}

class PowerNote : public ::testing::TestWithParam<NoteCase>
{
};

TEST_P(PowerNote, TellsTheRuntimeChargeEnergyAndMeanVoltage)
{
    // The load is a constant 3.1 W for 5 h, which produces the last two note lines.
    battsim::RunSettings settings;
    settings.load = battsim::LoadSequence::Constant({battsim::LoadKind::Power, 3.1}, 5 * 3600.0);
    settings.stepSeconds = 1.0;
    settings.cutoffVolts = 3.0;
    // The figures are rounded for the note: 0.8127 Ah shows as 813 mAh, 3.0412 Wh as 3.04 Wh, and
    // a mean of 3.7391 V as 3.74 V.
    RunReport report = Report(GetParam().end, 3.1, 0.8127, 3.0412, GetParam().failure);
    report.figures.runtimeSeconds = GetParam().runtimeSeconds;
    report.figures.meanVoltage = 3.7391;
    const std::vector<std::string> lines = PowerRunNoteLines(settings, report);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], GetParam().firstLine);
    EXPECT_EQ(lines[1], "Charge: 813 mAh   Energy: 3.04 Wh");
    EXPECT_EQ(lines[2], "Mean voltage: 3.74 V");
    EXPECT_EQ(lines[3], "Constant power 3.10 W");
    EXPECT_EQ(lines[4], "5 h, step 1.00 s");
}

// 3540 s reads as 59 min. A failure after 80 s reads as 1 min. The failure text "stopped" changes
// the first line to "Stopped after" and adds no reason.
INSTANTIATE_TEST_SUITE_P(
    Ends, PowerNote,
    ::testing::Values(NoteCase{"Cutoff", RunEnd::Cutoff, 3540.0, "", "Runtime to 3.00 V: 59 min"},
                      NoteCase{"Duration", RunEnd::Duration, 18000.0, "", "Runtime to 3.00 V: not reached in 5 h"},
                      NoteCase{"Failed", RunEnd::Failed, 80.0, "timestep too small",
                               "Failed after 1 min: timestep too small"},
                      NoteCase{"Stopped", RunEnd::Failed, 7200.0, "stopped", "Stopped after 2 h 0 min"}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.label); });

TEST(PowerRunSeries, HoldsTheRunInHoursWithZeroAfterTheFirstPointBelowTheCutoff)
{
    // The cut-off is 3.0 V, and the first point below it is at 3610 s with 2.95 V. Times are shown
    // in hours as floats, so 1800 s becomes 0.5.
    battsim::RunSeries series;
    series.time = {0.0, 1800.0, 3600.0, 3610.0};
    series.voltage = {4.1, 3.6, 3.01, 2.95};
    series.current = {1.0, 1.0, 1.0, 1.0};
    const battsim::CResultSeries shown = battsim::lab::PowerRunSeries(series, 3.0);
    ASSERT_EQ(shown.Size(), 4u);
    EXPECT_FLOAT_EQ(shown.hours[1], 0.5f);
    EXPECT_FLOAT_EQ(shown.volts[2], 3.01f);
    // The first point below keeps its value, as the basic analyses' results do.
    EXPECT_EQ(shown.cutoffIndex, std::optional<std::size_t>(3));
    EXPECT_FLOAT_EQ(shown.volts[3], 2.95f);
    EXPECT_FALSE(shown.Decimated());

    // No voltage goes below 3.0 V, so there is no cut-off index.
    series.voltage = {4.1, 3.6, 3.3, 3.2};
    EXPECT_EQ(battsim::lab::PowerRunSeries(series, 3.0).cutoffIndex, std::nullopt);
}

} // namespace
