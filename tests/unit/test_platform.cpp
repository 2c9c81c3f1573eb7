// The stand-in layers: the private temporary folder, the run lock, the
// atomic file replacement and the rules by which dialog fields take numbers.

#include "AtomicFile.h"
#include "DataExchangeRules.h"
#include "NumberText.h"
#include "PathText.h"
#include "PrivateTempDir.h"
#include "RunLock.h"
#include "Sandbox.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace battsim;

namespace {

class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", root.Path().c_str(), 1);
        fallback = root / ("battsim-" + std::to_string(getuid()));
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    static mode_t Mode(const std::string& path)
    {
        struct stat info {};
        lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    }

    CTestDir root;
    std::string fallback;
};

TEST_F(TempDirTest, WithoutRuntimeDirUsesAPrivateFolderInTmpdir)
{
    const mode_t old = umask(0);
    std::string path;
    std::string error;
    ASSERT_TRUE(PrivateTempDirectory(&path, &error)) << error;
    umask(old);
    EXPECT_EQ(path, fallback + "/");
    EXPECT_EQ(Mode(fallback), 0700u);
}

TEST_F(TempDirTest, UsesAPrivateRuntimeDir)
{
    std::filesystem::create_directory(root / "run");
    chmod((root / "run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    std::string path;
    ASSERT_TRUE(PrivateTempDirectory(&path, nullptr));
    EXPECT_EQ(path, root / "run/battsim/");
    EXPECT_EQ(Mode(root / "run/battsim"), 0700u);
}

TEST_F(TempDirTest, UnfitRuntimeDirsFallBack)
{
    std::filesystem::create_directory(root / "open");
    chmod((root / "open").c_str(), 0755);
    std::filesystem::create_directory(root / "good");
    chmod((root / "good").c_str(), 0700);
    std::filesystem::create_directory_symlink(root / "good", root / "link");
    WriteFile(root / "file", "");
    std::vector<std::string> unfit{root / "open", root / "link", root / "file", "relative/dir"};
    if (geteuid() == 0) {
        std::filesystem::create_directory(root / "foreign");
        chmod((root / "foreign").c_str(), 0700);
        ASSERT_EQ(chown((root / "foreign").c_str(), 65534, 65534), 0);
        unfit.push_back(root / "foreign");
    }
    for (const std::string& runtime : unfit) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::string path;
        ASSERT_TRUE(PrivateTempDirectory(&path, nullptr)) << runtime;
        EXPECT_EQ(path, fallback + "/") << runtime;
    }
}

// Batch and cluster jobs have no XDG_RUNTIME_DIR: another user who takes
// the shared name first (a folder of theirs, a link to somewhere else, a
// file) must not stop this user's runs, nor have them write where the name
// leads. The runs go on in a folder that no one could have made first.
TEST_F(TempDirTest, ANameTakenFirstByAnotherLeadsToAFolderOfOurOwn)
{
    std::filesystem::create_directory(root / "victim");
    const std::vector<std::pair<std::string, std::function<void()>>> takers = {
        {"a link", [this] { std::filesystem::create_directory_symlink(root / "victim", fallback); }},
        {"a file", [this] { WriteFile(fallback, "not a folder"); }},
        {"another user's folder",
         [this] {
             std::filesystem::create_directory(fallback);
             ASSERT_EQ(chown(fallback.c_str(), 65534, 65534), 0);
         }},
    };
    for (const auto& [what, take] : takers) {
        if (what == "another user's folder" && geteuid() != 0)
            continue; // giving a folder to another user needs root
        take();
        std::string path;
        std::string error;
        ASSERT_TRUE(PrivateTempDirectory(&path, &error)) << what << ": " << error;
        EXPECT_EQ(path.rfind(fallback + "-", 0), 0u) << what << ": " << path;
        EXPECT_EQ(path.size(), fallback.size() + 8) << path; // "-XXXXXX/"
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, getuid());
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        // The same folder for the whole process, and a session in it.
        std::string again;
        ASSERT_TRUE(PrivateTempDirectory(&again, &error)) << error;
        EXPECT_EQ(again, path);
        CSessionFolder session;
        std::string sessionPath;
        ASSERT_TRUE(session.Ensure(&sessionPath, &error)) << error;
        EXPECT_EQ(sessionPath.rfind(path + "session-", 0), 0u) << sessionPath;
        EXPECT_TRUE(FolderEntries(root / "victim").empty());
        std::filesystem::remove(fallback);
    }
}

// Such folders of processes that have died are swept with what they hold;
// one that a live process holds is kept.
TEST_F(TempDirTest, FoldersOfOurOwnThatNoProcessHoldsAreSwept)
{
    WriteFile(fallback, "taken");
    std::string live;
    ASSERT_TRUE(PrivateTempDirectory(&live, nullptr));
    const std::string left = fallback + "-Ab12Cd";
    std::filesystem::create_directories(left + "/session-xyzxyz");
    WriteFile(left + "/session-xyzxyz/~~~00~~11.tmp", "a plain model copy");
    ASSERT_EQ(chmod(left.c_str(), 0700), 0);
    CSessionFolder::SweepAbandoned(live);
    EXPECT_FALSE(FileExists(left));
    EXPECT_TRUE(std::filesystem::is_directory(live));
}

TEST_F(TempDirTest, AnOpenFolderOfOursIsMadePrivate)
{
    std::filesystem::create_directory(fallback);
    chmod(fallback.c_str(), 0777);
    std::string path;
    ASSERT_TRUE(PrivateTempDirectory(&path, nullptr));
    EXPECT_EQ(Mode(fallback), 0700u);
}

TEST(RunLock, SecondHolderIsRefusedUntilTheFirstLetsGo)
{
    CTestDir work;
    CRunLock first;
    ASSERT_TRUE(first.Acquire({work.Path()}, nullptr));
    CRunLock second;
    std::string error;
    EXPECT_FALSE(second.Acquire({work.Path()}, &error));
    EXPECT_NE(error.find("Another battsim run"), std::string::npos);
    CRunLock moved(std::move(first));
    EXPECT_FALSE(second.Acquire({work.Path()}, nullptr));
    moved.Release();
    EXPECT_TRUE(second.Acquire({work.Path()}, nullptr));
}

TEST(AtomicFile, ReplacesAndLeavesNoSiblingBehind)
{
    CTestDir dir;
    WriteFile(dir / "f", "old");
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dir / "f", "new", &error)) << error;
    EXPECT_EQ(ReadFile(dir / "f"), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    EXPECT_FALSE(WriteFileAtomically(dir / "missing/f", "x", &error));
    EXPECT_FALSE(error.empty());
}

struct FieldCase
{
    const char* text;
    std::optional<double> value;
};

class FieldRules : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(FieldRules, TakeAsTheDialogsDo)
{
    const FieldCase& c = GetParam();
    const auto taken = TakeDouble(c.text);
    ASSERT_EQ(taken.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (c.value) {
        EXPECT_EQ(*taken, *c.value) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FieldRules,
    ::testing::Values(FieldCase{"1", 1.0}, FieldCase{"  2.5\t", 2.5}, FieldCase{"1e3", 1000.0},
                      FieldCase{"-0.065", -0.065}, FieldCase{"+4", 4.0}, FieldCase{"0", 0.0}, FieldCase{"0.0", 0.0},
                      FieldCase{"00", 0.0}, FieldCase{".5", 0.5}, FieldCase{"5.", 5.0}, FieldCase{"1E-12", 1e-12},
                      FieldCase{"", std::nullopt}, FieldCase{"   ", std::nullopt}, FieldCase{".0", std::nullopt},
                      FieldCase{"-0", std::nullopt}, FieldCase{"+0.0", std::nullopt}, FieldCase{"abc", std::nullopt},
                      FieldCase{"1.5 V", std::nullopt}, FieldCase{"1,5", std::nullopt}, FieldCase{"0x10", std::nullopt},
                      FieldCase{"inf", std::nullopt}, FieldCase{"nan", std::nullopt}, FieldCase{"1e", std::nullopt},
                      FieldCase{"1e400", HUGE_VAL},
                      // Only the first 31 characters count.
                      FieldCase{"1                              x", 1.0},
                      FieldCase{"1234567890123456789012345678901234", 1234567890123456789012345678901.0}));

TEST(FieldRules, ShowsFifteenDigitsAndFormatsTheRangeMessage)
{
    EXPECT_EQ(ShowDouble(0.1), "0.1");
    EXPECT_EQ(ShowDouble(1e-6), "1e-06");
    EXPECT_EQ(ShowDouble(1.0 / 3.0), "0.333333333333333");
    EXPECT_EQ(ShowDouble(18000), "18000");
    EXPECT_EQ(RangeMessage(1e-12, 1e6), "Please enter a number between 1e-12 and 1000000.");
    EXPECT_EQ(RangeMessage(0, 1000), "Please enter a number between 0 and 1000.");
}

// A tmp cleaner or another session's logout removes the private folder
// while the program runs: the next run makes it again.
TEST_F(TempDirTest, ASessionFolderRemovedDuringTheSessionIsMadeAgain)
{
    CSessionFolder session;
    std::string first;
    std::string error;
    ASSERT_TRUE(session.Ensure(&first, &error)) << error;
    EXPECT_EQ(first.rfind(fallback + "/session-", 0), 0u) << first;
    std::filesystem::remove_all(fallback);
    std::string again;
    ASSERT_TRUE(session.Ensure(&again, &error)) << error;
    EXPECT_EQ(again, first);
    EXPECT_TRUE(std::filesystem::is_directory(again));
    EXPECT_EQ(Mode(again.substr(0, again.size() - 1)), 0700u);
    EXPECT_EQ(Mode(fallback), 0700u);
    // Held again: another instance's sweep leaves it alone.
    CSessionFolder::SweepAbandoned(fallback);
    EXPECT_TRUE(std::filesystem::is_directory(again));
}

// Instances in different working folders each have folders of their own,
// so that neither waits for the other; the folder of an instance that has
// gone is swept with what it left, a live one is kept.
TEST_F(TempDirTest, InstancesHaveFoldersOfTheirOwnAndTheLeftOnesAreSwept)
{
    auto gone = std::make_unique<CSessionFolder>();
    CSessionFolder live;
    std::string gonePath;
    std::string livePath;
    ASSERT_TRUE(gone->Ensure(&gonePath, nullptr));
    ASSERT_TRUE(live.Ensure(&livePath, nullptr));
    EXPECT_NE(gonePath, livePath);
    WriteFile(gonePath + "~~~00~~11.tmp", "a plain model copy");
    WriteFile(livePath + "~~~00~~11.tmp", "in use");
    gone.reset();
    CSessionFolder::SweepAbandoned(fallback);
    EXPECT_FALSE(FileExists(gonePath));
    EXPECT_EQ(ReadFile(livePath + "~~~00~~11.tmp"), "in use");
}

// Instances that start together each sweep what the others left while the
// others make their folders: every one still gets a folder it holds (a
// folder swept before it was locked is made again).
TEST_F(TempDirTest, InstancesStartingTogetherEachGetAFolder)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> instances;
    for (int i = 0; i < 6; ++i) {
        instances.emplace_back([&failures, this] {
            for (int round = 0; round < 60; ++round) {
                CSessionFolder::SweepAbandoned(fallback);
                CSessionFolder session;
                std::string path;
                std::string error;
                if (!session.Ensure(&path, &error) || !std::filesystem::is_directory(path))
                    ++failures;
            }
        });
    }
    for (std::thread& instance : instances)
        instance.join();
    EXPECT_EQ(failures.load(), 0);
}

struct LookupCase
{
    const char* name;
    const char* path; // "@" stands for the test folder
    const char* found; // nullptr: not found
    std::vector<std::string> phrases;
};

class ProgramLookup : public ::testing::TestWithParam<LookupCase>
{
protected:
    void SetUp() override
    {
        for (const char* folder : {"a", "b", "c"})
            std::filesystem::create_directory(dir / folder);
        MakeProgram(dir / "a/tool", 0644);
        MakeProgram(dir / "b/tool", 0755);
        std::filesystem::create_directory(dir / "c/tool");
        MakeProgram(dir / "prog", 0755);
    }
    static void MakeProgram(const std::string& path, mode_t mode)
    {
        WriteFile(path, "#!/bin/sh\n");
        chmod(path.c_str(), mode);
    }
    std::string Expand(const char* text) const
    {
        std::string result;
        for (const char* c = text; *c; ++c)
            result += *c == '@' ? dir.Path() : std::string(1, *c);
        return result;
    }
    CTestDir dir;
};

TEST_P(ProgramLookup, FindsAnAbsolutePathOnAbsoluteEntriesOnly)
{
    const LookupCase& c = GetParam();
    std::string found;
    std::string error;
    const bool ok = FindProgram(Expand(c.name), Expand(c.path), &found, &error);
    ASSERT_EQ(ok, c.found != nullptr) << error;
    if (ok) {
        EXPECT_EQ(found, Expand(c.found));
    }
    for (const std::string& phrase : c.phrases)
        EXPECT_NE(error.find(Expand(phrase.c_str())), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProgramLookup,
    ::testing::Values(
        // A file without execute bits and a folder of the name are passed over.
        LookupCase{"tool", "@/a:@/c:@/b", "@/b/tool", {}},
        LookupCase{"tool", "@/b/", "@/b/tool", {}},
        // Empty and relative entries name no fixed folder.
        LookupCase{"prog", ":.:@/a", nullptr, {"not found in @/a", "\"\"", "\".\""}},
        LookupCase{"tool", "@/a:@/c", nullptr, {"@/a and @/c", "@/a/tool: Permission denied"}},
        LookupCase{"tool", "", nullptr, {"PATH names no absolute folder"}},
        LookupCase{"@/prog", "", "@/prog", {}},
        LookupCase{"@/a/tool", "", nullptr, {"could not be run", "Permission denied"}},
        LookupCase{"@/none", "", nullptr, {"could not be found", "not found"}},
        LookupCase{"./prog", "@", nullptr, {"not an absolute path"}}));

// The sandbox as the simulator gets it, with a shell in it.
class SandboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        if (!FindProgram("bwrap", ProgramSearchPath(), &bwrap, &error))
            GTEST_SKIP() << error;
        std::filesystem::create_directory(dir / "run");
        spec.runDirectory = dir / "run";
        WriteFile(dir / "model.cir", "* a plain model copy\n");
        spec.readOnlyFiles = {dir / "model.cir"};
        spec.environment = {"BATTSIM_PASSED=yes"};
    }
    // Runs `script` with sh in the sandbox; its exit status and output.
    int Run(const std::string& script, std::string* output)
    {
        const std::vector<std::string> args = SandboxArguments(bwrap, spec, {"/bin/sh", "-c", script});
        std::string command;
        for (const std::string& arg : args) {
            std::string quoted = "'";
            for (const char c : arg)
                quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += quoted + "' ";
        }
        FILE* pipe = popen((command + "2>&1").c_str(), "r");
        char buffer[4096];
        std::size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output->append(buffer, got);
        return pclose(pipe);
    }

    CTestDir dir;
    std::string bwrap;
    SandboxSpec spec;
};

TEST_F(SandboxTest, SeesTheSystemAndItsFilesButWritesOnlyItsRunFolder)
{
    const char* home = std::getenv("HOME");
    std::string output;
    const int status = Run("cat '" + dir / "model.cir" + "'; echo run > '" + dir / "run/out" + "'; "
                           "echo no > '" + dir / "model.cir" + "' 2>/dev/null || echo model-read-only; "
                           "echo no > '" + dir / "beside" + "' 2>/dev/null; "
                           "echo no > /usr/battsim-probe 2>/dev/null || echo usr-read-only; "
                           "ls '" + std::string(home ? home : "/root") + "' 2>/dev/null | wc -l; "
                           "echo home=$HOME passed=$BATTSIM_PASSED user=${USER:-none}; test -r /usr/share/ngspice || echo no-ngspice-share",
                           &output);
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("* a plain model copy"), std::string::npos) << output;
    EXPECT_EQ(ReadFile(dir / "run/out"), "run\n");
    EXPECT_EQ(ReadFile(dir / "model.cir"), "* a plain model copy\n");
    EXPECT_NE(output.find("model-read-only"), std::string::npos) << output;
    EXPECT_FALSE(FileExists(dir / "beside"));
    EXPECT_NE(output.find("usr-read-only"), std::string::npos) << output;
    EXPECT_NE(output.find("\n0\n"), std::string::npos) << "the home folder is in sight:\n" << output;
    EXPECT_NE(output.find("home=" + dir / "run" + " passed=yes user=none"), std::string::npos) << output;
    EXPECT_EQ(output.find("no-ngspice-share"), std::string::npos) << "ngspice's own files are out of sight";
}

TEST_F(SandboxTest, ASignalEndingTheProgramReadsAsThatSignal)
{
    std::string output;
    const int status = Run("kill -SEGV $$", &output);
    const int inner = SandboxedWaitStatus(status);
    ASSERT_TRUE(WIFSIGNALED(inner)) << output;
    EXPECT_EQ(WTERMSIG(inner), SIGSEGV);
    EXPECT_TRUE(SandboxSetupFailure(status, output).empty());
    output.clear();
    spec.runDirectory = dir / "missing";
    const int failed = Run("true", &output);
    EXPECT_FALSE(SandboxSetupFailure(failed, output).empty()) << output;
}

struct ResolveCase
{
    const char* label;
    std::string path;
    std::string folder;
    std::string resolved;
};

class ResolvedPathCase : public ::testing::TestWithParam<ResolveCase>
{
};

// A catalogue's model files are named relative to the catalogue's folder.
TEST_P(ResolvedPathCase, RelativePathsAreTakenFromTheFolder)
{
    const ResolveCase& c = GetParam();
    EXPECT_EQ(ResolvedPath(c.path, c.folder), c.resolved);
}

INSTANTIATE_TEST_SUITE_P(
    PathText, ResolvedPathCase,
    ::testing::Values(ResolveCase{"relative", "cell.mod", "/data/models", "/data/models/cell.mod"},
                      ResolveCase{"relativeInSubfolder", "sub/cell.mod", ".", "./sub/cell.mod"},
                      ResolveCase{"fromTheRoot", "cell.mod", "/", "//cell.mod"},
                      ResolveCase{"absoluteStays", "/elsewhere/cell.mod", "/data", "/elsewhere/cell.mod"},
                      ResolveCase{"emptyPathStays", "", "/data", ""},
                      ResolveCase{"noFolder", "cell.mod", "", "cell.mod"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PathText, FolderAndBaseOfACatalogue)
{
    EXPECT_EQ(FolderOf("/data/models/list.ini"), "/data/models");
    EXPECT_EQ(FolderOf("/list.ini"), "/");
    EXPECT_EQ(FolderOf("list.ini"), ".");
    EXPECT_EQ(BaseOf("/data/models/list.ini"), "list.ini");
    EXPECT_EQ(BaseOf("list.ini"), "list.ini");
}

// Numbers typed on the command line: plain decimal numbers only, the whole
// text; what strtod would also take (hexadecimal, inf, nan, blanks, a number
// out of range) is no number here.
TEST(ParseDecimal, TakesOnlyPlainDecimalNumbers)
{
    const std::vector<std::pair<const char*, double>> taken = {
        {"0.5", 0.5}, {"2", 2.0}, {"5.", 5.0}, {".25", 0.25}, {"1e-3", 1e-3}, {"2E+3", 2000.0}, {"+3", 3.0},
        {"-1.5", -1.5}, {"0", 0.0}};
    for (const auto& [text, value] : taken)
        EXPECT_EQ(ParseDecimal(text), value) << text;
    for (const char* text : {"", "0x1p-1", "0x10", "inf", "-inf", "nan", "NAN", "infinity", " 1", "1 ", "1e", "1e+",
                             ".", "+", "1.2.3", "1,5", "1e400", "1e-400", "2V", "e3"})
        EXPECT_EQ(ParseDecimal(text), std::nullopt) << text;
}

// The window removes its folder when it closes, copies and all; a folder
// that is no longer the one it holds is left alone.
TEST_F(TempDirTest, RemoveTakesTheHeldFolderWithWhatIsInIt)
{
    CSessionFolder session;
    std::string path;
    ASSERT_TRUE(session.Ensure(&path, nullptr));
    WriteFile(path + "~~~00~~11.tmp", "a plain model copy");
    session.Remove();
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(std::filesystem::is_directory(fallback));
    // Asked again, it makes a folder of its own again.
    std::string again;
    ASSERT_TRUE(session.Ensure(&again, nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(again));

    // Swept and made again by someone else under the same name: not ours.
    std::filesystem::remove_all(again);
    std::filesystem::create_directory(again);
    WriteFile(again + "theirs", "x");
    session.Remove();
    EXPECT_EQ(ReadFile(again + "theirs"), "x");
}

// A disk with no room left says so with the private folder and the room
// left; a disk with room says nothing.
TEST_F(TempDirTest, AFullDiskIsNamedWithItsPrivateFolderAndTheRoomLeft)
{
    EXPECT_EQ(FullDiskNote(root.Path()), "");
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    CTinyMount mount(root / "small", 4096);
    ASSERT_TRUE(mount.Mounted());
    setenv("TMPDIR", (root / "small").c_str(), 1);
    std::string privateFolder;
    ASSERT_TRUE(PrivateTempDirectory(&privateFolder, nullptr));
    std::filesystem::create_directories(privateFolder + "session-x/run");
    EXPECT_EQ(FullDiskNote(privateFolder + "session-x/run"), "");
    // Filled but for a few KiB, as a simulator's output would.
    std::ofstream filler(privateFolder + "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
    filler.close();
    const std::string note = FullDiskNote(privateFolder + "session-x/run");
    EXPECT_EQ(note.rfind("the disk of the private folder " + privateFolder + " is full (", 0), 0u) << note;
    EXPECT_NE(note.find(" free)"), std::string::npos) << note;
    // A folder outside the private folder is named itself.
    EXPECT_NE(FullDiskNote(root / "small").find("private folder " + (root / "small") + " is full"), std::string::npos);
}

} // namespace
