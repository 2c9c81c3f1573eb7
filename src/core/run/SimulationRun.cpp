#include "SimulationRun.h"

#include "AtomicFile.h"
#include "CompatInit.h"
#include "LinePieces.h"
#include "QuietWatch.h"
#include "ResultSummary.h"
#include "Sandbox.h"
#include "SimulatorProgress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace battsim {

namespace {

std::string SingleQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// A line that only says where in the netlist the next message belongs
// ("Netlist line no. 2:", "Netlist line no. 7, new internal line no. 12:",
// "Error in netlist line no. 9"): the netlist is the one the run writes,
// not a file the user knows, and the message itself is on the lines after.
bool IsLineNumberOnly(const std::string& line)
{
    static const std::regex kLocator(
        R"(\s*(Error in netlist|Netlist) line no\.\s*\d+(,\s*new internal line no\.\s*\d+)?\s*:?\s*)",
        std::regex::icase);
    return std::regex_match(line, kLocator);
}

// The lines of the simulator's standard error, each once, without blank
// lines, without the progress it rewrites with carriage returns
// ("Reference value : ...") and without bare line numbers; a very long
// line is cut.
std::vector<std::string> DistinctLines(const std::string& text)
{
    constexpr std::size_t kLineLimit = 300;
    std::vector<std::string> lines;
    for (std::string piece : LinePieces(text)) {
        const auto first = piece.find_first_not_of(" \t");
        if (first == std::string::npos || piece.compare(first, 15, "Reference value") == 0 || IsLineNumberOnly(piece))
            continue;
        if (piece.size() > kLineLimit)
            piece = piece.substr(0, kLineLimit) + "...";
        if (std::find(lines.begin(), lines.end(), piece) == lines.end())
            lines.push_back(piece);
    }
    return lines;
}

bool IsWarning(const std::string& line)
{
    const auto first = line.find_first_not_of(" \t");
    return line.compare(first, 7, "Warning") == 0 || line.compare(first, 7, "warning") == 0;
}

} // namespace

std::string SimulatorWords(const std::string& errorText, std::size_t count)
{
    // What explains a failure comes first: the errors in their order, then
    // the warnings; a message repeated (as a warning per source is) once.
    std::vector<std::string> lines = DistinctLines(errorText);
    std::stable_partition(lines.begin(), lines.end(), [](const std::string& line) { return !IsWarning(line); });
    std::string result;
    for (std::size_t i = 0; i < lines.size() && i < count; ++i)
        result += lines[i] + "\n";
    if (lines.size() > count)
        result += "(" + std::to_string(lines.size() - count) + " more lines)\n";
    if (!result.empty())
        result.pop_back();
    return result;
}

namespace {

std::string WithSimulatorWords(std::string message, const std::string& errorText)
{
    const std::string words = SimulatorWords(errorText, 8);
    if (!words.empty())
        message += "\n\nThe simulator said:\n" + words;
    return message;
}

// battsim's own variables (BATTSIM_...) pass into the sandbox; nothing else
// of the caller's environment does.
std::vector<std::string> OwnVariables()
{
    std::vector<std::string> own;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "BATTSIM_", 8) == 0)
            own.emplace_back(*entry);
    }
    return own;
}

} // namespace

std::string RunRequest::RunDirectory() const
{
    const std::size_t slash = circuitTempPath.rfind('/');
    return (slash == std::string::npos ? std::string(".") : circuitTempPath.substr(0, slash)) + "/run";
}

std::string BatchLine(const std::string& simulator)
{
    const bool plain = simulator.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") == std::string::npos;
    // With noclobber the shell creates the listing afresh and will not write
    // through a file or link that someone put in its place.
    return "set -C; exec " + (plain ? simulator : SingleQuoted(simulator)) + " -n -b " + kNetlistName + " > "
        + SingleQuoted(kListingName);
}

std::vector<ProtectedFile> ProtectedRunFiles(const RunRequest& request)
{
    std::vector<ProtectedFile> files = request.inputs;
    const std::string folder = request.workDirectory + "/";
    files.push_back({folder + kNetlistName, "a work file of the run (the netlist)"});
    files.push_back({folder + kBatchName, "a work file of the run (the batch file)"});
    files.push_back({folder + kListingName, "the simulator's listing"});
    const std::string runFolder = request.RunDirectory() + "/";
    files.push_back({runFolder + kNetlistName, "a work file of the run (the netlist)"});
    files.push_back({runFolder + kBatchName, "a work file of the run (the batch file)"});
    files.push_back({runFolder + kListingName, "the simulator's listing"});
    files.push_back({request.circuitTempPath, "the model's unscrambled circuit file"});
    files.push_back({request.paramTempPath, "the model's unscrambled parameter file"});
    for (const std::string& copy : request.includedCopies)
        files.push_back({copy, "a copy of a file the model includes"});
    return files;
}

namespace {

// Why the run may not replace `target`, or empty.
std::string OutputRefusal(const RunRequest& request, const OutputTarget& target)
{
    if (!target.exists || request.replaceOtherContent || FileHoldsFilteredListing(target.path))
        return {};
    return "it holds something other than a result of a run, and it was not agreed to replace it";
}

} // namespace

std::string OutputHoldingOtherContent(const RunRequest& request)
{
    OutputTarget target;
    std::string reason;
    if (!ResolveOutputTarget(request.outputPath, request.workDirectory, ProtectedRunFiles(request), &target, &reason)
        || !target.exists || FileHoldsFilteredListing(target.path))
        return {};
    return target.path;
}

bool CheckRunOutput(const RunRequest& request, std::string* message)
{
    OutputTarget target;
    std::string reason;
    if (ResolveOutputTarget(request.outputPath, request.workDirectory, ProtectedRunFiles(request), &target, &reason))
        reason = OutputRefusal(request, target);
    if (reason.empty())
        return true;
    *message = "The output file " + request.outputPath + " cannot be used: " + reason + ". Nothing was run.";
    return false;
}

CSimulationRun::CSimulationRun(RunRequest request, IRunObserver& observer, CRunLock lock)
    : m_request(std::move(request))
    , m_observer(observer)
    , m_lock(std::move(lock))
{
}

CSimulationRun::~CSimulationRun()
{
    Abandon();
    Join();
}

void CSimulationRun::Start()
{
    m_worker = std::thread([this] { Execute(); });
}

void CSimulationRun::Stop()
{
    m_stopSignal.Signal();
}

void CSimulationRun::Abandon()
{
    m_bAbandoned = true;
    m_stopSignal.Signal();
}

void CSimulationRun::Join()
{
    if (m_worker.joinable())
        m_worker.join();
}

std::string CSimulationRun::WorkPath(const char* name) const
{
    return m_request.workDirectory + "/" + name;
}

std::string CSimulationRun::RunPath(const char* name) const
{
    return m_request.RunDirectory() + "/" + name;
}

std::string CSimulationRun::OutputPath() const
{
    const std::string& path = m_request.outputPath;
    if (!path.empty() && path.front() == '/')
        return path;
    return m_request.workDirectory + "/" + path;
}

void CSimulationRun::DeleteTempCopies() const
{
    ::unlink(m_request.circuitTempPath.c_str());
    ::unlink(m_request.paramTempPath.c_str());
    for (const std::string& copy : m_request.includedCopies)
        ::unlink(copy.c_str());
}

void CSimulationRun::DeleteWorkFiles() const
{
    ::unlink(WorkPath(kNetlistName).c_str());
    ::unlink(WorkPath(kListingName).c_str());
    ::unlink(WorkPath(kBatchName).c_str());
    std::error_code ignored;
    std::filesystem::remove_all(m_request.RunDirectory(), ignored);
}

// A fresh run folder (whatever a run before left there goes) with the
// netlist text as battsim wrote it and the batch file.
bool CSimulationRun::PrepareRunDirectory(const std::string& simulator, std::string* error) const
{
    const std::string folder = m_request.RunDirectory();
    std::error_code removeError;
    std::filesystem::remove_all(folder, removeError);
    int errorNumber = 0;
    if (::mkdir(folder.c_str(), 0700) != 0) {
        *error = "The run folder " + folder + " could not be made: " + std::strerror(errno) + ".";
        return false;
    }
    if (!WriteNewTextFile(RunPath(kNetlistName), m_request.netlistText, &errorNumber)
        || !WriteNewTextFile(RunPath(kBatchName), BatchLine(simulator) + "\n", &errorNumber)) {
        *error = "The run folder " + folder + " could not be written: " + std::strerror(errorNumber) + ".";
        return false;
    }
    return true;
}

std::vector<std::string> CSimulationRun::SandboxedCommand(const std::string& prlimit, const std::string& bwrap,
                                                         const std::string& simulator,
                                                         const std::vector<std::string>& environment) const
{
    SandboxSpec spec;
    spec.runDirectory = m_request.RunDirectory();
    spec.readOnlyFiles = {m_request.shell, simulator, m_request.circuitTempPath, m_request.paramTempPath};
    spec.readOnlyFiles.insert(spec.readOnlyFiles.end(), m_request.includedCopies.begin(), m_request.includedCopies.end());
    spec.environment = OwnVariables();
    spec.environment.insert(spec.environment.end(), environment.begin(), environment.end());
    return LimitedCommand(prlimit, m_limits, SandboxArguments(bwrap, spec, {m_request.shell, kBatchName}));
}

bool CSimulationRun::RunDiskFull() const
{
    // The simulator says nothing when its listing cannot be written: a
    // disk with (next to) no room left is the sign.
    constexpr unsigned long long kNearlyFull = 64 * 1024;
    struct statvfs disk {};
    if (::statvfs(m_request.RunDirectory().c_str(), &disk) != 0)
        return false;
    const unsigned long long blocks = ::geteuid() == 0 ? disk.f_bfree : disk.f_bavail;
    return blocks * disk.f_frsize < kNearlyFull;
}

void CSimulationRun::Execute()
{
    m_observer.ShowProgress();
    RunOutcome outcome = RunSimulator();
    m_observer.HideProgress();
    m_lock.Release();
    m_observer.Finished(outcome);
}

RunOutcome CSimulationRun::RunSimulator()
{
    RunOutcome outcome;
    std::string error;
    int errorNumber = 0;
    const auto failBeforeStart = [this, &outcome](std::string message) {
        DeleteTempCopies();
        DeleteWorkFiles();
        outcome.kind = RunOutcome::Kind::Failed;
        outcome.message = std::move(message);
        return outcome;
    };
    const std::string searchPath = ProgramSearchPath();
    std::string simulator;
    if (!FindProgram(m_request.simulator, searchPath, &simulator, &error))
        return failBeforeStart("The simulator " + error + ". Install ngspice (Debian package \"ngspice\") or put it on the PATH.");
    std::string bwrap;
    if (!FindProgram(m_request.sandbox, searchPath, &bwrap, &error))
        return failBeforeStart("The simulator runs in a sandbox, and the sandbox program " + error
                               + ". Install bubblewrap (Debian package \"bubblewrap\").");
    std::string prlimit;
    if (!FindProgram(m_request.limiter, searchPath, &prlimit, &error))
        return failBeforeStart("The simulator runs with limits, and the program that sets them " + error
                               + ". Install util-linux (Debian package \"util-linux\").");
    m_limits = EffectiveLimits(m_request.limits);

    ::unlink(WorkPath(kListingName).c_str());
    if (!WriteNewTextFile(WorkPath(kBatchName), BatchLine(simulator) + "\n", &errorNumber)) {
        error = std::strerror(errorNumber);
        return failBeforeStart("The batch file " + WorkPath(kBatchName) + " could not be written: " + error + ".");
    }
    if (!PrepareRunDirectory(simulator, &error))
        return failBeforeStart(error);
    std::vector<std::string> compatEnvironment;
    if (std::string refusal = PrepareCompatInit(m_request.RunDirectory(), m_request.compat, simulator, &compatEnvironment);
        !refusal.empty())
        return failBeforeStart(refusal);

    if (!CheckRunOutput(m_request, &outcome.message)) {
        DeleteTempCopies();
        DeleteWorkFiles();
        outcome.kind = RunOutcome::Kind::Failed;
        return outcome;
    }

    // The plain copies go once the simulator runs: what the messages may
    // point into is kept now.
    const std::vector<ModelSource> sources = ReadModelSources();
    m_observer.SetWindowEnabled(false);
    CSimulatorProgress progress; // outlives the child, whose last standard error it hears
    CQuietWatch quiet(m_limits.quietTime);
    CChildProcess child;
    child.SetErrorListener([this, &progress, &quiet](std::string_view bytes) {
        if (progress.Feed(bytes)) {
            quiet.Heard();
            m_observer.ShowSimulatedTime(*progress.SimulatedSeconds());
        }
    });
    std::string shell;
    if (!FindProgram(m_request.shell, searchPath, &shell, nullptr)
        || !child.Start(SandboxedCommand(prlimit, bwrap, simulator, compatEnvironment), m_request.RunDirectory(), {}, {},
                        &error)) {
        outcome.kind = RunOutcome::Kind::StartFailed;
        outcome.message = "CreateProcess failed.";
        DeleteTempCopies();
        // The working folder's netlist and batch file stay for the next run
        // to overwrite; the private run folder goes.
        std::error_code ignored;
        std::filesystem::remove_all(m_request.RunDirectory(), ignored);
        m_observer.SetWindowEnabled(true);
        return outcome;
    }

    const auto watchProgress = [this, &quiet] {
        if (!m_bTooQuiet && quiet.Expired()) {
            m_bTooQuiet = true;
            m_stopSignal.Signal();
        }
    };
    CChildProcess::WaitResult waited = child.Wait(m_request.startWindow, m_stopSignal, watchProgress);
    DeleteTempCopies();
    m_observer.SetWindowEnabled(true);
    if (waited == CChildProcess::WaitResult::TimedOut)
        waited = child.Wait(std::chrono::milliseconds(-1), m_stopSignal, watchProgress);
    const bool killed = waited == CChildProcess::WaitResult::Woken;
    if (killed)
        child.KillGroup();
    const std::string sandboxFailure = SandboxSetupFailure(child.WaitStatus(), child.StandardError());
    // A run the user stopped keeps the earlier result: its listing is
    // neither collected nor read, so that Stop (and closing) take effect at
    // once whatever the listing's size.
    const bool stoppedByUser = killed && !m_bTooQuiet;
    if (m_bAbandoned || stoppedByUser || !sandboxFailure.empty()) {
        DeleteWorkFiles();
        if (!sandboxFailure.empty() && !m_bAbandoned && !stoppedByUser) {
            outcome.kind = RunOutcome::Kind::Failed;
            outcome.message = "The simulator could not be started in its sandbox (bubblewrap): " + sandboxFailure
                + ". The simulator is not run without it.";
            return outcome;
        }
        outcome.kind = RunOutcome::Kind::Stopped;
        outcome.message = "Simulation stopped.";
        return outcome;
    }

    // The sandbox has ended, so nothing in it can change the run folder now;
    // a link or a pipe put in the listing's place would have battsim read
    // what the sandbox could not.
    struct stat listingInfo {};
    if (::lstat(RunPath(kListingName).c_str(), &listingInfo) == 0 && !S_ISREG(listingInfo.st_mode)) {
        DeleteWorkFiles();
        outcome.kind = RunOutcome::Kind::Failed;
        outcome.message = "The simulator's listing was replaced by something that is not a file, so it was not read.";
        return outcome;
    }

    m_bDiskFull = RunDiskFull();
    ListingStats stats;
    std::string filterError;
    CFileReplacement replacement;
    const bool filtered = CollectListing(&replacement, &stats, &filterError);
    DeleteWorkFiles();

    outcome = Judge(child, killed, stats, filtered, filterError, sources);
    std::string notes;
    for (const std::string& trap : FindModelTraps(sources, child.StandardError()))
        notes += (notes.empty() ? "" : "\n\n") + trap;
    outcome.modelNotes = notes;
    if (outcome.kind == RunOutcome::Kind::Failed && !notes.empty())
        outcome.message += "\n\n" + notes;
    HandOver(&outcome, &replacement, filtered);
    return outcome;
}

// The listing's data lines go to a new file beside the output file, which
// is checked again here: what it names may have changed since the start.
bool CSimulationRun::CollectListing(CFileReplacement* replacement, ListingStats* stats, std::string* error) const
{
    OutputTarget target;
    std::string reason;
    if (!ResolveOutputTarget(m_request.outputPath, m_request.workDirectory, ProtectedRunFiles(m_request), &target,
                             &reason)) {
        *error = "cannot write the output file " + OutputPath() + ": " + reason;
        return false;
    }
    if (const std::string refusal = OutputRefusal(m_request, target); !refusal.empty()) {
        *error = "cannot write the output file " + OutputPath() + ": " + refusal;
        return false;
    }
    if (!replacement->Create(target.path, target.mode, error))
        return false;
    if (target.exists)
        replacement->KeepOwner(target.owner, target.group);
    return FilterListingInto(RunPath(kListingName), replacement->Descriptor(), OutputPath(), stats, error);
}

// The new result replaces the output file only when the run completed and
// every voltage is a number; otherwise the output file stays as it was. The
// graph gets whatever points came, unless there are none or they are not
// numbers, so that it keeps the earlier curve.
void CSimulationRun::HandOver(RunOutcome* outcome, CFileReplacement* replacement, bool filtered) const
{
    if (!filtered || m_bAbandoned)
        return;
    CResultSeries series = ReadResultFile(replacement->TemporaryPath(), m_request.minimumVoltage);
    if (series.source.nonFiniteSeconds) {
        char time[32];
        std::snprintf(time, sizeof time, "%g", static_cast<double>(*series.source.nonFiniteSeconds));
        outcome->kind = RunOutcome::Kind::Failed;
        outcome->message = std::string("The simulator's result holds voltages that are not numbers (NaN or infinite) "
                                       "from the simulated time ")
            + time + " s on. The earlier result was kept.";
        return;
    }
    // The figures of a long run go through its whole file again: here, not
    // on the window's thread.
    if (m_request.settings && series.Size() > 0)
        series.summary = std::make_shared<const CResultSummary>(
            SummarizeResult(series, *m_request.settings, m_request.minimumVoltage));
    if (outcome->kind == RunOutcome::Kind::Completed) {
        std::string error;
        if (!replacement->Commit(&error)) {
            outcome->kind = RunOutcome::Kind::Failed;
            outcome->message = "The simulator's result could not be collected: " + error + ".";
            return;
        }
        // The points are read again from the file under its own name.
        series.source.path = replacement->Target();
    } else {
        // The new file goes with the run: nothing is left to read again.
        series.source.path.clear();
    }
    if (series.Size() > 0)
        m_observer.ShowResult(std::move(series));
}

std::vector<ModelSource> CSimulationRun::ReadModelSources() const
{
    const std::pair<const char*, std::pair<const std::string*, const std::string*>> files[] = {
        {"circuit file", {&m_request.circuitTempPath, &m_request.modelFile}},
        {"parameter file", {&m_request.paramTempPath, &m_request.paramFile}}};
    std::vector<ModelSource> sources;
    for (const auto& [label, paths] : files) {
        std::string text;
        int ignored = 0;
        if (!ReadWholeFile(*paths.first, &text, &ignored))
            continue;
        sources.push_back({label, paths.second->empty() ? *paths.first : *paths.second, std::move(text)});
    }
    return sources;
}

RunOutcome CSimulationRun::Judge(const CChildProcess& child, bool killed, const ListingStats& stats, bool filtered,
                                 const std::string& filterError, const std::vector<ModelSource>& sources) const
{
    RunOutcome outcome;
    outcome.listing = stats;
    const std::string errorText = child.StandardError();
    const int status = SandboxedWaitStatus(child.WaitStatus());
    const auto fail = [this, &outcome, &errorText, &sources](std::string message) {
        outcome.kind = RunOutcome::Kind::Failed;
        outcome.message = WithSimulatorWords(std::move(message), errorText);
        if (const std::string inModel = DescribeModelErrors(errorText, sources, m_request.compat); !inModel.empty())
            outcome.message += "\n\n" + inModel;
    };
    const std::string partial = stats.dataLines > 0
        ? " The graph shows the " + std::to_string(stats.dataLines) + " points computed before it stopped."
        : std::string();

    const std::optional<RunLimit> exceeded = killed ? std::nullopt : ExceededLimit(status, errorText, m_limits);
    if (killed && m_bTooQuiet) {
        fail(LimitMessage(RunLimit::Quiet, m_limits) + partial);
    } else if (killed) {
        outcome.kind = RunOutcome::Kind::Stopped;
        outcome.message = "Simulation stopped.";
    } else if (exceeded) {
        fail(LimitMessage(*exceeded, m_limits) + partial);
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        fail("The simulator was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")." + partial);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        fail("The simulator " + m_request.simulator + " could not be found. Install ngspice (Debian package \"ngspice\") "
             "or put it on the PATH.");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 126) {
        fail("The simulator " + m_request.simulator + " could not be run (it is not an executable program).");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        fail("The simulator stopped with exit code " + std::to_string(WEXITSTATUS(status)) + "." + partial);
    } else if (m_bDiskFull && !(filtered && stats.dataLines > 0 && stats.declaredRows
                                 && *stats.declaredRows == stats.dataLines)) {
        fail("The disk holding " + m_request.RunDirectory() + " is full, so the simulator's listing could not be "
             "written whole ("
             + (stats.declaredRows ? std::to_string(*stats.declaredRows) + " rows announced, " : std::string())
             + std::to_string(stats.dataLines) + " written)."
             + (filtered ? std::string() : " Its result could not be collected either: " + filterError + ".")
             + " Free some space there and run the analysis again." + partial);
    } else if (!filtered) {
        fail("The simulator's result could not be collected: " + filterError + ".");
    } else if (stats.dataLines == 0) {
        fail("The simulator produced no data.");
    } else if (!stats.declaredRows || *stats.declaredRows != stats.dataLines) {
        fail("The simulator's listing is incomplete: "
             + (stats.declaredRows ? std::to_string(*stats.declaredRows) + " rows announced, " : std::string("no row count, "))
             + std::to_string(stats.dataLines) + " data lines found." + partial);
    }
    return outcome;
}

} // namespace battsim
