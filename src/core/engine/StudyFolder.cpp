#include "StudyFolder.h"

#include "NumberText.h"

#include "AtomicFile.h"
#include "IniFile.h"
#include "ModelCatalog.h"
#include "PathText.h"
#include "PathWalk.h"
#include "Scrambler.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace battsim {

namespace {

// A folder walked once, and the names in it the pack works on.
struct PackFolder
{
    int fd;
    std::string path; // as walked, for messages

    std::string PathOf(const std::string& name) const { return path + "/" + name; }
};

// Why a read failed, after the file's name: battsim's own reason where it
// refused the file, the system's words otherwise.
std::string ReadFailure(int errorNumber, const std::string& reason)
{
    if (errorNumber == EPERM || errorNumber == EFBIG || errorNumber == EINVAL || errorNumber == EISDIR)
        return reason;
    return std::strerror(errorNumber);
}

// Whether `name` of `folder` holds `bytes`; `error` names the file when it
// does not or cannot be read.
StudyFolderResult SameBytesThere(const PackFolder& folder, const std::string& name, std::string_view bytes,
                                 std::string* error)
{
    std::string existing;
    std::string reason;
    int errorNumber = 0;
    // A larger file has other bytes: no more than one byte beyond is read.
    if (!ReadRegularFileIn(folder.fd, name, folder.PathOf(name), bytes.size(), &existing, nullptr, &reason,
                           &errorNumber)
        && errorNumber != EFBIG) {
        *error = folder.PathOf(name) + " could not be read: " + ReadFailure(errorNumber, reason);
        return StudyFolderResult::Failed;
    }
    if (errorNumber == EFBIG || existing != bytes) {
        *error = folder.PathOf(name) + " is already there with other content (a study folder holds the model of "
                                       "one study; use another folder or remove it)";
        return StudyFolderResult::OtherContent;
    }
    return StudyFolderResult::Done;
}

// A sibling of `name` holding `bytes`, flushed to disk, with at most
// `allowedBits` of the permission bits the umask leaves; its name, or empty
// with `error`.
std::string WriteSibling(const PackFolder& folder, const std::string& name, std::string_view bytes,
                         mode_t allowedBits, std::string* error)
{
    std::string sibling;
    const int fd = CreateSiblingFile(folder.fd, name, &sibling);
    if (fd < 0) {
        *error = "a file could not be made in " + folder.path + ": " + std::strerror(errno);
        return {};
    }
    int errorNumber = 0;
    struct stat created {};
    bool written = WriteAll(fd, bytes, &errorNumber);
    if (written && (::fstat(fd, &created) != 0 || ::fchmod(fd, created.st_mode & 0777 & allowedBits) != 0
                    || ::fsync(fd) != 0)) {
        errorNumber = errno;
        written = false;
    }
    if (::close(fd) != 0 && written) {
        errorNumber = errno;
        written = false;
    }
    if (!written) {
        ::unlinkat(folder.fd, sibling.c_str(), 0);
        *error = folder.PathOf(name) + " could not be written: " + std::strerror(errorNumber);
        return {};
    }
    return sibling;
}

// Moves `sibling` to `name` unless something is there: a hard link, or on
// file systems without links a rename that does not replace; where neither
// exists, a plain rename (the check before it stands in).
int MoveUnlessThere(int folder, const std::string& sibling, const std::string& name)
{
    if (::linkat(folder, sibling.c_str(), folder, name.c_str(), 0) == 0) {
        ::unlinkat(folder, sibling.c_str(), 0);
        return 0;
    }
    int failure = errno;
    if (failure == EPERM || failure == ENOTSUP || failure == ENOSYS || failure == EMLINK) {
        if (::renameat2(folder, sibling.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        failure = errno;
        if (failure == EINVAL || failure == ENOSYS || failure == ENOTSUP) {
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                failure = EEXIST;
            else if (::renameat(folder, sibling.c_str(), folder, name.c_str()) == 0)
                return 0;
            else
                failure = errno;
        }
    }
    ::unlinkat(folder, sibling.c_str(), 0);
    return failure;
}

// PlaceFileOnce in a folder that is held open; `placedHere` tells whether
// this call put the file there.
StudyFolderResult PlaceOnceIn(const PackFolder& folder, const std::string& name, std::string_view bytes,
                              mode_t allowedBits, std::string* error, bool* placedHere)
{
    *placedHere = false;
    struct stat info {};
    if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return SameBytesThere(folder, name, bytes, error);
    const std::string sibling = WriteSibling(folder, name, bytes, allowedBits, error);
    if (sibling.empty())
        return StudyFolderResult::Failed;
    const int failure = MoveUnlessThere(folder.fd, sibling, name);
    if (failure == 0) {
        *placedHere = true;
        return StudyFolderResult::Done;
    }
    if (failure == EEXIST) // another shard was quicker
        return SameBytesThere(folder, name, bytes, error);
    *error = folder.PathOf(name) + " could not be put in place: " + std::strerror(failure);
    return StudyFolderResult::Failed;
}

// An exclusive lock on a folder (held open as `folder`) while it lives,
// waited for; none where the file system has no locks for folders (then
// each packer goes on alone).
class FolderTurn final
{
public:
    explicit FolderTurn(int folder)
        : m_held(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        while (m_held.IsOpen() && ::flock(m_held.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    CFileHandle m_held;
};

// A file the study reads: what it is to the user, its bytes, where it is.
struct StudyInput
{
    std::string what;
    std::string path;
    std::string bytes;
    struct stat info {};
};

bool ReadInput(StudyInput* input, std::uint64_t limit, std::string* error)
{
    std::string reason;
    int errorNumber = 0;
    if (ReadRegularFile(input->path, limit, &input->bytes, &input->info, &reason, &errorNumber))
        return true;
    *error = input->what + " " + input->path + " could not be read: " + ReadFailure(errorNumber, reason);
    return false;
}

// One file of the model's copy: its name in DIR/model, its bytes, and the
// permission bits of what it copies.
struct PackedFile
{
    std::string name;
    const std::string* bytes;
    mode_t sourceBits;
};

// The input that `name` of `folder` is, or nullptr.
const StudyInput* InputAt(const PackFolder& folder, const std::string& name, const std::vector<StudyInput>& inputs)
{
    struct stat there {};
    if (::fstatat(folder.fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return nullptr;
    for (const StudyInput& input : inputs) {
        if (input.info.st_dev == there.st_dev && input.info.st_ino == there.st_ino)
            return &input;
    }
    return nullptr;
}

// 64-bit FNV-1a over the pieces, each ended by a NUL: the same on every
// machine and every build.
std::string Digest(std::initializer_list<std::string_view> pieces)
{
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (const std::string_view piece : pieces) {
        for (const char c : piece)
            add(static_cast<unsigned char>(c));
        add(0);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

} // namespace

std::string StudyCatalogPath(const std::string& studyFolder)
{
    return studyFolder + "/" + kStudyModelFolder + "/" + kStudyCatalogName;
}

std::string OneEntryCatalog(const CBatteryModel& model, const std::string& modelFileName,
                            const std::string& paramFileName)
{
    CIniFile file("; the model of this study, copied from its catalogue\n");
    file.SetValue("COMMON", "NUMBER", "1");
    CBatteryModel entry = model;
    entry.m_strModelFile = modelFileName;
    entry.m_strParamFile = paramFileName;
    entry.WriteToProfile(file, "MODEL_0");
    if (model.m_extras.capacityAh)
        file.SetValue("MODEL_0", "CAPACITY", FormatExact(*model.m_extras.capacityAh));
    if (model.m_extras.massKg)
        file.SetValue("MODEL_0", "MASS", FormatExact(*model.m_extras.massKg));
    if (!model.m_extras.compat.empty())
        file.SetValue("MODEL_0", "COMPAT", model.m_extras.compat);
    return file.Bytes();
}

StudyFolderResult PlaceFileOnce(const std::string& path, std::string_view bytes, std::string* error,
                                bool* placedHere)
{
    if (placedHere)
        *placedHere = false;
    FolderEntry entry;
    std::string reason;
    if (!WalkToEntry(path, MissingFolders::Refuse, &entry, &reason)) {
        *error = path + " could not be put in place: " + reason;
        return StudyFolderResult::Failed;
    }
    const std::string shown = entry.path.substr(0, entry.path.size() - entry.name.size());
    const PackFolder folder{entry.folder.Get(), shown.size() > 1 ? shown.substr(0, shown.size() - 1) : shown};
    bool placed = false;
    const StudyFolderResult result = PlaceOnceIn(folder, entry.name, bytes, 0777, error, &placed);
    if (placedHere)
        *placedHere = placed;
    return result;
}

StudyFolderResult PackStudyModel(const std::string& studyFolder, const CBatteryModel& model,
                                 const std::string& catalogPath, StudyFolderUse use, PackedStudyModel* packed,
                                 std::string* error)
{
    const std::string modelName = BaseOf(model.m_strModelFile);
    const std::string paramName = BaseOf(model.m_strParamFile);
    if (modelName == paramName && model.m_strModelFile != model.m_strParamFile) {
        *error = "the model file " + model.m_strModelFile + " and the parameter file " + model.m_strParamFile +
                 " have the same name, so they cannot go into one study folder";
        return StudyFolderResult::Failed;
    }
    for (const std::string* name : {&modelName, &paramName}) {
        if (*name == kStudyCatalogName) {
            *error = "the model's file " + *name + " has the name of the study folder's catalogue, so it cannot go "
                     "into a study folder";
            return StudyFolderResult::Failed;
        }
    }
    std::vector<StudyInput> inputs = {{"the model's file", model.m_strModelFile, {}, {}},
                                      {"the model's file", model.m_strParamFile, {}, {}}};
    if (!catalogPath.empty())
        inputs.push_back({"the catalogue", catalogPath, {}, {}});
    for (StudyInput& input : inputs) {
        if (!ReadInput(&input, input.what == "the catalogue" ? UINT64_MAX : kModelFileLimit, error))
            return StudyFolderResult::Failed;
    }
    const mode_t modelBits = inputs[0].info.st_mode & inputs[1].info.st_mode & 0777;
    const mode_t catalogBits = catalogPath.empty() ? 0666 : inputs[2].info.st_mode & 0777;

    FolderEntry walked;
    std::string reason;
    if (!WalkToFolder(studyFolder + "/" + kStudyModelFolder, MissingFolders::Make, &walked, &reason)) {
        *error = "the folder " + studyFolder + "/" + kStudyModelFolder + " cannot be used: " + reason;
        return StudyFolderResult::Failed;
    }
    const PackFolder folder{walked.folder.Get(), walked.path};
    // Packers of one folder take turns, so that a refused one takes back
    // only files that nobody else found there.
    const FolderTurn turn(folder.fd);
    const std::string catalog = OneEntryCatalog(model, modelName, paramName);
    const PackedFile files[] = {{modelName, &inputs[0].bytes, inputs[0].info.st_mode & 0777},
                                {paramName, &inputs[1].bytes, inputs[1].info.st_mode & 0777},
                                {kStudyCatalogName, &catalog, catalogBits}};
    // Nothing is written over a file the study reads, also not with the
    // same bytes; other bytes there refuse the study before any write.
    for (const PackedFile& file : files) {
        const StudyInput* input = InputAt(folder, file.name, inputs);
        if (input && input->bytes != *file.bytes) {
            *error = folder.PathOf(file.name) + " is " + input->what + " that this study reads, so it cannot take "
                     "the study's copy (a study never writes over its own inputs; use another folder)";
            return StudyFolderResult::OtherContent;
        }
    }
    // A folder of another study's model is refused before anything is put
    // in it; the catalogue goes in last, so once it is there, so are the
    // files it names.
    struct stat info {};
    if (use == StudyFolderUse::Shared
        && ::fstatat(folder.fd, kStudyCatalogName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (const auto there = SameBytesThere(folder, kStudyCatalogName, catalog, error);
            there != StudyFolderResult::Done)
            return there;
    }
    std::vector<std::string> placedHere;
    for (const PackedFile& file : files) {
        if (InputAt(folder, file.name, inputs))
            continue;
        const mode_t allowed = file.sourceBits | S_IRUSR | S_IWUSR;
        if (use == StudyFolderUse::Whole) {
            if (!WriteFileAtomicallyIn(folder.fd, file.name, folder.PathOf(file.name), *file.bytes, error, allowed))
                return StudyFolderResult::Failed;
            continue;
        }
        bool placed = false;
        const StudyFolderResult result = PlaceOnceIn(folder, file.name, *file.bytes, allowed, error, &placed);
        if (placed)
            placedHere.push_back(file.name);
        if (result != StudyFolderResult::Done) {
            // Refused: what this model put in goes again.
            for (const std::string& mine : placedHere)
                ::unlinkat(folder.fd, mine.c_str(), 0);
            return result;
        }
    }
    if (packed) {
        packed->digest = Digest({catalog, inputs[0].bytes, inputs[1].bytes});
        packed->quotingBits = (modelBits | S_IRUSR | S_IWUSR) & 0666;
    }
    return StudyFolderResult::Done;
}

bool LoadCatalogEntry(const std::string& catalogPath, const std::string& wanted, CBatteryModel* model,
                      std::string* error)
{
    CFileHandle file;
    std::string reason;
    int errorNumber = 0;
    struct stat info {};
    if (!OpenForReading(catalogPath, &file, &reason, &errorNumber) || ::fstat(file.Get(), &info) != 0
        || !S_ISREG(info.st_mode)) {
        *error = "the catalogue " + catalogPath + " is not a readable file"
            + (errorNumber == EPERM ? " (" + reason + ")" : std::string());
        return false;
    }
    const CModelCatalog catalog(catalogPath);
    const CBatteryModel* found = nullptr;
    for (std::size_t i = 0; i < catalog.GetCount() && !found; ++i) {
        if (catalog.GetAt(i)->m_strName == wanted)
            found = catalog.GetAt(i);
    }
    const bool number = !wanted.empty() && wanted.size() < 10
        && wanted.find_first_not_of("0123456789") == std::string::npos;
    if (!found && number) {
        const std::size_t index = std::stoul(wanted);
        if (index < catalog.GetCount())
            found = catalog.GetAt(index);
    }
    if (!found) {
        *error = "no model '" + wanted + "' in " + catalogPath + " (battsim-cli models lists them)";
        return false;
    }
    *model = *found;
    const std::string folder = FolderOf(catalogPath);
    for (std::string* path : {&model->m_strModelFile, &model->m_strParamFile})
        *path = ResolvedPath(*path, folder);
    return true;
}

} // namespace battsim
