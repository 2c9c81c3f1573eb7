// A run's limits with the real ngspice in its sandbox, for the window's runs
// and the study engine's alike: a model whose sub-circuits multiply runs
// out of memory under a low memory limit, a long listing or raw file stops
// at the output limit, and a simulator that goes silent is ended once the
// quiet limit has passed without progress. Each ends with a message that
// names the limit, its value and how to raise it.

#include "BatteryModel.h"
#include "ChildProcess.h"
#include "NetlistWriter.h"
#include "Scrambler.h"
#include "SimulationRun.h"
#include "StudyRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace battsim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Ignores everything but Finished. Wait fails the test non-fatally when no outcome comes within
// 120 s, and then returns a default outcome.
class CWaitingObserver final : public IRunObserver
{
public:
    void ShowProgress() override {}
    void SetWindowEnabled(bool) override {}
    void ShowResult(CResultSeries) override {}
    void HideProgress() override {}
    void Finished(const RunOutcome& outcome) override
    {
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
        m_done = true;
        m_changed.notify_all();
    }
    RunOutcome Wait()
    {
        std::unique_lock lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, 120s, [this] { return m_done; }));
        return m_outcome;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    RunOutcome m_outcome;
    bool m_done = false;
};

// The sw1 switch sub-circuit, appended to both cells below.
const char* const kSwitch = ".subckt sw1 a b cp cn\n"
                            "S1 a b cp cn swload\n"
                            ".model swload sw(vt=0.5 vh=0.2 ron=0.001 roff=1e9)\n"
                            ".ends sw1\n";

// A cell that holds 4 V behind 0.1 ohm: it never reaches its cut-off, so a
// run writes every point of its duration.
std::string SteadyCell()
{
    // At the 1 A used here the terminal sits at 4 − 1 × 0.1 = 3.9 V, above the 3.0 V cut-off, so
    // only the run's duration or a limit can end it.
    return std::string("* a steady cell\n.subckt battery pos neg\nV1 pos mid 4\nR1 mid neg 0.1\n.ends battery\n")
        + kSwitch;
}

// A 3 KB model that asks for a million resistors: six levels of ten-fold
// nested sub-circuits.
std::string MultiplyingCell()
{
    // level0 holds one resistor, and each level holds ten of the level below, so level6 stands for
    // 10^6 resistors while the text is only about 80 lines.
    std::string text = "* sub-circuits ten deep six times\n.subckt level0 a b\nR1 a b 1meg\n.ends level0\n";
    for (int level = 1; level <= 6; ++level) {
        text += ".subckt level" + std::to_string(level) + " a b\n";
        for (int copy = 0; copy < 10; ++copy)
            text += "X" + std::to_string(copy) + " a b level" + std::to_string(level - 1) + "\n";
        text += ".ends level" + std::to_string(level) + "\n";
    }
    return text + ".subckt battery pos neg\nV1 pos mid 4\nR1 mid neg 0.1\nX1 pos neg level6\n.ends battery\n" + kSwitch;
}

void WriteScrambled(const std::string& path, std::string text)
{
    ScrambleBuffer(reinterpret_cast<unsigned char*>(text.data()), text.size());
    WriteFile(path, text);
}

// Chooses whether a case goes through CSimulationRun, as the window does, or through ExecuteRun,
// as the study engine does.
enum class Path { Window, Study };

struct LimitCase
{
    const char* name;
    Path path;
    // Returns the circuit text, which SetUp writes scrambled to CELL.CIR.
    std::string (*circuit)();
    // A non-empty path replaces the simulator that the run would otherwise use.
    const char* simulator; // "" for the real ngspice
    RunLimits limits;
    double hours;
    double step;
    const char* expected; // what the message says
};

// Lets gtest print a case by its name alone, in place of its bytes.
void PrintTo(const LimitCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each case below sets one of the three limits and leaves the other two at zero.
RunLimits Limits(std::uint64_t memory, std::uint64_t output, std::chrono::milliseconds quiet, LimitControls controls)
{
    return RunLimits{memory, output, quiet, controls};
}

class RunLimitsTest : public ::testing::TestWithParam<LimitCase>
{
protected:
    void SetUp() override
    {
        // Skips when the shell finds no ngspice on the PATH, including for the cases that use the
        // stalling fake.
        if (std::system("command -v ngspice > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs ngspice";
        const LimitCase& c = GetParam();
        // Every case shares an empty parameter file and a 4 V to 3 V model rated at 1 A.
        WriteScrambled(work / "CELL.CIR", c.circuit());
        WriteScrambled(work / "CELLP.CIR", "* no parameters\n");
        model.m_strName = "cell";
        model.m_strModelFile = work / "CELL.CIR";
        model.m_strParamFile = work / "CELLP.CIR";
        model.m_strOutputFile = "CELL.FIG";
        model.m_dIrat = 1.0;
        model.m_dEmax = 4.0;
        model.m_dEmin = 3.0;
    }

    // The window's constant current run, as the main window starts it.
    std::string RunAsTheWindowDoes(const LimitCase& c)
    {
        std::filesystem::create_directory(work / "tmp");
        ::chmod((work / "tmp").c_str(), 0700);
        AnalysisSettings settings = AnalysisSettings::Accepted("Constant current analysis", 4.0, c.hours, c.step);
        settings.constantCurrent = 1.0;
        RunRequest request;
        request.workDirectory = work.Path();
        request.outputPath = model.m_strOutputFile;
        request.minimumVoltage = model.m_dEmin;
        request.settings = settings;
        request.circuitTempPath = work / "tmp/~~~00~~11.tmp";
        request.paramTempPath = work / "tmp/~~~00~~12.tmp";
        request.limits = c.limits;
        // An empty simulator leaves request.simulator as it was, so the run's usual simulator is
        // used.
        if (*c.simulator)
            request.simulator = c.simulator;
        const NetlistOutcome prepared = PrepareNetlist(model, settings, request.circuitTempPath, request.paramTempPath,
                                                       work / kNetlistName);
        EXPECT_TRUE(prepared.ok) << prepared.message;
        request.netlistText = BuildNetlist(settings, request.circuitTempPath, request.paramTempPath);
        CWaitingObserver observer;
        // Join comes after Wait so the run's thread has ended before the local observer is
        // destroyed.
        CSimulationRun run(request, observer, CRunLock());
        run.Start();
        const RunOutcome outcome = observer.Wait();
        run.Join();
        // Every case here must end in failure; the message is returned for the caller to match.
        EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed) << outcome.message;
        return outcome.message;
    }

    // One study run, as the study engine and battsim-cli start it.
    std::string RunAsTheStudyDoes(const LimitCase& c)
    {
        RunPrograms programs;
        std::string error;
        EXPECT_TRUE(FindRunPrograms(&programs, &error)) << error;
        if (*c.simulator)
            programs.simulator = c.simulator;
        // In this path the limits travel with the programs, not with a request.
        programs.limits = c.limits;
        RunSettings settings;
        settings.load = LoadSequence::Constant({LoadKind::Current, 1.0}, c.hours * 3600.0);
        settings.stepSeconds = c.step;
        settings.cutoffVolts = model.m_dEmin;
        std::filesystem::create_directory(work / "run");
        // Never signalled, so only a limit or the run itself can end it.
        const CWakeup stop;
        const RunReport report = ExecuteRun(model, settings, programs, work / "run", stop);
        EXPECT_EQ(report.figures.end, RunEnd::Failed);
        return report.failure;
    }

    CTestDir work;
    CBatteryModel model;
};

TEST_P(RunLimitsTest, EndsTheRunWithAMessageNamingTheLimit)
{
    const LimitCase& c = GetParam();
    const auto start = Clock::now();
    // The message is the window's outcome message or the engine's failure text, depending on the
    // case's path.
    const std::string message = c.path == Path::Window ? RunAsTheWindowDoes(c) : RunAsTheStudyDoes(c);
    const auto took = Clock::now() - start;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_LT(took, 60s);
    // Only the quiet cases set quietTime. With 1000 ms the run must last at least 2.9 s: the
    // fake's last progress at 1.9 s plus the quiet limit.
    if (c.limits.quietTime.count() > 0) {
        // The stalling simulator's progress lines, the last at 1.9 s, kept
        // it going.
        EXPECT_GE(took, 1900ms + c.limits.quietTime);
    }
}

// 200 × kMiB = 209715200 bytes; 300 × kKiB = 307200 bytes.
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kKiB = 1 << 10;
constexpr auto kWindow = LimitControls::Window;
constexpr auto kCommandLine = LimitControls::CommandLine;

// Memory cases run 0.1 h at 1 s steps on the multiplying cell. Output cases run 1 h at 0.1 s
// steps, which asks for 36000 points of the steady cell.
INSTANTIATE_TEST_SUITE_P(
    Limits, RunLimitsTest,
    ::testing::Values(
        LimitCase{"window_memory", Path::Window, MultiplyingCell, "", Limits(200 * kMiB, 0, 0ms, kWindow), 0.1, 1,
                  "The simulator used more than the memory limit of 200 MiB, so the run was ended. To allow more, "
                  "raise it under Analysis > Run limits."},
        LimitCase{"study_memory", Path::Study, MultiplyingCell, "", Limits(200 * kMiB, 0, 0ms, kCommandLine), 0.1, 1,
                  "the simulator used more than the memory limit of 200 MiB (raise it with --memory-limit)"},
        LimitCase{"window_output", Path::Window, SteadyCell, "", Limits(0, 300 * kKiB, 0ms, kWindow), 1, 0.1,
                  "The simulator wrote a file larger than the output limit of 300 KiB, so the run was ended. To "
                  "allow more, raise it under Analysis > Run limits."},
        LimitCase{"study_output", Path::Study, SteadyCell, "", Limits(0, 300 * kKiB, 0ms, kCommandLine), 1, 0.1,
                  "the simulator wrote a file larger than the output limit of 300 KiB (raise it with --output-limit)"},
        LimitCase{"window_quiet", Path::Window, SteadyCell, BATTSIM_FAKES_DIR "/stalling-ngspice",
                  Limits(0, 0, 1000ms, kWindow), 1, 1,
                  "The simulator showed no progress for longer than the quiet limit of 1 s, so the run was ended. To "
                  "allow more, raise it under Analysis > Run limits."},
        LimitCase{"study_quiet", Path::Study, SteadyCell, BATTSIM_FAKES_DIR "/stalling-ngspice",
                  Limits(0, 0, 1000ms, kCommandLine), 1, 1,
                  "the simulator showed no progress for longer than the quiet limit of 1 s (raise it with "
                  "--quiet-limit)"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// battsim-cli's limit options reach every run of the study, and wrong
// values are usage errors.
class CliLimitsTest : public ::testing::Test
{
protected:
    // Two models, one per limit tried. Both name NONE.CIR as their parameter file by a name
    // relative to the catalogue.
    void SetUp() override
    {
        if (std::system("command -v ngspice > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs ngspice";
        WriteScrambled(m_dir / "MULTI.CIR", MultiplyingCell());
        WriteScrambled(m_dir / "STEADY.CIR", SteadyCell());
        WriteScrambled(m_dir / "NONE.CIR", "* no parameters\n");
        WriteFile(m_dir / "models.md",
                  "[COMMON]\nNUMBER=2\n\n"
                  "[MODEL_0]\nMODEL_NAME=Multiplying\nMODEL_DESCR=x\nMODEL_FILE=MULTI.CIR\nPARAM_FILE=NONE.CIR\n"
                  "OUTPUT_FILE=M.FIG\nIRAT=1\nEMAX=4\nEMIN=3\n\n"
                  "[MODEL_1]\nMODEL_NAME=Steady\nMODEL_DESCR=x\nMODEL_FILE=STEADY.CIR\nPARAM_FILE=NONE.CIR\n"
                  "OUTPUT_FILE=S.FIG\nIRAT=1\nEMAX=4\nEMIN=3\n");
    }

    // battsim-cli study on `model` with `options`; its exit status and
    // standard error.
    int Study(const std::string& model, const std::string& options, std::string* errorText)
    {
        // Standard output is discarded and standard error is kept in a file. Load, duration, step
        // and a single job are fixed, so the options passed in are the only thing that changes.
        // The same out folder is reused, so summary.csv is rewritten by each call.
        const std::string command = std::string(BATTSIM_BIN_DIR) + "/battsim-cli study --catalog " + (m_dir / "models.md")
            + " --model " + model + " --kind constant-current --values 1 --hours 1 --step 0.1 --jobs 1 " + options
            + " --out " + (m_dir / "out") + " >/dev/null 2>" + (m_dir / "stderr.txt");
        const int status = std::system(command.c_str());
        *errorText = ReadFile(m_dir / "stderr.txt");
        // The exit code, or −1 when the shell did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    CTestDir m_dir;
};

// A failed run makes the study exit with 1 and name the limit both on standard error and in
// summary.csv.
TEST_F(CliLimitsTest, TheOptionsSetTheLimitsAndTheFailureNamesThem)
{
    struct Case
    {
        const char* model;
        const char* options;
        const char* said;
    };
    // The steady case turns the memory limit off with "none", so only the output limit can stop
    // it.
    const Case cases[] = {
        {"Multiplying", "--memory-limit 200M",
         "failed: the simulator used more than the memory limit of 200 MiB (raise it with --memory-limit)"},
        {"Steady", "--output-limit 300K --memory-limit none",
         "failed: the simulator wrote a file larger than the output limit of 300 KiB (raise it with --output-limit)"},
    };
    for (const Case& c : cases) {
        std::string errorText;
        EXPECT_EQ(Study(c.model, c.options, &errorText), 1) << c.options << ": " << errorText;
        EXPECT_NE(errorText.find(c.said), std::string::npos) << c.options << ": " << errorText;
        EXPECT_NE(ReadFile(m_dir / "out/summary.csv").find(c.said), std::string::npos) << c.options;
    }
    // The same steady run within its limits.
    std::string errorText;
    // 64 MiB of output and a 30 s quiet limit let the same 36000-point run finish, giving exit
    // status 0.
    EXPECT_EQ(Study("Steady", "--output-limit 64M --quiet-limit 30", &errorText), 0) << errorText;
}

// Values that do not parse are refused with exit status 2 before any run. Each message quotes the
// option and the value given.
TEST_F(CliLimitsTest, AWrongValueIsAUsageError)
{
    const std::pair<const char*, const char*> cases[] = {
        {"--memory-limit 8X", "--memory-limit: '8X' is not a size such as 8G or 500M, or none"},
        {"--output-limit -1G", "--output-limit: '-1G' is not a size"},
        {"--quiet-limit forever", "--quiet-limit: 'forever' is not a number of seconds, or none"},
    };
    for (const auto& [options, said] : cases) {
        std::string errorText;
        EXPECT_EQ(Study("Steady", options, &errorText), 2) << options;
        EXPECT_NE(errorText.find(said), std::string::npos) << options << ": " << errorText;
    }
}

} // namespace
