/*
 * The main window builds the menu, holds the model catalogue and the selected model, and turns an
 * accepted analysis dialog into a simulator run. A basic run goes through RunAccepted, ReadyForRun
 * (the folder lock), the output checks and WriteNetlist to StartSimulation. Its CSimulationRun
 * reports through a CRunBridge, and the result waits in m_runSeries until OnRunFinished hands it
 * to CShownResult with the outcome. The real time demo runs the same settings, or the lab's,
 * through a CLiveDemo and ends in OnLiveDemoFinished. CanStartAnalysis refuses a new start while
 * m_pRun or m_pLiveDemo exists, and StopRun ends either before the window goes.
 */
#include "CSimulatorDlg.h"

#include "CAboutDlg.h"
#include "CatalogPrompts.h"
#include "CCWGraph.h"
#include "CDataExchange.h"
#include "CConstCurrentDlg.h"
#include "CConstLoadDlg.h"
#include "CHelpWindow.h"
#include "CLabAnalyses.h"
#include "CMessageBox.h"
#include "CModelSelectDlg.h"
#include "CRunBridge.h"
#include "CLiveDemo.h"
#include "CRunLimitsDlg.h"
#include "CRunProgressView.h"
#include "CShownResult.h"
#include "DataExport.h"
#include "GraphExport.h"
#include "GraphPrint.h"
#include "CVarCurrentDlg.h"
#include "FileError.h"
#include "NetlistWriter.h"
#include "PrivateTempDir.h"
#include "ResultSummary.h"
#include "RunLimitsSettings.h"
#include "StringTable.h"
#include "WorkFileCleanup.h"

#include <qcustomplot.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using battsim::AnalysisSettings;
using battsim::CResultSeries;

// Set by StartSimulation to the window whose run starts. The destructor clears it only if it still
// points at that window.
CSimulatorDlg* g_pSimulatorDlg = nullptr;

namespace {

// The Stop button's control id. Progress shows enable it, and hiding them disables it again.
constexpr int kStopButton = 1019;

// The analyses' titles, as the netlist carries them.
constexpr const char* kConstantCurrentTitle = "Constant current analysis";
constexpr const char* kVariableCurrentTitle = "Variable current analysis";
constexpr const char* kConstantLoadTitle = "Constant load analysis";

// The files of the catalogue and of the model that a run's output may not
// replace.
std::vector<battsim::ProtectedFile> ModelInputs(const battsim::CModelCatalog& catalog,
                                                const battsim::CBatteryModel& model)
{
    // The catalogue's path and the model's circuit and parameter files, each with its description.
    return {{catalog.Path(), "the model list"},
            {model.m_strModelFile, "the model's circuit file"},
            {model.m_strParamFile, "the model's parameter file"}};
}

struct MenuItem
{
    // A grayed item is added disabled and gets no handler.
    const char* text; // nullptr: separator
    int command;
    bool grayed;
};

// Texts from files and the simulator: UTF-8 when they are, else one
// character per byte, so that a Latin-1 name still reads as it was meant.
QString Local(const std::string& text)
{
    return CDataExchange::TextForBytes(text);
}

// Shows a bordered label's text whole: on one line, centred, without the
// indent that Qt gives framed labels; a label still too small for its text
// grows about its centre.
void FitToText(QLabel* label)
{
    label->setIndent(0);
    label->setWordWrap(false);
    label->setAlignment(Qt::AlignCenter);
    // The size is the larger of the text's hint and the current size, so the label never shrinks.
    // Moving the rectangle to the old centre makes it grow equally on both sides: a 100 px label
    // whose text needs 140 px moves 20 px left.
    QRect rect(QPoint(0, 0), label->sizeHint().expandedTo(label->size()));
    rect.moveCenter(label->geometry().center());
    label->setGeometry(rect);
}

} // namespace

CSimulatorDlg::CSimulatorDlg(QWidget* parent)
    : CTemplateDialog(battsim::IDD_SIMULATOR, parent)
    , m_hIcon(QStringLiteral(":/art/icon128.svg"))
{
    // Some window managers (openbox among them) show a maximise button even
    // on a window of fixed size, so the window grows: the graph takes the
    // room, the other controls keep their place. The template's size is the
    // smallest.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    // The smallest size is the template's client size and the largest is unbounded, so resizeEvent
    // has growth to hand to the graph.
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
    ClientArea()->setMinimumSize(Layout().ClientSize());
    ClientArea()->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // The menu bar is there before the window is first shown, so that the
    // smallest size counts it from the start.
    BuildMenu();
    // Constant power and the Standard studies come from the lab.
    CLabAnalyses::Install(this);
    // The controls are looked up in the dialog template by their ids.
    m_btnSimulate = ControlAs<QPushButton>(1013);
    m_progressBar = ControlAs<QProgressBar>(1017);
    m_progressText = ControlAs<QLabel>(1018);
    FitToText(m_progressText);
    // The view becomes a child of the bar's parent, placed under the bar by Begin.
    m_pProgressView = new CRunProgressView(m_progressBar);
    m_graph = ControlAs<CCWGraph>(1015);
    m_pShown = std::make_unique<CShownResult>(this, m_graph);
    // The template rectangle is the base that resizeEvent grows the graph from.
    m_rectGraphTemplate = m_graph->geometry();

    // The Select button goes through OnCommand, so it does the same as the menu item.
    connect(ControlAs<QPushButton>(1011), &QPushButton::clicked, this, [this] { OnCommand(ID_SELECT_BATTERY); });
    connect(m_btnSimulate, &QPushButton::clicked, this, &CSimulatorDlg::OnSimulate);
    connect(ControlAs<QPushButton>(1014), &QPushButton::clicked, this, &CSimulatorDlg::OnRealTimeDemo);
    connect(ControlAs<QPushButton>(kStopButton), &QPushButton::clicked, this,
            [this] { OnCommand(ID_STOP_SIMULATION); });
}

CSimulatorDlg::~CSimulatorDlg()
{
    // The run is ended first, so no worker still uses the session folder's copies while the folder
    // goes.
    StopRun();
    // The run's copies and work files have gone with it; so does the folder.
    m_sessionFolder.Remove();
    if (g_pSimulatorDlg == this)
        g_pSimulatorDlg = nullptr;
}

void CSimulatorDlg::OnInitDialog()
{
    char directory[4096];
    // If getcwd fails, the start folder is ".".
    m_szStartDir = getcwd(directory, sizeof directory) ? directory : ".";

    // Linux windows have no system menu to extend with the About item.
    setWindowIcon(m_hIcon);

    m_brBackground = QColor(230, 230, 230);
    QPalette background = palette();
    background.setColor(QPalette::Window, m_brBackground);
    setPalette(background);
    setAutoFillBackground(true);

    // The catalogue path is relative, so it is read from the folder the program started in.
    m_pCatalog = std::make_unique<battsim::CModelCatalog>("./models.md");
    m_pSelectedModel = nullptr;
    // Once the window is up, say what the catalogue file got wrong, if anything.
    QMetaObject::invokeMethod(
        this, [this] { battsim::ShowCatalogLoadNotice(this, *m_pCatalog); }, Qt::QueuedConnection);

    std::string directoryPath;
    // Without a private temp directory, m_strTempError keeps the reason, and WriteNetlist tells it
    // before any run.
    if (battsim::PrivateTempDirectory(&directoryPath, &m_strTempError)) {
        // Folders left by instances that crashed go, with the copies in them.
        battsim::CSessionFolder::SweepAbandoned(directoryPath);
        UseSessionFolder();
    }
    // So do the work files such a run left in this folder, known by content.
    battsim::CRunLock folderLock;
    // Stale work files are removed only when the folder's run lock can be taken, so a run of
    // another instance in this folder keeps its files.
    if (folderLock.Acquire({m_szStartDir}, nullptr))
        battsim::RemoveStaleWorkFiles(m_szStartDir);

    // The art is rendered 8 by 6 px smaller than the button, at the screen's pixel ratio, and
    // replaces the button's text.
    const QSize face = m_btnSimulate->size() - QSize(8, 6);
    m_bmpSimulate = CDialogTemplate::RenderArt(QStringLiteral(":/art/bitmap140.svg"), face, devicePixelRatioF());
    m_btnSimulate->setText(QString());
    m_btnSimulate->setToolTip(QStringLiteral("Simulate: run the last accepted analysis again"));
    m_btnSimulate->setIcon(QIcon(m_bmpSimulate));
    m_btnSimulate->setIconSize(face);

    // The base initialisation runs after the window's own set-up.
    CTemplateDialog::OnInitDialog();
}

void CSimulatorDlg::BuildMenu()
{
    m_menu = new QMenuBar(this);
    m_menu->setObjectName(QStringLiteral("menu129"));
    const auto addItems = [this](QMenu* menu, std::initializer_list<MenuItem> items) {
        for (const MenuItem& item : items) {
            if (!item.text) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            // Action finds each item later by this "cmd<id>" name; the id also rides as the
            // action's data.
            action->setObjectName(QStringLiteral("cmd%1").arg(item.command));
            action->setData(item.command);
            action->setEnabled(!item.grayed);
            // Only enabled items are connected, each calling OnCommand with its own id.
            if (!item.grayed)
                connect(action, &QAction::triggered, this, [this, command = item.command] { OnCommand(command); });
        }
    };

    QMenu* file = m_menu->addMenu(QStringLiteral("&File"));
    addItems(file, {{"&Select battery", ID_SELECT_BATTERY, false},
                    {"Save &model list", ID_SAVE_MODEL_LIST, false},
                    {nullptr, 0, false},
                    {"&Print", ID_PRINT, false},
                    {"Export graph as PN&G...", ID_EXPORT_PNG, false},
                    {"Export graph as S&VG...", ID_EXPORT_SVG, false},
                    {"Export graph as P&DF...", ID_EXPORT_PDF, false},
                    {"Export data as &CSV...", ID_EXPORT_CSV, false},
                    {nullptr, 0, false},
                    {"E&xit", ID_EXIT, false}});

    QMenu* analysis = m_menu->addMenu(QStringLiteral("&Analysis"));
    // Items with bare numeric ids start disabled and unconnected here.
    addItems(analysis->addMenu(QStringLiteral("&Basic")), {{"&Constant current", ID_CONSTANT_CURRENT, false},
                                                           {"&Variable current", ID_VARIABLE_CURRENT, false},
                                                           {"Constant &load", ID_CONSTANT_LOAD, false},
                                                           {"Constant &power", 32779, true}});
    addItems(analysis->addMenu(QStringLiteral("&Standard")),
             {{"Energy", 32780, true}, {"Power", 32781, true}, {"Charge", 32782, true}, {"Discharge", 32783, true},
              {"Rate capability", 32784, true}, {"Charge retention", 32785, true}, {"Ragone plot", 32786, true},
              {"Temperature dependence", 32787, true}, {nullptr, 0, false},
              {"&Open study...", ID_OPEN_STUDY, true}});
    addItems(analysis->addMenu(QStringLiteral("&Application")),
             {{"DC motor operation", 32788, true}, {"EV driving simulation", 32789, true},
              {"Illumination", 32790, true}, {"Multimedia real-time test", 32791, true}});
    addItems(analysis, {{nullptr, 0, false},
                        {"St&op simulation", ID_STOP_SIMULATION, false},
                        {"Run &limits...", ID_RUN_LIMITS, false}});
    // Stop starts disabled. ShowProgress enables it and HideProgress disables it.
    Action(ID_STOP_SIMULATION)->setEnabled(false);

    QMenu* tool = m_menu->addMenu(QStringLiteral("&Tool"));
    addItems(tool, {{"&Battery builder", ID_BATTERY_BUILDER, true}, {"&Circuit editor", 32793, true},
                    {"&Load pattern editor", 32794, true}});

    // Windows is a top-level action without a submenu, and no handler is connected here.
    QAction* windows = m_menu->addAction(QStringLiteral("&Windows"));
    windows->setObjectName(QStringLiteral("cmd%1").arg(ID_WINDOWS));
    windows->setData(ID_WINDOWS);

    QMenu* help = m_menu->addMenu(QStringLiteral("&Help"));
    addItems(help, {{"&Help...", ID_HELP, false}, {nullptr, 0, false}, {"&About...", ID_ABOUT, false}});

    SetMenuBar(m_menu);
}

QAction* CSimulatorDlg::Action(int command) const
{
    // Null before the menu is built or when no item has that id. The callers here pass only ids
    // that BuildMenu made.
    return m_menu ? m_menu->findChild<QAction*>(QStringLiteral("cmd%1").arg(command)) : nullptr;
}

void CSimulatorDlg::OnCommand(int id)
{
    // Ids with no case, including every grayed item's, do nothing.
    switch (id) {
    case ID_SAVE_MODEL_LIST:
        OnSaveModelList();
        break;
    case ID_EXIT:
        // Exit goes through reject, so the close check and StopRun apply as when the window is
        // closed.
        reject();
        break;
    case ID_SELECT_BATTERY:
        OnSelectBattery();
        break;
    case ID_CONSTANT_CURRENT:
        OnConstantCurrent();
        break;
    case ID_VARIABLE_CURRENT:
        OnVariableCurrent();
        break;
    case ID_CONSTANT_LOAD:
        OnConstantLoad();
        break;
    case ID_ABOUT:
        OnAbout();
        break;
    case ID_PRINT:
        OnPrintGraph();
        break;
    case ID_HELP:
        OnShowHelp();
        break;
    case ID_STOP_SIMULATION:
        OnStopSimulation();
        break;
    case ID_EXPORT_PNG:
        OnExportGraph(GraphFormat::Png);
        break;
    case ID_EXPORT_SVG:
        OnExportGraph(GraphFormat::Svg);
        break;
    case ID_EXPORT_PDF:
        OnExportGraph(GraphFormat::Pdf);
        break;
    case ID_EXPORT_CSV:
        OnExportData();
        break;
    case ID_RUN_LIMITS:
        OnRunLimits();
        break;
    default:
        break;
    }
}

void CSimulatorDlg::OnSysCommand(unsigned command)
{
    if ((command & 0xFFF0) == 16)
        OnAbout();
}

void CSimulatorDlg::OnSelectBattery()
{
    CModelSelectDlg dialog(this, m_pCatalog.get());
    // The dialog may delete catalogue entries. If the selected one is about to go, the pointer is
    // cleared first, so it never points at a deleted entry.
    connect(&dialog, &CModelSelectDlg::entryDeleting, this, [this](const battsim::CBatteryModel* entry) {
        if (entry == m_pSelectedModel)
            m_pSelectedModel = nullptr;
    });
    if (dialog.DoModal() == QDialog::Accepted) {
        // A new selection resets the duration to 5 hours (the progress view takes it ×3600), the
        // time step to 1 and the load to 100, and clears what is on screen.
        m_pSelectedModel = dialog.m_pSelected;
        m_settings.duration = 5.0;
        m_settings.timeStep = 1.0;
        m_settings.loadResistance = 100.0;
        m_graph->SetCaption(QStringLiteral("Simulation of %1").arg(Local(m_pSelectedModel->m_strName)));
        m_graph->ClearData();
        m_pShown->Clear();
    }
    // The working folder goes back to the start folder whatever the dialog's result, since
    // relative model paths and the catalogue resolve against it.
    if (::chdir(m_szStartDir.c_str()) != 0) {
        // The start-up folder is gone; relative paths then resolve where we are.
    }
}

void CSimulatorDlg::OnSaveModelList()
{
    battsim::SaveModelList(this, *m_pCatalog, &m_pSelectedModel);
}

battsim::ModelListSave CSimulatorDlg::AddBuiltEntry(QWidget* askOver, std::unique_ptr<battsim::CBatteryModel> entry,
                                                    std::optional<std::size_t> replacing)
{
    // The entry is placed first and then saved. If the save gives neither Saved nor Reloaded, the
    // catalogue is put back as it was.
    std::optional<battsim::CBatteryModel> replaced;
    battsim::CBatteryModel* placed = nullptr;
    if (replacing) {
        placed = m_pCatalog->GetAt(*replacing);
        // A copy of the entry being replaced, kept for the undo below.
        replaced = *placed;
        *placed = std::move(*entry);
    } else {
        // AddTail appends, so the undo removes the last index.
        placed = m_pCatalog->AddTail(std::move(entry));
    }
    const battsim::ModelListSave saved = battsim::SaveModelList(askOver, *m_pCatalog, &m_pSelectedModel);
    // Reloaded: the catalogue holds what its file holds, without the entry.
    if (saved == battsim::ModelListSave::Saved || saved == battsim::ModelListSave::Reloaded)
        return saved;
    if (replaced)
        *placed = std::move(*replaced);
    else
        m_pCatalog->RemoveAt(m_pCatalog->GetCount() - 1);
    return saved;
}

bool CSimulatorDlg::CanStartAnalysis()
{
    // The checks run in order: a model is selected, its voltage limits are accepted, and no run or
    // demo is going.
    if (!m_pSelectedModel) {
        CMessageBox::Error(this, QStringLiteral("No model selected!"), QMessageBox::NoIcon);
        return false;
    }
    if (const std::string refusal = m_pSelectedModel->VoltageLimitsRefusal(); !refusal.empty()) {
        CMessageBox::Error(this, Local(refusal));
        return false;
    }
    if (m_pRun || m_pLiveDemo) {
        // Not a fault in the user's data: a notice under the program's name.
        CMessageBox::Framework(this, QStringLiteral("A simulation is already running. Wait until it has finished, "
                                                    "or stop it with Analysis > Stop simulation."),
                               QMessageBox::Information);
        return false;
    }
    return true;
}

// The copies' folder is this instance's own, made again if it has gone.
bool CSimulatorDlg::UseSessionFolder()
{
    std::string folder;
    if (!m_sessionFolder.Ensure(&folder, &m_strTempError))
        return false;
    m_strTempError.clear();
    // The two copies keep fixed names inside the session folder. Success clears m_strTempError, so
    // WriteNetlist no longer refuses.
    m_strCircuitTempPath = folder + "~~~00~~11.tmp";
    m_strParamTempPath = folder + "~~~00~~12.tmp";
    return true;
}

bool CSimulatorDlg::ReadyForRun()
{
    UseSessionFolder(); // a failure is told when the netlist is written
    std::string error;
    // m_pendingLock is held from here until the run takes it: StartSimulation moves it into the
    // CSimulationRun, and each path in RunAccepted that does not start releases it.
    if (!m_pendingLock.Acquire({m_szStartDir}, &error)) {
        CMessageBox::Error(this, Local(error), QMessageBox::Warning);
        return false;
    }
    return true;
}

void CSimulatorDlg::OnConstantCurrent()
{
    if (!CanStartAnalysis())
        return;
    CConstCurrentDlg dialog(this);
    // The dialog opens with the model's Emax as voltage, its Irat as current, and the duration and
    // step last used.
    dialog.m_dVoltage = m_pSelectedModel->m_dEmax;
    dialog.m_dCurrent = m_pSelectedModel->m_dIrat;
    dialog.m_dDuration = m_settings.duration;
    dialog.m_dTimeStep = m_settings.timeStep;
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    // Accepted builds fresh settings from the common fields. Each analysis then adds its own
    // fields.
    m_settings = AnalysisSettings::Accepted(kConstantCurrentTitle, dialog.m_dVoltage, dialog.m_dDuration,
                                            dialog.m_dTimeStep);
    m_settings.constantCurrent = dialog.m_dCurrent;
    RunAccepted();
}

void CSimulatorDlg::OnVariableCurrent()
{
    if (!CanStartAnalysis())
        return;
    CVarCurrentDlg dialog(this);
    dialog.m_dVoltage = m_pSelectedModel->m_dEmax;
    dialog.m_dDuration = m_settings.duration;
    dialog.m_dTimeStep = m_settings.timeStep;
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    m_settings = AnalysisSettings::Accepted(kVariableCurrentTitle, dialog.m_dVoltage, dialog.m_dDuration,
                                            dialog.m_dTimeStep);
    // All kPointCount time and current pairs are read through the dialog's pointers.
    for (std::size_t i = 0; i < AnalysisSettings::kPointCount; ++i) {
        m_settings.pwlTime[i] = *dialog.m_pTime[i];
        m_settings.pwlCurrent[i] = *dialog.m_pCurrent[i];
    }
    RunAccepted();
}

void CSimulatorDlg::OnConstantLoad()
{
    if (!CanStartAnalysis())
        return;
    CConstLoadDlg dialog(this);
    dialog.m_dVoltage = m_pSelectedModel->m_dEmax;
    dialog.m_dResistance = m_settings.loadResistance;
    dialog.m_dDuration = m_settings.duration;
    dialog.m_dTimeStep = m_settings.timeStep;
    if (dialog.DoModal() != QDialog::Accepted)
        return;
    m_settings = AnalysisSettings::Accepted(kConstantLoadTitle, dialog.m_dVoltage, dialog.m_dDuration,
                                            dialog.m_dTimeStep);
    m_settings.loadResistance = dialog.m_dResistance;
    // The constant load analysis always runs with a switch level of 1.0.
    m_settings.switchLevel = 1.0;
    RunAccepted();
}

void CSimulatorDlg::RunAccepted()
{
    // Stored before the checks, so Simulate repeats this analysis even when this attempt is
    // refused. Clearing the lab's repeat lets Simulate pick it.
    m_lastAccepted = m_settings;
    m_labRepeat = {};
    if (!ReadyForRun())
        return;
    battsim::RunRequest planned;
    planned.workDirectory = m_szStartDir;
    planned.outputPath = m_pSelectedModel->m_strOutputFile;
    planned.circuitTempPath = m_strCircuitTempPath;
    planned.paramTempPath = m_strParamTempPath;
    planned.inputs = ModelInputs(*m_pCatalog, *m_pSelectedModel);
    // OUTPUT_FILE may name any file: one that holds no result is replaced
    // only when the user says so.
    if (const std::string other = battsim::OutputHoldingOtherContent(planned); !other.empty()) {
        if (!AgreeToReplaceOutput(other)) {
            m_pendingLock.Release();
            return;
        }
        planned.replaceOtherContent = true;
    }
    std::string refusal;
    if (!battsim::CheckRunOutput(planned, &refusal)) {
        CMessageBox::Error(this, Local(refusal));
        m_pendingLock.Release();
        return;
    }
    // The agreement reaches StartSimulation through m_bOutputReplaceAgreed and is cleared just
    // after, so it applies to this run only.
    m_bOutputReplaceAgreed = planned.replaceOtherContent;
    if (WriteNetlist())
        StartSimulation();
    else
        m_pendingLock.Release();
    m_bOutputReplaceAgreed = false;
}

bool CSimulatorDlg::AgreeToReplaceOutput(const std::string& path)
{
    // True only when the user picks Replace.
    return CMessageBox::AskBeforeActing(
        this,
        {QMessageBox::Warning, QCoreApplication::applicationName(),
         QStringLiteral("The output file %1 already exists and does not hold a result of a run.").arg(Local(path)),
         QStringLiteral("The model's entry in the model list names this file as its output file (OUTPUT_FILE). "
                        "Replace: run the analysis and write its result over the file; what the file holds now is "
                        "lost.\n\n"
                        "Cancel: run nothing. Set another output file for the model in the model list.")},
        {QStringLiteral("&Replace"), QStringLiteral("replace")});
}

void CSimulatorDlg::OnSimulate()
{
    if (!CanStartAnalysis())
        return;
    // A lab run chosen last takes precedence over the last accepted basic analysis.
    if (m_labRepeat) {
        m_labRepeat.simulate();
        return;
    }
    if (!m_lastAccepted) {
        CMessageBox::Framework(this,
                               QStringLiteral("Simulate runs the last accepted analysis again. Choose an analysis "
                                              "from the Analysis menu first."),
                               QMessageBox::Information);
        return;
    }
    m_settings = *m_lastAccepted;
    RunAccepted();
}

bool CSimulatorDlg::WriteNetlist()
{
    // The reason kept when the private or session folder could not be made.
    if (!m_strTempError.empty()) {
        CMessageBox::Error(this, Local(m_strTempError));
        return false;
    }
    try {
        const battsim::NetlistOutcome outcome = battsim::PrepareNetlist(
            *m_pSelectedModel, m_settings, m_strCircuitTempPath, m_strParamTempPath, battsim::kNetlistName);
        if (!outcome.ok) {
            CMessageBox::Error(this, Local(outcome.message));
            return false;
        }
        // Every copy after the first two is kept for the run; with two or fewer, the list is
        // empty.
        m_includedCopies.assign(outcome.copies.begin() + std::min<std::size_t>(2, outcome.copies.size()),
                                outcome.copies.end());
    } catch (const battsim::CFileError& error) {
        CMessageBox::Framework(this, Local(error.what()), QMessageBox::Critical);
        return false;
    }
    return true;
}

void CSimulatorDlg::StartSimulation()
{
    // The global points at this window for as long as the run may report.
    g_pSimulatorDlg = this;
    battsim::RunRequest request;
    request.workDirectory = m_szStartDir;
    request.outputPath = m_pSelectedModel->m_strOutputFile;
    request.minimumVoltage = m_pSelectedModel->m_dEmin;
    request.settings = m_settings;
    request.circuitTempPath = m_strCircuitTempPath;
    request.paramTempPath = m_strParamTempPath;
    request.includedCopies = m_includedCopies;
    // The netlist text is built again from the same settings and copy paths that WriteNetlist
    // used.
    request.netlistText = battsim::BuildNetlist(m_settings, m_strCircuitTempPath, m_strParamTempPath);
    request.startWindow = m_startWindow;
    request.inputs = ModelInputs(*m_pCatalog, *m_pSelectedModel);
    request.replaceOtherContent = m_bOutputReplaceAgreed;
    request.compat = m_pSelectedModel->m_extras.compat;
    request.modelFile = m_pSelectedModel->m_strModelFile;
    request.paramFile = m_pSelectedModel->m_strParamFile;
    request.limits = LoadRunLimits();
    // The label keeps the model's name, the minimum voltage and the settings for the note beside
    // the result.
    m_runLabel = battsim::CRunLabel{m_pSelectedModel->m_strName, request.minimumVoltage, m_settings};
    // Cleared so that a series from an earlier run is not taken for this one.
    m_runSeries.reset();

    CRunBridge::Handlers handlers;
    handlers.showProgress = [this] { ShowProgress(); };
    handlers.setWindowEnabled = [this](bool enabled) { SetWindowEnabled(enabled); };
    // The result waits for the run's end, which tells whether it replaces
    // the one on screen.
    handlers.showResult = [this](CResultSeries& series) { m_runSeries = std::move(series); };
    handlers.hideProgress = [this] { HideProgress(); };
    handlers.finished = [this](const battsim::RunOutcome& outcome) { OnRunFinished(outcome); };
    handlers.simulatedTime = [this](double seconds) { m_pProgressView->ShowSimulatedTime(seconds); };
    // The bridge has no Qt parent; the unique_ptr owns it until OnRunFinished hands it to
    // deleteLater or StopRun destroys it.
    m_pBridge = std::make_unique<CRunBridge>(std::move(handlers), nullptr);
    m_pRun = std::make_unique<battsim::CSimulationRun>(std::move(request), *m_pBridge, std::move(m_pendingLock));
    m_pRun->Start();
}

void CSimulatorDlg::ShowProgress()
{
    m_progressBar->show();
    m_progressText->show();
    // The bar is only a busy animation: the timer steps it through 0 to 99 every 200 ms. The real
    // figure is in the view under it.
    m_nProgressTick = 0;
    m_progressBar->setRange(0, 99);
    m_progressBar->setValue(0);
    // The duration is in hours: 5 h gives 18000 s as the end.
    m_pProgressView->Begin(m_settings.duration * 3600.0);
    // A timer that already runs is not started twice.
    if (m_nTimerId == 0)
        m_nTimerId = startTimer(200);
    ControlAs<QPushButton>(kStopButton)->setEnabled(true);
    Action(ID_STOP_SIMULATION)->setEnabled(true);
}

void CSimulatorDlg::HideProgress()
{
    if (m_nTimerId != 0) {
        killTimer(m_nTimerId);
        m_nTimerId = 0;
    }
    m_progressBar->hide();
    m_progressText->hide();
    m_pProgressView->End();
    ControlAs<QPushButton>(kStopButton)->setEnabled(false);
    Action(ID_STOP_SIMULATION)->setEnabled(false);
}

void CSimulatorDlg::timerEvent(QTimerEvent* event)
{
    // Only this window's progress timer is handled here; any other goes to the base.
    if (event->timerId() == m_nTimerId)
        OnTimer(kProgressTimer);
    else
        CTemplateDialog::timerEvent(event);
}

void CSimulatorDlg::OnTimer(unsigned)
{
    m_progressBar->setValue(static_cast<int>(m_nProgressTick));
    // The tick wraps from 99 to 0, so one sweep of the bar takes 20 s.
    m_nProgressTick = (m_nProgressTick + 1) % 100;
}

void CSimulatorDlg::PlotResultFile(const std::string& path)
{
    // Without a selected model, the minimum voltage is 0 and the name empty. No settings are known
    // for a result read from a file.
    const double minimum = m_pSelectedModel ? m_pSelectedModel->m_dEmin : 0.0;
    m_pShown->Show(battsim::ReadResultFile(path, minimum),
                   battsim::CRunLabel{m_pSelectedModel ? m_pSelectedModel->m_strName : std::string(), minimum,
                                      std::nullopt},
                   false);
}

void CSimulatorDlg::ShowEngineResult(CResultSeries series, const battsim::CRunLabel& label, const QStringList& note,
                                     const QString& statusWhenEmpty)
{
    m_pShown->ShowEngineResult(std::move(series), label, note, statusWhenEmpty);
}

const CResultSeries& CSimulatorDlg::LastSeries() const
{
    return m_pShown->Series();
}

void CSimulatorDlg::OnRunFinished(const battsim::RunOutcome& outcome)
{
    if (m_pRun) {
        // The thread is joined before the run is destroyed.
        m_pRun->Join();
        m_pRun.reset();
    }
    // Still inside one of the bridge's own calls: let it go once that returns.
    if (m_pBridge)
        m_pBridge.release()->deleteLater();
    SetWindowEnabled(true);
    // Moving out of an optional leaves it engaged, so the reset is needed to leave no series
    // behind for the next run.
    std::optional<CResultSeries> series = std::move(m_runSeries);
    m_runSeries.reset();
    const bool shown = m_pShown->ShowRunOutcome(outcome, std::move(series), m_runLabel);
    switch (outcome.kind) {
    case battsim::RunOutcome::Kind::Completed:
        if (!outcome.modelNotes.empty())
            CMessageBox::Framework(this, Local(outcome.modelNotes), QMessageBox::Warning);
        break;
    case battsim::RunOutcome::Kind::Stopped:
        break;
    case battsim::RunOutcome::Kind::StartFailed:
    case battsim::RunOutcome::Kind::Failed: {
        QString message = Local(outcome.message);
        // A run that ended after the cut-off still gave its runtime.
        const std::string valid = shown && m_pShown->EndedEarly()
            ? battsim::RuntimeStillValid(m_pShown->Series(), m_pShown->Label()) : std::string();
        if (!valid.empty()) {
            // The runtime line goes before the first blank line of the message, or at its end when
            // there is none: "A\n\nB" becomes "A\n\n<runtime>\n\nB".
            const qsizetype end = message.indexOf(QStringLiteral("\n\n"));
            message.insert(end < 0 ? message.size() : end, QStringLiteral("\n\n") + QString::fromStdString(valid));
        }
        CMessageBox::Error(this, message);
        break;
    }
    }
    // Emitted for every outcome, once the result and any box have been shown.
    emit runFinished();
}

void CSimulatorDlg::SetWindowEnabled(bool enabled)
{
    // The focus is recorded only on the change from enabled to disabled, so a second disable
    // cannot overwrite it with null.
    if (!enabled && isEnabled())
        m_pFocusBeforeRun = focusWidget();
    setEnabled(enabled);
    // Disabling took the focus away: the control that had it gets it back,
    // rather than the default button taking Enter.
    if (enabled && m_pFocusBeforeRun) {
        m_pFocusBeforeRun->setFocus(Qt::OtherFocusReason);
        m_pFocusBeforeRun = nullptr;
    }
}

void CSimulatorDlg::OnStopSimulation()
{
    // Only one of the two can exist, since a start is refused while either runs.
    if (m_pRun)
        m_pRun->Stop();
    if (m_pLiveDemo)
        m_pLiveDemo->Stop();
}

// Runs what Simulate would run (the last accepted analysis, or the lab's
// run) on the selected model with its curve drawn while the simulator
// works.
void CSimulatorDlg::OnRealTimeDemo()
{
    if (!CanStartAnalysis())
        return;
    // The demo needs something that Simulate could repeat.
    if (!m_lastAccepted && !m_labRepeat) {
        CMessageBox::Framework(this,
                               QStringLiteral("Real time demo runs the last accepted analysis with its curve drawn "
                                              "as the simulator works. Choose an analysis from the Analysis menu first."),
                               QMessageBox::Information);
        return;
    }
    std::string folder;
    // Unlike a basic run, the demo takes no folder lock; it writes into a "live" folder inside the
    // session folder.
    if (!m_sessionFolder.Ensure(&folder, &m_strTempError)) {
        CMessageBox::Error(this, Local(m_strTempError));
        return;
    }
    folder += "live";
    ::mkdir(folder.c_str(), 0700);
    // The demo starts with the model's Emin. A lab run replaces it with the run's own cut-off.
    CLiveDemo::Request request{*m_pSelectedModel, {}, m_pSelectedModel->m_dEmin, folder};
    if (m_labRepeat) {
        request.run = m_labRepeat.settings(*m_pSelectedModel);
        request.minimumVoltage = request.run.cutoffVolts;
    } else {
        // m_settings takes the repeated analysis, so the label and ShowProgress see it.
        m_settings = *m_lastAccepted;
        request.run = CLiveDemo::AnalysisRun(m_settings);
    }
    // Read before the request is moved into the demo.
    const double seconds = request.run.DurationSeconds();
    auto demo = std::make_unique<CLiveDemo>(m_graph);
    demo->onProgress = [this](double simulated) { m_pProgressView->ShowSimulatedTime(simulated); };
    demo->onFinished = [this](CResultSeries& series, const battsim::RunOutcome& outcome,
                              const battsim::RunReport& report) { OnLiveDemoFinished(series, outcome, report); };
    std::string error;
    // On failure the demo is destroyed here, and nothing on screen has changed.
    if (!demo->Start(std::move(request), &error)) {
        CMessageBox::Error(this, Local(error));
        return;
    }
    m_pLiveDemo = std::move(demo);
    // The lab's show function, when set, makes OnLiveDemoFinished hand the result to the lab
    // instead of the basic path.
    m_fnShowLabDemo = m_labRepeat ? m_labRepeat.show : nullptr;
    if (!m_fnShowLabDemo)
        m_runLabel = battsim::CRunLabel{m_pSelectedModel->m_strName, m_pSelectedModel->m_dEmin, m_settings};
    m_graph->SetCaption(QStringLiteral("Simulation of %1").arg(Local(m_pSelectedModel->m_strName)));
    ShowProgress();
    // Begin again with the run's own duration: ShowProgress started it from m_settings, which a
    // lab run does not set.
    m_pProgressView->Begin(seconds);
}

void CSimulatorDlg::StartLiveDemo(const battsim::AnalysisSettings& settings)
{
    // The given settings become the last accepted analysis, and the lab's repeat is cleared, so
    // the demo runs them.
    m_lastAccepted = settings;
    m_labRepeat = {};
    OnRealTimeDemo();
}

void CSimulatorDlg::OnLiveDemoFinished(CResultSeries& series, const battsim::RunOutcome& outcome,
                                       const battsim::RunReport& report)
{
    // Still inside the demo's own call: let it go once that returns.
    m_pLiveDemo.release()->deleteLater();
    HideProgress();
    // A run that brings no result leaves the earlier one, drawn again over
    // the demo's curve.
    const bool brought = series.Size() > 0 && outcome.kind != battsim::RunOutcome::Kind::Stopped;
    if (!brought)
        m_pShown->Redraw();
    if (const auto show = std::exchange(m_fnShowLabDemo, nullptr)) {
        // The lab's run: the lab shows its result and note, as after its
        // own run.
        show(brought ? std::move(series) : CResultSeries{}, report);
        emit runFinished();
        return;
    }
    // The rest goes the basic way: OnRunFinished finds no m_pRun or bridge and passes this series,
    // with the outcome, to ShowRunOutcome.
    m_runSeries = std::move(series);
    OnRunFinished(outcome);
}

void CSimulatorDlg::StopRun()
{
    // Destroying the demo ends its simulator and waits for its worker.
    m_pLiveDemo.reset();
    if (!m_pRun)
        return;
    // The run is abandoned and joined before it is destroyed.
    m_pRun->Abandon();
    m_pRun->Join();
    m_pRun.reset();
    // Reports the worker queued before it ended go with the bridge.
    m_pBridge.reset();
}

void CSimulatorDlg::resizeEvent(QResizeEvent* event)
{
    CTemplateDialog::resizeEvent(event);
    // Growth is the client area beyond the template's size. A negative growth is clamped to 0, so
    // the graph is never smaller than its template rectangle.
    const QSize growth = ClientArea()->size() - Layout().ClientSize();
    m_graph->setGeometry(m_rectGraphTemplate.adjusted(0, 0, std::max(0, growth.width()), std::max(0, growth.height())));
}

void CSimulatorDlg::reject()
{
    // m_fnAgreeToClose, when set, may veto closing, both through reject and through the close
    // event.
    if (m_fnAgreeToClose && !m_fnAgreeToClose())
        return;
    StopRun();
    CTemplateDialog::reject();
}

void CSimulatorDlg::closeEvent(QCloseEvent* event)
{
    if (m_fnAgreeToClose && !m_fnAgreeToClose()) {
        event->ignore();
        return;
    }
    StopRun();
    CTemplateDialog::closeEvent(event);
}

void CSimulatorDlg::OnAbout()
{
    CAboutDlg about(this);
    about.DoModal();
}

void CSimulatorDlg::OnRunLimits()
{
    CRunLimitsDlg dialog(this);
    dialog.m_limits = LoadRunLimits();
    // The dialog shows the stored limits. They are saved again only when it is accepted.
    dialog.Load();
    if (dialog.exec() == QDialog::Accepted)
        SaveRunLimits(dialog.m_limits);
}

void CSimulatorDlg::OnShowHelp()
{
    CHelpWindow::ShowContext(this, kHelpContents);
}

void CSimulatorDlg::OnPrintGraph()
{
    PrintGraph(this, *m_graph, m_fnChoosePrinter);
}

void CSimulatorDlg::OnExportGraph(GraphFormat format)
{
    const GraphFileType& type = FileTypeOf(format);
    const QString path = ChooseExportPath(this, m_fnChooseSaveFile, QString::fromUtf8(type.title),
                                          QString::fromUtf8(type.filter), QString::fromLatin1(type.suffix));
    // An empty path means the user cancelled, and nothing is written.
    if (!path.isEmpty() && !WriteGraphFile(*m_graph, format, path))
        CMessageBox::Error(this, QStringLiteral("The graph could not be written to %1.").arg(path));
}

void CSimulatorDlg::OnExportData()
{
    // The check is on the stored result, not on what the graph shows, so a live demo's curve alone
    // cannot be exported.
    if (m_pShown->Series().Size() == 0) {
        CMessageBox::Framework(this, QStringLiteral("There is no plotted data to export yet."), QMessageBox::Information);
        return;
    }
    const QString path = ChooseExportPath(this, m_fnChooseSaveFile, QStringLiteral("Export data as CSV"),
                                          QStringLiteral("CSV table (*.csv)"), QStringLiteral(".csv"));
    if (path.isEmpty())
        return;
    if (const QString failure = ExportResultData(m_pShown->Series(), path); !failure.isEmpty())
        CMessageBox::Error(this, failure);
}
