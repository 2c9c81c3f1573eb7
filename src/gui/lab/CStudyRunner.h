#pragma once

#include "ChildProcess.h"
#include "RunCurveCopy.h"
#include "RunCurveStore.h"
#include "StudyPool.h"

#include "CPostedCalls.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Runs a study's runs on a worker thread of its own (which starts the
// engine's pool) and tells the window's thread what happens through queued
// signals. Stop ends every run; the destructor stops and waits for the
// workers, so that no simulator outlives the study. A slot connected to
// its signals may delete it only later (deleteLater).
//
// Where the runs' points go: with Points::InReports each report holds
// every point of its run and runPoints hands on every point as it comes;
// with Points::OnDisk, whatever the runs' length, the points are kept in
// scratch files (Curves(), for the exports) and runPoints hands on only a
// bounded copy of each curve to draw (CRunCurveCopy: the first, lowest,
// highest and last point of each of kShownBuckets spans of the run's
// duration), each point once, the last ones before runFinished.
class CStudyRunner final : public QObject
{
    Q_OBJECT

public:
    enum class Points { InReports, OnDisk };
    static constexpr std::size_t kShownBuckets = 4096;

    // The pool that runs the study: RunStudyPool unless a test gives its own.
    using Pool = std::function<bool(const std::vector<battsim::PlannedRun>&, const std::vector<std::size_t>&,
                                    unsigned, const battsim::RunPrograms&, const battsim::StudyObserver&,
                                    std::vector<battsim::RunReport>*, std::string*)>;

    CStudyRunner(std::vector<battsim::PlannedRun> runs, unsigned jobs, Points points = Points::InReports,
                 QObject* parent = nullptr);
    ~CStudyRunner() override;
    CStudyRunner(const CStudyRunner&) = delete;
    CStudyRunner& operator=(const CStudyRunner&) = delete;

    // A scratch file for a window's curves (see CRunCurveStore::FileMaker):
    // in the working folder, else in the private temporary folder.
    static int MakeScratchFile(std::string* error);

    // Starts the runs; false with `error` when the simulator or the sandbox
    // cannot be found. A test's pool needs neither.
    bool Start(QString* error, Pool pool = {});
    // Ends the runs going on; the ones not started do not start.
    void Stop();
    // Waits for the worker thread (after Stop, a moment).
    void Join();
    bool Running() const { return m_running; }
    bool Stopped() const { return m_stop.Signalled(); }
    std::size_t RunCount() const { return m_runs.size(); }
    const battsim::PlannedRun& Run(std::size_t index) const { return m_runs.at(index); }
    // The runs' curve lines (Points::OnDisk), each run's once its
    // runFinished has come; nullptr before Start or with Points::InReports.
    const battsim::CRunCurveStore* Curves() const { return m_curves.get(); }

signals:
    void runStarted(int index);
    void runProgress(int index, double simulatedSeconds);
    void runPoints(int index, const battsim::RunSeries& newPoints);
    void runFinished(int index, const battsim::RunReport& report);
    // Every run has ended (or the study could not start: `error`).
    void studyFinished(const QString& error);

private:
    // Queues `call` from the worker and asks this object's thread to run
    // it. The calls pass through a lock of their own, which orders them
    // and what they carry between the two threads.
    void Post(std::function<void()> call);
    // The observer's calls for Points::OnDisk (on the workers).
    void ObserveOnDisk(battsim::StudyObserver* observer);
    void PostShown(std::size_t index, bool all);

    std::vector<battsim::PlannedRun> m_runs;
    unsigned m_jobs;
    Points m_points;
    std::unique_ptr<battsim::CRunCurveStore> m_curves;
    std::vector<battsim::CRunCurveCopy> m_shown; // per run, used by its worker
    battsim::CWakeup m_stop;
    std::thread m_thread;
    bool m_running = false;
    CPostedCalls* m_posted = new CPostedCalls(this); // a child: it goes with the runner
};
