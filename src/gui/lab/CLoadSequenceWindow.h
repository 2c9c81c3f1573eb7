#pragma once

#include "CProtocolRunner.h"
#include "StandardTests.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CProtocolCurvePlot;
class CProtocolEditor;
class CProtocolTableModel;
class CStandardTestView;
class CStatusLabel;
class ILabHost;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;

// The Load sequence window: a test protocol written, checked as it is typed
// (CProtocolEditor), filled from the ready protocols at the selected
// model's voltages, opened from and saved to .protocol files, and run on
// the selected model as battsim-cli protocol runs it (CProtocolRunner):
// the curve grows as the run goes on, the progress says how much of the
// protocol's bound is simulated, and Stop keeps what ran (the steps after
// it "not run"). The run's result is the curve, a table per step and a
// table per cycle, and Export writes the command line's files into a
// folder. F1 (or Grammar) shows how protocols are written. It reaches the
// main window only through ILabHost; closing it asks while the text has
// changes not saved or a run goes on.
class CLoadSequenceWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit CLoadSequenceWindow(ILabHost* host, QWidget* parent = nullptr);
    ~CLoadSequenceWindow() override;

    // Reads the host's selected model again: the window runs on it.
    void FollowSelectedModel();
    // Fills the editor with the ready protocol `name` at the model's
    // voltages, asking first when the text has changes; false when it was
    // not filled.
    bool FillReadyProtocol(const QString& name);
    // Opens `path` into the editor, asking first when the text has
    // changes; false when it was not opened (a box says why).
    bool OpenProtocolFile(const QString& path);
    // Saves the text to `path` (".protocol" added when it has no suffix),
    // asking before it replaces a file; false when it was not saved.
    bool SaveProtocolFile(QString path);
    // Puts the standard test's protocol in the editor, asking first when
    // the text has changes, and runs it: its own figures then show in the
    // Test tab. False when the text was not replaced or the run did not
    // start.
    bool RunStandardTest(const battsim::StandardTestSettings& settings);
    // Runs the protocol in the editor on the selected model.
    void Run();
    void Stop();
    bool RunGoingOn() const;
    // Writes the run's files into `folder`, asking before it replaces any;
    // false when nothing was written (`error` says why when it failed).
    bool ExportInto(const QString& folder, QString* error);
    void ShowGrammar();

    CProtocolEditor* Editor() const { return m_editor; }
    QListWidget* ReadyList() const { return m_ready; }
    QLineEdit* StepField() const { return m_step; }
    QPushButton* RunButton() const { return m_btnRun; }
    QPushButton* StopButton() const { return m_btnStop; }
    QPushButton* ExportButton() const { return m_btnExport; }
    CProtocolCurvePlot* Plot() const { return m_plot; }
    QTableView* StepsTable() const { return m_stepsView; }
    QTableView* CyclesTable() const { return m_cyclesView; }
    CStandardTestView* TestView() const { return m_testView; }
    QTabWidget* ResultTabs() const { return m_results; }
    CStatusLabel* ProgressText() const { return m_progress; }
    CStatusLabel* StatusText() const { return m_status; }
    QDialog* GrammarDialog() const { return m_grammar; }
    const CProtocolRunner* Runner() const { return m_runner.get(); }

    // Ways for tests to answer the file choosers (empty: Cancel) and to run
    // without the simulator.
    std::function<QString()> m_fnChooseOpenFile;
    std::function<QString()> m_fnChooseSaveFile;
    std::function<QString()> m_fnChooseFolder;
    CProtocolRunner::Run m_run;

signals:
    // A run has ended and its result, if any, is shown.
    void runFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* BuildEditorPart();
    QWidget* BuildResults();
    QWidget* BuildButtons();
    void SetTabOrder();
    void UpdateButtons();
    // The selected model with its files named as a run opens them.
    std::optional<battsim::CBatteryModel> RunModel() const;
    std::optional<double> ReadOutputStep();
    // Whether the editor's text may be replaced: asks when it has changes.
    bool AgreeToReplaceText(const QString& what);
    bool AgreeToClose();
    void OnOpen();
    void OnSave();
    void OnExport();
    void OnProgress(double simulatedSeconds);
    // Draws the curve and the step ends the run has given so far.
    void DrawLive();
    void OnCurveGrew();
    // Lets the runner go, stopping it.
    void DropRunner();
    void OnRunFinished(const QString& error);
    void ShowResult(const std::shared_ptr<const ProtocolRunResult>& result);
    // The progress once the run has ended: all of it when its steps ended
    // it, else as far as it got.
    void ShowEndProgress(const ProtocolRunResult& result);
    QString ResultStatus(const ProtocolRunResult& result) const;
    // Shows the standard test's figures when the run was one, else hides
    // the Test tab.
    void ShowTestResult(const ProtocolRunResult& result);

    ILabHost* m_host;
    QLabel* m_model = nullptr;
    QListWidget* m_ready = nullptr;
    QPushButton* m_btnFill = nullptr;
    CProtocolEditor* m_editor = nullptr;
    QLineEdit* m_step = nullptr;
    QPushButton* m_btnOpen = nullptr;
    QPushButton* m_btnSave = nullptr;
    QPushButton* m_btnGrammar = nullptr;
    QPushButton* m_btnRun = nullptr;
    QPushButton* m_btnStop = nullptr;
    QProgressBar* m_bar = nullptr;
    CStatusLabel* m_progress = nullptr;
    QTabWidget* m_results = nullptr;
    CProtocolCurvePlot* m_plot = nullptr;
    CProtocolTableModel* m_stepsModel = nullptr;
    CProtocolTableModel* m_cyclesModel = nullptr;
    QTableView* m_stepsView = nullptr;
    QTableView* m_cyclesView = nullptr;
    CStandardTestView* m_testView = nullptr;
    // The standard test the editor holds, with the text it was written as:
    // the run is that test while the text is unchanged.
    std::optional<battsim::StandardTestSettings> m_test;
    QString m_testText;
    std::optional<battsim::StandardTestSettings> m_runTest; // the test the last run ran
    CStatusLabel* m_status = nullptr;
    QPushButton* m_btnExport = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPointer<QDialog> m_grammar;
    QTimer m_liveTimer;
    std::unique_ptr<CProtocolRunner> m_runner;
    QString m_lastFolder; // where the last protocol file was opened or saved
};
