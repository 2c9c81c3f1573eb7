#pragma once

#include "AnalysisSettings.h"
#include "CTemplateDialog.h"
#include "GraphExport.h"
#include "GraphPrint.h"
#include "ILabHost.h"
#include "ModelCatalog.h"
#include "PrivateTempDir.h"
#include "ResultReader.h"
#include "ResultSummary.h"
#include "RunLock.h"
#include "SimulationRun.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CCWGraph;
class CRunBridge;
class CRunProgressView;
class CShownResult;
class CLiveDemo;
class QAction;
class QLabel;
class QMenuBar;
class QPrinter;
class QProgressBar;
class QPushButton;

// The main window (template 102, menu 129): holds the catalogue, the
// selected model, the analysis values, the temporary paths and the graph,
// and runs every command of the program.
class CSimulatorDlg final : public CTemplateDialog, public ILabHost
{
    Q_OBJECT

public:
    // The command numbers of the menu and the buttons are ILabHost's.
    static constexpr int kHelpContents = 20004;
    static constexpr int kProgressTimer = 100;

    explicit CSimulatorDlg(QWidget* parent = nullptr);
    ~CSimulatorDlg() override;

    // Closes the window (Escape, Exit, the close box), ending any run first;
    // stays open when the lab's studies are not to be closed.
    void reject() override;

    // Runs command `id` as its menu item or button would.
    void OnCommand(int id);
    // The system menu's commands: 16 to 31 open the About box.
    void OnSysCommand(unsigned command);

    // Ways for tests (and other front ends) to answer the program's choosers:
    // the printer (false = Cancel) and the file to export to (empty = Cancel).
    PrinterChooser m_fnChoosePrinter;
    SaveFileChooser m_fnChooseSaveFile;
    // How long the window stays disabled while the simulator starts, at most.
    std::chrono::milliseconds m_startWindow{10000};

    // The state of the window, in the order it was declared.
    std::string m_strParamTempPath;
    std::vector<std::string> m_includedCopies; // the last netlist's copies of files the model includes
    QPixmap m_bmpSimulate;
    quint32 m_nProgressTick = 0;
    std::string m_strCircuitTempPath;
    std::string m_szStartDir;
    battsim::AnalysisSettings m_settings;
    battsim::CBatteryModel* m_pSelectedModel = nullptr;
    std::unique_ptr<battsim::CModelCatalog> m_pCatalog;
    QColor m_brBackground;
    QMenuBar* m_menu = nullptr;
    QPushButton* m_btnSimulate = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_progressText = nullptr;
    CCWGraph* m_graph = nullptr;
    QIcon m_hIcon;

    // What the lab's analyses use of the window.
    QWidget* HostWidget() override { return this; }
    const battsim::CBatteryModel* SelectedModel() const override { return m_pSelectedModel; }
    std::vector<const battsim::CBatteryModel*> CatalogModels() const override
    {
        std::vector<const battsim::CBatteryModel*> models;
        for (std::size_t i = 0; m_pCatalog && i < m_pCatalog->GetCount(); ++i)
            models.push_back(m_pCatalog->GetAt(i));
        return models;
    }
    const battsim::AnalysisSettings& LastSettings() const override { return m_settings; }
    std::string WorkDirectory() const override { return m_szStartDir; }
    QWidget* HostControl(int id) const override { return Control(id); }
    CCWGraph* Graph() const override { return m_graph; }

    bool RunInProgress() const override { return m_pRun != nullptr || m_pLiveDemo != nullptr; }
    CLiveDemo* LiveDemo() const { return m_pLiveDemo.get(); }
    // Takes `settings` as the last accepted analysis and runs it as the
    // real time demo (for front ends that script the window).
    void StartLiveDemo(const battsim::AnalysisSettings& settings);
    // The result on screen.
    const battsim::CResultSeries& LastSeries() const;
    // See CShownResult::ShowEngineResult.
    void ShowEngineResult(battsim::CResultSeries series, const battsim::CRunLabel& label, const QStringList& note,
                          const QString& statusWhenEmpty) override;
    QAction* Action(int command) const override;
    // What Simulate and Real time demo repeat when the last accepted
    // analysis is not one of the basic analyses (empty: the last basic
    // one); accepting a basic analysis clears it.
    void SetRepeatedAnalysis(LabRepeatedRun repeat) override { m_labRepeat = std::move(repeat); }
    void SetCloseCheck(std::function<bool()> agreeToClose) override { m_fnAgreeToClose = std::move(agreeToClose); }
    const battsim::CModelCatalog& Catalog() const override { return *m_pCatalog; }
    battsim::ModelListSave AddBuiltEntry(QWidget* askOver, std::unique_ptr<battsim::CBatteryModel> entry,
                                         std::optional<std::size_t> replacing) override;

    // The steps of an analysis, callable on their own.
    bool WriteNetlist();
    void StartSimulation();
    void ShowProgress() override;
    void HideProgress() override;
    void OnTimer(unsigned timerId);
    void PlotResultFile(const std::string& path);

signals:
    // A run has ended and its results (if any) are shown.
    void runFinished();

protected:
    void OnInitDialog() override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // The graph follows the window's size; the other controls keep theirs.
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildMenu();
    void OnSelectBattery();
    void OnSaveModelList();
    void OnConstantCurrent();
    void OnVariableCurrent();
    void OnConstantLoad();
    void OnSimulate();
    void OnStopSimulation();
    void OnAbout();
    void OnShowHelp();
    void OnRunLimits();
    void OnPrintGraph();
    void OnExportGraph(GraphFormat format);
    void OnExportData();

    // A model is selected and no run is under way; the user is told otherwise.
    bool CanStartAnalysis();
    // Takes the work-file locks, which no other instance may hold.
    bool ReadyForRun();
    // Writes the netlist for the accepted values and starts the run.
    void RunAccepted();
    // Asks whether a run's result may replace `path`, an existing file that
    // holds no result: true when the user agrees.
    bool AgreeToReplaceOutput(const std::string& path);
    void OnRunFinished(const battsim::RunOutcome& outcome);
    void OnRealTimeDemo();
    void OnLiveDemoFinished(battsim::CResultSeries& series, const battsim::RunOutcome& outcome,
                            const battsim::RunReport& report);
    void StopRun();
    bool UseSessionFolder();
    // Enables or disables the window around the simulator's start, keeping
    // the control that had the focus.
    void SetWindowEnabled(bool enabled);

    std::unique_ptr<battsim::CSimulationRun> m_pRun;
    std::unique_ptr<CRunBridge> m_pBridge;
    CRunProgressView* m_pProgressView = nullptr;
    std::unique_ptr<CLiveDemo> m_pLiveDemo;
    battsim::CRunLock m_pendingLock;
    battsim::CSessionFolder m_sessionFolder; // this instance's part of the private temporary folder
    std::string m_strTempError;
    int m_nTimerId = 0;
    std::optional<battsim::AnalysisSettings> m_lastAccepted;
    LabRepeatedRun m_labRepeat;
    std::function<bool()> m_fnAgreeToClose; // the lab's question about its studies
    // How the lab shows the end of the demo under way, when it runs the lab's run.
    std::function<void(battsim::CResultSeries series, const battsim::RunReport& report)> m_fnShowLabDemo;
    battsim::CRunLabel m_runLabel;                      // copied when the run under way started
    std::optional<battsim::CResultSeries> m_runSeries;  // its result, shown once the run has ended
    std::unique_ptr<CShownResult> m_pShown;             // the result on screen
    bool m_bOutputReplaceAgreed = false; // for the next run started: its output may replace a file of other content
    QPointer<QWidget> m_pFocusBeforeRun;
    QRect m_rectGraphTemplate; // where the template puts the graph
};

// The main window, while a run is set up and under way.
extern CSimulatorDlg* g_pSimulatorDlg;
