// The program end to end with the real ngspice: a sample model is selected
// in the window, each analysis runs from its menu command with the proposed
// values, and the graph shows the whole run.

#include "CCWGraph.h"
#include "CModelSelectDlg.h"
#include "CSimulatorDlg.h"
#include "ResultSummary.h"
#include "Scrambler.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <qcustomplot.h>

#include <QListWidget>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

std::size_t DataLines(const std::string& path)
{
    const std::string text = ReadFile(path);
    std::size_t lines = 0;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && c >= '0' && c <= '9')
            ++lines;
        lineStart = c == '\n';
    }
    return lines;
}

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char here[4096];
        m_oldDir = getcwd(here, sizeof here);
        std::filesystem::copy(BATTSIM_SAMPLE_DIR, work.Path(), std::filesystem::copy_options::recursive);
        ASSERT_EQ(chdir(work.Path().c_str()), 0);
        window = std::make_unique<CSimulatorDlg>();
        window->show();
    }
    void TearDown() override
    {
        window.reset();
        ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
    }

    void SelectModel(int line)
    {
        SelectModelInWindow(*window, line);
        ASSERT_NE(window->m_pSelectedModel, nullptr);
    }

    // Runs the analysis with its proposals (edited by `edit`) and waits for the end.
    std::vector<CModalScript::Box> Run(int command, const std::function<void(CTemplateDialog&)>& edit = {})
    {
        return AcceptAnalysisInWindow(*window, command, edit, [this] { return !window->RunInProgress(); }, 300000);
    }

    // A catalogue of one model, "Simple", whose two files hold `circuit` and
    // `param` (scrambled), selected in a new window.
    void UseOneModel(const std::string& circuit, const std::string& param, const std::string& compat = "")
    {
        const auto scrambled = [this](const std::string& name, std::string text) {
            battsim::ScrambleBuffer(reinterpret_cast<unsigned char*>(text.data()), text.size());
            WriteFile(work / name, text);
        };
        scrambled("SIMPLE.CIR", circuit);
        scrambled("SIMPLEP.CIR", param);
        WriteFile(work / "models.md", "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=Simple\nMODEL_DESCR=d\n"
                                      "MODEL_FILE=SIMPLE.CIR\nPARAM_FILE=SIMPLEP.CIR\nOUTPUT_FILE=SIMPLE.FIG\n"
                                      "IRAT=0.85\nEMAX=4.2\nEMIN=3\nCOMPAT=" + compat + "\n");
        window.reset();
        window = std::make_unique<CSimulatorDlg>();
        window->show();
        SelectModel(0);
    }

    // A constant current run of the selected model at 1.5 A for 10 h.
    std::vector<CModalScript::Box> RunSimpleCell()
    {
        return Run(CSimulatorDlg::ID_CONSTANT_CURRENT, [](CTemplateDialog& dialog) {
            SetText(dialog, 1006, "1.5");
            SetText(dialog, 1007, "10");
        });
    }

    // One box saying `expected`, or no box and `expected` in the note.
    void ExpectBoxOrNote(const std::vector<CModalScript::Box>& boxes, const std::string& expected, bool box)
    {
        if (box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].text.toStdString().find(expected), std::string::npos) << boxes[0].text.toStdString();
            return;
        }
        for (const auto& shown : boxes)
            ADD_FAILURE() << shown.text.toStdString();
        const QString note = window->m_graph->Note();
        EXPECT_TRUE(note.contains(QString::fromStdString(expected))) << note.toStdString();
    }

    void ExpectNoWorkFiles()
    {
        for (const char* name : {"Analyz.cir", "spice0_0.bat", "tmp0x1x0.$$$"})
            EXPECT_FALSE(FileExists(work / name)) << name;
        EXPECT_FALSE(FileExists(window->m_strCircuitTempPath));
        EXPECT_FALSE(FileExists(window->m_strParamTempPath));
        for (const std::string& copy : window->m_includedCopies)
            EXPECT_FALSE(FileExists(copy)) << copy;
    }

    CTestDir work;
    std::unique_ptr<CSimulatorDlg> window;
    std::string m_oldDir;
};

struct AnalysisCase
{
    const char* label;
    int model;
    int command;
    bool reachesCutoff;
};

class SampleAnalysis : public EndToEnd, public ::testing::WithParamInterface<AnalysisCase>
{
};

TEST_P(SampleAnalysis, PlotsTheWholeRunFromTheMenuCommand)
{
    const AnalysisCase& c = GetParam();
    SelectModel(c.model);
    ASSERT_NE(window->m_pSelectedModel, nullptr);
    const battsim::CBatteryModel model = *window->m_pSelectedModel;
    const auto boxes = Run(c.command);
    for (const auto& box : boxes)
        ADD_FAILURE() << box.text.toStdString();

    const std::size_t lines = DataLines(work / model.m_strOutputFile);
    EXPECT_GT(lines, 18000u) << "5 h at 1 s";
    EXPECT_EQ(window->m_graph->PointCount(), lines);
    const battsim::CResultSeries& series = window->LastSeries();
    ASSERT_EQ(series.Size(), lines);
    EXPECT_NEAR(series.hours.back(), 5.0, 1e-3);
    EXPECT_NEAR(series.volts.front(), model.m_dEmax, 0.05);
    EXPECT_EQ(series.cutoffIndex.has_value(), c.reachesCutoff);
    if (c.reachesCutoff) {
        EXPECT_EQ(series.volts.back(), 0.0f);
        EXPECT_LT(series.volts[*series.cutoffIndex], model.m_dEmin);
        EXPECT_GE(series.volts[*series.cutoffIndex - 1], model.m_dEmin);
        EXPECT_TRUE(window->m_graph->Note().contains("Runtime to")) << window->m_graph->Note().toStdString();
    }
    for (const float volts : series.volts) {
        EXPECT_GE(volts, -0.001f);
        EXPECT_LE(volts, model.m_dEmax + 0.5);
    }
    ExpectNoWorkFiles();
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(window->m_progressBar->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Models, SampleAnalysis,
    ::testing::Values(AnalysisCase{"lipo_constant_current", 0, CSimulatorDlg::ID_CONSTANT_CURRENT, true},
                      AnalysisCase{"lipo_constant_load", 0, CSimulatorDlg::ID_CONSTANT_LOAD, false},
                      AnalysisCase{"lipo_variable_current", 0, CSimulatorDlg::ID_VARIABLE_CURRENT, false},
                      AnalysisCase{"nimh_constant_current", 1, CSimulatorDlg::ID_CONSTANT_CURRENT, true},
                      AnalysisCase{"nimh_constant_load", 1, CSimulatorDlg::ID_CONSTANT_LOAD, false},
                      AnalysisCase{"nimh_variable_current", 1, CSimulatorDlg::ID_VARIABLE_CURRENT, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(EndToEnd, ConstantLoadThatEmptiesTheCellCutsOff)
{
    SelectModel(0);
    const auto boxes = Run(CSimulatorDlg::ID_CONSTANT_LOAD, [](CTemplateDialog& dialog) { SetText(dialog, 1014, "4.8"); });
    EXPECT_TRUE(boxes.empty());
    const battsim::CResultSeries& series = window->LastSeries();
    ASSERT_TRUE(series.cutoffIndex);
    EXPECT_NEAR(series.hours[*series.cutoffIndex], 1.085, 0.02);
}

// The Li-ion cell at its rated 850 mA, listed every 600 s: the runtime and
// the charge end where the voltage crosses 3 V, between two listed points.
TEST_F(EndToEnd, CoarseStepFiguresComeFromTheCrossing)
{
    SelectModel(0);
    const auto boxes = Run(CSimulatorDlg::ID_CONSTANT_CURRENT, [](CTemplateDialog& dialog) { SetText(dialog, 1007, "600"); });
    EXPECT_TRUE(boxes.empty());
    const QString note = window->m_graph->Note();
    EXPECT_TRUE(note.contains("Runtime to 3.00 V: 58 min\n")) << note.toStdString();
    EXPECT_TRUE(note.contains(QRegularExpression("Charge: 82[34] mAh "))) << note.toStdString();
    const battsim::CResultSeries& series = window->LastSeries();
    ASSERT_TRUE(series.cutoffIndex);
    const std::optional<double> crossing = battsim::CrossingHours(series, 3.0);
    ASSERT_TRUE(crossing);
    EXPECT_GT(*crossing, series.hours[*series.cutoffIndex - 1]);
    EXPECT_LT(*crossing, series.hours[*series.cutoffIndex]);
    EXPECT_NEAR(*crossing * 60.0, 58.2, 0.1);
}

// Through a load resistor the current also passes the model's switch, which
// the listing does not show: the note gives no charge or energy and says why.
TEST_F(EndToEnd, ConstantLoadShowsNoChargeItCannotMeasure)
{
    SelectModel(1);
    const auto boxes = Run(CSimulatorDlg::ID_CONSTANT_LOAD, [](CTemplateDialog& dialog) { SetText(dialog, 1014, "0.001"); });
    EXPECT_TRUE(boxes.empty());
    const QString note = window->m_graph->Note();
    EXPECT_TRUE(note.contains("Charge and energy: not measured for a constant load")) << note.toStdString();
    EXPECT_FALSE(note.contains("Ah")) << note.toStdString();
    EXPECT_FALSE(note.contains("Wh")) << note.toStdString();
    EXPECT_TRUE(note.contains("Runtime to 1.00 V")) << note.toStdString();
}

// A profile whose times go back makes ngspice give up after 100 s: the box
// quotes its cause first, and the note says the run is incomplete.
TEST_F(EndToEnd, AProfileThatGoesBackInTimeEndsIncompleteAndSaysWhy)
{
    SelectModel(0);
    const auto boxes = Run(CSimulatorDlg::ID_VARIABLE_CURRENT, [](CTemplateDialog& dialog) {
        SetText(dialog, 1029, "100");
        SetText(dialog, 1031, "50");
    });
    ASSERT_EQ(boxes.size(), 1u);
    const std::string text = boxes[0].text.toStdString();
    EXPECT_NE(text.find("The simulator said:\nPanic: breakpoint in the past"), std::string::npos) << text;
    EXPECT_EQ(text.find("non-increasing"), text.rfind("non-increasing")) << text;
    EXPECT_EQ(text.find("Reference value"), std::string::npos) << text;
    const QString note = window->m_graph->Note();
    EXPECT_TRUE(note.contains(QRegularExpression("^Incomplete: the simulator stopped at (99|100)(\\.\\d)? s of 5 h\n")))
        << note.toStdString();
    EXPECT_TRUE(note.contains("Runtime to 3.00 V: not reached before the stop")) << note.toStdString();
    EXPECT_GT(window->LastSeries().Size(), 10u);
    ExpectNoWorkFiles();
}

TEST_F(EndToEnd, ClosingDuringALongRunLeavesNoSimulatorBehind)
{
    std::random_device seed;
    const std::string marker = std::to_string(seed()) + std::to_string(seed());
    setenv("BATTSIM_FAKE_MARKER", marker.c_str(), 1);
    SelectModel(0);
    CModalScript script;
    script.Then([](QWidget* dialog) {
        auto* analysis = static_cast<CTemplateDialog*>(dialog);
        SetText(*analysis, 1006, "2000");
        SetText(*analysis, 1007, "0.01");
        Click(*analysis, 1);
    });
    window->OnCommand(CSimulatorDlg::ID_CONSTANT_CURRENT);
    ASSERT_TRUE(window->RunInProgress());
    ASSERT_TRUE(WaitUntil([&] { return ProcessesWithMarker(marker) > 0; }, 5000));
    QTest::qWait(500);
    window->close();
    EXPECT_FALSE(window->RunInProgress());
    EXPECT_TRUE(NoProcessLeft(marker));
    unsetenv("BATTSIM_FAKE_MARKER");
    EXPECT_FALSE(FileExists(work / "spice0_0.bat"));
}

} // namespace

// A model written for LTspice (braces inside braces) runs from the window
// once its entry's COMPAT is lt, and fails with the cause and its line
// quoted without it; a model whose curve starts below the minimum voltage
// says so in the note.
struct CompatWindowCase
{
    const char* label;
    const char* compat;
    const char* startState; // the wrapper's .ic line
    const char* expected;   // in the box, or in the note when there is no box
    bool box;
};

class CompatFromTheWindow : public EndToEnd, public ::testing::WithParamInterface<CompatWindowCase>
{
};

TEST_P(CompatFromTheWindow, RunsOrSaysWhy)
{
    const CompatWindowCase& c = GetParam();
    UseOneModel("* LTspice style\n.subckt simplecell plus minus\n.param cap_ah=0.85\n"
                ".param csoc={3600*{cap_ah}}\nCsoc soc 0 {csoc}\nBd soc 0 I=i(Vsense)\nRleak soc 0 1G\n"
                "Bocv ocv minus V=3.0+1.2*v(soc)\nVsense ocv mid 0\nR0 mid plus 0.08\n.ends simplecell\n",
                std::string(".subckt battery pos neg\nX1 pos neg simplecell\n") + c.startState
                    + "\n.ends battery\n.subckt sw1 a b cp cn\nS1 a b cp cn swload\n"
                      ".model swload sw(vt=0.5 vh=0.2 ron=0.001 roff=1e9)\n.ends sw1\n",
                c.compat);
    ExpectBoxOrNote(RunSimpleCell(), c.expected, c.box);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CompatFromTheWindow,
    ::testing::Values(
        CompatWindowCase{"lt_runs", "lt", ".ic v(x1.soc)=1", "Runtime to 3.00 V: 57 min", false},
        CompatWindowCase{"none_fails", "", ".ic v(x1.soc)=1", "circuit file SIMPLE.CIR, line 4: .param csoc={3600*{cap_ah}}", true},
        // The analysis holds the terminal at 4.2 V for the operating point;
        // let go, the cell is at 3.0 + 1.2 * (-1) = 1.8 V, below 3 V.
        CompatWindowCase{"starts_below_the_minimum", "lt", ".ic v(x1.soc)=-1", "Runtime: none, the battery starts at 1.80 V, below its minimum voltage 3.00 V", false}),
    [](const auto& info) { return std::string(info.param.label); });

// What the check passes is what the simulator reads: carriage returns that
// ngspice drops cannot hide a command block, an analysis card in a model is
// refused with its line, and a file beside the model that it includes is
// handed to the sandboxed simulator as a checked copy.
struct ModelTextCase
{
    const char* label;
    const char* circuit; // the model file; the parameter file holds battery and sw1 around it
    const char* expected;
    bool box;
};

class ModelTextFromTheWindow : public EndToEnd, public ::testing::WithParamInterface<ModelTextCase>
{
};

TEST_P(ModelTextFromTheWindow, RunsWhatWasCheckedOrSaysWhy)
{
    const ModelTextCase& c = GetParam();
    WriteFile(work / "cell.lib", "* the cell, plain text beside the model\r\n.subckt simplecell plus minus\r\n"
                                 "Csoc soc 0 3060\r\nBd soc 0 I=i(Vsense)\r\nRleak soc 0 1G\r\n"
                                 "Bocv ocv minus V=3.0+1.2*v(soc)\r\nVsense ocv mid 0\r\nR0 mid plus 0.08\r\n"
                                 ".ends simplecell\r\n");
    UseOneModel(c.circuit, ".subckt battery pos neg\nX1 pos neg simplecell\n.ic v(x1.soc)=1\n.ends battery\n"
                           ".subckt sw1 a b cp cn\nS1 a b cp cn swload\n"
                           ".model swload sw(vt=0.5 vh=0.2 ron=0.001 roff=1e9)\n.ends sw1\n");
    ExpectBoxOrNote(RunSimpleCell(), c.expected, c.box);
    ExpectNoWorkFiles();
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelTextFromTheWindow,
    ::testing::Values(
        ModelTextCase{"include_beside_the_model_runs", "* cell\n.include cell.lib\n", "Runtime to 3.00 V: 57 min", false},
        ModelTextCase{"carriage_returns_hide_no_block", "* cell\n.include cell.lib\n.con\rtrol\nquit 7\n.en\rdc\n",
                      "SIMPLE.CIR, line 3: \".control\" opens a block", true},
        ModelTextCase{"star_hash_split_by_a_carriage_return", "* cell\n.include cell.lib\n*\r#quit 7\n",
                      "SIMPLE.CIR, line 3: a line that begins with \"*#\"", true},
        ModelTextCase{"analysis_card", "* cell\n.include cell.lib\n.tran 1n 36 0 1n\n",
                      "SIMPLE.CIR, line 3: \".tran\" sets up an analysis", true}),
    [](const auto& info) { return std::string(info.param.label); });
