// Where a result may go: which links are followed, which files are refused,
// and the new file that replaces the old one only once it is complete.

#include "AtomicFile.h"
#include "ListingFilter.h"
#include "OutputTarget.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace battsim;

namespace {

// An owner pair and folder mode given to MayFollowLink for the user uid 1000; followed is the
// expected answer.
struct LinkCase
{
    const char* label;
    uid_t linkOwner;
    uid_t folderOwner;
    mode_t folderMode;
    bool followed;
};

class FollowLink : public ::testing::TestWithParam<LinkCase>
{
};

// The user is uid 1000 throughout.
TEST_P(FollowLink, OnlyLinksNoOtherUserCouldPlant)
{
    const LinkCase& c = GetParam();
    // The cases expect a link to be followed when the user or root owns it. A link is also
    // followed when it belongs to the folder's owner and the folder is not sticky and not group-
    // or other-writable. So uid 1001's link is refused in its own 01777 or 02775 folder but
    // followed in its 0755 one.
    EXPECT_EQ(MayFollowLink(c.linkOwner, c.folderOwner, c.folderMode, 1000), c.followed);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, FollowLink,
    ::testing::Values(LinkCase{"own_link_in_shared_sticky_folder", 1000, 0, 01777, true},
                      LinkCase{"roots_link", 0, 0, 0755, true},
                      LinkCase{"other_users_link_in_sticky_folder", 1001, 0, 01777, false},
                      LinkCase{"folder_owners_link_in_sticky_folder", 1001, 1001, 01777, false},
                      LinkCase{"other_users_link_in_group_writable_folder", 1001, 1001, 02775, false},
                      LinkCase{"folder_owners_link_in_folder_only_they_write", 1001, 1001, 0755, true},
                      LinkCase{"stranger_in_a_folder_only_its_owner_writes", 1002, 1001, 0755, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Each test gets a fresh folder. Resolve resolves a path relative to it against the protected
// inputs, filling target on success and reason on refusal.
class OutputTargetTest : public ::testing::Test
{
protected:
    bool Resolve(const std::string& path, std::string* reason)
    {
        return ResolveOutputTarget(path, dir.Path(), inputs, &target, reason);
    }

    CTestDir dir;
    // Files an output must never be, each paired with the phrase a refusal uses for it; a test
    // sets these before calling Resolve.
    std::vector<ProtectedFile> inputs;
    // Filled by Resolve with the resolved path, whether that file exists, and its mode.
    OutputTarget target;
};

// An output name that must be refused, and a phrase its reason must contain.
struct RefusedCase
{
    const char* label;
    std::string output;
    std::string phrase;
};

class RefusedOutput : public OutputTargetTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedOutput, SaysWhy)
{
    WriteFile(dir / "models.md", "[Models]\n");
    WriteFile(dir / "cell.CIR", "circuit");
    // The protected files are given by relative name, by absolute path, and as a work file that
    // does not exist yet.
    inputs = {{"models.md", "the model list"}, {dir / "cell.CIR", "the model's circuit file"},
              {"Analyz.cir", "a work file of the run (the netlist)"}};
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("loop-b", dir / "loop-a");
    std::filesystem::create_symlink("loop-a", dir / "loop-b");
    std::filesystem::create_symlink("fifo", dir / "link-to-fifo");
    std::filesystem::create_symlink(dir / "cell.CIR", dir / "link-to-circuit");
    // second-name is models.md under another name, so it can only be recognised by the file it
    // names, not by its path.
    ASSERT_EQ(::link((dir / "models.md").c_str(), (dir / "second-name").c_str()), 0);

    std::string reason;
    EXPECT_FALSE(Resolve(GetParam().output, &reason));
    EXPECT_NE(reason.find(GetParam().phrase), std::string::npos) << reason;
    // Whichever output was refused, the model list keeps its content.
    EXPECT_EQ(ReadFile(dir / "models.md"), "[Models]\n");
}

// loop-a and loop-b point at each other, so resolving either runs into too many links.
// ./Analyz.cir is refused before it exists, and an empty name is refused as naming no output file.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RefusedOutput,
    ::testing::Values(RefusedCase{"fifo", "fifo", "it is a FIFO"},
                      RefusedCase{"fifo_behind_own_link", "link-to-fifo", "it is a FIFO"},
                      RefusedCase{"folder", "folder", "it is a folder"},
                      RefusedCase{"device", "/dev/null", "it is a device"},
                      RefusedCase{"link_loop", "loop-a", "too many symbolic links"},
                      RefusedCase{"missing_folder", "no/such/cell.FIG", "does not exist"},
                      RefusedCase{"catalogue", "models.md", "it is the model list"},
                      RefusedCase{"catalogue_by_dotted_name", "folder/../models.md", "it is the model list"},
                      RefusedCase{"catalogue_by_hard_link", "second-name", "it is the model list"},
                      RefusedCase{"circuit_behind_own_link", "link-to-circuit", "it is the model's circuit file"},
                      RefusedCase{"work_file_not_written_yet", "./Analyz.cir", "a work file of the run"},
                      RefusedCase{"nothing_named", "", "no output file"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OutputTargetTest, ALinkPlantedByAnotherUserIsNotFollowed)
{
    // Giving a link to another uid with lchown needs root, so the test is skipped otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    WriteFile(dir / "victim", "another user's file");
    std::filesystem::create_symlink(dir / "victim", dir / "cell.FIG");
    // lchown changes the owner of the link itself, not of victim.
    ASSERT_EQ(::lchown((dir / "cell.FIG").c_str(), 65534, 65534), 0);
    // Also one further along a chain of the user's own links.
    std::filesystem::create_symlink("cell.FIG", dir / "own.FIG");
    // The link is refused both when named directly and when it is reached through the user's own
    // own.FIG, and the reason names the owning uid.
    for (const char* output : {"cell.FIG", "own.FIG"}) {
        std::string reason;
        EXPECT_FALSE(Resolve(output, &reason)) << output;
        EXPECT_NE(reason.find("belongs to another user (uid 65534)"), std::string::npos) << reason;
    }
    std::string error;
    WriteFile(dir / "listing", "1 2 3\n");
    // FilterListing refuses the same link, and victim keeps its content.
    EXPECT_FALSE(FilterListing(dir / "listing", dir / "cell.FIG", nullptr, &error));
    EXPECT_EQ(ReadFile(dir / "victim"), "another user's file");
}

TEST_F(OutputTargetTest, TheUsersOwnLinkLeadsToItsTarget)
{
    std::filesystem::create_directory(dir / "results");
    WriteFile(dir / "results/real.FIG", "old");
    // A mode other than the usual default shows that the existing file's mode is reported through
    // the link.
    ASSERT_EQ(::chmod((dir / "results/real.FIG").c_str(), 0604), 0);
    std::filesystem::create_symlink("results/real.FIG", dir / "cell.FIG");
    // A link with an absolute target that does not exist yet resolves to that target, with exists
    // false.
    std::filesystem::create_symlink(dir / "results/new.FIG", dir / "dangling.FIG");
    std::string reason;
    ASSERT_TRUE(Resolve("cell.FIG", &reason)) << reason;
    // The relative link target is taken from the link's folder, giving an absolute path.
    EXPECT_EQ(target.path, dir.Path() + "/results/real.FIG");
    EXPECT_TRUE(target.exists);
    EXPECT_EQ(target.mode, 0604u);
    ASSERT_TRUE(Resolve("dangling.FIG", &reason)) << reason;
    EXPECT_EQ(target.path, dir.Path() + "/results/new.FIG");
    EXPECT_FALSE(target.exists);
}

TEST_F(OutputTargetTest, AFolderThatCannotBeWrittenIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a read-only tmpfs";
    // Mounting a small tmpfs needs root; Remount(true) below makes it read-only after old.FIG has
    // been written.
    CTinyMount disk(dir / "disk", 64);
    ASSERT_TRUE(disk.Mounted());
    WriteFile(dir / "disk/old.FIG", "earlier result");
    disk.Remount(true);
    // Both a name to be created and an existing file on the read-only mount are refused, and the
    // reason carries the system's error text.
    for (const char* output : {"disk/new.FIG", "disk/old.FIG"}) {
        std::string reason;
        EXPECT_FALSE(Resolve(output, &reason)) << output;
        EXPECT_NE(reason.find("Read-only file system"), std::string::npos) << reason;
    }
}

TEST(FileReplacement, TheOldFileStaysUntilTheNewOneIsCommitted)
{
    CTestDir dir;
    WriteFile(dir / "cell.FIG", "old");
    {
        CFileReplacement replacement;
        std::string error;
        ASSERT_TRUE(replacement.Create(dir / "cell.FIG", 0, &error)) << error;
        ASSERT_EQ(::write(replacement.Descriptor(), "half", 4), 4);
        // While the replacement is being written, the target still reads as the old content.
        EXPECT_EQ(ReadFile(dir / "cell.FIG"), "old");
    }
    // Dropping an uncommitted replacement keeps the old file and leaves no temporary beside it.
    EXPECT_EQ(ReadFile(dir / "cell.FIG"), "old");
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"cell.FIG"});

    CFileReplacement replacement;
    std::string error;
    // The 0600 asked for here is the mode the committed file must have: owner read and write only.
    ASSERT_TRUE(replacement.Create(dir / "cell.FIG", 0600, &error)) << error;
    ASSERT_EQ(::write(replacement.Descriptor(), "new", 3), 3);
    ASSERT_TRUE(replacement.Commit(&error)) << error;
    EXPECT_EQ(ReadFile(dir / "cell.FIG"), "new");
    EXPECT_EQ(std::filesystem::status(dir / "cell.FIG").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"cell.FIG"});
}

TEST(FileReplacement, ANewFileGetsThePermissionsTheUmaskAllows)
{
    CTestDir dir;
    // umask 027 is in force only around Create. With mode 0 the file must end up 0640, what 027
    // leaves of read and write for all, although the umask has been restored by the time Commit
    // runs.
    const mode_t previous = ::umask(027);
    CFileReplacement replacement;
    std::string error;
    const bool created = replacement.Create(dir / "cell.FIG", 0, &error);
    ::umask(previous);
    ASSERT_TRUE(created) << error;
    ASSERT_TRUE(replacement.Commit(&error)) << error;
    struct stat info {};
    ASSERT_EQ(::stat((dir / "cell.FIG").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

struct SyncCase
{
    const char* label;
    const char* fileSystem;
    const char* options;
    bool sync;
};

class ReplaceSync : public ::testing::TestWithParam<SyncCase>
{
};

// Syncing 60 MB takes longer than filtering them: it is left out only where
// the file system itself puts a renamed file's data on disk first.
TEST_P(ReplaceSync, OnlyWhereTheFileSystemDoesNotKeepTheReplaceSafe)
{
    // Sync is expected to be skipped on ext4 with ordered or journalled data, and on ext3, btrfs
    // and tmpfs. It is expected to be kept for ext4 with noauto_da_alloc or writeback data, and
    // for ext2, xfs, nfs4 and an empty file system name.
    EXPECT_EQ(ReplaceNeedsSync(GetParam().fileSystem, GetParam().options), GetParam().sync);
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, ReplaceSync,
    ::testing::Values(SyncCase{"ext4_default", "ext4", "rw,errors=remount-ro", false},
                      SyncCase{"ext4_journalled_data", "ext4", "rw,data=journal", false},
                      SyncCase{"ext4_noauto_da_alloc", "ext4", "rw,noauto_da_alloc,errors=remount-ro", true},
                      SyncCase{"ext4_writeback_data", "ext4", "rw,data=writeback", true},
                      SyncCase{"ext3", "ext3", "rw", false},
                      SyncCase{"ext2", "ext2", "rw", true},
                      SyncCase{"btrfs", "btrfs", "rw,space_cache=v2", false},
                      SyncCase{"tmpfs", "tmpfs", "rw,size=1024k", false},
                      SyncCase{"xfs", "xfs", "rw,attr2,inode64", true},
                      SyncCase{"nfs", "nfs4", "rw,vers=4.2", true},
                      SyncCase{"unknown", "", "", true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ListingFilterOutput, AFullDiskKeepsTheEarlierOutput)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    CTestDir dir;
    // Mounting a small tmpfs needs root; the earlier output and the new file must both fit on it
    // for the test to mean anything.
    CTinyMount disk(dir / "disk", 128);
    ASSERT_TRUE(disk.Mounted());
    const std::string earlier(60000, '5');
    WriteFile(dir / "disk/out.FIG", earlier);
    std::string listing;
    // Each row holds its index plus 28 more bytes, for example 33 bytes for row 19999, so the
    // listing comes to about 650000 bytes, more than the mount can take, as the test expects.
    for (int i = 0; i < 20000; ++i)
        listing += std::to_string(i) + "\t1.000000e+00\t4.000000e+00\t\n";
    WriteFile(dir / "listing", listing);
    std::string error;
    EXPECT_FALSE(FilterListing(dir / "listing", dir / "disk/out.FIG", nullptr, &error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    // After running out of space, the earlier output is unchanged and no temporary file is left on
    // the mount.
    EXPECT_EQ(ReadFile(dir / "disk/out.FIG"), earlier);
    EXPECT_EQ(FolderEntries(dir / "disk"), std::vector<std::string>{"out.FIG"});
}

// Only a regular listing is read, and a FIFO in its place is not waited on.
TEST(ListingFilterOutput, AListingThatIsNotARegularFileIsRefused)
{
    CTestDir dir;
    ASSERT_EQ(::mkfifo((dir / "listing").c_str(), 0600), 0);
    std::string error;
    // A FIFO as the listing is refused without blocking on it, and no output or temporary file is
    // created.
    EXPECT_FALSE(FilterListing(dir / "listing", dir / "out.FIG", nullptr, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"listing"});
}

// The new files that writers killed half way left beside a target, in a
// fixture folder: which ones a later writer of the target removes.
class AbandonedReplacements : public ::testing::Test
{
protected:
    static void Age(const std::string& path, int seconds)
    {
        // Both the access and the modification time are set to this many seconds ago;
        // AT_SYMLINK_NOFOLLOW ages a link itself rather than its target.
        const timespec then{std::time(nullptr) - seconds, 0};
        const timespec times[2] = {then, then};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
    // A file as a killed writer leaves it: written an hour ago, unlocked.
    std::string Left(const std::string& name)
    {
        const std::string path = m_dir / name;
        WriteFile(path, "half a result");
        Age(path, 3600);
        return path;
    }
    // Opens the fixture folder and passes its descriptor, the target's name and the library's age
    // limit; returns how many entries were removed.
    int Sweep(const std::string& target = "out.csv")
    {
        const int folder = ::open(m_dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int removed = RemoveAbandonedReplacements(folder, target, kAbandonedReplacementSeconds);
        ::close(folder);
        return removed;
    }

    CTestDir m_dir;
};

TEST_F(AbandonedReplacements, OnlyOldUnlockedFilesOfExactlyThePatternGo)
{
    // The pattern, as the names that must stay mark it out, is a dot, the target's name, ".new-"
    // and exactly six letters or digits.
    const std::string abandoned = Left(".out.csv.new-Ab12Cd");
    // Names that are not a new file of out.csv.
    const char* const others[] = {".out.csv.new-Ab12C", ".out.csv.new-Ab12Cd7", ".out.csv.new-Ab_2Cd",
                                  ".other.csv.new-Ab12Cd", "out.csv.new-Ab12Cd", ".out.csv.Ab12Cd.new-",
                                  ".out.csv.old-Ab12Cd"};
    for (const char* name : others)
        Left(name);
    // A new file that is seconds old may belong to a writer just starting.
    WriteFile(m_dir / ".out.csv.new-Young1", "starting");
    // A link of the pattern, to an old file elsewhere: neither goes.
    CTestDir elsewhere;
    const std::string pointed = elsewhere / "precious";
    WriteFile(pointed, "not ours to remove");
    Age(pointed, 3600);
    // The link matches the pattern and is aged itself; neither it nor the file it points to may
    // go.
    ASSERT_EQ(::symlink(pointed.c_str(), (m_dir / ".out.csv.new-Link01").c_str()), 0);
    Age(m_dir / ".out.csv.new-Link01", 3600);
    // A folder of the pattern.
    ASSERT_EQ(::mkdir((m_dir / ".out.csv.new-Dir001").c_str(), 0700), 0);

    // Of everything that was laid out, only the one old, unlocked regular file of the exact
    // pattern is removed.
    EXPECT_EQ(Sweep(), 1);
    EXPECT_FALSE(FileExists(abandoned));
    for (const char* name : others)
        EXPECT_TRUE(FileExists(m_dir / name)) << name;
    EXPECT_TRUE(FileExists(m_dir / ".out.csv.new-Young1"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_dir / ".out.csv.new-Link01"));
    EXPECT_EQ(ReadFile(pointed), "not ours to remove");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / ".out.csv.new-Dir001"));
}

// Another user's file of the pattern stays (root only: a test run as
// another user cannot make one).
TEST_F(AbandonedReplacements, AnotherUsersFileStays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const std::string theirs = Left(".out.csv.new-Their1");
    // chown needs root; a file of the pattern owned by another uid is not removed, however old.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Sweep(), 0);
    EXPECT_TRUE(FileExists(theirs));
}

// A process that writes the file holds its lock: the file stays however
// old it looks, and goes once that process has been killed.
TEST_F(AbandonedReplacements, AFileALiveWriterHoldsStaysUntilTheWriterIsKilled)
{
    const std::string path = Left(".out.csv.new-Live42");
    int ready[2];
    // The child writes one byte once it holds the lock, so the sweep runs only after the lock is
    // taken.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        // A child that cannot open or lock the file exits without writing, so the parent's read
        // below sees end of file and fails instead of hanging.
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        // The child keeps its descriptor, and so the lock, until it is killed.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // The lock held by a live writer keeps the file although it is an hour old.
    EXPECT_EQ(Sweep(), 0);
    EXPECT_TRUE(FileExists(path));

    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Once the writer is killed and reaped its lock is gone, so the same file is now removed.
    EXPECT_EQ(Sweep(), 1);
    EXPECT_FALSE(FileExists(path));
}

// The next writer of a target sweeps what a killed one left, and never the
// new file of a writer still at work on the same target.
TEST_F(AbandonedReplacements, TheNextWriterOfTheTargetSweepsWhatAKilledOneLeft)
{
    const std::string target = m_dir / "out.csv";
    const std::string abandoned = Left(".out.csv.new-Kill01");
    CFileReplacement working;
    std::string error;
    // Creating a replacement for the target sweeps the old, unlocked file that a killed writer
    // left.
    ASSERT_TRUE(working.Create(target, 0, &error)) << error;
    // The working temporary is aged an hour, so only its lock protects it from the next writer.
    Age(working.TemporaryPath(), 3600); // a slow writer
    EXPECT_FALSE(FileExists(abandoned));

    CFileReplacement next;
    ASSERT_TRUE(next.Create(target, 0, &error)) << error;
    // The second Create leaves the working writer's file in place, and its name matches the
    // pattern.
    EXPECT_TRUE(FileExists(working.TemporaryPath()));
    const std::string sibling = working.TemporaryPath().substr(m_dir.Path().size() + 1);
    EXPECT_EQ(sibling.rfind(".out.csv.new-", 0), 0u) << sibling;
    ASSERT_TRUE(next.Commit(&error)) << error;
    // Both commits succeed one after the other, and only out.csv remains in the folder.
    ASSERT_TRUE(working.Commit(&error)) << error;
    EXPECT_EQ(FolderEntries(m_dir.Path()), std::vector<std::string>{"out.csv"});
}


} // namespace
