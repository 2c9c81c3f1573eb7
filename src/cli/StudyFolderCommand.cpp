/*
 * Rewrites the arguments of the study command before they are parsed. "--file STUDY" becomes the
 * options the study file records, and the file's model where the command line names none; "--from
 * DIR" becomes the catalogue and index of the model the folder carries. StudyCommand calls
 * ExpandFileOption before ExpandFromOption, so a --from that the file expansion adds is then
 * itself replaced. PrepareCommand copies one catalogue entry into a study folder, and
 * StudyFolderExit turns the copy's result into the exit status that both prepare and study use.
 */
#include "StudyFolderCommand.h"

#include "NumberText.h"
#include "PathText.h"
#include "StudyDocument.h"
#include "StudyFolder.h"

#include <algorithm>
#include <iostream>

namespace battsim {

namespace {

// Printed after each usage message of prepare, below the message itself.
const char* const kPrepareUsageHint = "Run 'battsim-cli prepare --help' for its options.\n";

// Printed on its own for --help, which ends the command with status 0.
const char* const kPrepareHelp =
    "Usage: battsim-cli prepare --catalog FILE --model NAME|INDEX --out DIR\n"
    "\n"
    "Copies the model into the study folder DIR (DIR/model/: a catalogue of the\n"
    "one entry and its two model files) and runs nothing. Shards started later\n"
    "with 'battsim-cli study --from DIR ... --out DIR' need only DIR, not the\n"
    "catalogue's folder. Every 'study --out DIR' makes the same copy at its start.\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 usage error,\n"
    "an entry whose values no study can use, or DIR holds another model.\n";

// Compares whole arguments anywhere in the list, option values included.
bool Given(const std::vector<std::string>& args, const char* option)
{
    return std::find(args.begin(), args.end(), option) != args.end();
}

// Where the model of a study file is, when the command line does not say:
// --from its folder when that carries the model, else its catalogue.
bool FileModelOptions(const StudyDocument& document, const std::string& folder, bool withModel,
                      std::vector<std::string>* added, std::string* error)
{
    // Only the first entry is used; ExpandFileOption has already refused a file that names more
    // than one.
    const std::string& name = document.models.front().name;
    CBatteryModel carried;
    std::string unused;
    // The folder's carried model counts only when the command line gave no --model and its name
    // equals the file's; the load's own error text is dropped.
    if (withModel && LoadCatalogEntry(StudyCatalogPath(folder), name, &carried, &unused) && carried.m_strName == name) {
        *added = {"--from", folder};
        return true;
    }
    // A relative catalogue path in the file is taken from the file's folder; an empty result is
    // treated as the file naming no catalogue.
    std::string catalog = ResolvedPath(document.models.front().catalog, folder);
    if (catalog.empty()) {
        // Falls back to the folder's own catalogue when it has an entry "0", whatever that entry's
        // name, as --from does.
        if (!LoadCatalogEntry(StudyCatalogPath(folder), "0", &carried, &unused)) {
            *error = "the study file names no catalogue and its folder carries no model: give --catalog FILE";
            return false;
        }
        catalog = StudyCatalogPath(folder);
    }
    *added = {"--catalog", catalog};
    // With --model already on the command line only the catalogue is added, so that option picks
    // the entry inside it.
    if (withModel)
        added->insert(added->end(), {"--model", name});
    return true;
}

} // namespace

// Sets `refused` only for failures that come from the file itself: unreadable, several models, or
// nowhere to find its model. Argument errors leave it false, and StudyCommand then reports them as
// a command usage error.
bool ExpandFileOption(std::vector<std::string>* args, std::string* error, bool* refused)
{
    *refused = false;
    const auto file = std::find(args->begin(), args->end(), "--file");
    if (file == args->end())
        return true;
    // The value is copied and both arguments are erased before the search for a second --file.
    if (file + 1 == args->end()) {
        *error = "option --file needs a value";
        return false;
    }
    const std::string path = *(file + 1);
    args->erase(file, file + 2);
    if (Given(*args, "--file")) {
        *error = "option --file given twice";
        return false;
    }
    StudyDocument document;
    if (!ReadStudyDocument(path, &document, error)) {
        *refused = true;
        return false;
    }
    if (document.models.size() > 1) {
        *refused = true;
        *error = "the study file " + path + " compares " + std::to_string(document.models.size())
            + " catalogue entries, and battsim-cli runs a study of one entry: battsim's study window runs a "
              "comparison (Analysis > Standard, Compare with) and opens this one's folder (Open study...)";
        return false;
    }
    std::string values;
    // Joins the values with commas using FormatExact, e.g. {0.5, 2} gives "0.5,2", the form that
    // ParseStudyValues reads back.
    for (const double value : document.values)
        values += (values.empty() ? "" : ",") + FormatExact(value);
    const std::pair<const char*, std::string> settings[] = {
        {"--kind", document.kind},
        {"--values", values},
        {"--hours", FormatExact(document.hours)},
        {"--step", FormatExact(document.stepSeconds)},
        {"--cutoff", FormatExact(document.cutoffVolts)},
    };
    // Appended only where the command line lacks the option, so command-line options take the
    // place of the file's.
    for (const auto& [option, value] : settings) {
        if (!Given(*args, option))
            args->insert(args->end(), {option, value});
    }
    // --from, or a full --catalog and --model pair, already names the model, and the file adds
    // none.
    if (Given(*args, "--from") || (Given(*args, "--catalog") && Given(*args, "--model")))
        return true;
    std::vector<std::string> model;
    // With only --catalog given, the file's model name is looked up in that catalogue.
    if (Given(*args, "--catalog")) {
        model = {"--model", document.models.front().name};
    } else if (!FileModelOptions(document, FolderOf(path), !Given(*args, "--model"), &model, error)) {
        *refused = true;
        return false;
    }
    args->insert(args->end(), model.begin(), model.end());
    return true;
}

// Runs after ExpandFileOption, so it also replaces a --from that the file expansion added.
bool ExpandFromOption(std::vector<std::string>* args, std::string* error)
{
    const auto from = std::find(args->begin(), args->end(), "--from");
    if (from == args->end())
        return true;
    // Refused whether --catalog or --model came from the command line or from an earlier
    // expansion.
    for (const char* clash : {"--catalog", "--model"}) {
        if (std::find(args->begin(), args->end(), clash) != args->end()) {
            *error = std::string("--from takes the place of --catalog and --model: give either");
            return false;
        }
    }
    if (from + 1 == args->end()) {
        *error = "option --from needs a value";
        return false;
    }
    const std::string folder = *(from + 1);
    // The replacement goes where --from stood, e.g. "--from runs/a --out x" becomes "--catalog
    // <StudyCatalogPath(runs/a)> --model 0 --out x". Index 0 picks the first entry of the folder's
    // one-entry catalogue.
    const auto next = args->erase(from, from + 2);
    args->insert(next, {"--catalog", StudyCatalogPath(folder), "--model", "0"});
    return true;
}

// Failed gets a prefix naming the folder; OtherContent gives 2, any other result except Done gives
// 1.
int StudyFolderExit(StudyFolderResult result, const std::string& error)
{
    if (result == StudyFolderResult::Done)
        return 0;
    const char* what = result == StudyFolderResult::Failed ? "the study folder could not be prepared: " : "";
    std::cerr << "battsim-cli: " << what << error << "\n";
    return result == StudyFolderResult::OtherContent ? 2 : 1;
}

int PrepareCommand(const std::vector<std::string>& args)
{
    constexpr int kExitUsage = 2;
    // Checked before anything else, so --help anywhere in the arguments wins.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::cout << kPrepareHelp;
        return 0;
    }
    std::string catalog;
    std::string model;
    std::string out;
    // Reads the arguments strictly as option/value pairs. An unknown name, a missing value, or an
    // option already set ends the command with status 2.
    for (std::size_t i = 0; i < args.size(); i += 2) {
        std::string* target = args[i] == "--catalog" ? &catalog
                            : args[i] == "--model"   ? &model
                            : args[i] == "--out"     ? &out
                                                     : nullptr;
        if (!target || i + 1 >= args.size() || !target->empty()) {
            std::cerr << "battsim-cli: unexpected '" << args[i] << "'\n" << kPrepareUsageHint;
            return kExitUsage;
        }
        *target = args[i + 1];
    }
    // All three options are needed, each with a non-empty value.
    if (catalog.empty() || model.empty() || out.empty()) {
        std::cerr << "battsim-cli: prepare needs --catalog, --model and --out\n" << kPrepareUsageHint;
        return kExitUsage;
    }
    CBatteryModel entry;
    std::string error;
    // An entry that does not load is a usage error, status 2.
    if (!LoadCatalogEntry(catalog, model, &entry, &error)) {
        std::cerr << "battsim-cli: " << error << "\n";
        return kExitUsage;
    }
    // The copy keeps only what reads as a number: a bad entry stays home.
    if (const std::string refusal = entry.StudyRefusal(); !refusal.empty()) {
        std::cerr << "battsim-cli: " << refusal << "\n";
        return kExitUsage;
    }
    // Shared use: a folder that already holds another model is reported as OtherContent rather
    // than replaced. No packed-model details are wanted here, hence the null pointer.
    return StudyFolderExit(PackStudyModel(out, entry, catalog, StudyFolderUse::Shared, nullptr, &error), error);
}

} // namespace battsim
