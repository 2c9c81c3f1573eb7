#include "CLiveDemo.h"

#include "CCWGraph.h"
#include "ResultSummary.h"
#include "RunLimitsSettings.h"

#include <QMetaObject>
#include <qcustomplot.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

// Buckets across the run's span: more than a screen has pixels across.
constexpr std::size_t kLiveBuckets = 4096;
// How often the GUI thread draws what came.
constexpr int kDrawMs = 100;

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
    m_curve = std::make_unique<battsim::CLiveCurve>(m_request.run.DurationSeconds(), kLiveBuckets,
                                                    m_request.minimumVoltage);
    m_result = std::make_unique<battsim::CResultSeriesBuilder>(
        m_request.run.analysis.value_or(battsim::AnalysisSettings{}), m_request.minimumVoltage);
    m_graph->ClearData();
    // A change of the view that the demo did not make is the user's: from
    // then on the view stays where the user put it. A double click frames
    // the run again, and the demo frames the growing curve again.
    QCustomPlot* plot = m_graph->Plot();
    const auto viewChanged = [this] {
        if (!m_bFitting)
            m_bUserView = true;
    };
    connect(plot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, viewChanged);
    connect(plot->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this, viewChanged);
    connect(plot, &QCustomPlot::mouseDoubleClick, this, [this] { m_bUserView = false; });
    m_timer.start();
    m_worker = std::thread([this] { Work(); });
    return true;
}

void CLiveDemo::Stop()
{
    m_stop.Signal();
}

battsim::RunSettings CLiveDemo::AnalysisRun(const battsim::AnalysisSettings& settings)
{
    battsim::RunSettings run;
    run.analysis = settings;
    run.stepSeconds = settings.timeStep;
    // The analysis runs its whole duration, as Simulate runs it: what
    // follows the minimum is part of its curve (at 0 V).
    run.cutoffVolts = -std::numeric_limits<double>::infinity();
    return run;
}

void CLiveDemo::Work()
{
    battsim::RunListener listener;
    listener.progress = [this](double seconds) {
        QMetaObject::invokeMethod(
            this, [this, seconds] { if (onProgress) onProgress(seconds); }, Qt::QueuedConnection);
    };
    listener.points = [this](const battsim::RunSeries& points) {
        for (std::size_t i = 0; i < points.Size(); ++i)
            m_result->Add(points.time[i], points.voltage[i]);
        const std::lock_guard<std::mutex> hold(m_lock);
        m_curve->Add(points);
    };
    const std::string runFolder = m_request.folder + "/run";
    ::mkdir(runFolder.c_str(), 0700);
    // The points go only to the listener: the run holds none of them.
    battsim::RunReport report = battsim::ExecuteRun(m_request.model, m_request.run, m_programs, runFolder, m_stop,
                                                    listener, battsim::RunPoints::Streamed);
    ::rmdir(runFolder.c_str());

    using Kind = battsim::RunOutcome::Kind;
    battsim::RunOutcome outcome;
    battsim::CResultSeries series;
    if (report.failure == "stopped") {
        outcome.kind = Kind::Stopped;
        outcome.message = "Simulation stopped.";
    } else if (m_result->Count() > 0) {
        series = m_result->Take();
        // Only a basic analysis's result has the summary of its note.
        if (!m_request.run.analysis)
            series.summary.reset();
        if (report.figures.end == battsim::RunEnd::Failed) {
            outcome.kind = Kind::Failed;
            outcome.message = "The simulator failed: " + report.failure + ".";
        }
    } else {
        outcome.kind = Kind::Failed;
        outcome.message = "The simulator failed: "
            + (report.failure.empty() ? std::string("it wrote no point") : report.failure) + ".";
    }
    m_result.reset();
    QMetaObject::invokeMethod(
        this,
        [this, series = std::move(series), outcome, report = std::move(report)]() mutable {
            Finish(std::move(series), outcome, std::move(report));
        },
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
    if (!m_bUserView)
        Fit();
}

void CLiveDemo::Fit()
{
    m_bFitting = true;
    m_graph->FitAll();
    m_bFitting = false;
}

void CLiveDemo::Finish(battsim::CResultSeries series, battsim::RunOutcome outcome, battsim::RunReport report)
{
    if (m_worker.joinable())
        m_worker.join();
    m_timer.stop();
    if (outcome.kind != battsim::RunOutcome::Kind::Stopped)
        Draw(true);
    if (onFinished)
        onFinished(series, outcome, report);
}
