// The main window: its controls and menu, the commands, saving, help,
// printing and export, and runs seen from the window (with a fake simulator).

#include "CCWGraph.h"
#include "CHelpWindow.h"
#include "CAboutDlg.h"
#include "CModelSelectDlg.h"
#include "CSimulatorDlg.h"
#include "CTerminationWatcher.h"
#include "CConstCurrentDlg.h"
#include "CVarCurrentDlg.h"
#include "NetlistWriter.h"
#include "PrintLayout.h"
#include "RunLock.h"
#include "Scrambler.h"
#include "SimulationRun.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTest>
#include <QTextBrowser>
#include <QWindow>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

// Two-model catalogue written as models.md before each window starts. Model 0 (Cell A) has IRAT
// 0.85 and voltages 3 to 4.1 V. Model 1 (Cell B) has IRAT 2 and voltages 1 to 1.4 V. Tests can
// therefore tell which model a dialog, note or caption belongs to from its current or cutoff
// voltage. The escape test also compares the saved file with this exact text.
const char* const kCatalog =
    "[COMMON]\nNUMBER=2\n"
    "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\n"
    "IRAT=0.85\nEMAX=4.1\nEMIN=3\n"
    "[MODEL_1]\nMODEL_NAME=Cell B\nMODEL_DESCR=second\nMODEL_FILE=b.CIR\nPARAM_FILE=b_par.CIR\nOUTPUT_FILE=b.FIG\n"
    "IRAT=2\nEMAX=1.4\nEMIN=1\n";

// Counts page objects in raw PDF bytes: each "/Type /Page" hit counts unless it continues as
// "/Type /Pages", the page-tree node. Example: one "/Type /Pages" plus one "/Type /Page" gives 1;
// empty input gives 0.
int PdfPages(const std::string& bytes)
{
    int pages = 0;
    // "/Type /Pages" begins with "/Type /Page", so each page-tree node is also a hit here. The
    // comparison below drops it. Resuming one byte past each hit visits every occurrence once.
    for (std::size_t at = bytes.find("/Type /Page"); at != std::string::npos; at = bytes.find("/Type /Page", at + 1)) {
        // compare clamps the 12-byte length to what is left of the string. A hit at the very end
        // is therefore just unequal and is counted as a page.
        if (bytes.compare(at, 12, "/Type /Pages") != 0)
            ++pages;
    }
    return pages;
}

// Each test gets a fresh work folder holding the catalogue, runs with that folder as its current
// directory and the fake simulator first on PATH, and starts with a window already shown.
class MainWindow : public ::testing::Test
{
protected:
    // The catalogue is written and the directory changed before the window is built. The window
    // takes its catalogue and start folder from there: m_szStartDir must equal the work folder,
    // and a missing models.md yields an empty list.
    void SetUp() override
    {
        char here[4096];
        m_oldDir = getcwd(here, sizeof here);
        WriteFile(work / "models.md", kCatalog);
        ASSERT_EQ(chdir(work.Path().c_str()), 0);
        m_oldPath = getenv("PATH");
        // Prepending BATTSIM_FAKES_DIR makes a simulator the window launches by name resolve to
        // the fake first. The old PATH is kept so TearDown can put it back.
        setenv("PATH", (std::string(BATTSIM_FAKES_DIR) + ":" + m_oldPath).c_str(), 1);
        window = std::make_unique<CSimulatorDlg>();
        window->show();
    }
    void TearDown() override
    {
        // The window is destroyed first, while the fake PATH and the work folder are still in
        // place. After that, PATH and the folder are restored and BATTSIM_FAKE_MODE is cleared, so
        // a mode set by one test never reaches the next.
        window.reset();
        setenv("PATH", m_oldPath.c_str(), 1);
        unsetenv("BATTSIM_FAKE_MODE");
        ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
    }

    // Gives the model named by stem its circuit and parameter files, so a run gets past the model
    // file check. Without them, AnalysisSettingsStored expects "Model file a.CIR not found!".
    void WriteModelFiles(const std::string& stem)
    {
        WriteFile(work / (stem + ".CIR"), "x");
        WriteFile(work / (stem + "_par.CIR"), "y");
    }

    // Picks catalogue line `line` through the window's own selection path, and stops the test at
    // once if no model ended up selected.
    void SelectModel(int line)
    {
        SelectModelInWindow(*window, line);
        ASSERT_NE(window->m_pSelectedModel, nullptr);
    }

    // Runs `command`, accepting its dialog as proposed, and records boxes.
    std::vector<CModalScript::Box> AcceptAnalysis(int command, const std::function<void(CTemplateDialog&)>& edit = {})
    {
        return AcceptAnalysisInWindow(*window, command, edit);
    }

    // Polls until RunInProgress turns false. Returns false if the run is still going after
    // `milliseconds`.
    bool WaitForRunEnd(int milliseconds)
    {
        return WaitUntil([this] { return !window->RunInProgress(); }, milliseconds);
    }

    CTestDir work;
    std::unique_ptr<CSimulatorDlg> window;
    std::string m_oldDir;
    std::string m_oldPath;
};

// Expected menu entry: command number, visible text with its & mnemonic, and enabled state at
// start.
struct MenuCase
{
    int command;
    const char* text;
    bool enabled;
};

// For every command number, Action must find an action whose text and enabled state match and
// whose data holds that same number.
TEST_F(MainWindow, MenuTreeHasEveryItemWithItsNumberAndState)
{
    // Listed in menu order. Disabled at start: Temperature dependence through Multimedia real-time
    // test, Stop simulation, the circuit editor and the load pattern editor.
    const std::vector<MenuCase> items{
        {32771, "&Select battery", true}, {0, "Save &model list", true}, {32797, "&Print", true},
        {32801, "Export graph as PN&G...", true}, {32802, "Export graph as S&VG...", true},
        {32803, "Export graph as P&DF...", true}, {32804, "Export data as &CSV...", true}, {2, "E&xit", true},
        {32776, "&Constant current", true}, {32777, "&Variable current", true}, {32778, "Constant &load", true},
        {32779, "Constant &power", true}, {32780, "Energy", true}, {32781, "Power", true}, {32782, "Charge", true},
        {32783, "Discharge", true}, {32784, "Rate capability", true}, {32785, "Charge retention", true},
        {32786, "Ragone plot", true}, {32787, "Temperature dependence", false}, {32788, "DC motor operation", false},
        {32789, "EV driving simulation", false}, {32790, "Illumination", false},
        {32791, "Multimedia real-time test", false}, {32800, "St&op simulation", false},
        {32805, "Run &limits...", true},
        {32792, "&Battery builder", true}, {32793, "&Circuit editor", false}, {32794, "&Load pattern editor", false},
        {65535, "&Windows", true}, {32798, "&Help...", true}, {32796, "&About...", true}};
    for (const MenuCase& item : items) {
        QAction* action = window->Action(item.command);
        ASSERT_NE(action, nullptr) << item.command;
        EXPECT_EQ(action->text().toStdString(), item.text);
        EXPECT_EQ(action->isEnabled(), item.enabled) << item.text;
        EXPECT_EQ(action->data().toInt(), item.command);
    }
    QStringList bar;
    for (QAction* action : window->m_menu->actions())
        bar << action->text();
    EXPECT_EQ(bar, (QStringList{"&File", "&Analysis", "&Tool", "&Windows", "&Help"}));
    // Entry 1 of the menu bar is &Analysis. Its submenu opens with these three groups in this
    // order.
    const auto basic = window->m_menu->actions()[1]->menu()->actions();
    EXPECT_EQ(basic[0]->text(), "&Basic");
    EXPECT_EQ(basic[1]->text(), "&Standard");
    EXPECT_EQ(basic[2]->text(), "&Application");
}

TEST_F(MainWindow, OpensWithItsTemplateAndState)
{
    EXPECT_EQ(window->windowTitle(), "Vantellaris battery simulator 1.00");
    // Keyboard focus starts on control 1011, the button that opens the model selection (see
    // ARunGivesTheFocusBackWhereItWas).
    EXPECT_EQ(window->focusWidget(), window->Control(1011));
    EXPECT_FALSE(window->m_progressBar->isVisible());
    EXPECT_FALSE(window->m_progressText->isVisible());
    EXPECT_EQ(window->m_progressText->text(), "Simulation going on...");
    EXPECT_TRUE(window->Control(1012)->isEnabled()) << "Load sequence";
    EXPECT_TRUE(window->Control(1014)->isEnabled()) << "Real time demo";
    EXPECT_TRUE(window->Control(1016)->isEnabled());
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(230, 230, 230));
    EXPECT_EQ(window->m_szStartDir, work.Path());
    EXPECT_EQ(window->m_pSelectedModel, nullptr);
    EXPECT_EQ(window->m_pCatalog->GetCount(), 2u);
    // Only the file names of the temporary model copies are fixed. The folder part is not checked
    // here; CopiesLeftByACrashedRunGoAtTheNextStart shows that folder belongs to the window.
    EXPECT_TRUE(window->m_strCircuitTempPath.ends_with("/~~~00~~11.tmp"));
    EXPECT_TRUE(window->m_strParamTempPath.ends_with("/~~~00~~12.tmp"));
    EXPECT_FALSE(window->windowIcon().isNull());
    // Button 1013 and "&Windows" do nothing before an analysis exists but say so.
    CModalScript script;
    script.ThenCloseBox();
    Click(*window, 1013);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].text, "No model selected!");
    // With no analysis yet, &Windows must leave the window shown and usable.
    window->Action(CSimulatorDlg::ID_WINDOWS)->trigger();
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindow, StartedWithoutACatalogueHasAnEmptyOne)
{
    // The window is destroyed before the catalogue is removed, so the next constructor finds no
    // models.md. The final check shows that starting does not write an empty one.
    window.reset();
    std::filesystem::remove(work / "models.md");
    window = std::make_unique<CSimulatorDlg>();
    window->show();
    EXPECT_EQ(window->m_pCatalog->GetCount(), 0u);
    EXPECT_FALSE(FileExists(work / "models.md"));
}

TEST_F(MainWindow, EachAnalysisWithoutAModelSaysSoAndOpensNothing)
{
    // The three first analysis commands, sent straight through OnCommand, must each refuse with
    // the same text, the caption "ERROR" and no icon.
    for (const int command : {CSimulatorDlg::ID_CONSTANT_CURRENT, CSimulatorDlg::ID_VARIABLE_CURRENT,
                              CSimulatorDlg::ID_CONSTANT_LOAD}) {
        CModalScript script;
        script.ThenCloseBox();
        window->OnCommand(command);
        ASSERT_EQ(script.Boxes().size(), 1u) << command;
        EXPECT_EQ(script.Boxes()[0].text, "No model selected!");
        EXPECT_EQ(script.Boxes()[0].caption, "ERROR");
        EXPECT_EQ(script.Boxes()[0].icon, static_cast<int>(QMessageBox::NoIcon));
    }
}

// Entries whose values no run can use (EMIN=nan never cuts a run off, an
// EMIN above EMAX cuts every run off at once): every analysis says why
// before any dialog opens. A CAPACITY that cannot be read stops only the
// studies, whose 1C comes from it.
TEST_F(MainWindow, EntryValuesThatNoRunCanUseAreRefusedBeforeAnyDialog)
{
    // Rebuilt so the new window reads the three-model catalogue written next.
    window.reset();
    // Fields shared by all three models, which differ only in EMIN, EMAX and CAPACITY. Model 2's
    // voltages are usable; only its CAPACITY, which carries a unit, is not.
    const std::string files = "MODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\nIRAT=0.85\n";
    WriteFile(work / "models.md", "[COMMON]\nNUMBER=3\n[MODEL_0]\nMODEL_NAME=Nan\nMODEL_DESCR=x\n" + files
                                      + "EMAX=4.1\nEMIN=nan\n[MODEL_1]\nMODEL_NAME=Upside\nMODEL_DESCR=x\n" + files
                                      + "EMAX=3\nEMIN=4.1\n[MODEL_2]\nMODEL_NAME=Unread\nMODEL_DESCR=x\n" + files
                                      + "EMAX=4.1\nEMIN=3\nCAPACITY=0.85 Ah\n");
    window = std::make_unique<CSimulatorDlg>();
    window->show();
    const int kConstantPower = 32779;
    const int kRateCapability = 32784;
    const int kSimulate = 1013;
    const int kRealTimeDemo = 1014;
    // Expected reason for each catalogue line. Model 2 is tested apart because only the studies,
    // which take their 1C from CAPACITY, refuse it.
    const std::vector<std::pair<int, const char*>> refusals = {
        {0, "its minimum voltage EMIN is nan, not a number of volts"},
        {1, "its minimum voltage EMIN (4.1 V) is not below its maximum voltage EMAX (3 V)"}};
    for (const auto& [line, words] : refusals) {
        SelectModel(line);
        for (const int command : {int(CSimulatorDlg::ID_CONSTANT_CURRENT), int(CSimulatorDlg::ID_VARIABLE_CURRENT),
                                  int(CSimulatorDlg::ID_CONSTANT_LOAD), kConstantPower, kRateCapability, kSimulate,
                                  kRealTimeDemo}) {
            CModalScript script;
            script.ThenCloseBox();
            // The Simulate and real-time demo commands are window buttons, so they are clicked.
            // The others are menu actions and are triggered.
            if (command == kSimulate || command == kRealTimeDemo)
                Click(*window, command);
            else
                window->Action(command)->trigger();
            ASSERT_EQ(script.Boxes().size(), 1u) << command;
            const std::string text = script.Boxes()[0].text.toStdString();
            EXPECT_NE(text.find(words), std::string::npos) << command << ": " << text;
            // rfind(prefix, 0) == 0 is a prefix test: the message must begin by quoting the
            // model's name.
            EXPECT_EQ(text.rfind("The model \"", 0), 0u) << text;
            EXPECT_EQ(script.Boxes()[0].caption, "ERROR") << command;
            EXPECT_FALSE(window->RunInProgress());
        }
    }
    // Rate capability is one of the studies. Model 2's refusal repeats the unreadable CAPACITY
    // text as written in the catalogue.
    SelectModel(2);
    CModalScript script;
    script.ThenCloseBox();
    window->Action(kRateCapability)->trigger();
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_NE(script.Boxes()[0].text.toStdString().find("has CAPACITY=0.85 Ah, which is not a positive number of "
                                                        "ampere-hours"),
              std::string::npos)
        << script.Boxes()[0].text.toStdString();
}

TEST_F(MainWindow, SelectionSetsProposalsAndCaptionEveryTimeAndCancelChangesNothing)
{
    SelectModel(1);
    // The selection points at the object the catalogue holds at index 1.
    ASSERT_EQ(window->m_pSelectedModel, window->m_pCatalog->GetAt(1));
    EXPECT_EQ(window->m_settings.duration, 5.0);
    EXPECT_EQ(window->m_settings.timeStep, 1.0);
    EXPECT_EQ(window->m_settings.loadResistance, 100.0);
    EXPECT_EQ(window->m_graph->Caption(), "Simulation of Cell B");

    // These edits show which fields a selection resets. Duration and load resistance return to the
    // proposals 5 and 100, but the constant current stays 7 because selecting does not set it.
    window->m_settings.duration = 9.0;
    window->m_settings.loadResistance = 0.000001;
    window->m_settings.constantCurrent = 7.0;
    SelectModel(1);
    EXPECT_EQ(window->m_settings.duration, 5.0);
    EXPECT_EQ(window->m_settings.loadResistance, 100.0);
    EXPECT_EQ(window->m_settings.constantCurrent, 7.0);

    window->m_settings.duration = 9.0;
    const std::string elsewhere = work / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    CModalScript script;
    // The dialog moves the process to another folder, picks row 0 and cancels with control 2. The
    // window must restore the folder and keep Cell B and the edited duration of 9.
    script.Then([&](QWidget* dialog) {
        ASSERT_EQ(chdir(elsewhere.c_str()), 0);
        static_cast<CModelSelectDlg*>(dialog)->ControlAs<QListWidget>(1000)->setCurrentRow(0);
        Click(*static_cast<CTemplateDialog*>(dialog), 2);
    });
    window->OnCommand(CSimulatorDlg::ID_SELECT_BATTERY);
    EXPECT_EQ(window->m_pSelectedModel, window->m_pCatalog->GetAt(1));
    EXPECT_EQ(window->m_settings.duration, 9.0);
    EXPECT_EQ(window->m_graph->Caption(), "Simulation of Cell B");
    EXPECT_EQ(std::filesystem::current_path().string(), work.Path());
}

TEST_F(MainWindow, DeletingTheSelectedModelClearsTheSelection)
{
    SelectModel(0);
    CModalScript script;
    // Row 0 is the selected Cell A. Control 5 removes it and control 2 closes the dialog, leaving
    // one model and no selection.
    script.Then([](QWidget* dialog) {
        auto* select = static_cast<CModelSelectDlg*>(dialog);
        select->ControlAs<QListWidget>(1000)->setCurrentRow(0);
        Click(*select, 5);
        Click(*select, 2);
    });
    window->OnCommand(CSimulatorDlg::ID_SELECT_BATTERY);
    EXPECT_EQ(window->m_pSelectedModel, nullptr);
    EXPECT_EQ(window->m_pCatalog->GetCount(), 1u);
    // After the deletion, an analysis refuses exactly as it does at start with no model.
    CModalScript refusal;
    refusal.ThenCloseBox();
    window->OnCommand(CSimulatorDlg::ID_CONSTANT_CURRENT);
    ASSERT_EQ(refusal.Boxes().size(), 1u);
    EXPECT_EQ(refusal.Boxes()[0].text, "No model selected!");
}

// Values one analysis must store when accepted. A pwlTime1 of 0 marks an analysis without a
// current profile.
struct SettingsCase
{
    const char* label;
    int command;
    double constantCurrent;
    double pwlTime1;
    double pwlCurrent1;
    double loadResistance;
    double switchLevel;
    const char* title;
};

class AnalysisSettingsStored : public MainWindow, public ::testing::WithParamInterface<SettingsCase>
{
};

TEST_P(AnalysisSettingsStored, WritesEveryFieldEvenWhenTheModelFileIsMissing)
{
    const SettingsCase& c = GetParam();
    SelectModel(0);
    // Setting 99 in every field the analyses write means any field an analysis skips still holds
    // 99 and fails its check below.
    window->m_settings.constantCurrent = 99;
    window->m_settings.pwlTime.fill(99);
    window->m_settings.pwlCurrent.fill(99);
    window->m_settings.switchLevel = 99;
    // No model files exist in the work folder. The run stops at the model file check, after the
    // dialog has already stored its values.
    const auto boxes = AcceptAnalysis(c.command);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Model file a.CIR not found!");
    EXPECT_EQ(boxes[0].caption, "ERROR");
    EXPECT_EQ(boxes[0].icon, static_cast<int>(QMessageBox::Critical));
    const battsim::AnalysisSettings& s = window->m_settings;
    EXPECT_EQ(s.constantCurrent, c.constantCurrent);
    EXPECT_EQ(s.pwlTime[1], c.pwlTime1);
    EXPECT_EQ(s.pwlCurrent[1], c.pwlCurrent1);
    // With a profile, point 9 holds 40001; without one, it holds 0.
    EXPECT_EQ(s.pwlTime[9], c.pwlTime1 == 0 ? 0 : 40001);
    EXPECT_EQ(s.loadResistance, c.loadResistance);
    EXPECT_EQ(s.switchLevel, c.switchLevel);
    // 4.1 is Cell A's EMAX. The 0.85 A of the constant current case is its IRAT.
    EXPECT_EQ(s.initialVoltage, 4.1);
    EXPECT_EQ(s.duration, 5.0);
    EXPECT_EQ(s.timeStep, 1.0);
    EXPECT_EQ(s.title, c.title);
    EXPECT_FALSE(window->RunInProgress());
    // No netlist is written when the model file is missing.
    EXPECT_FALSE(FileExists(work / "Analyz.cir"));
}

// Each label becomes the name of one generated test.
INSTANTIATE_TEST_SUITE_P(
    Analyses, AnalysisSettingsStored,
    ::testing::Values(
        SettingsCase{"constant_current", 32776, 0.85, 0, 0, 0.000001, 0, "Constant current analysis"},
        SettingsCase{"constant_load", 32778, 0, 0, 0, 100.0, 1.0, "Constant load analysis"},
        SettingsCase{"variable_current", 32777, 0, 1, 0.065, 0.000001, 0, "Variable current analysis"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MainWindow, AModelThatWouldRunCommandsIsRefusedInAnErrorBoxAndNothingRuns)
{
    // A parameter file whose second line opens a .CONTROL block with a shell command that would
    // create the file "pwned".
    std::string params = "* parameters\n.CONTROL\nSHELL touch " + (work / "pwned") + "\n.ENDC\n";
    battsim::ScrambleBuffer(reinterpret_cast<unsigned char*>(params.data()), params.size());
    WriteFile(work / "a.CIR", "x");
    WriteFile(work / "a_par.CIR", params);
    SelectModel(0);
    const auto boxes = AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "ERROR");
    EXPECT_EQ(boxes[0].icon, static_cast<int>(QMessageBox::Critical));
    EXPECT_TRUE(boxes[0].text.startsWith("Parameter file a_par.CIR, line 2: \".control\"")) << boxes[0].text.toStdString();
    EXPECT_FALSE(window->RunInProgress());
    // The netlist, the batch file and the shell command's file must all be absent. So must the
    // temporary parameter copy.
    for (const char* name : {"Analyz.cir", "spice0_0.bat", "pwned"})
        EXPECT_FALSE(FileExists(work / name)) << name;
    EXPECT_FALSE(FileExists(window->m_strParamTempPath));
}

TEST_F(MainWindow, ProposalsFollowWhatTheLastAnalysisStored)
{
    SelectModel(0);
    // The dialog proposes Cell A's EMAX 4.1 and IRAT 0.85. The duration 2.5 typed here is stored
    // on accept.
    AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT, [](CTemplateDialog& dialog) {
        EXPECT_EQ(Text(dialog, 1005), "4.1");
        EXPECT_EQ(Text(dialog, 1004), "0.85");
        SetText(dialog, 1006, "2.5");
    });
    QString resistance;
    QString duration;
    // The load dialog then shows the 1e-06 Ω stored by the current analysis and the duration 2.5,
    // so both carry over between analysis kinds.
    AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_LOAD, [&](CTemplateDialog& dialog) {
        resistance = Text(dialog, 1014);
        duration = Text(dialog, 1006);
    });
    EXPECT_EQ(resistance, "1e-06");
    EXPECT_EQ(duration, "2.5");

    // Cancel stores nothing; the profile dialog always opens on the default profile.
    CModalScript cancel;
    cancel.Then([](QWidget* dialog) {
        SetText(*static_cast<CTemplateDialog*>(dialog), 1029, "123");
        SetText(*static_cast<CTemplateDialog*>(dialog), 1006, "77");
        Click(*static_cast<CTemplateDialog*>(dialog), 2);
    });
    // The snapshot lets AnalysisSettings equality prove that Cancel changed no field, even with
    // two fields edited.
    const battsim::AnalysisSettings before = window->m_settings;
    window->OnCommand(CSimulatorDlg::ID_VARIABLE_CURRENT);
    EXPECT_EQ(window->m_settings, before);
    AcceptAnalysis(CSimulatorDlg::ID_VARIABLE_CURRENT, [](CTemplateDialog& dialog) {
        EXPECT_EQ(Text(dialog, 1029), "1");
        SetText(dialog, 1029, "5");
    });
    // The accepted 5 from field 1029 lands in pwlTime[1], yet the next profile dialog shows 1
    // again.
    EXPECT_EQ(window->m_settings.pwlTime[1], 5.0);
    AcceptAnalysis(CSimulatorDlg::ID_VARIABLE_CURRENT, [](CTemplateDialog& dialog) { EXPECT_EQ(Text(dialog, 1029), "1"); });
}

TEST_F(MainWindow, SaveIsSilentOnSuccessAndReportsAFailure)
{
    window->m_pCatalog->GetAt(0)->m_strName = "Saved name";
    CModalScript script;
    script.ThenCloseBox();
    window->OnCommand(CSimulatorDlg::ID_SAVE_MODEL_LIST);
    // Lets any box the save might post appear before the empty check.
    QTest::qWait(50);
    EXPECT_TRUE(script.Boxes().empty());
    EXPECT_NE(ReadFile(work / "models.md").find("MODEL_NAME=Saved name"), std::string::npos);

    std::filesystem::remove(work / "models.md");
    // A folder named models.md makes the next save fail. The close step the silent save never used
    // takes the failure box.
    std::filesystem::create_directory(work / "models.md");
    window->OnCommand(CSimulatorDlg::ID_SAVE_MODEL_LIST);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].caption, "ERROR");
    EXPECT_TRUE(script.Boxes()[0].text.startsWith("The model list could not be saved."));
}

TEST_F(MainWindow, EscapeEndsAtOnceWithoutSaving)
{
    // Renamed only in memory. Escape must leave the file exactly as kCatalog.
    window->m_pCatalog->GetAt(0)->m_strName = "Unsaved";
    window->activateWindow();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(ReadFile(work / "models.md"), kCatalog);
}

// Escape reaches the window from whichever control has the keyboard.
class EscapeWithFocusOn : public MainWindow, public ::testing::WithParamInterface<int>
{
};

TEST_P(EscapeWithFocusOn, EndsTheProgram)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* control = window->Control(GetParam());
    ASSERT_NE(control, nullptr);
    // Focus is checked before the key is sent, so the test proves Escape travels from that control
    // and not only from the window itself.
    control->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), control);
    QTest::keyClick(control, Qt::Key_Escape);
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_FALSE(window->isVisible());
}

// 1013 is the Simulate button. Tests are named control1011, control1013 and control1015.
INSTANTIATE_TEST_SUITE_P(Controls, EscapeWithFocusOn, ::testing::Values(1011, 1013, 1015),
                         [](const auto& info) { return "control" + std::to_string(info.param); });

// Window managers offer a maximise button: the window grows, and the graph
// takes the room while the other controls stay where they are. The window
// never gets smaller than its template, menu bar included, from the moment
// it is shown.
TEST_F(MainWindow, GrowingTheWindowGrowsTheGraphOnly)
{
    // Rebuilt so the minimum size is read right after a show inside this test.
    window.reset();
    window = std::make_unique<CSimulatorDlg>();
    window->show();
    const QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QSize smallest = handle->minimumSize();
    // After pending events run, the minimum must be unchanged and the window must sit exactly at
    // it.
    QTest::qWait(50);
    EXPECT_EQ(handle->minimumSize(), smallest);
    EXPECT_EQ(window->size(), smallest);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMaximizeButtonHint);

    const QRect graph = window->m_graph->geometry();
    std::vector<std::pair<QWidget*, QRect>> others;
    // The buttons' rectangles are recorded so the resize can be shown to leave them in place.
    for (const int id : {1011, 1013, 1016, 1017, 1018, 1019})
        others.emplace_back(window->Control(id), window->Control(id)->geometry());
    window->resize(smallest + QSize(300, 200));
    QTest::qWait(50);
    // The extra 300 by 200 all goes to the graph: its bottom-right corner moves that far while its
    // top-left stays.
    EXPECT_EQ(window->m_graph->geometry(), graph.adjusted(0, 0, 300, 200));
    for (const auto& [control, where] : others)
        EXPECT_EQ(control->geometry(), where) << control->objectName().toStdString();

    // Shrinking 100 below the minimum each way is refused. The window stays at its minimum and the
    // graph at its first rectangle.
    window->resize(smallest - QSize(100, 100));
    QTest::qWait(50);
    EXPECT_EQ(window->size(), smallest);
    EXPECT_EQ(window->m_graph->geometry(), graph);
}

TEST_F(MainWindow, ProgressTextShowsWholeBetweenItsNeighbours)
{
    QLabel* text = window->m_progressText;
    EXPECT_EQ(text->text(), "Simulation going on...");
    const QSize needed = text->sizeHint();
    EXPECT_LE(needed.width(), text->width());
    EXPECT_LE(needed.height(), text->height());
    const QRect inside = text->contentsRect();
    // The text's bounding box, for the label's own alignment, must fit inside the contents
    // rectangle, so no character is clipped.
    EXPECT_TRUE(inside.contains(text->fontMetrics().boundingRect(inside, text->alignment(), text->text())));
    EXPECT_FALSE(text->geometry().intersects(window->m_progressBar->geometry()));
    // The label must not overlap the progress bar or control 1019, the Stop button.
    EXPECT_FALSE(text->geometry().intersects(window->Control(1019)->geometry()));
}

TEST_F(MainWindow, AboutBoxShowsItsTextsAndSystemCommandsOpenIt)
{
    CAboutDlg about;
    about.show();
    EXPECT_EQ(about.windowTitle(), "About Vantellaris Battery Simulator");
    QStringList texts;
    for (QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    // Texts are compared exactly as displayed, spelling included.
    EXPECT_TRUE(texts.contains("Toward 21th century battery specification & standartization !"));
    EXPECT_TRUE(texts.contains("VANTELLARIS DIGITIZES YOUR BATTERY !"));
    EXPECT_TRUE(texts.contains("Vantellaris Battery Simulator"));
    EXPECT_TRUE(texts.contains("Version " BATTSIM_PROJECT_VERSION)) << texts.join(" | ").toStdString();
    // Both system command numbers must open a CAboutDlg. The script closes it, and Done confirms
    // that step actually ran.
    for (const unsigned command : {16u, 31u}) {
        CModalScript script;
        script.Then([](QWidget* box) {
            EXPECT_NE(qobject_cast<CAboutDlg*>(box), nullptr);
            box->close();
        });
        window->OnSysCommand(command);
        EXPECT_TRUE(script.Done()) << command;
    }
}

TEST_F(MainWindow, HelpOpensAtTheRightTopicOrSaysItCannot)
{
    const QString helpFile = CHelpWindow::HelpFilePath();
    // With no help file, the help command must report failure under the application's name instead
    // of opening a window.
    QFile::remove(helpFile);
    CModalScript script;
    script.ThenCloseBox();
    window->OnCommand(CSimulatorDlg::ID_HELP);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].text, "Failed to launch help.");
    EXPECT_EQ(script.Boxes()[0].caption, QCoreApplication::applicationName());

    // Copies the built help page to the path the window reads from.
    ASSERT_TRUE(QFile::copy(QStringLiteral(BATTSIM_BIN_DIR "/battsim.html"), helpFile));
    window->OnCommand(CSimulatorDlg::ID_HELP);
    auto* help = window->findChild<CHelpWindow*>();
    ASSERT_NE(help, nullptr);
    // The help command opens the page at this topic's anchor.
    EXPECT_EQ(help->Browser()->source().fragment(), "20004");
    EXPECT_FALSE(help->Browser()->toPlainText().isEmpty());
    // F1 on control 1011 opens a topic that describes the column of buttons at the left.
    QTest::keyClick(window->Control(1011), Qt::Key_F1);
    EXPECT_EQ(help->Browser()->source().fragment(), "131174");
    EXPECT_TRUE(help->Browser()->toPlainText().contains("the buttons in a column at the left"));
    CAboutDlg about(window.get());
    about.show();
    // F1 inside About opens a help window owned by the About dialog, at its own topic.
    QTest::keyClick(about.Control(1), Qt::Key_F1);
    auto* aboutHelp = about.findChild<CHelpWindow*>();
    ASSERT_NE(aboutHelp, nullptr);
    EXPECT_EQ(aboutHelp->Browser()->source().fragment(), "131172");
    QFile::remove(helpFile);
}

TEST(PrintLayout, TheWorkedExample)
{
    // Worked case: a 203 mm wide print of a 700 by 374 on-screen area, with a 96 dpi screen both
    // ways and a 600 dpi printer.
    const PrintLayout layout = ComputePrintLayout(203, QRect(10, 20, 700, 374), 96, 96, 600, 600);
    // 203 / 25.4 = 7.992 in. The height keeps the area's aspect: 7.992 × 374 / 700 = 4.270 in.
    EXPECT_DOUBLE_EQ(layout.widthInches, 203 / 25.4);
    EXPECT_DOUBLE_EQ(layout.heightInches, 203 / 25.4 * 374 / 700);
    // At 96 dpi the sizes are 767.2 and 409.9 px. Expecting 409 rather than 410 shows the fraction
    // is dropped, not rounded.
    EXPECT_EQ(layout.captureSize, QSize(767, 409));
    // At 600 dpi the sizes are 4795.3 and 2562.05, so 4795 by 2562. QRect's inclusive corner makes
    // that (0,0) to (4794,2561).
    EXPECT_EQ(layout.printRect, QRect(QPoint(0, 0), QPoint(4794, 2561)));
    EXPECT_EQ(layout.printRect.width(), 4795);
    EXPECT_EQ(layout.printRect.height(), 2562);
}

TEST_F(MainWindow, PrintsOnePageToPdfAndPutsTheGraphBack)
{
    window->m_graph->SetCaption("Printed graph");
    // Result rows hold index, time in seconds and voltage.
    WriteFile(work / "a.FIG", "0 0 4.1\n1 3600 3.7\n2 7200 2.9\n3 9000 3.1\n");
    window->PlotResultFile(work / "a.FIG");
    // The graph's geometry and look are recorded so printing can be shown to restore them.
    const QRect before = window->m_graph->geometry();
    const int backColor = window->m_graph->BackColor();
    const int area = window->m_graph->GetProperty(CCWGraph::kPlotAreaColor);
    const int style = window->m_graph->GetProperty(CCWGraph::kFrameStyle);

    // A chooser returning false is a cancelled print: nothing is printed and the graph is
    // unchanged.
    window->m_fnChoosePrinter = [](QPrinter&) { return false; };
    window->OnCommand(CSimulatorDlg::ID_PRINT);
    EXPECT_EQ(window->m_graph->geometry(), before);

    const std::string pdf = work / "page.pdf";
    QString docName;
    window->m_fnChoosePrinter = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        return true;
    };
    window->OnCommand(CSimulatorDlg::ID_PRINT);
    const std::string bytes = ReadFile(pdf);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(PdfPages(bytes), 1);
    // The command-line PDF info tool must report the document title "test run".
    EXPECT_EQ(std::system(("pdfinfo " + pdf + " | grep -q '^Title: *test run$'").c_str()), 0);
    EXPECT_EQ(window->m_graph->geometry(), before);
    EXPECT_EQ(window->m_graph->BackColor(), backColor);
    EXPECT_EQ(window->m_graph->GetProperty(CCWGraph::kPlotAreaColor), area);
    EXPECT_EQ(window->m_graph->GetProperty(CCWGraph::kFrameStyle), style);

    // The page itself: white, with dark ink across the full printable width at the top.
    const std::string png = work / "page";
    // Renders the single page at 40 dpi so the pixels can be inspected.
    ASSERT_EQ(std::system(("pdftoppm -r 40 -png -singlefile " + pdf + " " + png).c_str()), 0);
    QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page.pixel(page.width() / 2, page.height() - 5), qRgb(255, 255, 255));
    int darkTop = 0;
    int darkBottom = 0;
    // Counts pixels darker than gray level 128 in the top and bottom halves separately. The graph
    // must fill only the top half.
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            (y < page.height() / 2 ? darkTop : darkBottom) += qGray(page.pixel(x, y)) < 128;
    EXPECT_GT(darkTop, 200);
    EXPECT_EQ(darkBottom, 0);
}

TEST_F(MainWindow, ExportsTheGraphAndTheDataInEveryFormat)
{
    WriteFile(work / "a.FIG", "0 0 4.1\n1 1800 3.7\n2 3600 2.9\n3 5400 3.1\n");
    SelectModel(0);
    window->PlotResultFile(work / "a.FIG");
    // The exports run under a locale whose decimal separator is a comma. The expected CSV below
    // still uses points, so its numbers do not follow the locale.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is needed (locales-all)";
    std::map<QString, QString> chosen{{"Export graph as PNG", "graph"}, {"Export graph as SVG", "graph.svg"},
                                      {"Export graph as PDF", "graph.pdf"}, {"Export data as CSV", "data"}};
    // Maps each save dialog title to a file name. PNG and CSV get names without an extension, and
    // the checks read graph.png and data.csv.
    window->m_fnChooseSaveFile = [&](const QString& title, const QString&) {
        return QString::fromStdString(work / chosen.at(title).toStdString());
    };
    for (const int command : {CSimulatorDlg::ID_EXPORT_PNG, CSimulatorDlg::ID_EXPORT_SVG, CSimulatorDlg::ID_EXPORT_PDF,
                              CSimulatorDlg::ID_EXPORT_CSV})
        window->OnCommand(command);
    // Both calls return to the C locale so later tests are not affected.
    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_NUMERIC, "C");

    const QImage image(QString::fromStdString(work / "graph.png"));
    // The PNG is twice the graph widget's size in each direction.
    EXPECT_EQ(image.size(), window->m_graph->size() * 2);
    EXPECT_TRUE(QSvgRenderer(QString::fromStdString(work / "graph.svg")).isValid());
    EXPECT_EQ(PdfPages(ReadFile(work / "graph.pdf")), 1);
    // The table ends at the first point below the minimum voltage.
    // Each value is the shortest text that reads back to the same float.
    EXPECT_EQ(ReadFile(work / "data.csv"), "time_h,time_s,voltage_V\n0,0,4.1\n0.5,1800,3.7\n1,3600,2.9\n");
}

// Runs through the window with the fake simulator on PATH.
TEST_F(MainWindow, StopEndsAHangingSimulatorAtOnceAndTheWindowIsUsable)
{
    WriteModelFiles("a");
    SelectModel(0);
    setenv("BATTSIM_FAKE_MODE", "hang", 1);
    // During this 1.2 s start window the window stays disabled while the fake simulator hangs.
    window->m_startWindow = std::chrono::milliseconds(1200);
    const auto boxes = AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(window->RunInProgress());
    EXPECT_TRUE(WaitUntil([this] { return window->m_progressBar->isVisible() && !window->isEnabled(); }, 3000));
    const int first = window->m_progressBar->value();
    // The bar must move during the next 700 ms even though the window takes no input.
    QTest::qWait(700);
    EXPECT_NE(window->m_progressBar->value(), first) << "the bar moves while the window is disabled";
    EXPECT_FALSE(window->isEnabled());

    // A second analysis is refused while the run goes on.
    CModalScript refusal;
    refusal.ThenCloseBox();
    window->OnCommand(CSimulatorDlg::ID_CONSTANT_LOAD);
    ASSERT_EQ(refusal.Boxes().size(), 1u);
    EXPECT_TRUE(refusal.Boxes()[0].text.startsWith("A simulation is already running."));
    EXPECT_EQ(refusal.Boxes()[0].caption, QCoreApplication::applicationName());
    EXPECT_EQ(refusal.Boxes()[0].icon, static_cast<int>(QMessageBox::Information));

    // The user reaches Stop once the start window is over.
    ASSERT_TRUE(WaitUntil([this] { return window->isEnabled(); }, 3000));
    auto* stop = window->ControlAs<QPushButton>(1019);
    ASSERT_TRUE(stop->isEnabled());
    EXPECT_TRUE(window->Action(CSimulatorDlg::ID_STOP_SIMULATION)->isEnabled());
    CModalScript noBox;
    noBox.ThenCloseBox();
    // The time from the Stop click to the end of the run must stay under 1 s, although the hanging
    // fake never exits on its own.
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(WaitForRunEnd(1000));
    EXPECT_LT(timer.elapsed(), 1000);
    QTest::qWait(50);
    // Stopping posts no box and writes "Simulation stopped." into the note. The netlist, batch and
    // result work files and the temporary circuit copy are all removed.
    EXPECT_TRUE(noBox.Boxes().empty());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_FALSE(window->m_progressBar->isVisible());
    EXPECT_TRUE(window->m_graph->Note().startsWith("Simulation stopped."));
    for (const char* name : {"Analyz.cir", "spice0_0.bat", "tmp0x1x0.$$$"})
        EXPECT_FALSE(FileExists(work / name)) << name;
    EXPECT_FALSE(FileExists(window->m_strCircuitTempPath));
}

TEST_F(MainWindow, AFailingSimulatorIsReportedWithItsOwnWords)
{
    WriteModelFiles("a");
    SelectModel(0);
    setenv("BATTSIM_FAKE_MODE", "fail", 1);
    CModalScript script;
    // The first modal is the analysis dialog, which control 1 accepts. The second is the error
    // box.
    script.Then([](QWidget* dialog) { Click(*static_cast<CTemplateDialog*>(dialog), 1); });
    script.ThenCloseBox();
    window->OnCommand(CSimulatorDlg::ID_CONSTANT_CURRENT);
    // Waits for both the scripted steps and the run to finish, since the error box may come after
    // the run ends.
    ASSERT_TRUE(WaitUntil([&] { return script.Done() && !window->RunInProgress(); }, 10000));
    QTest::qWait(50);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].caption, "ERROR");
    EXPECT_TRUE(script.Boxes()[0].text.contains("unknown subckt")) << script.Boxes()[0].text.toStdString();
    EXPECT_TRUE(window->isEnabled());
}

// A run that completed on a model with a trap in its text tells the user
// after the curve is shown, naming the model's line.
TEST_F(MainWindow, ACompletedRunTellsOfTheTrapsInTheModel)
{
    std::string circuit = "* cell\n.subckt battery pos neg\nCsoc soc 0 3600 IC=1\n.ends battery\n";
    battsim::ScrambleBuffer(reinterpret_cast<unsigned char*>(circuit.data()), circuit.size());
    WriteFile(work / "a.CIR", circuit);
    WriteFile(work / "a_par.CIR", "y");
    SelectModel(0);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    CModalScript script;
    script.Then([](QWidget* dialog) { Click(*static_cast<CTemplateDialog*>(dialog), 1); });
    script.ThenCloseBox();
    window->OnCommand(CSimulatorDlg::ID_CONSTANT_CURRENT);
    ASSERT_TRUE(WaitUntil([&] { return script.Done() && !window->RunInProgress(); }, 10000));
    QTest::qWait(50);
    // The fake's "ok" mode yields three points, shown even though a box follows.
    EXPECT_EQ(window->LastSeries().Size(), 3u);
    ASSERT_EQ(script.Boxes().size(), 1u);
    const std::string text = script.Boxes()[0].text.toStdString();
    EXPECT_NE(text.find("The model's initial conditions were ignored"), std::string::npos) << text;
    EXPECT_NE(text.find("circuit file a.CIR, line 3: Csoc soc 0 3600 IC=1"), std::string::npos) << text;
}

// The model list may come from someone else, and its OUTPUT_FILE may name
// any file: before a run replaces a file that holds no result, the window
// asks, naming the file; Cancel runs nothing and keeps the file.
TEST_F(MainWindow, AnOutputFileThatHoldsNoResultIsReplacedOnlyWhenTheUserAgrees)
{
    WriteModelFiles("a");
    // a.FIG is Cell A's OUTPUT_FILE, here holding text that is not a result.
    WriteFile(work / "a.FIG", "important notes\n");
    SelectModel(0);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    // The first pass cancels and the file keeps its text. The second clicks the button named
    // "replace", and the run overwrites the file.
    for (const bool agree : {false, true}) {
        CModalScript script;
        QString question;
        script.Then([](QWidget* dialog) { Click(*static_cast<CTemplateDialog*>(dialog), 1); });
        // The second modal is the replace question box. Its text is kept so the file named in it
        // can be checked.
        script.Then([&question, agree](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            question = box->text();
            if (agree)
                box->findChild<QPushButton*>(QStringLiteral("replace"))->click();
            else
                box->button(QMessageBox::Cancel)->click();
        });
        window->OnCommand(CSimulatorDlg::ID_CONSTANT_CURRENT);
        ASSERT_TRUE(WaitUntil([&] { return script.Done() && !window->RunInProgress(); }, 10000)) << agree;
        QTest::qWait(50);
        EXPECT_TRUE(question.contains(QString::fromStdString(work / "a.FIG"))) << question.toStdString();
        EXPECT_EQ(ReadFile(work / "a.FIG") == "important notes\n", !agree);
    }
    EXPECT_EQ(window->LastSeries().Size(), 3u);
    // The file holds a result now: the next run replaces it without a word.
    EXPECT_TRUE(AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT).empty());
    ASSERT_TRUE(WaitForRunEnd(10000));
    EXPECT_EQ(window->LastSeries().Size(), 3u);
}

TEST_F(MainWindow, SimulateRunsTheLastAcceptedAnalysisAgain)
{
    WriteModelFiles("a");
    SelectModel(0);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    // Accepts a constant current of 0.5 A.
    AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT, [](CTemplateDialog& dialog) { SetText(dialog, 1004, "0.5"); });
    ASSERT_TRUE(WaitForRunEnd(10000));
    EXPECT_EQ(window->LastSeries().Size(), 3u);
    // Removing the output shows that the rerun writes it again.
    std::filesystem::remove(work / "a.FIG");
    // A value set behind the dialog is overwritten by the last accepted 0.5 when Simulate runs, so
    // Simulate reruns the stored acceptance and not the current settings.
    window->m_settings.constantCurrent = 42;
    Click(*window, 1013);
    ASSERT_TRUE(window->RunInProgress());
    ASSERT_TRUE(WaitForRunEnd(10000));
    EXPECT_EQ(window->m_settings.constantCurrent, 0.5);
    EXPECT_TRUE(FileExists(work / "a.FIG"));
}

// The window is disabled while the simulator starts; afterwards the keys go
// where they went before, so Enter opens the model selection again instead
// of pressing the default button.
TEST_F(MainWindow, ARunGivesTheFocusBackWhereItWas)
{
    WriteModelFiles("a");
    SelectModel(0);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QWidget* selectButton = window->Control(1011);
    // Focus sits on control 1011 before the run and must be there again after it.
    selectButton->setFocus(Qt::OtherFocusReason);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT);
    ASSERT_TRUE(WaitForRunEnd(10000));
    ASSERT_TRUE(window->isEnabled());
    EXPECT_EQ(window->focusWidget(), selectButton);
    CModalScript script;
    bool selectionOpened = false;
    script.Then([&](QWidget* dialog) {
        selectionOpened = qobject_cast<CModelSelectDlg*>(dialog) != nullptr;
        dialog->close();
    });
    // Falls back to the window if nothing has focus. Enter must then open the model selection, not
    // start a run.
    QWidget* keys = window->focusWidget() ? window->focusWidget() : window.get();
    QTest::keyClick(keys, Qt::Key_Return);
    EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 2000));
    EXPECT_TRUE(selectionOpened);
    EXPECT_FALSE(window->RunInProgress());
}

// The results note names the load of the analysis that ran, a constant
// current of 0 A included.
TEST_F(MainWindow, ResultNoteNamesTheLoadOfTheAnalysisThatRan)
{
    WriteModelFiles("a");
    SelectModel(0);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    const struct
    {
        int command;
        std::function<void(CTemplateDialog&)> edit;
        const char* load;
    } cases[] = {
        {CSimulatorDlg::ID_CONSTANT_CURRENT, [](CTemplateDialog& dialog) { SetText(dialog, 1004, "0"); }, "I = 0.00 A"},
        {CSimulatorDlg::ID_CONSTANT_CURRENT, {}, "I = "},
        {CSimulatorDlg::ID_VARIABLE_CURRENT, {}, "10-point current profile"},
        {CSimulatorDlg::ID_CONSTANT_LOAD, {}, "R = "},
    };
    for (const auto& c : cases) {
        AcceptAnalysis(c.command, c.edit);
        ASSERT_TRUE(WaitForRunEnd(10000));
        const QString note = window->m_graph->Note();
        EXPECT_TRUE(note.contains(QString::fromUtf8(c.load))) << c.load << " in " << note.toStdString();
        // The word "profile" appears only in a variable current note.
        EXPECT_EQ(note.contains(QStringLiteral("profile")), c.command == CSimulatorDlg::ID_VARIABLE_CURRENT) << note.toStdString();
    }
}

// A model selected while a run goes on does not take over its result: the
// caption, the note and the exports name the model of the run.
TEST_F(MainWindow, AResultKeepsTheLabelOfTheRunThatMadeIt)
{
    WriteModelFiles("a");
    WriteModelFiles("b");
    SelectModel(0);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    // The fake sleeps 2 s, so the run outlasts the 100 ms start window and the window becomes
    // usable mid-run.
    setenv("BATTSIM_FAKE_SLEEP", "2", 1);
    window->m_startWindow = std::chrono::milliseconds(100);
    AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT);
    // Unset right after the launch. The fake already started keeps the environment it was started
    // with.
    unsetenv("BATTSIM_FAKE_SLEEP");
    ASSERT_TRUE(WaitUntil([this] { return window->isEnabled(); }, 3000));
    ASSERT_TRUE(window->RunInProgress());
    // Selecting Cell B mid-run changes the caption at once, but the finished run puts Cell A's
    // caption back.
    SelectModel(1);
    EXPECT_EQ(window->m_graph->Caption(), "Simulation of Cell B");
    ASSERT_TRUE(WaitForRunEnd(10000));
    QTest::qWait(50);
    EXPECT_EQ(window->m_graph->Caption(), "Simulation of Cell A");
    EXPECT_EQ(window->m_graph->PointCount(), 3u);
    const QString note = window->m_graph->Note();
    // 3.00 V is Cell A's EMIN. Cell B's 1.00 V must not appear in the note.
    EXPECT_TRUE(note.contains("Runtime to 3.00 V: not reached")) << note.toStdString();
    EXPECT_FALSE(note.contains("1.00 V")) << note.toStdString();
    EXPECT_EQ(window->m_pSelectedModel->m_strName, "Cell B");
}

// A run that adds nothing keeps the result on screen and says so; a run
// that stopped part way shows what it computed, says where it stopped and
// whether the runtime it reached still holds.
struct RunEndCase
{
    const char* label;
    const char* mode;
    // True when the run is ended with the Stop command rather than by the fake.
    bool stop;
    bool keepsPrevious;      // the previous result stays on screen
    int points;              // on screen afterwards
    // First line of the note after the run.
    const char* noteStart;
    const char* noteLine;    // also in the note
    const char* boxPhrase;   // in the error box; nullptr: no box
};

class RunEnd : public MainWindow, public ::testing::WithParamInterface<RunEndCase>
{
};

TEST_P(RunEnd, ShowsOnlyWhatTheRunDeliveredAndSaysHowItEnded)
{
    const RunEndCase& c = GetParam();
    WriteModelFiles("a");
    SelectModel(0);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    // A first successful run leaves three points and a note, which is kept as the previous note.
    AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT);
    ASSERT_TRUE(WaitForRunEnd(10000));
    ASSERT_EQ(window->LastSeries().Size(), 3u);
    const QString previous = window->m_graph->Note();

    setenv("BATTSIM_FAKE_MODE", c.mode, 1);
    window->m_startWindow = std::chrono::milliseconds(100);
    // 0.25 A differs from the first run's 0.85 A. A note that still shows "I = 850 mA" therefore
    // comes from the previous result.
    const auto changeCurrent = [](CTemplateDialog& dialog) { SetText(dialog, 1004, "0.25"); };
    std::vector<CModalScript::Box> boxes;
    if (c.stop) {
        boxes = AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT, changeCurrent);
        ASSERT_TRUE(WaitUntil([this] { return window->isEnabled(); }, 3000));
        CModalScript noBox;
        noBox.ThenCloseBox();
        // Stop arrives through the command. noBox records any box posted after it, to be merged
        // with the dialog's boxes.
        window->OnCommand(CSimulatorDlg::ID_STOP_SIMULATION);
        ASSERT_TRUE(WaitForRunEnd(10000));
        QTest::qWait(100);
        boxes.insert(boxes.end(), noBox.Boxes().begin(), noBox.Boxes().end());
    } else {
        // Without a stop, AcceptAnalysisInWindow waits up to 10 s for the run to end and collects
        // every box on the way.
        boxes = AcceptAnalysisInWindow(*window, CSimulatorDlg::ID_CONSTANT_CURRENT, changeCurrent,
                                       [this] { return !window->RunInProgress(); }, 10000);
    }

    EXPECT_EQ(window->LastSeries().Size(), static_cast<std::size_t>(c.points));
    EXPECT_EQ(window->m_graph->PointCount(), static_cast<std::size_t>(c.points));
    const QString note = window->m_graph->Note();
    EXPECT_TRUE(note.startsWith(QString::fromUtf8(c.noteStart))) << note.toStdString();
    EXPECT_TRUE(note.contains(QString::fromUtf8(c.noteLine))) << note.toStdString();
    if (c.keepsPrevious) {
        // A kept result's note is the new first line followed by the previous note, unchanged.
        EXPECT_TRUE(note.endsWith(previous)) << "the previous note, unchanged: " << note.toStdString();
    }
    if (!c.boxPhrase) {
        EXPECT_TRUE(boxes.empty());
        return;
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QString::fromUtf8(c.boxPhrase))) << boxes[0].text.toStdString();
}

// "early" leaves four points, stopped at 30 min of the 5 h duration before 3 V. "cutearly" reaches
// 3 V at 45 min, stops at 1 h, and its runtime still holds.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunEnd,
    ::testing::Values(
        RunEndCase{"stopped", "hang", true, true, 3, "Stopped: the previous result is shown, not replaced\n", "I = 850 mA", nullptr},
        RunEndCase{"failedWithoutData", "fail", false, true, 3, "Failed: the previous result is shown, not replaced\n",
                   "I = 850 mA", "unknown subckt"},
        RunEndCase{"failedEarly", "early", false, false, 4, "Incomplete: the simulator stopped at 30 min of 5 h\n",
                   "Runtime to 3.00 V: not reached before the stop", "Timestep too small"},
        RunEndCase{"failedAfterTheCutoff", "cutearly", false, false, 3, "Incomplete: the simulator stopped at 1 h 0 min of 5 h\n",
                   "Runtime to 3.00 V: 45 min (reached before the stop, valid)",
                   "before it stopped.\n\nThe battery had reached its minimum voltage of 3.00 V after 45 min before the "
                   "simulator stopped: that runtime is still valid.\n\nThe simulator said:\nPanic: breakpoint"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MainWindow, AnotherInstanceRunningInTheFolderIsRefused)
{
    WriteModelFiles("a");
    SelectModel(0);
    // A lock taken here on the work folder plays the other instance. The window must refuse before
    // writing any netlist.
    battsim::CRunLock other;
    ASSERT_TRUE(other.Acquire({work.Path()}, nullptr));
    const auto boxes = AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("Another battsim run is using the work files"));
    EXPECT_FALSE(window->RunInProgress());
    EXPECT_FALSE(FileExists(work / "Analyz.cir"));
}

class ClosingDuringARun : public MainWindow, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ClosingDuringARun, EndsTheSimulatorAndTheWindowAtOnce)
{
    const bool pastTheStartWindow = GetParam();
    // A random marker reaches the fake through the environment, so only this test's processes are
    // counted.
    std::random_device seed;
    const std::string marker = std::to_string(seed()) + std::to_string(seed());
    setenv("BATTSIM_FAKE_MARKER", marker.c_str(), 1);
    WriteModelFiles("a");
    SelectModel(0);
    // True gives a 300 ms start window that is over before the close. False gives 10 s, so the
    // close arrives while the window is still disabled.
    window->m_startWindow = std::chrono::milliseconds(pastTheStartWindow ? 300 : 10000);
    setenv("BATTSIM_FAKE_MODE", "hang", 1);
    AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT);
    ASSERT_TRUE(window->RunInProgress());
    ASSERT_TRUE(WaitUntil([&] { return ProcessesWithMarker(marker) > 0; }, 3000));
    if (pastTheStartWindow)
        ASSERT_TRUE(WaitUntil([this] { return window->isEnabled(); }, 3000));
    else
        EXPECT_FALSE(window->isEnabled());
    QElapsedTimer timer;
    timer.start();
    window->close();
    // Closing must return within 1.5 s and leave no process carrying the marker.
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->RunInProgress());
    EXPECT_TRUE(NoProcessLeft(marker));
    unsetenv("BATTSIM_FAKE_MARKER");
    EXPECT_FALSE(FileExists(work / "spice0_0.bat"));
    EXPECT_FALSE(FileExists(window->m_strCircuitTempPath));
}

// The true case is named "unbounded_wait", the false case "start_window".
INSTANTIATE_TEST_SUITE_P(Waits, ClosingDuringARun, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "unbounded_wait" : "start_window"; });

TEST_F(MainWindow, ATerminationSignalClosesTheWindowAndEndsTheRun)
{
    std::random_device seed;
    const std::string marker = std::to_string(seed()) + std::to_string(seed());
    setenv("BATTSIM_FAKE_MARKER", marker.c_str(), 1);
    WriteModelFiles("a");
    SelectModel(0);
    // The watcher turns a termination signal into reject on the window.
    const CTerminationWatcher watcher([this] { window->reject(); });
    setenv("BATTSIM_FAKE_MODE", "hang", 1);
    AcceptAnalysis(CSimulatorDlg::ID_CONSTANT_CURRENT);
    ASSERT_TRUE(WaitUntil([&] { return ProcessesWithMarker(marker) > 0; }, 3000));
    // Sends SIGTERM to this test process itself while the fake hangs.
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(WaitUntil([this] { return !window->isVisible(); }, 2000));
    EXPECT_FALSE(window->RunInProgress());
    EXPECT_TRUE(NoProcessLeft(marker));
    unsetenv("BATTSIM_FAKE_MARKER");
    for (const char* name : {"Analyz.cir", "spice0_0.bat", "tmp0x1x0.$$$"})
        EXPECT_FALSE(FileExists(work / name)) << name;
}

TEST_F(MainWindow, CopiesLeftByACrashedRunGoAtTheNextStart)
{
    // The temporary paths are kept before the window goes, so the leftovers can be recreated
    // there.
    const std::string circuit = window->m_strCircuitTempPath;
    const std::string params = window->m_strParamTempPath;
    window.reset();
    // A window that closes takes its folder; one that crashed leaves it.
    EXPECT_FALSE(FileExists(std::filesystem::path(circuit).parent_path()));
    // Rebuilds the folder and the copies as a crash would leave them.
    std::filesystem::create_directory(std::filesystem::path(circuit).parent_path());
    WriteFile(circuit, "left over");
    WriteFile(params, "left over");
    // The work files are written in the window's own formats: a netlist built from accepted
    // settings and these paths, the batch line and a result header. The next start must remove
    // them all.
    battsim::AnalysisSettings settings = battsim::AnalysisSettings::Accepted("Constant current analysis", 4.1, 5, 1);
    WriteFile(work / "Analyz.cir", battsim::BuildNetlist(settings, circuit, params));
    WriteFile(work / "spice0_0.bat", battsim::BatchLine("ngspice") + "\n");
    WriteFile(work / "tmp0x1x0.$$$", "\nCircuit: constant current analysis. battery test.\n\nNo. of Data Rows : 3\n");
    window = std::make_unique<CSimulatorDlg>();
    window->show();
    for (const std::string& path : {circuit, params, work / "Analyz.cir", work / "spice0_0.bat", work / "tmp0x1x0.$$$"})
        EXPECT_FALSE(FileExists(path)) << path;
}

TEST_F(MainWindow, AUsersOwnFilesOfTheWorkFileNamesStayAtStart)
{
    window.reset();
    // Files under the same work file names whose contents the window did not write. Unlike the
    // previous test, all three must survive a start unchanged.
    const std::string circuit = "my own circuit\nR1 1 0 1k\nV1 1 0 5\n.op\n.end\n";
    WriteFile(work / "Analyz.cir", circuit);
    WriteFile(work / "spice0_0.bat", "echo my batch\n");
    WriteFile(work / "tmp0x1x0.$$$", "notes\n");
    window = std::make_unique<CSimulatorDlg>();
    window->show();
    EXPECT_EQ(ReadFile(work / "Analyz.cir"), circuit);
    EXPECT_EQ(ReadFile(work / "spice0_0.bat"), "echo my batch\n");
    EXPECT_EQ(ReadFile(work / "tmp0x1x0.$$$"), "notes\n");
}

} // namespace
