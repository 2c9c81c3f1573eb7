// The Load sequence window with the real simulator: a short protocol on the
// Li-ion sample fills both tables with figures that are the trapezoid sums
// of the curve's points, and its export is what battsim-cli protocol writes
// for the same protocol.

#include "CLabAnalyses.h"
#include "CLoadSequenceWindow.h"
#include "CProtocolCurvePlot.h"
#include "CProtocolEditor.h"
#include "CSimulatorDlg.h"
#include "CStatusLabel.h"
#include "TempDir.h"
#include "UiHelpers.h"
#include "WindowInFolder.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

const std::string kSampleDir = BATTSIM_SAMPLE_DIR;
const char* const kProtocol = "Discharge at 1C for 2 minutes\nRest for 1 minute\nCharge at C/2 for 1 minute\n";

// A step's charge and energy summed from curves.csv as the tables say they
// are worked out: each piece between two points, by the trapezoid rule,
// counts towards the step of its later point.
struct HandSums
{
    std::map<int, double> ah;
    std::map<int, double> wh;
    std::map<int, double> lastVolts;
    std::map<int, double> lastAmps;
    int points = 0;
};

HandSums SumCurves(const std::string& csv)
{
    HandSums sums;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line); // the header
    double t0 = 0.0, v0 = 0.0, a0 = 0.0;
    while (std::getline(lines, line)) {
        double t = 0.0, v = 0.0, a = 0.0;
        int cycle = 0, step = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%d,%d", &t, &v, &a, &cycle, &step) != 5) {
            ADD_FAILURE() << line;
            continue;
        }
        if (sums.points++ > 0) {
            sums.ah[step] += (t - t0) * (a + a0) / 2.0 / 3600.0;
            sums.wh[step] += (t - t0) * (v * a + v0 * a0) / 2.0 / 3600.0;
        }
        sums.lastVolts[step] = v;
        sums.lastAmps[step] = a;
        t0 = t;
        v0 = v;
        a0 = a;
    }
    return sums;
}

double Figure(QTableView* table, int row, int column)
{
    return table->model()->index(row, column).data(Qt::UserRole).toDouble();
}

TEST(LoadSequenceE2e, AShortProtocolsTablesAddUpToItsPointsAndItsFilesAreTheCommandLines)
{
    CTestDir dir;
    for (const char* name : {"LIPO850.CIR", "LIPO850P.CIR"})
        std::filesystem::copy_file(kSampleDir + "/" + name, dir / name);
    std::string oldDir;
    std::unique_ptr<CSimulatorDlg> window = StartWindowIn(dir, ReadFile(kSampleDir + "/models.md"), &oldDir);
    ASSERT_NE(window, nullptr);
    SelectModelInWindow(*window, 0);
    qobject_cast<QPushButton*>(window->Control(ILabHost::kLoadSequenceButton))->click();
    CLoadSequenceWindow* sequence = window->findChild<CLabAnalyses*>()->LoadSequence();
    ASSERT_NE(sequence, nullptr);
    sequence->Editor()->SetText(QString::fromLatin1(kProtocol));
    ASSERT_TRUE(sequence->RunButton()->isEnabled());
    sequence->RunButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !sequence->RunGoingOn(); }, 240000));
    ASSERT_NE(sequence->Runner()->Result(), nullptr) << sequence->StatusText()->text().toStdString();
    EXPECT_EQ(sequence->StatusText()->text(), QStringLiteral("Finished: 3 of 3 steps ran in 1 cycle."));

    const std::string out = dir / "window";
    std::filesystem::create_directory(out);
    QString error;
    ASSERT_TRUE(sequence->ExportInto(QString::fromStdString(out), &error)) << error.toStdString();
    const HandSums sums = SumCurves(ReadFile(out + "/curves.csv"));
    ASSERT_GT(sums.points, 100);

    QTableView* steps = sequence->StepsTable();
    ASSERT_EQ(steps->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(steps->model()->index(row, 5).data().toString(), QStringLiteral("duration"));
        EXPECT_NEAR(Figure(steps, row, 6), sums.ah.at(row), 1e-9);
        EXPECT_NEAR(Figure(steps, row, 7), sums.wh.at(row), 1e-8);
        EXPECT_NEAR(Figure(steps, row, 8), sums.lastVolts.at(row), 1e-9);
        EXPECT_NEAR(Figure(steps, row, 9), sums.lastAmps.at(row), 1e-9);
    }
    // 1C is the rated 0.85 A: 2 minutes at 1C delivered, 1 minute at C/2 put in.
    EXPECT_NEAR(Figure(steps, 0, 6), 0.85 * 2.0 / 60.0, 0.001);
    EXPECT_NEAR(Figure(steps, 1, 6), 0.0, 1e-6);
    EXPECT_NEAR(Figure(steps, 2, 6), -0.425 / 60.0, 0.0005);

    QTableView* cycles = sequence->CyclesTable();
    ASSERT_EQ(cycles->model()->rowCount(), 1);
    const double delivered = std::max(sums.ah.at(0), 0.0) + std::max(sums.ah.at(1), 0.0);
    const double putIn = -(std::min(sums.ah.at(1), 0.0) + std::min(sums.ah.at(2), 0.0));
    EXPECT_NEAR(Figure(cycles, 0, 1), delivered, 1e-9);
    EXPECT_NEAR(Figure(cycles, 0, 2), putIn, 1e-9);
    EXPECT_NEAR(Figure(cycles, 0, 5), 100.0 * delivered / putIn, 1e-6);
    EXPECT_EQ(sequence->Plot()->MarkedEnds().size(), 2u);

    // The command line, on the same catalogue and protocol, writes the same tables.
    WriteFile(dir / "short.protocol", kProtocol);
    const std::string command = std::string(BATTSIM_BIN_DIR) + "/battsim-cli protocol --catalog " + (dir / "models.md")
        + " --model 0 --protocol " + (dir / "short.protocol") + " --out " + (dir / "cli") + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : {"steps.csv", "cycles.csv", "curves.csv", "curves.bdf.csv", "plot.svg"})
        EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(dir / "cli" + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(out + "/plot.png"));

    sequence->Editor()->MarkSaved();
    window.reset();
    ReturnToFolder(oldDir);
}

} // namespace
