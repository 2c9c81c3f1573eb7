#pragma once

#include "CStatusLabel.h"
#include "CStudyRunner.h"
#include "PlotFigure.h"
#include "RunPlotPoints.h"
#include "RunShareEstimate.h"
#include "StudyComparison.h"
#include "StudyDerived.h"
#include "StudyProgress.h"
#include "StudySetup.h"

#include <QPen>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CCurvesView;
class CLegendPlacer;
class CMeasuredOverlay;
class CPlotNavigator;
class QCPItemText;
class QCustomPlot;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace battsim {
class CRunCurveStore;
struct SavedStudy;
} // namespace battsim

// The results window of a study: the runs' voltage curves overlaid (with a
// cursor that snaps to the nearest curve), the plot derived from their
// figures, the summary table (the columns of summary.csv), a progress
// figure per run and a Stop button. Each plot exports as PNG, SVG or PDF,
// the table and the curves as the command line's summary.csv and
// curves.csv. Closing the window stops the study and waits for its runs;
// it asks first while the study runs or its results were not exported.
// However long the runs, the window holds a bounded copy of each curve
// (CStudyRunner::Points::OnDisk), which the plot and the cursor show; the
// curves' export reads every point back from the runner's scratch files.
class CStudyWindow final : public QWidget
{
    Q_OBJECT

public:
    enum class PlotId { Curves, Derived };
    // The summary table's columns.
    // The figures per kilogram show only when the entry has a MASS.
    // The model column shows only when the study compares entries.
    enum Column
    {
        kRun,
        kValue,
        kCurrent,
        kPower,
        kRuntime,
        kCapacity,
        kEnergy,
        kMeanVoltage,
        kPowerPerKg,
        kEnergyPerKg,
        kEnd,
        kModel,
        kColumnCount
    };

    CStudyWindow(battsim::lab::StudySetup setup, std::vector<battsim::PlannedRun> runs, QWidget* parent = nullptr);
    ~CStudyWindow() override;

    // The results window of a study that ended earlier, read back from its
    // folder (see LoadSavedStudy): its rows say how each run ended, as
    // saved, its plots show the saved curves, and nothing runs. The tables'
    // export writes every saved point again.
    static CStudyWindow* OpenFinished(battsim::lab::StudySetup setup, std::vector<battsim::PlannedRun> runs,
                                      battsim::SavedStudy saved);

    // Starts the runs (the engine's pool unless a test gives its own); false
    // with `error` when the study cannot start, which the window then shows.
    bool StartStudy(QString* error, CStudyRunner::Pool pool = {});
    void StopStudy();
    bool StudyRunning() const;
    // The study runs and was not stopped: closing would end runs that go on.
    bool RunsGoingOn() const;
    // Some run has ended with a result since the tables were last exported
    // (a window whose runs all failed has nothing to lose).
    bool HasUnexportedResults() const;
    // Closes the window without asking: its closing was agreed elsewhere.
    void CloseAgreed();

    // Ways for tests to answer the file choosers (empty: Cancel).
    std::function<QString(const QString& title, const QString& filter)> m_fnChooseSaveFile;
    std::function<QString(const QString& title)> m_fnChooseFolder;

    // Where each run's points go on the curves plot; the exports read the
    // runs' points again through it. The curves view's choice of quantities
    // (CCurvesView::RunMapping) unless a test sets its own.
    battsim::RunPlotMapping m_fnRunMapping = [](std::size_t) { return battsim::HoursAndVolts(); };

    // Writes a plot to `path`, the format from its suffix (.png, .svg, .pdf),
    // at the plot's size on screen (at least 640 by 420 pixels), its curves
    // at the page's resolution, without the cursor.
    bool ExportPlot(PlotId plot, const QString& path);
    // Writes each plot as plot.png / derived.png (300 dpi), .svg and .pdf
    // of `size`, and the tables (see ExportTables) into `folder`; the names
    // written in `written`.
    bool ExportEverything(const QString& folder, const FigureSize& size, QString* error, QStringList* written = nullptr);
    // Writes summary.csv and curves.csv of the runs that have ended into
    // `folder`, as the command line does (put in place together), and
    // specific.csv when the entry has a MASS (else an earlier one goes),
    // with study.toml; `written`, when given, names the files written.
    bool ExportTables(const QString& folder, QString* error, QStringList* written = nullptr);

    // Puts the cursor on the point of a curve nearest to `pixel` (in the
    // curves plot's coordinates); false when no curve has a point yet.
    bool MoveCursorTo(const QPoint& pixel);
    QString CursorText() const;

    QCustomPlot* CurvesPlot() const { return m_curvesPlot; }
    CCurvesView* CurvesView() const { return m_curvesView; }
    CPlotNavigator* DerivedNavigator() const { return m_derivedNavigator; }
    CLegendPlacer* DerivedLegend() const { return m_derivedLegend; }
    QCustomPlot* DerivedPlotWidget() const { return m_derivedPlot; }
    QTableWidget* SummaryTable() const { return m_table; }
    QProgressBar* RunProgress(std::size_t index) const { return m_progress.at(index); }
    QPushButton* StopButton() const { return m_btnStop; }
    QLabel* StatusLabel() const { return m_status; }
    const battsim::lab::StudySetup& Setup() const { return m_setup; }
    CMeasuredOverlay* Measured() const { return m_measured; }

signals:
    // Every run has ended.
    void studyFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPlots();
    void BuildTable();
    QWidget* BuildProgress();
    QWidget* BuildButtons();
    void OnRunStarted(int index);
    void OnRunProgress(int index, double simulatedSeconds);
    void OnRunPoints(int index, const battsim::RunSeries& points);
    void OnRunFinished(int index, const battsim::RunReport& report);
    void OnStudyFinished(const QString& error);
    void FillRow(int index, const battsim::RunReport& report);
    void ShowSaved(battsim::SavedStudy saved);
    // The derived plot of the runs that have ended so far (nullopt for a
    // kind of study that has none).
    std::optional<battsim::lab::CStudyComparison::Derived> CurrentDerived() const;
    void RedrawDerived();
    // Frames the derived plot's points (linear axes from zero).
    void FitDerived();
    void ShowRunningStatus();
    void ScheduleReplot();
    void OnExportPlot(PlotId plot);
    void OnExportTables();
    void OnExportEverything();
    // A run's points at full resolution in `window` of the curves plot,
    // read back from the runner's scratch files; none while the run goes
    // on or when they cannot be read (its held copy is drawn then).
    std::optional<std::vector<battsim::PlotPoint>> FullCurve(int graph, const battsim::PlotWindow& window) const;
    // Whether the tables may go to `folder`: refuses while no run has
    // ended; asks once when the study has not ended (the tables then hold
    // the runs that have) or when either file is already there.
    bool AgreeToExportTables(const QString& folder);
    // The files the tables' export writes (or removes) in its folder.
    static QStringList TableFileNames();
    // Where every point of the runs is kept: the runner's scratch files, or
    // a saved study's; nullptr when neither.
    const battsim::CRunCurveStore* KeptCurves() const;
    std::size_t EndedRuns() const;
    // Whether the window may close: asks while the study runs or has
    // results not exported; Cancel is the default.
    bool AgreeToClose();
    QString Label(std::size_t index) const;
    // A plot's title: what it shows and the study's entries, on two lines
    // when the study compares entries or one line would be long.
    QString PlotTitle(const QString& shown) const;
    // A run's pen: its value's colour, its entry's line style when comparing.
    QPen RunPen(std::size_t index) const;

    battsim::lab::StudySetup m_setup;
    battsim::lab::CStudyComparison m_comparison; // the runs' entries and values
    std::vector<battsim::PlannedRun> m_runs;
    std::unique_ptr<CStudyRunner> m_runner;
    std::unique_ptr<battsim::CRunCurveStore> m_savedCurves; // a study read back: its every point
    std::vector<std::optional<battsim::RunReport>> m_reports;
    CCurvesView* m_curvesView = nullptr; // the curves plot, its quantities and cursors
    QCustomPlot* m_curvesPlot = nullptr;
    QCustomPlot* m_derivedPlot = nullptr;
    CPlotNavigator* m_derivedNavigator = nullptr;
    CLegendPlacer* m_derivedLegend = nullptr;
    QCPItemText* m_derivedNote = nullptr; // why the derived plot has no line
    CMeasuredOverlay* m_measured = nullptr;
    QLabel* m_cursor = nullptr;
    QTableWidget* m_table = nullptr;
    std::vector<QProgressBar*> m_progress;
    QPushButton* m_btnStop = nullptr;
    CStatusLabel* m_status = nullptr;
    bool m_replotPending = false;
    // Each run's share of its expected run, where it stands and when it
    // started, for the progress figures and the study's time left.
    std::vector<battsim::lab::CRunShareEstimate> m_shares;
    std::vector<battsim::lab::RunStanding> m_standings;
    std::vector<std::chrono::steady_clock::time_point> m_started;
    unsigned m_mostRunning = 1; // runs seen going on at once
    bool m_bExported = false;    // the tables hold every run that has ended
    bool m_bCloseAgreed = false; // closing asks no more
};
