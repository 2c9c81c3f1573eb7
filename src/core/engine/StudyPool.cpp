/*
 * Runs the chosen study runs on a pool of worker threads, each of which claims the next slot from
 * a shared atomic counter until none are left. Each run gets its own run-<index> folder under a
 * fresh "study" folder inside a locked session folder, and ExecuteRun does the run's work there.
 * Each report is stored at its slot's position in `which`. Most observer calls go through one
 * mutex, which ObservedRun also wraps around each run's listener. The study and session folders
 * are removed only after every worker has joined.
 */
#include "StudyPool.h"

#include "ChildProcess.h"
#include "PrivateTempDir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace battsim {

namespace {

// The run's progress and new points, passed on to the study's observer one
// call at a time (and to its recorder as they come).
RunListener ObservedRun(const StudyObserver& observer, std::mutex& observerLock, std::size_t index)
{
    RunListener listener;
    if (observer.progress)
        listener.progress = [&observer, &observerLock, index](double seconds) {
            const std::lock_guard<std::mutex> hold(observerLock);
            observer.progress(index, seconds);
        };
    // The points listener is installed when either `points` or `record` is wanted, so that a
    // recorder alone still hears every point.
    if (observer.points || observer.record)
        listener.points = [&observer, &observerLock, index](const RunSeries& points) {
            // `record` is called without observerLock, so records for different runs can overlap;
            // only `points` is serialised.
            if (observer.record)
                observer.record(index, points);
            if (observer.points) {
                const std::lock_guard<std::mutex> hold(observerLock);
                observer.points(index, points);
            }
        };
    if (observer.stepEnded)
        listener.stepEnded = [&observer, &observerLock, index](std::size_t step, const StepResult& result) {
            const std::lock_guard<std::mutex> hold(observerLock);
            observer.stepEnded(index, step, result);
        };
    return listener;
}

} // namespace

unsigned DefaultJobs()
{
    // hardware_concurrency gives 0 when the count is unknown, which is taken as one worker.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

bool RunStudyPool(const std::vector<PlannedRun>& runs, const std::vector<std::size_t>& which,
                  unsigned jobs, const RunPrograms& programs, const StudyObserver& observer,
                  std::vector<RunReport>* reports, std::string* error)
{
    std::string privateFolder;
    if (!PrivateTempDirectory(&privateFolder, error))
        return false;
    // A session folder as the window's runs have: locked while the study
    // goes on, so that no other instance sweeps it away, and swept by the
    // next one when this process dies before it could remove it. What
    // crashed instances left goes first.
    CSessionFolder::SweepAbandoned(privateFolder);
    CSessionFolder session;
    std::string sessionFolder;
    if (!session.Ensure(&sessionFolder, error))
        return false;
    const std::string studyFolder = sessionFolder + "study";
    // mkdir fails on an existing folder, so the study always starts in a folder of its own.
    if (::mkdir(studyFolder.c_str(), 0700) != 0) {
        *error = "the study folder " + studyFolder + " could not be made: " + std::strerror(errno);
        return false;
    }

    // The reports are sized up front so that each worker writes only into the slot it claimed.
    reports->assign(which.size(), RunReport{});
    std::atomic<std::size_t> next{0};
    std::mutex reportLock;
    std::mutex observerLock;
    const CWakeup neverStop;
    // Without a stop from the observer, a local wakeup that nothing signals is polled instead.
    const CWakeup& stop = observer.stop ? *observer.stop : neverStop;
    const auto work = [&] {
        // The atomic post-increment hands each slot to exactly one worker. With three slots and
        // two workers, they draw 0 and 1, then 2, and the draws of 3 and 4 end both loops.
        for (std::size_t slot = next++; slot < which.size(); slot = next++) {
            const std::size_t index = which[slot];
            const std::string folder = studyFolder + "/run-" + std::to_string(index);
            RunReport report;
            // Once stop is signalled, every run still unclaimed is reported as not started, and no
            // folder is made for it.
            if (stop.Signalled()) {
                report.figures.end = RunEnd::Failed;
                report.failure = kNotStartedFailure;
            } else if (::mkdir(folder.c_str(), 0700) != 0) {
                report.figures.end = RunEnd::Failed;
                report.failure = "the run folder " + folder + " could not be made: " + std::strerror(errno);
            } else {
                if (observer.started) {
                    const std::lock_guard<std::mutex> hold(observerLock);
                    observer.started(index);
                }
                const PlannedRun& run = runs.at(index);
                // With a recorder present, points are streamed rather than kept, so the reports do
                // not hold whole curves.
                report = ExecuteRun(run.model, run.settings, programs, folder, stop,
                                    ObservedRun(observer, observerLock, index),
                                    observer.record ? RunPoints::Streamed : RunPoints::Kept);
                ::rmdir(folder.c_str());
            }
            // Reporting `finished` and storing the report happen under the same lock as the other
            // observer calls.
            const std::lock_guard<std::mutex> hold(observerLock);
            if (observer.finished)
                observer.finished(index, report);
            (*reports)[slot] = std::move(report);
        }
    };
    // The worker count is clamped between 1 and the number of runs: jobs 8 with 3 runs gives 3,
    // and jobs 0 gives 1.
    const unsigned workers = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(which.size())));
    std::vector<std::thread> threads;
    // The count starts at 1 because the calling thread is itself a worker.
    for (unsigned i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    std::error_code ignored;
    // Errors are ignored here, so cleanup never throws. The rmdir only succeeds if the session
    // folder is then empty.
    std::filesystem::remove_all(studyFolder, ignored);
    ::rmdir(sessionFolder.c_str());
    return true;
}

} // namespace battsim
