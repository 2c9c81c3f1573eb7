#pragma once

#include "BatteryModel.h"
#include "CGrowingBuckets.h"
#include "ChildProcess.h"
#include "ProtocolCellRun.h"
#include "ProtocolTally.h"

#include "CPostedCalls.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace battsim {
class CProtocolPoints;
} // namespace battsim

// What a protocol's run gave, as the Load sequence window shows it: the
// report, the protocol's steps as written (their texts) and as run (its
// expanded steps), the figures of every step and cycle (CProtocolTally
// over every point), the curve thinned to the plot (time in hours;
// voltage, and the current positive while the cell delivers) and where the
// steps that ran ended, the last one left out. It is shared, not copied,
// by what shows it: a protocol may run a million steps.
struct ProtocolRunResult
{
    battsim::RunReport report;
    std::vector<std::string> texts;               // by written step
    std::vector<battsim::ExpandedStep> expanded;  // in the order they run
    std::vector<battsim::ProtocolStepFigures> steps;
    std::vector<battsim::ProtocolCycleFigures> cycles;
    std::vector<battsim::PlotPoint> volts;
    std::vector<battsim::PlotPoint> amps;
    std::vector<double> stepEndHours;
};

// Runs a protocol's plan on one cell on a worker thread of its own, as
// battsim-cli protocol runs it (RunProtocolPlan), and tells the window's
// thread what happens through queued signals. Every point goes into a
// scratch file (CProtocolPoints) as it comes; the window draws a bounded
// copy of the curve (CGrowingBuckets) while the run goes on. Once the run
// has ended the worker reads the points back once to work out the step
// and cycle figures and the curve at the plot's resolution. The runner
// keeps the points for the export until it goes. Stop ends the run and
// keeps what it ran; the destructor stops and waits for the worker, so that
// no simulator outlives it. A slot connected to its signals may delete it
// only later (deleteLater).
class CProtocolRunner final : public QObject
{
    Q_OBJECT

public:
    // The run itself: RunProtocolPlan unless a test gives its own.
    using Run = std::function<bool(const battsim::CBatteryModel&, const battsim::ProtocolRunPlan&,
                                   const battsim::RunPrograms&, const battsim::CWakeup&, battsim::CProtocolPoints&,
                                   const battsim::ProtocolRunListener&, battsim::RunReport*, std::string*)>;
    // The buckets of the drawn curve, while the run goes on and at its end.
    static constexpr std::size_t kLiveBuckets = 2048;
    static constexpr std::size_t kResultColumns = 2048;

    CProtocolRunner(battsim::Protocol protocol, battsim::ProtocolRunPlan plan, battsim::CBatteryModel model,
                    QObject* parent = nullptr);
    ~CProtocolRunner() override;
    CProtocolRunner(const CProtocolRunner&) = delete;
    CProtocolRunner& operator=(const CProtocolRunner&) = delete;

    // Starts the run; false with `error` when the simulator, the sandbox or
    // the stepper cannot be found (a test's run needs none of them) or no
    // scratch file could be made.
    bool Start(QString* error, Run run = {});
    void Stop();
    bool Running() const { return m_running; }
    bool Stopped() const { return m_stop.Signalled(); }

    const battsim::ProtocolRunPlan& Plan() const { return m_plan; }
    const battsim::CBatteryModel& Model() const { return m_model; }
    // The curve drawn so far: voltage and current against hours.
    void LiveCurve(std::vector<battsim::PlotPoint>* volts, std::vector<battsim::PlotPoint>* amps) const;
    // Where the steps and the cycles ended so far (hours), as the stepper
    // told them, the protocol's last step left out; each list stops one
    // past the most marks a plot draws (CProtocolPlot::kMostMarks).
    void LiveStepEnds(std::vector<double>* steps, std::vector<double>* cycles) const;
    // What the run gave; none until it ended with a result.
    std::shared_ptr<const ProtocolRunResult> Result() const { return m_result; }

    // Writes the files battsim-cli protocol writes into `folder`, which
    // must exist, and puts them in place together (WriteProtocolRunFiles);
    // false with `error`. Only once the run has a result.
    bool WriteFiles(const std::string& folder, std::string* error) const;

signals:
    // The simulated time the run has reached.
    void progress(double simulatedSeconds);
    // New points are in the live curve, or a step has ended.
    void curveGrew();
    // The run has ended: with a result, or `error` when it could not run
    // or its points could not be read back.
    void finished(const QString& error);

private:
    void TakeLivePoints(const battsim::RunSeries& points);
    void TakeStepEnd(std::size_t step, const battsim::StepResult& result);
    // Asks the window's thread to draw what has come, once at a time.
    void PostLiveChange();
    // The figures and the drawn curve from every point; false with `error`.
    bool TallyPoints(const battsim::RunReport& report, ProtocolRunResult* result, std::string* error) const;
    void Post(std::function<void()> call);

    battsim::Protocol m_protocol;
    battsim::ProtocolRunPlan m_plan;
    battsim::CBatteryModel m_model;
    int m_scratch = -1;
    std::unique_ptr<battsim::CProtocolPoints> m_points;
    mutable std::mutex m_liveLock;
    CGrowingBuckets m_liveVolts;
    CGrowingBuckets m_liveAmps;
    std::vector<double> m_liveStepEnds;
    std::vector<double> m_liveCycleEnds;
    std::atomic<bool> m_livePosted{false};
    std::shared_ptr<const ProtocolRunResult> m_result;
    battsim::CWakeup m_stop;
    std::thread m_thread;
    bool m_running = false;
    CPostedCalls* m_posted = new CPostedCalls(this); // a child: it goes with the runner
};
