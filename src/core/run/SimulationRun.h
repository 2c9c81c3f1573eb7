#pragma once

#include "AnalysisSettings.h"
#include "AtomicFile.h"
#include "ChildProcess.h"
#include "ListingFilter.h"
#include "ModelDiagnosis.h"
#include "OutputTarget.h"
#include "ResultReader.h"
#include "RunLimits.h"
#include "RunLock.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace battsim {

// The fixed names of a run's work files, in the working folder.
inline constexpr const char* kNetlistName = "Analyz.cir";
inline constexpr const char* kBatchName = "spice0_0.bat";
inline constexpr const char* kListingName = "tmp0x1x0.$$$";

// The one line of the batch file: runs the simulator (which replaces the
// shell, so its exit status is the run's) with its listing to the work file.
std::string BatchLine(const std::string& simulator);

// The simulator's standard error as the user is shown it: at most `count`
// distinct lines, the errors before the warnings, without its progress
// lines; says how many more there were.
std::string SimulatorWords(const std::string& errorText, std::size_t count);

// What a run needs, copied when it starts so that later changes to the
// catalogue or the selection cannot reach it.
struct RunRequest
{
    std::string workDirectory;    // absolute; work files and relative paths live here
    std::string outputPath;       // the model's output file, as the catalogue holds it
    double minimumVoltage = 0.0;  // the cut-off
    std::optional<AnalysisSettings> settings; // when given, the run works out the result's figures
    std::string circuitTempPath;  // the unscrambled copies, deleted once the simulator runs
    std::string paramTempPath;
    std::vector<std::string> includedCopies; // the checked copies of the files the model includes, deleted with them
    std::string netlistText;      // the netlist as written to the working folder; the simulator runs this text
    std::string simulator = "ngspice"; // found once, on the absolute folders of PATH unless a path
    std::string sandbox = "bwrap";     // bubblewrap, found as the simulator is
    std::string limiter = "prlimit";   // sets the limits (util-linux), found as the simulator is
    std::string shell = "/bin/sh";
    std::chrono::milliseconds startWindow{10000}; // how long the window stays disabled at most
    RunLimits limits = DefaultRunLimits();        // memory, output file size and time without progress
    std::vector<ProtectedFile> inputs;            // the catalogue and the model's files
    bool replaceOtherContent = false;             // the user agreed that the result replaces an output file
                                                  // that holds no result (see OutputHoldingOtherContent)
    std::string compat;                           // the model's COMPAT: the simulator's compatibility mode, or ""
    std::string modelFile;                        // the model's two files as the catalogue names them, for
    std::string paramFile;                        // messages that point into them

    // The run's private folder, beside the unscrambled copies: the sandboxed
    // simulator's working folder and the only place it may write. It holds
    // battsim's own copies of the netlist and the batch file, and the listing.
    std::string RunDirectory() const;
};

// Every file the run's output may not replace: the request's inputs, the
// work files, the listing and the unscrambled copies.
std::vector<ProtectedFile> ProtectedRunFiles(const RunRequest& request);

// The existing output file that the run's result would replace although it
// holds something other than a result (see FileHoldsFilteredListing): its
// path, links resolved; empty when there is none (no file yet, a result,
// or an output that cannot be used at all, which CheckRunOutput tells). A
// catalogue from someone else may name any file in OUTPUT_FILE: such a file
// is replaced only when the user agreed (RunRequest::replaceOtherContent).
std::string OutputHoldingOtherContent(const RunRequest& request);

// Whether the run may write its output file; when not, `message` tells the
// user which file and why: also when the file holds something other than a
// result and the user has not agreed to replace it. Never blocks.
bool CheckRunOutput(const RunRequest& request, std::string* message);

// How a run ended, for the user.
struct RunOutcome
{
    enum class Kind { Completed, Failed, StartFailed, Stopped };
    Kind kind = Kind::Completed;
    std::string message;        // for Failed: what went wrong, with the simulator's own words
    std::string modelNotes;     // traps found in the model (see FindModelTraps), or ""
    ListingStats listing;
};

// The steps of a run report to the window through this interface. The
// calls come from the worker thread, in the order of the steps; an
// implementation hands them to the GUI thread and must not block.
class IRunObserver
{
public:
    virtual ~IRunObserver() = default;
    virtual void ShowProgress() = 0;
    virtual void SetWindowEnabled(bool enabled) = 0;
    virtual void ShowResult(CResultSeries series) = 0;
    virtual void HideProgress() = 0;
    // The simulator has reached `simulatedSeconds` (about once a second).
    virtual void ShowSimulatedTime(double simulatedSeconds) { (void)simulatedSeconds; }
    // The last call of a run.
    virtual void Finished(const RunOutcome& outcome) = 0;
};

// One simulator run on a worker thread: writes the batch file, starts it
// through /bin/sh in a sandbox (bubblewrap) in a process group of its own,
// held to the request's limits (the simulator's memory and file size, and
// ended when it shows no progress for too long),
// on battsim's own copies of the netlist and the batch file in the run
// folder, which no one else can swap; keeps the window disabled
// until the simulator ends or the start window passes, deletes the
// unscrambled copies, waits, filters the listing into a new file beside the
// output file, deletes the work files and reads the result; the new file
// replaces the output file only when the run completed with a sound result.
class CSimulationRun final
{
public:
    CSimulationRun(RunRequest request, IRunObserver& observer, CRunLock lock);
    // Abandons the run if it still goes on and joins the worker.
    ~CSimulationRun();

    CSimulationRun(const CSimulationRun&) = delete;
    CSimulationRun& operator=(const CSimulationRun&) = delete;

    void Start();
    // Ends the simulator's process group; the run then cleans up and
    // finishes as Stopped. Safe from any thread, any number of times.
    void Stop();
    // Ends the simulator as Stop does, and also gives up what is left: the
    // listing is neither filtered nor read and the output file is left as it
    // was, so that a window closing mid-run goes at once.
    void Abandon();
    // Waits for the worker to return.
    void Join();

private:
    void Execute();
    RunOutcome RunSimulator();
    RunOutcome Judge(const CChildProcess& child, bool killed, const ListingStats& stats, bool filtered,
                     const std::string& filterError, const std::vector<ModelSource>& sources) const;
    std::vector<ModelSource> ReadModelSources() const;
    bool PrepareRunDirectory(const std::string& simulator, std::string* error) const;
    std::vector<std::string> SandboxedCommand(const std::string& prlimit, const std::string& bwrap,
                                              const std::string& simulator,
                                              const std::vector<std::string>& environment) const;
    bool CollectListing(CFileReplacement* replacement, ListingStats* stats, std::string* error) const;
    void HandOver(RunOutcome* outcome, CFileReplacement* replacement, bool filtered) const;
    std::string WorkPath(const char* name) const;
    std::string RunPath(const char* name) const;
    std::string OutputPath() const;
    void DeleteTempCopies() const;
    void DeleteWorkFiles() const;
    bool RunDiskFull() const;

    RunRequest m_request;
    IRunObserver& m_observer;
    CRunLock m_lock;
    CWakeup m_stopSignal;
    std::atomic<bool> m_bAbandoned{false};
    RunLimits m_limits;        // the request's, as far as this process may set them
    bool m_bTooQuiet = false;  // the run was ended for showing no progress
    bool m_bDiskFull = false; // the work folder's disk was full when the simulator ended
    std::thread m_worker;
};

} // namespace battsim
