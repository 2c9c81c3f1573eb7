// battsim-cli: the study engine from the command line.
//   battsim-cli models --catalog FILE
//   battsim-cli study --catalog FILE --model NAME|INDEX --kind KIND --values V1,V2,...
//                     [--hours H] [--step S] [--cutoff V] [--jobs N] [--shard I/N]
//                     [--memory-limit SIZE] [--output-limit SIZE] [--quiet-limit SECONDS] --out DIR
//   battsim-cli study --file STUDY [OPTIONS] --out DIR
//   battsim-cli merge DIR
//   battsim-cli prepare --catalog FILE --model NAME|INDEX --out DIR
//   battsim-cli build --catalog FILE --name NAME --q AH --vfull V ... (see BuildCommands.h)
//   battsim-cli fit --catalog FILE --name NAME --curves A.csv[,B.csv...] ...
//   battsim-cli protocol --catalog FILE --model NAME|INDEX --protocol FILE [--step S] --out DIR
//                        (see ProtocolCommand.h)
// Exit status: 0 when every run ended at the cut-off or the duration, 1 when
// a run failed or the study's files could not be written, 2 for a usage
// error, 128 + the signal for a study ended by SIGINT, SIGTERM or SIGHUP.
#include "BatteryModel.h"
#include "BuildCommands.h"
#include "CommandLine.h"
#include "IniFile.h"
#include "ModelCatalog.h"
#include "NumberText.h"
#include "PathText.h"
#include "PathWalk.h"
#include "ProtocolCommand.h"
#include "RunCurveStore.h"
#include "StudyDocument.h"
#include "StudyFileSet.h"
#include "StudyFiles.h"
#include "StudyFolder.h"
#include "StudyFolderCommand.h"
#include "StudyPlan.h"
#include "StudyPlot.h"
#include "StudyPool.h"
#include "StudySpecific.h"
#include "StudyValues.h"
#include "TerminationSignals.h"
#ifdef BATTSIM_CLI_PNG
#include "StudyPng.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace battsim;

namespace {


// Also appended to the usage message when the command is missing or unknown.
const char* const kMainHelp =
    "Usage: battsim-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  models   list the models of a catalogue\n"
    "  study    run a study (many runs of one model) and write its tables\n"
    "  merge    combine the shards of one study\n"
    "  prepare  copy a model into a study folder for shards on other machines\n"
    "  build    add a cell to a catalogue from three points of its datasheet curve\n"
    "  fit      add a cell to a catalogue fitted to its measured discharge curves\n"
    "  protocol run a test protocol (charge, discharge, rest, hold; cycles) on a model\n"
    "\n"
    "battsim-cli COMMAND --help tells more about each.\n";

const char* const kModelsHelp =
    "Usage: battsim-cli models --catalog FILE\n"
    "\n"
    "Lists the catalogue's models, one a line: index, name, rated current (IRAT),\n"
    "EMIN, EMAX, CAPACITY (Ah), MASS (kg) and COMPAT, separated by tabs; a field\n"
    "the entry does not give is empty. What is wrong with the catalogue file (such\n"
    "as a NUMBER above the models it holds) goes to standard error.\n";

const char* const kStudyHelp =
    "Usage: battsim-cli study --catalog FILE --model NAME|INDEX --kind KIND\n"
    "                         --values V1,V2,... [--hours H] [--step S] [--cutoff V]\n"
    "                         [--jobs N] [--shard I/N] [--memory-limit SIZE]\n"
    "                         [--output-limit SIZE] [--quiet-limit SECONDS] --out DIR\n"
    "       battsim-cli study --file STUDY [OPTIONS] --out DIR\n"
    "\n"
    "Runs the model once per value, each run to the cut-off or the duration,\n"
    "whichever comes first, and writes DIR/summary.csv, DIR/curves.csv and\n"
    "DIR/plot.svg and plot.png (the voltage curves overlaid); rate-capability,\n"
    "energy and ragone also write DIR/derived.svg and derived.png (capacity\n"
    "against C-rate, energy against power, energy against power on log-log\n"
    "axes). When the entry has a MASS (kg), DIR/specific.csv holds each run's\n"
    "W/kg and Wh/kg, and the ragone plot is per kilogram. DIR/study.toml\n"
    "describes the study (model, catalogue, kind, values, settings, date).\n"
    "\n"
    "KIND and what its values are:\n"
    "  constant-current   current drawn, A\n"
    "  constant-power     power drawn, W\n"
    "  constant-load      load resistance, ohm\n"
    "  rate-capability    C-rates (1C = CAPACITY in Ah per hour, else IRAT)\n"
    "  energy             power drawn, W\n"
    "  ragone             power drawn, W\n"
    "The values go between commas or semicolons (0.5,1,2 or \"0.5; 1; 2\").\n"
    "\n"
    "Options:\n"
    "  --hours H      the longest run, hours, above 0 and at most 10000 (default 5)\n"
    "  --step S       the longest time between two points of a run's curve, seconds,\n"
    "                 from 0.000001 to the run's length (default 1); the simulator\n"
    "                 places the points itself, closer where the voltage changes\n"
    "                 fast, and never more than 10 s apart\n"
    "  --cutoff V     the voltage a run stops at, above 0 and below the model's EMAX\n"
    "                 (default the model's EMIN)\n"
    "  --jobs N       runs at a time (default: the number of cores)\n"
    "  --shard I/N    only the runs with run % N == I; writes\n"
    "                 summary.shard-I-of-N.csv and curves.shard-I-of-N.csv,\n"
    "                 which 'battsim-cli merge DIR' combines, and the shard's\n"
    "                 plan plan.shard-I-of-N.txt\n"
    "\n"
    "  --from DIR     the model a study folder carries (see 'battsim-cli prepare')\n"
    "                 in place of --catalog and --model\n"
    "  --file STUDY   the study a study file (DIR/study.toml) describes: its\n"
    "                 model, kind, values, hours, step and cut-off; options on the\n"
    "                 command line take the place of the file's. The model is the\n"
    "                 one the file's folder carries, else the entry of the file's\n"
    "                 catalogue. A file refused is a usage error naming the key.\n"
    "\n"
    "Limits of each run (SIZE: a number with K, M, G or T, powers of 1024;\n"
    "none for no limit); a run that reaches one fails, saying which:\n"
    "  --memory-limit SIZE      the simulator's memory (default half the\n"
    "                           physical memory)\n"
    "  --output-limit SIZE      the largest file it writes (default 4G)\n"
    "  --quiet-limit SECONDS    ended after this long without progress\n"
    "                           (default 120; also 10min, 1h)\n"
    "\n"
    "At its start the study copies the model (the entry as a one-entry catalogue\n"
    "and its two files, keeping their permission bits) into DIR/model/, so that\n"
    "shards on machines without the catalogue's folder can run with --from DIR;\n"
    "it never writes over the catalogue or the model files it reads. The tables\n"
    "have no more permission bits than the model files, whose lines a failed run\n"
    "quotes. No file is read or written through another user's symbolic link.\n"
    "Numbers are plain decimal numbers (no hexadecimal, inf or nan); each value is\n"
    "above 0 and at most 1000000. An entry whose EMIN is not a number below its\n"
    "EMAX, or whose CAPACITY or MASS is no positive number, is refused.\n"
    "Relative model file names in the catalogue are taken from the catalogue's\n"
    "folder. A line per finished run goes to standard error. The study's files\n"
    "are put in place together once all were written; should one fail, DIR\n"
    "keeps its earlier files.\n"
    "SIGINT (Ctrl+C), SIGTERM or SIGHUP ends the runs and removes their private\n"
    "files; no study files are written then.\n"
    "Exit status: 0 every run ended at the cut-off or the duration, 1 a run\n"
    "failed or a file could not be read or written, 2 usage error, 128 + the\n"
    "signal when a signal ended the study.\n";

const char* const kMergeHelp =
    "Usage: battsim-cli merge DIR\n"
    "\n"
    "Combines the shard files that 'battsim-cli study --shard I/N --out DIR' wrote\n"
    "(all N of them) into DIR/summary.csv, DIR/curves.csv, DIR/specific.csv when\n"
    "the shards have it, DIR/study.toml from the shards' study files, and the\n"
    "plots, the same files one unsharded study writes, put in place together.\n"
    "It writes nothing unless the shards make exactly one study: the same plan\n"
    "(plan.shard-I-of-N.txt: model, kind, values, settings) in every shard,\n"
    "study files (study.shard-I-of-N.toml) that describe one study, and every\n"
    "run of it once, in its own shard. Exit status: 0, 1 when a run failed or the files could not be\n"
    "written, 2 when shards are missing, unreadable or not of one study.\n";


// The catalogue must be a regular file before it is loaded. A load notice goes to standard error,
// but the listing still follows.
int ModelsCommand(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) {
        std::cout << kModelsHelp;
        return kExitDone;
    }
    std::map<std::string, std::string> options;
    std::string error;
    if (!ParseOptions(args, {"--catalog"}, &options, &error))
        return CommandUsage("models", error);
    if (!options.count("--catalog"))
        return CommandUsage("models", "models needs --catalog FILE");
    const std::string path = options["--catalog"];
    if (!IsRegularFile(path))
        return Usage("the catalogue " + path + " is not a readable file");
    CModelCatalog catalog(path);
    if (!catalog.LoadNotice().empty())
        std::cerr << "battsim-cli: " << catalog.LoadNotice() << "\n";
    for (std::size_t i = 0; i < catalog.GetCount(); ++i) {
        const CBatteryModel& model = *catalog.GetAt(i);
        const CModelExtras& extras = model.m_extras;
        // One tab-separated line per entry; capacity and mass use FormatG15 and are empty fields
        // when the entry lacks them. An entry without either prints two adjacent tabs there.
        std::cout << i << "\t" << model.m_strName << "\t" << model.m_dIrat << "\t" << model.m_dEmin << "\t"
                  << model.m_dEmax << "\t" << (extras.capacityAh ? FormatG15(*extras.capacityAh) : "") << "\t"
                  << (extras.massKg ? FormatG15(*extras.massKg) : "") << "\t" << extras.compat << "\n";
    }
    return kExitDone;
}



// The study's settings once the command line has been read.
struct StudyOptions
{
    // Still relative as given on the command line; DocumentOf makes it absolute for the study
    // file.
    std::string catalog;
    std::string model;
    // Null until ReadStudyOptions finds a known kind; StudyCommand dereferences it only after a
    // successful read.
    const StudyKind* kind = nullptr;
    std::vector<double> values;
    double hours = kDefaultStudyHours;
    // Seconds between curve points unless --step is given.
    double step = 1.0;
    // Empty means the model's EMIN, chosen once the model is loaded.
    std::optional<double> cutoff;
    // Zero means DefaultJobs() at the time the pool runs.
    unsigned jobs = 0;
    std::size_t shard = 0;
    // Defaults of 0 and 1 make ShardRuns select every run of an unsharded study.
    std::size_t shardCount = 1;
    // Set only by --shard, so "--shard 0/1" still gets the shard file names while the default does
    // not.
    bool sharded = false;
    std::string out;
    // Starts from the command-line defaults; ReadLimitOptions then overwrites the limits that are
    // given.
    RunLimits limits = CommandLineLimits();
};

// False with `error` at the first problem found. Options are read in a fixed order because the
// range of --step depends on --hours.
bool ReadStudyOptions(const std::vector<std::string>& args, StudyOptions* study, std::string* error)
{
    std::map<std::string, std::string> options;
    if (!ParseOptions(args,
                      {"--catalog", "--model", "--kind", "--values", "--hours", "--step", "--cutoff", "--jobs",
                       "--shard", "--out", "--memory-limit", "--output-limit", "--quiet-limit"},
                      &options, error)
        || !ReadLimitOptions(options, &study->limits, error))
        return false;
    // Checked after parsing, so an unknown option is reported before a missing one.
    for (const char* required : {"--catalog", "--model", "--kind", "--values", "--out"}) {
        if (!options.count(required)) {
            *error = std::string("study needs ") + required;
            return false;
        }
    }
    study->catalog = options["--catalog"];
    study->model = options["--model"];
    study->out = options["--out"];
    // The kind is looked up by its text, and any kind not in the table is refused.
    study->kind = FindStudyKind(options["--kind"]);
    if (!study->kind) {
        *error = "unknown kind '" + options["--kind"] + "'";
        return false;
    }
    std::string why;
    // The parser's reason is kept, and the accepted separators are appended to it.
    if (!ParseStudyValues(options["--values"], &study->values, &why)) {
        *error = "--values: " + why + " (the values go between commas or semicolons, as 0.5,1,2)";
        return false;
    }
    if (options.count("--hours")) {
        const auto hours = NumberInRange("--hours", options["--hours"], StudyHoursInRange, StudyHoursRange(), error);
        if (!hours)
            return false;
        study->hours = *hours;
    }
    if (options.count("--step")) {
        // Uses the hours as already set, so --step is checked against this study's run length;
        // e.g. --hours 0.001 is 3.6 s, which rejects --step 10.
        const double hours = study->hours;
        const auto step = NumberInRange(
            "--step", options["--step"], [hours](double v) { return StudyStepInRange(v, hours); },
            StudyStepRange(hours) + " (the length of the run, --hours)", error);
        if (!step)
            return false;
        study->step = *step;
    }
    if (options.count("--cutoff")) {
        // Below the model's EMAX too, once the model is known.
        study->cutoff = NumberInRange("--cutoff", options["--cutoff"], StudyCutoffInRange, StudyCutoffRange(), error);
        if (!study->cutoff)
            return false;
    }
    if (options.count("--jobs")) {
        // Accepts 1 to 1024 runs at a time; zero or anything unparsable is refused.
        const auto jobs = ParseCount(options["--jobs"]);
        if (!jobs || *jobs == 0 || *jobs > 1024) {
            *error = "--jobs: '" + options["--jobs"] + "' is not a number from 1 to 1024";
            return false;
        }
        study->jobs = static_cast<unsigned>(*jobs);
    }
    if (options.count("--shard")) {
        const std::string& text = options["--shard"];
        const auto slash = text.find('/');
        // Both halves must parse as counts; with no slash both stay empty and the value is
        // refused.
        const auto shard = slash == std::string::npos ? std::nullopt : ParseCount(text.substr(0, slash));
        const auto count = slash == std::string::npos ? std::nullopt : ParseCount(text.substr(slash + 1));
        // e.g. "2/4" gives shard 2 of 4, while "4/4", "1/0" and "3" are refused.
        if (!shard || !count || *count == 0 || *shard >= *count) {
            *error = "--shard: '" + text + "' is not I/N with 0 <= I < N";
            return false;
        }
        study->shard = *shard;
        study->shardCount = *count;
        study->sharded = true;
    }
    return true;
}


// The name of the model a study folder carries (DIR/model/models.md);
// empty when it carries none that reads.
std::string StudyFolderModelName(const std::string& folder)
{
    // The carried catalogue sits at DIR/<kStudyModelFolder>/models.md.
    const std::string catalogPath = folder + "/" + kStudyModelFolder + "/models.md";
    if (!IsRegularFile(catalogPath))
        return {};
    CModelCatalog catalog(catalogPath);
    // Gives a name only when that catalogue holds exactly one entry.
    return catalog.GetCount() == 1 ? catalog.GetAt(0)->m_strName : std::string();
}

// The study's plots from the new tables of `files`, their titles naming
// `modelName`: the SVGs, and their PNG copies where the build has them.
bool AddPlots(CStudyFileSet& files, const std::string& modelName, std::string* error)
{
    // AddStudyPlots builds the SVG text and adds the SVGs; the PNGs below are rendered from that
    // in-memory text.
    StudyPlots plots;
    if (!AddStudyPlots(files, &plots, error, modelName))
        return false;
#ifdef BATTSIM_CLI_PNG
    std::string png;
    if (!RenderSvgTextToPng(plots.plot, files.FolderPath() + "/plot.svg", &png, error)
        || !files.AddWhole("plot.png", png, error))
        return false;
    // Without a derived plot, a derived.png from an earlier study is removed from the set.
    if (plots.derived.empty()) {
        files.Remove("derived.png");
        return true;
    }
    return RenderSvgTextToPng(plots.derived, files.FolderPath() + "/derived.svg", &png, error)
        && files.AddWhole("derived.png", png, error);
#else
    return true;
#endif
}

// DIR/specific.csv (a shard's own file when sharded): the runs' figures per
// kilogram when the entry has a MASS; without one, an earlier study's file
// goes.
bool AddMassFigures(CStudyFileSet& files, const StudyOptions& study, const CBatteryModel& model,
                    const std::vector<std::size_t>& which, const std::vector<RunReport>& reports, std::string* error)
{
    // The shard's own file name when sharded, else specific.csv.
    const std::string name = SpecificFileName(study.shard, study.shardCount, study.sharded);
    // No mass means no per-kilogram file, and an earlier one is removed.
    if (!model.m_extras.massKg) {
        files.Remove(name);
        return true;
    }
    std::vector<std::string> lines;
    // `slot` indexes the reports, and which[slot] is the study's run number written into the line.
    for (std::size_t slot = 0; slot < which.size(); ++slot)
        lines.push_back(SpecificLine(which[slot], *model.m_extras.massKg, reports[slot]));
    return AddSpecificFile(files, name, lines, error);
}

// The study file of what ran: the model named as its catalogue names it,
// the catalogue's path made absolute so that the file may move.
StudyDocument DocumentOf(const StudyOptions& study, const std::string& modelName, double cutoff)
{
    StudyDocument document;
    std::string catalog = study.catalog;
    // A relative catalogue path is made absolute from the working directory. If getcwd fails, it
    // stays as given.
    if (!catalog.empty() && catalog.front() != '/') {
        // getcwd with a null buffer allocates the path, and the unique_ptr frees it with
        // std::free.
        if (const std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free); here)
            catalog = ResolvedPath(catalog, here.get());
    }
    document.models = {{modelName, catalog}};
    document.kind = study.kind->name;
    document.values = study.values;
    document.hours = study.hours;
    document.stepSeconds = study.step;
    document.cutoffVolts = cutoff;
    // The document's date and program are taken when the files are assembled, after the runs.
    document.date = StudyDateNow();
    document.program = StudyProgramName();
    return document;
}

// Ends the command when the study's files could not be written: the new
// ones are gone and the folder's earlier files are as they were.
int NotWritten(const std::string& error)
{
    // Exit status 1, the same as a failed run.
    std::cerr << "battsim-cli: the study's files could not be written, and the folder keeps its earlier files: "
              << error << "\n";
    return kExitRunFailed;
}

// Arguments are expanded, read, and checked against the model before any run. The model is then
// copied into the folder, the runs are pooled, and every table, plot and study file is put in
// place in one commit. A signal before the commit returns 128 plus the signal and writes no study
// files.
int StudyCommand(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) {
        std::cout << kStudyHelp;
        return kExitDone;
    }
    StudyOptions study;
    std::string error;
    std::vector<std::string> expanded = args;
    bool fileRefused = false;
    // A refused file gives a plain usage message, which is the file's own; an argument error gets
    // the study command's usage form.
    if (!ExpandFileOption(&expanded, &error, &fileRefused))
        return fileRefused ? Usage(error) : CommandUsage("study", error);
    // --from is expanded after --file, so a --from that the file added is replaced too.
    if (!ExpandFromOption(&expanded, &error) || !ReadStudyOptions(expanded, &study, &error))
        return CommandUsage("study", error);
    if (!IsRegularFile(study.catalog))
        return Usage("the catalogue " + study.catalog + " is not a readable file");
    CModelCatalog catalog(study.catalog);
    if (!catalog.LoadNotice().empty())
        std::cerr << "battsim-cli: " << catalog.LoadNotice() << "\n";
    // FindModel takes a name or an index; `index` receives the entry's position.
    std::size_t index = 0;
    const CBatteryModel* found = FindModel(catalog, study.model, &index);
    if (!found)
        return Usage("no model '" + study.model + "' in " + study.catalog + " (battsim-cli models lists them)");
    // A copy, so that resolving its file paths leaves the catalogue's entry unchanged.
    CBatteryModel model = *found;
    const std::string folder = FolderOf(study.catalog);
    // Relative model file names are taken from the catalogue's folder, not the working directory.
    model.m_strModelFile = ResolvedPath(model.m_strModelFile, folder);
    model.m_strParamFile = ResolvedPath(model.m_strParamFile, folder);

    if (const std::string refusal = model.StudyRefusal(); !refusal.empty())
        return Usage(refusal);
    // Written as !(a < b), so a NaN cut-off is refused as well.
    if (study.cutoff && !(*study.cutoff < model.m_dEmax))
        return Usage("--cutoff: " + FormatG15(*study.cutoff) + " V is not below the model's maximum voltage EMAX ("
                     + FormatG15(model.m_dEmax) + " V), so every run would end at once; the cut-off must be greater "
                     "than 0 and below EMAX");
    const double cutoff = study.cutoff.value_or(model.m_dEmin);
    // Per the help text, 1C is CAPACITY in Ah per hour, else IRAT; e.g. CAPACITY 2.5 gives 2.5 A.
    const double oneC = OneCAmps(model);
    // Only kinds that take C-rates need a positive 1C; the negated test also refuses NaN.
    if (study.kind->cRate && !(oneC > 0.0))
        return Usage("the model has neither CAPACITY nor a positive IRAT, so a C-rate means nothing");
    // One plan for every value of the whole study, even when only a shard runs.
    const std::vector<RunSettings> plans = PlanStudy(*study.kind, study.values, oneC, study.hours, study.step, cutoff);
    // The run numbers this process runs; per the help, five runs with --shard 1/2 give runs 1 and
    // 3.
    const std::vector<std::size_t> which = ShardRuns(plans.size(), study.shard, study.shardCount);

    // The shards of a study are to agree on its model; a whole study owns its folder.
    const StudyFolderUse use = study.sharded ? StudyFolderUse::Shared : StudyFolderUse::Whole;
    PackedStudyModel packed;
    // The model is copied before any run, and any result but Done ends the command with its
    // status.
    if (const int exit = StudyFolderExit(PackStudyModel(study.out, model, study.catalog, use, &packed, &error), error);
        exit != kExitDone)
        return exit;
    // The plan records the packed model's digest with the study's settings; per the merge help,
    // every shard must have the same plan.
    if (study.sharded
        && !WriteShardPlan(study.out, study.shard, study.shardCount,
                           {packed.digest, study.kind->name, study.values, study.hours, study.step, cutoff}, &error)) {
        std::cerr << "battsim-cli: the shard's plan could not be written: " << error << "\n";
        return kExitRunFailed;
    }
    RunPrograms programs;
    if (!FindRunPrograms(&programs, &error)) {
        std::cerr << "battsim-cli: " << error << "\n";
        return kExitRunFailed;
    }
    // The parsed limits replace whatever FindRunPrograms set.
    programs.limits = study.limits;
    // The study's files are written beside their places and put in place
    // together at the end; the runs' curves wait in scratch files there.
    CStudyFileSet files;
    if (!files.Open(study.out, CStudyFileSet::Folder::MadeWhenMissing, &error))
        return NotWritten(error);
    // One slot per planned run; each run's scratch file is made by the file set in the output
    // folder.
    CRunCurveStore curves(plans.size(), [&files](std::string* why) { return files.MakeScratchFile(why); });
    std::size_t done = 0;
    // Called once per finished run. It closes the run's curve, keeping it only if it has points,
    // and prints a line such as "[2/5] run 3 (1 A): ...".
    const auto progress = [&](std::size_t run, const RunReport& report) {
        curves.End(run, report.pointCount > 0);
        ++done;
        // snprintf cuts a longer line at the buffer's end instead of overrunning it.
        char line[256];
        std::snprintf(line, sizeof line, "[%zu/%zu] run %zu (%g %s): %.4f h, %.4f Ah, %.4f Wh, ", done, which.size(),
                      run, plans[run].load.FirstLoad().value, LoadUnit(plans[run].load.FirstLoad().kind),
                      report.figures.runtimeSeconds / 3600.0, report.figures.capacityAh, report.figures.energyWh);
        std::cerr << line << EndText(report) << "\n";
    };
    std::vector<PlannedRun> runs;
    for (const RunSettings& settings : plans)
        runs.push_back({model, settings});
    std::vector<RunReport> reports;
    StudyObserver observer;
    // The pool reports each run's start and its points by run number, and the curve store files
    // them under that number.
    observer.started = [&curves](std::size_t run) { curves.Begin(run); };
    observer.record = [&curves](std::size_t run, const RunSeries& points) { curves.Add(run, points); };
    bool ran = false;
    int signalStatus = 0;
    {
        // Ctrl+C or a kill ends the runs, whose folders the pool removes with
        // the unscrambled copies in them, before the command ends.
        CTerminationSignals signals;
        // The pool is handed the signal object's wake-up, through which a received signal reaches
        // the runs.
        observer.stop = &signals.Wakeup();
        // After a signal no progress lines are printed and no curves are closed.
        observer.finished = [&](std::size_t run, const RunReport& report) {
            if (!signals.Received())
                progress(run, report);
        };
        // Returns false with `error` when the pool itself fails; a failed run shows only in its
        // report.
        ran = RunStudyPool(runs, which, study.jobs ? study.jobs : DefaultJobs(), programs, observer, &reports, &error);
        // Read inside the block, before the signal object is destroyed at its end.
        signalStatus = signals.ExitStatus();
    }
    // Returns before any table is added, so the commit never happens and the folder keeps its
    // earlier files.
    if (signalStatus != 0) {
        std::cerr << "battsim-cli: ended by signal " << signalStatus - 128 << ": the runs were stopped and their "
                  << "files removed; no study files were written\n";
        return signalStatus;
    }
    if (!ran) {
        std::cerr << "battsim-cli: " << error << "\n";
        return kExitRunFailed;
    }
    StudyRows rows;
    bool anyFailed = false;
    // `reports` is indexed by slot, while summary lines carry the study's run number and value.
    for (std::size_t slot = 0; slot < which.size(); ++slot) {
        const std::size_t run = which[slot];
        rows.runs.push_back(run);
        rows.summaryLines.push_back(SummaryLine(run, study.kind->name, study.values[run], reports[slot]));
        // A failed run is still written to the tables; it changes only the exit status at the end.
        anyFailed = anyFailed || reports[slot].figures.end == RunEnd::Failed;
    }
    // The summary, curves, per-kilogram figures and study file are added under the shard's names
    // when sharded. The first failure stops the rest, and nothing is committed.
    if (!AddStudyTables(files, SummaryFileName(study.shard, study.shardCount, study.sharded),
                        CurvesFileName(study.shard, study.shardCount, study.sharded), rows, curves, &error,
                        packed.quotingBits)
        || !AddMassFigures(files, study, model, which, reports, &error)
        || !files.AddWhole(StudyDocumentFileName(study.shard, study.shardCount, study.sharded),
                           StudyDocumentText(DocumentOf(study, model.m_strName, cutoff)), &error))
        return NotWritten(error);
    // A shard's plots come with the merge, from the whole study's tables.
    if (!study.sharded && !AddPlots(files, model.m_strName, &error))
        return NotWritten(error);
    // Nothing reaches its place before this commit, so an earlier failure leaves the folder as it
    // was.
    if (!files.Commit(&error))
        return NotWritten(error);
    // Status 1 when any run failed, even though every file was written.
    return anyFailed ? kExitRunFailed : kExitDone;
}

// Merges the shards in one folder into the unsharded study's files and plots. Every shard is
// collected before anything is opened for writing.
int MergeCommand(const std::vector<std::string>& args)
{
    if (WantsHelp(args)) {
        std::cout << kMergeHelp;
        return kExitDone;
    }
    // Exactly one argument, the folder, is accepted.
    if (args.size() != 1)
        return CommandUsage("merge", "merge needs exactly one folder");
    // Every shard is read and checked before anything is written.
    MergedStudy merged;
    std::string error;
    std::size_t count = 0;
    StudyDocument document;
    bool haveDocument = false;
    // The shards are collected first, then their count is found from the summary shards, then
    // their study files are read. Any failure is a usage error and nothing is written.
    if (!CollectStudyShards(args[0], &merged, &error) || !FindShardSplit(args[0], "summary", &count, &error)
        || !CollectShardDocuments(args[0], count, &document, &haveDocument, &error))
        return Usage("the shards were not merged: " + error);
    CStudyFileSet files;
    // Shards of an earlier battsim have no study file: an earlier study's goes.
    const auto addDocument = [&] {
        if (haveDocument)
            return files.AddWhole(kStudyDocumentName, StudyDocumentText(document), &error);
        files.Remove(kStudyDocumentName);
        return true;
    };
    // Opened as an existing folder, since the shards must already be there; the plots' titles use
    // the folder's carried model name, empty when it carries none.
    if (!files.Open(args[0], CStudyFileSet::Folder::Existing, &error) || !AddMergedStudy(files, merged, &error)
        || !addDocument()
        || !AddPlots(files, StudyFolderModelName(args[0]), &error) || !files.Commit(&error))
        return NotWritten(error);
    // Status 1 when any shard reports a failed run.
    return merged.anyFailed ? kExitRunFailed : kExitDone;
}

} // namespace

int main(int argc, char** argv)
{
    // The arguments without the program name.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage(std::string("a command is needed\n") + kMainHelp);
    // The command word is removed, so each command sees only its own options.
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kMainHelp;
        return kExitDone;
    }
    if (command == "models")
        return ModelsCommand(args);
    if (command == "study")
        return StudyCommand(args);
    if (command == "merge")
        return MergeCommand(args);
    if (command == "prepare")
        return PrepareCommand(args);
    if (command == "build")
        return BuildCommand(args);
    if (command == "fit")
        return FitCommand(args);
    if (command == "protocol")
        return ProtocolCommand(args);
    // Any other first word, including an option, is an unknown command.
    return Usage("unknown command '" + command + "'\n" + kMainHelp);
}
