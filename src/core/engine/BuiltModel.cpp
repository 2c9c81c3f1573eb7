/*
 * Checks, names and saves a model built on the generic model into a catalogue and the catalogue's
 * folder. SaveBuiltModel runs the steps in order: the BuiltModelRefusal checks, loading the
 * catalogue, the same-name check, ModelFilesConflict, WriteModelFiles, FillCatalogEntry and the
 * catalogue's Save. File names are compared after being resolved against the catalogue's folder,
 * so one file written two ways counts once. When a later step fails, files that this save created
 * are removed again; files it replaced keep the new text.
 */
#include "BuiltModel.h"

#include "AtomicFile.h"
#include "BatteryModel.h"
#include "GenericModelText.h"
#include "ModelCatalog.h"
#include "NumberText.h"
#include "PathText.h"
#include "PathWalk.h"
#include "Scrambler.h"

#include <cctype>
#include <cmath>
#include <sys/stat.h>

namespace battsim {

namespace {

std::string PathBeside(const std::string& catalogPath, const std::string& fileName)
{
    // A relative name resolves in the catalogue's folder, not in the working directory.
    return ResolvedPath(fileName, FolderOf(catalogPath));
}

bool Exists(const std::string& path)
{
    struct stat info {};
    // Uses lstat, not stat, so a dangling symbolic link still counts as a taken name.
    return ::lstat(path.c_str(), &info) == 0;
}

// Whether an entry of the catalogue names `fileName` as one of its files
// (compared as the catalogue's folder resolves them).
const CBatteryModel* EntryUsing(const CModelCatalog& catalog, const std::string& fileName, const CBatteryModel* except)
{
    const std::string folder = FolderOf(catalog.Path());
    const std::string path = ResolvedPath(fileName, folder);
    for (std::size_t i = 0; i < catalog.GetCount(); ++i) {
        const CBatteryModel* entry = catalog.GetAt(i);
        // Skipping `except` lets an entry that is being replaced keep its own files.
        if (entry == except)
            continue;
        if (ResolvedPath(entry->m_strModelFile, folder) == path || ResolvedPath(entry->m_strParamFile, folder) == path)
            return entry;
    }
    return nullptr;
}

std::string StemOf(const std::string& name)
{
    std::string stem;
    for (const unsigned char c : name) {
        // Keeps the first eight ASCII letters and digits, in capitals: "Li-ion 18650" gives
        // "LIION186". The check c < 0x80 drops bytes that the locale's isalnum might accept.
        if (std::isalnum(c) && c < 0x80 && stem.size() < 8)
            stem += static_cast<char>(std::toupper(c));
    }
    return stem.empty() ? std::string("CELL") : stem;
}

std::string FileNameRefusal(const char* what, const std::string& name)
{
    if (name.empty())
        return std::string("The ") + what + " needs a name.";
    // Only a bare name inside the folder passes: "." and "..", or any slash, would point
    // elsewhere. Names longer than 255 bytes are refused.
    if (name == "." || name == ".." || name.find('/') != std::string::npos || name.size() > 255)
        return std::string("The ") + what + " \"" + name
            + "\" is not the name of a file in the catalogue's folder: give a name without a slash.";
    for (const unsigned char c : name) {
        // Bytes below 0x20 and DEL are refused; bytes from 0x80 up, as in UTF-8 names, pass.
        if (c < 0x20 || c == 0x7f)
            return std::string("The ") + what + " name holds a control character.";
    }
    return {};
}

CBatteryModel* EntryNamed(const CModelCatalog& catalog, const std::string& name)
{
    for (std::size_t i = 0; i < catalog.GetCount(); ++i) {
        // An exact, case-sensitive comparison; the first entry that matches is returned.
        if (catalog.GetAt(i)->m_strName == name)
            return catalog.GetAt(i);
    }
    return nullptr;
}

} // namespace

ModelFileNames ProposeModelFileNames(const CModelCatalog& catalog, const std::string& name)
{
    const std::string stem = StemOf(name);
    // Counts up (CELL, CELL2, CELL3, and so on) until both names are free together.
    for (int number = 1;; ++number) {
        const std::string base = number == 1 ? stem : stem + std::to_string(number);
        ModelFileNames names{base + ".CIR", base + "P.CIR"};
        const auto taken = [&](const std::string& file) {
            // A name counts as taken when it exists on disk, or when any entry names it even
            // though the file is absent.
            return Exists(PathBeside(catalog.Path(), file)) || EntryUsing(catalog, file, nullptr);
        };
        if (!taken(names.modelFile) && !taken(names.paramFile))
            return names;
    }
}

std::string SelfDischargeRefusal(double selfDischarge)
{
    // NaN and infinities are caught first, because every comparison with NaN is false and would
    // pass the range test below.
    if (!std::isfinite(selfDischarge))
        return "The self-discharge must be a number, at least 0 % and below 100 % a month.";
    if (selfDischarge < 0 || selfDischarge >= 1)
        return "The self-discharge is " + FormatG(selfDischarge * 100.0, 6)
            + " % a month: it must be at least 0 % and below 100 %.";
    return {};
}

std::string BuiltModelRefusal(const BuiltModel& model)
{
    if (model.name.empty())
        return "The model needs a name.";
    if (model.name.find_first_of("\r\n") != std::string::npos)
        return "The model's name holds a line break.";
    if (std::string refusal = FileNameRefusal("circuit file", model.modelFile); !refusal.empty())
        return refusal;
    if (std::string refusal = FileNameRefusal("parameter file", model.paramFile); !refusal.empty())
        return refusal;
    // The two names are compared as written, not resolved.
    if (model.modelFile == model.paramFile)
        return "The circuit file and the parameter file need names of their own.";
    // Written as a negated conjunction so that NaN is refused as well.
    if (!(std::isfinite(model.irat) && model.irat > 0))
        return "The rated current IRAT must be a number above 0.";
    if (model.capacityAh && !(std::isfinite(*model.capacityAh) && *model.capacityAh > 0))
        return "The rated capacity CAPACITY must be a number above 0.";
    for (const double value : model.constants.Values()) {
        if (!std::isfinite(value))
            return "The model's constants are not all numbers.";
    }
    if (std::string refusal = SelfDischargeRefusal(model.selfDischarge); !refusal.empty())
        return refusal;
    // A scratch entry is filled from the model so that the catalogue entry's own rules judge EMIN
    // and EMAX.
    CBatteryModel limits;
    FillCatalogEntry(model, &limits);
    return limits.VoltageLimitsRefusal();
}

void FillCatalogEntry(const BuiltModel& model, CBatteryModel* entry)
{
    entry->m_strName = model.name;
    entry->m_strDescr = model.description;
    entry->m_strModelFile = model.modelFile;
    entry->m_strParamFile = model.paramFile;
    const std::size_t dot = model.modelFile.rfind('.');
    // "CELL.CIR" gives "CELL.FIG". A name without a dot, or with its only dot first (".CIR"),
    // keeps the whole name: ".CIR.FIG".
    entry->m_strOutputFile = (dot == std::string::npos || dot == 0 ? model.modelFile : model.modelFile.substr(0, dot)) + ".FIG";
    entry->m_dIrat = model.irat;
    entry->m_dEmin = model.emin;
    entry->m_dEmax = model.emax;
    entry->m_extras.capacityAh = model.capacityAh;
    entry->m_extras.capacityUnread.clear();
}

std::string ModelFilesConflict(const CModelCatalog& catalog, const BuiltModel& model, const CBatteryModel* keep,
                               bool replaceFiles)
{
    for (const std::string* file : {&model.modelFile, &model.paramFile}) {
        // Another entry's file is refused even when replaceFiles is set.
        if (const CBatteryModel* other = EntryUsing(catalog, *file, keep))
            return "The file " + *file + " is a model file of the entry \"" + other->m_strName
                + "\": give the new model files other names.";
        if (!replaceFiles && Exists(PathBeside(catalog.Path(), *file))) {
            // The replaced entry's own files may be overwritten without replaceFiles; this test
            // compares names as written.
            const bool own = keep && (keep->m_strModelFile == *file || keep->m_strParamFile == *file);
            if (!own)
                return "A file " + *file + " is already in the catalogue's folder.";
        }
    }
    return {};
}

bool WriteModelFiles(const std::string& catalogPath, const BuiltModel& model, std::vector<std::string>* created,
                     std::string* error)
{
    created->clear();
    const std::string texts[] = {GenericCircuitText(model.modelFile),
                                 GenericParameterText(model.paramFile, model.constants, model.selfDischarge,
                                                      model.origin)};
    const std::string* names[] = {&model.modelFile, &model.paramFile};
    for (int n = 0; n < 2; ++n) {
        const std::string path = PathBeside(catalogPath, *names[n]);
        // Checked before writing so that only new files are recorded for removal; a replaced file
        // is not restored.
        const bool existed = Exists(path);
        std::string bytes = texts[n];
        // Scrambles a copy in place; texts keeps the plain text.
        ScrambleBuffer(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
        if (!WriteFileAtomically(path, bytes, error)) {
            // If the second write fails, the first file is removed when it was new.
            for (const std::string& made : *created)
                RemoveEntry(made);
            created->clear();
            return false;
        }
        if (!existed)
            created->push_back(path);
    }
    return true;
}

BuiltModelSave SaveBuiltModel(const std::string& catalogPath, const BuiltModel& model, BuiltModelReplace replace,
                              std::string* error)
{
    // A refused model stops the save before any file is read or written.
    if (*error = BuiltModelRefusal(model); !error->empty())
        return BuiltModelSave::Refused;
    CModelCatalog catalog(catalogPath);
    // If the freshly constructed catalogue already reports a change on disk, nothing is written;
    // the message is its load notice or, when that is empty, a could-not-be-read sentence.
    if (catalog.ChangedOnDisk()) {
        *error = catalog.LoadNotice().empty() ? "The catalogue " + catalogPath + " could not be read." : catalog.LoadNotice();
        return BuiltModelSave::NotWritten;
    }
    // Looked up before the file check so that a same-named entry passes to ModelFilesConflict as
    // `keep`.
    CBatteryModel* same = EntryNamed(catalog, model.name);
    if (same && !replace.entry) {
        *error = "The catalogue already has a model named \"" + model.name + "\".";
        return BuiltModelSave::Refused;
    }
    if (*error = ModelFilesConflict(catalog, model, same, replace.files); !error->empty())
        return BuiltModelSave::Refused;
    std::vector<std::string> created;
    // The files are written before the catalogue, so the saved catalogue never names a file that
    // failed to write.
    if (!WriteModelFiles(catalogPath, model, &created, error))
        return BuiltModelSave::NotWritten;
    // A replaced entry is refilled in place, keeping its position and other keys; a new entry goes
    // at the end.
    CBatteryModel* entry = same ? same : catalog.AddTail(std::make_unique<CBatteryModel>());
    FillCatalogEntry(model, entry);
    if (!catalog.Save(error)) {
        // A failed catalogue save removes the files this call created; the entry changed in memory
        // is discarded with `catalog`.
        for (const std::string& made : created)
            RemoveEntry(made);
        return BuiltModelSave::NotWritten;
    }
    return BuiltModelSave::Saved;
}

} // namespace battsim
