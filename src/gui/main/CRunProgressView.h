#pragma once

#include "CStatusLabel.h"

#include <QElapsedTimer>

class QProgressBar;

// The run's real progress beside the progress indicator: the simulated time
// against the analysis's end time as a percentage and the time left at the
// pace so far ("42 %, about 3 min left"). The indicator itself keeps its
// animation; this label sits just below it and shows while it shows. Its
// accessible name stays "Simulation progress figure"; the figure itself is
// its description, announced as it changes.
class CRunProgressView final : public CStatusLabel
{
    Q_OBJECT

public:
    // A label under `indicator`, in the same parent, hidden until Begin.
    explicit CRunProgressView(QProgressBar* indicator);

    // A run to `endSeconds` of simulated time starts now.
    void Begin(double endSeconds);
    // The simulator has reached `simulatedSeconds`.
    void ShowSimulatedTime(double simulatedSeconds);
    void End();

private:
    QProgressBar* m_indicator;
    QElapsedTimer m_clock;
    double m_dEndSeconds = 0.0;
};
