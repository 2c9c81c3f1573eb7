#pragma once

#include "AnalysisSettings.h"
#include "BatteryModel.h"
#include "ChildProcess.h"
#include "LiveCurve.h"
#include "ResultReader.h"
#include "SimulationRun.h"
#include "StudyRun.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CCWGraph;

// The real time demo: a basic analysis run as an engine run on a worker
// thread, its curve drawn in the main graph while the simulator writes it.
// The worker thins the new points (CLiveCurve); a timer on the GUI thread
// appends the points that are new since its last turn to the graph's curve,
// so each turn costs the GUI thread the new points only. At the end the
// whole result is read as a run's result file is read, so the final curve
// and note are those of the same analysis run by Simulate.
class CLiveDemo final : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        battsim::CBatteryModel model;        // file names absolute or relative to the working folder
        battsim::AnalysisSettings settings;
        double minimumVoltage = 0.0;
        std::string folder;                  // a private folder of its own, absolute
    };
    // Both are called on the GUI thread.
    std::function<void(double simulatedSeconds)> onProgress;
    std::function<void(battsim::CResultSeries& series, const battsim::RunOutcome& outcome)> onFinished;

    CLiveDemo(CCWGraph* graph, QObject* parent = nullptr);
    // Ends the simulator if it still runs and waits for the worker.
    ~CLiveDemo() override;

    // False with `error` when the simulator or the sandbox is missing.
    bool Start(Request request, std::string* error);
    void Stop();

    // Points drawn so far, and the GUI thread's turns that drew some.
    std::uint64_t DrawnPoints() const { return m_nDrawn; }
    int Turns() const { return m_nTurns; }

private:
    void Work();
    void Draw(bool all);
    void Finish(battsim::CResultSeries series, battsim::RunOutcome outcome);

    CCWGraph* m_graph;
    Request m_request;
    battsim::RunPrograms m_programs;
    battsim::CWakeup m_stop;
    std::mutex m_lock;
    std::unique_ptr<battsim::CLiveCurve> m_curve; // under m_lock
    QTimer m_timer;
    std::uint64_t m_nDrawn = 0;
    int m_nTurns = 0;
    std::thread m_worker;
};
