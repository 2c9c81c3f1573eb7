// The study engine's arithmetic and files: the cut-off crossing, charge and
// energy from the measured current, the simulator's columns, the study's
// plan and shards, the summary lines and the merge of shard files.
#include "FigureAccumulator.h"
#include "ResultSummary.h"
#include "RunCurveStore.h"
#include "RunFigures.h"
#include "StudyFileSet.h"
#include "StudyFiles.h"
#include "StudyPlan.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace battsim;

namespace {

// A series sampled every `step` seconds from 0 to `end` (the last point at
// `end` even when the step does not divide it).
RunSeries Sampled(double end, double step, const std::function<double(double)>& voltage,
                  const std::function<double(double)>& current)
{
    RunSeries series;
    for (double t = 0.0;; t += step) {
        const double at = std::min(t, end);
        series.time.push_back(at);
        series.voltage.push_back(voltage(at));
        series.current.push_back(current(at));
        if (at >= end)
            break;
    }
    return series;
}

} // namespace

struct CrossingCase
{
    const char* name;
    std::vector<double> time;
    std::vector<double> voltage;
    double cutoff;
    std::optional<double> expected;
};

class CutoffCrossingTest : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(CutoffCrossingTest, InterpolatesBetweenTheLastPointAboveAndTheFirstBelow)
{
    const CrossingCase& c = GetParam();
    RunSeries series;
    series.time = c.time;
    series.voltage = c.voltage;
    series.current.assign(c.time.size(), 1.0);
    const std::optional<double> crossing = CutoffCrossing(series, c.cutoff);
    ASSERT_EQ(crossing.has_value(), c.expected.has_value());
    if (c.expected) {
        EXPECT_NEAR(*crossing, *c.expected, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutoffCrossingTest,
    ::testing::Values(
        // 3.2 -> 2.8 over 10 s: 3.0 is crossed half way.
        CrossingCase{"Midway", {0, 10, 20, 30}, {3.6, 3.2, 2.8, 2.5}, 3.0, 15.0},
        // A quarter of the way down from 3.1 to 2.7.
        CrossingCase{"Quarter", {0, 4, 8}, {3.5, 3.1, 2.7}, 3.0, 5.0},
        // The first fall below counts, not a later one after a recovery.
        CrossingCase{"FirstCrossing", {0, 1, 2, 3, 4}, {3.4, 2.9, 3.3, 3.2, 2.0}, 3.0, 1.0 * 0.4 / 0.5},
        // Exactly at the cut-off is not below it.
        CrossingCase{"TouchingIsNotCrossing", {0, 1, 2}, {3.5, 3.0, 3.2}, 3.0, std::nullopt},
        CrossingCase{"NeverBelow", {0, 1, 2}, {4.0, 3.9, 3.8}, 3.0, std::nullopt},
        // Below from the start: the run delivered nothing.
        CrossingCase{"BelowAtOnce", {0, 1}, {2.5, 2.4}, 3.0, 0.0}),
    [](const ::testing::TestParamInfo<CrossingCase>& info) { return std::string(info.param.name); });

TEST(RunFiguresTest, ChargeAndEnergyStopAtTheInterpolatedCutoff)
{
    // 2 A while the voltage falls from 4 V by 1 V an hour; cut-off 3.5 V at
    // 1800 s. A 7 s step puts the crossing inside a step.
    const RunSeries series = Sampled(
        3600.0, 7.0, [](double t) { return 4.0 - t / 3600.0; }, [](double) { return 2.0; });
    const RunFigures figures = FigureRun(series, 3.5, 3600.0, 7.0);
    EXPECT_EQ(figures.end, RunEnd::Cutoff);
    EXPECT_NEAR(figures.runtimeSeconds, 1800.0, 1e-9);
    EXPECT_NEAR(figures.capacityAh, 1.0, 1e-12);
    // 2 A * (4 V - 0.25 V mean drop) * 0.5 h
    EXPECT_NEAR(figures.energyWh, 3.75, 1e-9);
    EXPECT_NEAR(figures.meanVoltage, 3.75, 1e-9);
    EXPECT_NEAR(figures.meanCurrent, 2.0, 1e-12);
    EXPECT_NEAR(figures.meanPower, 7.5, 1e-9);
}

TEST(RunFiguresTest, EnergyOfAVaryingCurrentIsIntegratedExactlyOverCoarseSteps)
{
    // i = 1 + x, v = 4 - x with x the time in hours: the energy over an hour
    // is the integral of (1 + x)(4 - x), 4 + 3/2 - 1/3 Wh; the charge 1.5 Ah.
    // A plain trapezoid of v*i would be off with steps of a quarter hour.
    const RunSeries series = Sampled(
        3600.0, 900.0, [](double t) { return 4.0 - t / 3600.0; }, [](double t) { return 1.0 + t / 3600.0; });
    const RunFigures figures = FigureRun(series, 1.0, 3600.0, 900.0);
    EXPECT_EQ(figures.end, RunEnd::Duration);
    EXPECT_NEAR(figures.runtimeSeconds, 3600.0, 1e-9);
    EXPECT_NEAR(figures.capacityAh, 1.5, 1e-12);
    EXPECT_NEAR(figures.energyWh, 4.0 + 1.5 - 1.0 / 3.0, 1e-12);
    EXPECT_NEAR(figures.meanVoltage, 3.5, 1e-12);
}

TEST(RunFiguresTest, ASeriesThatStopsShortOfTheDurationAboveTheCutoffFailed)
{
    const RunSeries series = Sampled(
        1000.0, 10.0, [](double) { return 3.7; }, [](double) { return 1.0; });
    EXPECT_EQ(FigureRun(series, 3.0, 3600.0, 10.0).end, RunEnd::Failed);
    // Within half a step of the duration is the duration.
    EXPECT_EQ(FigureRun(series, 3.0, 1004.0, 10.0).end, RunEnd::Duration);
}

TEST(RunFiguresTest, PointsThatAreNotNumbersEndTheFiguresAndFailTheRun)
{
    // A NaN after 10 s would otherwise never cross the cut-off and turn
    // the charge into NaN.
    for (const double bad : {std::nan(""), HUGE_VAL}) {
        RunSeries series = Sampled(
            60.0, 1.0, [](double) { return 3.7; }, [](double) { return 1.0; });
        series.voltage[10] = bad;
        const RunFigures figures = FigureRun(series, 3.0, 60.0, 1.0);
        EXPECT_EQ(figures.end, RunEnd::Failed);
        ASSERT_TRUE(figures.nonFiniteFrom);
        EXPECT_DOUBLE_EQ(*figures.nonFiniteFrom, 10.0);
        EXPECT_NEAR(figures.capacityAh * 3600.0, 9.0, 1e-12);
        EXPECT_NEAR(figures.runtimeSeconds, 9.0, 1e-12);
    }
}

TEST(RunFiguresTest, NoPointsIsAFailure)
{
    EXPECT_EQ(FigureRun(RunSeries{}, 3.0, 10.0, 1.0).end, RunEnd::Failed);
}

namespace {

// The figures as they were worked out over a whole stored series, before
// they were accumulated point by point: the reference the accumulator must
// match to the last bit.
RunFigures StoredSeriesFigures(const RunSeries& whole, double cutoff, double durationSeconds, double stepSeconds)
{
    RunFigures figures;
    RunSeries series;
    for (std::size_t i = 0; i < whole.Size(); ++i) {
        if (!std::isfinite(whole.time[i]) || !std::isfinite(whole.voltage[i]) || !std::isfinite(whole.current[i])) {
            figures.nonFiniteFrom = whole.time[i];
            break;
        }
        series.time.push_back(whole.time[i]);
        series.voltage.push_back(whole.voltage[i]);
        series.current.push_back(whole.current[i]);
    }
    if (series.Size() == 0)
        return figures;
    const std::optional<double> crossing = CutoffCrossing(series, cutoff);
    double endTime = series.time.back();
    if (crossing) {
        figures.end = RunEnd::Cutoff;
        endTime = *crossing;
    } else if (!figures.nonFiniteFrom && series.time.back() >= durationSeconds - 0.5 * stepSeconds) {
        figures.end = RunEnd::Duration;
    }
    const auto between = [&series](const std::vector<double>& values, std::size_t i, double t) {
        const double t0 = series.time[i - 1];
        const double t1 = series.time[i];
        const double share = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0;
        return values[i - 1] + share * (values[i] - values[i - 1]);
    };
    double charge = 0.0;
    double energy = 0.0;
    double voltTime = 0.0;
    for (std::size_t i = 1; i < series.Size() && series.time[i - 1] < endTime; ++i) {
        const double t0 = series.time[i - 1];
        const double t1 = std::min(series.time[i], endTime);
        const double v0 = series.voltage[i - 1];
        const double i0 = series.current[i - 1];
        const double v1 = between(series.voltage, i, t1);
        const double i1 = between(series.current, i, t1);
        const double dt = t1 - t0;
        charge += 0.5 * (i0 + i1) * dt;
        energy += dt * (v0 * i0 / 3.0 + (v0 * i1 + v1 * i0) / 6.0 + v1 * i1 / 3.0);
        voltTime += 0.5 * (v0 + v1) * dt;
    }
    const double span = endTime - series.time.front();
    figures.runtimeSeconds = endTime;
    figures.capacityAh = charge / 3600.0;
    figures.energyWh = energy / 3600.0;
    if (span > 0.0) {
        figures.meanVoltage = voltTime / span;
        figures.meanCurrent = charge / span;
        figures.meanPower = energy / span;
    } else {
        figures.meanVoltage = series.voltage.front();
        figures.meanCurrent = series.current.front();
        figures.meanPower = series.voltage.front() * series.current.front();
    }
    return figures;
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void ExpectSameFigures(const RunFigures& streamed, const RunFigures& stored, const std::string& how)
{
    EXPECT_EQ(streamed.end, stored.end) << how;
    EXPECT_PRED2(SameBits, streamed.runtimeSeconds, stored.runtimeSeconds) << how;
    EXPECT_PRED2(SameBits, streamed.capacityAh, stored.capacityAh) << how;
    EXPECT_PRED2(SameBits, streamed.energyWh, stored.energyWh) << how;
    EXPECT_PRED2(SameBits, streamed.meanVoltage, stored.meanVoltage) << how;
    EXPECT_PRED2(SameBits, streamed.meanCurrent, stored.meanCurrent) << how;
    EXPECT_PRED2(SameBits, streamed.meanPower, stored.meanPower) << how;
    ASSERT_EQ(streamed.nonFiniteFrom.has_value(), stored.nonFiniteFrom.has_value()) << how;
    if (stored.nonFiniteFrom) {
        EXPECT_PRED2(SameBits, *streamed.nonFiniteFrom, *stored.nonFiniteFrom) << how;
    }
}

RunSeries Points(std::vector<double> time, std::vector<double> voltage, std::vector<double> current)
{
    RunSeries series;
    series.time = std::move(time);
    series.voltage = std::move(voltage);
    series.current = std::move(current);
    return series;
}

// A discharge with the noise and uneven steps of a real run: steps that
// grow and shrink, a current that wanders, a voltage that falls through
// the cut-off between two points.
RunSeries Uneven(std::size_t count, double cutoffAt)
{
    RunSeries series;
    double t = 0.0;
    unsigned state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        const double noise = static_cast<double>(state >> 16 & 0x7fff) / 32768.0 - 0.5;
        series.time.push_back(t);
        series.voltage.push_back(4.1 - 1.3 * t / cutoffAt + 0.003 * noise);
        series.current.push_back(0.85 + 0.01 * noise);
        t += 0.1 + 0.9 * (noise + 0.5) * (noise + 0.5);
    }
    return series;
}

} // namespace

struct StreamedFiguresCase
{
    const char* name;
    RunSeries series;
    double cutoff;
    double duration;
    double step;
};

void PrintTo(const StreamedFiguresCase& c, std::ostream* out)
{
    *out << c.name;
}

class StreamedFiguresTest : public ::testing::TestWithParam<StreamedFiguresCase> {};

// The figures worked out as the points come, in pieces of any size, are
// those of the whole series held at once, bit for bit.
TEST_P(StreamedFiguresTest, EqualTheFiguresOfTheStoredSeries)
{
    const StreamedFiguresCase& c = GetParam();
    const RunFigures stored = StoredSeriesFigures(c.series, c.cutoff, c.duration, c.step);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.series.Size() + 1}) {
        CFigureAccumulator figures(c.cutoff);
        for (std::size_t from = 0; from < c.series.Size(); from += piece) {
            const std::size_t to = std::min(from + piece, c.series.Size());
            RunSeries part;
            part.time.assign(c.series.time.begin() + from, c.series.time.begin() + to);
            part.voltage.assign(c.series.voltage.begin() + from, c.series.voltage.begin() + to);
            part.current.assign(c.series.current.begin() + from, c.series.current.begin() + to);
            figures.Add(part);
        }
        ExpectSameFigures(figures.Figures(c.duration, c.step), stored, "pieces of " + std::to_string(piece));
        EXPECT_EQ(figures.Count(), c.series.Size());
    }
    ExpectSameFigures(FigureRun(c.series, c.cutoff, c.duration, c.step), stored, "FigureRun");
}

INSTANTIATE_TEST_SUITE_P(
    HandMade, StreamedFiguresTest,
    ::testing::Values(
        StreamedFiguresCase{"CrossingInsideAStep",
                            Sampled(3600.0, 7.0, [](double t) { return 4.0 - t / 3600.0; }, [](double) { return 2.0; }),
                            3.5, 3600.0, 7.0},
        StreamedFiguresCase{"VaryingCurrentToTheDuration",
                            Sampled(3600.0, 900.0, [](double t) { return 4.0 - t / 3600.0; },
                                    [](double t) { return 1.0 + t / 3600.0; }),
                            1.0, 3600.0, 900.0},
        StreamedFiguresCase{"UnevenStepsAndNoise", Uneven(5000, 1500.0), 3.0, 20000.0, 1.0},
        StreamedFiguresCase{"GaveUpShortOfTheDuration",
                            Sampled(1000.0, 10.0, [](double) { return 3.7; }, [](double) { return 1.0; }), 3.0,
                            3600.0, 10.0},
        StreamedFiguresCase{"NotANumberMidway",
                            Points({0, 1, 2, 3, 4}, {3.7, 3.6, std::nan(""), 3.4, 3.3}, {1, 1, 1, 1, 1}), 3.0, 4.0,
                            1.0},
        StreamedFiguresCase{"InfiniteCurrentAfterTheCrossing",
                            Points({0, 1, 2, 3}, {3.7, 3.2, 2.9, 2.8}, {1, 1, 1, HUGE_VAL}), 3.0, 3.0, 1.0},
        StreamedFiguresCase{"BelowFromTheFirstPoint", Points({0, 1, 2}, {2.5, 2.4, 2.3}, {1, 1, 1}), 3.0, 2.0, 1.0},
        StreamedFiguresCase{"ExactlyAtTheCutoffThenBelow",
                            Points({0, 5, 10, 15}, {3.4, 3.0, 2.9, 2.8}, {0.5, 0.6, 0.7, 0.8}), 3.0, 15.0, 5.0},
        StreamedFiguresCase{"RepeatedTimes",
                            Points({0, 1, 1, 2, 3, 3, 3}, {3.9, 3.8, 3.8, 3.7, 3.6, 3.6, 3.6},
                                   {1.0, 1.1, 1.2, -0.4, 0.3, 0.3, 0.2}),
                            3.0, 3.0, 1.0},
        StreamedFiguresCase{"CrossingOnAStepThatDoesNotGoForward",
                            Points({0, 1, 2, 2}, {3.9, 3.5, 3.1, 2.9}, {1, 1, 1, 1}), 3.0, 10.0, 1.0},
        StreamedFiguresCase{"OnePoint", Points({0}, {3.9}, {0.85}), 3.0, 10.0, 1.0},
        StreamedFiguresCase{"NoPoints", RunSeries{}, 3.0, 10.0, 1.0}),
    [](const ::testing::TestParamInfo<StreamedFiguresCase>& info) { return std::string(info.param.name); });

TEST(StudyPlanTest, ACRateIsACurrentOfOneCTimesTheRate)
{
    const StudyKind* rate = FindStudyKind("rate-capability");
    ASSERT_NE(rate, nullptr);
    const auto plans = PlanStudy(*rate, {0.5, 2.0}, 0.85, 1.5, 2.0, 3.0);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].load.FirstLoad().kind, LoadKind::Current);
    EXPECT_DOUBLE_EQ(plans[0].load.FirstLoad().value, 0.425);
    EXPECT_DOUBLE_EQ(plans[1].load.FirstLoad().value, 1.7);
    EXPECT_DOUBLE_EQ(plans[1].DurationSeconds(), 5400.0);
    EXPECT_DOUBLE_EQ(plans[1].stepSeconds, 2.0);
    EXPECT_DOUBLE_EQ(plans[1].cutoffVolts, 3.0);

    const auto watts = PlanStudy(*FindStudyKind("ragone"), {0.5}, 0.85, 1.0, 1.0, 3.0);
    EXPECT_EQ(watts[0].load.FirstLoad().kind, LoadKind::Power);
    EXPECT_DOUBLE_EQ(watts[0].load.FirstLoad().value, 0.5);
    EXPECT_EQ(FindStudyKind("constant-load")->load, LoadKind::Resistance);
    EXPECT_EQ(FindStudyKind("discharge"), nullptr);
}

TEST(StudyPlanTest, ShardsSplitTheRunsByRemainderAndCoverThemOnce)
{
    EXPECT_EQ(ShardRuns(7, 0, 3), (std::vector<std::size_t>{0, 3, 6}));
    EXPECT_EQ(ShardRuns(7, 2, 3), (std::vector<std::size_t>{2, 5}));
    EXPECT_EQ(ShardRuns(2, 3, 4), (std::vector<std::size_t>{}));
    EXPECT_EQ(ShardRuns(4, 0, 1), (std::vector<std::size_t>{0, 1, 2, 3}));
}

namespace {

RunReport Report(RunEnd end, std::string failure = {})
{
    RunReport report;
    report.figures.end = end;
    report.figures.measured = true;
    report.figures.runtimeSeconds = 1800.0;
    report.figures.capacityAh = 0.5;
    report.figures.energyWh = 1.85;
    report.figures.meanVoltage = 3.7;
    report.figures.meanCurrent = 1.0;
    report.figures.meanPower = 3.7;
    report.failure = std::move(failure);
    report.series.time = {0.0, 1.0};
    report.series.voltage = {4.0, 3.9};
    report.series.current = {0.0, 1.0};
    return report;
}

StudyRows Rows(const std::vector<std::size_t>& runs, const std::vector<RunReport>& reports)
{
    StudyRows rows;
    for (const std::size_t run : runs) {
        rows.runs.push_back(run);
        rows.summaryLines.push_back(SummaryLine(run, "constant-current", 0.5 * (run + 1), reports[run]));
    }
    return rows;
}

// A scratch file as a study makes them: unlinked at once.
int ScratchFile(std::string* error)
{
    char name[] = "/tmp/battsim-curves-XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    ::unlink(name);
    return fd;
}

// The reports' points kept as a study keeps them while its runs go on.
class CKeptCurves
{
public:
    explicit CKeptCurves(const std::vector<RunReport>& reports)
        : m_store(reports.size(), ScratchFile)
    {
        for (std::size_t run = 0; run < reports.size(); ++run) {
            m_store.Begin(run);
            m_store.Add(run, reports[run].series);
            m_store.End(run, true);
        }
    }
    const CRunCurveStore& Store() const { return m_store; }

private:
    CRunCurveStore m_store;
};

} // namespace

TEST(StudyFilesTest, SummaryLineHoldsTheFiguresAndQuotesAFailureWithCommas)
{
    EXPECT_EQ(SummaryLine(3, "constant-current", 1.0, Report(RunEnd::Cutoff)),
              "3,constant-current,1,1,3.7,0.5,0.5,1.85,3.7,cutoff");
    EXPECT_EQ(SummaryLine(0, "energy", 2.5, Report(RunEnd::Duration)).substr(0, 9), "0,energy,");
    const std::string failed = SummaryLine(1, "energy", 2.5, Report(RunEnd::Failed, "Error: a, \"b\""));
    EXPECT_EQ(failed.substr(failed.find(",\"failed")), ",\"failed: Error: a, \"\"b\"\"\"");
}

// A run that gave no point has no figure: empty fields, not zeros. A run
// stopped on its way keeps what it delivered up to there, its end saying
// that the figures are partial. The figures are worked out here by hand:
// 1 A for 1800 s at 4 V falling to 3.8 V is 0.5 Ah, 1.95 Wh, 3.9 V mean.
TEST(StudyFilesTest, SummaryLineLeavesUnknownFiguresEmptyAndKeepsAStoppedRunsPartialFigures)
{
    CFigureAccumulator partial(3.0);
    partial.Add(Sampled(1800.0, 60.0, [](double t) { return 4.0 - 0.2 * t / 1800.0; }, [](double) { return 1.0; }));
    RunReport stopped;
    stopped.figures = partial.Figures(3600.0, 60.0);
    stopped.figures.end = RunEnd::Failed;
    stopped.failure = kStoppedFailure;
    stopped.pointCount = partial.Count();

    RunReport notStarted;
    notStarted.failure = kNotStartedFailure;
    RunReport noPoint;
    noPoint.failure = "the simulator wrote no result";
    RunReport noPointMeasured;
    noPointMeasured.figures = CFigureAccumulator(3.0).Figures(3600.0, 60.0);
    noPointMeasured.failure = "the simulator produced no data";

    struct Case
    {
        const RunReport* report;
        const char* line;
    } cases[] = {
        {&stopped, "0,energy,0.75,1,3.9,0.5,0.5,1.95,3.9,stopped"},
        {&notStarted, "0,energy,0.75,,,,,,,not started"},
        {&noPoint, "0,energy,0.75,,,,,,,failed: the simulator wrote no result"},
        {&noPointMeasured, "0,energy,0.75,,,,,,,failed: the simulator produced no data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SummaryLine(0, "energy", 0.75, *c.report), c.line);
        EXPECT_EQ(SummaryEnd(c.line), EndText(*c.report));
    }
}

TEST(StudyFilesTest, OnlyEndsThatSayCutoffOrDurationAreComplete)
{
    struct Case
    {
        const char* end;
        bool cutoff;
        bool complete;
    } cases[] = {
        {"cutoff", true, true},        {"cutoff (cell 2)", true, true},  {"duration", false, true},
        {"stopped", false, false},     {"not started", false, false},    {"failed: stopped", false, false},
        {"failed: cutoff", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EndReachedCutoff(c.end), c.cutoff) << c.end;
        EXPECT_EQ(EndIsComplete(c.end), c.complete) << c.end;
    }
    EXPECT_EQ(SummaryEnd("1,energy,2,,,,,,,\"failed: a, \"\"b\"\"\""), "failed: a, \"b\"");
    EXPECT_EQ(SummaryEnd("1,energy,2"), "");
}

namespace {

// The plan the shards of Rows(...) share: `runs` runs of a constant
// current study at 0.5 A per run number.
ShardPlan PlanOf(std::size_t runs, const std::string& model = "0123456789abcdef")
{
    ShardPlan plan{model, "constant-current", {}, 5.0, 1.0, 3.0};
    for (std::size_t run = 0; run < runs; ++run)
        plan.values.push_back(0.5 * (run + 1));
    return plan;
}

// Shard `shard` of `count` of the study of `reports`, as a shard writes it:
// its plan and its two tables.
void WriteShard(const std::string& folder, std::size_t shard, std::size_t count, const std::vector<RunReport>& reports)
{
    const CKeptCurves curves(reports);
    std::string error;
    ASSERT_TRUE(WriteShardPlan(folder, shard, count, PlanOf(reports.size()), &error)) << error;
    ASSERT_TRUE(WriteStudyFiles(folder, SummaryFileName(shard, count, true), CurvesFileName(shard, count, true),
                                Rows(ShardRuns(reports.size(), shard, count), reports), curves.Store(), &error))
        << error;
}

// Merges the shards in `folder` and puts the tables in place.
bool Merge(const std::string& folder, bool* anyFailed, std::string* error)
{
    MergedStudy merged;
    if (!CollectStudyShards(folder, &merged, error) || !WriteMergedStudy(folder, merged, error))
        return false;
    *anyFailed = merged.anyFailed;
    return true;
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

} // namespace

TEST(StudyFilesTest, MergedShardsEqualTheUnshardedFiles)
{
    CTestDir whole;
    CTestDir sharded;
    const std::vector<RunReport> reports = {Report(RunEnd::Cutoff), Report(RunEnd::Duration), Report(RunEnd::Cutoff),
                                            Report(RunEnd::Cutoff), Report(RunEnd::Duration)};
    const CKeptCurves curves(reports);
    std::string error;
    ASSERT_TRUE(WriteStudyFiles(whole.Path(), "summary.csv", "curves.csv", Rows({0, 1, 2, 3, 4}, reports),
                                curves.Store(), &error));
    for (std::size_t shard = 0; shard < 2; ++shard)
        WriteShard(sharded.Path(), shard, 2, reports);
    bool anyFailed = true;
    ASSERT_TRUE(Merge(sharded.Path(), &anyFailed, &error)) << error;
    EXPECT_FALSE(anyFailed);
    EXPECT_EQ(ReadFile(sharded / "summary.csv"), ReadFile(whole / "summary.csv"));
    EXPECT_EQ(ReadFile(sharded / "curves.csv"), ReadFile(whole / "curves.csv"));
    EXPECT_EQ(ReadFile(whole / "summary.csv").substr(0, std::string(kSummaryHeader).size() + 1),
              std::string(kSummaryHeader) + "\n");
}

// What a private shard holds stays private once merged: each merged table
// has no more permission bits than the shard files it comes from.
TEST(StudyFilesTest, MergedTablesKeepTheModesOfTheirShards)
{
    CTestDir dir;
    const std::vector<RunReport> reports = {Report(RunEnd::Failed, "Error: a private line"), Report(RunEnd::Cutoff)};
    const mode_t previous = ::umask(022);
    for (std::size_t shard = 0; shard < 2; ++shard)
        WriteShard(dir.Path(), shard, 2, reports);
    ::umask(previous);
    ASSERT_EQ(::chmod((dir / SummaryFileName(1, 2, true)).c_str(), 0640), 0);
    ASSERT_EQ(::chmod((dir / SummaryFileName(0, 2, true)).c_str(), 0600), 0);
    WriteFile(dir / "summary.csv", "an earlier study's summary\n");
    ASSERT_EQ(::chmod((dir / "summary.csv").c_str(), 0644), 0);
    bool anyFailed = false;
    std::string error;
    ASSERT_TRUE(Merge(dir.Path(), &anyFailed, &error)) << error;
    EXPECT_TRUE(anyFailed);
    EXPECT_EQ(ModeOf(dir / "summary.csv"), 0600u);
    EXPECT_EQ(ModeOf(dir / "curves.csv"), 0644u);
}

// Shards hold runs that were stopped or never started, in today's form
// (empty figures, "stopped", "not started") or as older studies wrote them
// (zeros, "failed: stopped"): they merge as they are and count as runs
// that did not end; a study of whole runs only (one of them at the cut-off
// of one cell of a pack) counts none.
TEST(StudyFilesTest, MergeReadsStoppedRunsOfEitherFormAndCountsThemAsNotEnded)
{
    struct Case
    {
        const char* name;
        std::string runOne;
        bool anyFailed;
    } cases[] = {
        {"stopped", "1,constant-current,1,0.9,3.6,0.2,0.18,0.66,3.65,stopped", true},
        {"not started", "1,constant-current,1,,,,,,,not started", true},
        {"older form", "1,constant-current,1,0,0,0,0,0,0,failed: stopped", true},
        {"cell of a pack", "1,constant-current,1,1,3.7,0.5,0.5,1.85,3.7,cutoff (cell 2)", false},
    };
    for (const Case& c : cases) {
        CTestDir dir;
        const std::vector<RunReport> reports(3, Report(RunEnd::Cutoff));
        for (std::size_t shard = 0; shard < 2; ++shard)
            WriteShard(dir.Path(), shard, 2, reports);
        const std::string path = dir / SummaryFileName(1, 2, true);
        WriteFile(path, std::string(kSummaryHeader) + "\n" + c.runOne + "\n");
        bool anyFailed = !c.anyFailed;
        std::string error;
        ASSERT_TRUE(Merge(dir.Path(), &anyFailed, &error)) << c.name << ": " << error;
        EXPECT_EQ(anyFailed, c.anyFailed) << c.name;
        EXPECT_NE(ReadFile(dir / "summary.csv").find("\n" + c.runOne + "\n"), std::string::npos) << c.name;
    }
}

TEST(StudyFilesTest, MergeRefusesAMissingShardAndReportsAFailedRun)
{
    CTestDir dir;
    const std::vector<RunReport> reports = {Report(RunEnd::Cutoff), Report(RunEnd::Failed, "Error: x, y"),
                                            Report(RunEnd::Cutoff)};
    WriteShard(dir.Path(), 0, 3, reports);
    WriteShard(dir.Path(), 2, 3, reports);
    bool anyFailed = false;
    std::string error;
    EXPECT_FALSE(Merge(dir.Path(), &anyFailed, &error));
    EXPECT_NE(error.find("shard 1 of 3 is missing"), std::string::npos) << error;
    EXPECT_FALSE(FileExists(dir / "summary.csv"));

    WriteShard(dir.Path(), 1, 3, reports);
    ASSERT_TRUE(Merge(dir.Path(), &anyFailed, &error)) << error;
    EXPECT_TRUE(anyFailed);
}

// Shards that are not one study, or files that are not shards to be read,
// are refused with the reason before anything is read to the end or
// written: each case spoils one thing of a sound two-shard study of five
// runs (shard 0 holds runs 0, 2 and 4; shard 1 runs 1 and 3).
struct SpoiltShardCase
{
    const char* name;
    std::function<void(const CTestDir&)> spoil;
    const char* words;
};

class MergeRefusal : public ::testing::TestWithParam<SpoiltShardCase>
{
};

namespace {

std::string SummaryOf(std::size_t shard)
{
    return SummaryFileName(shard, 2, true);
}

// The summary shard with its line for `run` replaced by `line` (or removed
// when `line` is empty), or `line` added when no line is for `run`.
void EditSummaryLine(const CTestDir& dir, std::size_t shard, std::size_t run, const std::string& line)
{
    const std::string path = dir / SummaryOf(shard);
    std::string text = ReadFile(path);
    const std::string opening = "\n" + std::to_string(run) + ",";
    const std::size_t at = text.find(opening);
    if (at == std::string::npos) {
        text += line + "\n";
    } else {
        const std::size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at, line.empty() ? std::string() : line + "\n");
    }
    WriteFile(path, text);
}

const std::string kRunTwoLine = "2,constant-current,1.5,1,3.7,0.5,0.5,1.85,3.7,cutoff";

} // namespace

TEST_P(MergeRefusal, SaysWhyAndMergesNothing)
{
    CTestDir dir;
    const std::vector<RunReport> reports(5, Report(RunEnd::Cutoff));
    for (std::size_t shard = 0; shard < 2; ++shard)
        WriteShard(dir.Path(), shard, 2, reports);
    GetParam().spoil(dir);
    MergedStudy merged;
    std::string error;
    EXPECT_FALSE(CollectStudyShards(dir.Path(), &merged, &error));
    EXPECT_NE(error.find(GetParam().words), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Shards, MergeRefusal,
    ::testing::Values(
        SpoiltShardCase{"FifoInPlaceOfAShard",
                        [](const CTestDir& dir) {
                            std::filesystem::remove(dir / CurvesFileName(1, 2, true));
                            ASSERT_EQ(::mkfifo((dir / CurvesFileName(1, 2, true)).c_str(), 0600), 0);
                        },
                        "is not a regular file"},
        SpoiltShardCase{"LinkToAnEndlessDevice",
                        [](const CTestDir& dir) {
                            std::filesystem::remove(dir / SummaryOf(1));
                            std::filesystem::create_symlink("/dev/zero", dir / SummaryOf(1));
                        },
                        "is not a regular file"},
        SpoiltShardCase{"ANumberNoSplitHas",
                        [](const CTestDir& dir) {
                            WriteFile(dir / "specific.shard-0-of-99999999999999999999.csv", "run\n");
                        },
                        "is no shard of a study"},
        SpoiltShardCase{"ARunTwice", [](const CTestDir& dir) { EditSummaryLine(dir, 0, 99, kRunTwoLine); },
                        "holds run 2 twice"},
        SpoiltShardCase{"TheLastRowMissing", [](const CTestDir& dir) { EditSummaryLine(dir, 0, 4, ""); },
                        "run 4 is missing"},
        SpoiltShardCase{"AnotherKind",
                        [](const CTestDir& dir) {
                            EditSummaryLine(dir, 1, 3, "3,energy,2,1,3.7,0.5,0.5,1.85,3.7,cutoff");
                        },
                        "of the kind 'energy'"},
        SpoiltShardCase{"ANegativeRun",
                        [](const CTestDir& dir) {
                            EditSummaryLine(dir, 1, 3, "-1,constant-current,2,1,3.7,0.5,0.5,1.85,3.7,cutoff");
                        },
                        "does not begin with a run number"},
        SpoiltShardCase{"ARunInAnotherShardsFile", [](const CTestDir& dir) { EditSummaryLine(dir, 1, 99, kRunTwoLine); },
                        "holds run 2, which belongs to shard 0 of 2"},
        SpoiltShardCase{"AValueTheStudyHasNot",
                        [](const CTestDir& dir) {
                            EditSummaryLine(dir, 1, 3, "3,constant-current,7,1,3.7,0.5,0.5,1.85,3.7,cutoff");
                        },
                        "at the value 7, but the study's plan gives it 2"},
        SpoiltShardCase{"AShardOfAStudyWithOtherValues",
                        [](const CTestDir& dir) {
                            std::string error;
                            ASSERT_TRUE(WriteShardPlan(dir.Path(), 1, 2, PlanOf(6), &error)) << error;
                        },
                        "are not of one study"},
        SpoiltShardCase{"AShardOfAnotherModel",
                        [](const CTestDir& dir) {
                            std::string error;
                            ASSERT_TRUE(WriteShardPlan(dir.Path(), 1, 2, PlanOf(5, "fedcba9876543210"), &error))
                                << error;
                        },
                        "are not of one study"},
        SpoiltShardCase{"AShardWithoutItsPlan",
                        [](const CTestDir& dir) { std::filesystem::remove(dir / PlanFileName(1, 2)); },
                        "the plan of shard 1 of 2 could not be read"}),
    [](const ::testing::TestParamInfo<SpoiltShardCase>& info) { return std::string(info.param.name); });
