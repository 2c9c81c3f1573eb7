// The study engine with the real ngspice: each load against a circuit whose
// discharge is worked out by hand, a failing model among good ones, the
// command line's shards and merge, and the Li-ion sample against an
// integration of its equations written here.
#include "ChildProcess.h"
#include "ModelCatalog.h"
#include "Scrambler.h"
#include "StudyFiles.h"
#include "StudyPool.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace battsim;

namespace {

// The hand-checked cell: an EMF that falls by kSlope volts a second from
// kEmf0, behind a series resistor kRs. Its sense source Vi follows the
// catalogue's convention, and sw1 is the samples' switch.
constexpr double kEmf0 = 4.0;
constexpr double kSlope = 0.01;
constexpr double kRs = 0.1;
constexpr double kCutoff = 3.0;

const char* const kLinearCell =
    "* hand-checked cell\n"
    ".subckt battery pos neg\n"
    "Vi pint pos 0\n"
    "Rs pint x 0.1\n"
    "Bv x neg V = 4 - 0.01*time\n"
    ".ends battery\n";

const char* const kSwitch =
    "* switch\n"
    ".subckt sw1 a b cp cn\n"
    "Bsw a b I = v(a, b)*pow(10, -10 + 14*min(max(v(cp, cn), 0), 1))\n"
    ".ends sw1\n";

double Emf(double t)
{
    return kEmf0 - kSlope * t;
}

// Simpson's rule with n (even) intervals.
double Integral(const std::function<double(double)>& f, double a, double b, int n = 20000)
{
    const double h = (b - a) / n;
    double sum = f(a) + f(b);
    for (int k = 1; k < n; ++k)
        sum += f(a + k * h) * (k % 2 ? 4.0 : 2.0);
    return sum * h / 3.0;
}

void WriteScrambled(const std::string& path, std::string text)
{
    ScrambleBuffer(reinterpret_cast<unsigned char*>(text.data()), text.size());
    WriteFile(path, text);
}

class StudyEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(FindRunPrograms(&m_programs, &error)) << error;
        WriteScrambled(m_dir / "CELL.CIR", kLinearCell);
        WriteScrambled(m_dir / "SWITCH.CIR", kSwitch);
    }

    CBatteryModel Model(const std::string& circuitFile = "CELL.CIR") const
    {
        CBatteryModel model;
        model.m_strName = "hand";
        model.m_strModelFile = m_dir / circuitFile;
        model.m_strParamFile = m_dir / "SWITCH.CIR";
        model.m_dIrat = 1.0;
        model.m_dEmin = kCutoff;
        model.m_dEmax = kEmf0;
        return model;
    }

    static RunSettings Settings(LoadKind kind, double value, double seconds = 180.0)
    {
        RunSettings settings;
        settings.load = LoadSequence::Constant({kind, value}, seconds);
        settings.stepSeconds = 0.5;
        settings.cutoffVolts = kCutoff;
        return settings;
    }

    std::vector<RunReport> Run(const std::vector<PlannedRun>& runs, unsigned jobs = 2)
    {
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < runs.size(); ++i)
            which.push_back(i);
        std::vector<RunReport> reports;
        std::string error;
        EXPECT_TRUE(RunStudyPool(runs, which, jobs, m_programs, {}, &reports, &error)) << error;
        return reports;
    }

    CTestDir m_dir;
    RunPrograms m_programs;
};

// What the hand-checked cell delivers to each load until v(aa) = 3 V: the
// runtime, and the charge and energy worked out from the circuit. The
// current and power loads ramp in over the first second.
struct HandCase
{
    const char* name;
    LoadKind kind;
    double value;
    double runtime;      // s
    double chargeLow;    // A s: the charge lies between these (with the
                         // simulator's default relative tolerance, 1e-3, on either side)
    double chargeHigh;
    double energy;       // W s, or < 0 when only the charge is known
};

HandCase CurrentCase()
{
    // 1 A after a ramp i = t: v = E(t) - 0.1 i; 3.9 - 0.01 t = 3 at 90 s.
    const double runtime = (kEmf0 - kRs * 1.0 - kCutoff) / kSlope;
    const double charge = 0.5 + (runtime - 1.0);
    const double energy = Integral([](double t) { const double i = std::min(t, 1.0); return (Emf(t) - kRs * i) * i; },
                                   0.0, runtime);
    return {"ConstantCurrent", LoadKind::Current, 1.0, runtime, charge * 0.999, charge * 1.001, energy};
}

HandCase PowerCase()
{
    // 2 W ramped in: v i = min(t, 1) P with v = E - R i, so
    // i = (E - sqrt(E^2 - 4 R min(t,1) P)) / 2R; at 3 V, i = P/3.
    const double power = 2.0;
    const double runtime = (kEmf0 - kCutoff - kRs * power / kCutoff) / kSlope;
    const auto current = [power](double t) {
        const double e = Emf(t);
        return (e - std::sqrt(e * e - 4.0 * kRs * std::min(t, 1.0) * power)) / (2.0 * kRs);
    };
    const double charge = Integral(current, 0.0, runtime);
    return {"ConstantPower", LoadKind::Power, power, runtime, charge * 0.999, charge * 1.001,
            power * (runtime - 0.5)};
}

HandCase ResistanceCase()
{
    // 3 ohm through the switch (0.1 mohm once closed): v = E (3 + 1e-4) / (3.1 + 1e-4).
    // While the switch closes in the first second the current is somewhere
    // between none and the full one.
    const double load = 3.0 + 1e-4;
    const double runtime = (kEmf0 - kCutoff * (kRs + load) / load) / kSlope;
    const auto current = [load](double t) { return Emf(t) / (kRs + load); };
    return {"ConstantResistance", LoadKind::Resistance, 3.0, runtime,
            Integral(current, 1.0, runtime) * 0.999, Integral(current, 0.0, runtime) * 1.001, -1.0};
}

class HandCheckedLoadTest : public StudyEngineTest, public ::testing::WithParamInterface<HandCase> {};

TEST_P(HandCheckedLoadTest, RunsToTheCutoffWithTheWorkedOutRuntimeChargeAndEnergy)
{
    const HandCase& c = GetParam();
    const auto reports = Run({{Model(), Settings(c.kind, c.value)}});
    ASSERT_EQ(reports.size(), 1u);
    const RunReport& report = reports[0];
    ASSERT_EQ(report.figures.end, RunEnd::Cutoff) << report.failure;
    EXPECT_NEAR(report.figures.runtimeSeconds, c.runtime, 0.02);
    EXPECT_GE(report.figures.capacityAh * 3600.0, c.chargeLow);
    EXPECT_LE(report.figures.capacityAh * 3600.0, c.chargeHigh);
    if (c.energy >= 0.0) {
        EXPECT_NEAR(report.figures.energyWh * 3600.0, c.energy, c.energy * 1e-3);
    }
    // The run stops at the first point below the cut-off: nothing simulated
    // runs on to the duration.
    EXPECT_LT(report.series.time.back(), c.runtime + 1.0);
    EXPECT_LT(report.series.voltage.back(), kCutoff);
}

INSTANTIATE_TEST_SUITE_P(Loads, HandCheckedLoadTest, ::testing::Values(CurrentCase(), PowerCase(), ResistanceCase()),
                         [](const ::testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

TEST_F(StudyEngineTest, TheMeasuredCurrentIsTheCellsOwn)
{
    // 0.5 A stays above the cut-off for the whole minute: the run ends at
    // the duration and the sense source reads the load's current.
    const auto reports = Run({{Model(), Settings(LoadKind::Current, 0.5, 60.0)}});
    const RunReport& report = reports.at(0);
    ASSERT_EQ(report.figures.end, RunEnd::Duration) << report.failure;
    EXPECT_NEAR(report.figures.runtimeSeconds, 60.0, 1e-6);
    const RunSeries& s = report.series;
    for (std::size_t i = 0; i < s.Size(); ++i) {
        if (s.time[i] >= 1.0) {
            ASSERT_NEAR(s.current[i], 0.5, 1e-6) << "at " << s.time[i] << " s";
            ASSERT_NEAR(s.voltage[i], Emf(s.time[i]) - kRs * 0.5, 1e-5) << "at " << s.time[i] << " s";
        }
    }
    EXPECT_NEAR(report.figures.capacityAh * 3600.0, 0.5 * 59.5, 1e-3);
}

TEST_F(StudyEngineTest, AFailingModelEndsItsOwnRunAndTheOthersFinish)
{
    WriteScrambled(m_dir / "BROKEN.CIR", ".subckt battery pos neg\nxq pos neg nosuchcell\n.ends battery\n");
    WriteScrambled(m_dir / "SHELL.CIR", std::string(kLinearCell) + ".control\nshell touch /tmp/x\n.endc\n");
    const auto reports = Run({{Model(), Settings(LoadKind::Current, 1.0)},
                              {Model("BROKEN.CIR"), Settings(LoadKind::Current, 1.0)},
                              {Model("SHELL.CIR"), Settings(LoadKind::Current, 1.0)},
                              {Model(), Settings(LoadKind::Power, 2.0)}});
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].figures.end, RunEnd::Cutoff) << reports[0].failure;
    EXPECT_EQ(reports[3].figures.end, RunEnd::Cutoff) << reports[3].failure;
    EXPECT_EQ(reports[1].figures.end, RunEnd::Failed);
    // The simulator's own words.
    EXPECT_NE(reports[1].failure.find("unknown subckt"), std::string::npos) << reports[1].failure;
    EXPECT_EQ(EndText(reports[1]).rfind("failed: ", 0), 0u);
    // Refused before anything ran, naming the file.
    EXPECT_EQ(reports[2].figures.end, RunEnd::Failed);
    EXPECT_NE(reports[2].failure.find("SHELL.CIR"), std::string::npos) << reports[2].failure;
    EXPECT_TRUE(reports[2].series.time.empty());
}

TEST_F(StudyEngineTest, TheSimulatorRunsTheCheckedTextAndOnlyThat)
{
    // The cell as plain text beside the model, included by it; a model that
    // hides a command block behind carriage returns; one with its own
    // analysis card, which would run for ever.
    WriteFile(m_dir / "cell.lib", std::string(kLinearCell));
    WriteScrambled(m_dir / "INCLUDES.CIR", "* cell beside\r\n.include cell.lib\r\n");
    WriteScrambled(m_dir / "HIDDEN.CIR", std::string(kLinearCell) + ".con\rtrol\nquit 7\n.en\rdc\n");
    WriteScrambled(m_dir / "ANALYSIS.CIR", std::string(kLinearCell) + ".tran 1n 36 0 1n\n");
    const auto reports = Run({{Model("INCLUDES.CIR"), Settings(LoadKind::Current, 1.0)},
                              {Model("HIDDEN.CIR"), Settings(LoadKind::Current, 1.0)},
                              {Model("ANALYSIS.CIR"), Settings(LoadKind::Current, 1.0)}});
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].figures.end, RunEnd::Cutoff) << reports[0].failure;
    EXPECT_NEAR(reports[0].figures.runtimeSeconds, (kEmf0 - kRs * 1.0 - kCutoff) / kSlope, 0.02);
    const std::pair<const RunReport*, std::string> refused[] = {
        {&reports[1], "HIDDEN.CIR, line 7: \".control\" opens a block"},
        {&reports[2], "ANALYSIS.CIR, line 7: \".tran\" sets up an analysis"}};
    for (const auto& [report, expected] : refused) {
        EXPECT_EQ(report->figures.end, RunEnd::Failed);
        EXPECT_NE(report->failure.find(expected), std::string::npos) << report->failure;
        EXPECT_TRUE(report->series.time.empty());
    }
}

TEST_F(StudyEngineTest, ASimulatorThatGivesUpMidwayFailsTheRunWithItsWordsAndKeepsThePoints)
{
    // sqrt of a negative number from 30 s on: the simulator stops the
    // transient there, says why and still exits 0.
    std::string cell = kLinearCell;
    cell.replace(cell.find("4 - 0.01*time"), 13, "4 - 0.01*time + 0.01*sqrt(30 - time)");
    WriteScrambled(m_dir / "GIVESUP.CIR", cell);
    const auto reports = Run({{Model("GIVESUP.CIR"), Settings(LoadKind::Current, 1.0)}});
    const RunReport& report = reports.at(0);
    EXPECT_EQ(report.figures.end, RunEnd::Failed);
    EXPECT_NE(report.failure.find("out of range for sqrt"), std::string::npos) << report.failure;
    ASSERT_FALSE(report.series.time.empty());
    EXPECT_NEAR(report.series.time.back(), 30.0, 0.5);
    EXPECT_NEAR(report.figures.runtimeSeconds, report.series.time.back(), 1e-9);
}

TEST_F(StudyEngineTest, StopEndsTheRunningRunAndStartsNoOther)
{
    // Three hour-long runs at a tiny load (they would take minutes each) on
    // one worker: stop as soon as the first has written points. The
    // stopped run keeps its points and what they delivered; the others
    // never started.
    std::vector<PlannedRun> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back({Model(), Settings(LoadKind::Current, 1e-3, 3600.0)});
    runs[0].settings.stepSeconds = 1e-3;
    CWakeup stop;
    std::vector<std::size_t> started;
    std::vector<std::size_t> finished;
    StudyObserver observer;
    observer.stop = &stop;
    observer.started = [&](std::size_t index) { started.push_back(index); };
    observer.points = [&](std::size_t, const RunSeries&) { stop.Signal(); };
    observer.finished = [&](std::size_t index, const RunReport&) { finished.push_back(index); };
    std::vector<RunReport> reports;
    std::string error;
    ASSERT_TRUE(RunStudyPool(runs, {0, 1, 2}, 1, m_programs, observer, &reports, &error)) << error;
    EXPECT_EQ(started, std::vector<std::size_t>{0});
    EXPECT_EQ(finished, (std::vector<std::size_t>{0, 1, 2}));
    for (const RunReport& report : reports)
        EXPECT_EQ(report.figures.end, RunEnd::Failed);
    const RunReport& stopped = reports[0];
    EXPECT_EQ(stopped.failure, "stopped");
    ASSERT_FALSE(stopped.series.time.empty());
    EXPECT_EQ(stopped.pointCount, stopped.series.Size());
    EXPECT_TRUE(stopped.figures.measured);
    EXPECT_NEAR(stopped.figures.runtimeSeconds, stopped.series.time.back(), 1e-9);
    EXPECT_LT(stopped.figures.runtimeSeconds, 3600.0);
    EXPECT_EQ(EndText(stopped), "stopped");
    for (std::size_t run = 1; run < 3; ++run) {
        EXPECT_EQ(reports[run].failure, "not started") << run;
        EXPECT_FALSE(reports[run].figures.measured) << run;
        EXPECT_EQ(EndText(reports[run]), "not started") << run;
    }
}

// The command line on a catalogue of the hand-checked cell.
class StudyCommandTest : public StudyEngineTest
{
protected:
    void SetUp() override
    {
        StudyEngineTest::SetUp();
        WriteScrambled(m_dir / "BROKEN.CIR", ".subckt battery pos neg\nxq pos neg nosuchcell\n.ends battery\n");
        WriteFile(m_dir / "models.md",
                  "[COMMON]\nNUMBER=2\n\n"
                  "[MODEL_0]\nMODEL_NAME=Hand cell\nMODEL_DESCR=x\nMODEL_FILE=CELL.CIR\nPARAM_FILE=SWITCH.CIR\n"
                  "OUTPUT_FILE=H.FIG\nIRAT=0.5\nEMAX=4\nEMIN=3\nCAPACITY=2\n\n"
                  "[MODEL_1]\nMODEL_NAME=Broken\nMODEL_DESCR=x\nMODEL_FILE=BROKEN.CIR\nPARAM_FILE=SWITCH.CIR\n"
                  "OUTPUT_FILE=B.FIG\nIRAT=1\nEMAX=4\nEMIN=3\n");
    }

    // Runs battsim-cli; its exit status, standard error in *errorText. With
    // `largestFile`, no file it writes may grow beyond that many bytes (a
    // multiple of 512), and a write beyond fails as on a full disk.
    int Cli(const std::string& arguments, std::string* errorText = nullptr, std::size_t largestFile = 0)
    {
        const std::string errorFile = m_dir / "stderr.txt";
        const std::string limit = largestFile == 0
            ? std::string()
            : "ulimit -f " + std::to_string(largestFile / 512) + "; trap '' XFSZ; ";
        const std::string command = "/bin/sh -c \"" + limit + "exec " + std::string(BATTSIM_BIN_DIR) + "/battsim-cli "
            + arguments + "\" >" + (m_dir / "stdout.txt") + " 2>" + errorFile;
        const int status = std::system(command.c_str());
        if (errorText)
            *errorText = ReadFile(errorFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Study(const std::string& extra)
    {
        return "study --catalog " + (m_dir / "models.md") + " --model 'Hand cell' --kind constant-current "
               "--values 1,0.5,2,1.5,0.8 --hours 0.026 --step 0.5 " + extra;
    }
};

TEST_F(StudyCommandTest, ShardsMergedEqualOneRun)
{
    std::string errorText;
    ASSERT_EQ(Cli(Study("--jobs 2 --out " + (m_dir / "whole")), &errorText), 0) << errorText;
    // A progress line per finished run.
    EXPECT_EQ(std::count(errorText.begin(), errorText.end(), '\n'), 5) << errorText;
    for (const char* shard : {"0/2", "1/2"})
        ASSERT_EQ(Cli(Study("--jobs 1 --shard " + std::string(shard) + " --out " + (m_dir / "split"))), 0);
    EXPECT_FALSE(FileExists(m_dir / "split/summary.csv"));
    ASSERT_EQ(Cli("merge " + (m_dir / "split"), &errorText), 0) << errorText;
    const std::string summary = ReadFile(m_dir / "whole/summary.csv");
    EXPECT_EQ(ReadFile(m_dir / "split/summary.csv"), summary);
    EXPECT_EQ(ReadFile(m_dir / "split/curves.csv"), ReadFile(m_dir / "whole/curves.csv"));
    EXPECT_FALSE(ReadFile(m_dir / "whole/plot.svg").empty());
    EXPECT_EQ(ReadFile(m_dir / "split/plot.svg"), ReadFile(m_dir / "whole/plot.svg"));

    std::istringstream lines(summary);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "run,kind,value,current_A,power_W,runtime_h,capacity_Ah,energy_Wh,mean_V,end");
    std::vector<std::string> rows;
    while (std::getline(lines, line))
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u);
    // Run 1 is 0.5 A, which would reach 3 V at 95 s: it holds for the whole
    // 93.6 s.
    EXPECT_EQ(rows[1].substr(0, 24), "1,constant-current,0.5,0");
    EXPECT_NE(rows[1].find(",duration"), std::string::npos) << rows[1];
    // Run 0 is 1 A: the cut-off at 90 s = 0.025 h.
    EXPECT_NE(rows[0].find(",0.025"), std::string::npos) << rows[0];
    EXPECT_NE(rows[0].find(",cutoff"), std::string::npos) << rows[0];
}

// A disk that fills while the merge writes: the summary fits, the curves do
// not. The study's earlier files stay as they were, byte for byte, with
// nothing new beside them, and the command says why (exit status 1).
TEST_F(StudyCommandTest, AFullDiskLeavesTheStudysEarlierFilesAsTheyWere)
{
    const std::string folder = m_dir / "full";
    ASSERT_EQ(Cli(Study("--jobs 2 --out " + folder)), 0);
    for (const char* shard : {"0/2", "1/2"}) {
        ASSERT_EQ(Cli("study --catalog " + (m_dir / "models.md") + " --model 'Hand cell' --kind constant-current "
                      "--values 1.2,0.7 --hours 0.026 --step 0.25 --jobs 1 --shard " + shard + " --out " + folder),
                  0);
    }
    const std::vector<std::string> before = FolderEntries(folder);
    std::map<std::string, std::string> earlier;
    for (const char* name : {"summary.csv", "curves.csv", "plot.svg", "plot.png"})
        earlier[name] = ReadFile(folder + "/" + name);
    ASSERT_GT(earlier["curves.csv"].size(), 8192u);

    std::string errorText;
    EXPECT_EQ(Cli("merge " + folder, &errorText, 8192), 1) << errorText;
    EXPECT_NE(errorText.find("could not be written"), std::string::npos) << errorText;
    EXPECT_NE(errorText.find("curves.csv"), std::string::npos) << errorText;
    EXPECT_EQ(FolderEntries(folder), before);
    for (const auto& [name, bytes] : earlier)
        EXPECT_EQ(ReadFile(folder + "/" + name), bytes) << name;

    // With room on the disk, the merge replaces them.
    ASSERT_EQ(Cli("merge " + folder, &errorText), 0) << errorText;
    EXPECT_NE(ReadFile(folder + "/summary.csv"), earlier["summary.csv"]);
    EXPECT_EQ(FolderEntries(folder), before);
}

TEST_F(StudyCommandTest, ACRateIsTakenFromTheCapacityKey)
{
    // CAPACITY=2 Ah: 0.5C is 1 A (IRAT would make it 0.25 A): cut-off at 90 s.
    ASSERT_EQ(Cli("study --catalog " + (m_dir / "models.md") + " --model 0 --kind rate-capability --values 0.5 "
                  "--hours 0.05 --step 0.5 --out " + (m_dir / "rate")), 0);
    const std::string summary = ReadFile(m_dir / "rate/summary.csv");
    EXPECT_NE(summary.find("\n0,rate-capability,0.5,0.99"), std::string::npos) << summary;
    EXPECT_NE(summary.find(",0.025"), std::string::npos) << summary;
}

TEST_F(StudyCommandTest, TheCutoffOptionTakesThePlaceOfEmin)
{
    // 1 A: v = 3.9 - 0.01 t reaches 3.5 V at 40 s (EMIN, 3 V, at 90 s).
    std::string errorText;
    ASSERT_EQ(Cli("study --catalog " + (m_dir / "models.md") + " --model 0 --kind constant-current --values 1 "
                  "--cutoff 3.5 --hours 0.05 --step 0.5 --jobs 1 --out " + (m_dir / "cut"), &errorText), 0)
        << errorText;
    const std::string summary = ReadFile(m_dir / "cut/summary.csv");
    EXPECT_NE(summary.find(",0.01111111"), std::string::npos) << summary;
    EXPECT_NE(summary.find(",cutoff\n"), std::string::npos) << summary;
}

TEST_F(StudyCommandTest, ExitStatusSaysWhetherARunFailedOrTheCommandWasWrong)
{
    std::string errorText;
    EXPECT_EQ(Cli("study --catalog " + (m_dir / "models.md") + " --model Broken --kind constant-power --values 1 "
                  "--hours 0.01 --out " + (m_dir / "broken"), &errorText), 1);
    EXPECT_NE(errorText.find("failed: "), std::string::npos) << errorText;
    EXPECT_NE(ReadFile(m_dir / "broken/summary.csv").find(",\"failed: "), std::string::npos);

    const std::map<std::string, std::string> usageErrors = {
        {"", "a command is needed"},
        {"frobnicate", "unknown command"},
        {Study("--kind nonsense --out x"), "given twice"},
        {"study --catalog " + (m_dir / "models.md") + " --model 0 --kind discharge --values 1 --out x", "unknown kind"},
        {Study("--shard 2/2 --out x"), "--shard"},
        {Study("--jobs 0 --out x"), "--jobs"},
        {"study --catalog " + (m_dir / "models.md") + " --model 7 --kind energy --values 1 --out x", "no model"},
        {"study --catalog " + (m_dir / "models.md") + " --model 0 --kind energy --values 1,-2 --out x", "--values"},
        {"merge " + (m_dir / "nowhere"), "could not be read"},
    };
    for (const auto& [arguments, words] : usageErrors) {
        EXPECT_EQ(Cli(arguments, &errorText), 2) << arguments;
        EXPECT_NE(errorText.find(words), std::string::npos) << arguments << ": " << errorText;
    }
    EXPECT_EQ(Cli("study --help", &errorText), 0);
    EXPECT_NE(ReadFile(m_dir / "stdout.txt").find("--shard I/N"), std::string::npos);
}

// The curves hold the simulator's own points: never more than 10 s apart
// even with a longer step, closer where it takes smaller steps; --help
// says so where it tells --step.
TEST_F(StudyCommandTest, TheStepIsTheLongestTimeBetweenPointsAsTheHelpSays)
{
    std::string errorText;
    ASSERT_EQ(Cli("study --help", &errorText), 0);
    const std::string help = ReadFile(m_dir / "stdout.txt");
    const std::size_t step = help.find("  --step S");
    ASSERT_NE(step, std::string::npos);
    const std::string told = help.substr(step, help.find("  --cutoff", step) - step);
    EXPECT_NE(told.find("the longest time between two points"), std::string::npos) << told;
    EXPECT_NE(told.find("never more than 10 s apart"), std::string::npos) << told;

    ASSERT_EQ(Cli("study --catalog " + (m_dir / "models.md") + " --model 'Hand cell' --kind constant-current "
                  "--values 0.5 --hours 0.02 --step 30 --out " + (m_dir / "out"), &errorText), 0)
        << errorText;
    std::istringstream curves(ReadFile(m_dir / "out/curves.csv"));
    std::string line;
    std::getline(curves, line);
    std::vector<double> times;
    while (std::getline(curves, line))
        times.push_back(std::stod(line.substr(line.find(',') + 1)));
    ASSERT_GE(times.size(), 2u);
    double longest = 0.0;
    double shortest = INFINITY;
    for (std::size_t i = 1; i < times.size(); ++i) {
        longest = std::max(longest, times[i] - times[i - 1]);
        shortest = std::min(shortest, times[i] - times[i - 1]);
    }
    EXPECT_LE(longest, 10.0 + 1e-6);
    EXPECT_LT(shortest, 10.0 - 1e-6);
    EXPECT_NEAR(times.back(), 72.0, 1e-6);
}

// A failed run's message quotes the model's lines: the tables of a study of
// private model files are as private as they are, whole or sharded and
// merged, and so are the copies in the study folder.
TEST_F(StudyCommandTest, TheTablesOfAPrivateModelArePrivate)
{
    for (const char* file : {"BROKEN.CIR", "SWITCH.CIR"})
        ASSERT_EQ(::chmod((m_dir / file).c_str(), 0600), 0);
    const mode_t previous = ::umask(022);
    const std::string study = "study --catalog " + (m_dir / "models.md") + " --model Broken --kind constant-power "
                              "--values 1,2 --hours 0.01 --jobs 1 ";
    std::string errorText;
    EXPECT_EQ(Cli(study + "--out " + (m_dir / "whole"), &errorText), 1) << errorText;
    for (const char* shard : {"0/2", "1/2"})
        EXPECT_EQ(Cli(study + "--shard " + shard + " --out " + (m_dir / "split"), &errorText), 1) << errorText;
    EXPECT_EQ(Cli("merge " + (m_dir / "split"), &errorText), 1) << errorText;
    ::umask(previous);
    for (const char* file : {"whole/summary.csv", "whole/curves.csv", "whole/model/BROKEN.CIR",
                             "split/summary.shard-1-of-2.csv", "split/summary.csv", "split/curves.csv"}) {
        struct stat info {};
        ASSERT_EQ(::stat((m_dir / file).c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    EXPECT_NE(ReadFile(m_dir / "split/summary.csv").find(",\"failed: "), std::string::npos);
}

// The Li-ion sample (Chen and Rincon-Mora's model) integrated here with
// RK4 from the values in its plain parameter file: the state of charge, the
// two RC voltages, the open-circuit voltage and series resistance of the
// paper's fits; the current ramps in over the first second as the load does.
class LiIonReference
{
public:
    explicit LiIonReference(const std::string& paramFile)
    {
        std::istringstream in(ReadFile(paramFile));
        std::string line;
        static const std::regex card(R"(^\.param\s+(\w+)\s*=\s*([-+0-9.eE]+)\s*$)", std::regex::icase);
        while (std::getline(in, line)) {
            std::smatch match;
            if (std::regex_match(line, match, card))
                m_values[match[1]] = std::stod(match[2]);
        }
    }

    double P(const char* name) const { return m_values.at(name); }

    struct Outcome
    {
        double runtime = 0.0; // s
        double ah = 0.0;
        double wh = 0.0;
    };

    Outcome Discharge(double amps, double cutoff, double dt = 0.25) const
    {
        // State: SOC, v(Cts), v(Ctl).
        std::array<double, 3> x = {1.0, 0.0, 0.0};
        double t = 0.0;
        double charge = 0.0;
        double energy = 0.0;
        double v = Terminal(x, 0.0);
        while (t < 10.0 * 3600.0) {
            const auto f = [&](double at, const std::array<double, 3>& s) { return Derivative(s, Current(amps, at)); };
            const auto add = [](std::array<double, 3> a, const std::array<double, 3>& b, double k) {
                for (int j = 0; j < 3; ++j)
                    a[j] += k * b[j];
                return a;
            };
            const auto k1 = f(t, x);
            const auto k2 = f(t + dt / 2, add(x, k1, dt / 2));
            const auto k3 = f(t + dt / 2, add(x, k2, dt / 2));
            const auto k4 = f(t + dt, add(x, k3, dt));
            std::array<double, 3> next = x;
            for (int j = 0; j < 3; ++j)
                next[j] += dt / 6.0 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
            const double i0 = Current(amps, t);
            const double i1 = Current(amps, t + dt);
            const double vNext = Terminal(next, i1);
            if (vNext < cutoff) {
                const double share = (v - cutoff) / (v - vNext);
                const double iEnd = i0 + share * (i1 - i0);
                charge += 0.5 * (i0 + iEnd) * share * dt;
                energy += 0.5 * (v * i0 + cutoff * iEnd) * share * dt;
                return {t + share * dt, charge / 3600.0, energy / 3600.0};
            }
            charge += 0.5 * (i0 + i1) * dt;
            energy += 0.5 * (v * i0 + vNext * i1) * dt;
            x = next;
            v = vNext;
            t += dt;
        }
        return {};
    }

private:
    static double Current(double amps, double t) { return amps * std::min(t, 1.0); }

    std::array<double, 3> Derivative(const std::array<double, 3>& x, double i) const
    {
        const double soc = std::clamp(x[0], 0.0, 1.0);
        const double rts = P("RTS_A") * std::exp(-P("RTS_B") * soc) + P("RTS_C");
        const double cts = std::max(P("CTS_A") * std::exp(-P("CTS_B") * soc) + P("CTS_C"), P("CMIN"));
        const double rtl = P("RTL_A") * std::exp(-P("RTL_B") * soc) + P("RTL_C");
        const double ctl = std::max(P("CTL_A") * std::exp(-P("CTL_B") * soc) + P("CTL_C"), P("CMIN"));
        return {-i / (3600.0 * P("CAPAH") * P("F1") * P("F2")), (i - x[1] / rts) / cts, (i - x[2] / rtl) / ctl};
    }

    double Terminal(const std::array<double, 3>& x, double i) const
    {
        const double soc = std::clamp(x[0], 0.0, 1.0);
        const double voc = P("VOC_A") * std::exp(-P("VOC_B") * soc) + P("VOC_C") + P("VOC_D") * soc
            + P("VOC_E") * soc * soc + P("VOC_F") * soc * soc * soc;
        const double rs = P("RS_A") * std::exp(-P("RS_B") * soc) + P("RS_C");
        return voc - i * rs - x[1] - x[2];
    }

    std::map<std::string, double> m_values;
};

TEST(LiIonSampleStudyTest, RateCapabilityAgreesWithAnIntegrationOfTheModelsEquations)
{
    RunPrograms programs;
    std::string error;
    ASSERT_TRUE(FindRunPrograms(&programs, &error)) << error;
    const std::string sample = BATTSIM_SAMPLE_DIR;
    CModelCatalog catalog(sample + "/models.md");
    ASSERT_GE(catalog.GetCount(), 1u);
    CBatteryModel model = *catalog.GetAt(0);
    ASSERT_EQ(model.m_strModelFile, "LIPO850.CIR");
    model.m_strModelFile = sample + "/" + model.m_strModelFile;
    model.m_strParamFile = sample + "/" + model.m_strParamFile;

    const LiIonReference reference(std::string(BATTSIM_MODELS_SRC_DIR) + "/LIPO850P.cir");
    const double oneC = reference.P("CAPAH");
    const std::vector<double> rates = {0.5, 1.0, 2.0};
    std::vector<PlannedRun> runs;
    for (const double rate : rates) {
        RunSettings settings;
        settings.load = LoadSequence::Constant({LoadKind::Current, rate * oneC}, 5.0 * 3600.0);
        settings.stepSeconds = 1.0;
        settings.cutoffVolts = model.m_dEmin;
        runs.push_back({model, settings});
    }
    std::vector<RunReport> reports;
    ASSERT_TRUE(RunStudyPool(runs, {0, 1, 2}, 2, programs, {}, &reports, &error)) << error;
    for (std::size_t k = 0; k < rates.size(); ++k) {
        const RunReport& report = reports[k];
        ASSERT_EQ(report.figures.end, RunEnd::Cutoff) << report.failure;
        const auto expected = reference.Discharge(rates[k] * oneC, model.m_dEmin);
        std::printf("%.1fC: battsim %.4f h %.4f Ah %.4f Wh; reference %.4f h %.4f Ah %.4f Wh\n", rates[k],
                    report.figures.runtimeSeconds / 3600.0, report.figures.capacityAh, report.figures.energyWh,
                    expected.runtime / 3600.0, expected.ah, expected.wh);
        EXPECT_NEAR(report.figures.runtimeSeconds, expected.runtime, expected.runtime * 2e-3) << rates[k] << "C";
        EXPECT_NEAR(report.figures.capacityAh, expected.ah, expected.ah * 2e-3) << rates[k] << "C";
        EXPECT_NEAR(report.figures.energyWh, expected.wh, expected.wh * 2e-3) << rates[k] << "C";
    }
}

} // namespace
