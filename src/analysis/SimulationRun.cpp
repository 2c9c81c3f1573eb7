/*
 * Runs the external simulator for one request on a worker thread and reports the end of the run to
 * an observer. Execute wraps RunSimulator, which writes a one-line shell batch file, checks the
 * output path, starts the shell in the work directory, waits for it while watching the listing's
 * size, then filters the listing into a file beside the output (CollectListing), classifies the
 * exit (Judge) and commits and shows the result (HandOver). Stop and Abandon only raise
 * m_stopSignal, which wakes the wait; m_bAbandoned and m_bListingTooLarge tell the worker why it
 * woke. The destructor abandons and joins, so the worker never outlives the object it captures.
 */
#include "SimulationRun.h"

#include "AtomicFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace battsim {

namespace {

// Wraps the text for the shell in single quotes; each quote inside becomes '\'' (close, escaped
// quote, reopen), so it's turns into 'it'\''s'.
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

// The simulator's own words: the last lines of its standard error, without
// the progress lines it rewrites with carriage returns.
std::string LastLines(const std::string& text, std::size_t count)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        // Searches for a carriage return before the last character only, so the CR of a CR LF
        // ending is not mistaken for a progress rewrite; an empty line gives npos.
        const auto cr = line.rfind('\r', line.size() - (line.empty() ? 0 : 1));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Keeps what follows the last inner CR, which is what a terminal would end up showing:
        // "10%\r20%\rdone\r" becomes "done".
        if (cr != std::string::npos && cr < line.size())
            line = line.substr(cr + 1);
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        // Lines that begin with "Reference value" are progress lines and are dropped.
        if (line.rfind("Reference value", 0) == 0)
            continue;
        lines.push_back(line);
    }
    // Only the last `count` lines remain, in their original order.
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    std::string result;
    for (const auto& kept : lines)
        result += kept + "\n";
    // Drops the newline after the last kept line; an empty result stays empty.
    if (!result.empty())
        result.pop_back();
    return result;
}

std::string WithSimulatorWords(std::string message, const std::string& errorText)
{
    // At most eight of the simulator's lines are appended, and nothing is appended when none
    // remain.
    const std::string words = LastLines(errorText, 8);
    if (!words.empty())
        message += "\n\nThe simulator said:\n" + words;
    return message;
}

} // namespace

std::string BatchLine(const std::string& simulator)
{
    // A name made only of these characters needs no quoting; any other name is single-quoted so
    // the shell takes it as one word.
    const bool plain = simulator.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") == std::string::npos;
    // With noclobber the shell creates the listing afresh and will not write
    // through a file or link that someone put in its place.
    return "set -C; exec " + (plain ? simulator : SingleQuoted(simulator)) + " -n -b " + kNetlistName + " > "
        + SingleQuoted(kListingName);
}

// Lists every file the output path must not name: the request's inputs, the three work files and
// both unscrambled temporary copies, each with the words used for it in a refusal.
std::vector<ProtectedFile> ProtectedRunFiles(const RunRequest& request)
{
    std::vector<ProtectedFile> files = request.inputs;
    const std::string folder = request.workDirectory + "/";
    files.push_back({folder + kNetlistName, "a work file of the run (the netlist)"});
    files.push_back({folder + kBatchName, "a work file of the run (the batch file)"});
    files.push_back({folder + kListingName, "the simulator's listing"});
    files.push_back({request.circuitTempPath, "the model's unscrambled circuit file"});
    files.push_back({request.paramTempPath, "the model's unscrambled parameter file"});
    return files;
}

bool CheckRunOutput(const RunRequest& request, std::string* message)
{
    OutputTarget target;
    std::string reason;
    // Success needs only the resolution; the resolved target is discarded, and CollectListing
    // resolves it again after the run.
    if (ResolveOutputTarget(request.outputPath, request.workDirectory, ProtectedRunFiles(request), &target, &reason))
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

// Abandon wakes a wait that is still running, so Join does not wait for the simulator to finish on
// its own, and no result is handed over.
CSimulationRun::~CSimulationRun()
{
    Abandon();
    Join();
}

void CSimulationRun::Start()
{
    // The thread captures this; the destructor's Join keeps the object alive until Execute
    // returns.
    m_worker = std::thread([this] { Execute(); });
}

void CSimulationRun::Stop()
{
    // Only wakes the wait; Judge then reports the run as stopped, and whatever was collected is
    // still handed over.
    m_stopSignal.Signal();
}

void CSimulationRun::Abandon()
{
    // The flag is set before the signal so that the worker, once woken, already sees it.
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

std::string CSimulationRun::OutputPath() const
{
    const std::string& path = m_request.outputPath;
    // A relative output path is taken from the work directory, where the simulator runs.
    if (!path.empty() && path.front() == '/')
        return path;
    return m_request.workDirectory + "/" + path;
}

void CSimulationRun::DeleteTempCopies() const
{
    ::unlink(m_request.circuitTempPath.c_str());
    ::unlink(m_request.paramTempPath.c_str());
}

void CSimulationRun::DeleteWorkFiles() const
{
    ::unlink(WorkPath(kNetlistName).c_str());
    ::unlink(WorkPath(kListingName).c_str());
    ::unlink(WorkPath(kBatchName).c_str());
}

bool CSimulationRun::ListingTooLarge() const
{
    struct stat info {};
    // A listing that cannot be stat'ed, for example before the shell creates it, counts as not too
    // large.
    return ::stat(WorkPath(kListingName).c_str(), &info) == 0
        && static_cast<std::uint64_t>(info.st_size) > m_request.listingLimit;
}

void CSimulationRun::Execute()
{
    m_observer.ShowProgress();
    RunOutcome outcome = RunSimulator();
    // The lock is released before Finished, so the observer already sees the lock free when it
    // learns the outcome.
    m_observer.HideProgress();
    m_lock.Release();
    m_observer.Finished(outcome);
}

RunOutcome CSimulationRun::RunSimulator()
{
    RunOutcome outcome;
    std::string error;
    int errorNumber = 0;
    ::unlink(WorkPath(kListingName).c_str());
    if (!WriteNewTextFile(WorkPath(kBatchName), BatchLine(m_request.simulator) + "\n", &errorNumber)) {
        error = std::strerror(errorNumber);
        DeleteTempCopies();
        DeleteWorkFiles();
        outcome.kind = RunOutcome::Kind::Failed;
        outcome.message = "The batch file " + WorkPath(kBatchName) + " could not be written: " + error + ".";
        return outcome;
    }

    // The output path is checked only after the batch file is written, and a refusal deletes the
    // work files and temporary copies without starting anything.
    if (!CheckRunOutput(m_request, &outcome.message)) {
        DeleteTempCopies();
        DeleteWorkFiles();
        outcome.kind = RunOutcome::Kind::Failed;
        return outcome;
    }

    m_observer.SetWindowEnabled(false);
    CChildProcess child;
    // The batch file is named relative to the work directory, which the child is started in.
    if (!child.Start({m_request.shell, kBatchName}, m_request.workDirectory, {"LC_ALL=C"}, {"SPICE_SCRIPTS"}, &error)) {
        outcome.kind = RunOutcome::Kind::StartFailed;
        outcome.message = "CreateProcess failed.";
        DeleteTempCopies();
        m_observer.SetWindowEnabled(true);
        return outcome;
    }

    // Runs while the child is waited for; the first time the listing exceeds the limit it records
    // why and raises the stop signal, which makes the wait return Woken.
    const auto watchListing = [this] {
        if (!m_bListingTooLarge && ListingTooLarge()) {
            m_bListingTooLarge = true;
            m_stopSignal.Signal();
        }
    };
    // The first wait lasts at most the start window; after it the temporary copies are deleted and
    // the window is enabled again, whether or not the child has ended.
    CChildProcess::WaitResult waited = child.Wait(m_request.startWindow, m_stopSignal, watchListing);
    DeleteTempCopies();
    m_observer.SetWindowEnabled(true);
    // A wait of -1 ms waits until the child ends or the stop signal fires.
    if (waited == CChildProcess::WaitResult::TimedOut)
        waited = child.Wait(std::chrono::milliseconds(-1), m_stopSignal, watchListing);
    // Woken means Stop, Abandon or the listing limit; the whole process group is then killed.
    const bool killed = waited == CChildProcess::WaitResult::Woken;
    if (killed)
        child.KillGroup();
    if (m_bAbandoned) {
        DeleteWorkFiles();
        outcome.kind = RunOutcome::Kind::Stopped;
        outcome.message = "Simulation stopped.";
        return outcome;
    }

    ListingStats stats;
    std::string filterError;
    CFileReplacement replacement;
    // The listing is read before DeleteWorkFiles removes it.
    const bool filtered = CollectListing(&replacement, &stats, &filterError);
    DeleteWorkFiles();

    outcome = Judge(child, killed, stats, filtered, filterError);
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
    // The new file is created at the resolved target's path with its mode; an existing target's
    // owner and group are carried over.
    if (!replacement->Create(target.path, target.mode, error))
        return false;
    if (target.exists)
        replacement->KeepOwner(target.owner, target.group);
    return FilterListingInto(WorkPath(kListingName), replacement->Descriptor(), OutputPath(), stats, error);
}

// The new result replaces the output file only when the run completed and
// every voltage is a number; otherwise the output file stays as it was. The
// graph gets whatever points came, unless there are none or they are not
// numbers, so that it keeps the earlier curve.
void CSimulationRun::HandOver(RunOutcome* outcome, CFileReplacement* replacement, bool filtered) const
{
    // Abandon can also arrive while the listing is being collected, so the flag is checked again
    // here.
    if (!filtered || m_bAbandoned)
        return;
    // The series is read from the not yet committed file, so a result containing NaN or infinity
    // never replaces the output file.
    CResultSeries series = ReadResultFile(replacement->TemporaryPath(), m_request.minimumVoltage);
    if (series.nonFiniteSeconds) {
        char time[32];
        // %g prints the time in seconds, for example 3600 as "3600".
        std::snprintf(time, sizeof time, "%g", static_cast<double>(*series.nonFiniteSeconds));
        outcome->kind = RunOutcome::Kind::Failed;
        outcome->message = std::string("The simulator's result holds voltages that are not numbers (NaN or infinite) "
                                       "from the simulated time ")
            + time + " s on. The earlier result was kept.";
        return;
    }
    // Failed or stopped runs are not committed, but their points still reach the graph below.
    if (outcome->kind == RunOutcome::Kind::Completed) {
        std::string error;
        if (!replacement->Commit(&error)) {
            outcome->kind = RunOutcome::Kind::Failed;
            outcome->message = "The simulator's result could not be collected: " + error + ".";
            return;
        }
    }
    if (series.Size() > 0)
        m_observer.ShowResult(std::move(series));
}

// The checks run in a fixed order, and the first that matches decides the outcome; when none
// matches, the outcome's kind stays as RunOutcome constructs it. A stop caused by the listing
// limit is a failure, not a user stop, so it is tested before plain killed.
RunOutcome CSimulationRun::Judge(const CChildProcess& child, bool killed, const ListingStats& stats, bool filtered,
                                 const std::string& filterError) const
{
    RunOutcome outcome;
    outcome.listing = stats;
    const std::string errorText = child.StandardError();
    const int status = child.WaitStatus();
    const auto fail = [&outcome, &errorText](std::string message) {
        outcome.kind = RunOutcome::Kind::Failed;
        outcome.message = WithSimulatorWords(std::move(message), errorText);
    };
    const std::string partial = stats.dataLines > 0
        ? " The graph shows the " + std::to_string(stats.dataLines) + " points computed before it stopped."
        : std::string();

    if (killed && m_bListingTooLarge) {
        // Shifting by 20 gives whole MiB, rounded down: a limit of 52428800 bytes reads as 50.
        fail("The simulator's listing grew beyond " + std::to_string(m_request.listingLimit >> 20)
             + " MiB, so the run was stopped." + partial);
    } else if (killed) {
        outcome.kind = RunOutcome::Kind::Stopped;
        outcome.message = "Simulation stopped.";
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
