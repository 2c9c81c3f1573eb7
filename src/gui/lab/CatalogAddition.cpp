/*
 * Adds a built model to the host's catalogue in a fixed order. Refusals and questions come first,
 * while nothing has been touched. Then the bytes of any model file about to be overwritten are
 * kept, the two files are written, and a new entry goes to the host, which saves the catalogue.
 * The kept bytes must be read before WriteModelFiles runs, because that write replaces them. When
 * the host reports anything but Saved, TakeBack removes the files the write created and rewrites
 * the kept ones, so the folder ends as it started.
 */
#include "CatalogAddition.h"

#include "AtomicFile.h"
#include "BatteryModel.h"
#include "BuiltModel.h"
#include "CDataExchange.h"
#include "CMessageBox.h"
#include "ILabHost.h"
#include "ModelCatalog.h"
#include "PathText.h"
#include "PathWalk.h"

#include <QCoreApplication>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace battsim::lab {

namespace {

// The most of a model file that is kept to be put back (the largest model
// file a run reads).
constexpr std::uint64_t kMostKeptBytes = std::uint64_t{4} << 20;

QString Local(const std::string& text)
{
    return CDataExchange::TextForBytes(text);
}

// A linear search by exact name; the first matching index wins, so a duplicated name finds only
// its earliest entry.
std::optional<std::size_t> EntryNamed(const CModelCatalog& catalog, const std::string& name)
{
    for (std::size_t i = 0; i < catalog.GetCount(); ++i) {
        if (catalog.GetAt(i)->m_strName == name)
            return i;
    }
    return std::nullopt;
}

bool AskToReplaceEntry(QWidget* window, const std::string& name)
{
    return CMessageBox::AskBeforeActing(
        window,
        {QMessageBox::Warning, QCoreApplication::applicationName(),
         QStringLiteral("The catalogue already has a model named \"%1\".").arg(Local(name)),
         QStringLiteral("Replace: the entry \"%1\" takes the new model's files and values (its other keys stay), and "
                        "the catalogue is saved.\n\nCancel: add nothing; the entry stays as it is.")
             .arg(Local(name))},
        {QStringLiteral("&Replace"), QStringLiteral("replace")});
}

bool AskToReplaceFiles(QWidget* window, const std::string& conflict)
{
    return CMessageBox::AskBeforeActing(
        window,
        {QMessageBox::Warning, QCoreApplication::applicationName(), Local(conflict),
         QStringLiteral("Replace: write the new model's files over the files of those names in the catalogue's "
                        "folder; what they hold now is lost.\n\nCancel: add nothing and change no file. Give the "
                        "model files other names.")},
        {QStringLiteral("&Replace"), QStringLiteral("replaceFiles")});
}

// A model file that writing the model replaces, with its bytes, to be put
// back when the catalogue is not saved.
struct KeptFile
{
    std::string path;
    std::string bytes;
};

// Resolves both model file names against the catalogue's folder. A file is kept only when lstat
// finds it and ReadRegularFile reads it within kMostKeptBytes (4 << 20, that is 4,194,304 bytes).
// A file that is absent, or that fails that read, is not kept and is never put back.
std::vector<KeptFile> KeepReplacedFiles(const std::string& catalogPath, const BuiltModel& model)
{
    std::vector<KeptFile> kept;
    for (const std::string* name : {&model.modelFile, &model.paramFile}) {
        KeptFile file{ResolvedPath(*name, FolderOf(catalogPath)), {}};
        struct stat info {};
        std::string reason;
        if (::lstat(file.path.c_str(), &info) == 0
            && ReadRegularFile(file.path, kMostKeptBytes, &file.bytes, nullptr, &reason))
            kept.push_back(std::move(file));
    }
    return kept;
}

// Takes the model's files away again: those it created go, those it
// replaced get their old bytes back.
void TakeBack(const std::vector<std::string>& created, const std::vector<KeptFile>& kept)
{
    // Created files are removed first; then each kept file is rewritten whole from its saved
    // bytes.
    for (const std::string& path : created)
        RemoveEntry(path);
    for (const KeptFile& file : kept) {
        std::string error;
        WriteFileAtomically(file.path, file.bytes, &error);
    }
}

AdditionOutcome NotAdded(const QString& why)
{
    return {false, QStringLiteral("The model was not added: %1").arg(why)};
}

} // namespace

AdditionOutcome AddBuiltModel(ILabHost& host, QWidget* window, const BuiltModel& model)
{
    // A refusal ends the addition before any question is asked or any file is touched.
    if (const std::string refusal = BuiltModelRefusal(model); !refusal.empty())
        return NotAdded(Local(refusal));
    const CModelCatalog& catalog = host.Catalog();
    const std::optional<std::size_t> same = EntryNamed(catalog, model.name);
    if (same && !AskToReplaceEntry(window, model.name))
        return {false, QStringLiteral("Nothing was added: the catalogue keeps its entry \"%1\" as it is.")
                           .arg(Local(model.name))};
    // The entry to be replaced, or null for a new name; it goes to both conflict checks and is
    // copied into the new entry below.
    const CBatteryModel* replaced = same ? catalog.GetAt(*same) : nullptr;
    // Another entry's files are never written over; other files only when
    // the user agrees.
    if (const std::string other = ModelFilesConflict(catalog, model, replaced, true); !other.empty())
        return NotAdded(Local(other));
    // The second check, with false as its last argument, finds files that are merely in the
    // folder; only these may be overwritten, and only after the user agrees.
    if (const std::string there = ModelFilesConflict(catalog, model, replaced, false);
        !there.empty() && !AskToReplaceFiles(window, there))
        return {false, QStringLiteral("Nothing was added: the files in the catalogue's folder stay as they are.")};

    // The catalogue's file name is taken from its path but placed in the host's work directory.
    // The model files are resolved against this path's folder, both when they are kept and when
    // they are written.
    const std::string catalogPath = host.WorkDirectory() + "/" + BaseOf(catalog.Path());
    const std::vector<KeptFile> kept = KeepReplacedFiles(catalogPath, model);
    std::vector<std::string> created;
    std::string error;
    // When writing fails, the replaced files get their kept bytes back before the refusal is
    // returned.
    if (!WriteModelFiles(catalogPath, model, &created, &error)) {
        TakeBack({}, kept);
        return NotAdded(Local(error));
    }
    // Starting from a copy of the replaced entry keeps the keys that FillCatalogEntry does not
    // set; a new name starts from a default entry.
    auto entry = std::make_unique<CBatteryModel>(replaced ? *replaced : CBatteryModel{});
    FillCatalogEntry(model, entry.get());
    const ModelListSave saved = host.AddBuiltEntry(window, std::move(entry), same);
    if (saved == ModelListSave::Saved)
        return {true, QStringLiteral("\"%1\" was %2 the catalogue, which was saved, with its files %3 and %4. File > "
                                     "Select battery lists it.")
                          .arg(Local(model.name), same ? QStringLiteral("replaced in") : QStringLiteral("added to"),
                               Local(model.modelFile), Local(model.paramFile))};
    // Every outcome other than Saved reaches this line, so the files are undone before the message
    // is chosen.
    TakeBack(created, kept);
    switch (saved) {
    case ModelListSave::Reloaded:
        return NotAdded(QStringLiteral("another program had changed the catalogue, which was read again from its "
                                       "file; the model files are as they were. Press Add to catalogue to add the "
                                       "model to the catalogue as it is now."));
    case ModelListSave::Cancelled:
        return {false, QStringLiteral("Nothing was added: the catalogue was not saved, and the model files are as "
                                      "they were.")};
    default:
        return NotAdded(QStringLiteral("the catalogue could not be saved; the model files are as they were."));
    }
}

} // namespace battsim::lab
