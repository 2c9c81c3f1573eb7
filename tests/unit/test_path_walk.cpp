// The walk every file access of battsim goes through: which links it
// follows in a folder others share, the folders it makes, the files it
// reads, and the writes built on it that a colleague's link cannot send
// into another user's files.

#include "AtomicFile.h"
#include "ModelCatalog.h"
#include "PathText.h"
#include "PathWalk.h"
#include "Scrambler.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace battsim;

namespace {

constexpr uid_t kColleague = 65534;

// A folder that everyone may write to (as a shared study folder is), the
// victim's own files beside it, and links a colleague plants in the shared
// folder. Giving a link to another user needs root.
class SharedFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give a link to another user";
        std::filesystem::create_directories(m_dir / "shared");
        ASSERT_EQ(::chmod((m_dir / "shared").c_str(), 01777), 0);
        std::filesystem::create_directories(m_dir / "victim/batteries");
        WriteFile(m_dir / "victim/notes.txt", "the victim's notes\n");
        WriteFile(m_dir / "victim/batteries/models.md", "[COMMON]\nNUMBER=2\n");
    }

    void PlantLink(const std::string& target, const std::string& link, uid_t owner = kColleague)
    {
        std::filesystem::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0) << link;
    }

    CTestDir m_dir;
};

enum class Walk
{
    Folder,
    Entry,
    Target,
};

struct WalkCase
{
    const char* label;
    const char* path;     // under the test folder
    Walk walk;
    const char* reached;  // the place walked to, under the test folder; nullptr: refused
};

class LinkRule : public SharedFolderTest, public ::testing::WithParamInterface<WalkCase>
{
};

TEST_P(LinkRule, FollowsOnlyLinksNoOtherUserCouldPlant)
{
    const WalkCase& c = GetParam();
    std::filesystem::create_directories(m_dir / "own");
    std::filesystem::create_symlink(m_dir / "victim", m_dir / "shared/own-link");
    PlantLink(m_dir / "victim", m_dir / "shared/colleague-folder");
    PlantLink(m_dir / "victim/notes.txt", m_dir / "shared/colleague-file");
    PlantLink(m_dir / "victim", m_dir / "shared/roots-link", 0);
    // A colleague's own folder that only the colleague writes: their links
    // there are theirs to set.
    std::filesystem::create_directories(m_dir / "colleague");
    PlantLink(m_dir / "victim", m_dir / "colleague/link");
    ASSERT_EQ(::chown((m_dir / "colleague").c_str(), kColleague, kColleague), 0);
    ASSERT_EQ(::chmod((m_dir / "colleague").c_str(), 0755), 0);

    const std::string path = m_dir / c.path;
    FolderEntry entry;
    std::string reason;
    int errorNumber = 0;
    const bool walked = c.walk == Walk::Folder ? WalkToFolder(path, MissingFolders::Refuse, &entry, &reason, &errorNumber)
                      : c.walk == Walk::Entry  ? WalkToEntry(path, MissingFolders::Refuse, &entry, &reason, &errorNumber)
                                               : WalkToTarget(path, MissingFolders::Refuse, &entry, &reason, &errorNumber);
    if (!c.reached) {
        EXPECT_FALSE(walked);
        EXPECT_EQ(errorNumber, EPERM);
        EXPECT_NE(reason.find("belongs to another user (uid 65534)"), std::string::npos) << reason;
        return;
    }
    ASSERT_TRUE(walked) << reason;
    EXPECT_EQ(entry.path, m_dir / c.reached);
    // The descriptor is the folder reached, whatever its text says.
    struct stat held {};
    struct stat named {};
    ASSERT_EQ(::fstat(entry.folder.Get(), &held), 0);
    const std::string folder = c.walk == Walk::Folder ? m_dir / c.reached : FolderOf(m_dir / c.reached);
    ASSERT_EQ(::stat(folder.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkRule,
    ::testing::Values(WalkCase{"own_link_on_the_way", "shared/own-link/notes.txt", Walk::Target, "victim/notes.txt"},
                      WalkCase{"roots_link_on_the_way", "shared/roots-link/batteries", Walk::Folder, "victim/batteries"},
                      WalkCase{"colleagues_link_on_the_way", "shared/colleague-folder/notes.txt", Walk::Target, nullptr},
                      WalkCase{"colleagues_link_as_the_folder", "shared/colleague-folder", Walk::Folder, nullptr},
                      WalkCase{"colleagues_link_in_the_last_place", "shared/colleague-file", Walk::Target, nullptr},
                      // Taken as a name, the link itself is what is there:
                      // renamed over or removed, never followed.
                      WalkCase{"colleagues_link_as_a_name", "shared/colleague-file", Walk::Entry,
                               "shared/colleague-file"},
                      WalkCase{"colleagues_link_in_their_own_folder", "colleague/link/notes.txt", Walk::Target,
                               "victim/notes.txt"},
                      WalkCase{"dotdot_after_a_link", "shared/own-link/batteries/../notes.txt", Walk::Target,
                               "victim/notes.txt"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SharedFolderTest, MissingFoldersAreMadeButNeverThroughAColleaguesLink)
{
    PlantLink(m_dir / "victim/batteries", m_dir / "shared/model");
    FolderEntry folder;
    std::string reason;
    EXPECT_FALSE(WalkToFolder(m_dir / "shared/model/sub", MissingFolders::Make, &folder, &reason));
    EXPECT_NE(reason.find("shared/model is a symbolic link that belongs to another user"), std::string::npos) << reason;
    EXPECT_EQ(FolderEntries(m_dir / "victim/batteries"), std::vector<std::string>{"models.md"});

    ASSERT_TRUE(WalkToFolder(m_dir / "shared/study/model", MissingFolders::Make, &folder, &reason)) << reason;
    EXPECT_EQ(folder.path, m_dir / "shared/study/model");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "shared/study/model"));
    EXPECT_FALSE(WalkToFolder(m_dir / "shared/other/model", MissingFolders::Refuse, &folder, &reason));
    EXPECT_NE(reason.find("the folder " + m_dir / "shared/other does not exist"), std::string::npos) << reason;
}

// What a colleague's links did to the victim's files: a study's result
// written over the victim's notes, the victim's catalogue cut to one entry
// by a save. Each write now stops at the link and leaves the file as it was.
TEST_F(SharedFolderTest, WritesStopAtAColleaguesLink)
{
    PlantLink(m_dir / "victim/notes.txt", m_dir / "shared/summary.csv");
    PlantLink(m_dir / "victim/batteries", m_dir / "shared/model");
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(m_dir / "shared/summary.csv", "run,kind\n", &error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    EXPECT_FALSE(WriteFileAtomically(m_dir / "shared/model/models.md", "[COMMON]\nNUMBER=1\n", &error));
    int errorNumber = 0;
    EXPECT_FALSE(WriteNewTextFile(m_dir / "shared/model/Analyz.cir", "* netlist\n", &errorNumber));
    EXPECT_EQ(errorNumber, EPERM);

    CModelCatalog catalog(m_dir / "shared/model/models.md");
    EXPECT_FALSE(catalog.Save(&error));

    EXPECT_EQ(ReadFile(m_dir / "victim/notes.txt"), "the victim's notes\n");
    EXPECT_EQ(ReadFile(m_dir / "victim/batteries/models.md"), "[COMMON]\nNUMBER=2\n");
    EXPECT_EQ(FolderEntries(m_dir / "victim/batteries"), std::vector<std::string>{"models.md"});
    EXPECT_EQ(FolderEntries(m_dir / "victim"), (std::vector<std::string>{"batteries", "notes.txt"}));
}

TEST_F(SharedFolderTest, ReadsStopAtAColleaguesLink)
{
    ASSERT_EQ(::chmod((m_dir / "victim/notes.txt").c_str(), 0600), 0);
    PlantLink(m_dir / "victim/notes.txt", m_dir / "shared/PARAM.CIR");
    std::string bytes;
    std::string reason;
    int errorNumber = 0;
    EXPECT_FALSE(ReadRegularFile(m_dir / "shared/PARAM.CIR", 1 << 20, &bytes, nullptr, &reason, &errorNumber));
    EXPECT_EQ(errorNumber, EPERM);
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(ReadWholeFile(m_dir / "shared/PARAM.CIR", &bytes, &errorNumber));
    EXPECT_EQ(errorNumber, EPERM);
    // A model file, as a run reads it: refused with the reason, so that no
    // run quotes it.
    const ModelFileBytes model = ReadModelFile(m_dir / "shared/PARAM.CIR");
    EXPECT_EQ(model.refusalCode, EPERM);
    EXPECT_NE(model.refusal.find("belongs to another user (uid 65534)"), std::string::npos) << model.refusal;
    EXPECT_TRUE(model.bytes.empty());
}

// Reading takes regular files only, of a bounded size, and never waits.
TEST(ReadRegularFile, RefusesWhatIsNotABoundedRegularFile)
{
    struct Case
    {
        const char* name;
        std::uint64_t limit;
        int errorNumber; // 0: read
    };
    CTestDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero");
    std::filesystem::create_directory(dir / "folder");
    WriteFile(dir / "file", "0123456789");
    const Case cases[] = {
        {"fifo", 1 << 20, EINVAL}, {"zero", 1 << 20, EINVAL}, {"folder", 1 << 20, EISDIR},
        {"file", 9, EFBIG},        {"file", 10, 0},           {"missing", 1 << 20, ENOENT},
    };
    for (const Case& c : cases) {
        std::string bytes;
        std::string reason;
        int errorNumber = -1;
        EXPECT_EQ(ReadRegularFile(dir / c.name, c.limit, &bytes, nullptr, &reason, &errorNumber), c.errorNumber == 0)
            << c.name << ": " << reason;
        EXPECT_EQ(errorNumber, c.errorNumber) << c.name;
        EXPECT_EQ(bytes, c.errorNumber == 0 ? "0123456789" : "") << c.name;
    }
}

// A writer walks once and then works in the folder it holds: a folder
// swapped for a link after the walk does not move the file elsewhere.
TEST(PathWalk, TheFolderHeldIsTheOneWalked)
{
    CTestDir dir;
    std::filesystem::create_directories(dir / "study");
    std::filesystem::create_directories(dir / "elsewhere");
    FolderEntry entry;
    std::string reason;
    ASSERT_TRUE(WalkToEntry(dir / "study/summary.csv", MissingFolders::Refuse, &entry, &reason)) << reason;
    std::filesystem::rename(dir / "study", dir / "moved");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "study");
    const int fd = ::openat(entry.folder.Get(), entry.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(FolderEntries(dir / "moved"), std::vector<std::string>{"summary.csv"});
    EXPECT_TRUE(FolderEntries(dir / "elsewhere").empty());
}

} // namespace
