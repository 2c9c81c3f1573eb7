#pragma once

#include "SimulationRun.h"

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Carries a run's reports from the worker thread to the GUI thread: each
// call is queued to this object (which lives on the GUI thread) and applied
// there in the order the worker made them. Nothing here blocks the worker.
class CRunBridge final : public QObject, public battsim::IRunObserver
{
    Q_OBJECT

public:
    struct Handlers
    {
        std::function<void()> showProgress;
        std::function<void(bool)> setWindowEnabled;
        std::function<void(battsim::CResultSeries&)> showResult;
        std::function<void()> hideProgress;
        std::function<void(const battsim::RunOutcome&)> finished;
        std::function<void(double)> simulatedTime; // optional
    };

    CRunBridge(Handlers handlers, QObject* parent);

    void ShowProgress() override;
    void SetWindowEnabled(bool enabled) override;
    void ShowResult(battsim::CResultSeries series) override;
    void HideProgress() override;
    void ShowSimulatedTime(double simulatedSeconds) override;
    void Finished(const battsim::RunOutcome& outcome) override;

private:
    // Queues `call` for the window's thread. The calls wait in a locked
    // queue, so the hand-over from the run's thread is ordered for
    // ThreadSanitizer too (Qt's own event queue is not instrumented).
    void Post(std::function<void()> call);
    void RunPosted();

    std::mutex m_postedLock;
    std::deque<std::function<void()>> m_posted;

    Handlers m_handlers;
};
