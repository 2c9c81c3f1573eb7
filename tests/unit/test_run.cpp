// A run on its worker thread, against a fake simulator: the order of its
// steps, the start window, cleanup after every kind of end, and what the
// user is told.

#include "LinePieces.h"
#include "ResultSummary.h"
#include "SimulationRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace battsim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// An earlier run's result, as the listing filter wrote it: a run may
// replace it without asking.
const std::string kEarlierResult = "0\t0.000000e+00\t3.900000e+00\t\n";

// Records what the run reports, with the time of each report.
class CRecorder final : public IRunObserver
{
public:
    struct Event
    {
        std::string what;
        Clock::duration at;
    };

    void ShowProgress() override { Add("show"); }
    void SetWindowEnabled(bool enabled) override { Add(enabled ? "enable" : "disable"); }
    void ShowResult(CResultSeries series) override
    {
        std::lock_guard lock(m_mutex);
        m_series = std::move(series);
        m_events.push_back({"result", Clock::now() - m_start});
    }
    void HideProgress() override { Add("hide"); }
    void Finished(const RunOutcome& outcome) override
    {
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
        m_events.push_back({"finished", Clock::now() - m_start});
        m_done = true;
        m_changed.notify_all();
    }

    bool WaitFinished(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_done; });
    }
    bool WaitFor(const std::string& what, std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const auto& event : m_events)
                if (event.what == what)
                    return true;
            return false;
        });
    }
    std::vector<std::string> Sequence() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        for (const auto& event : m_events)
            names.push_back(event.what);
        return names;
    }
    Clock::duration At(const std::string& what) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& event : m_events)
            if (event.what == what)
                return event.at;
        return Clock::duration::max();
    }
    RunOutcome Outcome() const
    {
        std::lock_guard lock(m_mutex);
        return m_outcome;
    }
    CResultSeries Series() const
    {
        std::lock_guard lock(m_mutex);
        return m_series;
    }

private:
    void Add(const char* what)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({what, Clock::now() - m_start});
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    RunOutcome m_outcome;
    CResultSeries m_series;
    bool m_done = false;
    const Clock::time_point m_start = Clock::now();
};

bool WaitUntilFileSize(const std::string& path, std::uintmax_t size, std::chrono::seconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::error_code ignored;
        if (std::filesystem::file_size(path, ignored) >= size && !ignored)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class RunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device seed;
        m_marker = std::to_string(seed()) + std::to_string(seed());
        setenv("BATTSIM_FAKE_MARKER", m_marker.c_str(), 1);
        std::filesystem::create_directory(work / "tmp");
        request.workDirectory = work.Path();
        request.outputPath = "cell.FIG";
        request.minimumVoltage = 3.0;
        request.circuitTempPath = work / "tmp/~~~00~~11.tmp";
        request.paramTempPath = work / "tmp/~~~00~~12.tmp";
        request.simulator = BATTSIM_FAKES_DIR "/ngspice";
        WriteFile(request.circuitTempPath, "circuit");
        WriteFile(request.paramTempPath, "params");
        request.netlistText = "netlist";
        WriteFile(work / kNetlistName, request.netlistText);
    }
    void TearDown() override
    {
        unsetenv("BATTSIM_FAKE_MODE");
        unsetenv("BATTSIM_FAKE_SLEEP");
        unsetenv("BATTSIM_FAKE_VALUE");
        EXPECT_TRUE(NoProcessLeft(m_marker)) << "a simulator process was left behind";
    }

    RunOutcome Run(const char* mode)
    {
        setenv("BATTSIM_FAKE_MODE", mode, 1);
        CSimulationRun run(request, recorder, CRunLock());
        run.Start();
        EXPECT_TRUE(recorder.WaitFinished(60s));
        run.Join();
        return recorder.Outcome();
    }

    void ExpectCleanedUp()
    {
        for (const char* name : {kNetlistName, kBatchName, kListingName})
            EXPECT_FALSE(FileExists(work / name)) << name;
        EXPECT_FALSE(FileExists(request.circuitTempPath));
        EXPECT_FALSE(FileExists(request.paramTempPath));
    }

    // True when the run finishes within `limit`. A run that opened the FIFO
    // would wait there for a partner: be one, again and again, until it
    // ends, so that such a run fails the test instead of hanging it.
    bool FinishedWithoutWaitingOn(const std::string& fifo, std::chrono::seconds limit)
    {
        if (recorder.WaitFinished(limit))
            return true;
        std::signal(SIGPIPE, SIG_IGN);
        char drain[4096];
        for (int round = 0; round < 100 && !recorder.WaitFinished(0s); ++round) {
            const int partner = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            std::this_thread::sleep_for(200ms);
            while (partner >= 0 && ::read(partner, drain, sizeof drain) > 0) {
            }
            if (partner >= 0)
                ::close(partner);
        }
        return false;
    }

    bool HasEvent(const std::string& what) const
    {
        const std::vector<std::string> events = recorder.Sequence();
        return std::find(events.begin(), events.end(), what) != events.end();
    }

    CTestDir work;
    RunRequest request;
    CRecorder recorder;
    std::string m_marker;
};

TEST_F(RunTest, GoodRunFollowsTheStepsInOrder)
{
    const RunOutcome outcome = Run("ok");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed) << outcome.message;
    const std::vector<std::string> expected{"show", "disable", "enable", "result", "hide", "finished"};
    EXPECT_EQ(recorder.Sequence(), expected);
    EXPECT_EQ(ReadFile(work / "cell.FIG"), "0\t0.000000e+00\t4.000000e+00\t\n1\t600.000000e+00\t4.000000e+00\t\n"
                                           "2\t1200.000000e+00\t4.000000e+00\t\n");
    EXPECT_EQ(recorder.Series().Size(), 3u);
    EXPECT_FLOAT_EQ(recorder.Series().hours[2], 1200.0f / 3600.0f);
    ExpectCleanedUp();
}

// Given the analysis values, the run hands the window the result with its
// figures worked out, so that the window does not read a long run's file.
TEST_F(RunTest, ARunWithItsValuesHandsOverTheFiguresOfItsResult)
{
    AnalysisSettings settings;
    settings.constantCurrent = 2.0;
    request.settings = settings;
    const RunOutcome outcome = Run("ok");
    ASSERT_EQ(outcome.kind, RunOutcome::Kind::Completed) << outcome.message;
    const CResultSeries& series = recorder.Series();
    ASSERT_NE(series.summary, nullptr);
    const CResultSummary expected = Summarize(series, settings, request.minimumVoltage);
    EXPECT_EQ(series.summary->runtimeHours, expected.runtimeHours);
    ASSERT_TRUE(series.summary->chargeAh.has_value());
    EXPECT_DOUBLE_EQ(*series.summary->chargeAh, *expected.chargeAh);
    EXPECT_DOUBLE_EQ(series.summary->meanVolts, 4.0);
}

TEST_F(RunTest, BatchFileExecsTheSimulatorIntoTheListing)
{
    EXPECT_EQ(BatchLine("ngspice"), "set -C; exec ngspice -n -b Analyz.cir > 'tmp0x1x0.$$$'");
    EXPECT_EQ(BatchLine("/opt/my spice/ngspice"), "set -C; exec '/opt/my spice/ngspice' -n -b Analyz.cir > 'tmp0x1x0.$$$'");
}

TEST_F(RunTest, WindowComesBackWhenASimulatorOfThreeSecondsEnds)
{
    setenv("BATTSIM_FAKE_SLEEP", "3", 1);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    CSimulationRun run(request, recorder, CRunLock());
    run.Start();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(FileExists(request.circuitTempPath)) << "the copies must live while the simulator starts";
    ASSERT_TRUE(recorder.WaitFinished(30s));
    run.Join();
    EXPECT_GE(recorder.At("enable"), 2900ms);
    EXPECT_LT(recorder.At("enable"), 8s);
    EXPECT_EQ(recorder.Outcome().kind, RunOutcome::Kind::Completed);
    ExpectCleanedUp();
}

TEST_F(RunTest, HangingSimulatorGetsTheWindowBackAfterTheStartWindowAndStops)
{
    request.startWindow = 1500ms;
    setenv("BATTSIM_FAKE_MODE", "hang", 1);
    CSimulationRun run(request, recorder, CRunLock());
    run.Start();
    ASSERT_TRUE(recorder.WaitFor("enable", 10s));
    EXPECT_GE(recorder.At("enable"), 1400ms);
    EXPECT_FALSE(FileExists(request.circuitTempPath));
    EXPECT_GE(ProcessesWithMarker(m_marker), 1);
    const auto stopAt = Clock::now();
    run.Stop();
    ASSERT_TRUE(recorder.WaitFinished(10s));
    EXPECT_LT(Clock::now() - stopAt, 1s);
    run.Join();
    EXPECT_EQ(recorder.Outcome().kind, RunOutcome::Kind::Stopped);
    EXPECT_EQ(recorder.Outcome().message, "Simulation stopped.");
    ExpectCleanedUp();
}

TEST_F(RunTest, DestroyingARunUnderWayGivesItUpAtOnce)
{
    // A long listing is already there when the window goes: it is neither
    // filtered nor read, and the old result stays as it was.
    WriteFile(work / "cell.FIG", kEarlierResult);
    setenv("BATTSIM_FAKE_MODE", "bighang", 1);
    Clock::time_point destroyed;
    {
        CSimulationRun run(request, recorder, CRunLock());
        run.Start();
        ASSERT_TRUE(WaitUntilFileSize(request.RunDirectory() + "/" + kListingName, 5 << 20, 20s));
        destroyed = Clock::now();
    }
    EXPECT_LT(Clock::now() - destroyed, 1s);
    EXPECT_TRUE(NoProcessLeft(m_marker));
    EXPECT_EQ(ReadFile(work / "cell.FIG"), kEarlierResult);
    EXPECT_EQ(recorder.Series().Size(), 0u);
    EXPECT_EQ(recorder.Outcome().kind, RunOutcome::Kind::Stopped);
    ExpectCleanedUp();
}

TEST_F(RunTest, PlantedLinksAtTheWorkFileNamesAreNotWrittenThrough)
{
    WriteFile(work / "victim", "precious");
    std::filesystem::create_symlink(work / "victim", work / kListingName);
    std::filesystem::create_symlink(work / "victim", work / kBatchName);
    const RunOutcome outcome = Run("ok");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed) << outcome.message;
    EXPECT_EQ(ReadFile(work / "victim"), "precious");
    EXPECT_EQ(recorder.Series().Size(), 3u);
    ExpectCleanedUp();
}

struct FailureCase
{
    const char* mode;
    const char* simulator; // nullptr: the fake
    std::vector<std::string> phrases;
    std::size_t points;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.mode << " " << (c.simulator ? c.simulator : "fake");
}

class RunFailure : public RunTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(RunFailure, TellsWhatHappenedAndCleansUp)
{
    const FailureCase& c = GetParam();
    if (c.simulator)
        request.simulator = c.simulator;
    if (request.simulator == "not-executable") {
        // A real program without its execute bits.
        std::filesystem::copy_file("/bin/true", work / "noexec");
        chmod((work / "noexec").c_str(), 0644);
        request.simulator = work / "noexec";
    }
    const RunOutcome outcome = Run(c.mode);
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    for (const std::string& phrase : c.phrases)
        EXPECT_NE(outcome.message.find(phrase), std::string::npos) << outcome.message;
    EXPECT_EQ(recorder.Series().Size(), c.points);
    EXPECT_EQ(recorder.Sequence().back(), "finished");
    ExpectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(
    Simulators, RunFailure,
    ::testing::Values(
        FailureCase{"fail", nullptr, {"exit code 1", "unknown subckt"}, 0},
        FailureCase{"ok", "/nonexistent/ngspice", {"could not be found", "not found"}, 0},
        FailureCase{"ok", "not-executable", {"could not be run", "Permission denied"}, 0},
        FailureCase{"segv", nullptr, {"signal 11", "2 points"}, 2},
        FailureCase{"garbage", nullptr, {"produced no data"}, 0},
        FailureCase{"early", nullptr, {"exit code 1", "Timestep too small", "4 points"}, 4},
        FailureCase{"incomplete", nullptr, {"incomplete", "no row count"}, 2}),
    [](const auto& info) { return std::string(info.param.mode) + std::to_string(info.index); });

// Voltages that are not numbers make a failed run that names the simulated
// time where they began; the earlier result stays, in the file and on the
// graph.
class RunNonFinite : public RunTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(RunNonFinite, FailsFromTheTimeTheyBeganAndKeepsTheEarlierResult)
{
    WriteFile(work / "cell.FIG", kEarlierResult);
    setenv("BATTSIM_FAKE_VALUE", GetParam(), 1);
    const RunOutcome outcome = Run("nonfinite");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(outcome.message.find("not numbers"), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("time 1200 s"), std::string::npos) << outcome.message;
    EXPECT_EQ(ReadFile(work / "cell.FIG"), kEarlierResult);
    EXPECT_FALSE(HasEvent("result"));
    EXPECT_EQ(FolderEntries(work.Path()), (std::vector<std::string>{"cell.FIG", "tmp"}));
    ExpectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(Values, RunNonFinite, ::testing::Values("nan", "inf", "-inf", "-nan", "INF"),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RunTest, AFloodOnStandardErrorIsKeptSmall)
{
    const RunOutcome outcome = Run("errflood");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed) << outcome.message.substr(0, 200);
    EXPECT_EQ(recorder.Series().Size(), 1u);
}

TEST_F(RunTest, AListingBeyondTheLimitStopsTheRun)
{
    request.limits.outputBytes = 4 << 20;
    const RunOutcome outcome = Run("outflood");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(outcome.message.find("The simulator wrote a file larger than the output limit of 4 MiB, so the run was "
                                   "ended. To allow more, raise it under Analysis > Run limits."),
              std::string::npos)
        << outcome.message;
    ExpectCleanedUp();
}

TEST_F(RunTest, AShellThatCannotStartIsAStartFailure)
{
    request.shell = work / "no-shell";
    const RunOutcome outcome = Run("ok");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::StartFailed);
    EXPECT_EQ(outcome.message, "CreateProcess failed.");
    const std::vector<std::string> expected{"show", "disable", "enable", "hide", "finished"};
    EXPECT_EQ(recorder.Sequence(), expected);
    EXPECT_FALSE(FileExists(request.circuitTempPath));
    EXPECT_FALSE(FileExists(request.paramTempPath));
    // The netlist and the batch file stay for the next run to overwrite;
    // the private run folder goes.
    EXPECT_TRUE(FileExists(work / kBatchName));
    EXPECT_FALSE(std::filesystem::exists(request.RunDirectory()));
}

TEST_F(RunTest, BatchFileThatCannotBeWrittenEndsTheRunCleanly)
{
    request.workDirectory = work / "missing-folder";
    const RunOutcome outcome = Run("ok");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(outcome.message.find("batch file"), std::string::npos);
    EXPECT_FALSE(FileExists(request.circuitTempPath));
}

TEST_F(RunTest, ADiskThatFillsDuringTheRunIsReported)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    CTinyMount disk(work / "disk", 256);
    ASSERT_TRUE(disk.Mounted());
    request.workDirectory = work / "disk";
    WriteFile(work / (std::string("disk/") + kNetlistName), "netlist");
    const RunOutcome outcome = Run("big");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(outcome.message.find("No space left on device"), std::string::npos) << outcome.message;
    for (const char* name : {kNetlistName, kBatchName, kListingName})
        EXPECT_FALSE(FileExists(work / (std::string("disk/") + name))) << name;
}

// ngspice writes nothing when its listing meets a full disk; the run must
// not pass that off as a short listing.
TEST_F(RunTest, ADiskThatFillsSilentlyIsNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    CTinyMount disk(work / "disk", 256);
    ASSERT_TRUE(disk.Mounted());
    // The listing is written in the run folder, beside the plain copies.
    request.circuitTempPath = work / "disk/~~~00~~11.tmp";
    request.paramTempPath = work / "disk/~~~00~~12.tmp";
    WriteFile(request.circuitTempPath, "circuit");
    WriteFile(request.paramTempPath, "params");
    const RunOutcome outcome = Run("quietbig");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(outcome.message.find("The disk holding " + request.RunDirectory() + " is full"), std::string::npos)
        << outcome.message;
    EXPECT_EQ(outcome.message.find("incomplete"), std::string::npos) << outcome.message;
}

// What ngspice says when a profile goes back in time: the warning of each
// source over and over, then the cause, then its progress line.
TEST_F(RunTest, TheSimulatorsWordsStartWithTheCauseAndRepeatNothing)
{
    const RunOutcome outcome = Run("cutearly");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    const std::string& text = outcome.message;
    const std::size_t said = text.find("The simulator said:\nPanic: breakpoint in the past - HELP!\n"
                                       "doAnalyses: impossible error - can't occur\nrun simulation(s) aborted\n"
                                       "Warning : current source iin2 has non-increasing PWL time points.");
    EXPECT_NE(said, std::string::npos) << text;
    EXPECT_EQ(text.find("non-increasing"), text.rfind("non-increasing")) << text;
    EXPECT_EQ(text.find("Reference value"), std::string::npos) << text;
    EXPECT_EQ(recorder.Series().Size(), 3u);
}

struct WordsCase
{
    const char* label;
    std::string errorText;
    std::size_t count;
    std::string words;
};

class SimulatorWordsCase : public ::testing::TestWithParam<WordsCase>
{
};

TEST_P(SimulatorWordsCase, QuoteWhatExplainsTheFailure)
{
    const WordsCase& c = GetParam();
    EXPECT_EQ(SimulatorWords(c.errorText, c.count), c.words);
}

INSTANTIATE_TEST_SUITE_P(
    Run, SimulatorWordsCase,
    ::testing::Values(
        WordsCase{"empty", "", 8, ""},
        WordsCase{"progressOnly", " Reference value :  1.23343e+04\r Reference value :  1.5e+04\r", 8, ""},
        WordsCase{"errorsBeforeWarnings", "Warning : a\nError: b\nWarning : a\n\nError: c\n", 8,
                  "Error: b\nError: c\nWarning : a"},
        WordsCase{"progressBeforeAnError", " Reference value :  2.0e+02\rError: no convergence\n", 8,
                  "Error: no convergence"},
        WordsCase{"theFirstLinesAreKept", "e1\ne2\ne3\ne4\n", 2, "e1\ne2\n(2 more lines)"},
        WordsCase{"aLongLineIsCut", std::string(400, 'x') + "\n", 8, std::string(300, 'x') + "..."},
        // ngspice-39's standard error for ".param a = {1+}" and "V1 1 0 DC {a}":
        // the netlist line numbers before each message go, the messages stay.
        WordsCase{"netlistLineNumbersGo",
                  "Netlist line no. 2:\n Expression err: 1+\nNetlist line no. 2:\n Formula() error.\n"
                  "      |.param a={1+}| : |a|=|1+|\nNetlist line no. 3:\nUndefined parameter [a]\n"
                  "Netlist line no. 3:\nCannot compute substitute\n\nERROR: fatal error in ngspice, exit(1)\n",
                  8,
                  " Expression err: 1+\n Formula() error.\n      |.param a={1+}| : |a|=|1+|\n"
                  "Undefined parameter [a]\nCannot compute substitute\nERROR: fatal error in ngspice, exit(1)"},
        // Its other locators, as its format strings write them.
        WordsCase{"internalLineNumbersGo",
                  "Netlist line no. 14, new internal line no. 31:\nError: unknown subckt: x1 1 0 nosuch\n"
                  "Error in netlist line no. 14\n", 8, "Error: unknown subckt: x1 1 0 nosuch"},
        // A line number with words after it is a message of its own.
        WordsCase{"aLineNumberWithItsMessageStays",
                  "Error on line 4 or its substitute:\n  b1 2 0 v= v(1) * (\n"
                  "Netlist line no. 4: missing value\n", 8,
                  "Error on line 4 or its substitute:\n  b1 2 0 v= v(1) * (\nNetlist line no. 4: missing value"}),
    [](const auto& info) { return std::string(info.param.label); });

struct PiecesCase
{
    const char* label;
    std::string text;
    std::vector<std::string> pieces;
};

class LinePiecesCase : public ::testing::TestWithParam<PiecesCase>
{
};

// The model check names lines by their index here, so empty lines count;
// progress rewritten with carriage returns comes apart.
TEST_P(LinePiecesCase, SplitAtLineEndsAndCarriageReturns)
{
    const PiecesCase& c = GetParam();
    EXPECT_EQ(LinePieces(c.text), c.pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Run, LinePiecesCase,
    ::testing::Values(PiecesCase{"empty", "", {}},
                      PiecesCase{"lastLineWithoutEnd", "a\nb", {"a", "b"}},
                      PiecesCase{"emptyLinesStay", "a\n\nb\n", {"a", "", "b"}},
                      PiecesCase{"returnsSplit", "p1\rp2\rdone\n", {"p1", "p2", "done"}},
                      PiecesCase{"trailingReturnGivesNoPiece", "p1\r\nnext\n", {"p1", "next"}},
                      PiecesCase{"emptyPieceBetweenReturns", "a\r\rb\n", {"a", "", "b"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(RunTest, OutputThatCannotBeWrittenIsReported)
{
    request.outputPath = work / "no/such/folder/cell.FIG";
    const RunOutcome outcome = Run("ok");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(outcome.message.find("cell.FIG"), std::string::npos) << outcome.message;
    ExpectCleanedUp();
}

// Another user who can write to the working folder renames a netlist of
// their own over "Analyz.cir" after battsim wrote it: the simulator still
// runs the text battsim wrote.
TEST_F(RunTest, ANetlistSwappedIntoTheWorkingFolderIsNotRun)
{
    request.netlistText = "* battsim's netlist\n.end\n";
    WriteFile(work / kNetlistName, request.netlistText);
    WriteFile(work / "theirs.cir", "* someone else's netlist\n.end\n");
    std::filesystem::rename(work / "theirs.cir", work / kNetlistName);
    setenv("BATTSIM_FAKE_NETLIST", request.netlistText.substr(0, request.netlistText.size() - 1).c_str(), 1);
    const RunOutcome outcome = Run("netlist");
    unsetenv("BATTSIM_FAKE_NETLIST");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed) << outcome.message;
    EXPECT_EQ(recorder.Series().Size(), 3u);
    ExpectCleanedUp();
}

// PATH with an entry that names no absolute folder: a program called
// ngspice in the folder the run happens in must not be the one that runs.
class PlantedSimulator : public RunTest, public ::testing::WithParamInterface<std::pair<const char*, const char*>>
{
protected:
    void TearDown() override
    {
        setenv("PATH", m_oldPath.c_str(), 1);
        RunTest::TearDown();
    }
    const std::string m_oldPath = std::getenv("PATH");
};

TEST_P(PlantedSimulator, IsNotRunThroughARelativePathEntry)
{
    const auto [pathBefore, plantedIn] = GetParam();
    std::filesystem::create_directories(work / plantedIn);
    const std::string planted = work / (std::string(plantedIn) + "/ngspice");
    WriteFile(planted, "#!/bin/sh\ntouch '" + work / "planted-ran" + "'\nprintf '0 0 4\\n1 1 4\\n'\n");
    chmod(planted.c_str(), 0755);
    request.simulator = "ngspice";
    setenv("PATH", (std::string(pathBefore) + ":" BATTSIM_FAKES_DIR ":/usr/bin:/bin").c_str(), 1);
    const RunOutcome outcome = Run("ok");
    EXPECT_FALSE(FileExists(work / "planted-ran"));
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed) << outcome.message;
    EXPECT_EQ(recorder.Series().Size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(PathEntries, PlantedSimulator,
                         ::testing::Values(std::pair{"", "."}, std::pair{".", "."}, std::pair{"bin", "bin"}),
                         [](const auto& info) { return std::string("entry") + std::to_string(info.index); });

TEST_F(RunTest, AMissingSimulatorIsReportedWithTheFoldersSearched)
{
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", "/nowhere/first::relative:/nowhere/second/", 1);
    request.simulator = "ngspice";
    const RunOutcome outcome = Run("ok");
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    for (const char* phrase : {"ngspice could not be found", "/nowhere/first and /nowhere/second", "\"relative\""})
        EXPECT_NE(outcome.message.find(phrase), std::string::npos) << outcome.message;
    ExpectCleanedUp();
}

struct SandboxCase
{
    const char* sandbox;
    std::vector<std::string> phrases;
};

class SandboxUnavailable : public RunTest, public ::testing::WithParamInterface<SandboxCase>
{
};

// Without a working sandbox the simulator does not run at all.
TEST_P(SandboxUnavailable, IsReportedAndNothingRuns)
{
    request.sandbox = GetParam().sandbox;
    setenv("BATTSIM_FAKE_NETLIST", "never", 1);
    const RunOutcome outcome = Run("ok");
    unsetenv("BATTSIM_FAKE_NETLIST");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    for (const std::string& phrase : GetParam().phrases)
        EXPECT_NE(outcome.message.find(phrase), std::string::npos) << outcome.message;
    EXPECT_EQ(outcome.message.find(".."), std::string::npos) << outcome.message;
    EXPECT_FALSE(FileExists(work / "cell.FIG"));
    EXPECT_EQ(recorder.Series().Size(), 0u);
    ExpectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(
    Sandboxes, SandboxUnavailable,
    ::testing::Values(SandboxCase{"/nonexistent/bwrap", {"sandbox", "could not be found", "bubblewrap"}},
                      SandboxCase{BATTSIM_FAKES_DIR "/broken-sandbox/bwrap",
                                  {"could not be started in its sandbox", "No permissions to creating new namespace"}}),
    [](const auto& info) { return info.index == 0 ? std::string("missing") : std::string("no_namespaces"); });

// A listener on this machine's loopback that notes any connection made to it.
class CLoopbackListener final
{
public:
    CLoopbackListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(m_fd, 4) == 0
            && getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~CLoopbackListener() { close(m_fd); }
    int Port() const { return m_port; }
    bool Connected() const
    {
        const int peer = accept(m_fd, nullptr, nullptr);
        if (peer >= 0)
            close(peer);
        return peer >= 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

std::string Base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned value = 0;
        for (std::size_t k = 0; k < 3; ++k)
            value = value << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? digits[(value >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

// A model that gets a command through to the real ngspice (a .control
// block with shell, the run driven directly): the command runs, but in the
// sandbox it can write nothing outside its run folder and reach no network.
TEST_F(RunTest, ACommandThatGetsThroughIsHeldInTheSandbox)
{
    if (std::system("command -v ngspice > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ngspice";
    CLoopbackListener listener;
    ASSERT_GT(listener.Port(), 0);
    const std::string outside[] = {work / "escaped", work / "tmp/escaped", "/tmp/battsim-escaped-" + m_marker};
    std::string script;
    int line = 10;
    for (const std::string& path : outside) {
        script += "touch '" + path + "' && echo " + std::to_string(line) + " wrote || echo " + std::to_string(line)
            + " refused\n";
        ++line;
    }
    script += "python3 -c 'import socket; socket.create_connection((\"127.0.0.1\", " + std::to_string(listener.Port())
        + "), 3)' 2>/dev/null && echo 20 connected || echo 20 refused\n";
    request.simulator = "ngspice";
    // The script says what it could do on standard error, which the failed
    // run's message quotes (the netlist has no analysis, so ngspice ends
    // with 1); the redirection is inside the script because ngspice takes
    // one on its own command line for itself.
    script = "exec 1>&2\necho 9 ran\n" + script;
    request.netlistText = "attack\n.control\nshell echo " + Base64(script) + " | base64 -d | sh\n"
                          ".endc\nv1 aa 0 1\nr1 aa 0 1\n.end\n";
    const RunOutcome outcome = Run("ok");
    const std::string& said = outcome.message;
    ASSERT_NE(said.find("9 ran"), std::string::npos) << "the command did not run:\n" << said;
    // Writes may seem to work inside (onto the sandbox's own empty /tmp);
    // what counts is that nothing reached the host's files.
    EXPECT_NE(said.find("20 refused"), std::string::npos) << said;
    EXPECT_FALSE(listener.Connected());
    for (const std::string& path : outside) {
        EXPECT_FALSE(FileExists(path)) << path;
        ::unlink(path.c_str());
    }
}

// battsim killed mid-run (SIGKILL: it cannot clean up): the simulator,
// which writes nothing that would fail on the broken pipe, goes with it.
TEST_F(RunTest, TheSimulatorDoesNotOutliveAKilledBattsim)
{
    setenv("BATTSIM_FAKE_MODE", "hang", 1);
    const pid_t battsim = fork();
    ASSERT_GE(battsim, 0);
    if (battsim == 0) {
        CRecorder observer;
        CSimulationRun run(request, observer, CRunLock());
        run.Start();
        for (;;)
            pause();
    }
    // The shell and its sleep, and on the way to them the sandbox's two
    // processes: all four are up once the simulator has started. While the
    // sandbox starts, processes come and go (a fork before its exec, an
    // environment that cannot be read mid-exec), so four must be seen on
    // several reads in a row.
    const auto deadline = Clock::now() + 10s;
    int readsWithAllFour = 0;
    while (readsWithAllFour < 5 && Clock::now() < deadline) {
        readsWithAllFour = ProcessesWithMarker(m_marker) >= 4 ? readsWithAllFour + 1 : 0;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(readsWithAllFour, 5) << "the simulator did not start";
    kill(battsim, SIGKILL);
    int status = 0;
    waitpid(battsim, &status, 0);
    EXPECT_TRUE(NoProcessLeft(m_marker));
}

// A command in the sandbox cannot read a file outside it; a link it puts in
// the listing's place must not have battsim read the file for it.
TEST_F(RunTest, ALinkInTheListingsPlaceIsNotFollowed)
{
    WriteFile(work / "secret", "1 2 3 the user's secret\n");
    setenv("BATTSIM_FAKE_SECRET", (work / "secret").c_str(), 1);
    const RunOutcome outcome = Run("swaplisting");
    unsetenv("BATTSIM_FAKE_SECRET");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(outcome.message.find("not a file"), std::string::npos) << outcome.message;
    EXPECT_EQ(ReadFile(work / "cell.FIG").find("secret"), std::string::npos);
    EXPECT_EQ(ReadFile(work / "secret"), "1 2 3 the user's secret\n");
    ExpectCleanedUp();
}

// The output file of the fake simulator's good run.
const std::string kThreePoints = "0\t0.000000e+00\t4.000000e+00\t\n1\t600.000000e+00\t4.000000e+00\t\n"
                                 "2\t1200.000000e+00\t4.000000e+00\t\n";

// A run that ends without a complete result leaves the earlier output file
// exactly as it was, and hands the graph only points that came.
struct KeptCase
{
    const char* mode;
    std::size_t points;
};

void PrintTo(const KeptCase& c, std::ostream* out)
{
    *out << c.mode;
}

class RunKeepsEarlierResult : public RunTest, public ::testing::WithParamInterface<KeptCase>
{
};

TEST_P(RunKeepsEarlierResult, OutputFileStaysAsItWas)
{
    const std::string earlier = "0\t0.000000e+00\t4.100000e+00\t\n1\t6.000000e+02\t4.000000e+00\t\n";
    WriteFile(work / "cell.FIG", earlier);
    const RunOutcome outcome = Run(GetParam().mode);
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed) << outcome.message;
    EXPECT_EQ(ReadFile(work / "cell.FIG"), earlier);
    EXPECT_EQ(recorder.Series().Size(), GetParam().points);
    EXPECT_EQ(HasEvent("result"), GetParam().points > 0);
    EXPECT_EQ(FolderEntries(work.Path()), (std::vector<std::string>{"cell.FIG", "tmp"}));
    ExpectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(Failures, RunKeepsEarlierResult,
                         ::testing::Values(KeptCase{"fail", 0}, KeptCase{"garbage", 0}, KeptCase{"early", 4},
                                           KeptCase{"segv", 2}, KeptCase{"incomplete", 2}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(RunTest, StoppingARunKeepsTheEarlierResult)
{
    WriteFile(work / "cell.FIG", kEarlierResult);
    setenv("BATTSIM_FAKE_MODE", "bighang", 1);
    CSimulationRun run(request, recorder, CRunLock());
    run.Start();
    ASSERT_TRUE(WaitUntilFileSize(request.RunDirectory() + "/" + kListingName, 1 << 20, 20s));
    run.Stop();
    ASSERT_TRUE(recorder.WaitFinished(20s));
    run.Join();
    EXPECT_EQ(recorder.Outcome().kind, RunOutcome::Kind::Stopped);
    // The listing of a stopped run is not read at all: Stop takes effect at once.
    EXPECT_FALSE(HasEvent("result"));
    EXPECT_EQ(ReadFile(work / "cell.FIG"), kEarlierResult);
    EXPECT_EQ(FolderEntries(work.Path()), (std::vector<std::string>{"cell.FIG", "tmp"}));
    ExpectCleanedUp();
}

TEST_F(RunTest, ACompleteResultReplacesTheEarlierOneAndKeepsItsPermissions)
{
    std::string large;
    while (large.size() < 100000)
        large += "5\t3.000000e+03\t3.900000e+00\t\n";
    WriteFile(work / "cell.FIG", large);
    ASSERT_EQ(::chmod((work / "cell.FIG").c_str(), 0640), 0);
    const RunOutcome outcome = Run("ok");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed) << outcome.message;
    EXPECT_EQ(ReadFile(work / "cell.FIG"), kThreePoints);
    struct stat info {};
    ASSERT_EQ(::stat((work / "cell.FIG").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderEntries(work.Path()), (std::vector<std::string>{"cell.FIG", "tmp"}));
}

// OUTPUT_FILE of a catalogue from someone else may name any file the user
// can write: one that holds no result is not replaced unless the user
// agreed; an earlier result, an empty file or no file is, without asking.
TEST_F(RunTest, AnOutputFileOfOtherContentIsReplacedOnlyWhenAgreed)
{
    WriteFile(work / "cell.FIG", "important notes\n");
    EXPECT_EQ(OutputHoldingOtherContent(request), work / "cell.FIG");
    std::string message;
    EXPECT_FALSE(CheckRunOutput(request, &message));
    EXPECT_NE(message.find("holds something other than a result"), std::string::npos) << message;
    const RunOutcome refused = Run("ok");
    EXPECT_NE(refused.kind, RunOutcome::Kind::Completed);
    EXPECT_EQ(ReadFile(work / "cell.FIG"), "important notes\n");

    request.replaceOtherContent = true;
    EXPECT_TRUE(CheckRunOutput(request, &message)) << message;
    const RunOutcome agreed = Run("ok");
    EXPECT_EQ(agreed.kind, RunOutcome::Kind::Completed) << agreed.message;
    EXPECT_EQ(ReadFile(work / "cell.FIG"), kThreePoints);

    request.replaceOtherContent = false;
    for (const std::string& before : {kEarlierResult, std::string()}) {
        WriteFile(work / "cell.FIG", before);
        EXPECT_EQ(OutputHoldingOtherContent(request), "");
        EXPECT_TRUE(CheckRunOutput(request, &message)) << message;
    }
    std::filesystem::remove(work / "cell.FIG");
    EXPECT_EQ(OutputHoldingOtherContent(request), "");
}

// The user's own link is followed: the file it leads to is replaced, beside
// itself, and the link stays a link.
TEST_F(RunTest, TheUsersOwnLinkLeadsTheResultToItsTarget)
{
    std::filesystem::create_directory(work / "results");
    WriteFile(work / "results/real.FIG", kEarlierResult);
    std::filesystem::create_symlink("results/real.FIG", work / "cell.FIG");
    const RunOutcome outcome = Run("ok");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Completed) << outcome.message;
    EXPECT_TRUE(std::filesystem::is_symlink(work / "cell.FIG"));
    EXPECT_EQ(ReadFile(work / "results/real.FIG"), kThreePoints);
    EXPECT_EQ(FolderEntries(work / "results"), std::vector<std::string>{"real.FIG"});
}

TEST_F(RunTest, ADiskThatFillsKeepsTheEarlierResult)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    CTinyMount disk(work / "disk", 256);
    ASSERT_TRUE(disk.Mounted());
    const std::string earlier(100000, '7');
    WriteFile(work / "disk/cell.FIG", earlier);
    request.outputPath = work / "disk/cell.FIG";
    const RunOutcome outcome = Run("big");
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(outcome.message.find("No space left on device"), std::string::npos) << outcome.message;
    EXPECT_EQ(ReadFile(work / "disk/cell.FIG"), earlier);
    EXPECT_EQ(FolderEntries(work / "disk"), std::vector<std::string>{"cell.FIG"});
    EXPECT_FALSE(HasEvent("result"));
    ExpectCleanedUp();
}

// An output file that would replace one of the run's inputs, or that the
// run may not write, is refused before anything runs, with the file named
// and the reason; the input stays as it was.
struct Attack
{
    const char* label;
    std::string output;  // the model's output file, relative to the work folder
    std::string victim;  // the file that must stay as it was ("" for none)
    std::string phrase;  // the reason in the message
};

void PrintTo(const Attack& c, std::ostream* out)
{
    *out << c.label << " (" << c.output << ")";
}

class RunRefusesOutput : public RunTest, public ::testing::WithParamInterface<Attack>
{
protected:
    void SetUp() override
    {
        RunTest::SetUp();
        WriteFile(work / "models.md", "[Models]\nCount=1\n");
        WriteFile(work / "LIPO850.CIR", "scrambled circuit");
        WriteFile(work / "LIPO850.PAR", "scrambled parameters");
        request.inputs = {{"./models.md", "the model list"},
                          {"LIPO850.CIR", "the model's circuit file"},
                          {work / "LIPO850.PAR", "the model's parameter file"}};
        ASSERT_EQ(::link((work / "LIPO850.CIR").c_str(), (work / "hardlink.FIG").c_str()), 0);
        std::filesystem::create_symlink("models.md", work / "own-link.FIG");
        WriteFile(work / "other-user.txt", "another user's file");
        std::filesystem::create_symlink(work / "other-user.txt", work / "planted.FIG");
        ::lchown((work / "planted.FIG").c_str(), 65534, 65534);
        ::mkfifo((work / "fifo.FIG").c_str(), 0600);
        std::filesystem::create_directory(work / "folder.FIG");
    }
};

TEST_P(RunRefusesOutput, BeforeAnythingRuns)
{
    const Attack& attack = GetParam();
    if (attack.output == "planted.FIG" && geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link of another user";
    request.outputPath = attack.output;
    const std::string before = attack.victim.empty() ? std::string() : ReadFile(work / attack.victim);

    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    CSimulationRun run(request, recorder, CRunLock());
    run.Start();
    EXPECT_TRUE(FinishedWithoutWaitingOn(work / "fifo.FIG", 10s));
    run.Join();

    const RunOutcome outcome = recorder.Outcome();
    EXPECT_EQ(outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(outcome.message.find("The output file " + attack.output + " cannot be used"), std::string::npos)
        << outcome.message;
    EXPECT_NE(outcome.message.find(attack.phrase), std::string::npos) << outcome.message;
    EXPECT_EQ(recorder.Sequence(), (std::vector<std::string>{"show", "hide", "finished"})) << "nothing may run";
    if (!attack.victim.empty()) {
        EXPECT_EQ(ReadFile(work / attack.victim), before);
    }
    ExpectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RunRefusesOutput,
    ::testing::Values(Attack{"catalogue", "models.md", "models.md", "it is the model list"},
                      Attack{"catalogue_by_another_name", "tmp/../models.md", "models.md", "it is the model list"},
                      Attack{"catalogue_through_own_link", "own-link.FIG", "models.md", "it is the model list"},
                      Attack{"circuit_file", "LIPO850.CIR", "LIPO850.CIR", "it is the model's circuit file"},
                      Attack{"circuit_file_hard_link", "hardlink.FIG", "LIPO850.CIR", "it is the model's circuit file"},
                      Attack{"parameter_file", "LIPO850.PAR", "LIPO850.PAR", "it is the model's parameter file"},
                      Attack{"netlist", "Analyz.cir", "", "a work file of the run (the netlist)"},
                      Attack{"batch_file", "spice0_0.bat", "", "a work file of the run (the batch file)"},
                      Attack{"listing", "tmp0x1x0.$$$", "", "it is the simulator's listing"},
                      Attack{"unscrambled_copy", "tmp/~~~00~~11.tmp", "", "the model's unscrambled circuit file"},
                      Attack{"foreign_link", "planted.FIG", "other-user.txt", "belongs to another user (uid 65534)"},
                      Attack{"fifo", "fifo.FIG", "", "it is a FIFO"},
                      Attack{"folder", "folder.FIG", "", "it is a folder"},
                      Attack{"device", "/dev/null", "", "it is a device"}),
    [](const auto& info) { return std::string(info.param.label); });

// What the output file names may change while the simulator runs: the file
// is examined again when the result is written, and a FIFO put there then is
// refused without waiting on it.
TEST_F(RunTest, AFifoPutInPlaceDuringTheRunIsRefusedWithoutWaiting)
{
    WriteFile(work / "cell.FIG", kEarlierResult);
    setenv("BATTSIM_FAKE_SLEEP", "2", 1);
    setenv("BATTSIM_FAKE_MODE", "ok", 1);
    CSimulationRun run(request, recorder, CRunLock());
    run.Start();
    ASSERT_TRUE(recorder.WaitFor("disable", 10s));
    ::unlink((work / "cell.FIG").c_str());
    ASSERT_EQ(::mkfifo((work / "cell.FIG").c_str(), 0600), 0);
    EXPECT_TRUE(FinishedWithoutWaitingOn(work / "cell.FIG", 15s));
    run.Join();
    EXPECT_EQ(recorder.Outcome().kind, RunOutcome::Kind::Failed);
    EXPECT_NE(recorder.Outcome().message.find("it is a FIFO"), std::string::npos) << recorder.Outcome().message;
    EXPECT_FALSE(HasEvent("result"));
    ExpectCleanedUp();
}

} // namespace
