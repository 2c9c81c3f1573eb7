// The run's real progress in the main window: the simulator's progress
// lines become a percentage and the time left under the indicator, which
// keeps its animation.
#include "CRunProgressView.h"
#include "CSimulatorDlg.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <unistd.h>

namespace {

const char* const kCatalog =
    "[COMMON]\nNUMBER=1\n"
    "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\n"
    "IRAT=0.85\nEMAX=4.1\nEMIN=3\n";

class LiveWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char here[4096];
        m_oldDir = getcwd(here, sizeof here);
        WriteFile(m_work / "models.md", kCatalog);
        WriteFile(m_work / "a.CIR", "x");
        WriteFile(m_work / "a_par.CIR", "y");
        ASSERT_EQ(chdir(m_work.Path().c_str()), 0);
        m_oldPath = getenv("PATH");
        setenv("PATH", (std::string(BATTSIM_FAKES_DIR) + ":" + m_oldPath).c_str(), 1);
        m_window = std::make_unique<CSimulatorDlg>();
        m_window->show();
    }
    void TearDown() override
    {
        m_window.reset();
        setenv("PATH", m_oldPath.c_str(), 1);
        unsetenv("BATTSIM_FAKE_MODE");
        ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
    }

    CTestDir m_work;
    std::string m_oldDir;
    std::string m_oldPath;
    std::unique_ptr<CSimulatorDlg> m_window;
};

TEST_F(LiveWindow, TheProgressFigureFollowsTheSimulatorsProgressLines)
{
    SelectModelInWindow(*m_window, 0);
    ASSERT_NE(m_window->m_pSelectedModel, nullptr);
    setenv("BATTSIM_FAKE_MODE", "progress", 1);
    m_window->m_startWindow = std::chrono::milliseconds(300);
    AcceptAnalysisInWindow(*m_window, CSimulatorDlg::ID_CONSTANT_CURRENT, {});
    ASSERT_TRUE(m_window->RunInProgress());
    auto* figure = m_window->findChild<QLabel*>(QStringLiteral("runProgress"));
    ASSERT_NE(figure, nullptr);
    ASSERT_TRUE(WaitUntil([figure] { return figure->isVisible(); }, 3000));

    // The fake simulator reaches 1000 s, 2000 s, ... of the analysis's end
    // time: the figure shows one of those as a percentage, with the time left.
    const double end = m_window->m_settings.duration * 3600.0;
    ASSERT_GT(end, 5000.0);
    const QRegularExpression shape(QStringLiteral("^(\\d+) %, (about \\d+ (s|min) left|about \\d+ h \\d+ min left)$"));
    ASSERT_TRUE(WaitUntil([&] { return shape.match(figure->text()).hasMatch(); }, 4000)) << figure->text().toStdString();
    const int percent = shape.match(figure->text()).captured(1).toInt();
    bool reached = false;
    for (int k = 1; k <= 50; ++k)
        reached |= static_cast<int>(std::floor(100.0 * k * 1000.0 / end)) == percent;
    EXPECT_TRUE(reached) << figure->text().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return shape.match(figure->text()).captured(1).toInt() > percent; }, 3000))
        << "the figure moves on: " << figure->text().toStdString();

    // The indicator keeps its animation beside it.
    const int first = m_window->m_progressBar->value();
    QTest::qWait(500);
    EXPECT_NE(m_window->m_progressBar->value(), first);

    // Both go when the run ends.
    m_window->OnCommand(CSimulatorDlg::ID_STOP_SIMULATION);
    ASSERT_TRUE(WaitUntil([this] { return !m_window->RunInProgress(); }, 3000));
    EXPECT_FALSE(figure->isVisible());
    EXPECT_FALSE(m_window->m_progressBar->isVisible());
}

// A screen reader hears the figure itself, not only the control's name:
// the name stays, the figure is the description and follows it. (That a
// change is announced shows on a real accessibility bus, in the acceptance
// tests: the offscreen platform has none.)
TEST(RunProgressView, ItsFigureIsTheAccessibleDescription)
{
    QWidget host;
    host.resize(400, 200);
    auto* indicator = new QProgressBar(&host);
    indicator->setGeometry(20, 20, 200, 20);
    auto* figure = new CRunProgressView(indicator);
    host.show();

    figure->Begin(1000.0);
    figure->ShowSimulatedTime(500.0);
    EXPECT_TRUE(figure->text().startsWith(QStringLiteral("50 %"))) << figure->text().toStdString();
    EXPECT_EQ(AccessibleText(figure, QAccessible::Name).toStdString(), "Simulation progress figure");
    EXPECT_EQ(AccessibleText(figure, QAccessible::Description), figure->text());

    figure->ShowSimulatedTime(750.0);
    EXPECT_TRUE(AccessibleText(figure, QAccessible::Description).startsWith(QStringLiteral("75 %")))
        << AccessibleText(figure, QAccessible::Description).toStdString();
    EXPECT_EQ(AccessibleText(figure, QAccessible::Name).toStdString(), "Simulation progress figure");
}

} // namespace
