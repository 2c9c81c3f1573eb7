/*
 * Holds the series, label and early-end flag of the result on screen and draws them into the
 * graph. Show replaces all three, plots and rewrites the note. Plot draws volts against hours, or
 * clears the graph when there are no points. ShowRunOutcome and ShowEngineResult decide whether a
 * finished run's points replace the stored ones, or whether the stored result stays with a note
 * that says so.
 */
#include "CShownResult.h"

#include "CCWGraph.h"
#include "CDataExchange.h"
#include "CGraphPlots.h"
#include "CMessageBox.h"
#include "GraphArray.h"

using battsim::CResultSeries;

CShownResult::CShownResult(QWidget* window, CCWGraph* graph)
    : m_window(window)
    , m_graph(graph)
{
}

void CShownResult::Clear()
{
    // Only the stored result is reset; the graph is not touched here.
    m_series = CResultSeries{};
    m_label = battsim::CRunLabel{};
    m_bEndedEarly = false;
}

void CShownResult::Show(CResultSeries series, const battsim::CRunLabel& label, bool endedEarly)
{
    m_series = std::move(series);
    m_label = label;
    m_bEndedEarly = endedEarly;
    Plot();
    // An empty status leaves the note as just the result's figure lines.
    ShowNote(QString());
}

void CShownResult::Redraw()
{
    Plot();
}

void CShownResult::Plot()
{
    const int count = static_cast<int>(m_series.Size());
    if (count == 0) {
        m_graph->ClearData();
    } else {
        try {
            const battsim::CGraphArray x(m_series.hours.data(), count, -1, -1);
            const battsim::CGraphArray y(m_series.volts.data(), count, -1, -1);
            // The plot under key 1.0 is drawn over each time. A CGraphArrayError is told in a box,
            // and the caption is still set after it.
            m_graph->PlotCollection().Item(1.0).PlotXY(x, y);
            m_graph->SetDetailSource(m_series.source);
        } catch (const battsim::CGraphArrayError& error) {
            CMessageBox::Error(m_window, QStringLiteral("The result could not be plotted: %1").arg(error.what()));
        }
    }
    ShowCaption();
}

void CShownResult::ShowCaption()
{
    // An empty model name leaves the caption as it was.
    if (!m_label.modelName.empty())
        m_graph->SetCaption(
            QStringLiteral("Simulation of %1").arg(CDataExchange::TextForBytes(m_label.modelName)));
}

void CShownResult::ShowNote(const QString& status)
{
    QStringList lines;
    if (!status.isEmpty())
        lines << status;
    for (const std::string& line : battsim::ResultNoteLines(m_series, m_label, m_bEndedEarly))
        lines << QString::fromStdString(line);
    m_graph->SetNote(lines.join(QLatin1Char('\n')));
}

bool CShownResult::ShowRunOutcome(const battsim::RunOutcome& outcome, std::optional<CResultSeries> series,
                                  const battsim::CRunLabel& label)
{
    using Kind = battsim::RunOutcome::Kind;
    // A completed run always replaces the shown result, even with no points, and then the graph
    // clears. A failed run replaces it only when it brought points, and is then marked as ended
    // early. A failed run with 0 points, like a stopped one, falls through and keeps the old
    // result.
    const bool brought = series && series->Size() > 0;
    if (outcome.kind == Kind::Completed || (outcome.kind == Kind::Failed && brought)) {
        Show(series ? std::move(*series) : CResultSeries{}, label, outcome.kind == Kind::Failed);
        return true;
    }
    // With no result to keep, a stopped run's message becomes the status. Any other outcome leaves
    // only the (empty) result's lines.
    if (m_series.Size() == 0)
        ShowNote(outcome.kind == Kind::Stopped ? QString::fromStdString(outcome.message) : QString());
    else if (outcome.kind == Kind::Stopped)
        ShowNote(QStringLiteral("Stopped: the previous result is shown, not replaced"));
    else
        ShowNote(QStringLiteral("Failed: the previous result is shown, not replaced"));
    return false;
}

void CShownResult::ShowEngineResult(CResultSeries series, const battsim::CRunLabel& label, const QStringList& note,
                                    const QString& statusWhenEmpty)
{
    if (series.Size() == 0) {
        // With nothing on screen, the note is just `note`. Otherwise the earlier result's caption
        // comes back, and its note is shown under statusWhenEmpty.
        if (m_series.Size() == 0) {
            m_graph->SetNote(note.join(QLatin1Char('\n')));
            return;
        }
        ShowCaption();
        ShowNote(statusWhenEmpty);
        return;
    }
    Show(std::move(series), label, false);
    // `note` replaces the note that Show just wrote from the result's figures.
    m_graph->SetNote(note.join(QLatin1Char('\n')));
}
