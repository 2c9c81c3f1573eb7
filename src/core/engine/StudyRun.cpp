#include "StudyRun.h"

#include "AtomicFile.h"
#include "BatteryModel.h"
#include "ChildProcess.h"
#include "CompatInit.h"
#include "FigureAccumulator.h"
#include "FileHandle.h"
#include "FileError.h"
#include "LiveRun.h"
#include "ModelCopies.h"
#include "ModelDiagnosis.h"
#include "PathWalk.h"
#include "PrivateTempDir.h"
#include "QuietWatch.h"
#include "Sandbox.h"
#include "Scrambler.h"
#include "SimulationRun.h"
#include "SolverStep.h"
#include "StepLogFollower.h"
#include "StepPlan.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace battsim {

namespace {

// The folder of the running program, or "" when it cannot be told.
std::string OwnFolder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

// The stepper beside the running program, else in the build's folder of
// programs (a test or a benchmark runs from a folder of its own).
bool FindStepper(std::string* found, std::string* error)
{
    std::vector<std::string> folders;
    if (const std::string own = OwnFolder(); !own.empty())
        folders.push_back(own);
#ifdef BATTSIM_BUILD_PROGRAMS_DIR
    folders.push_back(BATTSIM_BUILD_PROGRAMS_DIR);
#endif
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + kStepperName;
        if (::access(candidate.c_str(), X_OK) == 0) {
            *found = candidate;
            return true;
        }
    }
    *error = std::string("A load whose steps end on a voltage or a current runs through battsim's own program ")
        + kStepperName + ", which could not be found beside this program"
        + (folders.empty() ? std::string() : " (in " + folders.front() + ")")
        + ". Build it with battsim, or install battsim again.";
    return false;
}

} // namespace

bool FindRunPrograms(RunPrograms* programs, std::string* error)
{
    const std::string searchPath = ProgramSearchPath();
    std::string reason;
    if (!FindProgram("ngspice", searchPath, &programs->simulator, &reason)) {
        *error = "The simulator " + reason + ". Install ngspice (Debian package \"ngspice\") or put it on the PATH.";
        return false;
    }
    if (!FindProgram("bwrap", searchPath, &programs->sandbox, &reason)) {
        *error = "The simulator runs in a sandbox, and the sandbox program " + reason
            + ". Install bubblewrap (Debian package \"bubblewrap\").";
        return false;
    }
    if (!FindProgram("prlimit", searchPath, &programs->limiter, &reason)) {
        *error = "The simulator runs with limits, and the program that sets them " + reason
            + ". Install util-linux (Debian package \"util-linux\").";
        return false;
    }
    return FindStepper(&programs->stepper, error);
}

namespace {

// The stepper writes a line of some 60 bytes per step.
constexpr std::uint64_t kLongestStepLog = std::uint64_t{16} << 20;

RunReport Failed(std::string why)
{
    RunReport report;
    report.figures.end = RunEnd::Failed;
    report.failure = std::move(why);
    return report;
}

// Reads, checks and unscrambles both model files into the plain copies
// (with the checked copies of the files they include). Returns the reason
// when they are refused.
std::string WritePlainCopies(const CBatteryModel& model, const std::string& circuitCopy, const std::string& paramCopy,
                             std::vector<std::string>* copies)
{
    try {
        ModelCopies written = WriteModelCopies(model, circuitCopy, paramCopy);
        *copies = std::move(written.files);
        return written.refusal;
    } catch (const CFileError& error) {
        return "The model's file " + error.Path() + " could not be read or copied: " + error.what();
    }
}

// The simulator's words on one line, for a table cell.
std::string OneLine(std::string text)
{
    std::string line;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(start, end - start);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.pop_back();
        const auto first = piece.find_first_not_of(" \t");
        if (first != std::string::npos)
            line += (line.empty() ? "" : "; ") + piece.substr(first);
        start = end + 1;
    }
    return line;
}

// How following a run ended.
enum class FollowEnd { Exited, Stopped, Cutoff, Unreadable, TooQuiet };

// Waits for the simulator while reading its raw file as it grows; ends the
// simulator once a point below the cut-off has been read (the run is over
// then), when the raw file cannot be read, when `quiet` has expired or when
// `stop` is signalled.
FollowEnd FollowRun(CChildProcess& child, CRunFollower& follower, const CQuietWatch& quiet, const CWakeup& stop,
                    std::string* readError, CStepLogFollower* steps)
{
    bool unreadable = false;
    bool tooQuiet = false;
    const auto poll = [&] {
        if (steps)
            steps->Poll();
        if (unreadable || tooQuiet || follower.CutoffReached())
            return;
        if (!follower.Poll(readError))
            unreadable = true;
        tooQuiet = !unreadable && !follower.CutoffReached() && quiet.Expired();
        if (unreadable || tooQuiet || follower.CutoffReached())
            child.KillGroup();
    };
    // Read often: the simulator goes on past the cut-off until it is ended.
    if (child.Wait(std::chrono::milliseconds(-1), stop, poll, std::chrono::milliseconds(10))
        == CChildProcess::WaitResult::Woken) {
        child.KillGroup();
        return FollowEnd::Stopped;
    }
    poll(); // what the simulator wrote last
    if (unreadable)
        return FollowEnd::Unreadable;
    if (tooQuiet)
        return FollowEnd::TooQuiet;
    return follower.CutoffReached() ? FollowEnd::Cutoff : FollowEnd::Exited;
}

// What the stepper reads besides the netlist: the plan, and a start-up
// file of its own in the run folder. ngspice as a library reads
// ".spiceinit" from its working folder when there is one, and else looks
// up the user's home in the password database, which the sandbox does not
// show (it would crash there); the stepper's says nothing. Returns the
// reason when they cannot be written.
std::string WriteStepperFiles(const RunSettings& settings, const std::string& simFolder)
{
    const StepPlan plan = PlanSteps(settings.load, InternalStepLimit(settings.stepSeconds));
    int errorNumber = 0;
    if (!WriteNewTextFile(simFolder + "/" + kStepPlanName, StepPlanText(plan), &errorNumber)
        || !WriteNewTextFile(simFolder + "/.spiceinit", "* battsim: nothing to set up\n", &errorNumber))
        return std::string("the stepper's plan could not be written: ") + std::strerror(errorNumber);
    return {};
}

std::vector<std::string> SimulatorCommand(const RunSettings& settings, const RunPrograms& programs)
{
    if (settings.Stepped())
        return {programs.stepper, kRunNetlistName, kStepPlanName, kRunResultName, kStepLogName};
    return {programs.simulator, "-n", "-b", "-r", kRunResultName, kRunNetlistName};
}

// ExecuteRun in `folder`, whose content its caller removes.
RunReport RunInFolder(const CBatteryModel& model, const RunSettings& settings, const RunPrograms& programs,
                      const std::string& folder, const CWakeup& stop, const RunListener& listener, RunPoints points)
{
    const std::string simFolder = folder + "/sim";
    const std::string circuitCopy = folder + "/circuit.cir";
    const std::string paramCopy = folder + "/param.cir";
    if (::mkdir(simFolder.c_str(), 0700) != 0)
        return Failed("the run folder " + simFolder + " could not be made: " + std::strerror(errno));
    if (std::string refusal = RunRefusal(settings); !refusal.empty())
        return Failed(refusal);
    std::vector<std::string> copies;
    if (std::string refusal = WritePlainCopies(model, circuitCopy, paramCopy, &copies); !refusal.empty())
        return Failed(OneLine(refusal));
    int errorNumber = 0;
    if (!WriteNewTextFile(simFolder + "/" + kRunNetlistName, ComposeRunNetlist(settings, circuitCopy, paramCopy),
                          &errorNumber))
        return Failed(std::string("the netlist could not be written: ") + std::strerror(errorNumber));

    if (settings.Stepped()) {
        if (std::string refusal = WriteStepperFiles(settings, simFolder); !refusal.empty())
            return Failed(refusal);
    }

    SandboxSpec sandbox;
    sandbox.runDirectory = simFolder;
    sandbox.readOnlyFiles = {settings.Stepped() ? programs.stepper : programs.simulator};
    sandbox.readOnlyFiles.insert(sandbox.readOnlyFiles.end(), copies.begin(), copies.end());
    if (std::string refusal = PrepareCompatInit(simFolder, model.m_extras.compat, programs.simulator, &sandbox.environment);
        !refusal.empty())
        return Failed(refusal);
    const std::vector<std::string> command = SimulatorCommand(settings, programs);
    // The figures are worked out as the points come, so that no point
    // need be held for them.
    CFigureAccumulator figures(settings.EndVolts());
    RunListener heard;
    heard.progress = listener.progress;
    heard.points = [&figures, &listener](const RunSeries& fresh) {
        figures.Add(fresh);
        if (listener.points)
            listener.points(fresh);
    };
    // The follower outlives the child, whose last standard error it hears.
    CRunFollower follower(simFolder + "/" + kRunResultName, settings.EndVolts(), heard, points == RunPoints::Kept);
    const RunLimits limits = EffectiveLimits(programs.limits);
    CQuietWatch quiet(limits.quietTime);
    CChildProcess child;
    child.SetErrorListener([&follower, &quiet](std::string_view bytes) {
        if (follower.HearError(bytes))
            quiet.Heard();
    });
    std::string error;
    if (!child.Start(LimitedCommand(programs.limiter, limits, SandboxArguments(programs.sandbox, sandbox, command)),
                     simFolder, {}, {}, &error))
        return Failed("the simulator could not be started: " + error);
    // The steps' ends are told as the stepper's log says them.
    std::optional<CStepLogFollower> steps;
    if (settings.Stepped() && listener.stepEnded)
        steps.emplace(simFolder, listener.stepEnded);
    const FollowEnd end = FollowRun(child, follower, quiet, stop, &error, steps ? &*steps : nullptr);
    if (steps)
        steps->Poll(); // what the stepper wrote last
    if (end == FollowEnd::Stopped) {
        // What the run delivered up to the stop is kept, as a partial run.
        RunReport report;
        report.series = follower.TakeSeries();
        report.pointCount = figures.Count();
        report.figures = figures.Figures(settings.DurationSeconds(), settings.stepSeconds);
        report.figures.end = RunEnd::Failed;
        report.failure = kStoppedFailure;
        return report;
    }
    if (end == FollowEnd::TooQuiet)
        return Failed(LimitNote(RunLimit::Quiet, limits));
    const std::string errorText = child.StandardError();
    if (const std::string sandboxFailure = SandboxSetupFailure(child.WaitStatus(), errorText); !sandboxFailure.empty())
        return Failed("the sandbox (bubblewrap) could not be set up: " + sandboxFailure);
    const std::string words = OneLine(SimulatorWords(errorText, 8) + "\n" + DescribeModelErrorsInCopies(errorText,
        model.m_strModelFile, circuitCopy, model.m_strParamFile, paramCopy, model.m_extras.compat));
    const int status = SandboxedWaitStatus(child.WaitStatus());
    const auto withWords = [&words](std::string what) { return words.empty() ? what : what + ": " + words; };
    // Once the cut-off is read the simulator was ended on purpose; a raw
    // file cut short by the output limit may not read.
    if (end != FollowEnd::Cutoff) {
        if (const std::optional<RunLimit> exceeded = ExceededLimit(status, errorText, limits))
            return Failed(withWords(LimitNote(*exceeded, limits)));
    }
    if (end == FollowEnd::Unreadable)
        return Failed(withWords(error));
    if (end != FollowEnd::Cutoff) {
        if (WIFSIGNALED(status))
            return Failed(withWords("the simulator was ended by signal " + std::to_string(WTERMSIG(status))));
        // A link or pipe in the result's place would have battsim read what
        // the sandbox could not.
        const std::string resultPath = simFolder + "/" + kRunResultName;
        struct stat info {};
        if (::lstat(resultPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !follower.Started())
            return Failed(withWords(WIFEXITED(status) && WEXITSTATUS(status) != 0
                                        ? "the simulator stopped with exit code " + std::to_string(WEXITSTATUS(status))
                                              + ", before it wrote any point"
                                        : std::string("the simulator wrote no result")));
    }
    RunReport report;
    report.series = follower.TakeSeries();
    report.pointCount = figures.Count();
    report.figures = figures.Figures(settings.DurationSeconds(), settings.stepSeconds);
    if (report.pointCount == 0)
        report.failure = withWords("the simulator produced no data");
    else if (report.figures.nonFiniteFrom)
        report.failure = withWords("the simulator's result holds values that are not numbers (NaN or infinite) from "
                                   + SpiceNumber(*report.figures.nonFiniteFrom) + " s on");
    else if (settings.Stepped() && SandboxedWaitStatus(child.WaitStatus()) != 0)
        report.failure = withWords("the steps could not all be run");
    else if (!settings.Stepped() && report.figures.end == RunEnd::Failed)
        report.failure = withWords("the simulator gave up at " + SpiceNumber(figures.LastTime()) + " s");
    if (!report.failure.empty())
        report.figures.end = RunEnd::Failed;
    return report;
}

// Reads the stepper's log, as far as it got, into the report's steps. The
// step the run ended in takes the run's failure; a run that did not fail
// ended when its last step ended (or at its capacity end), and ends as
// RunEnd::Duration.
void TakeStepResults(const std::string& simFolder, std::size_t stepCount, RunReport* report)
{
    const std::string logPath = simFolder + "/" + kStepLogName;
    const CFileHandle folder(::open(simFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string text;
    std::string reason;
    int errorNumber = 0;
    const bool read = folder.IsOpen()
        && ReadRegularFileIn(folder.Get(), kStepLogName, logPath, kLongestStepLog, &text, nullptr, &reason, &errorNumber);
    std::string error;
    if (!read && errorNumber != ENOENT)
        error = "the stepper's log could not be read: " + reason;
    else if (read && !ReadStepLog(text, stepCount, &report->steps, &error, &report->capacityEnded))
        report->steps.clear();
    const bool complete = (report->steps.size() == stepCount || report->capacityEnded) && !report->steps.empty()
        && report->steps.back().end != StepEnd::Failed;
    if (report->failure.empty() && complete && error.empty()) {
        report->figures.end = RunEnd::Duration;
        return;
    }
    if (report->failure.empty()) {
        report->failure = error.empty() ? "the stepper ended before the last step did" : error;
        report->figures.end = RunEnd::Failed;
    }
    if (!report->steps.empty() && report->steps.back().end == StepEnd::Failed)
        report->steps.back().failure = report->failure;
}

} // namespace

RunReport ExecuteRun(const CBatteryModel& model, const RunSettings& settings, const RunPrograms& programs,
                     const std::string& folder, const CWakeup& stop, const RunListener& listener, RunPoints points)
{
    struct Cleanup
    {
        std::string folder;
        ~Cleanup()
        {
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
                std::filesystem::remove_all(entry.path(), ignored);
        }
    } cleanup{folder};
    RunReport report = RunInFolder(model, settings, programs, folder, stop, listener, points);
    // A full disk shows in the simulator's words only as a write error; the
    // room left is measured before the run's files go.
    if (report.figures.end == RunEnd::Failed && !report.Stopped()) {
        if (const std::string full = FullDiskNote(folder); !full.empty())
            report.failure = full + "; " + report.failure;
    }
    if (settings.Stepped())
        TakeStepResults(folder + "/sim", settings.load.steps.size(), &report);
    return report;
}

} // namespace battsim
