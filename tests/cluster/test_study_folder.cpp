// The study folder that carries its model: the one-entry catalogue, the
// copies placed once even when many shards start together, and --from.

#include "ModelCatalog.h"
#include "PathText.h"
#include "StudyFiles.h"
#include "StudyFolder.h"
#include "StudyFolderCommand.h"
#include "StudySpecific.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

using namespace battsim;

namespace {

constexpr uid_t kColleague = 65534;

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// One shard of one of a two-run constant current study, as a shard leaves
// it, by hand: its plan and its tables.
void WriteOneShard(const std::string& folder)
{
    std::string error;
    ASSERT_TRUE(WriteShardPlan(folder, 0, 1, {"0123456789abcdef", "constant-current", {1, 2}, 1.0, 1.0, 3.0}, &error))
        << error;
    WriteFile(folder + "/summary.shard-0-of-1.csv", std::string(kSummaryHeader) + "\n"
              "0,constant-current,1,1,4,0.5,0.5,2,4,cutoff\n1,constant-current,2,2,8,0.25,0.5,2,4,cutoff\n");
    WriteFile(folder + "/curves.shard-0-of-1.csv", std::string(kCurvesHeader) + "\n0,0,4,1\n1,0,4,2\n");
}

class StudyFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteFile(m_dir / "CELL.CIR", std::string("\x01\x02 scrambled cell\n", 19));
        WriteFile(m_dir / "CELLP.CIR", "scrambled parameters\n");
        WriteFile(m_dir / "models.md",
                  "[COMMON]\nNUMBER=2\n\n"
                  "[MODEL_0]\nMODEL_NAME=First\nMODEL_DESCR=one\nMODEL_FILE=OTHER.CIR\nPARAM_FILE=OTHERP.CIR\n"
                  "OUTPUT_FILE=O.FIG\nIRAT=1\nEMAX=4\nEMIN=3\n\n"
                  "[MODEL_1]\nMODEL_NAME=Cell, 0.85 Ah\nMODEL_DESCR=a cell\nMODEL_FILE=CELL.CIR\n"
                  "PARAM_FILE=" + m_dir / "CELLP.CIR" + "\nOUTPUT_FILE=C.FIG\nIRAT=0.85\nEMAX=4.2\nEMIN=2.75\n"
                  "CAPACITY=0.9\nMASS=0.0465\nCOMPAT=lt\n");
    }

    // Packs `model` into DIR/study, read from `catalog` (the test's own
    // catalogue when not given).
    StudyFolderResult Pack(const CBatteryModel& model, StudyFolderUse use, std::string* error,
                           const std::string& catalog = std::string())
    {
        return PackStudyModel(m_dir / "study", model, catalog.empty() ? m_dir / "models.md" : catalog, use, nullptr,
                              error);
    }

    // Runs battsim-cli; its exit status, standard error in *errorText.
    int Cli(const std::string& arguments, std::string* errorText)
    {
        const std::string command =
            std::string(BATTSIM_BIN_DIR) + "/battsim-cli " + arguments + " 2>" + m_dir / "stderr.txt";
        const int status = std::system(command.c_str());
        *errorText = ReadFile(m_dir / "stderr.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A folder that everyone may write to, as a study folder on a shared
    // disk is, with a colleague's link planted in it (root only).
    void PlantLink(const std::string& target, const std::string& link)
    {
        ASSERT_EQ(::chmod(FolderOf(link).c_str(), 01777), 0);
        std::filesystem::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), kColleague, kColleague), 0);
    }

    CBatteryModel Entry(const std::string& wanted)
    {
        CBatteryModel model;
        std::string error;
        EXPECT_TRUE(LoadCatalogEntry(m_dir / "models.md", wanted, &model, &error)) << error;
        return model;
    }

    CTestDir m_dir;
};

TEST_F(StudyFolderTest, TheEntryIsFoundByNameOrIndexWithItsFilesFromTheCataloguesFolder)
{
    for (const char* wanted : {"Cell, 0.85 Ah", "1"}) {
        const CBatteryModel model = Entry(wanted);
        EXPECT_EQ(model.m_strName, "Cell, 0.85 Ah");
        EXPECT_EQ(model.m_strModelFile, m_dir / "CELL.CIR"); // relative in the catalogue
        EXPECT_EQ(model.m_strParamFile, m_dir / "CELLP.CIR"); // absolute there
    }
    CBatteryModel model;
    std::string error;
    EXPECT_FALSE(LoadCatalogEntry(m_dir / "models.md", "2", &model, &error));
    EXPECT_NE(error.find("no model '2'"), std::string::npos) << error;
    EXPECT_FALSE(LoadCatalogEntry(m_dir / "missing.md", "0", &model, &error));
    EXPECT_NE(error.find("not a readable file"), std::string::npos) << error;
}

TEST_F(StudyFolderTest, ThePackedFolderReadsBackAsTheSameEntryWithCopiesOfItsFiles)
{
    const CBatteryModel model = Entry("1");
    std::string error;
    ASSERT_EQ(Pack(model, StudyFolderUse::Shared, &error), StudyFolderResult::Done) << error;
    EXPECT_EQ(FolderEntries(m_dir / "study/model"), (std::vector<std::string>{"CELL.CIR", "CELLP.CIR", "models.md"}));
    EXPECT_EQ(ReadFile(m_dir / "study/model/CELL.CIR"), ReadFile(m_dir / "CELL.CIR"));
    EXPECT_EQ(ReadFile(m_dir / "study/model/CELLP.CIR"), ReadFile(m_dir / "CELLP.CIR"));

    CBatteryModel copy;
    ASSERT_TRUE(LoadCatalogEntry(StudyCatalogPath(m_dir / "study"), "0", &copy, &error)) << error;
    EXPECT_EQ(copy.m_strName, model.m_strName);
    EXPECT_EQ(copy.m_strDescr, model.m_strDescr);
    EXPECT_EQ(copy.m_strOutputFile, model.m_strOutputFile);
    EXPECT_EQ(copy.m_dIrat, model.m_dIrat);
    EXPECT_EQ(copy.m_dEmin, model.m_dEmin);
    EXPECT_EQ(copy.m_dEmax, model.m_dEmax);
    EXPECT_EQ(copy.m_extras, model.m_extras);
    EXPECT_EQ(copy.m_strModelFile, m_dir / "study/model/CELL.CIR");
    EXPECT_EQ(copy.m_strParamFile, m_dir / "study/model/CELLP.CIR");
    // The figures read as the user wrote them, not as their nearest doubles.
    const std::string packed = ReadFile(StudyCatalogPath(m_dir / "study"));
    EXPECT_NE(packed.find("\nCAPACITY=0.9\n"), std::string::npos) << packed;
    EXPECT_NE(packed.find("\nMASS=0.0465\n"), std::string::npos) << packed;
    // Packed again from its own copy (a shard run with --from DIR --out DIR),
    // nothing changes.
    ASSERT_EQ(Pack(copy, StudyFolderUse::Shared, &error, StudyCatalogPath(m_dir / "study")), StudyFolderResult::Done)
        << error;
    EXPECT_EQ(FolderEntries(m_dir / "study/model"), (std::vector<std::string>{"CELL.CIR", "CELLP.CIR", "models.md"}));
}

TEST_F(StudyFolderTest, AFolderHoldingAnotherModelIsRefusedAndLeftAsItWas)
{
    std::string error;
    ASSERT_EQ(Pack(Entry("1"), StudyFolderUse::Shared, &error), StudyFolderResult::Done) << error;
    WriteFile(m_dir / "OTHER.CIR", "other\n");
    WriteFile(m_dir / "OTHERP.CIR", "other parameters\n");
    EXPECT_EQ(Pack(Entry("0"), StudyFolderUse::Shared, &error), StudyFolderResult::OtherContent);
    EXPECT_NE(error.find("models.md is already there with other content"), std::string::npos) << error;
    EXPECT_EQ(FolderEntries(m_dir / "study/model"), (std::vector<std::string>{"CELL.CIR", "CELLP.CIR", "models.md"}));

    // The same model whose file was changed meanwhile.
    CBatteryModel changed = Entry("1");
    WriteFile(m_dir / "CELL.CIR", "changed\n");
    EXPECT_EQ(Pack(changed, StudyFolderUse::Shared, &error), StudyFolderResult::OtherContent);
    EXPECT_NE(error.find("CELL.CIR is already there with other content"), std::string::npos) << error;
    EXPECT_NE(ReadFile(m_dir / "study/model/CELL.CIR"), "changed\n");
}

// Shards of two models that start together on one folder: the one refused
// part way (the other's file of the same name is there, its catalogue not
// yet) takes back the files it put in and keeps those it found there, so
// the folder holds nothing of it.
TEST_F(StudyFolderTest, AModelRefusedPartWayLeavesTheFolderAsItFoundIt)
{
    const std::string cell = ReadFile(m_dir / "CELL.CIR");
    const std::vector<std::map<std::string, std::string>> before = {
        {{"CELLP.CIR", "the other model's parameters\n"}},
        {{"CELL.CIR", cell}, {"CELLP.CIR", "the other model's parameters\n"}},
    };
    for (const auto& files : before) {
        const CTestDir study;
        std::filesystem::create_directories(study / "model");
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files) {
            WriteFile(study / ("model/" + name), bytes);
            names.push_back(name);
        }
        std::string error;
        EXPECT_EQ(
            PackStudyModel(study.Path(), Entry("1"), m_dir / "models.md", StudyFolderUse::Shared, nullptr, &error),
            StudyFolderResult::OtherContent);
        EXPECT_NE(error.find("CELLP.CIR is already there with other content"), std::string::npos) << error;
        EXPECT_EQ(FolderEntries(study / "model"), names);
        for (const auto& [name, bytes] : files)
            EXPECT_EQ(ReadFile(study / ("model/" + name)), bytes) << name;
    }
}

TEST_F(StudyFolderTest, AWholeStudyReplacesTheModelOfAnEarlierStudy)
{
    std::string error;
    ASSERT_EQ(Pack(Entry("1"), StudyFolderUse::Shared, &error), StudyFolderResult::Done)
        << error;
    WriteFile(m_dir / "OTHER.CIR", "other\n");
    WriteFile(m_dir / "OTHERP.CIR", "other parameters\n");
    ASSERT_EQ(Pack(Entry("0"), StudyFolderUse::Whole, &error), StudyFolderResult::Done)
        << error;
    CBatteryModel packed;
    ASSERT_TRUE(LoadCatalogEntry(StudyCatalogPath(m_dir / "study"), "0", &packed, &error)) << error;
    EXPECT_EQ(packed.m_strName, Entry("0").m_strName);
    EXPECT_EQ(ReadFile(packed.m_strModelFile), "other\n");
    EXPECT_EQ(ReadFile(packed.m_strParamFile), "other parameters\n");
}

TEST_F(StudyFolderTest, AMissingModelFileOrTwoFilesOfOneNameAreNamedInTheError)
{
    struct Case
    {
        std::string modelFile;
        std::string paramFile;
        std::string words;
    };
    std::filesystem::create_directory(m_dir / "sub");
    WriteFile(m_dir / "sub/CELL.CIR", "another cell\n");
    const std::vector<Case> cases = {
        {m_dir / "NOSUCH.CIR", m_dir / "CELLP.CIR", "NOSUCH.CIR could not be read"},
        {m_dir / "CELL.CIR", m_dir / "sub/CELL.CIR", "have the same name"},
    };
    for (const Case& c : cases) {
        CBatteryModel model = Entry("1");
        model.m_strModelFile = c.modelFile;
        model.m_strParamFile = c.paramFile;
        std::string error;
        EXPECT_EQ(Pack(model, StudyFolderUse::Shared, &error), StudyFolderResult::Failed) << c.words;
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        EXPECT_FALSE(FileExists(StudyCatalogPath(m_dir / "study")));
    }
}

TEST_F(StudyFolderTest, ManyWritersAtOnceLeaveOneWholeFileAndOnlyOtherBytesFail)
{
    // Even writers bring the same bytes, odd ones their own: of all the
    // writers with other bytes than the file that won, every one fails.
    constexpr int kWriters = 24;
    const std::string big(200000, 'x');
    for (int round = 0; round < 20; ++round) {
        const std::string path = m_dir / ("file" + std::to_string(round));
        std::vector<std::string> bytes(kWriters);
        std::vector<StudyFolderResult> placed(kWriters, StudyFolderResult::Failed);
        std::atomic<bool> go{false};
        std::vector<std::thread> writers;
        for (int i = 0; i < kWriters; ++i) {
            bytes[i] = big + (i % 2 == 0 ? std::string("same") : std::to_string(i));
            writers.emplace_back([&, i] {
                while (!go)
                    std::this_thread::yield();
                std::string error;
                placed[i] = PlaceFileOnce(path, bytes[i], &error);
            });
        }
        go = true;
        for (std::thread& writer : writers)
            writer.join();
        const std::string there = ReadFile(path);
        for (int i = 0; i < kWriters; ++i) {
            EXPECT_EQ(placed[i], bytes[i] == there ? StudyFolderResult::Done : StudyFolderResult::OtherContent)
                << "writer " << i << ", round " << round;
        }
    }
    // No sibling is left behind.
    const std::vector<std::string> names = FolderEntries(m_dir.Path());
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.front() == '.'; }), 0);
}

// The command line's side: prepare, and the refusals that come before any
// run (so no simulator is needed).
TEST_F(StudyFolderTest, PrepareAndTheFolderRefusalsOnTheCommandLine)
{
    struct Case
    {
        std::string arguments;
        int status;
        std::string words; // in standard error
    };
    const std::string catalog = m_dir / "models.md";
    const std::string study = " --kind constant-current --values 1 --hours 0.01 --out ";
    WriteFile(m_dir / "OTHER.CIR", "other\n");
    WriteFile(m_dir / "OTHERP.CIR", "other parameters\n");
    const std::vector<Case> cases = {
        {"prepare --catalog " + catalog + " --model 'Cell, 0.85 Ah' --out " + m_dir / "s", 0, ""},
        {"prepare --catalog " + catalog + " --model 1 --out " + m_dir / "s", 0, ""}, // the same again
        {"prepare --catalog " + catalog + " --model First --out " + m_dir / "s", 2, "already there with other content"},
        {"study --catalog " + catalog + " --model First --shard 0/2" + study + m_dir / "s", 2,
         "already there with other content"},
        {"study --from " + m_dir / "empty" + study + m_dir / "x", 2, "is not a readable file"},
        {"study --from " + m_dir / "s" + " --model 0" + study + m_dir / "s", 2, "either"},
        {"prepare --catalog " + catalog + " --model 1", 2, "prepare needs"},
        {"prepare --catalog " + catalog + " --model 9 --out " + m_dir / "t", 2, "no model '9'"},
        {"prepare --catalog " + catalog + " --jobs 2 --out " + m_dir / "t", 2, "unexpected '--jobs'"},
        // A folder that cannot be made (a file is in the way) is no usage error.
        {"study --catalog " + catalog + " --model 1" + study + m_dir / "models.md/x", 1, "could not be prepared"},
    };
    for (const Case& c : cases) {
        const std::string command =
            std::string(BATTSIM_BIN_DIR) + "/battsim-cli " + c.arguments + " 2>" + m_dir / "stderr.txt";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status) << c.arguments;
        EXPECT_NE(ReadFile(m_dir / "stderr.txt").find(c.words), std::string::npos)
            << c.arguments << ": " << ReadFile(m_dir / "stderr.txt");
    }
    EXPECT_EQ(FolderEntries(m_dir / "s/model"), (std::vector<std::string>{"CELL.CIR", "CELLP.CIR", "models.md"}));
    EXPECT_FALSE(FileExists(m_dir / "t"));
    CBatteryModel copy;
    std::string error;
    ASSERT_TRUE(LoadCatalogEntry(StudyCatalogPath(m_dir / "s"), "0", &copy, &error)) << error;
    EXPECT_EQ(copy.m_strName, "Cell, 0.85 Ah");
}

// A private model stays private in the study folder: each copy has no more
// permission bits than the file it copies, also where it replaces a copy of
// an earlier study, and the study's results may have no more than the model
// files give.
TEST_F(StudyFolderTest, TheCopiesKeepTheModesOfWhatTheyCopy)
{
    const mode_t previous = ::umask(022);
    std::filesystem::create_directories(m_dir / "study/model");
    WriteFile(m_dir / "study/model/CELL.CIR", "an earlier study's model\n");
    ::umask(previous);
    ASSERT_EQ(::chmod((m_dir / "CELL.CIR").c_str(), 0600), 0);
    ASSERT_EQ(::chmod((m_dir / "CELLP.CIR").c_str(), 0640), 0);
    ASSERT_EQ(::chmod((m_dir / "models.md").c_str(), 0604), 0);
    for (const StudyFolderUse use : {StudyFolderUse::Whole, StudyFolderUse::Shared}) {
        const std::string study = m_dir / (use == StudyFolderUse::Whole ? "study" : "shared");
        PackedStudyModel packed;
        std::string error;
        const mode_t umaskBefore = ::umask(022);
        const StudyFolderResult result =
            PackStudyModel(study, Entry("1"), m_dir / "models.md", use, &packed, &error);
        ::umask(umaskBefore);
        ASSERT_EQ(result, StudyFolderResult::Done) << error;
        EXPECT_EQ(ModeOf(study + "/model/CELL.CIR"), 0600u) << study;
        EXPECT_EQ(ModeOf(study + "/model/CELLP.CIR"), 0640u) << study;
        EXPECT_EQ(ModeOf(StudyCatalogPath(study)), 0604u) << study;
        EXPECT_EQ(packed.quotingBits, 0600u);
        EXPECT_EQ(packed.digest.size(), 16u);
    }
}

// --catalog DIR/model/models.md --out DIR, whole: the study would replace the
// catalogue it reads with a one-entry copy. It is refused before anything is
// written; the folder's own copy (--from DIR --out DIR) still serves.
TEST_F(StudyFolderTest, AStudyNeverWritesOverItsOwnInputs)
{
    std::filesystem::create_directories(m_dir / "study/model");
    std::filesystem::copy_file(m_dir / "models.md", m_dir / "study/model/models.md");
    std::filesystem::copy_file(m_dir / "CELL.CIR", m_dir / "study/model/CELL.CIR");
    const std::string catalogue = ReadFile(m_dir / "study/model/models.md");
    std::string errorText;
    EXPECT_EQ(Cli("study --catalog " + m_dir / "study/model/models.md" + " --model 1 --kind constant-current "
                  "--values 1 --hours 0.01 --out " + m_dir / "study",
                  &errorText),
              2);
    EXPECT_NE(errorText.find("is the catalogue that this study reads"), std::string::npos) << errorText;
    EXPECT_EQ(ReadFile(m_dir / "study/model/models.md"), catalogue);
    EXPECT_EQ(FolderEntries(m_dir / "study/model"), (std::vector<std::string>{"CELL.CIR", "models.md"}));

    // A study folder's own copy, read by a whole study into the same folder:
    // the same bytes, so nothing is written.
    std::filesystem::remove_all(m_dir / "study");
    std::string error;
    ASSERT_EQ(Pack(Entry("1"), StudyFolderUse::Shared, &error), StudyFolderResult::Done) << error;
    CBatteryModel copy;
    ASSERT_TRUE(LoadCatalogEntry(StudyCatalogPath(m_dir / "study"), "0", &copy, &error)) << error;
    struct stat before {};
    ASSERT_EQ(::stat(StudyCatalogPath(m_dir / "study").c_str(), &before), 0);
    ASSERT_EQ(Pack(copy, StudyFolderUse::Whole, &error, StudyCatalogPath(m_dir / "study")), StudyFolderResult::Done)
        << error;
    struct stat after {};
    ASSERT_EQ(::stat(StudyCatalogPath(m_dir / "study").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// A colleague replaced DIR/model/CELLP.CIR with a link to the victim's
// private file: the victim's shard must not read it (its failure would
// quote it into the shared folder), and stops before any run.
TEST_F(StudyFolderTest, AShardDoesNotReadAModelFileThroughAColleaguesLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    std::string error;
    ASSERT_EQ(Pack(Entry("1"), StudyFolderUse::Shared, &error), StudyFolderResult::Done) << error;
    WriteFile(m_dir / "secret.txt", "the victim's private notes\n");
    ASSERT_EQ(::chmod((m_dir / "secret.txt").c_str(), 0600), 0);
    std::filesystem::remove(m_dir / "study/model/CELLP.CIR");
    PlantLink(m_dir / "secret.txt", m_dir / "study/model/CELLP.CIR");
    std::string errorText;
    EXPECT_EQ(Cli("study --from " + m_dir / "study" + " --kind constant-current --values 1 --hours 0.01 "
                  "--shard 0/1 --out " + m_dir / "study",
                  &errorText),
              1);
    EXPECT_NE(errorText.find("CELLP.CIR is a symbolic link that belongs to another user"), std::string::npos)
        << errorText;
    EXPECT_FALSE(FileExists(m_dir / "study/summary.shard-0-of-1.csv"));
}

// A colleague's links in a shared study folder send no write of the victim
// into the victim's files: not the model's copy (DIR/model -> the victim's
// catalogue folder), not the merged tables (summary.csv -> the victim's
// notes).
TEST_F(StudyFolderTest, WritesIntoTheStudyFolderStopAtAColleaguesLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    std::filesystem::create_directories(m_dir / "victim/batteries");
    WriteFile(m_dir / "victim/batteries/models.md", "[COMMON]\nNUMBER=2\n");
    WriteFile(m_dir / "victim/notes.txt", "the victim's notes\n");
    std::filesystem::create_directories(m_dir / "study");
    PlantLink(m_dir / "victim/batteries", m_dir / "study/model");
    std::string errorText;
    EXPECT_EQ(Cli("study --catalog " + m_dir / "models.md" + " --model 1 --kind constant-current --values 1 "
                  "--hours 0.01 --out " + m_dir / "study",
                  &errorText),
              1);
    EXPECT_NE(errorText.find("model is a symbolic link that belongs to another user"), std::string::npos)
        << errorText;
    EXPECT_EQ(FolderEntries(m_dir / "victim/batteries"), std::vector<std::string>{"models.md"});
    EXPECT_EQ(ReadFile(m_dir / "victim/batteries/models.md"), "[COMMON]\nNUMBER=2\n");

    WriteOneShard(m_dir / "study");
    PlantLink(m_dir / "victim/notes.txt", m_dir / "study/summary.csv");
    EXPECT_EQ(Cli("merge " + m_dir / "study", &errorText), 1);
    EXPECT_NE(errorText.find("belongs to another user"), std::string::npos) << errorText;
    EXPECT_EQ(ReadFile(m_dir / "victim/notes.txt"), "the victim's notes\n");
}

// A merge that refuses writes nothing: an earlier summary stays as it was,
// also when the refusal comes from the figures per kilogram, which are
// looked at after the summary.
TEST_F(StudyFolderTest, AMergeThatRefusesLeavesTheFolderAsItWas)
{
    std::filesystem::create_directories(m_dir / "study");
    WriteOneShard(m_dir / "study");
    WriteFile(m_dir / "study/summary.csv", "an earlier summary\n");
    WriteFile(m_dir / "study/specific.shard-0-of-99999999999999999999.csv", std::string(kSpecificHeader) + "\n");
    const std::vector<std::string> before = FolderEntries(m_dir / "study");
    std::string errorText;
    EXPECT_EQ(Cli("merge " + m_dir / "study", &errorText), 2);
    EXPECT_NE(errorText.find("is no shard of a study"), std::string::npos) << errorText;
    EXPECT_EQ(ReadFile(m_dir / "study/summary.csv"), "an earlier summary\n");
    EXPECT_EQ(FolderEntries(m_dir / "study"), before);

    std::filesystem::remove(m_dir / "study/specific.shard-0-of-99999999999999999999.csv");
    EXPECT_EQ(Cli("merge " + m_dir / "study", &errorText), 0) << errorText;
    EXPECT_NE(ReadFile(m_dir / "study/summary.csv").find("\n1,constant-current,2,"), std::string::npos);
}

TEST(FromOptionTest, StandsForTheFoldersCatalogueAndItsOneEntry)
{
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> expanded; // empty: refused
        std::string words;
    };
    const std::vector<Case> cases = {
        {{"--kind", "energy", "--from", "/s/d", "--out", "/s/d"},
         {"--kind", "energy", "--catalog", "/s/d/model/models.md", "--model", "0", "--out", "/s/d"},
         ""},
        {{"--kind", "energy", "--out", "x"}, {"--kind", "energy", "--out", "x"}, ""},
        {{"--from", "d", "--model", "1"}, {}, "either"},
        {{"--catalog", "c.md", "--from", "d"}, {}, "either"},
        {{"--out", "d", "--from"}, {}, "needs a value"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        std::string error;
        EXPECT_EQ(ExpandFromOption(&args, &error), !c.expanded.empty()) << c.words;
        if (c.expanded.empty())
            EXPECT_NE(error.find(c.words), std::string::npos) << error;
        else
            EXPECT_EQ(args, c.expanded);
    }
}

} // namespace
