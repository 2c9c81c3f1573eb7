#include "StudyFolder.h"

#include "AtomicFile.h"
#include "IniFile.h"
#include "ModelCatalog.h"
#include "PathText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace battsim {

namespace {

std::string Exact(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Whether the bytes at `path` are `bytes`; `error` names the file when
// they are not or it cannot be read.
StudyFolderResult SameBytesThere(const std::string& path, std::string_view bytes, std::string* error)
{
    std::string existing;
    int errorNumber = 0;
    if (!ReadWholeFile(path, &existing, &errorNumber)) {
        *error = path + " could not be read: " + std::strerror(errorNumber);
        return StudyFolderResult::Failed;
    }
    if (existing != bytes) {
        *error = path + " is already there with other content (a study folder holds the model of one study; "
                        "use another folder or remove it)";
        return StudyFolderResult::OtherContent;
    }
    return StudyFolderResult::Done;
}

// A sibling of `path` holding `bytes`, flushed to disk; its path, or empty
// with `error`.
std::string WriteSibling(const std::string& path, std::string_view bytes, std::string* error)
{
    const std::string folder = FolderOf(path);
    std::string pattern = folder + "/." + BaseOf(path) + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "a file could not be made in " + folder + ": " + std::strerror(errno);
        return {};
    }
    int errorNumber = 0;
    const bool written = WriteAll(fd, bytes, &errorNumber) && (::fsync(fd) == 0 || (errorNumber = errno, false));
    ::fchmod(fd, 0644);
    if (::close(fd) != 0 && written)
        errorNumber = errno;
    if (!written || errorNumber != 0) {
        ::unlink(pattern.c_str());
        *error = path + " could not be written: " + std::strerror(errorNumber);
        return {};
    }
    return pattern;
}

// Moves `sibling` to `path` unless something is there: a hard link, or on
// file systems without links a rename that does not replace; where neither
// exists, a plain rename (the check before it stands in).
int MoveUnlessThere(const std::string& sibling, const std::string& path)
{
    if (::link(sibling.c_str(), path.c_str()) == 0) {
        ::unlink(sibling.c_str());
        return 0;
    }
    int failure = errno;
    if (failure == EPERM || failure == ENOTSUP || failure == ENOSYS || failure == EMLINK) {
        if (::renameat2(AT_FDCWD, sibling.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        failure = errno;
        if (failure == EINVAL || failure == ENOSYS || failure == ENOTSUP) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0)
                failure = EEXIST;
            else if (::rename(sibling.c_str(), path.c_str()) == 0)
                return 0;
            else
                failure = errno;
        }
    }
    ::unlink(sibling.c_str());
    return failure;
}

// An exclusive lock on a folder while it lives, waited for; none where the
// file system has no locks for folders (then each packer goes on alone).
class FolderTurn final
{
public:
    explicit FolderTurn(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
        while (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderTurn()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;

private:
    int m_fd;
};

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
        file.SetValue("MODEL_0", "CAPACITY", Exact(*model.m_extras.capacityAh));
    if (model.m_extras.massKg)
        file.SetValue("MODEL_0", "MASS", Exact(*model.m_extras.massKg));
    if (!model.m_extras.compat.empty())
        file.SetValue("MODEL_0", "COMPAT", model.m_extras.compat);
    return file.Bytes();
}

StudyFolderResult PlaceFileOnce(const std::string& path, std::string_view bytes, std::string* error,
                                bool* placedHere)
{
    if (placedHere)
        *placedHere = false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return SameBytesThere(path, bytes, error);
    const std::string sibling = WriteSibling(path, bytes, error);
    if (sibling.empty())
        return StudyFolderResult::Failed;
    const int failure = MoveUnlessThere(sibling, path);
    if (failure == 0) {
        if (placedHere)
            *placedHere = true;
        return StudyFolderResult::Done;
    }
    if (failure == EEXIST) // another shard was quicker
        return SameBytesThere(path, bytes, error);
    *error = path + " could not be put in place: " + std::strerror(failure);
    return StudyFolderResult::Failed;
}

StudyFolderResult PackStudyModel(const std::string& studyFolder, const CBatteryModel& model, StudyFolderUse use,
                                 std::string* error)
{
    const std::string modelName = BaseOf(model.m_strModelFile);
    const std::string paramName = BaseOf(model.m_strParamFile);
    if (modelName == paramName && model.m_strModelFile != model.m_strParamFile) {
        *error = "the model file " + model.m_strModelFile + " and the parameter file " + model.m_strParamFile +
                 " have the same name, so they cannot go into one study folder";
        return StudyFolderResult::Failed;
    }
    std::string modelBytes;
    std::string paramBytes;
    for (const auto& [path, bytes] : {std::pair{&model.m_strModelFile, &modelBytes},
                                      std::pair{&model.m_strParamFile, &paramBytes}}) {
        int errorNumber = 0;
        if (!ReadWholeFile(*path, bytes, &errorNumber)) {
            *error = "the model's file " + *path + " could not be read: " + std::strerror(errorNumber);
            return StudyFolderResult::Failed;
        }
    }
    const std::string folder = studyFolder + "/" + kStudyModelFolder;
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        *error = "the folder " + folder + " could not be made: " + made.message();
        return StudyFolderResult::Failed;
    }
    // Packers of one folder take turns, so that a refused one takes back
    // only files that nobody else found there.
    const FolderTurn turn(folder);
    // A folder of another study's model is refused before anything is put
    // in it; the catalogue goes in last, so once it is there, so are the
    // files it names.
    const std::string catalog = OneEntryCatalog(model, modelName, paramName);
    struct stat info {};
    if (use == StudyFolderUse::Shared && ::lstat(StudyCatalogPath(studyFolder).c_str(), &info) == 0) {
        if (const auto there = SameBytesThere(StudyCatalogPath(studyFolder), catalog, error);
            there != StudyFolderResult::Done)
            return there;
    }
    std::vector<std::string> placedHere;
    for (const auto& [path, bytes] : {std::pair<std::string, const std::string*>{folder + "/" + modelName, &modelBytes},
                                      {folder + "/" + paramName, &paramBytes},
                                      {StudyCatalogPath(studyFolder), &catalog}}) {
        if (use == StudyFolderUse::Whole) {
            if (!WriteFileAtomically(path, *bytes, error))
                return StudyFolderResult::Failed;
            continue;
        }
        bool placed = false;
        const auto result = PlaceFileOnce(path, *bytes, error, &placed);
        if (placed)
            placedHere.push_back(path);
        if (result != StudyFolderResult::Done) {
            // Refused: what this model put in goes again.
            for (const std::string& mine : placedHere)
                ::unlink(mine.c_str());
            return result;
        }
    }
    return StudyFolderResult::Done;
}

bool LoadCatalogEntry(const std::string& catalogPath, const std::string& wanted, CBatteryModel* model,
                      std::string* error)
{
    struct stat info {};
    if (::stat(catalogPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = "the catalogue " + catalogPath + " is not a readable file";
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
