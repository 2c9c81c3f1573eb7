#pragma once

#include "GenericModel.h"

#include <optional>
#include <string>
#include <vector>

namespace battsim {

class CBatteryModel;
class CModelCatalog;

// A cell built on the generic model, as it goes into the catalogue: the
// entry's texts and numbers and its two model files, which are written
// (scrambled, as every model file is stored) into the catalogue's folder.
struct BuiltModel
{
    std::string name;        // MODEL_NAME
    std::string description; // MODEL_DESCR: how the model was built
    std::string modelFile;   // the circuit file's name in the catalogue's folder
    std::string paramFile;   // the parameter file's name there
    GenericConstants constants;
    std::vector<std::string> origin; // the parameter file's lines on how the constants were found
    double irat = 0.0;
    double emin = 0.0;
    double emax = 0.0;
    std::optional<double> capacityAh;
    double selfDischarge = 0.0; // per 30 days at rest (see kSelfDischargeMonth), the parameter file's SDRATE
};

// Why a self-discharge rate cannot be a cell's, or "" when it can: it must
// be a number at least 0 and below 1 (100 % a month); the sentence gives it
// in % a month.
std::string SelfDischargeRefusal(double selfDischarge);

// File names for a new entry called `name` in the catalogue at
// `catalogPath`: up to eight capitals and digits of the name, "P" after the
// parameter file's, ".CIR" after both, with a number added until neither
// file is in the catalogue's folder nor named by `catalog`'s entries.
struct ModelFileNames
{
    std::string modelFile;
    std::string paramFile;
};
ModelFileNames ProposeModelFileNames(const CModelCatalog& catalog, const std::string& name);

// Why `model` cannot go into a catalogue, or "" when it can: an empty name
// or one with a line break, a file name that is not a plain name of a file
// in the catalogue's folder, the same name for both files, an IRAT that is
// no number above 0, voltage limits that cannot end a run, a CAPACITY not
// above 0, a constant that is not a finite number, a self-discharge that
// SelfDischargeRefusal refuses.
std::string BuiltModelRefusal(const BuiltModel& model);

// The catalogue entry for `model` (its OUTPUT_FILE named after the circuit
// file), written into `entry`; the entry's other optional keys are kept.
void FillCatalogEntry(const BuiltModel& model, CBatteryModel* entry);

enum class BuiltModelSave {
    Saved,
    Refused,    // nothing written: the input (see BuiltModelRefusal), a name or a file taken
    NotWritten, // nothing changed: a file could not be written
};

// Whether the entry may replace an entry of the same name, and its files
// files of the same names that are not another entry's.
struct BuiltModelReplace
{
    bool entry = false;
    bool files = false;
};

// Why writing `model`'s files beside `catalog` would destroy something, or
// "" when it would not: a file of that name is another entry's model file
// (never replaced), or is there and `replace.files` is not set. `keep` is
// the entry that the model replaces (its own files may be written over), or
// nullptr.
std::string ModelFilesConflict(const CModelCatalog& catalog, const BuiltModel& model, const CBatteryModel* keep,
                               bool replaceFiles);

// Writes the model's two files, scrambled, into the catalogue's folder,
// each atomically. On failure a file this call created is removed again
// and *error says why; a file it replaced holds the new text.
// `created` gets the paths of the files that were not there before.
bool WriteModelFiles(const std::string& catalogPath, const BuiltModel& model, std::vector<std::string>* created,
                     std::string* error);

// The whole save for the command line: the catalogue at `catalogPath` is
// read (created when missing), the entry added at its end (or put in place
// of the entry of the same name when `replace.entry`), the two files
// written and the catalogue saved atomically. Refused: the model (see
// BuiltModelRefusal), a name already in the catalogue, a file that is
// there (see ModelFilesConflict).
BuiltModelSave SaveBuiltModel(const std::string& catalogPath, const BuiltModel& model, BuiltModelReplace replace,
                              std::string* error);

} // namespace battsim
