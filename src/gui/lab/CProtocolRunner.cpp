/*
 * Runs a protocol plan on a worker thread and hands its progress and result back to the runner's
 * thread through posted calls. Start makes a scratch file and a CProtocolPoints over it, then
 * launches the thread. The run's listener feeds points and step ends into mutex-guarded live
 * buckets and posts at most one curveGrew at a time. When the run returns, the points are finished
 * and read back once by TallyPoints to build a shared result. That result and m_running are set in
 * a posted call just before finished is emitted. The destructor signals stop, joins the worker,
 * drops the points and only then closes the scratch file.
 */
#include "CProtocolRunner.h"

#include "CStudyRunner.h"
#include "PixelBuckets.h"
#include "ProtocolPlot.h"
#include "ProtocolPoints.h"
#include "RunLimitsSettings.h"
#include "StudyFileSet.h"
#include "StudyPng.h"

#include <QMetaObject>

#include <unistd.h>

namespace {

constexpr double kHourSeconds = 3600.0;

// The live curve's first bucket width, in hours: fine enough that a run
// far shorter than its bound is still drawn in detail; the buckets widen
// as the run goes on.
double FirstLiveWidth(const battsim::ProtocolRunPlan& plan)
{
    // With a 10-hour bound and 2048 buckets the first width is 10 / 131072 h, about 0.000076 h, or
    // roughly 0.27 s.
    const double bound = plan.settings.DurationSeconds() / kHourSeconds;
    return bound / static_cast<double>(CProtocolRunner::kLiveBuckets * 64);
}

} // namespace

CProtocolRunner::CProtocolRunner(battsim::Protocol protocol, battsim::ProtocolRunPlan plan,
                                 battsim::CBatteryModel model, QObject* parent)
    : QObject(parent)
    , m_protocol(std::move(protocol))
    , m_plan(std::move(plan))
    , m_model(std::move(model))
    , m_liveVolts(FirstLiveWidth(m_plan), kLiveBuckets)
    , m_liveAmps(FirstLiveWidth(m_plan), kLiveBuckets)
{
}

CProtocolRunner::~CProtocolRunner()
{
    // The run is told to stop first; the join below would otherwise wait out the whole run.
    Stop();
    if (m_thread.joinable())
        m_thread.join();
    // The points object is built on m_scratch, so it goes before the descriptor is closed.
    m_points.reset();
    if (m_scratch >= 0)
        ::close(m_scratch);
}

bool CProtocolRunner::Start(QString* error, Run run)
{
    battsim::RunPrograms programs;
    std::string why;
    // Only the real run needs the programs found and the run limits loaded; a test's run gets
    // default programs.
    if (!run) {
        if (!battsim::FindRunPrograms(&programs, &why)) {
            *error = QString::fromStdString(why);
            return false;
        }
        programs.limits = LoadRunLimits();
        run = battsim::RunProtocolPlan;
    }
    // The scratch file is made for a test's run as well.
    m_scratch = CStudyRunner::MakeScratchFile(&why);
    if (m_scratch < 0) {
        *error = QString::fromStdString(why);
        return false;
    }
    m_points = std::make_unique<battsim::CProtocolPoints>(m_scratch);
    // Set before the thread starts, so Running() is already true when Start returns.
    m_running = true;
    // The worker copies programs and moves run in, but uses `this` throughout; the destructor's
    // join is what keeps the runner alive for it.
    m_thread = std::thread([this, programs, run = std::move(run)] {
        battsim::ProtocolRunListener listener;
        // These callbacks run on the worker thread: points and step ends go under m_liveLock, and
        // progress goes straight to a posted signal.
        listener.points = [this](const battsim::RunSeries& fresh) { TakeLivePoints(fresh); };
        listener.progress = [this](double seconds) { Post([this, seconds] { emit progress(seconds); }); };
        listener.stepEnded = [this](std::size_t step, const battsim::StepResult& result) { TakeStepEnd(step, result); };
        battsim::RunReport report;
        std::string why;
        // Held by a shared pointer, so the posted call hands this same object to m_result.
        auto result = std::make_shared<ProtocolRunResult>();
        // Each stage runs only if the one before it succeeded, and `why` holds the first failure.
        const bool done = run(m_model, m_plan, programs, m_stop, *m_points, listener, &report, &why)
            && m_points->Finish(&why) && TallyPoints(report, result.get(), &why);
        if (done)
            result->report = std::move(report);
        // m_running and m_result change only in this call, on the runner's thread, right before
        // finished, so a slot sees both already updated.
        Post([this, done, result, error = QString::fromStdString(why)] {
            m_running = false;
            if (done)
                m_result = result;
            emit finished(done ? QString() : error);
        });
    });
    return true;
}

void CProtocolRunner::TakeLivePoints(const battsim::RunSeries& points)
{
    {
        const std::lock_guard<std::mutex> hold(m_liveLock);
        for (std::size_t i = 0; i < points.Size(); ++i) {
            const double hours = points.time[i] / kHourSeconds;
            m_liveVolts.Add({hours, points.voltage[i]});
            m_liveAmps.Add({hours, points.current[i]});
        }
    }
    PostLiveChange();
}

void CProtocolRunner::TakeStepEnd(std::size_t step, const battsim::StepResult& result)
{
    // With 5 steps, step 4 is the last and returns here; the check also keeps steps[step + 1]
    // below in range.
    if (step + 1 >= m_plan.steps.size())
        return; // the run's end is no boundary
    {
        const std::lock_guard<std::mutex> hold(m_liveLock);
        const double hours = result.endSeconds / kHourSeconds;
        // Both lists stop growing at this size, so a run of many steps keeps the copies handed out
        // by LiveStepEnds small.
        const std::size_t most = battsim::CProtocolPlot::kMostMarks + 1;
        if (m_liveStepEnds.size() < most)
            m_liveStepEnds.push_back(hours);
        // A cycle has ended when the next step belongs to another cycle.
        if (m_plan.steps[step + 1].cycle != m_plan.steps[step].cycle && m_liveCycleEnds.size() < most)
            m_liveCycleEnds.push_back(hours);
    }
    PostLiveChange();
}

void CProtocolRunner::PostLiveChange()
{
    // One call waits in the window's queue at a time: it draws what has
    // come by then.
    if (!m_livePosted.exchange(true))
        Post([this] {
            // The flag is cleared before the signal, so points that arrive while a slot draws post
            // a fresh call.
            m_livePosted = false;
            emit curveGrew();
        });
}

void CProtocolRunner::LiveStepEnds(std::vector<double>* steps, std::vector<double>* cycles) const
{
    // Copies under the lock, so the worker can go on adding while the caller draws.
    const std::lock_guard<std::mutex> hold(m_liveLock);
    *steps = m_liveStepEnds;
    *cycles = m_liveCycleEnds;
}

void CProtocolRunner::LiveCurve(std::vector<battsim::PlotPoint>* volts, std::vector<battsim::PlotPoint>* amps) const
{
    const std::lock_guard<std::mutex> hold(m_liveLock);
    *volts = m_liveVolts.Points();
    *amps = m_liveAmps.Points();
}

bool CProtocolRunner::TallyPoints(const battsim::RunReport& report, ProtocolRunResult* result,
                                  std::string* error) const
{
    battsim::CProtocolTally tally(m_plan.steps, report.steps);
    // With no point, endHours is 0 and both bucket sets span nothing.
    const double endHours = m_points->Last() ? m_points->Last()->seconds / kHourSeconds : 0.0;
    battsim::CPixelBuckets volts(0.0, endHours, kResultColumns);
    battsim::CPixelBuckets amps(0.0, endHours, kResultColumns);
    // One pass over the scratch file serves the tally and both curves.
    const bool read = m_points->ForEach(
        [&](const battsim::CurveSample& point) {
            tally.Add(point);
            const double hours = point.seconds / kHourSeconds;
            volts.Add({hours, point.volts});
            amps.Add({hours, point.amps});
        },
        error);
    if (!read)
        return false;
    for (const battsim::ProtocolStep& step : m_protocol.steps)
        result->texts.push_back(step.text);
    result->expanded = m_plan.steps;
    result->steps = tally.Steps();
    result->cycles = tally.Cycles();
    result->volts = volts.Take();
    result->amps = amps.Take();
    // Every step's end but the last is kept: four steps give three boundaries.
    for (std::size_t i = 0; i + 1 < report.steps.size(); ++i)
        result->stepEndHours.push_back(report.steps[i].endSeconds / kHourSeconds);
    return true;
}

bool CProtocolRunner::WriteFiles(const std::string& folder, std::string* error) const
{
    // The export reads the points again from m_points, so it needs the finished run's result.
    if (!m_result) {
        *error = "the run has no result to write";
        return false;
    }
    battsim::CStudyFileSet files;
    battsim::ProtocolOutcome outcome;
    // Writing starts only once the existing folder has opened.
    return files.Open(folder, battsim::CStudyFileSet::Folder::Existing, error)
        && battsim::WriteProtocolRunFiles(files, m_protocol, m_plan, m_result->report, *m_points, m_model,
                                          battsim::RenderSvgTextToPng, &outcome, error);
}

void CProtocolRunner::Stop()
{
    // The stop is signalled once; later calls change nothing.
    if (!m_stop.Signalled())
        m_stop.Signal();
}

void CProtocolRunner::Post(std::function<void()> call)
{
    m_posted->Post(std::move(call));
}
