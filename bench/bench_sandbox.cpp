// What the sandbox costs a run. The same batch file on the same netlist
// (the sample Li-ion cell LIPO850 from the build's scrambled sample
// catalogue, the analysis the window proposes: rated current, 5 h, 1 s
// step), started as a run starts it, once under prlimit and bubblewrap as
// every run now is (with the default limits) and once without, timed from
// the start to the simulator's end. The same pair with /bin/true in place
// of the batch file shows the sandbox's own start-up, which is all it adds;
// bubblewrap alone, without prlimit, shows what setting the limits costs.

#include "BatteryModel.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "NetlistWriter.h"
#include "RunLimits.h"
#include "Sandbox.h"
#include "SimulationRun.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef BATTSIM_SAMPLE_DIR
#error "BATTSIM_SAMPLE_DIR must name the build's sample catalogue"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Setup
{
    bench::CScratchDir dir;
    std::string work = dir / "work";
    std::string privateDir = dir / "private";
    std::string circuitTemp = privateDir + "/~~~00~~11.tmp";
    std::string paramTemp = privateDir + "/~~~00~~12.tmp";
    std::string runDir = privateDir + "/run";
    std::string bwrap;
    std::string prlimit;
    std::string simulator;
    std::size_t listingBytes = 0;
};

std::unique_ptr<Setup> g_setup;

std::map<std::string, std::vector<double>> g_seconds;

// How a command is started: as a run starts it (the limits set by prlimit,
// then bubblewrap), in bubblewrap alone, or as it is.
enum class Start { Limited, Sandboxed, Plain };

const char* StartName(Start start)
{
    return start == Start::Limited ? "/limited" : start == Start::Sandboxed ? "/sandboxed" : "/plain";
}

// Runs `command` in the run folder as the run starts the batch file, or
// without some of what wraps it; the seconds to its end, or a negative value.
double TimeOnce(const std::vector<std::string>& command, Start how)
{
    ::unlink((g_setup->runDir + "/" + battsim::kListingName).c_str());
    battsim::SandboxSpec spec;
    spec.runDirectory = g_setup->runDir;
    spec.readOnlyFiles = {command.front(), g_setup->simulator, g_setup->circuitTemp, g_setup->paramTemp};
    std::vector<std::string> argv = command;
    if (how != Start::Plain)
        argv = battsim::SandboxArguments(g_setup->bwrap, spec, command);
    if (how == Start::Limited)
        argv = battsim::LimitedCommand(g_setup->prlimit, battsim::EffectiveLimits(battsim::DefaultRunLimits()), argv);
    battsim::CChildProcess child;
    battsim::CWakeup never;
    std::string error;
    const auto start = Clock::now();
    if (!child.Start(argv, g_setup->runDir, {"LC_ALL=C"}, {"SPICE_SCRIPTS"}, &error))
        return -1.0;
    child.Wait(std::chrono::milliseconds(-1), never);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(child.WaitStatus()) || WEXITSTATUS(child.WaitStatus()) != 0) {
        std::fprintf(stderr, "%s run failed:\n%s\n", StartName(how) + 1, child.StandardError().c_str());
        return -1.0;
    }
    return seconds;
}

void BM_Sandbox(benchmark::State& state, bool simulator, Start how)
{
    const std::vector<std::string> command = simulator ? std::vector<std::string>{"/bin/sh", battsim::kBatchName}
                                                       : std::vector<std::string>{"/bin/true"};
    for (auto _ : state) {
        const double seconds = TimeOnce(command, how);
        if (seconds < 0.0) {
            state.SkipWithError("the command failed");
            return;
        }
        if (simulator && bench::FileSize(g_setup->runDir + "/" + battsim::kListingName) < 100000) {
            state.SkipWithError("the simulator wrote no full listing");
            return;
        }
        state.SetIterationTime(seconds);
        g_seconds[std::string(simulator ? "run" : "start") + StartName(how)].push_back(seconds);
    }
}

BENCHMARK_CAPTURE(BM_Sandbox, run_plain, true, Start::Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(11);
BENCHMARK_CAPTURE(BM_Sandbox, run_limited, true, Start::Limited)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(11);
BENCHMARK_CAPTURE(BM_Sandbox, start_plain, false, Start::Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(21);
BENCHMARK_CAPTURE(BM_Sandbox, start_sandboxed, false, Start::Sandboxed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(21);
BENCHMARK_CAPTURE(BM_Sandbox, start_limited, false, Start::Limited)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(21);

bool Prepare(Setup& setup)
{
    std::string error;
    if (!battsim::FindProgram("bwrap", battsim::ProgramSearchPath(), &setup.bwrap, &error)
        || !battsim::FindProgram("prlimit", battsim::ProgramSearchPath(), &setup.prlimit, &error)
        || !battsim::FindProgram("ngspice", battsim::ProgramSearchPath(), &setup.simulator, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    battsim::CBatteryModel model;
    if (!bench::EnterSampleFolder(BATTSIM_SAMPLE_DIR, setup.work, setup.privateDir, &model))
        return false;
    if (::mkdir(setup.runDir.c_str(), 0700) != 0) {
        std::perror("cannot make the run folder");
        return false;
    }
    const battsim::AnalysisSettings settings = bench::ProposedConstantCurrent(model, 5.0, 1.0);
    const battsim::NetlistOutcome outcome
        = battsim::PrepareNetlist(model, settings, setup.circuitTemp, setup.paramTemp, battsim::kNetlistName);
    if (!outcome.ok) {
        std::fprintf(stderr, "%s\n", outcome.message.c_str());
        return false;
    }
    std::ofstream(setup.runDir + "/" + battsim::kNetlistName)
        << battsim::BuildNetlist(settings, setup.circuitTemp, setup.paramTemp);
    std::ofstream(setup.runDir + "/" + battsim::kBatchName) << battsim::BatchLine(setup.simulator) << "\n";
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    g_setup = std::make_unique<Setup>();
    if (!Prepare(*g_setup))
        return 1;
    bench::CCollectingReporter reporter;
    if (!bench::RunBenchmarks(argc, argv, reporter))
        return 1;
    const double plain = bench::Median(g_seconds["run/plain"]);
    const double limited = bench::Median(g_seconds["run/limited"]);
    const double startPlain = bench::Median(g_seconds["start/plain"]);
    const double startSandboxed = bench::Median(g_seconds["start/sandboxed"]);
    const double startLimited = bench::Median(g_seconds["start/limited"]);
    if (plain > 0.0 && startPlain > 0.0) {
        bench::PrintFigure(bench::Format("sandbox: a run (LIPO850, 5 h at 1 s) %.1f ms with its limits in the sandbox"
                                         " against %.1f ms without either = %+.1f ms (%.3f x), medians of %zu; the"
                                         " start-up of /bin/true %.1f ms with the limits in the sandbox, %.1f ms in"
                                         " the sandbox alone, %.1f ms without (medians of %zu)",
                                         limited * 1e3, plain * 1e3, (limited - plain) * 1e3, limited / plain,
                                         g_seconds["run/plain"].size(), startLimited * 1e3, startSandboxed * 1e3,
                                         startPlain * 1e3, g_seconds["start/plain"].size()));
    }
    const int left = ::chdir("/"); // the scratch folder goes next
    static_cast<void>(left);
    g_setup.reset();
    return 0;
}
