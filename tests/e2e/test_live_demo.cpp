// The real time demo with the real ngspice: the last accepted analysis runs
// on the selected sample model with its curve growing in the main graph
// while the simulator works, and ends with the curve and note that Simulate
// gives for the same analysis.
#include "CCWGraph.h"
#include "CConstPowerDlg.h"
#include "CLabAnalyses.h"
#include "CLiveDemo.h"
#include "CSimulatorDlg.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

class LiveDemo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char here[4096];
        m_oldDir = getcwd(here, sizeof here);
        std::filesystem::copy(BATTSIM_SAMPLE_DIR, m_work.Path(), std::filesystem::copy_options::recursive);
        ASSERT_EQ(chdir(m_work.Path().c_str()), 0);
        m_window = std::make_unique<CSimulatorDlg>();
        m_window->show();
        SelectModelInWindow(*m_window, 0);
        ASSERT_NE(m_window->m_pSelectedModel, nullptr);
    }
    void TearDown() override
    {
        m_window.reset();
        ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
    }

    bool WaitForRunEnd(int milliseconds)
    {
        return WaitUntil([this] { return !m_window->RunInProgress(); }, milliseconds);
    }

    // Accepts a constant current analysis at a 0.01 s step (1.8 M points
    // over 5 h, some seconds of simulator time) and stops it at once, so
    // that Real time demo runs it.
    void AcceptLongRunAndStopIt()
    {
        AcceptAnalysisInWindow(
            *m_window, CSimulatorDlg::ID_CONSTANT_CURRENT,
            [](CTemplateDialog& dialog) { SetText(dialog, 1007, "0.01"); },
            [this] { return m_window->RunInProgress(); }, 10000);
        m_window->OnCommand(CSimulatorDlg::ID_STOP_SIMULATION);
        ASSERT_TRUE(WaitForRunEnd(10000));
    }

    CTestDir m_work;
    std::string m_oldDir;
    std::unique_ptr<CSimulatorDlg> m_window;
};

struct DemoCase
{
    const char* label;
    int command;
    const char* step; // s
};

class LiveDemoAnalysis : public LiveDemo, public ::testing::WithParamInterface<DemoCase>
{
};

TEST_P(LiveDemoAnalysis, EndsWithTheCurveAndNoteOfTheSameAnalysisRunBySimulate)
{
    const DemoCase& c = GetParam();
    const auto boxes = AcceptAnalysisInWindow(
        *m_window, c.command, [&c](CTemplateDialog& dialog) { SetText(dialog, 1007, c.step); },
        [this] { return !m_window->RunInProgress(); }, 300000);
    for (const auto& box : boxes)
        ADD_FAILURE() << box.text.toStdString();
    const battsim::CResultSeries normal = m_window->LastSeries();
    const QString normalNote = m_window->m_graph->Note();
    ASSERT_GT(normal.Size(), 1000u);
    ASSERT_TRUE(normalNote.contains("Runtime to")) << normalNote.toStdString();

    auto* button = m_window->ControlAs<QPushButton>(1014);
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(m_window->RunInProgress());
    ASSERT_NE(m_window->LiveDemo(), nullptr);
    ASSERT_TRUE(WaitForRunEnd(300000));

    const battsim::CResultSeries& live = m_window->LastSeries();
    ASSERT_EQ(live.Size(), normal.Size());
    EXPECT_EQ(live.cutoffIndex, normal.cutoffIndex);
    // The same circuit and transient: the same points, to the listing's
    // seven digits.
    for (std::size_t i = 0; i < live.Size(); ++i) {
        ASSERT_NEAR(live.hours[i], normal.hours[i], 1e-6 * normal.hours[i] + 1e-9) << "point " << i;
        ASSERT_NEAR(live.volts[i], normal.volts[i], 2e-6 * std::fabs(normal.volts[i])) << "point " << i;
    }
    EXPECT_EQ(m_window->m_graph->Note(), normalNote);
    EXPECT_EQ(m_window->m_graph->PointCount(), normal.Size());
}

INSTANTIATE_TEST_SUITE_P(Analyses, LiveDemoAnalysis,
                         ::testing::Values(DemoCase{"ConstantCurrent", CSimulatorDlg::ID_CONSTANT_CURRENT, "1"},
                                           DemoCase{"VariableCurrent", CSimulatorDlg::ID_VARIABLE_CURRENT, "1"},
                                           DemoCase{"ConstantLoad", CSimulatorDlg::ID_CONSTANT_LOAD, "1"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(LiveDemo, TheCurveGrowsWhileTheSimulatorWorksAndStopKeepsTheEarlierResult)
{
    AcceptAnalysisInWindow(
        *m_window, CSimulatorDlg::ID_CONSTANT_CURRENT, [](CTemplateDialog& dialog) { SetText(dialog, 1007, "1"); },
        [this] { return !m_window->RunInProgress(); }, 300000);
    const battsim::CResultSeries earlier = m_window->LastSeries();
    ASSERT_GT(earlier.Size(), 0u);
    // 0.01 s over 5 h (1.8 M points, some seconds of simulator time),
    // accepted and stopped at once: the demo runs it.
    AcceptAnalysisInWindow(
        *m_window, CSimulatorDlg::ID_CONSTANT_CURRENT, [](CTemplateDialog& dialog) { SetText(dialog, 1007, "0.01"); },
        [this] { return m_window->RunInProgress(); }, 10000);
    m_window->OnCommand(CSimulatorDlg::ID_STOP_SIMULATION);
    ASSERT_TRUE(WaitForRunEnd(10000));
    ASSERT_EQ(m_window->LastSeries().hours, earlier.hours);

    QTest::mouseClick(m_window->ControlAs<QPushButton>(1014), Qt::LeftButton);
    ASSERT_NE(m_window->LiveDemo(), nullptr);
    std::vector<std::size_t> seen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::size_t count = m_window->m_graph->PointCount();
            if (count > 0 && (seen.empty() || seen.back() != count))
                seen.push_back(count);
            return seen.size() >= 3;
        },
        60000));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    auto* figure = m_window->findChild<QLabel*>(QStringLiteral("runProgress"));
    ASSERT_NE(figure, nullptr);
    EXPECT_TRUE(WaitUntil([figure] { return figure->text().contains("left"); }, 10000)) << figure->text().toStdString();

    // Stopped midway, the demo leaves the result that was shown before.
    ASSERT_TRUE(m_window->RunInProgress());
    m_window->OnCommand(CSimulatorDlg::ID_STOP_SIMULATION);
    ASSERT_TRUE(WaitForRunEnd(5000));
    EXPECT_EQ(m_window->LastSeries().hours, earlier.hours);
    EXPECT_EQ(m_window->m_graph->PointCount(), earlier.Size());
    EXPECT_TRUE(m_window->m_graph->Note().startsWith("Stopped")) << m_window->m_graph->Note().toStdString();
}

TEST_F(LiveDemo, KeepsTheViewTheUserZoomedToWhileTheCurveGoesOn)
{
    AcceptLongRunAndStopIt();
    QTest::mouseClick(m_window->ControlAs<QPushButton>(1014), Qt::LeftButton);
    CLiveDemo* demo = m_window->LiveDemo();
    ASSERT_NE(demo, nullptr);
    QCustomPlot* plot = m_window->m_graph->Plot();
    ASSERT_TRUE(WaitUntil([demo] { return demo->Turns() >= 2; }, 60000));
    // Until the user acts, the view follows the curve.
    const QCPRange fitted = plot->xAxis->range();
    ASSERT_TRUE(WaitUntil([&] { return plot->xAxis->range() != fitted; }, 60000))
        << "the view frames the growing curve";

    // A turn of the wheel in the middle of the plot zooms in there.
    const QPointF middle = plot->axisRect()->rect().center();
    QWheelEvent wheel(middle, plot->mapToGlobal(middle), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &wheel);
    const QCPRange zoomedX = plot->xAxis->range();
    const QCPRange zoomedY = plot->yAxis->range();
    ASSERT_NE(zoomedX, fitted);
    const int turns = demo->Turns();
    ASSERT_TRUE(WaitUntil([demo, turns] { return demo->Turns() >= turns + 3; }, 60000));
    ASSERT_TRUE(m_window->RunInProgress());
    EXPECT_EQ(plot->xAxis->range(), zoomedX);
    EXPECT_EQ(plot->yAxis->range(), zoomedY);
    EXPECT_TRUE(demo->KeepsUserView());

    // A double click frames the run again, and the view follows once more.
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, middle.toPoint());
    EXPECT_FALSE(demo->KeepsUserView());
    m_window->OnCommand(CSimulatorDlg::ID_STOP_SIMULATION);
    ASSERT_TRUE(WaitForRunEnd(5000));
}

TEST_F(LiveDemo, ALongRunKeepsAReducedCopyAndItsExportSaysWhyThereIsNoFullTable)
{
    // 0.01 s over a quarter of an hour: some 90 000 points, more than the
    // result holds whole.
    const auto boxes = AcceptAnalysisInWindow(
        *m_window, CSimulatorDlg::ID_CONSTANT_CURRENT,
        [](CTemplateDialog& dialog) {
            SetText(dialog, 1006, "0.25");
            SetText(dialog, 1007, "0.01");
        },
        [this] { return !m_window->RunInProgress(); }, 300000);
    for (const auto& box : boxes)
        ADD_FAILURE() << box.text.toStdString();
    const QString simulateNote = m_window->m_graph->Note();

    QTest::mouseClick(m_window->ControlAs<QPushButton>(1014), Qt::LeftButton);
    ASSERT_NE(m_window->LiveDemo(), nullptr);
    ASSERT_TRUE(WaitForRunEnd(300000));
    const battsim::CResultSeries& live = m_window->LastSeries();
    EXPECT_GT(live.source.totalPoints, 80000u);
    EXPECT_TRUE(live.Decimated());
    // The figures still come from every point: the note of Simulate's run.
    EXPECT_EQ(m_window->m_graph->Note(), simulateNote);

    // No file holds the demo's points: the export says so.
    bool asked = false;
    m_window->m_fnChooseSaveFile = [&](const QString&, const QString&) {
        asked = true;
        return QString::fromStdString(m_work / "demo.csv");
    };
    CModalScript script;
    script.ThenCloseBox();
    m_window->OnCommand(CSimulatorDlg::ID_EXPORT_CSV);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_TRUE(script.Boxes()[0].text.contains("reduced copy")) << script.Boxes()[0].text.toStdString();
    EXPECT_TRUE(script.Boxes()[0].text.contains("Real time demo")) << script.Boxes()[0].text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(m_work / "demo.csv"));
    EXPECT_TRUE(asked);
}

TEST_F(LiveDemo, AfterAConstantPowerRunTheDemoRunsThatRunAtItsPower)
{
    auto* lab = m_window->findChild<CLabAnalyses*>();
    ASSERT_NE(lab, nullptr);
    bool finished = false;
    QObject::connect(lab, &CLabAnalyses::powerRunFinished, [&finished] { finished = true; });
    CModalScript script;
    script
        .Then([](QWidget* dialog) {
            auto* power = static_cast<CConstPowerDlg*>(dialog);
            power->PowerEdit()->setText(QStringLiteral("3.5"));
            power->accept();
        })
        .ThenCloseBox(); // anything that opens on Real time demo
    m_window->Action(CSimulatorDlg::ID_CONSTANT_POWER)->trigger();
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 300000));
    const QString powerNote = m_window->m_graph->Note();
    const std::size_t powerPoints = m_window->LastSeries().Size();
    ASSERT_TRUE(powerNote.contains(QStringLiteral("Constant power 3.50 W"))) << powerNote.toStdString();

    QTest::mouseClick(m_window->ControlAs<QPushButton>(1014), Qt::LeftButton);
    ASSERT_NE(m_window->LiveDemo(), nullptr);
    ASSERT_TRUE(WaitForRunEnd(300000));
    EXPECT_TRUE(script.Boxes().empty());
    // The same run at 3.5 W: its note, figures and curve.
    EXPECT_EQ(m_window->m_graph->Note(), powerNote);
    EXPECT_EQ(m_window->LastSeries().Size(), powerPoints);
    EXPECT_EQ(m_window->m_graph->PointCount(), powerPoints);
}

} // namespace
