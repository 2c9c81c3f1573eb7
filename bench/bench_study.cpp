// What a study's worker pool and its cut-off save. The sample Li-ion cell
// LIPO850 (the build's scrambled sample catalogue), runs of the study engine
// as battsim-cli makes them (5 h at most, 1 s output period, the simulator in
// its sandbox):
//  - a 4-run study on 2 workers against the same study on 1 (the C-rates the
//    window proposes, 0.2, 0.5, 1 and 2 C, and four equal runs at 1C);
//  - the 4-run study stopping at the cut-off (EMIN) against the same runs to
//    the full duration (a cut-off of -1 V, below anything the cell reaches).

#include "BatteryModel.h"
#include "BenchSupport.h"
#include "StudyPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <unistd.h>

#ifndef BATTSIM_SAMPLE_DIR
#error "BATTSIM_SAMPLE_DIR must name the build's sample catalogue"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The rates are multiples of the model's m_dIrat, set in Plan. The proposed set gives runs of very
// different lengths, while the equal set gives four runs of the same length, so the two show what
// a second worker gains on uneven and on even work.
const std::vector<double> kProposedRates = {0.2, 0.5, 1.0, 2.0};
const std::vector<double> kEqualRates = {1.0, 1.0, 1.0, 1.0};
// No run can reach this cut-off, so every run lasts the whole 5 h and ends as Duration rather than
// Cutoff.
constexpr double kBelowAnything = -1.0; // V

// Members initialise in declaration order, so work and privateDir are built from dir after dir
// exists. Prepare fills programs and the model before any benchmark reads g_setup.
struct Setup
{
    bench::CScratchDir dir;
    std::string work = dir / "work";
    std::string privateDir = dir / "private";
    battsim::CBatteryModel model;
    battsim::RunPrograms programs;
};

std::unique_ptr<Setup> g_setup;
// Each benchmark has its own key, such as "proposed/2", and each repetition appends one time under
// it, so PrintPair can take medians and ranges.
std::map<std::string, std::vector<double>> g_seconds;
// Holds only the last repetition's total, since each repetition overwrites it.
std::map<std::string, double> g_simulatedHours;

// Each rate becomes one run at rate times m_dIrat for 5 h (18000 s) with 1 s steps; for example,
// 0.5 gives a current of half m_dIrat.
std::vector<battsim::PlannedRun> Plan(const std::vector<double>& rates, double cutoffVolts)
{
    std::vector<battsim::PlannedRun> runs;
    for (const double rate : rates) {
        battsim::RunSettings settings;
        settings.load = battsim::LoadSequence::Constant({battsim::LoadKind::Current, rate * g_setup->model.m_dIrat}, 5.0 * 3600.0);
        settings.stepSeconds = 1.0;
        settings.cutoffVolts = cutoffVolts;
        runs.push_back({g_setup->model, settings});
    }
    return runs;
}

// Runs the study once; the seconds it took, or a negative value after
// saying why in `state` when a run did not end as `end`.
double TimeStudy(benchmark::State& state, const std::vector<battsim::PlannedRun>& runs, unsigned jobs,
                 battsim::RunEnd end, double* simulatedHours)
{
    // These are the indices of all four planned runs; every rate list here holds exactly four.
    const std::vector<std::size_t> which = {0, 1, 2, 3};
    std::vector<battsim::RunReport> reports;
    std::string error;
    // The clock covers the whole RunStudyPool call, so the time includes everything the pool does
    // to start, run and finish the study.
    const auto start = Clock::now();
    if (!battsim::RunStudyPool(runs, which, jobs, g_setup->programs, {}, &reports, &error)) {
        state.SkipWithError(error.c_str());
        return -1.0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *simulatedHours = 0.0;
    for (const battsim::RunReport& report : reports) {
        // A run that ended another way would have done different work, so its time could not be
        // compared and the benchmark is skipped.
        if (report.figures.end != end) {
            std::fprintf(stderr, "a run ended otherwise than expected: %s\n", report.failure.c_str());
            state.SkipWithError("a run ended otherwise than expected");
            return -1.0;
        }
        *simulatedHours += report.series.time.back() / 3600.0;
    }
    return seconds;
}

void BM_Jobs(benchmark::State& state, bool proposed, unsigned jobs)
{
    // The cut-off is the model's EMIN, so every run must end at Cutoff for the repetition to
    // count.
    const auto runs = Plan(proposed ? kProposedRates : kEqualRates, g_setup->model.m_dEmin);
    const std::string key = std::string(proposed ? "proposed" : "equal") + "/" + std::to_string(jobs);
    // With Iterations(1) the body runs once per repetition, giving seven timings per key.
    for (auto _ : state) {
        double hours = 0.0;
        const double seconds = TimeStudy(state, runs, jobs, battsim::RunEnd::Cutoff, &hours);
        if (seconds < 0.0)
            return;
        // With UseManualTime, the reported time is the measured study time alone, not the loop
        // around it.
        state.SetIterationTime(seconds);
        g_seconds[key].push_back(seconds);
        g_simulatedHours[key] = hours;
    }
}

void BM_End(benchmark::State& state, bool atCutoff)
{
    const auto runs = Plan(kProposedRates, atCutoff ? g_setup->model.m_dEmin : kBelowAnything);
    const std::string key = atCutoff ? "cutoff" : "duration";
    for (auto _ : state) {
        double hours = 0.0;
        // One worker is used for both, so the end condition is the only thing that differs between
        // to_cutoff and to_duration.
        const double seconds
            = TimeStudy(state, runs, 1, atCutoff ? battsim::RunEnd::Cutoff : battsim::RunEnd::Duration, &hours);
        if (seconds < 0.0)
            return;
        state.SetIterationTime(seconds);
        g_seconds[key].push_back(seconds);
        g_simulatedHours[key] = hours;
    }
}

// With seven values, the median is the fourth when sorted.
constexpr int kRepetitions = 7;

BENCHMARK_CAPTURE(BM_Jobs, proposed_1_job, true, 1u)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Jobs, proposed_2_jobs, true, 2u)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Jobs, equal_1_job, false, 1u)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_Jobs, equal_2_jobs, false, 2u)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_End, to_cutoff, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_End, to_duration, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions);

std::string LoadAverage()
{
    // The three numbers are the 1, 5 and 15 minute load averages; they stay 0 if the file cannot
    // be read.
    std::ifstream in("/proc/loadavg");
    double one = 0.0, five = 0.0, fifteen = 0.0;
    in >> one >> five >> fifteen;
    return bench::Format("%.2f %.2f %.2f", one, five, fifteen);
}

void PrintPair(const char* what, const std::string& fast, const std::string& slow, const char* fastName,
               const char* slowName)
{
    const double a = bench::Median(g_seconds[fast]);
    const double b = bench::Median(g_seconds[slow]);
    // A median of zero or less means one side has no usable time, and the pair is left out rather
    // than printed as a ratio.
    if (a <= 0.0 || b <= 0.0)
        return;
    const auto range = [](const std::vector<double>& values) {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        return bench::Format("%.0f to %.0f", *low * 1e3, *high * 1e3);
    };
    // The ratio is fast over slow, so 600 ms against 1000 ms prints 0.600 x. The simulated hours
    // show that both sides did the expected amount of work.
    bench::PrintFigure(bench::Format("study: %s: %s %.0f ms against %s %.0f ms = %.3f x (medians of %zu, ranges %s"
                                     " and %s ms; %.2f and %.2f h simulated in all)",
                                     what, fastName, a * 1e3, slowName, b * 1e3, a / b, g_seconds[fast].size(),
                                     range(g_seconds[fast]).c_str(), range(g_seconds[slow]).c_str(),
                                     g_simulatedHours[fast], g_simulatedHours[slow]));
}

bool Prepare(Setup& setup)
{
    std::string error;
    if (!battsim::FindRunPrograms(&setup.programs, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    if (!bench::EnterSampleFolder(BATTSIM_SAMPLE_DIR, setup.work, setup.privateDir, &setup.model))
        return false;
    // The model's file names are joined to the work folder, so they still name the sample files
    // there wherever a run starts.
    setup.model.m_strModelFile = setup.work + "/" + setup.model.m_strModelFile;
    setup.model.m_strParamFile = setup.work + "/" + setup.model.m_strParamFile;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    g_setup = std::make_unique<Setup>();
    if (!Prepare(*g_setup))
        return 1;
    // The load is taken before and after the benchmarks to show whether other work on the machine
    // could have skewed the times.
    const std::string loadBefore = LoadAverage();
    bench::CCollectingReporter reporter;
    if (!bench::RunBenchmarks(argc, argv, reporter))
        return 1;
    PrintPair("4 runs (0.2, 0.5, 1, 2 C)", "proposed/2", "proposed/1", "2 jobs", "1 job");
    PrintPair("4 runs at 1C", "equal/2", "equal/1", "2 jobs", "1 job");
    PrintPair("4 runs (0.2, 0.5, 1, 2 C), 1 job", "cutoff", "duration", "to the cut-off", "to the full 5 h");
    bench::PrintFigure("study: load average (1, 5, 15 min) " + loadBefore + " before, " + LoadAverage() + " after");
    // The result is ignored. Leaving the folder first keeps the process's working directory out of
    // the folder that the reset below removes.
    const int left = ::chdir("/"); // the scratch folder goes next
    static_cast<void>(left);
    // Reset here rather than at static destruction, so the scratch folder is gone before main
    // returns.
    g_setup.reset();
    return 0;
}
