// What running a load's steps to their end conditions in one simulation
// costs. The sample NiMH cell NIMH650D (the build's scrambled sample
// catalogue, 1C = 6.5 A, EMIN 1 V, EMAX 1.4 V), runs of the study engine
// (ExecuteRun: the sandbox, the run limits, the live follower) at a 1 s
// output period:
//  - 20 cycles of: discharge at 1C until EMIN (3 h at most), rest 30 min,
//    charge at C/2 until EMAX - 0.05 V (4 h at most), hold EMAX - 0.05 V
//    until C/20 (2 h at most), through the stepper;
//  - against one uninterrupted transient of the same simulated length and
//    largest step (1 s) in ngspice's batch mode: the same 80 steps (the
//    stepped run's own lengths, its skipped steps left out) as steps that
//    end on time, and a rest of the same length.
// It also says how the 3-step protocol of discharge at 6.5 A until 1.1 V,
// rest 10 min and charge at 3 A until 1.38 V went: where each step ended
// against its limit, the cell's no-load voltage across each boundary (the
// model's E = V + R*I, R = 4.6 mohm) and how many pieces of points the
// listener heard while the simulator ran.

#include "BatteryModel.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "ModelCatalog.h"
#include "StudyRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>

#ifndef BATTSIM_SAMPLE_DIR
#error "BATTSIM_SAMPLE_DIR must name the build's sample catalogue"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace battsim;

constexpr int kCycles = 20;
constexpr double kModelOhms = 0.0046; // the NiMH sample's RINT
constexpr double kBelowAnything = -1.0; // V: the uninterrupted runs must not stop at the cut-off

struct Setup
{
    bench::CScratchDir dir;
    CBatteryModel model;
    RunPrograms programs;
    LoadSequence protocol;
    // The uninterrupted runs, from the first stepped run's step lengths.
    LoadSequence timed;
    LoadSequence rest;
};

std::unique_ptr<Setup> g_setup;
std::map<std::string, std::vector<double>> g_seconds;
std::map<std::string, std::uint64_t> g_points;
double g_simulatedSeconds = 0.0;

LoadStep Step(LoadKind kind, double value, double seconds, std::vector<StepLimit> limits = {})
{
    return LoadStep{{kind, value}, seconds, std::move(limits)};
}

LoadSequence Cycles(const CBatteryModel& model)
{
    const double oneC = model.m_dIrat;
    const double top = model.m_dEmax - 0.05;
    LoadSequence load;
    for (int i = 0; i < kCycles; ++i) {
        load.steps.push_back(Step(LoadKind::Current, oneC, 3 * 3600.0, {{StepLimitKind::VoltageBelow, model.m_dEmin}}));
        load.steps.push_back(Step(LoadKind::Current, 0.0, 1800.0));
        load.steps.push_back(Step(LoadKind::Current, -oneC / 2.0, 4 * 3600.0, {{StepLimitKind::VoltageAbove, top}}));
        load.steps.push_back(Step(LoadKind::Voltage, top, 2 * 3600.0, {{StepLimitKind::CurrentBelow, oneC / 20.0}}));
    }
    return load;
}

RunReport Run(const LoadSequence& load, double cutoffVolts, const RunListener& listener = {})
{
    RunSettings settings;
    settings.load = load;
    settings.stepSeconds = 1.0;
    settings.cutoffVolts = cutoffVolts;
    const std::string folder = g_setup->dir / "run";
    ::mkdir(folder.c_str(), 0700);
    CWakeup stop;
    return ExecuteRun(g_setup->model, settings, g_setup->programs, folder, stop, listener, RunPoints::Kept);
}

// The stepped run's steps as steps that end on time, at the lengths they had.
LoadSequence TimedCopy(const LoadSequence& load, const RunReport& report)
{
    LoadSequence timed;
    for (std::size_t i = 0; i < report.steps.size(); ++i) {
        const StepResult& step = report.steps[i];
        if (step.end == StepEnd::Skipped)
            continue;
        timed.steps.push_back(Step(load.steps[i].source.kind, load.steps[i].source.value,
                                   step.endSeconds - step.startSeconds));
    }
    return timed;
}

void BM_Run(benchmark::State& state, const char* key)
{
    const std::string name = key;
    const bool stepped = name == "stepped";
    const LoadSequence& load = stepped ? g_setup->protocol : name == "timed" ? g_setup->timed : g_setup->rest;
    for (auto _ : state) {
        const auto start = Clock::now();
        const RunReport report = Run(load, stepped ? g_setup->model.m_dEmin : kBelowAnything);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (report.figures.end != RunEnd::Duration) {
            std::fprintf(stderr, "the %s run failed: %s\n", key, report.failure.c_str());
            state.SkipWithError("a run did not end as it should");
            return;
        }
        state.SetIterationTime(seconds);
        g_seconds[name].push_back(seconds);
        g_points[name] = report.pointCount;
    }
}

constexpr int kRepetitions = 7;

BENCHMARK_CAPTURE(BM_Run, stepped, "stepped")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Run, timed, "timed")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Run, rest, "rest")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double one = 0.0, five = 0.0, fifteen = 0.0;
    in >> one >> five >> fifteen;
    return bench::Format("%.2f %.2f %.2f", one, five, fifteen);
}

std::string Range(const std::vector<double>& values)
{
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return bench::Format("%.0f to %.0f ms", *low * 1e3, *high * 1e3);
}

void PrintRatio(const std::string& against, const char* words)
{
    const double stepped = bench::Median(g_seconds["stepped"]);
    const double other = bench::Median(g_seconds[against]);
    if (stepped <= 0.0 || other <= 0.0)
        return;
    bench::PrintFigure(bench::Format(
        "protocol: %d cycles stepped %.0f ms (%llu points) against %s %.0f ms (%llu points) = %.3f x"
        " (medians of %zu, ranges %s and %s; %.1f h simulated, largest step 1 s)",
        kCycles, stepped * 1e3, static_cast<unsigned long long>(g_points["stepped"]), words, other * 1e3,
        static_cast<unsigned long long>(g_points[against]), stepped / other, g_seconds["stepped"].size(),
        Range(g_seconds["stepped"]).c_str(), Range(g_seconds[against]).c_str(), g_simulatedSeconds / 3600.0));
}

// The 3-step protocol: each step's end against its limit, the no-load
// voltage across each boundary, the pieces heard while the simulator ran.
void DescribeThreeSteps()
{
    const LoadSequence load{{Step(LoadKind::Current, 6.5, 3 * 3600.0, {{StepLimitKind::VoltageBelow, 1.1}}),
                             Step(LoadKind::Current, 0.0, 600.0),
                             Step(LoadKind::Current, -3.0, 4 * 3600.0, {{StepLimitKind::VoltageAbove, 1.38}})}};
    std::uint64_t pieces = 0;
    RunListener listener;
    listener.points = [&pieces](const RunSeries&) { ++pieces; };
    const RunReport report = Run(load, g_setup->model.m_dEmin, listener);
    if (report.figures.end != RunEnd::Duration || report.steps.size() != 3) {
        bench::PrintFigure("protocol: the 3-step run failed: " + report.failure);
        return;
    }
    const RunSeries& s = report.series;
    const auto noLoad = [&s](std::uint64_t i) { return s.voltage[i] + kModelOhms * s.current[i]; };
    for (std::size_t k = 0; k < report.steps.size(); ++k) {
        const StepResult& step = report.steps[k];
        const std::uint64_t i = step.endPoint;
        std::string text = bench::Format("protocol: 3 steps: step %zu ended (%s) at %.3f s, %.5f V; the point before"
                                         " %.3f s earlier at %.5f V",
                                         k + 1, StepEndWord(step.end), step.endSeconds, s.voltage[i],
                                         s.time[i] - s.time[i - 1], s.voltage[i - 1]);
        if (i + 1 < s.Size())
            text += bench::Format("; no-load voltage %.7f V before the boundary, %.7f V at the next step's first"
                                  " point %.6f s later",
                                  noLoad(i), noLoad(i + 1), s.time[i + 1] - s.time[i]);
        bench::PrintFigure(text);
    }
    bench::PrintFigure(bench::Format("protocol: 3 steps: %llu points heard in %llu pieces while the simulator ran",
                                     static_cast<unsigned long long>(report.pointCount),
                                     static_cast<unsigned long long>(pieces)));
}

bool Prepare(Setup& setup)
{
    std::string error;
    if (!FindRunPrograms(&setup.programs, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    const std::string sample = BATTSIM_SAMPLE_DIR;
    CModelCatalog catalog(sample + "/models.md");
    for (std::size_t i = 0; i < catalog.GetCount(); ++i) {
        if (catalog.GetAt(i)->m_strModelFile == "NIMH650D.CIR")
            setup.model = *catalog.GetAt(i);
    }
    if (setup.model.m_strModelFile.empty()) {
        std::fprintf(stderr, "the sample catalogue has no NIMH650D model\n");
        return false;
    }
    setup.model.m_strModelFile = sample + "/" + setup.model.m_strModelFile;
    setup.model.m_strParamFile = sample + "/" + setup.model.m_strParamFile;
    setup.protocol = Cycles(setup.model);
    const RunReport first = Run(setup.protocol, setup.model.m_dEmin);
    if (first.figures.end != RunEnd::Duration) {
        std::fprintf(stderr, "the stepped run failed: %s\n", first.failure.c_str());
        return false;
    }
    setup.timed = TimedCopy(setup.protocol, first);
    g_simulatedSeconds = first.series.time.back();
    setup.rest = LoadSequence::Constant({LoadKind::Current, 0.0}, g_simulatedSeconds);
    std::size_t skipped = 0;
    for (const StepResult& step : first.steps)
        skipped += step.end == StepEnd::Skipped ? 1 : 0;
    bench::PrintFigure(bench::Format("protocol: %d cycles, %zu steps (%zu skipped), %.1f h simulated", kCycles,
                                     first.steps.size(), skipped, g_simulatedSeconds / 3600.0));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    g_setup = std::make_unique<Setup>();
    if (!Prepare(*g_setup))
        return 1;
    DescribeThreeSteps();
    const std::string loadBefore = LoadAverage();
    bench::CCollectingReporter reporter;
    if (!bench::RunBenchmarks(argc, argv, reporter))
        return 1;
    PrintRatio("timed", "the same steps ending on time");
    PrintRatio("rest", "a rest as long");
    bench::PrintFigure("protocol: load average (1, 5, 15 min) " + loadBefore + " before, " + LoadAverage() + " after");
    g_setup.reset();
    return 0;
}
