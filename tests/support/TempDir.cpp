/*
 * Test folders, file helpers, tmpfs mounts and a /proc scan for marked processes. CTestDir and
 * CTinyMount undo their setup in their destructors. ProcessesWithMarker counts live processes
 * once, and NoProcessLeft repeats that count until it reaches zero.
 */
#include "TempDir.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

CTestDir::CTestDir()
{
    // mkdtemp replaces the Xs in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/battsim-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

CTestDir::~CTestDir()
{
    std::error_code ignored;
    // A test may leave its folder read-only, so owner permissions come back first; remove_all can
    // then delete inside it.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << bytes;
    if (!stream)
        throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path)
{
    std::error_code ignored;
    // symlink_status makes a dangling symbolic link count as present.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets two listings be compared with ==.
    std::sort(names.begin(), names.end());
    return names;
}

CTinyMount::CTinyMount(const std::string& path, int kilobytes, bool readOnly)
    : m_path(path)
    , m_nKilobytes(kilobytes)
{
    // Without root nothing is mounted and Mounted() stays false, so the test can skip.
    if (geteuid() != 0)
        return;
    std::filesystem::create_directories(path);
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    m_bMounted = mount("tmpfs", path.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
}

void CTinyMount::Remount(bool readOnly)
{
    const std::string options = "size=" + std::to_string(m_nKilobytes) + "k";
    // The size is given again so the remount keeps the tmpfs at m_nKilobytes; the result is not
    // checked.
    mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), options.c_str());
}

CTinyMount::~CTinyMount()
{
    if (m_bMounted)
        umount2(m_path.c_str(), MNT_DETACH);
}

int ProcessesWithMarker(const std::string& marker)
{
    int count = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        // A process that ended between readdir and this read gives empty text and is skipped.
        const std::string environ = ReadFile(base + "/environ");
        if (environ.find("BATTSIM_FAKE_MARKER=" + marker) == std::string::npos)
            continue;
        std::ifstream stat(base + "/stat");
        std::string pid;
        std::string name;
        std::string state;
        stat >> pid >> name >> state;
        // The third field of stat is the state; zombies, which have ended but are not yet reaped,
        // are not counted.
        if (state != "Z")
            ++count;
    }
    closedir(proc);
    return count;
}

bool NoProcessLeft(const std::string& marker)
{
    // 100 tries 20 ms apart come to about two seconds.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (ProcessesWithMarker(marker) == 0)
            return true;
        usleep(20000);
    }
    return false;
}
