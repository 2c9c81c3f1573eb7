/*
 * Runs a study's planned runs through a pool on a worker thread and hands every event back to the
 * owner's thread through Post. Start chooses the real pool, after finding the programs and loading
 * the run limits, unless a pool is given; with Points::OnDisk it also makes the curve store and
 * one shown copy per run before the thread starts. The thread builds a StudyObserver whose
 * callbacks post the signals, runs the pool to its end, then posts a call that clears m_running
 * and emits studyFinished. ObserveOnDisk wraps that observer so the points go to the store and
 * only the shown copy's new points are posted.
 */
#include "CStudyRunner.h"

#include "PathWalk.h"
#include "PrivateTempDir.h"
#include "RunLimitsSettings.h"
#include "ScratchFile.h"

#include <QMetaObject>

#include <fcntl.h>
#include <numeric>
#include <unistd.h>

using battsim::RunReport;
using battsim::RunSeries;

namespace {

// The window's scratch files: in the working folder, on the disk where the
// basic analyses keep their results, else in the private temporary folder.
int MakeWindowScratchFile(std::string* error)
{
    // The working folder opened as a directory descriptor; it is closed whether or not the scratch
    // file could be made in it.
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here >= 0) {
        const int fd = battsim::MakeScratchFile(here, "the working folder", error);
        ::close(here);
        if (fd >= 0)
            return fd;
    }
    std::string folder;
    // The working folder failed: fall back to the private temporary folder, or give up with its
    // reason.
    if (!battsim::PrivateTempDirectory(&folder, error))
        return -1;
    battsim::FolderEntry walked;
    std::string reason;
    // A missing folder is refused rather than made; the reason is wrapped with the folder's path.
    if (!battsim::WalkToFolder(folder, battsim::MissingFolders::Refuse, &walked, &reason)) {
        *error = "the private temporary folder " + folder + " could not be opened: " + reason;
        return -1;
    }
    return battsim::MakeScratchFile(walked.folder.Get(), folder, error);
}

} // namespace

int CStudyRunner::MakeScratchFile(std::string* error)
{
    return MakeWindowScratchFile(error);
}

// A job count of zero means DefaultJobs().
CStudyRunner::CStudyRunner(std::vector<battsim::PlannedRun> runs, unsigned jobs, Points points, QObject* parent)
    : QObject(parent)
    , m_runs(std::move(runs))
    , m_jobs(jobs == 0 ? battsim::DefaultJobs() : jobs)
    , m_points(points)
{
}

CStudyRunner::~CStudyRunner()
{
    // Stop first: without it Join would wait for every run to end by itself.
    Stop();
    Join();
}

bool CStudyRunner::Start(QString* error, Pool pool)
{
    battsim::RunPrograms programs;
    // A given pool skips the program search, and `programs` stays default-made.
    if (!pool) {
        std::string why;
        if (!battsim::FindRunPrograms(&programs, &why)) {
            *error = QString::fromStdString(why);
            return false;
        }
        programs.limits = LoadRunLimits();
        pool = battsim::RunStudyPool;
    }
    // The store and the shown copies are made before the thread starts, since the observer's calls
    // use them from the workers.
    if (m_points == Points::OnDisk) {
        m_curves = std::make_unique<battsim::CRunCurveStore>(m_runs.size(), MakeWindowScratchFile);
        m_shown.clear();
        for (const battsim::PlannedRun& run : m_runs)
            m_shown.emplace_back(run.settings.DurationSeconds(), kShownBuckets);
    }
    // Set before the thread starts, so Running() is true at once; only the final posted call
    // clears it.
    m_running = true;
    // The thread gets its own copy of `programs` and takes over `pool`; it captures `this`, which
    // the destructor's Join keeps alive until it ends.
    m_thread = std::thread([this, programs, pool = std::move(pool)] {
        // Every run by its index: three runs give {0, 1, 2}.
        std::vector<std::size_t> which(m_runs.size());
        std::iota(which.begin(), which.end(), std::size_t{0});
        // Each callback is queued to the window's thread; one that arrives
        // after the runner has gone is dropped with it.
        battsim::StudyObserver observer;
        // The pool watches this wakeup, so Stop reaches runs already going.
        observer.stop = &m_stop;
        observer.started = [this](std::size_t index) {
            Post([this, index] { emit runStarted(static_cast<int>(index)); });
        };
        observer.progress = [this](std::size_t index, double seconds) {
            Post([this, index, seconds] { emit runProgress(static_cast<int>(index), seconds); });
        };
        if (m_points == Points::OnDisk) {
            ObserveOnDisk(&observer);
        } else {
            // Points::InReports: each batch is copied into the posted call and handed on whole.
            observer.points = [this](std::size_t index, const RunSeries& points) {
                Post([this, index, points] { emit runPoints(static_cast<int>(index), points); });
            };
            observer.finished = [this](std::size_t index, const RunReport& report) {
                Post([this, index, report] { emit runFinished(static_cast<int>(index), report); });
            };
        }
        std::vector<RunReport> reports;
        std::string why;
        // Blocks until every run has ended or the study could not start; the reports reach the
        // window through `finished`, so they are not used here.
        const bool ran = pool(m_runs, which, m_jobs, programs, observer, &reports, &why);
        const QString error = ran ? QString() : QString::fromStdString(why);
        // Posted after every other call, so studyFinished comes last and Running() turns false
        // with it.
        Post([this, error] {
            m_running = false;
            emit studyFinished(error);
        });
    });
    return true;
}

void CStudyRunner::ObserveOnDisk(battsim::StudyObserver* observer)
{
    // The earlier `started` is kept and called after Begin, so the store has the run's curve open
    // before runStarted is posted.
    const auto started = observer->started;
    observer->started = [this, started](std::size_t index) {
        m_curves->Begin(index);
        started(index);
    };
    // Each batch goes whole to the store and into the run's shown copy; only the copy's new points
    // are posted.
    observer->record = [this](std::size_t index, const RunSeries& points) {
        m_curves->Add(index, points);
        m_shown.at(index).Add(points);
        PostShown(index, false);
    };
    observer->finished = [this](std::size_t index, const RunReport& report) {
        // The store closes the run, told whether any point came; the rest of the shown points,
        // with `all` set, are posted before runFinished.
        m_curves->End(index, report.pointCount > 0);
        PostShown(index, true);
        Post([this, index, report] { emit runFinished(static_cast<int>(index), report); });
    };
}

void CStudyRunner::PostShown(std::size_t index, bool all)
{
    RunSeries fresh;
    // With `all` the copy gives up its last points too, so the drawn curve ends where the run
    // ended.
    m_shown.at(index).TakeNew(&fresh, all);
    // No call is posted when the copy has nothing new.
    if (fresh.Size() > 0)
        Post([this, index, fresh = std::move(fresh)] { emit runPoints(static_cast<int>(index), fresh); });
}

void CStudyRunner::Post(std::function<void()> call)
{
    // m_posted is a child of this object, so its calls are only ever made while the runner exists.
    m_posted->Post(std::move(call));
}

void CStudyRunner::Stop()
{
    // The wakeup is signalled once; a second Stop does nothing.
    if (!m_stop.Signalled())
        m_stop.Signal();
}

void CStudyRunner::Join()
{
    // A thread never started, or already joined, is not waited for, so Join may be called more
    // than once.
    if (m_thread.joinable())
        m_thread.join();
}
