/*
 * Implements the command-line commands 'build' and 'fit', which add a generic-model cell to a
 * catalogue. Both take out their flags, parse and check the options, and then compute the six
 * constants: 'build' by closed-form extraction from datasheet points, 'fit' by least squares over
 * CSV curves. Both then fill a BuiltModel with the proposed entry values and override them with
 * any options given. The model is saved, and the constants are printed only after the save
 * succeeds, so that anything printed is in the catalogue. Usage errors go through Usage or
 * CommandUsage and write nothing.
 */
#include "BuildCommands.h"

#include "BuildOrigin.h"
#include "BuiltModel.h"
#include "CommandLine.h"
#include "GenericModel.h"
#include "GenericModelFit.h"
#include "MeasuredCurve.h"
#include "ModelCatalog.h"
#include "NumberText.h"
#include "PathText.h"

#include <cmath>
#include <iostream>
#include <map>
#include <optional>

namespace battsim {

namespace {

// Printed whole when WantsHelp finds a request for help; the command then ends with kExitDone and
// does nothing else.
const char* const kBuildHelp =
    "Usage: battsim-cli build --catalog FILE --name NAME --q AH --vfull V --vexp V --qexp AH\n"
    "                         --vnom V --qnom AH --r OHM --i A [--emin V] [--emax V]\n"
    "                         [--irat A] [--capacity AH] [--self-discharge PCT]\n"
    "                         [--model-file NAME] [--param-file NAME] [--replace]\n"
    "\n"
    "Builds a cell on the generic battery model (2007 closed form: E = E0 -\n"
    "K*Q/(Q - it) + A*exp(-B*it), V = E - R*i) from three points of a datasheet\n"
    "discharge curve at the current --i: the fully charged voltage --vfull, the\n"
    "end of the exponential zone (--vexp at --qexp) and the end of the nominal\n"
    "zone (--vnom at --qnom), with the maximum capacity --q and the internal\n"
    "resistance --r. The constants come from the closed-form extraction\n"
    "(A = Vfull - Vexp, B = 3/Qexp, K and E0 so that the curve meets Vfull and\n"
    "Vnom) and are printed as name=value lines: E0, K, A, B, R, Q (V, V, V,\n"
    "1/Ah, ohm, Ah).\n"
    "\n"
    "The entry goes at the end of the catalogue FILE (created when missing),\n"
    "with its two model files, scrambled, in the catalogue's folder; each file\n"
    "and the catalogue are replaced atomically.\n"
    "  --emin V           the cut-off (default 85 % of Vnom, to 0.01 V)\n"
    "  --emax V           the highest voltage (default the no-load voltage when\n"
    "                     full, rounded up to 0.05 V)\n"
    "  --irat A           the rated current (default --i)\n"
    "  --capacity AH      the rated capacity, CAPACITY (default none: 1C is IRAT)\n"
    "  --self-discharge PCT\n"
    "                     the share of its present charge the cell loses per 30\n"
    "                     days at rest, in %, written into the parameter file as\n"
    "                     SDRATE; at least 0 and below 100 (default 20, the NiMH\n"
    "                     sample cell's)\n"
    "  --model-file NAME  the circuit file's name (default from NAME, as MYCELL.CIR)\n"
    "  --param-file NAME  the parameter file's name (default as MYCELLP.CIR)\n"
    "  --replace          put the entry in place of the entry named NAME, and\n"
    "                     write over files of the given names (never over another\n"
    "                     entry's model files)\n"
    "Exit status: 0 added, 1 the catalogue or a model file could not be written,\n"
    "2 usage error (impossible points, a NAME already in the catalogue, a file\n"
    "already there, a self-discharge out of range).\n";

const char* const kFitHelp =
    "Usage: battsim-cli fit --catalog FILE --name NAME --curves A.csv[,B.csv...]\n"
    "                       [--r OHM] [--chemistry lead-acid|li-ion|nimh|nicd]\n"
    "                       [--emin V] [--emax V] [--irat A] [--capacity AH]\n"
    "                       [--self-discharge PCT] [--flip-current]\n"
    "                       [--model-file NAME] [--param-file NAME] [--replace]\n"
    "\n"
    "Fits the generic battery model (2007 closed form: E = E0 - K*Q/(Q - it) +\n"
    "A*exp(-B*it), V = E - R*i) to measured discharge curves by least squares\n"
    "over all curves at once, and adds it to the catalogue as 'build' does.\n"
    "Each curve is a CSV file with a time (or discharged Ah), a voltage and a\n"
    "current column, named in a header or, without one, in the order time s,\n"
    "voltage V, current A; the cell is taken as full at a file's first line.\n"
    "The current counts positive while the cell delivers (the Battery Data\n"
    "Format's negative discharge current is read as such); --flip-current turns\n"
    "it round for a file that counts the other way.\n"
    "\n"
    "Prints E0, K, A, B, R, Q, then the standard error of each fitted constant\n"
    "(E0_se= ...; a constant given with --r has none), then rms_mV= per curve in\n"
    "the order of --curves. Curves at a single current cannot tell R from E0\n"
    "(only E0 - R*I is fixed): give --r then. A constant whose standard error\n"
    "exceeds 10 % of its value is not taken: the fit names it.\n"
    "  --r OHM            hold R at this value\n"
    "  --chemistry KIND   start from that chemistry's published cell (default:\n"
    "                     from points of the curve at the lowest current); also\n"
    "                     its EMIN, EMAX, IRAT, CAPACITY and typical\n"
    "                     self-discharge unless given\n"
    "  --emin V           the cut-off (default the lowest voltage\n"
    "                     measured, to 0.01 V)\n"
    "  --emax V           the highest voltage (default the fitted no-load voltage\n"
    "                     when full, rounded up to 0.05 V)\n"
    "  --irat A           the rated current (default Q per hour, 3 digits)\n"
    "  --self-discharge PCT  as for 'build' (default the --chemistry's typical\n"
    "                     figure: lead-acid 3, li-ion 2, nimh 20, nicd 15; else 20)\n"
    "  --capacity AH, --model-file, --param-file, --replace: as for 'build'\n"
    "Exit status: 0 added, 1 the fit does not converge, the data cannot fix a\n"
    "constant (named) or a file could not be written, 2 usage error.\n";

// The options that 'build' and 'fit' share, beyond their own.
const std::vector<std::string> kEntryOptions = {"--catalog",    "--name",         "--emin",
                                                "--emax",       "--irat",         "--capacity",
                                                "--model-file", "--param-file",   "--self-discharge"};

// The entry's numbers that both commands take, each optional.
const std::vector<std::string> kEntryNumbers = {"--emin", "--emax", "--irat", "--capacity", "--self-discharge"};

// Takes the list by value, so the shared option lists stay unchanged.
std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// Reads the numbers of the options in `names` that were given; a missing
// `required` option or a text that is no number is a usage error.
bool ReadNumbers(const std::map<std::string, std::string>& options, const std::vector<std::string>& names,
                 bool required, std::map<std::string, double>* numbers, std::string* error)
{
    // A name is looked up only among the options given; a number for a name already in `numbers`
    // is replaced.
    for (const std::string& name : names) {
        const auto given = options.find(name);
        if (given == options.end()) {
            if (required) {
                *error = "the option " + name + " is needed";
                return false;
            }
            continue;
        }
        // Any finite value passes here; range rules such as --r above zero or the self-discharge
        // limits are checked later by the callers.
        const auto value = NumberInRange(name, given->second, [](double v) { return std::isfinite(v); }, "", error);
        if (!value) {
            error->pop_back(); // the empty range text's space
            return false;
        }
        (*numbers)[name] = *value;
    }
    return true;
}

double Or(const std::map<std::string, double>& numbers, const std::string& name, double fallback)
{
    const auto found = numbers.find(name);
    // For example, with no --emin given, Or(numbers, "--emin", 1.0) returns 1.0.
    return found == numbers.end() ? fallback : found->second;
}

// The catalogue values battsim proposes, which the options may change.
void TakeProposal(const ProposedEntry& proposal, BuiltModel* model)
{
    // The proposal is taken first so that FillEntryOptions can then replace any value the user
    // gave.
    model->emin = proposal.emin;
    model->emax = proposal.emax;
    model->irat = proposal.irat;
    model->capacityAh = proposal.capacityAh;
    model->selfDischarge = proposal.selfDischarge;
}

// The entry's texts and numbers that both commands take from their options.
void FillEntryOptions(const std::map<std::string, std::string>& options, const std::map<std::string, double>& numbers,
                      const CModelCatalog& catalog, BuiltModel* model)
{
    // at() relies on CheckRequired having confirmed that --name is present.
    model->name = options.at("--name");
    // File names are proposed from the entry name and the catalogue even when both are given; each
    // is used only when its option is absent.
    const ModelFileNames proposed = ProposeModelFileNames(catalog, model->name);
    model->modelFile = options.count("--model-file") ? options.at("--model-file") : proposed.modelFile;
    model->paramFile = options.count("--param-file") ? options.at("--param-file") : proposed.paramFile;
    model->emin = Or(numbers, "--emin", model->emin);
    model->emax = Or(numbers, "--emax", model->emax);
    model->irat = Or(numbers, "--irat", model->irat);
    // Capacity and self-discharge change only when given, so otherwise the proposal's values
    // remain.
    if (numbers.count("--capacity"))
        model->capacityAh = numbers.at("--capacity");
    if (numbers.count("--self-discharge"))
        model->selfDischarge = numbers.at("--self-discharge") / 100.0;
}

void PrintConstants(const GenericConstants& constants)
{
    const auto values = constants.Values();
    // Names and values are paired by index; each value is formatted with 10 digits.
    for (std::size_t k = 0; k < values.size(); ++k)
        std::cout << kConstantNames[k] << "=" << FormatG(values[k], 10) << "\n";
}

// Adds the model to the catalogue; the exit status.
int Save(const std::string& catalogPath, const BuiltModel& model, bool replace)
{
    std::string error;
    // Both save flags come from --replace, so it allows replacing the named entry and writing over
    // files of the given names alike.
    switch (SaveBuiltModel(catalogPath, model, {replace, replace}, &error)) {
    case BuiltModelSave::Saved:
        return kExitDone;
    case BuiltModelSave::Refused:
        // A refusal (a name or file already there) is a usage error, not a failed write.
        return Usage(error);
    case BuiltModelSave::NotWritten:
        // A write failure falls through to the message below and the run-failed status.
        break;
    }
    std::cerr << "battsim-cli: the model was not added: " << error << "\n";
    return kExitRunFailed;
}

// A --self-discharge out of range, said before any work is done.
bool CheckSelfDischarge(const std::map<std::string, double>& numbers, std::string* error)
{
    const auto given = numbers.find("--self-discharge");
    // SelfDischargeRefusal gives an empty text for an accepted fraction; the result is read from
    // `error`, so the caller must pass it empty.
    if (given != numbers.end())
        *error = SelfDischargeRefusal(given->second / 100.0);
    return error->empty();
}

bool CheckRequired(const std::map<std::string, std::string>& options, std::string* error)
{
    // These two are checked after parsing, since ParseOptions only accepts or rejects the names it
    // sees.
    for (const char* name : {"--catalog", "--name"}) {
        if (!options.count(name)) {
            *error = std::string("the option ") + name + " is needed";
            return false;
        }
    }
    return true;
}

} // namespace

int BuildCommand(std::vector<std::string> args)
{
    if (WantsHelp(args)) {
        std::cout << kBuildHelp;
        return kExitDone;
    }
    // --replace has no value and is taken out of args before ParseOptions reads them.
    const bool replace = TakeFlag(&args, "--replace");
    const std::vector<std::string> points = {"--q", "--vfull", "--vexp", "--qexp", "--vnom", "--qnom", "--r", "--i"};
    std::map<std::string, std::string> options;
    std::map<std::string, double> numbers;
    std::string error;
    // Each check runs only when the one before it succeeded: parsing, --catalog and --name, all
    // eight datasheet numbers, then the optional entry numbers; any failure prints the 'build'
    // usage with the reason.
    if (!ParseOptions(args, With(kEntryOptions, points), &options, &error) || !CheckRequired(options, &error)
        || !ReadNumbers(options, points, true, &numbers, &error)
        || !ReadNumbers(options, kEntryNumbers, false, &numbers, &error))
        return CommandUsage("build", error);
    if (!CheckSelfDischarge(numbers, &error))
        return Usage(error);
    // Every key read here was required above, so operator[] creates none.
    const DatasheetPoints datasheet{numbers["--q"],    numbers["--vfull"], numbers["--vexp"], numbers["--qexp"],
                                    numbers["--vnom"], numbers["--qnom"],  numbers["--r"],    numbers["--i"]};
    // Points that admit no constants are refused as a usage error with the extraction's reason.
    const auto constants = ExtractConstants(datasheet, &error);
    if (!constants)
        return Usage(error);
    // The catalogue is opened here only to propose file names; Save writes it through its path.
    const CModelCatalog catalog(options["--catalog"]);
    BuiltModel model;
    model.constants = *constants;
    TakeProposal(ProposedDatasheetEntry(datasheet, *constants), &model);
    FillEntryOptions(options, numbers, catalog, &model);
    const BuildOrigin origin = DatasheetOrigin(datasheet, *constants);
    model.description = origin.description;
    model.origin = origin.lines;
    const int status = Save(options["--catalog"], model, replace);
    // The constants are printed only when the entry was saved.
    if (status == kExitDone)
        PrintConstants(*constants);
    return status;
}

namespace {

std::vector<std::string> SplitList(const std::string& text)
{
    // Starts with one empty item, so an empty text gives one empty name and "a.csv," or
    // "a.csv,,b.csv" gives an empty one; ReadCurves refuses each of these.
    std::vector<std::string> items(1);
    for (const char c : text) {
        if (c == ',')
            items.emplace_back();
        else
            items.back() += c;
    }
    return items;
}

// Reads every curve of --curves; false with a usage error's message.
bool ReadCurves(const std::string& list, bool flip, std::vector<FitCurve>* curves, std::string* error)
{
    for (const std::string& path : SplitList(list)) {
        if (path.empty()) {
            *error = "--curves: an empty file name in '" + list + "'";
            return false;
        }
        MeasuredCurve measured;
        std::string why;
        MeasuredReadOptions read;
        read.flipCurrent = flip;
        if (!ReadMeasuredCurve(path, &measured, &why, read)) {
            *error = "the curve " + path + " was not read: " + why;
            return false;
        }
        // Skipped lines are reported on standard error but do not stop the reading.
        if (measured.skippedLines > 0)
            std::cerr << "battsim-cli: " << path << ": " << DescribeSkippedLines(measured) << "\n";
        FitCurve curve;
        // The curve is named after the file's base name; MakeFitCurve's refusal is passed on as a
        // usage error with its own message.
        if (!MakeFitCurve(measured, BaseOf(path), &curve, error))
            return false;
        curves->push_back(std::move(curve));
    }
    return true;
}

int FitFailed(const FitResult& result)
{
    std::cerr << "battsim-cli: " << result.message << "\n";
    return kExitRunFailed;
}

} // namespace

int FitCommand(std::vector<std::string> args)
{
    if (WantsHelp(args)) {
        std::cout << kFitHelp;
        return kExitDone;
    }
    const bool replace = TakeFlag(&args, "--replace");
    const bool flip = TakeFlag(&args, "--flip-current");
    std::map<std::string, std::string> options;
    std::map<std::string, double> numbers;
    std::string error;
    // --r is an optional number here, not one of the datasheet points as in 'build'; --curves and
    // --chemistry are texts.
    if (!ParseOptions(args, With(kEntryOptions, {"--curves", "--r", "--chemistry"}), &options, &error)
        || !CheckRequired(options, &error)
        || !ReadNumbers(options, With(kEntryNumbers, {"--r"}), false, &numbers, &error))
        return CommandUsage("fit", error);
    if (!CheckSelfDischarge(numbers, &error))
        return Usage(error);
    if (!options.count("--curves"))
        return CommandUsage("fit", "the option --curves is needed");
    const ChemistryPreset* chemistry = nullptr;
    // An unknown chemistry is refused before any curve is read.
    if (options.count("--chemistry") && !(chemistry = FindChemistry(options["--chemistry"])))
        return CommandUsage("fit", "--chemistry: '" + options["--chemistry"]
                                       + "' is none of lead-acid, li-ion, nimh, nicd");
    // ReadNumbers has already made --r finite; here it must also be above zero.
    if (numbers.count("--r") && !(numbers["--r"] > 0))
        return Usage("--r: " + options["--r"] + " ohm is not above 0");
    FitRequest request;
    if (!ReadCurves(options["--curves"], flip, &request.curves, &error))
        return Usage(error);
    std::string unused;
    // With a chemistry, the fit starts from the constants extracted from that preset's datasheet
    // points; otherwise it starts from the curves themselves.
    request.start = chemistry ? *ExtractConstants(chemistry->points, &unused) : FitStartFromCurves(request.curves);
    if (numbers.count("--r"))
        request.fixed[4] = numbers["--r"];
    const FitResult result = FitGenericModel(request);
    // A fit that does not converge, or leaves a constant undetermined, prints its message and
    // writes nothing to the catalogue.
    if (result.status != FitStatus::Fitted)
        return FitFailed(result);

    const CModelCatalog catalog(options["--catalog"]);
    BuiltModel model;
    model.constants = result.constants;
    TakeProposal(ProposedFitEntry(request, result, chemistry), &model);
    FillEntryOptions(options, numbers, catalog, &model);
    const BuildOrigin origin = FitOrigin(request, result);
    model.description = origin.description;
    model.origin = origin.lines;
    const int status = Save(options["--catalog"], model, replace);
    if (status != kExitDone)
        return status;
    PrintConstants(result.constants);
    const auto errors = result.standardError;
    for (std::size_t k = 0; k < errors.size(); ++k) {
        // A constant held with --r has no standard error, so none is printed for it.
        if (!result.given[k])
            std::cout << kConstantNames[k] << "_se=" << FormatG(errors[k], 4) << "\n";
    }
    for (const double rms : result.rmsVolts)
        std::cout << "rms_mV=" << FormatG(rms * 1e3, 4) << "\n";
    return kExitDone;
}

} // namespace battsim
