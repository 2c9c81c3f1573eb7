// The study engine's arithmetic and files: the cut-off crossing, charge and
// energy from the measured current, the simulator's columns, the study's
// plan and shards, the summary lines and the merge of shard files.
#include "RunFigures.h"
#include "StudyFiles.h"
#include "StudyPlan.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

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

TEST(StudyPlanTest, ACRateIsACurrentOfOneCTimesTheRate)
{
    const StudyKind* rate = FindStudyKind("rate-capability");
    ASSERT_NE(rate, nullptr);
    const auto plans = PlanStudy(*rate, {0.5, 2.0}, 0.85, 1.5, 2.0, 3.0);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0].load.kind, LoadKind::Current);
    EXPECT_DOUBLE_EQ(plans[0].load.value, 0.425);
    EXPECT_DOUBLE_EQ(plans[1].load.value, 1.7);
    EXPECT_DOUBLE_EQ(plans[1].durationSeconds, 5400.0);
    EXPECT_DOUBLE_EQ(plans[1].stepSeconds, 2.0);
    EXPECT_DOUBLE_EQ(plans[1].cutoffVolts, 3.0);

    const auto watts = PlanStudy(*FindStudyKind("ragone"), {0.5}, 0.85, 1.0, 1.0, 3.0);
    EXPECT_EQ(watts[0].load.kind, LoadKind::Power);
    EXPECT_DOUBLE_EQ(watts[0].load.value, 0.5);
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
        rows.curveText.push_back(CurveLines(run, reports[run].series));
    }
    return rows;
}

} // namespace

TEST(StudyFilesTest, SummaryLineHoldsTheFiguresAndQuotesAFailureWithCommas)
{
    EXPECT_EQ(SummaryLine(3, "constant-current", 1.0, Report(RunEnd::Cutoff)),
              "3,constant-current,1,1,3.7,0.5,0.5,1.85,3.7,cutoff");
    EXPECT_EQ(SummaryLine(0, "energy", 2.5, Report(RunEnd::Duration)).substr(0, 9), "0,energy,");
    const std::string failed = SummaryLine(1, "energy", 2.5, Report(RunEnd::Failed, "Error: a, \"b\""));
    EXPECT_EQ(failed.substr(failed.find(",\"failed")), ",\"failed: Error: a, \"\"b\"\"\"");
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
    std::string error;
    ASSERT_TRUE(WriteShardPlan(folder, shard, count, PlanOf(reports.size()), &error)) << error;
    ASSERT_TRUE(WriteStudyFiles(folder, SummaryFileName(shard, count, true), CurvesFileName(shard, count, true),
                                Rows(ShardRuns(reports.size(), shard, count), reports), &error))
        << error;
}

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
    std::string error;
    ASSERT_TRUE(WriteStudyFiles(whole.Path(), "summary.csv", "curves.csv", Rows({0, 1, 2, 3, 4}, reports), &error));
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
