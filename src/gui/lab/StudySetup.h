#pragma once

#include "DialogNumbers.h"

#include "BatteryModel.h"
#include "StudyDocument.h"
#include "StudyPlan.h"
#include "StudyPool.h"
#include "StudyValues.h"

#include <optional>
#include <string>
#include <vector>

namespace battsim::lab {

// What a study window runs: a kind of study of one catalogue entry, or of
// several compared under the same load, one run per entry and value, each
// to the cut-off or the duration.
struct StudySetup
{
    const StudyKind* kind = nullptr;
    std::string title;     // "Rate capability", as the menu names it
    CBatteryModel model;   // file names as the runs open them
    std::vector<double> values;
    double hours = kDefaultStudyHours;
    double stepSeconds = 1.0;
    double cutoffVolts = 0.0; // the first entry's; each compared entry's is its EMIN
    std::string catalogPath; // the catalogue the entries came from; empty when not known
    // Further entries compared with `model`: each runs every value, a
    // C-rate being the entry's own 1C.
    std::vector<CBatteryModel> compared;

    // Every entry of the study, `model` first: the runs go entry by entry,
    // the values in their order within each.
    std::vector<const CBatteryModel*> Entries() const;
};

// The study file of a setup, as battsim-cli writes it beside the tables.
StudyDocument SetupDocument(const StudySetup& setup);

// The runs of a study, as the engine plans them (a C-rate times the entry's
// 1C), entry after entry. Relative model file names are taken from `folder`.
std::vector<PlannedRun> PlanSetupRuns(const StudySetup& setup, const std::string& folder);

// Why the runs of `run` could not read their model's files ("the model's
// file /m/a.CIR could not be read: No such file or directory", as the
// command line says it); empty when both are readable regular files.
std::string UnreadableModelFile(const PlannedRun& run);

// The kind of study behind each Standard menu item and its title.
struct StudyChoice
{
    const char* title;     // the menu item's text
    const char* kindName;  // the engine's kind
    bool singleValue;      // one value only (Discharge)
};
const StudyChoice* FindStudyChoice(int command);

// The values a study's dialog proposes for an entry: C-rates for rate
// capability, the rated current for a discharge, powers around the entry's
// 1C power (1C current times the mean of EMIN and EMAX) for the others.
std::vector<double> ProposedValues(const StudyChoice& choice, const CBatteryModel& model);

// A list of values as the user types it ("0.2, 0.5; 1"), read as
// battsim-cli reads --values (ParseStudyValues); nullopt with `error`
// (when given) naming the item at fault.
std::optional<std::vector<double>> ParseValueList(const std::string& text, std::string* error = nullptr);
// The values as the dialog shows them: "0.2, 0.5, 1, 2".
std::string ValueListText(const std::vector<double>& values);

} // namespace battsim::lab
