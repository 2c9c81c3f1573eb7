#pragma once

#include "AnalysisSettings.h"
#include "BatteryModel.h"
#include "ChildProcess.h"
#include "LiveCurve.h"
#include "ResultReader.h"
#include "ResultSeriesBuilder.h"
#include "SimulationRun.h"
#include "StudyRun.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CCWGraph;

// The real time demo: an engine run on a worker thread (a basic analysis,
// or a load such as the lab's constant power run), its curve drawn in the
// main graph while the simulator writes it. The worker takes the points
// straight from the run as they come: it thins them for the graph
// (CLiveCurve), where a timer on the GUI thread appends the points that are
// new since its last turn, and builds the result as a run's result file
// would give it, held bounded (CResultSeriesBuilder), its figures worked
// out from every point. No point is kept beyond these two bounded copies,
// however long the run. The graph frames the growing curve until the user
// zooms or pans; from then on it keeps the user's view.
class CLiveDemo final : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        battsim::CBatteryModel model; // file names absolute or relative to the working folder
        battsim::RunSettings run;
        // The curve is at 0 V from the first point below it on.
        double minimumVoltage = 0.0;
        std::string folder; // a private folder of its own, absolute
    };
    // The engine run of a basic analysis as Simulate runs it: its whole
    // duration, with what follows the minimum part of its curve.
    static battsim::RunSettings AnalysisRun(const battsim::AnalysisSettings& settings);

    // Both are called on the GUI thread. `series` is the result held
    // bounded (with the summary of a basic analysis), `report` the run's
    // figures over every point.
    std::function<void(double simulatedSeconds)> onProgress;
    std::function<void(battsim::CResultSeries& series, const battsim::RunOutcome& outcome,
                       const battsim::RunReport& report)>
        onFinished;

    CLiveDemo(CCWGraph* graph, QObject* parent = nullptr);
    // Ends the simulator if it still runs and waits for the worker.
    ~CLiveDemo() override;

    // False with `error` when the simulator or the sandbox is missing.
    bool Start(Request request, std::string* error);
    void Stop();

    // Points drawn so far, and the GUI thread's turns that drew some.
    std::uint64_t DrawnPoints() const { return m_nDrawn; }
    int Turns() const { return m_nTurns; }
    // True once the user changed the view during the run.
    bool KeepsUserView() const { return m_bUserView; }

private:
    void Work();
    void Draw(bool all);
    void Fit();
    void Finish(battsim::CResultSeries series, battsim::RunOutcome outcome, battsim::RunReport report);

    CCWGraph* m_graph;
    Request m_request;
    battsim::RunPrograms m_programs;
    battsim::CWakeup m_stop;
    std::mutex m_lock;
    std::unique_ptr<battsim::CLiveCurve> m_curve; // under m_lock
    std::unique_ptr<battsim::CResultSeriesBuilder> m_result; // the worker's
    QTimer m_timer;
    std::uint64_t m_nDrawn = 0;
    int m_nTurns = 0;
    bool m_bFitting = false;
    bool m_bUserView = false;
    std::thread m_worker;
};
