/*
 * A label set under the progress bar shows the text that ProgressText makes from EstimateProgress:
 * simulated seconds against the end, and the wall-clock seconds since Begin. Begin stores the end,
 * restarts the clock, writes the zero figure and places the label. ShowSimulatedTime refreshes the
 * text only while the label shows, and End hides it.
 */
#include "CRunProgressView.h"

#include "SimulatorProgress.h"

#include <QProgressBar>

CRunProgressView::CRunProgressView(QProgressBar* indicator)
    : CStatusLabel(QStringLiteral("Simulation progress figure"), indicator->parentWidget())
    , m_indicator(indicator)
{
    setObjectName(QStringLiteral("runProgress"));
    setAlignment(Qt::AlignCenter);
    QFont smaller = font();
    // The text is 90 % of the inherited point size.
    smaller.setPointSizeF(smaller.pointSizeF() * 0.9);
    setFont(smaller);
    hide();
}

void CRunProgressView::Begin(double endSeconds)
{
    m_dEndSeconds = endSeconds;
    m_clock.start();
    SetStatus(QString::fromStdString(battsim::ProgressText(battsim::EstimateProgress(0.0, endSeconds, 0.0))));
    // Under the indicator, a little wider than it, within the button column.
    const QRect bar = m_indicator->geometry();
    const int height = fontMetrics().height() + 2;
    // For a 120 px bar, spare is 20: the label is 140 px wide, starts 10 px left of the bar and
    // sits 2 px below its bottom edge.
    const int spare = bar.width() / 6;
    setGeometry(bar.x() - spare / 2, bar.bottom() + 2, bar.width() + spare, height);
    show();
    raise();
}

void CRunProgressView::ShowSimulatedTime(double simulatedSeconds)
{
    // Reports that come after End, or before Begin, change nothing.
    if (!isVisible())
        return;
    // QElapsedTimer gives milliseconds; the estimate takes seconds.
    const double elapsed = static_cast<double>(m_clock.elapsed()) / 1000.0;
    SetStatus(QString::fromStdString(
        battsim::ProgressText(battsim::EstimateProgress(simulatedSeconds, m_dEndSeconds, elapsed))));
}

void CRunProgressView::End()
{
    hide();
}
