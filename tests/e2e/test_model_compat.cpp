// Models written for LTspice, run with the real ngspice in its sandbox: as
// published they fail with the cause quoted or run with their trap
// reported; with the compatibility setting (or fixed by hand) they run,
// and the setting gives the same curve as the text fixed by hand. The
// help's worked example runs as written.

#include "BatteryModel.h"
#include "ModelCatalog.h"
#include "NetlistWriter.h"
#include "ResultSummary.h"
#include "Scrambler.h"
#include "SimulationRun.h"
#include "StudyRun.h"
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <unistd.h>
#include <sys/stat.h>

using namespace battsim;

namespace {

// Records what a window run reports and lets the test thread block until the run has finished.
// Each write takes m_mutex, because the run calls these methods from its own thread while the test
// thread waits in Wait.
class CWaitingObserver final : public IRunObserver
{
public:
    void ShowProgress() override {}
    void SetWindowEnabled(bool) override {}
    // Keeps the last series the run hands over, moved in; a later call replaces an earlier one.
    void ShowResult(CResultSeries series) override
    {
        std::lock_guard lock(m_mutex);
        m_series = std::move(series);
    }
    void HideProgress() override {}
    // The outcome and m_done are set under the lock before notify_all. A waiter that has not yet
    // reached wait_for still sees m_done, so no wake-up is lost.
    void Finished(const RunOutcome& outcome) override
    {
        std::lock_guard lock(m_mutex);
        m_outcome = outcome;
        m_done = true;
        m_changed.notify_all();
    }
    // Returns false if Finished has not come within 120 s. The predicate guards against spurious
    // wake-ups and against a Finished that arrived before Wait was called.
    bool Wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(120), [this] { return m_done; });
    }

    // Public so that RunModel can copy both once Wait and Join have returned and the run no longer
    // writes them.
    RunOutcome m_outcome;
    CResultSeries m_series;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
};

// Takes the text by value so ScrambleBuffer can change this copy in place. The file on disk holds
// the scrambled bytes, which is the form the runs here read model files in.
void WriteScrambled(const std::string& path, std::string text)
{
    ScrambleBuffer(reinterpret_cast<unsigned char*>(text.data()), text.size());
    WriteFile(path, text);
}

// Copies of what the observer heard, so they outlive the observer local to RunModel.
struct RunResult
{
    RunOutcome outcome;
    CResultSeries series;
};

// Runs a constant current analysis of 0.85 A for 1.5 h at a 10 s step on
// the model, as the main window does.
RunResult RunModel(const CBatteryModel& model, const std::string& work)
{
    // create_directory does not throw when the folder already exists. That matters because the
    // help test calls RunModel twice on one work folder. The folder is limited to the owner
    // (0700).
    std::filesystem::create_directory(work + "/tmp");
    ::chmod((work + "/tmp").c_str(), 0700);
    // The run starts from the model's Emax (4.2 V for Model()) and uses the model's rated current,
    // 0.85 A for Model(), as its constant current.
    AnalysisSettings settings = AnalysisSettings::Accepted("Constant current analysis", model.m_dEmax, 1.5, 10);
    settings.constantCurrent = model.m_dIrat;
    RunRequest request;
    request.workDirectory = work;
    request.outputPath = model.m_strOutputFile;
    request.minimumVoltage = model.m_dEmin;
    request.settings = settings;
    // Both temporary files live under work/tmp. The unknown-mode test checks that the first one is
    // never made.
    request.circuitTempPath = work + "/tmp/~~~00~~11.tmp";
    request.paramTempPath = work + "/tmp/~~~00~~12.tmp";
    // The compatibility setting is copied from the model: "lt" in the tests that expect it to take
    // effect, "" for none.
    request.compat = model.m_extras.compat;
    request.modelFile = model.m_strModelFile;
    request.paramFile = model.m_strParamFile;
    // EXPECT_TRUE is non-fatal, so a failed preparation is reported and the run still goes ahead
    // and returns an outcome.
    const NetlistOutcome prepared = PrepareNetlist(model, settings, request.circuitTempPath, request.paramTempPath,
                                                   work + "/" + kNetlistName);
    EXPECT_TRUE(prepared.ok) << prepared.message;
    request.netlistText = BuildNetlist(settings, request.circuitTempPath, request.paramTempPath);

    CWaitingObserver observer;
    // The order is Start, then Wait for Finished, then Join. Join makes sure the run's thread has
    // ended before `observer`, which the run refers to, goes out of scope at return.
    CSimulationRun run(request, observer, CRunLock());
    run.Start();
    // Even if Wait times out, Join still waits for the run, so the observer is not left in use.
    EXPECT_TRUE(observer.Wait());
    run.Join();
    return {observer.m_outcome, observer.m_series};
}

// The files always have the fixed names CELL.CIR and CELLP.CIR in `work`, so a second call on the
// same folder overwrites the first model's files. That is what the engine test relies on once its
// first run has ended. The cell is rated 0.85 A, from 4.2 V down to 3.0 V.
CBatteryModel Model(const std::string& work, const std::string& circuit, const std::string& params,
                    const std::string& compat)
{
    WriteScrambled(work + "/CELL.CIR", circuit);
    WriteScrambled(work + "/CELLP.CIR", params);
    CBatteryModel model;
    model.m_strName = "cell";
    model.m_strModelFile = work + "/CELL.CIR";
    model.m_strParamFile = work + "/CELLP.CIR";
    model.m_strOutputFile = "CELL.FIG";
    model.m_dIrat = 0.85;
    model.m_dEmax = 4.2;
    model.m_dEmin = 3.0;
    model.m_extras.compat = compat;
    return model;
}

// A 0.85 Ah cell: SOC on a capacitor, OCV 3.0 + 1.2 SOC, 80 mOhm.
std::string Cell(const std::string& parameters, const std::string& capacitor, const std::string& ocv)
{
    // Vsense is a 0 V source in series, so i(Vsense) is the terminal current, and Bd drains that
    // current from node soc. At 0.85 A a 3060 F capacitor (3600 × 0.85) loses 1 V, that is SOC 1
    // to 0, in 3600 s.
    return "* LTspice-style test cell\n"
           ".subckt simplecell plus minus\n"
           + parameters + capacitor
           + "Bd soc 0 I=i(Vsense)\n"
             "Rleak soc 0 1G\n"
           + ocv
           + "Vsense ocv mid 0\n"
             "R0 mid plus 0.08\n"
             ".ends simplecell\n";
}

// The battery sub-circuit wraps simplecell as X1, and its .ic starts X1's soc node at 1, a full
// cell. sw1 is a switch sub-circuit with its own swload model.
const std::string kWrapper = "* wrapper\n"
                             ".subckt battery pos neg\n"
                             "X1 pos neg simplecell\n"
                             ".ic v(x1.soc)=1\n"
                             ".ends battery\n"
                             ".subckt sw1 a b cp cn\n"
                             "S1 a b cp cn swload\n"
                             ".model swload sw(vt=0.5 vh=0.2 ron=0.001 roff=1e9)\n"
                             ".ends sw1\n";

// The same without a start state of its own: the operating point with the
// terminal held at 4.2 V gives the state of charge.
const std::string kWrapperWithoutStart = std::regex_replace(kWrapper, std::regex("\\.ic [^\n]*\n"), "");

// Reused in several cells: a capacitor sized by the csoc parameter, and an OCV of 3.0 V plus 1.2 V
// per unit of SOC.
const std::string kPlainCapacitor = "Csoc soc 0 {csoc}\n";
const std::string kPlainOcv = "Bocv ocv minus V=3.0+1.2*v(soc)\n";
const std::string kPublishedBraces = Cell(".param cap_ah=0.85\n.param csoc={3600*{cap_ah}}\n", kPlainCapacitor, kPlainOcv);
const std::string kFixedBraces = Cell(".param cap_ah=0.85\n.param csoc={3600*cap_ah}\n", kPlainCapacitor, kPlainOcv);

// Where the curve crosses the cut-off: 3.0 + 1.2 SOC - 0.85 A * 0.08 Ohm
// = 3.0 V at SOC = 0.0567, after 0.9433 h at 0.85 A of 0.85 Ah.
constexpr double kExpectedRuntimeHours = 1.0 - 0.068 / 1.2;

// The 10 s step over the 0.9433 h to the cut-off gives about 340 points, well above the 100
// required. The first voltage must be 4.2 V within 10 mV, and the crossing of 3.0 V must be within
// 0.01 h (36 s) of the computed runtime.
void ExpectTheCellsCurve(const RunResult& result)
{
    ASSERT_EQ(result.outcome.kind, RunOutcome::Kind::Completed) << result.outcome.message;
    ASSERT_GT(result.series.Size(), 100u);
    EXPECT_NEAR(result.series.volts.front(), 4.2, 0.01);
    const std::optional<double> crossing = CrossingHours(result.series, 3.0);
    ASSERT_TRUE(crossing.has_value());
    EXPECT_NEAR(*crossing, kExpectedRuntimeHours, 0.01);
}

TEST(ModelsFromElsewhere, BracesInsideBracesFailAsPublishedWithTheCauseAndTheLine)
{
    CTestDir work;
    const RunResult result = RunModel(Model(work.Path(), kPublishedBraces, kWrapper, ""), work.Path());
    ASSERT_EQ(result.outcome.kind, RunOutcome::Kind::Failed);
    const std::string& message = result.outcome.message;
    EXPECT_NE(message.find("Syntax error: letter [{]"), std::string::npos) << message;
    EXPECT_NE(message.find("circuit file " + work / "CELL.CIR" + ", line 4: .param csoc={3600*{cap_ah}}"), std::string::npos)
        << message;
    EXPECT_NE(message.find("Set the model's Compatibility to lt"), std::string::npos) << message;
}

// Time points must match exactly and voltages within 1 µV. No model notes are expected, because
// the setting handled the braces and left no trap to report.
TEST(ModelsFromElsewhere, BracesRunWithTheSettingAsTheTextFixedByHand)
{
    CTestDir published;
    CTestDir fixed;
    const RunResult withSetting = RunModel(Model(published.Path(), kPublishedBraces, kWrapper, "lt"), published.Path());
    const RunResult byHand = RunModel(Model(fixed.Path(), kFixedBraces, kWrapper, ""), fixed.Path());
    ExpectTheCellsCurve(withSetting);
    ExpectTheCellsCurve(byHand);
    ASSERT_EQ(withSetting.series.Size(), byHand.series.Size());
    for (std::size_t i = 0; i < byHand.series.Size(); ++i) {
        ASSERT_EQ(withSetting.series.hours[i], byHand.series.hours[i]) << i;
        ASSERT_NEAR(withSetting.series.volts[i], byHand.series.volts[i], 1e-6) << i;
    }
    EXPECT_EQ(withSetting.outcome.modelNotes, "");
}

TEST(ModelsFromElsewhere, AParameterNamedEIsReportedAndRenamingItGivesTheModelsCurve)
{
    const std::string published = Cell(".param csoc=3060 e=1.2\n", "Csoc soc 0 {csoc}\n", "Bocv ocv minus V=3.0+e*v(soc)\n");
    const std::string renamed = Cell(".param csoc=3060 e0=1.2\n", "Csoc soc 0 {csoc}\n", "Bocv ocv minus V=3.0+e0*v(soc)\n");
    CTestDir a;
    CTestDir b;
    const RunResult asPublished = RunModel(Model(a.Path(), published, kWrapperWithoutStart, "lt"), a.Path());
    const RunResult fixed = RunModel(Model(b.Path(), renamed, kWrapperWithoutStart, ""), b.Path());
    EXPECT_NE(asPublished.outcome.modelNotes.find("parameter named e"), std::string::npos) << asPublished.outcome.modelNotes;
    EXPECT_NE(asPublished.outcome.modelNotes.find("line 3: .param csoc=3060 e=1.2"), std::string::npos)
        << asPublished.outcome.modelNotes;
    // ngspice took e as 2.718: the cell held at 4.2 V starts at a state of
    // charge of 1.2 / 2.718 instead of 1, and is empty much sooner.
    const std::optional<double> wrong = CrossingHours(asPublished.series, 3.0);
    ASSERT_TRUE(wrong.has_value());
    // OCV = 3 + e·SOC gives a start SOC of 1.2/e = 0.4415. Cut-off is reached when e·SOC = 0.068,
    // that is at SOC 0.0250. Falling at 1 per hour, that takes 0.4164 h, about 25 minutes.
    EXPECT_NEAR(*wrong, 1.2 / 2.718281828 - 0.068 / 2.718281828, 0.01);
    ExpectTheCellsCurve(fixed);
    EXPECT_EQ(fixed.outcome.modelNotes, "");
}

TEST(ModelsFromElsewhere, AnInitialConditionThatNeedsUicIsReported)
{
    // As published the start state is set with IC=, which the run ignores;
    // fixed by hand it is set by the wrapper's .ic.
    const std::string published = Cell(".param csoc=3060\n", "Csoc soc 0 {csoc} IC=1\n", kPlainOcv);
    CTestDir a;
    const RunResult asPublished = RunModel(Model(a.Path(), published, kWrapper, "lt"), a.Path());
    EXPECT_NE(asPublished.outcome.modelNotes.find("The model's initial conditions were ignored"), std::string::npos)
        << asPublished.outcome.modelNotes;
    EXPECT_NE(asPublished.outcome.modelNotes.find("line 4: Csoc soc 0 {csoc} IC=1"), std::string::npos)
        << asPublished.outcome.modelNotes;
    CTestDir b;
    const RunResult fixed = RunModel(Model(b.Path(), Cell(".param csoc=3060\n", kPlainCapacitor, kPlainOcv), kWrapper, ""), b.Path());
    ExpectTheCellsCurve(fixed);
    EXPECT_EQ(fixed.outcome.modelNotes, "");
}

// "lt;quit" is not a known mode. The circuit temporary file never existing shows the refusal came
// before the run's files were made.
TEST(ModelsFromElsewhere, AnUnknownModeIsRefusedBeforeTheSimulatorRuns)
{
    CTestDir work;
    const RunResult result = RunModel(Model(work.Path(), kFixedBraces, kWrapper, "lt;quit"), work.Path());
    ASSERT_EQ(result.outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(result.outcome.message.find("is not one of the simulator's modes"), std::string::npos) << result.outcome.message;
    EXPECT_FALSE(FileExists(work / "tmp/~~~00~~11.tmp"));
}

TEST(ModelsFromElsewhere, TheEngineHandsTheSettingOnToo)
{
    CTestDir work;
    std::filesystem::create_directory(work / "run");
    RunPrograms programs;
    std::string error;
    ASSERT_TRUE(FindRunPrograms(&programs, &error)) << error;
    RunSettings settings;
    settings.load = LoadSequence::Constant({LoadKind::Current, 0.85}, 1.5 * 3600);
    settings.stepSeconds = 10;
    settings.cutoffVolts = 3.0;
    CWakeup stop;
    // Both models are written to the same CELL.CIR and CELLP.CIR. The second write comes after the
    // first run has ended, so that run only ever sees the published text without the setting.
    const CBatteryModel failing = Model(work.Path(), kPublishedBraces, kWrapper, "");
    const RunReport refused = ExecuteRun(failing, settings, programs, work / "run", stop);
    EXPECT_EQ(refused.figures.end, RunEnd::Failed);
    EXPECT_NE(refused.failure.find("letter [{]"), std::string::npos) << refused.failure;
    EXPECT_NE(refused.failure.find("line 4: .param csoc={3600*{cap_ah}}"), std::string::npos) << refused.failure;
    const CBatteryModel running = Model(work.Path(), kPublishedBraces, kWrapper, "lt");
    const RunReport report = ExecuteRun(running, settings, programs, work / "run", stop);
    ASSERT_NE(report.figures.end, RunEnd::Failed) << report.failure;
    ASSERT_GT(report.series.Size(), 100u);
    EXPECT_NEAR(report.series.voltage.front(), 4.2, 0.01);
}

// The blocks of the help's worked example, as a user copies them.
std::string HelpBlock(const std::string& html, const std::string& id)
{
    const std::string open = "<pre id=\"" + id + "\">";
    const std::size_t start = html.find(open);
    if (start == std::string::npos)
        return {};
    const std::size_t end = html.find("</pre>", start);
    std::string text = html.substr(start + open.size(), end - start - open.size());
    for (const auto& [entity, plain] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, entity.size(), plain);
    }
    return text;
}

TEST(ModelsFromElsewhere, TheHelpsWorkedExampleRunsAsWritten)
{
    const std::string html = ReadFile(BATTSIM_HELP_FILE);
    const std::string circuit = HelpBlock(html, "example-circuit");
    const std::string wrapper = HelpBlock(html, "example-wrapper");
    const std::string commands = HelpBlock(html, "example-commands");
    const std::string entry = HelpBlock(html, "example-entry");
    // `commands` is not checked for emptiness here. The count of 2 checked after the loop catches
    // an empty block.
    ASSERT_FALSE(circuit.empty());
    ASSERT_FALSE(wrapper.empty());
    ASSERT_FALSE(entry.empty());

    CTestDir work;
    WriteFile(work / "simplecell.cir", circuit);
    WriteFile(work / "simplewrap.cir", wrapper);
    std::istringstream lines(commands);
    std::string line;
    int ran = 0;
    // Each command line must be exactly "battsim-scramble <in> <out>". Any other line fails the
    // test, and each tool run must exit with status 0.
    while (std::getline(lines, line)) {
        const std::regex command(R"(battsim-scramble (\S+) (\S+))");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, command)) << line;
        CChildProcess tool;
        std::string error;
        ASSERT_TRUE(tool.Start({BATTSIM_SCRAMBLE_TOOL, match[1], match[2]}, work.Path(), {}, {}, &error)) << error;
        tool.Wait(std::chrono::milliseconds(-1), CWakeup());
        ASSERT_EQ(tool.WaitStatus(), 0) << line;
        ++ran;
    }
    EXPECT_EQ(ran, 2);
    // The catalogue is the help's entry behind a [COMMON] header that declares a single model.
    WriteFile(work / "models.md", "[COMMON]\nNUMBER=1\n\n" + entry);
    // The catalogue names the files relative to the working folder.
    struct CWorkingFolder
    {
        explicit CWorkingFolder(const std::string& folder)
        {
            char here[4096];
            m_old = ::getcwd(here, sizeof here);
            m_ok = ::chdir(folder.c_str()) == 0;
        }
        ~CWorkingFolder() { static_cast<void>(::chdir(m_old.c_str())); }
        std::string m_old;
        bool m_ok = false;
    } folder(work.Path());
    ASSERT_TRUE(folder.m_ok);
    // Built while the working folder is `work`, so the entry's relative file names resolve to the
    // files scrambled above.
    const CModelCatalog catalog(work / "models.md");
    ASSERT_EQ(catalog.GetCount(), 1u);
    CBatteryModel model = *catalog.GetAt(0);
    // The help's entry must carry the "lt" setting itself.
    EXPECT_EQ(model.m_extras.compat, "lt");
    const RunResult result = RunModel(model, work.Path());
    ExpectTheCellsCurve(result);
    EXPECT_EQ(result.outcome.modelNotes, "");
    // "runs for about 57 minutes to 3.00 V"
    EXPECT_NEAR(*CrossingHours(result.series, 3.0) * 60.0, 57.0, 1.0);

    // Without the setting it fails as the help says.
    model.m_extras.compat.clear();
    const RunResult without = RunModel(model, work.Path());
    ASSERT_EQ(without.outcome.kind, RunOutcome::Kind::Failed);
    EXPECT_NE(without.outcome.message.find("Syntax error: letter [{]"), std::string::npos) << without.outcome.message;
    EXPECT_NE(without.outcome.message.find("SIMPLE.CIR, line 5: .param csoc={3600*{cap_ah}}"), std::string::npos)
        << without.outcome.message;
}

} // namespace
