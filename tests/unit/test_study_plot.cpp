// The study's SVG plots: round ticks, one line per run in the frame, log
// axes that leave out what they cannot show, and the derived plot of the
// kinds that have one.
#include "StudyFiles.h"
#include "StudyPlot.h"
#include "StudySpecific.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

using namespace battsim;

namespace {

// Every polyline's points as (x, y) pairs. (Found by hand: std::regex
// recurses per character and overflows the stack on a long points list.)
std::vector<std::vector<std::pair<double, double>>> Polylines(const std::string& svg)
{
    std::vector<std::vector<std::pair<double, double>>> lines;
    const std::string open = "<polyline class=\"line\"";
    const std::string attribute = " points=\"";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        const std::size_t begin = svg.find(attribute, at) + attribute.size();
        const std::size_t end = svg.find('"', begin);
        std::vector<std::pair<double, double>> points;
        std::istringstream each(svg.substr(begin, end - begin));
        std::string pair;
        while (each >> pair) {
            const auto comma = pair.find(',');
            points.emplace_back(std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1)));
        }
        lines.push_back(points);
    }
    return lines;
}

} // namespace

struct TickCase
{
    double lo;
    double hi;
    std::vector<double> expected;
};

class LinearTicksTest : public ::testing::TestWithParam<TickCase> {};

TEST_P(LinearTicksTest, AreRoundValuesCoveringTheRange)
{
    const TickCase& c = GetParam();
    const std::vector<double> ticks = LinearTicks(c.lo, c.hi, 6);
    ASSERT_EQ(ticks.size(), c.expected.size());
    for (std::size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(ticks[i], c.expected[i], 1e-12) << i;
}

INSTANTIATE_TEST_SUITE_P(Ranges, LinearTicksTest,
                         ::testing::Values(TickCase{0.0, 5.0, {0, 1, 2, 3, 4, 5}},
                                           TickCase{2.95, 4.12, {2.8, 3.0, 3.2, 3.4, 3.6, 3.8, 4.0, 4.2}},
                                           TickCase{0.81, 0.8362, {0.81, 0.815, 0.82, 0.825, 0.83, 0.835, 0.84}},
                                           TickCase{-3.0, 7.0, {-4, -2, 0, 2, 4, 6, 8}}));

TEST(PlotSvgTest, EachLineStaysInTheFrameWithItsEndsAtTheAxesLimits)
{
    PlotLine up{"up", {0.0, 1.0, 2.0}, {3.0, 3.5, 4.0}};
    PlotLine down{"down & <out>", {0.0, 2.0}, {4.0, 3.0}};
    const std::string svg = PlotSvg({"t", "x", "y"}, {up, down});
    const auto lines = Polylines(svg);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0].size(), 3u);
    // The frame: x from 70 to 600, y from 40 to 440 (the top is the highest value).
    EXPECT_DOUBLE_EQ(lines[0][0].first, 70.0);
    EXPECT_DOUBLE_EQ(lines[0][2].first, 600.0);
    EXPECT_DOUBLE_EQ(lines[0][0].second, 440.0);
    EXPECT_DOUBLE_EQ(lines[0][2].second, 40.0);
    // Half way in x and in y.
    EXPECT_DOUBLE_EQ(lines[0][1].first, 335.0);
    EXPECT_DOUBLE_EQ(lines[0][1].second, 240.0);
    EXPECT_NE(svg.find("down &amp; &lt;out&gt;"), std::string::npos);
    EXPECT_EQ(svg.find("<out>"), std::string::npos);
}

TEST(PlotSvgTest, ALogAxisLeavesOutWhatItCannotShowAndALongLineIsThinnedToItsEnd)
{
    PlotLine line{"l", {-1.0, 0.0, 1.0, 10.0, 100.0}, {1.0, 1.0, 1.0, 10.0, std::nan("")}};
    PlotAxes axes{"t", "x", "y", true, true};
    const auto points = Polylines(PlotSvg(axes, {line})).at(0);
    ASSERT_EQ(points.size(), 2u);
    // Decades 1 to 10 on both axes fill the frame.
    EXPECT_DOUBLE_EQ(points[0].first, 70.0);
    EXPECT_DOUBLE_EQ(points[1].first, 600.0);
    EXPECT_DOUBLE_EQ(points[1].second, 40.0);

    PlotLine longLine{"long", {}, {}};
    for (int i = 0; i <= 18000; ++i) {
        longLine.x.push_back(i);
        longLine.y.push_back(4.0 - i * 1e-4);
    }
    const auto thinned = Polylines(PlotSvg({"t", "x", "y"}, {longLine})).at(0);
    EXPECT_LE(thinned.size(), 2001u);
    EXPECT_GE(thinned.size(), 1000u);
    // The run's last point is kept: 18000 s on an axis that goes to 20000.
    EXPECT_DOUBLE_EQ(thinned.back().first, 70.0 + 530.0 * 0.9);
}

namespace {

void WriteTables(const std::string& folder, const std::string& kind, const std::string& extraRow = {})
{
    WriteFile(folder + "/summary.csv",
              std::string(kSummaryHeader) + "\n0," + kind + ",0.5,0.425,1.6,1.9,0.832,3.1,3.7,cutoff\n1," + kind
                  + ",2,1.7,6.0,0.48,0.812,2.9,3.5,cutoff\n" + extraRow);
    WriteFile(folder + "/curves.csv", std::string(kCurvesHeader) + "\n0,0,4.1,0\n0,3600,3.8,0.4\n0,7000,3,0.4\n"
                                                                    "1,0,4.1,0\n1,1700,3,1.7\n");
}

} // namespace

TEST(StudyPlotsTest, TheOverlayHasALinePerRunAndTheDerivedPlotAPointPerFinishedRun)
{
    CTestDir dir;
    WriteTables(dir.Path(), "ragone", "2,ragone,9,3,9,0.01,0.03,0.09,3,\"failed: Error: x, y\"\n");
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    const std::string overlay = ReadFile(dir / "plot.svg");
    const auto lines = Polylines(overlay);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 3u);
    EXPECT_EQ(lines[1].size(), 2u);
    EXPECT_TRUE(lines[2].empty()); // the failed run wrote no points
    EXPECT_NE(overlay.find("run 1: 2 W"), std::string::npos);

    const std::string derived = ReadFile(dir / "derived.svg");
    EXPECT_NE(derived.find("Ragone plot"), std::string::npos);
    const auto derivedLines = Polylines(derived);
    ASSERT_EQ(derivedLines.size(), 1u);
    // Two finished runs, at 1.6 W and 6 W, in order of power.
    ASSERT_EQ(derivedLines[0].size(), 2u);
    EXPECT_LT(derivedLines[0][0].first, derivedLines[0][1].first);
}

TEST(StudyPlotsTest, OnlyRateCapabilityEnergyAndRagoneHaveADerivedPlot)
{
    for (const char* kind : {"constant-current", "constant-power", "constant-load"}) {
        CTestDir dir;
        WriteTables(dir.Path(), kind);
        std::string error;
        ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
        EXPECT_TRUE(FileExists(dir / "plot.svg")) << kind;
        EXPECT_FALSE(FileExists(dir / "derived.svg")) << kind;
    }
    CTestDir rate;
    WriteTables(rate.Path(), "rate-capability");
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(rate.Path(), &error)) << error;
    EXPECT_NE(ReadFile(rate / "derived.svg").find("Capacity against C-rate"), std::string::npos);

    CTestDir empty;
    EXPECT_FALSE(WriteStudyPlots(empty.Path(), &error));
}

TEST(StudyPlotsTest, AKindWithoutADerivedPlotRemovesAnEarlierStudysOne)
{
    CTestDir dir;
    WriteFile(dir / "derived.svg", "<svg/>");
    WriteTables(dir.Path(), "constant-load");
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    EXPECT_FALSE(FileExists(dir / "derived.svg"));
}

// Figures per kilogram: a cell of 16.5 g.
namespace {

constexpr double kMassKg = 0.0165;

std::string SpecificTable()
{
    std::string text = std::string(kSpecificHeader) + "\n";
    // Power and energy of the three rows WriteTables writes (the third failed).
    const double figures[3][2] = {{1.6, 3.1}, {6.0, 2.9}, {9.0, 0.09}};
    for (int run = 0; run < 3; ++run) {
        char line[128];
        std::snprintf(line, sizeof line, "%d,%g,%.10g,%.10g\n", run, kMassKg, figures[run][0] / kMassKg,
                      figures[run][1] / kMassKg);
        text += line;
    }
    return text;
}

} // namespace

TEST(StudyPlotsTest, ARagoneStudyWithAMassIsPlottedPerKilogram)
{
    CTestDir dir;
    WriteTables(dir.Path(), "ragone", "2,ragone,9,3,9,0.01,0.03,0.09,3,\"failed: Error: x, y\"\n");
    WriteFile(dir / "specific.csv", SpecificTable());
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    const std::string derived = ReadFile(dir / "derived.svg");
    EXPECT_NE(derived.find("Ragone plot (per kilogram)"), std::string::npos);
    EXPECT_NE(derived.find("Specific power, W/kg"), std::string::npos);
    EXPECT_NE(derived.find("Specific energy, Wh/kg"), std::string::npos);
    const auto points = Polylines(derived).at(0);
    // The failed run is left out; the others sit at their W/kg and Wh/kg on
    // axes of decades 10 to 1000 (x) and 100 to 1000 (y), whose limits sit
    // 3 % of the frame inside its edges (the plot has markers).
    ASSERT_EQ(points.size(), 2u);
    const auto x = [](double wPerKg) { return 70.0 + (0.03 + 0.94 * (std::log10(wPerKg) - 1.0) / 2.0) * 530.0; };
    const auto y = [](double whPerKg) { return 40.0 + (1.0 - 0.03 - 0.94 * (std::log10(whPerKg) - 2.0)) * 400.0; };
    EXPECT_NEAR(points[0].first, x(1.6 / kMassKg), 1e-3);
    EXPECT_NEAR(points[0].second, y(3.1 / kMassKg), 1e-3);
    EXPECT_NEAR(points[1].first, x(6.0 / kMassKg), 1e-3);
    EXPECT_NEAR(points[1].second, y(2.9 / kMassKg), 1e-3);
}

TEST(StudyPlotsTest, OnlyTheRagonePlotGoesPerKilogram)
{
    CTestDir dir;
    WriteTables(dir.Path(), "energy");
    WriteFile(dir / "specific.csv", SpecificTable());
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    const std::string derived = ReadFile(dir / "derived.svg");
    EXPECT_NE(derived.find("Energy against power"), std::string::npos);
    EXPECT_EQ(derived.find("W/kg"), std::string::npos);
}

TEST(StudySpecificTest, ALineDividesTheMeanPowerAndTheEnergyByTheMass)
{
    RunReport report;
    report.figures.meanPower = 3.2;
    report.figures.energyWh = 3.0;
    report.figures.capacityAh = 0.8;
    EXPECT_EQ(SpecificLine(4, 0.016, report), "4,0.016,200,187.5");
    EXPECT_EQ(SpecificFileName(1, 3, true), "specific.shard-1-of-3.csv");
    EXPECT_EQ(SpecificFileName(0, 1, false), "specific.csv");
}

struct SpecificMergeCase
{
    const char* name;
    std::map<std::string, std::string> files; // name -> lines after the header
    bool merged;
    const char* expected; // specific.csv's lines after the header; nullptr: no file
};

class SpecificMergeTest : public ::testing::TestWithParam<SpecificMergeCase> {};

TEST_P(SpecificMergeTest, CombinesTheShardsInRunOrder)
{
    const SpecificMergeCase& c = GetParam();
    CTestDir dir;
    for (const auto& [name, body] : c.files)
        WriteFile(dir / name, std::string(kSpecificHeader) + "\n" + body);
    std::string error;
    EXPECT_EQ(MergeSpecificShards(dir.Path(), &error), c.merged) << error;
    if (!c.merged) {
        EXPECT_FALSE(error.empty());
    }
    if (c.expected) {
        EXPECT_EQ(ReadFile(dir / "specific.csv"), std::string(kSpecificHeader) + "\n" + c.expected);
    } else if (c.merged) {
        EXPECT_FALSE(FileExists(dir / "specific.csv"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shards, SpecificMergeTest,
    ::testing::Values(
        SpecificMergeCase{"TwoShards",
                          {{"specific.shard-0-of-2.csv", "0,0.02,10,5\n2,0.02,30,4\n"},
                           {"specific.shard-1-of-2.csv", "1,0.02,20,4.5\n3,0.02,40,3\n"}},
                          true,
                          "0,0.02,10,5\n1,0.02,20,4.5\n2,0.02,30,4\n3,0.02,40,3\n"},
        // A study without MASS: an earlier study's figures go.
        SpecificMergeCase{"NoneRemovesAnEarlierFile", {{"specific.csv", "0,1,1,1\n"}}, true, nullptr},
        SpecificMergeCase{"AShardMissing", {{"specific.shard-0-of-2.csv", "0,0.02,10,5\n"}}, false, nullptr},
        SpecificMergeCase{"TwoSplits",
                          {{"specific.shard-0-of-1.csv", "0,0.02,10,5\n"},
                           {"specific.shard-0-of-2.csv", "0,0.02,10,5\n"},
                           {"specific.shard-1-of-2.csv", "1,0.02,10,5\n"}},
                          false,
                          nullptr},
        SpecificMergeCase{"NotATable", {{"specific.shard-0-of-1.csv", "x,y\n"}}, false, nullptr}),
    [](const ::testing::TestParamInfo<SpecificMergeCase>& info) { return std::string(info.param.name); });
