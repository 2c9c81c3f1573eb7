/*
 * Runs the protocol command. It reads the options, then the protocol file, then the catalogue
 * entry, plans the run, and runs it while catching termination signals. The points go into a
 * scratch file, and a CStudyFileSet writes the result files. Each stage returns as soon as it
 * fails: bad input found before the run gives the usage status, while failures to find the run
 * programs, to run or to write give kExitRunFailed.
 */
#include "ProtocolCommand.h"

#include "BatteryModel.h"
#include "CommandLine.h"
#include "ModelCatalog.h"
#include "PathText.h"
#include "PathWalk.h"
#include "ProtocolCellRun.h"
#include "ProtocolFiles.h"
#include "ProtocolPoints.h"
#include "ProtocolRun.h"
#include "ProtocolTables.h"
#include "ProtocolText.h"
#include "StudyFileSet.h"
#include "TerminationSignals.h"
#ifdef BATTSIM_CLI_PNG
#include "StudyPng.h"
#endif

#include <cstdio>
#include <iostream>
#include <map>
#include <unistd.h>

namespace battsim {

namespace {

// ProtocolHelp appends the protocol grammar's description after the final line of this text.
const char* const kProtocolUsage =
    "Usage: battsim-cli protocol --catalog FILE --model NAME|INDEX --protocol FILE\n"
    "                            [--step S] [--memory-limit SIZE] [--output-limit SIZE]\n"
    "                            [--quiet-limit SECONDS] --out DIR\n"
    "\n"
    "Runs a test protocol, written in the file FILE, on the model in one simulation:\n"
    "the cell's charge carries over from step to step, and only the steps end the\n"
    "run (a discharge may go below the model's EMIN to its own limit). C-rates are\n"
    "multiples of 1C, the entry's CAPACITY in Ah per hour, else its IRAT. Writes:\n"
    "  DIR/steps.csv       one line per step as the protocol runs it (blocks\n"
    "                      repeated): cycle,step,text,start_h,end_h,end,charge_Ah,\n"
    "                      energy_Wh,end_V,end_A; end is until, duration, skipped\n"
    "                      (its condition held as it started), failed: <why> or\n"
    "                      not run; charge and energy are positive when the cell\n"
    "                      delivers them (a charge step's are negative)\n"
    "  DIR/cycles.csv      one line per cycle that ran: cycle,discharge_Ah,\n"
    "                      charge_Ah,discharge_Wh,charge_Wh,coulombic_eff,\n"
    "                      energy_eff,max_V,min_V (charge_Ah and charge_Wh are\n"
    "                      what was put in, as positive numbers)\n"
    "  DIR/curves.csv      time_s,voltage_V,current_A,cycle,step: every point, the\n"
    "                      current positive while the cell delivers\n"
    "  DIR/curves.bdf.csv  the same in the Battery Data Format: a discharge\n"
    "                      current negative, cycles and steps counted from 1\n"
    "  DIR/plot.svg, DIR/plot.png\n"
    "                      voltage and current against time, the ends of the\n"
    "                      steps dashed\n"
    "\n"
    "Options:\n"
    "  --step S       the longest time between two points, seconds, from 0.000001\n"
    "                 to 3600 (default 1; a step's own period, when shorter, sets\n"
    "                 it for the whole run); the points are never more than 10 s\n"
    "                 apart\n"
    "  --memory-limit SIZE, --output-limit SIZE, --quiet-limit SECONDS\n"
    "                 the run's limits, as 'battsim-cli study --help' says\n"
    "\n"
    "The files are put in place together once all were written; should one fail,\n"
    "DIR keeps its earlier files. SIGINT (Ctrl+C), SIGTERM or SIGHUP ends the run\n"
    "and writes nothing. Exit status: 0 every step ended on its condition or its\n"
    "duration, was skipped, or was not run because the capacity end came; 1 a\n"
    "step failed or a file could not be read or written; 2 usage error (each line\n"
    "of the protocol that cannot be read is named); 128 + the signal when a signal\n"
    "ended the run.\n"
    "\n"
    "The protocol file:\n";

// Filled by ReadProtocolOptions; the step and limits keep these defaults unless their options are
// given.
struct ProtocolOptions
{
    std::string catalog;
    std::string model;
    std::string protocol;
    double step = 1.0;
    std::string out;
    RunLimits limits = CommandLineLimits();
};

bool ReadProtocolOptions(const std::vector<std::string>& args, ProtocolOptions* chosen, std::string* error)
{
    std::map<std::string, std::string> options;
    // Limit values are checked before the required options, so a bad --memory-limit is reported
    // even when --out is also missing.
    if (!ParseOptions(args,
                      {"--catalog", "--model", "--protocol", "--step", "--out", "--memory-limit", "--output-limit",
                       "--quiet-limit"},
                      &options, error)
        || !ReadLimitOptions(options, &chosen->limits, error))
        return false;
    for (const char* required : {"--catalog", "--model", "--protocol", "--out"}) {
        if (!options.count(required)) {
            *error = std::string("protocol needs ") + required;
            return false;
        }
    }
    chosen->catalog = options["--catalog"];
    chosen->model = options["--model"];
    chosen->protocol = options["--protocol"];
    chosen->out = options["--out"];
    if (options.count("--step")) {
        // The lambda holds both ends of the range; the message's range text is fixed and is not
        // derived from these bounds.
        const auto step = NumberInRange(
            "--step", options["--step"],
            [](double value) { return value >= ProtocolMinPeriodSeconds() && value <= kLongestProtocolOutputStep; },
            "of seconds from 0.000001 to 3600", error);
        if (!step)
            return false;
        chosen->step = *step;
    }
    return true;
}

// The protocol in the file; kExitDone, or the usage error's status after
// saying what is wrong (every line that cannot be read).
int ReadProtocolFile(const std::string& path, Protocol* protocol)
{
    std::string text;
    std::string reason;
    // The read is capped at kMostProtocolFileBytes; a protocol that cannot be read gives the usage
    // status, not kExitRunFailed.
    if (!ReadRegularFile(path, kMostProtocolFileBytes, &text, nullptr, &reason))
        return Usage("the protocol " + path + " could not be read: " + reason);
    std::vector<ProtocolProblem> problems;
    if (ParseProtocol(text, protocol, &problems))
        return kExitDone;
    // Every problem is printed, each prefixed with the path, before the summary; one problem gives
    // "1 problem above", two give "2 problems above".
    for (const ProtocolProblem& problem : problems)
        std::cerr << "battsim-cli: " << path << ": " << problem.text << "\n";
    return Usage("the protocol " + path + " was not run: " + std::to_string(problems.size())
                 + (problems.size() == 1 ? " problem" : " problems") + " above");
}

// A line per cycle that ran, and what ended the run early, on standard error.
void TellOutcome(const ProtocolOutcome& outcome, const RunReport& report)
{
    for (const ProtocolCycleFigures& cycle : outcome.cycles) {
        // snprintf truncates a line longer than the buffer instead of overrunning it.
        char line[256];
        std::snprintf(line, sizeof line, "cycle %zu: %.4f Ah delivered, %.4f Ah taken in, %.4f Wh delivered, "
                      "%.4f Wh taken in", cycle.cycle, cycle.dischargeAh, cycle.chargeAh, cycle.dischargeWh,
                      cycle.chargeWh);
        std::cerr << line << "\n";
    }
    if (report.capacityEnded)
        std::cerr << "The protocol's capacity end came after cycle " << outcome.cycles.back().cycle
                  << ": the steps after it were not run.\n";
    if (!report.failure.empty())
        std::cerr << "battsim-cli: the protocol's run failed: " << report.failure << "\n";
}

// Used for every failure after the output folder is opened, so the message always says the folder
// kept its earlier files.
int NotWritten(const std::string& error)
{
    std::cerr << "battsim-cli: the protocol's files could not be written, and the folder keeps its earlier files: "
              << error << "\n";
    return kExitRunFailed;
}

#ifdef BATTSIM_CLI_PNG
// With PNG support the SVG text is rendered to PNG; otherwise a default-constructed SvgToPng is
// passed to the writer.
const SvgToPng kToPng = RenderSvgTextToPng;
#else
const SvgToPng kToPng;
#endif

} // namespace

std::string ProtocolHelp()
{
    return std::string(kProtocolUsage) + DescribeProtocolGrammar();
}

int ProtocolCommand(const std::vector<std::string>& args)
{
    // Help is checked before the options are parsed, and WantsHelp also looks at values, so "--out
    // -h" shows help.
    if (WantsHelp(args)) {
        std::cout << ProtocolHelp();
        return kExitDone;
    }
    ProtocolOptions chosen;
    std::string error;
    if (!ReadProtocolOptions(args, &chosen, &error))
        return CommandUsage("protocol", error);
    Protocol protocol;
    if (const int status = ReadProtocolFile(chosen.protocol, &protocol); status != kExitDone)
        return status;
    // The catalogue is checked to be a readable regular file before CModelCatalog is built from
    // it.
    if (!IsRegularFile(chosen.catalog))
        return Usage("the catalogue " + chosen.catalog + " is not a readable file");
    CModelCatalog catalog(chosen.catalog);
    // A load notice is printed but does not stop the command.
    if (!catalog.LoadNotice().empty())
        std::cerr << "battsim-cli: " << catalog.LoadNotice() << "\n";
    std::size_t index = 0;
    const CBatteryModel* found = FindModel(catalog, chosen.model, &index);
    if (!found)
        return Usage("no model '" + chosen.model + "' in " + chosen.catalog + " (battsim-cli models lists them)");
    // The entry is copied so that resolving its file paths against the catalogue's folder leaves
    // the catalogue unchanged.
    CBatteryModel model = *found;
    const std::string folder = FolderOf(chosen.catalog);
    model.m_strModelFile = ResolvedPath(model.m_strModelFile, folder);
    model.m_strParamFile = ResolvedPath(model.m_strParamFile, folder);
    ProtocolRunPlan plan;
    // A protocol that cannot be planned on this model is a usage error, reported with the
    // planner's message.
    if (!PlanProtocolOnModel(protocol, model, chosen.step, &plan, &error))
        return Usage(error);

    RunPrograms programs;
    if (!FindRunPrograms(&programs, &error)) {
        std::cerr << "battsim-cli: " << error << "\n";
        return kExitRunFailed;
    }
    // The limits from the options replace whatever FindRunPrograms put in the programs.
    programs.limits = chosen.limits;
    // The files are written beside their places and put in place together
    // at the end; the run's points wait in a scratch file there.
    CStudyFileSet files;
    if (!files.Open(chosen.out, CStudyFileSet::Folder::MadeWhenMissing, &error))
        return NotWritten(error);
    const int scratch = files.MakeScratchFile(&error);
    if (scratch < 0)
        return NotWritten(error);
    // The descriptor is closed on every return from here on. Because `closer` is declared before
    // `points`, `points` is destroyed first, while the descriptor is still open.
    struct ScratchCloser
    {
        int fd;
        ~ScratchCloser() { ::close(fd); }
    } closer{scratch};
    CProtocolPoints points(scratch);
    RunReport report;
    bool ran = false;
    int signalStatus = 0;
    {
        // Ctrl+C or a kill ends the run, whose folder the pool removes with
        // the unscrambled copies in it, before the command ends.
        CTerminationSignals signals;
        // The signal handling lives only for this block; its exit status is read before it is
        // destroyed.
        ran = RunProtocolPlan(model, plan, programs, signals.Wakeup(), points, {}, &report, &error);
        signalStatus = signals.ExitStatus();
    }
    // A signal is checked before `ran`, so a stopped run returns 128 plus the signal number and
    // writes no files, whatever the run reported.
    if (signalStatus != 0) {
        std::cerr << "battsim-cli: ended by signal " << signalStatus - 128 << ": the run was stopped and its files "
                  << "removed; no protocol files were written\n";
        return signalStatus;
    }
    if (!ran) {
        std::cerr << "battsim-cli: " << error << "\n";
        return kExitRunFailed;
    }
    ProtocolOutcome outcome;
    // The points are finished before anything is written; if either step fails, the earlier files
    // in the folder stay.
    if (!points.Finish(&error)
        || !WriteProtocolRunFiles(files, protocol, plan, report, points, model, kToPng, &outcome, &error))
        return NotWritten(error);
    TellOutcome(outcome, report);
    // Only a failed run end or a failed step gives kExitRunFailed; skipped steps and steps not run
    // after the capacity end still give kExitDone.
    const bool failed = report.figures.end == RunEnd::Failed || AnyProtocolStepFailed(outcome.steps);
    return failed ? kExitRunFailed : kExitDone;
}

} // namespace battsim
