// The study window with the real simulator: its tables are the command
// line's for the same study, Stop ends every run, and closing the window
// while runs go on leaves no simulator behind. A model the battery builder
// adds runs with every basic analysis.

#include "CBatteryBuilderDlg.h"
#include "CBuiltEntryFields.h"
#include "CDatasheetTab.h"
#include "CLabAnalyses.h"
#include "CSimulatorDlg.h"
#include "CStudyWindow.h"
#include "GenericModel.h"
#include "ModelCatalog.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

// End-to-end tests that drive the study window and the simulator dialog against the real
// simulator, using the sample catalogue built into the test. The fixture loads that catalogue, and
// Open builds a study from its first model, plans the runs, shows the window and sets a flag on
// studyFinished that the tests poll with WaitUntil. Descendants walks /proc to collect the names
// of every process below this one, so SimulatorRunning can tell whether a process named ngspice
// outlived Stop or a close. The built-model test runs inside a copy of the sample folder and
// restores the working directory at the end.
const std::string kSampleCatalog = std::string(BATTSIM_SAMPLE_DIR) + "/models.md";

// Reads a whole file as bytes; a file that cannot be opened, such as the stat file of a process
// that exited after readdir listed it, gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names of this process's descendants.
std::vector<std::string> Descendants()
{
    // Both maps are keyed by process id, filled from every numeric /proc entry: the parent id and
    // the command name.
    std::map<int, int> parents;
    std::map<int, std::string> names;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            // Entries such as "self" or "." parse as 0 and are skipped.
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            const std::string stat = ReadAll("/proc/" + std::string(entry->d_name) + "/stat");
            const auto open = stat.find('(');
            // The name is taken up to the last ')', not the first, because a command name may
            // itself contain ')'; an empty stat has neither bracket and is skipped.
            const auto close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            // After ") " come the state letter and the parent id: "123 (ngspice) S 100 ..." gives
            // state S and parent 100.
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            int parent = 0;
            rest >> state >> parent;
            parents[pid] = parent;
            names[pid] = stat.substr(open + 1, close - open - 1);
        }
        closedir(proc);
    }
    std::vector<std::string> found;
    const int self = getpid();
    for (const auto& [pid, parent] : parents) {
        // Climbs the ancestry until pid 1 or an ancestor not recorded (then 0), so grandchildren
        // count as descendants too; the count check keeps the lookup from inserting entries.
        for (int up = parent; up > 1; up = parents.count(up) ? parents[up] : 0) {
            if (up == self) {
                found.push_back(names[pid]);
                break;
            }
        }
    }
    return found;
}

bool SimulatorRunning()
{
    for (const std::string& name : Descendants()) {
        if (name.find("ngspice") != std::string::npos)
            return true;
    }
    return false;
}

class LabE2e : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Open uses entry 0, so at least one model must load.
        m_catalog = std::make_unique<battsim::CModelCatalog>(kSampleCatalog);
        ASSERT_GE(m_catalog->GetCount(), 1u) << kSampleCatalog;
    }

    // A study of the Li-ion sample.
    std::unique_ptr<CStudyWindow> Open(const char* kind, std::vector<double> values, double hours, double step)
    {
        battsim::lab::StudySetup setup;
        setup.kind = battsim::FindStudyKind(kind);
        setup.title = "Study";
        setup.model = *m_catalog->GetAt(0);
        setup.values = std::move(values);
        setup.hours = hours;
        setup.stepSeconds = step;
        // The cutoff is the model's minimum voltage.
        setup.cutoffVolts = setup.model.m_dEmin;
        std::vector<battsim::PlannedRun> runs = battsim::lab::PlanSetupRuns(setup, BATTSIM_SAMPLE_DIR);
        auto window = std::make_unique<CStudyWindow>(std::move(setup), std::move(runs));
        window->show();
        // The flag stays false until the window reports the whole study finished; tests poll it
        // rather than sleep.
        QObject::connect(window.get(), &CStudyWindow::studyFinished, [this] { m_finished = true; });
        return window;
    }

    std::unique_ptr<battsim::CModelCatalog> m_catalog;
    bool m_finished = false;
};

TEST_F(LabE2e, TablesEqualTheCommandLinesForTheSameStudy)
{
    // Two runs, at values 2 and 4, over 1 h with a 2 s step.
    const auto window = Open("rate-capability", {2, 4}, 1.0, 2.0);
    QString error;
    ASSERT_TRUE(window->StartStudy(&error)) << error.toStdString();
    ASSERT_TRUE(WaitUntil([this] { return m_finished; }, 240000));
    EXPECT_EQ(window->SummaryTable()->item(0, CStudyWindow::kEnd)->text().toStdString(), "cutoff");
    EXPECT_EQ(window->SummaryTable()->item(1, CStudyWindow::kEnd)->text().toStdString(), "cutoff");

    CTestDir dir;
    ASSERT_TRUE(window->ExportTables(QString::fromStdString(dir / "window"), &error)) << error.toStdString();
    // The command line gets the same catalogue, model 0, kind, values, hours and step, so its CSV
    // files must equal the window's export byte for byte; its stderr is discarded.
    const std::string command = std::string(BATTSIM_BIN_DIR) + "/battsim-cli study --catalog " + kSampleCatalog
        + " --model 0 --kind rate-capability --values 2,4 --hours 1 --step 2 --out " + (dir / "cli") + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string summary = ReadAll(dir / "window/summary.csv");
    EXPECT_EQ(summary, ReadAll(dir / "cli/summary.csv"));
    EXPECT_EQ(ReadAll(dir / "window/curves.csv"), ReadAll(dir / "cli/curves.csv"));
    // The second summary row begins with run index 1, the kind and the value 4.
    EXPECT_NE(summary.find("\n1,rate-capability,4,"), std::string::npos) << summary;
}

struct EndCase
{
    const char* label;
    bool byClose; // close the window rather than press Stop
};

// Lets gtest print a parameter by its label.
void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.label;
}

class EndingALongStudy : public LabE2e, public ::testing::WithParamInterface<EndCase>
{
};

// Runs far longer than the test: a tiny step over many hours.
TEST_P(EndingALongStudy, LeavesNoSimulatorBehind)
{
    // Three runs of 40 h at a 0.05 s step, far more than the waits below allow, so the study is
    // still running when it is ended.
    auto window = Open("rate-capability", {0.05, 0.1, 0.2}, 40.0, 0.05);
    QString error;
    ASSERT_TRUE(window->StartStudy(&error)) << error.toStdString();
    ASSERT_TRUE(WaitUntil(SimulatorRunning, 30000)) << "no simulator started";
    // Half a second in, the study must still be going, or ending it would test nothing.
    QTest::qWait(500);
    ASSERT_FALSE(m_finished);
    if (GetParam().byClose) {
        // Closing a running study asks first; the answer is Close.
        CModalScript script;
        // The script answers the confirmation box that close() raises by clicking its button named
        // "close".
        script.Then([](QWidget* box) {
            if (auto* close = box->findChild<QPushButton*>(QStringLiteral("close")))
                close->click();
        });
        EXPECT_TRUE(window->close());
        EXPECT_TRUE(script.Done());
        // The simulator must already be gone when close() returns, not merely later.
        EXPECT_FALSE(SimulatorRunning());
        window.reset();
    } else {
        QTest::mouseClick(window->StopButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([this] { return m_finished; }, 20000)) << "Stop did not end the study";
        // The runs going on were stopped and keep what they simulated (the
        // curve drawn, the figures up to there); the others never started
        // and have no figure.
        int stopped = 0;
        for (int row = 0; row < 3; ++row) {
            const std::string end = window->SummaryTable()->item(row, CStudyWindow::kEnd)->text().toStdString();
            const std::string capacity = window->SummaryTable()->item(row, CStudyWindow::kCapacity)->text().toStdString();
            const bool drawn = window->CurvesPlot()->graph(row)->data()->size() > 0;
            EXPECT_TRUE(end == "stopped" || end == "not started") << row << ": " << end;
            // A run has a curve exactly when it has a capacity figure.
            EXPECT_EQ(drawn, !capacity.empty()) << row;
            if (end == "not started") {
                EXPECT_TRUE(capacity.empty()) << row;
            }
            stopped += end == "stopped" ? 1 : 0;
            // The run's progress bar text ends with the same end word as its summary row.
            EXPECT_TRUE(window->RunProgress(static_cast<std::size_t>(row))->text().endsWith(QString::fromStdString(end)))
                << row;
        }
        // At least one run was in progress when Stop was pressed.
        EXPECT_GE(stopped, 1);
    }
    // Either way, no simulator remains among the descendants within 5 s.
    EXPECT_TRUE(WaitUntil([] { return !SimulatorRunning(); }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Ways, EndingALongStudy, ::testing::Values(EndCase{"Stop", false}, EndCase{"Close", true}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.label); });

// The NiMH chemistry built in the window, added to a copy of the sample
// catalogue and selected there, runs with each basic analysis in the real
// simulator for three minutes; the constant current run follows the
// model's equation, written out here.
TEST(BuiltModelE2e, RunsWithEveryBasicAnalysis)
{
    CTestDir work;
    std::filesystem::copy(BATTSIM_SAMPLE_DIR, work.Path(), std::filesystem::copy_options::recursive);
    char here[4096];
    const std::string oldDir = getcwd(here, sizeof here) ? here : ".";
    // The window opens with the copy as working directory; the old directory is restored at the
    // end.
    ASSERT_EQ(chdir(work.Path().c_str()), 0);
    {
        CSimulatorDlg window;
        window.show();
        QApplication::processEvents();
        // The model added next takes index line, the old count.
        const std::size_t line = window.Catalog().GetCount();
        window.Action(ILabHost::ID_BATTERY_BUILDER)->trigger();
        CBatteryBuilderDlg* builder = window.findChild<CLabAnalyses*>()->BatteryBuilder();
        ASSERT_NE(builder, nullptr);
        QComboBox* chemistry = builder->DatasheetTab()->ChemistryList();
        chemistry->setCurrentIndex(chemistry->findData(QStringLiteral("nimh")));
        builder->EntryFields()->Edit(CBuiltEntryFields::Field::Name)->setText(QStringLiteral("Built NiMH"));
        builder->AddToCatalog();
        ASSERT_EQ(window.Catalog().GetCount(), line + 1);
        const battsim::GenericConstants c = builder->DatasheetTab()->Built()->constants;
        builder->close();
        SelectModelInWindow(window, static_cast<int>(line));
        ASSERT_NE(window.m_pSelectedModel, nullptr);
        ASSERT_EQ(window.m_pSelectedModel->m_strName, "Built NiMH");

        const auto run = [&window](int command, std::function<void(CTemplateDialog&)> edit) {
            return AcceptAnalysisInWindow(window, command, std::move(edit), [&window] { return !window.RunInProgress(); },
                                          300000);
        };
        // Fields 1006 and 1007 get 0.05 and 1; the check below expects the run to end at 0.05 h,
        // three minutes.
        const auto threeMinutes = [](CTemplateDialog& dialog) {
            SetText(dialog, 1006, "0.05");
            SetText(dialog, 1007, "1");
        };
        for (const auto& box : run(CSimulatorDlg::ID_CONSTANT_CURRENT, threeMinutes))
            ADD_FAILURE() << box.text.toStdString();
        const battsim::CResultSeries& current = window.LastSeries();
        ASSERT_GT(current.Size(), 10u);
        EXPECT_NEAR(current.hours.back(), 0.05, 1e-3);
        // At the rated 6.5 A: the charge taken is the current times the time.
        for (const std::size_t at : {current.Size() / 2, current.Size() - 1}) {
            // Charge taken at 6.5 A: at 0.05 h that is 6.5 × 0.05 = 0.325.
            const double taken = 6.5 * current.hours[at];
            // The model's voltage e0 − k·q/(q − taken) + a·e^(−b·taken) − r·6.5, compared with the
            // simulated one within 2 mV at the middle and last samples.
            const double model = c.e0 - c.k * c.q / (c.q - taken) + c.a * std::exp(-c.b * taken) - c.r * 6.5;
            EXPECT_NEAR(current.volts[at], model, 2e-3) << "at " << current.hours[at] << " h";
        }
        // Same three-minute settings plus 0.2 in field 1014; the run must end below 1.35 V.
        const auto resistor = [&threeMinutes](CTemplateDialog& dialog) {
            threeMinutes(dialog);
            SetText(dialog, 1014, "0.2");
        };
        for (const auto& box : run(CSimulatorDlg::ID_CONSTANT_LOAD, resistor))
            ADD_FAILURE() << box.text.toStdString();
        EXPECT_GT(window.LastSeries().Size(), 10u);
        EXPECT_LT(window.LastSeries().volts.back(), 1.35f);
        for (const auto& box : run(CSimulatorDlg::ID_VARIABLE_CURRENT, threeMinutes))
            ADD_FAILURE() << box.text.toStdString();
        EXPECT_GT(window.LastSeries().Size(), 10u);
        EXPECT_NEAR(window.LastSeries().hours.back(), 0.05, 1e-3);
    }
    // Back to the directory the test started in, so later tests do not run inside the removed
    // copy.
    ASSERT_EQ(chdir(oldDir.c_str()), 0);
}

} // namespace
