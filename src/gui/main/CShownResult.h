#pragma once

#include "ResultReader.h"
#include "ResultSummary.h"
#include "SimulationRun.h"

#include <QString>
#include <QStringList>

#include <optional>

class CCWGraph;
class QWidget;

// The result on screen in the main graph: its points (which the readout,
// printing and the exports use), the run that made them and the note beside
// the curve. A run that brings no result leaves the one on screen, and the
// note says so.
class CShownResult final
{
public:
    // `window` owns the boxes that tell a failure to plot.
    CShownResult(QWidget* window, CCWGraph* graph);

    const battsim::CResultSeries& Series() const { return m_series; }
    const battsim::CRunLabel& Label() const { return m_label; }
    // The run ended (failed) before its duration.
    bool EndedEarly() const { return m_bEndedEarly; }

    // Nothing on screen (a model has just been selected).
    void Clear();
    // Plots `series` as the result of the run `label` names, with its note.
    void Show(battsim::CResultSeries series, const battsim::CRunLabel& label, bool endedEarly);
    // Draws the result on screen again (over the curve of a run that
    // brought none).
    void Redraw();
    // The note: `status` (if any) over the lines of the result's figures.
    void ShowNote(const QString& status);

    // A run of the basic path has ended with `outcome`, bringing `series`
    // (if any): shows its result if it may replace the one on screen, else
    // keeps the one on screen and says so. True when the run's is shown.
    bool ShowRunOutcome(const battsim::RunOutcome& outcome, std::optional<battsim::CResultSeries> series,
                        const battsim::CRunLabel& label);
    // An engine run has ended: its points, with `note` as their note, or,
    // when it brought none, the result on screen with `statusWhenEmpty`
    // over its note (with none on screen, the note is `note`).
    void ShowEngineResult(battsim::CResultSeries series, const battsim::CRunLabel& label, const QStringList& note,
                          const QString& statusWhenEmpty);

private:
    void Plot();
    void ShowCaption();

    QWidget* m_window;
    CCWGraph* m_graph;
    battsim::CResultSeries m_series;
    battsim::CRunLabel m_label;
    bool m_bEndedEarly = false;
};
