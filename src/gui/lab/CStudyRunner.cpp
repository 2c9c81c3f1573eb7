#include "CStudyRunner.h"

#include "RunLimitsSettings.h"

#include <QMetaObject>

#include <numeric>

using battsim::RunReport;
using battsim::RunSeries;

CStudyRunner::CStudyRunner(std::vector<battsim::PlannedRun> runs, unsigned jobs, QObject* parent)
    : QObject(parent)
    , m_runs(std::move(runs))
    , m_jobs(jobs == 0 ? battsim::DefaultJobs() : jobs)
{
}

CStudyRunner::~CStudyRunner()
{
    Stop();
    Join();
}

bool CStudyRunner::Start(QString* error, Pool pool)
{
    battsim::RunPrograms programs;
    if (!pool) {
        std::string why;
        if (!battsim::FindRunPrograms(&programs, &why)) {
            *error = QString::fromStdString(why);
            return false;
        }
        programs.limits = LoadRunLimits();
        pool = battsim::RunStudyPool;
    }
    m_running = true;
    m_thread = std::thread([this, programs, pool = std::move(pool)] {
        std::vector<std::size_t> which(m_runs.size());
        std::iota(which.begin(), which.end(), std::size_t{0});
        // Each callback is queued to the window's thread; one that arrives
        // after the runner has gone is dropped with it.
        battsim::StudyObserver observer;
        observer.stop = &m_stop;
        observer.started = [this](std::size_t index) {
            Post([this, index] { emit runStarted(static_cast<int>(index)); });
        };
        observer.progress = [this](std::size_t index, double seconds) {
            Post([this, index, seconds] { emit runProgress(static_cast<int>(index), seconds); });
        };
        observer.points = [this](std::size_t index, const RunSeries& points) {
            Post([this, index, points] { emit runPoints(static_cast<int>(index), points); });
        };
        observer.finished = [this](std::size_t index, const RunReport& report) {
            Post([this, index, report] { emit runFinished(static_cast<int>(index), report); });
        };
        std::vector<RunReport> reports;
        std::string why;
        const bool ran = pool(m_runs, which, m_jobs, programs, observer, &reports, &why);
        const QString error = ran ? QString() : QString::fromStdString(why);
        Post([this, error] {
            m_running = false;
            emit studyFinished(error);
        });
    });
    return true;
}

void CStudyRunner::Post(std::function<void()> call)
{
    {
        const std::lock_guard<std::mutex> hold(m_postLock);
        m_posted.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void CStudyRunner::RunPosted()
{
    std::deque<std::function<void()>> calls;
    {
        const std::lock_guard<std::mutex> hold(m_postLock);
        calls.swap(m_posted);
    }
    // The slots these calls reach may let the runner go only later
    // (deleteLater), never at once: the loop still needs it.
    for (std::function<void()>& call : calls)
        call();
}

void CStudyRunner::Stop()
{
    if (!m_stop.Signalled())
        m_stop.Signal();
}

void CStudyRunner::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}
