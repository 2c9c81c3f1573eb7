// The results window's plots: the quantities a run's points are drawn in,
// the two cursors' readout, the ticks of a log axis, where a legend goes,
// and zoom and pan, shared with the main graph.
#include "CCWGraph.h"
#include "CDecadeTicker.h"
#include "CLegendPlacer.h"
#include "CPlotNavigator.h"
#include "CursorPair.h"
#include "CurveAxes.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace battsim::lab;
using battsim::PlotPoint;

namespace {

battsim::CBatteryModel Cell(std::optional<double> capacityAh, double irat)
{
    battsim::CBatteryModel model;
    model.m_dIrat = irat;
    model.m_extras.capacityAh = capacityAh;
    return model;
}

} // namespace

// ------------------------------------------------------------ axes

struct MappingCase
{
    const char* name;
    CurveX x;
    CurveY y;
    double expectedX;
    double expectedY;
};

class CurveMapping : public ::testing::TestWithParam<MappingCase> {};

// A 2 Ah cell (CAPACITY) after a constant 2 A for 30 min at 3.6 V: 1 Ah
// delivered, half of its charge: a depth of discharge of 50 %, 50 % left,
// 7.2 W.
TEST_P(CurveMapping, TurnsARunsPointIntoThePlottedQuantities)
{
    const MappingCase& c = GetParam();
    const PlotSample sample{0.5, 3.6, 2.0, 2.0 * 0.5};
    const CurveAxes axes{c.x, c.y, ReferenceCharge(Cell(2.0, 0.4))};
    const PlotPoint point = MapCurveSample(sample, axes);
    EXPECT_DOUBLE_EQ(point.x, c.expectedX);
    EXPECT_DOUBLE_EQ(point.y, c.expectedY);
}

INSTANTIATE_TEST_SUITE_P(
    Quantities, CurveMapping,
    ::testing::Values(MappingCase{"TimeVoltage", CurveX::Hours, CurveY::Voltage, 0.5, 3.6},
                      MappingCase{"ChargeCurrent", CurveX::DeliveredAh, CurveY::Current, 1.0, 2.0},
                      MappingCase{"DepthPower", CurveX::DepthOfDischarge, CurveY::Power, 50.0, 7.2},
                      MappingCase{"TimeStateOfCharge", CurveX::Hours, CurveY::StateOfCharge, 0.5, 50.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a CAPACITY the shares are of the 1C current (IRAT) for an hour,
// and the axis titles say which reference they use; a reference of nothing
// gives no number rather than an infinite share.
TEST(CurveReference, IsTheCapacityElseOneCForAnHourAndTheTitlesSaySo)
{
    const ChargeReference capacity = ReferenceCharge(Cell(2.0, 0.4));
    EXPECT_DOUBLE_EQ(capacity.ah, 2.0);
    EXPECT_TRUE(capacity.fromCapacity);
    EXPECT_EQ(AxisTitle(CurveX::DepthOfDischarge, capacity), "Depth of discharge, % of CAPACITY 2 Ah");

    const ChargeReference oneC = ReferenceCharge(Cell(std::nullopt, 0.85));
    EXPECT_DOUBLE_EQ(oneC.ah, 0.85);
    EXPECT_FALSE(oneC.fromCapacity);
    EXPECT_EQ(AxisTitle(CurveY::StateOfCharge, oneC), "State of charge, % of 1C for 1 h, 0.85 Ah");
    EXPECT_DOUBLE_EQ(MapCurveSample({1.0, 3.5, 0.425, 0.425}, {CurveX::DepthOfDischarge, CurveY::Voltage, oneC}).x, 50.0);

    const PlotPoint none = MapCurveSample({1.0, 3.5, 1.0, 1.0}, {CurveX::DepthOfDischarge, CurveY::StateOfCharge, {}});
    EXPECT_TRUE(std::isnan(none.x));
    EXPECT_TRUE(std::isnan(none.y));
}

// ------------------------------------------------------------ cursors

// B less A on one run: the time, the voltage and the charge delivered
// between them; on two runs the charge is not a difference that means
// anything, and the readout says so while it still gives the rest.
TEST(CursorDeltas, AreBLessAAndTheChargeOnlyOnOneRun)
{
    const CursorMark a{1, {0.5, 3.6, 0.85, 0.425}};
    const CursorMark b{1, {0.8333333333, 3.3, 0.85, 0.7083333333}};
    const auto same = DeltasBetween(a, b);
    ASSERT_TRUE(same);
    EXPECT_NEAR(same->hours, 0.3333333333, 1e-9);
    EXPECT_NEAR(same->volts, -0.3, 1e-12);
    ASSERT_TRUE(same->deliveredAh);
    EXPECT_NEAR(*same->deliveredAh, 0.2833333333, 1e-9);
    const std::vector<std::string> labels = {"run 0: 0.5 C", "run 1: 1 C"};
    EXPECT_EQ(CursorReadout(a, b, labels),
              "A on run 1: 1 C: t = 0.5 h, V = 3.6 V. B on run 1: 1 C: t = 0.83333 h, V = 3.3 V.\n"
              "B - A: \u0394t = +0.3333 h (+20 min), \u0394V = -0.3 V, \u0394Ah = +0.2833 Ah delivered between them.");

    const CursorMark other{0, {1.0, 3.7, 0.425, 0.425}};
    const auto apart = DeltasBetween(a, other);
    ASSERT_TRUE(apart);
    EXPECT_FALSE(apart->sameRun);
    EXPECT_FALSE(apart->deliveredAh);
    EXPECT_DOUBLE_EQ(apart->hours, 0.5);
    const std::string text = CursorReadout(a, other, labels);
    EXPECT_NE(text.find("A and B are on different runs"), std::string::npos) << text;
    EXPECT_NE(text.find("\u0394t = +0.5 h"), std::string::npos) << text;

    EXPECT_FALSE(DeltasBetween(a, std::nullopt));
    EXPECT_EQ(CursorReadout(a, std::nullopt, labels),
              "A on run 1: 1 C: t = 0.5 h, V = 3.6 V. Shift+click a curve to place cursor B.");
}

// ------------------------------------------------------------ log ticks

struct TickCase
{
    const char* name;
    double lower;
    double upper;
    std::vector<double> labelled;
};

class LogTicks : public ::testing::TestWithParam<TickCase> {};

// Every decade in the range is labelled, the 2 ... 9 between them are
// minor ticks; a range of fewer than three decades gets 2 and 5 labelled, a
// narrower one each whole multiple, and never fewer than two labels.
TEST_P(LogTicks, LabelEveryDecadeAndNeverASingleOne)
{
    const TickCase& c = GetParam();
    const LogAxisTicks ticks = DecadeTicks(c.lower, c.upper);
    ASSERT_EQ(ticks.labelled.size(), c.labelled.size());
    for (std::size_t i = 0; i < c.labelled.size(); ++i)
        EXPECT_NEAR(ticks.labelled[i], c.labelled[i], 1e-9 * c.labelled[i]) << i;
    for (const double minor : ticks.minor) {
        EXPECT_GE(minor, c.lower);
        EXPECT_LE(minor, c.upper);
        const double mantissa = minor / std::pow(10.0, std::floor(std::log10(minor) + 1e-12));
        EXPECT_NEAR(mantissa, std::round(mantissa), 1e-9) << minor;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, LogTicks,
    ::testing::Values(TickCase{"FourDecades", 0.05, 2000, {0.1, 1, 10, 100, 1000}},
                      TickCase{"OneDecade", 0.6, 30, {1, 2, 5, 10, 20}},
                      TickCase{"WithinADecade", 1.5, 4.5, {2, 3, 4}},
                      TickCase{"Narrow", 3.1, 3.9, {3.2, 3.4, 3.6, 3.8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogTicksMinor, FillEachDecadeBetweenTheLabels)
{
    const LogAxisTicks ticks = DecadeTicks(0.1, 100);
    EXPECT_EQ(ticks.labelled, (std::vector<double>{0.1, 1, 10, 100}));
    EXPECT_EQ(ticks.minor.size(), 3u * 8u);
}

// The ticker hands QCustomPlot the labels as figures: 0.1, 1, 10, 100.
TEST(DecadeTicker, LabelsTheAxisWithEachDecade)
{
    QCustomPlot plot;
    plot.resize(500, 300);
    MakeDecadeAxis(plot.xAxis);
    plot.xAxis->setRange(0.05, 300);
    plot.replot();
    EXPECT_EQ(plot.xAxis->tickVectorLabels(), (QVector<QString>{"0.1", "1", "10", "100"}));
}

// ------------------------------------------------------------ legend

namespace {

// A plot of `graphs` lines, each from (0, lower) to (10, upper), 600 x 400.
std::unique_ptr<QCustomPlot> LinesPlot(const std::vector<std::pair<double, double>>& lines,
                                       const QString& name = QStringLiteral("run %1: a curve with a long name"))
{
    auto plot = std::make_unique<QCustomPlot>();
    plot->resize(600, 400);
    plot->legend->setVisible(true);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        QCPGraph* graph = plot->addGraph();
        graph->setName(name.arg(i));
        graph->setData({0.0, 5.0, 10.0}, {lines[i].first, 0.5 * (lines[i].first + lines[i].second), lines[i].second});
    }
    plot->xAxis->setRange(0, 10);
    plot->yAxis->setRange(0, 10);
    return plot;
}

} // namespace

// A line rising from the lower left to the upper right leaves the upper
// left corner free; one falling leaves the upper right free.
TEST(LegendPlacer, TakesTheFirstCornerNoCurveCrosses)
{
    for (const auto& [line, corner] : {std::pair{std::pair{0.5, 9.5}, NoteCorner::TopLeft},
                                       std::pair{std::pair{9.5, 0.5}, NoteCorner::TopRight}}) {
        const auto plot = LinesPlot({line});
        CLegendPlacer placer(plot.get());
        plot->replot();
        EXPECT_EQ(placer.Corner(), corner);
        const QRect legend = plot->legend->outerRect();
        EXPECT_TRUE(plot->axisRect()->rect().contains(legend));
    }
}

// Fourteen runs crossing every corner: the legend goes beside the plot
// area, every entry within the plot; a view that frees a corner brings it
// back in.
TEST(LegendPlacer, GoesBesideThePlotWhenNoCornerIsFreeAndShowsEveryEntry)
{
    std::vector<std::pair<double, double>> lines;
    for (int i = 0; i < 14; ++i)
        lines.emplace_back(0.2 + 0.7 * i, 9.8 - 0.7 * i);
    const auto plot = LinesPlot(lines);
    CLegendPlacer placer(plot.get());
    plot->replot();
    ASSERT_TRUE(placer.Beside());
    EXPECT_EQ(placer.Corner(), NoteCorner::None);
    const QRect legend = plot->legend->outerRect();
    EXPECT_FALSE(plot->axisRect()->rect().intersects(legend));
    EXPECT_TRUE(plot->viewport().contains(legend)) << legend.x() << "," << legend.y() << " " << legend.width() << "x"
                                               << legend.height();
    for (int i = 0; i < plot->legend->itemCount(); ++i)
        EXPECT_TRUE(plot->viewport().contains(plot->legend->item(i)->outerRect())) << "entry " << i;

    // Every line in the top seventh: the lower corners have room for the
    // legend's one column of fourteen entries.
    plot->yAxis->setRange(-60, 10);
    plot->replot();
    EXPECT_FALSE(placer.Beside());
    EXPECT_EQ(placer.Corner(), NoteCorner::BottomRight);
    EXPECT_TRUE(plot->axisRect()->rect().contains(plot->legend->outerRect()));
}

// Entries as long as two catalogue names: a column beside would squeeze the
// plot area to a sliver, so the legend goes below it, every entry shown,
// the plot area keeping most of the width.
TEST(LegendPlacer, GoesBelowThePlotWhenItsEntriesAreTooLongForAColumnBeside)
{
    std::vector<std::pair<double, double>> lines;
    for (int i = 0; i < 8; ++i)
        lines.emplace_back(0.2 + 1.2 * i, 9.8 - 1.2 * i);
    const auto plot = LinesPlot(lines, QStringLiteral("Li-ion polymer 850 mAh (PL-383562): capacity, Ah, run %1"));
    CLegendPlacer placer(plot.get());
    plot->replot();
    ASSERT_TRUE(placer.Beside());
    EXPECT_TRUE(placer.Below());
    const QRect legend = plot->legend->outerRect();
    const QRect area = plot->axisRect()->rect();
    EXPECT_GE(legend.top(), area.bottom());
    EXPECT_GT(area.width(), plot->width() / 2);
    for (int i = 0; i < plot->legend->itemCount(); ++i)
        EXPECT_TRUE(plot->viewport().contains(plot->legend->item(i)->outerRect())) << "entry " << i;

    plot->yAxis->setRange(-20, 10); // a corner frees: back into the plot area, the row below gone
    plot->replot();
    EXPECT_FALSE(placer.Beside());
    EXPECT_FALSE(placer.Below());
    EXPECT_EQ(plot->plotLayout()->rowCount(), 1);
}

// ------------------------------------------------------------ navigation

// The wheel zooms around the pointer (the figure under it stays), the keys
// zoom around the middle, pan by a tenth and Home fits; the view is the
// user's until a fit.
TEST(PlotNavigator, ZoomsPansAndFitsByWheelAndKeys)
{
    QCustomPlot plot;
    plot.resize(600, 400);
    plot.addGraph()->setData({0.0, 10.0}, {0.0, 10.0});
    int fits = 0;
    CPlotNavigator navigator(&plot, [&] {
        ++fits;
        plot.rescaleAxes();
    });
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
    navigator.Fit();
    plot.replot();
    EXPECT_FALSE(navigator.UserView());

    const QPointF pointer(plot.xAxis->coordToPixel(2.5), plot.yAxis->coordToPixel(7.5));
    QWheelEvent wheel(pointer, plot.mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    const QRect area = plot.axisRect()->rect();
    QApplication::sendEvent(&plot, &wheel);
    ASSERT_EQ(plot.axisRect()->rect(), area);
    EXPECT_LT(plot.xAxis->range().size(), 10.0);
    EXPECT_NEAR(plot.xAxis->pixelToCoord(pointer.x()), 2.5, 0.02);
    EXPECT_NEAR(plot.yAxis->pixelToCoord(pointer.y()), 7.5, 0.02);
    EXPECT_TRUE(navigator.UserView());

    QTest::keyClick(&plot, Qt::Key_Home);
    EXPECT_FALSE(navigator.UserView());
    EXPECT_DOUBLE_EQ(plot.xAxis->range().lower, 0.0);
    EXPECT_DOUBLE_EQ(plot.xAxis->range().upper, 10.0);

    QTest::keyClick(&plot, Qt::Key_Plus);
    EXPECT_NEAR(plot.xAxis->range().size(), 8.0, 1e-9);
    EXPECT_NEAR(plot.xAxis->range().center(), 5.0, 0.05);
    QTest::keyClick(&plot, Qt::Key_Right);
    EXPECT_NEAR(plot.xAxis->range().center(), 5.8, 0.05);
    QTest::keyClick(&plot, Qt::Key_Up);
    EXPECT_NEAR(plot.yAxis->range().center(), 5.8, 0.05);
    QTest::keyClick(&plot, Qt::Key_Minus);
    EXPECT_NEAR(plot.xAxis->range().size(), 10.0, 1e-9);
    EXPECT_TRUE(navigator.UserView());
    const int before = fits;
    QTest::mouseDClick(&plot, Qt::LeftButton, Qt::NoModifier, pointer.toPoint());
    EXPECT_EQ(fits, before + 1);
    EXPECT_DOUBLE_EQ(plot.xAxis->range().upper, 10.0);
}

// A log axis pans by a factor: a tenth of 1 ... 1000 moves both ends by
// 10^0.3.
TEST(PlotNavigator, PansALogAxisByFactors)
{
    QCustomPlot plot;
    plot.resize(600, 400);
    MakeDecadeAxis(plot.xAxis);
    plot.xAxis->setRange(1, 1000);
    CPlotNavigator navigator(&plot, {});
    navigator.PanBy(0.1, 0.0);
    EXPECT_NEAR(plot.xAxis->range().lower, std::pow(10.0, 0.3), 1e-9);
    EXPECT_NEAR(plot.xAxis->range().upper, 1000.0 * std::pow(10.0, 0.3), 1e-6);
}

// The main graph looks around the same way, with the keys that come to it
// while it has focus.
TEST(PlotNavigator, TheMainGraphTakesTheSameKeys)
{
    CCWGraph graph;
    graph.resize(600, 400);
    const float x[] = {0.0f, 1.0f, 2.0f};
    const float y[] = {4.0f, 3.8f, 3.5f};
    graph.SetPlotData(1, x, y, 3);
    graph.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&graph));
    graph.setFocus();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), &graph);
    const double width = graph.Plot()->xAxis->range().size();
    QTest::keyClick(&graph, Qt::Key_Plus);
    EXPECT_NEAR(graph.Plot()->xAxis->range().size(), CPlotNavigator::kKeyZoom * width, 1e-9);
    QTest::keyClick(&graph, Qt::Key_Home);
    EXPECT_NEAR(graph.Plot()->xAxis->range().size(), width, 1e-9);
}
