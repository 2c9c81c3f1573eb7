// The study's SVG plots: round ticks, one line per run in the frame, log
// axes that leave out what they cannot show, and the derived plot of the
// kinds that have one.
#include "StudyFiles.h"
#include "StudyPlot.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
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
    PlotAxes axes{"t", "x", "y", true, true, false};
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
