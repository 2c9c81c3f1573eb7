#include "CLiveDemo.h"

#include "CCWGraph.h"
#include "ResultSummary.h"
#include "RunLimitsSettings.h"

#include <QMetaObject>
#include <qcustomplot.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace {

// Buckets across the run's span: more than a screen has pixels across.
constexpr std::size_t kLiveBuckets = 4096;
// How often the GUI thread draws what came.
constexpr int kDrawMs = 100;

// Writes the run's points as the rows of a listing (" %d %e %e"), the form
// a run's result file has.
bool WriteResultRows(const std::string& path, const battsim::RunSeries& series)
{
    std::FILE* file = std::fopen(path.c_str(), "wxe");
    if (!file)
        return false;
    for (std::size_t i = 0; i < series.Size(); ++i)
        std::fprintf(file, "%zu\t%e\t%e\t\n", i, series.time[i], series.voltage[i]);
    return std::fclose(file) == 0;
}

} // namespace

CLiveDemo::CLiveDemo(CCWGraph* graph, QObject* parent)
    : QObject(parent)
    , m_graph(graph)
{
    m_timer.setInterval(kDrawMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { Draw(false); });
}

CLiveDemo::~CLiveDemo()
{
    m_stop.Signal();
    if (m_worker.joinable())
        m_worker.join();
}

bool CLiveDemo::Start(Request request, std::string* error)
{
    if (!battsim::FindRunPrograms(&m_programs, error))
        return false;
    m_programs.limits = LoadRunLimits();
    m_request = std::move(request);
    m_curve = std::make_unique<battsim::CLiveCurve>(m_request.settings.duration * 3600.0, kLiveBuckets,
                                                    m_request.minimumVoltage);
    m_graph->ClearData();
    m_timer.start();
    m_worker = std::thread([this] { Work(); });
    return true;
}

void CLiveDemo::Stop()
{
    m_stop.Signal();
}

void CLiveDemo::Work()
{
    battsim::RunSettings settings;
    settings.analysis = m_request.settings;
    settings.stepSeconds = m_request.settings.timeStep;
    // The analysis runs its whole duration, as Simulate runs it: what
    // follows the minimum is part of its curve (at 0 V).
    settings.cutoffVolts = -std::numeric_limits<double>::infinity();

    battsim::RunListener listener;
    listener.progress = [this](double seconds) {
        QMetaObject::invokeMethod(
            this, [this, seconds] { if (onProgress) onProgress(seconds); }, Qt::QueuedConnection);
    };
    listener.points = [this](const battsim::RunSeries& points) {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_curve->Add(points);
    };
    const std::string runFolder = m_request.folder + "/run";
    const std::string resultPath = m_request.folder + "/result.txt";
    std::error_code ignored;
    std::filesystem::remove(resultPath, ignored);
    ::mkdir(runFolder.c_str(), 0700);
    battsim::RunReport report = battsim::ExecuteRun(m_request.model, settings, m_programs, runFolder, m_stop, listener);
    ::rmdir(runFolder.c_str());

    using Kind = battsim::RunOutcome::Kind;
    battsim::RunOutcome outcome;
    battsim::CResultSeries series;
    if (report.failure == "stopped") {
        outcome.kind = Kind::Stopped;
        outcome.message = "Simulation stopped.";
    } else if (report.series.Size() > 0 && WriteResultRows(resultPath, report.series)) {
        series = battsim::ReadResultFile(resultPath, m_request.minimumVoltage);
        if (series.Size() > 0)
            series.summary = std::make_shared<const battsim::CResultSummary>(
                battsim::SummarizeResult(series, m_request.settings, m_request.minimumVoltage));
        if (report.figures.end == battsim::RunEnd::Failed) {
            outcome.kind = Kind::Failed;
            outcome.message = "The simulator failed: " + report.failure + ".";
        }
    } else {
        outcome.kind = Kind::Failed;
        outcome.message = "The simulator failed: "
            + (report.failure.empty() ? std::string("its result could not be written") : report.failure) + ".";
    }
    QMetaObject::invokeMethod(
        this, [this, series = std::move(series), outcome]() mutable { Finish(std::move(series), outcome); },
        Qt::QueuedConnection);
}

void CLiveDemo::Draw(bool all)
{
    std::vector<double> hours;
    std::vector<double> volts;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_curve->TakeNew(&hours, &volts, all);
    }
    if (hours.empty())
        return;
    m_graph->Plot()->graph(0)->addData(QVector<double>(hours.begin(), hours.end()),
                                       QVector<double>(volts.begin(), volts.end()), true);
    m_nDrawn += hours.size();
    ++m_nTurns;
    m_graph->FitAll();
}

void CLiveDemo::Finish(battsim::CResultSeries series, battsim::RunOutcome outcome)
{
    if (m_worker.joinable())
        m_worker.join();
    m_timer.stop();
    if (outcome.kind != battsim::RunOutcome::Kind::Stopped)
        Draw(true);
    if (onFinished)
        onFinished(series, outcome);
}
