// The study's SVG plots: round ticks, one line per run in the frame, log
// axes that leave out what they cannot show, and the derived plot of the
// kinds that have one.
#include "StudyFileSet.h"
#include "StudyFiles.h"
#include "StudyLegend.h"
#include "StudyPlot.h"
#include "StudySpecific.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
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

// The value of attribute `name` in the element that starts at `at`.
double Attribute(const std::string& svg, std::size_t at, const std::string& name)
{
    const std::string key = " " + name + "=\"";
    const std::size_t begin = svg.find(key, at) + key.size();
    return std::stod(svg.substr(begin, svg.find('"', begin) - begin));
}

struct Marker
{
    double x;
    double y;
    bool open;
    std::string colour; // fill of a dot, stroke of a ring
};

// The data markers (not the legend's keys), in the order drawn.
std::vector<Marker> Markers(const std::string& svg)
{
    std::vector<Marker> markers;
    const std::string open = "<circle class=\"marker";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        const bool ring = svg.compare(at + open.size(), 6, " open\"") == 0;
        const std::string key = ring ? " stroke=\"" : " fill=\"";
        const std::size_t begin = svg.find(key, at) + key.size();
        const std::string colour = svg.substr(begin, svg.find('"', begin) - begin);
        markers.push_back({Attribute(svg, at, "cx"), Attribute(svg, at, "cy"), ring, colour});
    }
    return markers;
}

struct LegendLine
{
    double y;
    std::string text;
};

// The legend's lines of text, top to bottom.
std::vector<LegendLine> LegendLines(const std::string& svg)
{
    std::vector<LegendLine> lines;
    const std::string open = "<text class=\"legend\"";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        const std::size_t begin = svg.find('>', at) + 1;
        lines.push_back({Attribute(svg, at, "y"), svg.substr(begin, svg.find('<', begin) - begin)});
    }
    return lines;
}

// The legend's lines joined by spaces: its entries as one text.
std::string LegendText(const std::string& svg)
{
    std::string text;
    for (const LegendLine& line : LegendLines(svg))
        text += (text.empty() ? "" : " ") + line.text;
    return text;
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

struct LabelCase
{
    const char* name;
    std::vector<double> ys;
    double leastSpan; // of the labelled range
};

class TickLabelTest : public ::testing::TestWithParam<LabelCase> {};

// The y axis's labels: distinct, evenly spaced round values around the data
// (a label with too few digits repeats its neighbour), over no less than
// the least span that tells a curve from noise.
TEST_P(TickLabelTest, ReadAsDistinctEvenlySpacedValuesAroundTheData)
{
    const LabelCase& c = GetParam();
    std::vector<double> xs;
    for (std::size_t i = 0; i < c.ys.size(); ++i)
        xs.push_back(static_cast<double>(i));
    const std::string svg = PlotSvg({"t", "x", "y"}, {{"l", xs, c.ys}});
    std::vector<std::string> labels;
    const std::string open = "text-anchor=\"end\">";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        const std::size_t begin = at + open.size();
        labels.push_back(svg.substr(begin, svg.find('<', begin) - begin));
    }
    ASSERT_GE(labels.size(), 3u);
    std::vector<double> values;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        values.push_back(std::stod(labels[i]));
        if (i > 0) {
            EXPECT_NE(labels[i], labels[i - 1]) << i;
        }
    }
    const double step = values[1] - values[0];
    EXPECT_GT(step, 0.0);
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_NEAR(values[i] - values[i - 1], step, step * 1e-6) << labels[i];
    const auto [lo, hi] = std::minmax_element(c.ys.begin(), c.ys.end());
    EXPECT_LE(values.front(), *lo);
    EXPECT_GE(values.back(), *hi);
    EXPECT_GE(values.back() - values.front(), c.leastSpan * (1.0 - 1e-9));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, TickLabelTest,
    ::testing::Values(
        // A cell at rest behind 100 kilohm: 20 microvolts of drift.
        LabelCase{"MicrovoltDrift", {4.102905, 4.10289, 4.102885}, 4.102905e-3},
        LabelCase{"Millivolts", {3.7012, 3.7044, 3.7031}, 0.0},
        LabelCase{"Discharge", {4.1, 3.6, 2.95}, 0.0},
        LabelCase{"OneValue", {0.8322, 0.8322}, 0.05 * 0.8322},
        LabelCase{"AllZero", {0.0, 0.0}, 1.0},
        LabelCase{"LargeValues", {1.2e7, 1.20003e7, 1.20001e7}, 1.2e4},
        LabelCase{"TinyValues", {2.0e-7, 2.6e-7, 3.1e-7}, 0.0}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST(PlotSvgTest, MarkersStayInsideTheFrameAndAnUnjoinedLineDrawsOnlyItsMarkers)
{
    PlotLine dots{"dots", {0.0, 10.0}, {0.0, 10.0}, true, PlotMarker::Filled};
    // Second in the list, in the first line's colour.
    PlotLine rings{"rings", {5.0}, {2.0}, false, PlotMarker::Open, 0};
    const std::string svg = PlotSvg({"t", "x", "y"}, {dots, rings});
    const auto lines = Polylines(svg);
    ASSERT_EQ(lines.size(), 1u);
    const auto markers = Markers(svg);
    ASSERT_EQ(markers.size(), 3u);
    // The axes' limits sit 3 % of the frame (x 70 to 600, y 40 to 440) inside it.
    EXPECT_DOUBLE_EQ(markers[0].x, 70.0 + 0.03 * 530.0);
    EXPECT_DOUBLE_EQ(markers[0].y, 440.0 - 0.03 * 400.0);
    EXPECT_DOUBLE_EQ(markers[1].x, 600.0 - 0.03 * 530.0);
    EXPECT_DOUBLE_EQ(markers[1].y, 40.0 + 0.03 * 400.0);
    EXPECT_DOUBLE_EQ(lines[0].front().first, markers[0].x);
    EXPECT_FALSE(markers[0].open);
    EXPECT_TRUE(markers[2].open);
    EXPECT_DOUBLE_EQ(markers[2].x, 335.0);
    EXPECT_EQ(markers[0].colour, "#1f77b4");
    EXPECT_EQ(markers[2].colour, "#1f77b4");
    // Without its own colour the second line takes the second one.
    rings.colour = -1;
    EXPECT_EQ(Markers(PlotSvg({"t", "x", "y"}, {dots, rings})).at(2).colour, "#d62728");
}

TEST(PlotSvgTest, ALongLegendTextIsWrappedAtSpacesAndLineBreaks)
{
    PlotLine first{"Ended at the duration, not at the cut-off\n(a lower bound)", {1.0}, {1.0}};
    PlotLine second{"second & <last>", {2.0}, {2.0}};
    const auto legend = LegendLines(PlotSvg({"t", "x", "y"}, {first, second}));
    ASSERT_EQ(legend.size(), 4u);
    EXPECT_EQ(legend[0].text, "Ended at the duration,");
    EXPECT_EQ(legend[1].text, "not at the cut-off");
    EXPECT_EQ(legend[2].text, "(a lower bound)");
    EXPECT_EQ(legend[3].text, "second &amp; &lt;last&gt;");
    for (std::size_t i = 1; i < legend.size(); ++i)
        EXPECT_GT(legend[i].y, legend[i - 1].y) << i;
    // The entries are further apart than the lines of one entry.
    EXPECT_GT(legend[3].y - legend[2].y, legend[1].y - legend[0].y);
}

TEST(PlotSvgTest, AFrameWithoutAPointShowsItsNote)
{
    PlotAxes axes{"t", "x", "y", true, true, "Nothing & more"};
    const PlotLine negative{"n", {1.0, 2.0}, {-1.0, 0.0}};
    EXPECT_NE(PlotSvg(axes, {}).find(">Nothing &amp; more<"), std::string::npos);
    EXPECT_NE(PlotSvg(axes, {negative}).find(">Nothing &amp; more<"), std::string::npos);
    const PlotLine shown{"s", {1.0, 2.0}, {1.0, 2.0}};
    EXPECT_EQ(PlotSvg(axes, {negative, shown}).find("Nothing"), std::string::npos);
}

TEST(PlotSvgTest, LinesThatShareAColourAreDashedOrDotted)
{
    std::vector<PlotLine> lines;
    for (int k = 0; k < 30; ++k)
        lines.push_back({"run " + std::to_string(k), {0.0, 1.0}, {4.0, 3.0 + 0.01 * k}});
    const std::string svg = PlotSvg({"t", "x", "y"}, lines);
    // Each polyline's colour and dash pattern.
    std::vector<std::string> looks;
    const std::string open = "<polyline class=\"line\"";
    for (std::size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
        const std::size_t end = svg.find(" points=", at);
        looks.push_back(svg.substr(at, end - at));
    }
    ASSERT_EQ(looks.size(), 30u);
    for (std::size_t i = 0; i < looks.size(); ++i) {
        for (std::size_t j = i + 1; j < looks.size(); ++j)
            EXPECT_NE(looks[i], looks[j]) << i << " and " << j;
    }
    EXPECT_EQ(looks[0].find("dasharray"), std::string::npos);
}

struct LegendFitCase
{
    std::size_t lines;
    bool all; // every entry shown
};

class LegendFitTest : public ::testing::TestWithParam<LegendFitCase> {};

TEST_P(LegendFitTest, EntriesBelowThePictureAreCountedInstead)
{
    const LegendFitCase& c = GetParam();
    std::vector<PlotLine> lines;
    for (std::size_t k = 0; k < c.lines; ++k)
        lines.push_back({"run " + std::to_string(k), {0.0, 1.0}, {4.0, 3.0}});
    const std::string svg = PlotSvg({"t", "x", "y"}, lines);
    const auto legend = LegendLines(svg);
    for (const LegendLine& line : legend)
        EXPECT_LE(line.y, 500.0 - 6.0) << line.text;
    const std::size_t more = svg.find("... and ");
    if (c.all) {
        EXPECT_EQ(legend.size(), c.lines);
        EXPECT_EQ(more, std::string::npos);
        return;
    }
    ASSERT_NE(more, std::string::npos);
    const std::size_t hidden = std::stoul(svg.substr(more + 8));
    EXPECT_EQ(legend.size() + hidden, c.lines);
    EXPECT_EQ(legend.back().text, "run " + std::to_string(legend.size() - 1));
    // The count sits below the last entry shown, inside the picture.
    const std::size_t countAt = svg.rfind("<text", more);
    EXPECT_GT(Attribute(svg, countAt, "y"), legend.back().y);
    EXPECT_LE(Attribute(svg, countAt, "y"), 500.0 - 6.0);
    EXPECT_GE(legend.size(), 15u); // the room is used
}

INSTANTIATE_TEST_SUITE_P(Counts, LegendFitTest,
                         ::testing::Values(LegendFitCase{1, true}, LegendFitCase{25, true}, LegendFitCase{26, false},
                                           LegendFitCase{40, false}),
                         [](const ::testing::TestParamInfo<LegendFitCase>& info) {
                             return std::to_string(info.param.lines) + "Lines";
                         });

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
    // The failed run's legend entry says so; the others do not.
    EXPECT_NE(overlay.find("run 2: 9 W (failed)"), std::string::npos);
    EXPECT_EQ(overlay.find("run 1: 2 W (failed)"), std::string::npos);

    const std::string derived = ReadFile(dir / "derived.svg");
    EXPECT_NE(derived.find("Ragone plot"), std::string::npos);
    const auto derivedLines = Polylines(derived);
    ASSERT_EQ(derivedLines.size(), 1u);
    // Two finished runs, at 1.6 W and 6 W, in order of power.
    ASSERT_EQ(derivedLines[0].size(), 2u);
    EXPECT_LT(derivedLines[0][0].first, derivedLines[0][1].first);
}

// A stopped run's curve up to the stop is drawn, and its legend entry says
// it was stopped; a run that never started has no curve and says so.
TEST(StudyPlotsTest, TheOverlayNamesStoppedAndNeverStartedRuns)
{
    CTestDir dir;
    WriteFile(dir / "summary.csv", std::string(kSummaryHeader)
                                       + "\n0,energy,2,0.5,2,0.2,0.1,0.4,3.9,stopped\n1,energy,4,,,,,,,not started\n");
    WriteFile(dir / "curves.csv", std::string(kCurvesHeader) + "\n0,0,4.1,0.5\n0,720,3.9,0.5\n");
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    const std::string overlay = ReadFile(dir / "plot.svg");
    const auto lines = Polylines(overlay);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 2u);
    EXPECT_TRUE(lines[1].empty());
    EXPECT_NE(overlay.find("run 0: 2 W (stopped)"), std::string::npos);
    EXPECT_NE(overlay.find("run 1: 4 W (not started)"), std::string::npos);
    // Neither reached the cut-off or the duration: the derived plot says so.
    const std::string derived = ReadFile(dir / "derived.svg");
    EXPECT_TRUE(Markers(derived).empty());
    EXPECT_NE(derived.find(">No run reached the cut-off or the duration: no figure to plot<"), std::string::npos);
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
    EXPECT_NE(ReadFile(rate / "derived.svg").find("Capacity and energy against C-rate"), std::string::npos);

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

// Power and energy of the three rows WriteTables writes (the third failed)
// unless given.
std::string SpecificTable(const std::vector<std::pair<double, double>>& figures = {{1.6, 3.1}, {6.0, 2.9}, {9.0, 0.09}})
{
    std::string text = std::string(kSpecificHeader) + "\n";
    for (std::size_t run = 0; run < figures.size(); ++run) {
        char line[128];
        std::snprintf(line, sizeof line, "%zu,%g,%.10g,%.10g\n", run, kMassKg, figures[run].first / kMassKg,
                      figures[run].second / kMassKg);
        text += line;
    }
    return text;
}

} // namespace

namespace {

// The tick labels of one kind ("middle": x, "end": left, class "right":
// right-hand axis), in the order drawn.
std::vector<std::string> TickLabels(const std::string& svg, const std::string& opening)
{
    std::vector<std::string> labels;
    for (std::size_t at = svg.find(opening); at != std::string::npos; at = svg.find(opening, at + 1)) {
        const std::size_t begin = svg.find('>', at) + 1;
        labels.push_back(svg.substr(begin, svg.find('<', begin) - begin));
    }
    return labels;
}

} // namespace

// The rate capability plot as the study window draws it: capacity on the
// left, energy on the right, both against C-rate on axes read from zero,
// the model named in the title.
TEST(StudyPlotsTest, RateCapabilityDrawsCapacityAndEnergyFromZeroNamingTheModel)
{
    CTestDir dir;
    WriteTables(dir.Path(), "rate-capability");
    CStudyFileSet files;
    std::string error;
    ASSERT_TRUE(files.Open(dir.Path(), CStudyFileSet::Folder::Existing, &error)) << error;
    StudyPlots plots;
    // The tables are the set's new files.
    ASSERT_TRUE(files.AddWhole("summary.csv", ReadFile(dir / "summary.csv"), &error)) << error;
    ASSERT_TRUE(files.AddWhole("curves.csv", ReadFile(dir / "curves.csv"), &error)) << error;
    ASSERT_TRUE(AddStudyPlots(files, &plots, &error, "Cell A")) << error;
    const std::string& svg = plots.derived;
    EXPECT_NE(svg.find(">Capacity and energy against C-rate: Cell A<"), std::string::npos);
    EXPECT_NE(plots.plot.find(">Battery voltage: Cell A (rate-capability)<"), std::string::npos);
    EXPECT_NE(svg.find(">Energy delivered, Wh<"), std::string::npos);

    const std::vector<std::string> xTicks = TickLabels(svg, "text-anchor=\"middle\">");
    const std::vector<std::string> leftTicks = TickLabels(svg, "text-anchor=\"end\">");
    const std::vector<std::string> rightTicks = TickLabels(svg, "<text class=\"right\"");
    ASSERT_FALSE(xTicks.empty());
    ASSERT_FALSE(leftTicks.empty());
    ASSERT_FALSE(rightTicks.empty());
    EXPECT_EQ(std::stod(xTicks.front()), 0.0) << xTicks.front();
    EXPECT_EQ(std::stod(leftTicks.front()), 0.0) << leftTicks.front();
    EXPECT_EQ(std::stod(rightTicks.front()), 0.0) << rightTicks.front();

    // Two runs: 0.5 C gave 0.832 Ah and 3.1 Wh, 2 C 0.812 Ah and 2.9 Wh.
    // On axes from zero the two capacities sit close together, high in the
    // frame; the energy dots sit at their own height on the right axis.
    const auto lines = Polylines(svg);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[0].size(), 2u);
    ASSERT_EQ(lines[1].size(), 2u);
    const double top = 40.0;
    const double bottom = 500.0 - 60.0;
    for (const auto& line : lines) {
        const double drop = line[1].second - line[0].second; // pixels, y grows downwards
        EXPECT_GT(drop, 0.0);
        EXPECT_LT(drop, 0.1 * (bottom - top)) << "a small fall reads as one on axes from zero";
        EXPECT_LT(line[0].second, top + 0.3 * (bottom - top));
    }
    EXPECT_NE(LegendText(svg).find("Energy to the cut-off"), std::string::npos);
}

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

// The derived plots of runs that ended at the cut-off, at the duration or
// failed.
namespace {

struct StudyRow
{
    double value;
    double power;
    double capacity;
    double energy;
    const char* end;
};

// summary.csv of `rows` (run numbers in order), and curves.csv with two
// points per run.
void WriteRows(const std::string& folder, const std::string& kind, const std::vector<StudyRow>& rows)
{
    std::string summary = std::string(kSummaryHeader) + "\n";
    std::string curves = std::string(kCurvesHeader) + "\n";
    for (std::size_t run = 0; run < rows.size(); ++run) {
        const StudyRow& row = rows[run];
        char line[256];
        std::snprintf(line, sizeof line, "%zu,%s,%g,%g,%g,1,%g,%g,3.7,%s\n", run, kind.c_str(), row.value,
                      row.power / 3.7, row.power, row.capacity, row.energy, row.end);
        summary += line;
        curves += std::to_string(run) + ",0,4.1,0.1\n" + std::to_string(run) + ",3600,3.2,0.1\n";
    }
    WriteFile(folder + "/summary.csv", summary);
    WriteFile(folder + "/curves.csv", curves);
}

constexpr const char* kFailed = "\"failed: Error: no convergence, timestep too small\"";

struct DerivedCase
{
    const char* name;
    const char* kind;
    std::vector<StudyRow> rows;
    const char* cutoffLegend; // the line's legend; nullptr: no line
};

} // namespace

class DerivedPlotTest : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedPlotTest, RunsAtTheDurationAreRingsApartFromTheLineAndFailedRunsAreLeftOut)
{
    const DerivedCase& c = GetParam();
    CTestDir dir;
    WriteRows(dir.Path(), c.kind, c.rows);
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    const std::string svg = ReadFile(dir / "derived.svg");

    // The finished runs in order of the plotted x: which of them ended at the duration.
    const bool rate = std::string(c.kind) == "rate-capability";
    std::vector<std::pair<double, bool>> finished;
    for (const StudyRow& row : c.rows) {
        const std::string end = row.end;
        if (end.rfind("cutoff", 0) == 0 || end == "duration")
            finished.emplace_back(rate ? row.value : row.power, std::string(row.end) == "duration");
    }
    std::sort(finished.begin(), finished.end());
    // The first quantity's markers (rate capability draws the energy too,
    // in a colour of its own).
    auto markers = Markers(svg);
    markers.erase(std::remove_if(markers.begin(), markers.end(),
                                 [](const Marker& marker) { return marker.colour != "#1f77b4"; }),
                  markers.end());
    std::sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) { return a.x < b.x; });
    ASSERT_EQ(markers.size(), finished.size());
    std::size_t dots = 0;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        EXPECT_EQ(markers[i].open, finished[i].second) << i;
        EXPECT_EQ(markers[i].colour, "#1f77b4") << i; // one quantity, one colour
        dots += markers[i].open ? 0 : 1;
    }

    // The line joins the dots alone, in order of x.
    const auto lines = Polylines(svg);
    const std::string legend = LegendText(svg);
    if (c.cutoffLegend) {
        ASSERT_EQ(lines.size(), rate ? 2u : 1u);
        ASSERT_EQ(lines[0].size(), dots);
        std::size_t next = 0;
        for (const Marker& marker : markers) {
            if (marker.open)
                continue;
            EXPECT_DOUBLE_EQ(lines[0][next].first, marker.x);
            EXPECT_DOUBLE_EQ(lines[0][next].second, marker.y);
            ++next;
        }
        EXPECT_NE(legend.find(c.cutoffLegend), std::string::npos) << legend;
    } else if (!rate) {
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(legend.find("to the cut-off"), std::string::npos) << legend;
    }
    const bool anyDuration = std::any_of(finished.begin(), finished.end(), [](const auto& run) { return run.second; });
    // The lower bound is named as the window names it.
    const std::string bound = battsim::DurationBoundLabel(rate ? "Capacity" : "Energy");
    EXPECT_EQ(bound, std::string(rate ? "Capacity" : "Energy") + ", ended at the duration: at least");
    EXPECT_EQ(legend.find(bound) != std::string::npos, anyDuration) << legend;
    // The legend names the quantity, not the kind of study.
    EXPECT_EQ(legend.find(c.kind), std::string::npos) << legend;
    // A plot without a point says why.
    EXPECT_EQ(svg.find(">No run reached the cut-off or the duration: no figure to plot<") != std::string::npos, finished.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DerivedPlotTest,
    ::testing::Values(
        // The sample Li-ion cell: 0.5 W ran out of time with 2.5 Wh delivered.
        DerivedCase{"RagoneLowPowerAtTheDuration",
                    "ragone",
                    {{0.5, 0.5, 0.649, 2.5, "duration"},
                     {1, 1, 0.834, 3.145, "cutoff"},
                     {2, 2, 0.829, 3.091, "cutoff"},
                     {4, 4, 0.819, 2.982, "cutoff"},
                     {8, 8, 0.795, 2.752, "cutoff"}},
                    "Energy to the cut-off"},
        DerivedCase{"RateCapabilityTwoAtTheDurationOneFailed",
                    "rate-capability",
                    {{0.01, 0.035, 0.042, 0.17, "duration"},
                     {0.1, 0.33, 0.425, 1.66, "duration"},
                     {1, 3.1, 0.826, 3.04, "cutoff"},
                     {2, 6.2, 0.81, 2.9, "cutoff"},
                     {5, 13.7, 0.69, 2.2, kFailed}},
                    "Capacity to the cut-off"},
        DerivedCase{"EnergyAllAtTheCutoff",
                    "energy",
                    {{2, 2, 0.83, 3.09, "cutoff"}, {10, 10, 0.78, 2.61, "cutoff"}, {4, 4, 0.82, 2.98, "cutoff"}},
                    "Energy to the cut-off"},
        DerivedCase{"EnergyAllAtTheDuration",
                    "energy",
                    {{0.02, 0.02, 0.024, 0.1, "duration"}, {0.2, 0.2, 0.25, 1.0, "duration"}},
                    nullptr},
        DerivedCase{"RagoneASingleRunAtTheDuration", "ragone", {{0.2, 0.2, 0.25, 1.0, "duration"}}, nullptr},
        // Stopped and never started runs delivered no whole figure; a
        // pack's run that ended at one cell's cut-off reached the cut-off.
        DerivedCase{"EnergyStoppedAndNotStartedLeftOut",
                    "energy",
                    {{1, 1, 0.834, 3.145, "cutoff"},
                     {2, 2, 0.3, 1.1, "stopped"},
                     {4, 4, 0.819, 2.982, "cutoff (cell 2)"},
                     {8, 8, 0.0, 0.0, "not started"},
                     {0.5, 0.5, 0.649, 2.5, "duration"}},
                    "Energy to the cut-off"},
        DerivedCase{"RagoneAllFailed",
                    "ragone",
                    {{2, 2, 0.1, 0.3, kFailed}, {4, 4, 0.1, 0.3, kFailed}},
                    "Energy to the cut-off"}),
    [](const ::testing::TestParamInfo<DerivedCase>& info) { return std::string(info.param.name); });

TEST(StudyPlotsTest, APerKilogramRagoneNamesItsLineAndRingsTheRunAtTheDuration)
{
    CTestDir dir;
    WriteTables(dir.Path(), "ragone", "2,ragone,0.5,0.1,0.5,5,0.6,2.5,3.8,duration\n");
    WriteFile(dir / "specific.csv", SpecificTable({{1.6, 3.1}, {6.0, 2.9}, {0.5, 2.5}}));
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    const std::string svg = ReadFile(dir / "derived.svg");
    const std::string legend = LegendText(svg);
    EXPECT_NE(legend.find("Specific energy to the cut-off"), std::string::npos) << legend;
    EXPECT_NE(legend.find("Specific energy, ended at the duration: at least"), std::string::npos) << legend;
    const auto markers = Markers(svg);
    ASSERT_EQ(markers.size(), 3u);
    // The ring is the run of least power, left of both dots.
    const auto ring = std::find_if(markers.begin(), markers.end(), [](const Marker& m) { return m.open; });
    ASSERT_NE(ring, markers.end());
    for (const Marker& marker : markers) {
        if (!marker.open) {
            EXPECT_GT(marker.x, ring->x);
        }
    }
    EXPECT_EQ(Polylines(svg).at(0).size(), 2u);
}

struct AxisCase
{
    const char* kind;
    std::vector<double> xs; // C-rates or powers
    bool log;
};

class DerivedAxisTest : public ::testing::TestWithParam<AxisCase> {};

// Markers sit at the same shares of their span as the values do on a log
// (or linear) scale, whatever the axis limits.
TEST_P(DerivedAxisTest, ValuesOverTwoDecadesOrMoreGetALogAxis)
{
    const AxisCase& c = GetParam();
    std::vector<StudyRow> rows;
    for (const double x : c.xs)
        rows.push_back({x, x, 0.8, 3.0 - 0.01 * x, "cutoff"});
    CTestDir dir;
    WriteRows(dir.Path(), c.kind, rows);
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    const auto points = Polylines(ReadFile(dir / "derived.svg")).at(0);
    ASSERT_EQ(points.size(), c.xs.size());
    const auto scale = [&](double x) { return c.log ? std::log10(x) : x; };
    const double span = scale(c.xs.back()) - scale(c.xs.front());
    const double width = points.back().first - points.front().first;
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR((points[i].first - points.front().first) / width, (scale(c.xs[i]) - scale(c.xs.front())) / span,
                    1e-4)
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Spans, DerivedAxisTest,
                         ::testing::Values(AxisCase{"rate-capability", {0.01, 0.1, 1, 10}, true},
                                           AxisCase{"rate-capability", {0.5, 1, 2, 4}, false},
                                           AxisCase{"energy", {0.02, 0.2, 2, 10}, true},
                                           AxisCase{"energy", {1, 10, 50}, false},
                                           AxisCase{"ragone", {1, 2, 4}, true}),
                         [](const ::testing::TestParamInfo<AxisCase>& info) {
                             std::string name = info.param.kind;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name + (info.param.log ? "Log" : "Linear") + std::to_string(info.index);
                         });

TEST(StudySpecificTest, ALineDividesTheMeanPowerAndTheEnergyByTheMass)
{
    RunReport report;
    report.figures.measured = true;
    report.figures.meanPower = 3.2;
    report.figures.energyWh = 3.0;
    report.figures.capacityAh = 0.8;
    EXPECT_EQ(SpecificLine(4, 0.016, report), "4,0.016,200,187.5");
    // A run that never started has no figure: empty fields, not zeros.
    RunReport notStarted;
    notStarted.failure = kNotStartedFailure;
    EXPECT_EQ(SpecificLine(5, 0.016, notStarted), "5,0.016,,");
    EXPECT_EQ(SpecificFileName(1, 3, true), "specific.shard-1-of-3.csv");
    EXPECT_EQ(SpecificFileName(0, 1, false), "specific.csv");
}

// A table with a run whose figures are unknown still reads: that run is
// left out, the others keep their figures.
TEST(StudySpecificTest, ATableReadsPastARunWithoutFigures)
{
    CTestDir dir;
    WriteFile(dir / "specific.csv", std::string(kSpecificHeader) + "\n0,0.02,80,155\n1,0.02,,\n2,0.02,300,145\n");
    const int fd = ::open((dir / "specific.csv").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::pair<std::size_t, SpecificFigures>> byRun;
    EXPECT_TRUE(ReadSpecificTable(fd, &byRun));
    ::close(fd);
    ASSERT_EQ(byRun.size(), 2u);
    EXPECT_EQ(byRun[0].first, 0u);
    EXPECT_EQ(byRun[1].first, 2u);
    EXPECT_DOUBLE_EQ(byRun[1].second.powerWPerKg, 300.0);
    EXPECT_DOUBLE_EQ(byRun[1].second.energyWhPerKg, 145.0);
}

struct SpecificMergeCase
{
    const char* name;
    std::map<std::string, std::string> files; // name -> lines after the header
    bool merged;
    const char* expected; // specific.csv's lines after the header; nullptr: no file
};

class SpecificMergeTest : public ::testing::TestWithParam<SpecificMergeCase> {};

// The tables of a two-shard energy study of four runs and the plan they
// share, as the shards left them; the figures per kilogram come from the
// case.
void WriteTwoShards(const std::string& folder)
{
    const ShardPlan plan{"0123456789abcdef", "energy", {1, 2, 3, 4}, 5.0, 1.0, 3.0};
    std::string error;
    for (std::size_t shard = 0; shard < 2; ++shard) {
        ASSERT_TRUE(WriteShardPlan(folder, shard, 2, plan, &error)) << error;
        std::string summary = std::string(kSummaryHeader) + "\n";
        std::string curves = std::string(kCurvesHeader) + "\n";
        for (std::size_t run = shard; run < 4; run += 2) {
            summary += std::to_string(run) + ",energy," + std::to_string(run + 1) + ",1,1,1,1,1,3.7,cutoff\n";
            curves += std::to_string(run) + ",0,4,0\n";
        }
        WriteFile(folder + "/" + SummaryFileName(shard, 2, true), summary);
        WriteFile(folder + "/" + CurvesFileName(shard, 2, true), curves);
    }
}

TEST_P(SpecificMergeTest, CombinesTheShardsInRunOrder)
{
    const SpecificMergeCase& c = GetParam();
    CTestDir dir;
    WriteTwoShards(dir.Path());
    for (const auto& [name, body] : c.files)
        WriteFile(dir / name, std::string(kSpecificHeader) + "\n" + body);
    MergedStudy merged;
    std::string error;
    const bool collected = CollectStudyShards(dir.Path(), &merged, &error);
    EXPECT_EQ(collected && WriteMergedStudy(dir.Path(), merged, &error), c.merged) << error;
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
        SpecificMergeCase{"AShardMissing", {{"specific.shard-0-of-2.csv", "0,0.02,10,5\n2,0.02,30,4\n"}}, false,
                          nullptr},
        SpecificMergeCase{"TwoSplits",
                          {{"specific.shard-0-of-1.csv", "0,0.02,10,5\n"},
                           {"specific.shard-0-of-2.csv", "0,0.02,10,5\n2,0.02,30,4\n"},
                           {"specific.shard-1-of-2.csv", "1,0.02,20,4.5\n3,0.02,40,3\n"}},
                          false,
                          nullptr},
        SpecificMergeCase{"ARunMissing",
                          {{"specific.shard-0-of-2.csv", "0,0.02,10,5\n"},
                           {"specific.shard-1-of-2.csv", "1,0.02,20,4.5\n3,0.02,40,3\n"}},
                          false,
                          nullptr},
        SpecificMergeCase{"NotATable",
                          {{"specific.shard-0-of-2.csv", "x,y\n"}, {"specific.shard-1-of-2.csv", "1,0.02,20,4.5\n"}},
                          false,
                          nullptr}),
    [](const ::testing::TestParamInfo<SpecificMergeCase>& info) { return std::string(info.param.name); });
