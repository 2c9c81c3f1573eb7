// The graph control: its numbered operations, the picture it hands to
// printing, and the view a user zooms and pans.

#include "CCWGraph.h"
#include "CGraphPlots.h"
#include "GraphArray.h"
#include "NotePlacement.h"
#include "ResultReader.h"
#include "TempDir.h"

#include <qcustomplot.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <numeric>

using battsim::CGraphArray;
using battsim::CGraphArrayError;

namespace {

class GraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        graph.resize(500, 300);
        graph.show();
    }
    void Plot(std::vector<float> x, std::vector<float> y)
    {
        const CGraphArray xs(x.data(), static_cast<int>(x.size()));
        const CGraphArray ys(y.data(), static_cast<int>(y.size()));
        graph.PlotCollection().Item(1.0).PlotXY(xs, ys);
    }
    // Share of pixels darker than mid gray in the picture rendered at its size.
    static double DarkShare(const QPicture& picture, QRgb* corner = nullptr)
    {
        QImage image(picture.boundingRect().size(), QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QPainter painter(&image);
        painter.drawPicture(0, 0, picture);
        painter.end();
        if (corner)
            *corner = image.pixel(image.width() - 1, image.height() - 1);
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 100;
        return static_cast<double>(dark) / (image.width() * image.height());
    }

    CCWGraph graph;
};

TEST_F(GraphTest, StartsWithItsStoredLook)
{
    EXPECT_EQ(graph.Plot()->graph(0)->name(), "Plot-1");
    EXPECT_EQ(graph.Plot()->xAxis->label(), "Time (hr)");
    EXPECT_EQ(graph.Plot()->yAxis->label(), "Voltage (V)");
    EXPECT_EQ(graph.PointCount(), 0u);
}

TEST_F(GraphTest, PlotXYShowsTheSeriesAndMethod19ClearsIt)
{
    graph.SetCaption("Simulation of Cell A");
    EXPECT_EQ(graph.Caption(), "Simulation of Cell A");
    Plot({0, 0.5f, 1}, {4.1f, 3.6f, 0});
    EXPECT_EQ(graph.PointCount(), 3u);
    EXPECT_DOUBLE_EQ(graph.Plot()->graph(0)->data()->at(1)->value, 3.6f);
    EXPECT_DOUBLE_EQ(graph.Plot()->xAxis->range().upper, 1.0);
    graph.SetNote("Runtime");
    graph.ClearData();
    EXPECT_EQ(graph.PointCount(), 0u);
    EXPECT_EQ(graph.Note(), "");
    EXPECT_EQ(graph.Caption(), "Simulation of Cell A");
}

TEST_F(GraphTest, PlotXYRefusesWhatIsNotTwoEqualVectorsOfFloats)
{
    const float three[] = {1, 2, 3};
    const CGraphArray x(three, 3);
    const CGraphArray y(three, 2);
    EXPECT_THROW(graph.PlotCollection().Item(1.0).PlotXY(x, y), CGraphArrayError);
    CGraphArray matrix;
    matrix.Create(battsim::VT_R4, 3, 1);
    EXPECT_THROW(graph.PlotCollection().Item(1.0).PlotXY(x, matrix), CGraphArrayError);
    CGraphArray doubles;
    doubles.Create(battsim::VT_R8, 3);
    EXPECT_THROW(graph.PlotCollection().Item(1.0).PlotXY(x, doubles), CGraphArrayError);
    EXPECT_THROW(graph.PlotCollection().Item(2.0), CGraphArrayError);
}

TEST_F(GraphTest, PropertiesReadBackAndPrintColoursMakeAWhitePage)
{
    const int back = graph.BackColor();
    EXPECT_NE(back, 0xFFFFFF);
    graph.SetBackColor(0x123456);
    EXPECT_EQ(graph.BackColor(), 0x123456);
    for (const int id : {CCWGraph::kFrameColor, CCWGraph::kPlotAreaColor, CCWGraph::kFrameStyle}) {
        graph.SetProperty(id, 7);
        EXPECT_EQ(graph.GetProperty(id), 7) << id;
    }

    Plot({0, 1, 2}, {4, 3.5f, 3});
    graph.SetBackColor(0xFFFFFF);
    graph.SetProperty(CCWGraph::kFrameStyle, 0);
    graph.SetProperty(CCWGraph::kPlotAreaColor, 0xFFFFFF);
    graph.SetProperty(CCWGraph::kFrameColor, 0xFFFFFF);
    const auto picture = graph.GraphPicture();
    EXPECT_EQ(picture->boundingRect(), QRect(0, 0, 500, 300));
    QRgb corner = 0;
    const double dark = DarkShare(*picture, &corner);
    EXPECT_EQ(corner, qRgb(255, 255, 255));
    // Axes, labels and the curve are dark ink on the white page.
    EXPECT_GT(dark, 0.003);
    EXPECT_LT(dark, 0.2);
}

TEST_F(GraphTest, CurveAndTextContrastWithADarkPlotArea)
{
    graph.SetProperty(CCWGraph::kPlotAreaColor, 0x000000);
    Plot({0, 1}, {1, 4});
    const QPen pen = graph.Plot()->graph(0)->pen();
    EXPECT_GT(qGray(pen.color().rgb()), 150);
}

TEST_F(GraphTest, WheelZoomsAroundThePointerAndDoubleClickFitsAgain)
{
    Plot({0, 1, 2, 3, 4}, {4, 3.9f, 3.8f, 3.5f, 3});
    QCustomPlot* plot = graph.Plot();
    const QCPRange before = plot->xAxis->range();
    // Off the centre, so that a zoom around the centre would show.
    const QPoint centre(plot->axisRect()->left() + plot->axisRect()->width() / 4, plot->axisRect()->center().y());
    const double pointerTime = plot->xAxis->pixelToCoord(centre.x());
    QWheelEvent wheel(centre, plot->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &wheel);
    const QCPRange zoomed = plot->xAxis->range();
    EXPECT_LT(zoomed.size(), before.size());
    // The time under the pointer stays (within what the margins moved by).
    EXPECT_NEAR(plot->xAxis->pixelToCoord(centre.x()), pointerTime, 0.02 * zoomed.size());
    // Around the centre the left end would have moved twice as far.
    EXPECT_NEAR(zoomed.lower - before.lower, (pointerTime - before.lower) * (1 - zoomed.size() / before.size()),
                0.02 * before.size());

    QTest::mouseMove(plot, centre);
    QTest::mousePress(plot, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseMove(plot, centre + QPoint(60, 0));
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, centre + QPoint(60, 0));
    EXPECT_LT(plot->xAxis->range().lower, zoomed.lower);

    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, 0.0);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 4.0);
}

// Words of the readout's text: "t = 1.500 h (90.0 min) V = 3.000 V".
QStringList ReadoutWords(const CCWGraph& graph)
{
    auto* readout = graph.findChild<QLabel*>("readout");
    return readout && readout->isVisible() ? readout->text().split(' ', Qt::SkipEmptyParts) : QStringList();
}

void MovePointer(QCustomPlot* plot, const QPoint& at)
{
    QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
}

// Whichever height the pointer is at, the readout gives the curve's value
// at the pointer's time.
TEST_F(GraphTest, ReadoutShowsTheCurveAtThePointersTime)
{
    Plot({0, 2}, {0, 4});
    QCustomPlot* plot = graph.Plot();
    for (const double pointerVolts : {2.0, 0.5, 3.9}) {
        MovePointer(plot, QPoint(plot->xAxis->coordToPixel(1.5), plot->yAxis->coordToPixel(pointerVolts)));
        const QStringList words = ReadoutWords(graph);
        ASSERT_GE(words.size(), 9) << pointerVolts;
        EXPECT_EQ(words[0], "t");
        EXPECT_NEAR(words[2].toDouble(), 1.5, 0.01);
        EXPECT_EQ(words[6], "V");
        // 4 V over 2 h: 3 V at 1.5 h, within what a pixel of time changes.
        EXPECT_NEAR(words[8].toDouble(), 3.0, 0.03) << pointerVolts;
    }
}

// A drag or a fit moves the curve under a still pointer: the readout follows.
TEST_F(GraphTest, ReadoutFollowsTheCurveAfterTheViewMoves)
{
    Plot({0, 1, 2, 3, 4}, {4.0f, 3.8f, 3.6f, 3.4f, 3.2f});
    QCustomPlot* plot = graph.Plot();
    const QPoint at(plot->xAxis->coordToPixel(1.0), plot->axisRect()->center().y());
    MovePointer(plot, at);
    ASSERT_GE(ReadoutWords(graph).size(), 9);
    EXPECT_NEAR(ReadoutWords(graph)[8].toDouble(), 3.8, 0.01);
    plot->xAxis->setRange(2.0, 4.0);
    const double hours = plot->xAxis->pixelToCoord(at.x());
    ASSERT_GE(ReadoutWords(graph).size(), 9);
    EXPECT_NEAR(ReadoutWords(graph)[2].toDouble(), hours, 0.002);
    EXPECT_NEAR(ReadoutWords(graph)[8].toDouble(), 4.0 - 0.2 * hours, 0.01);
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_NEAR(ReadoutWords(graph)[2].toDouble(), plot->xAxis->pixelToCoord(at.x()), 0.002);
}

// A discharge cut off at 1 h of a 5 h run: the points after the cut-off
// stay at 0 V, and the fit frames the simulated hour and its voltages.
TEST_F(GraphTest, FitFramesTheSimulatedPartOfACutOffRun)
{
    std::vector<float> hours;
    std::vector<float> volts;
    for (int i = 0; i <= 500; ++i) {
        const float t = 0.01f * static_cast<float>(i);
        hours.push_back(t);
        volts.push_back(t <= 1.0f ? 4.1f - 0.9f * t * t : 0.0f);
    }
    Plot(hours, volts);
    const QCPRange x = graph.Plot()->xAxis->range();
    const QCPRange y = graph.Plot()->yAxis->range();
    EXPECT_DOUBLE_EQ(x.lower, 0.0);
    EXPECT_GT(x.upper, 1.0);
    EXPECT_LT(x.upper, 1.1);
    // The cut-off point (3.2 V) and the start (4.1 V) are in view, 0 V is not.
    EXPECT_LT(y.lower, 3.2);
    EXPECT_GT(y.lower, 2.5);
    EXPECT_GT(y.upper, 4.1);
    EXPECT_LT(y.upper, 4.5);
    // The data stay as they were handed over.
    EXPECT_EQ(graph.PointCount(), 501u);
    EXPECT_EQ(graph.Plot()->graph(0)->data()->at(500)->value, 0.0);
}

struct NoteCase
{
    const char* label;
    std::function<float(float)> volts; // over 0 to 1 h
};

class NotePlacementTest : public GraphTest, public ::testing::WithParamInterface<NoteCase>
{
};

// A discharge, a charge and a rest, each with the note of a run: the note
// lies where no part of the curve is under it.
TEST_P(NotePlacementTest, NoteCoversNoPartOfTheCurve)
{
    std::vector<float> hours;
    std::vector<float> volts;
    for (int i = 0; i <= 1000; ++i) {
        hours.push_back(0.001f * static_cast<float>(i));
        volts.push_back(GetParam().volts(hours.back()));
    }
    graph.resize(900, 560);
    Plot(hours, volts);
    graph.SetNote("Runtime to 3.00 V: 58 min\nCharge: 850 mAh   Energy: 3.14 Wh\nMean voltage: 3.69 V\n"
                  "I = 850 mA, V0 = 4.20 V\n1 h, step 10.0 ms");
    QCustomPlot* plot = graph.Plot();
    plot->replot(QCustomPlot::rpImmediateRefresh);
    const QRectF note = graph.NoteRect();
    ASSERT_FALSE(note.isEmpty());
    for (std::size_t i = 0; i + 1 < hours.size(); ++i) {
        const QPointF a(plot->xAxis->coordToPixel(hours[i]), plot->yAxis->coordToPixel(volts[i]));
        const QPointF b(plot->xAxis->coordToPixel(hours[i + 1]), plot->yAxis->coordToPixel(volts[i + 1]));
        ASSERT_FALSE(SegmentTouchesRect(a, b, note)) << "segment " << i;
    }
    // Readable in the picture too: it lies within the graph.
    EXPECT_TRUE(QRectF(plot->rect()).contains(note));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NotePlacementTest,
    ::testing::Values(
        NoteCase{"Discharge", [](float t) { return t < 0.63f ? 4.1f - 0.6f * t : t < 0.97f ? 3.72f - 2.0f * (t - 0.63f) : 0.0f; }},
        NoteCase{"Charge", [](float t) { return t < 0.8f ? 3.0f + 1.4f * t : 4.2f; }},
        NoteCase{"Rest", [](float t) { return 3.70f + 0.002f * t; }},
        // Up and down over the whole height: no corner is free.
        NoteCase{"EveryCorner", [](float t) { return 3.0f + (static_cast<int>(t * 1000.0f) % 2 == 0 ? 1.0f : 0.0f); }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(GraphTest, NoteGoesBesideThePlotOnlyWhenNoCornerIsFree)
{
    std::vector<float> hours;
    std::vector<float> volts;
    for (int i = 0; i <= 400; ++i) {
        hours.push_back(0.01f * static_cast<float>(i));
        volts.push_back(i % 2 == 0 ? 4.0f : 3.0f);
    }
    Plot(hours, volts);
    graph.SetNote("Runtime to 3.00 V: not reached\nMean voltage: 3.50 V");
    graph.Plot()->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_TRUE(graph.NoteBesidePlot());
    EXPECT_FALSE(graph.NoteRect().intersects(QRectF(graph.Plot()->axisRect()->rect())));
    // Zoomed into the top band the lower corners are free: the note comes back in.
    graph.Plot()->yAxis->setRange(3.9, 5.5);
    graph.Plot()->replot(QCustomPlot::rpImmediateRefresh);
    graph.Plot()->replot(QCustomPlot::rpImmediateRefresh);
    EXPECT_FALSE(graph.NoteBesidePlot());
    EXPECT_TRUE(QRectF(graph.Plot()->axisRect()->rect()).contains(graph.NoteRect()));
    graph.ClearData();
    EXPECT_FALSE(graph.NoteBesidePlot());
}

struct CornerCase
{
    const char* label;
    std::vector<QPointF> line;
    NoteCorner expected;
};

class FreeCornerTest : public ::testing::TestWithParam<CornerCase>
{
};

TEST_P(FreeCornerTest, FirstCornerTheLineLeavesFree)
{
    const QRectF area(0, 0, 400, 300);
    EXPECT_EQ(FreeCorner(area, QSizeF(100, 60), 5, GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FreeCornerTest,
    ::testing::Values(
        CornerCase{"Empty", {}, NoteCorner::TopRight},
        CornerCase{"FallingDiagonal", {{0, 0}, {400, 300}}, NoteCorner::TopRight},
        CornerCase{"RisingDiagonal", {{0, 300}, {400, 0}}, NoteCorner::TopLeft},
        CornerCase{"TopEdge", {{0, 20}, {400, 20}}, NoteCorner::BottomRight},
        // Through every box, with no point in any.
        CornerCase{"BothDiagonals", {{0, 0}, {400, 300}, {400, 0}, {0, 300}}, NoteCorner::None},
        // Joined, the line from (200, 10) to (400, 70) would cross the top right box.
        CornerCase{"BrokenByNaN", {{0, 40}, {200, 10}, {NAN, NAN}, {400, 70}}, NoteCorner::TopRight},
        CornerCase{"LonePointInTheBox", {{350, 30}}, NoteCorner::TopLeft}),
    [](const auto& info) { return std::string(info.param.label); });

// A long run held decimated: zoomed in far enough, the graph reads that
// part of the file again, decimated to the view's pixels, and zoomed in
// further, again, down to every point.
TEST_F(GraphTest, ZoomedInViewOfALongRunIsReadAgainInFull)
{
    CTestDir dir;
    std::string text;
    char line[96];
    constexpr int kPoints = 400000;
    for (int i = 0; i < kPoints; ++i) {
        // A steady fall at 0.1 s steps: each bucket keeps its first and last point.
        std::snprintf(line, sizeof line, "%d\t%e\t%e\n", i, 0.1 * i, 4.0 - 2e-6 * i);
        text += line;
    }
    WriteFile(dir / "out.FIG", text);
    battsim::CResultSeries series = battsim::ReadResultFile(dir / "out.FIG", 3.0);
    ASSERT_TRUE(series.Decimated());
    Plot(series.hours, series.volts);
    graph.SetDetailSource(series.source);
    const auto data = graph.Plot()->graph(0)->data();
    const double pixels = graph.Plot()->axisRect()->width();
    const auto shown = [&](double from, double to) {
        return static_cast<double>(data->findEnd(to, false) - data->findBegin(from, false));
    };

    // 6000 points in view, fewer than two per pixel held there.
    const double wideFrom = battsim::SecondsToHours(0.1f * 200000);
    const double wideTo = battsim::SecondsToHours(0.1f * 206000);
    ASSERT_LT(shown(wideFrom, wideTo), 2 * pixels);
    std::size_t before = graph.PointCount();
    graph.Plot()->xAxis->setRange(wideFrom, wideTo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return graph.PointCount() != before && !graph.DetailPending(); }, 5000));
    EXPECT_GE(shown(wideFrom, wideTo), 2 * pixels);
    EXPECT_LT(shown(wideFrom, wideTo), 6000);

    // 1000 of them, inside the range just read: read again, every point.
    const double from = battsim::SecondsToHours(0.1f * 203000);
    const double to = battsim::SecondsToHours(0.1f * 203999);
    before = graph.PointCount();
    graph.Plot()->xAxis->setRange(from, to);
    ASSERT_TRUE(QTest::qWaitFor([&] { return graph.PointCount() != before && !graph.DetailPending(); }, 5000));
    EXPECT_EQ(shown(from, to), 1000);

    // A new plot forgets the source: no read comes back for it.
    Plot({0, 1}, {4, 3});
    graph.Plot()->xAxis->setRange(0.2, 0.3);
    QTest::qWait(200);
    EXPECT_EQ(graph.PointCount(), 2u);
}
TEST_F(GraphTest, AMillionPointsArePlottedWhole)
{
    std::vector<float> x(1000000);
    std::iota(x.begin(), x.end(), 0.0f);
    std::vector<float> y(x.size(), 3.7f);
    Plot(x, y);
    EXPECT_EQ(graph.PointCount(), 1000000u);
    EXPECT_TRUE(graph.Plot()->graph(0)->adaptiveSampling());
    graph.Plot()->replot(QCustomPlot::rpImmediateRefresh);
}

} // namespace
