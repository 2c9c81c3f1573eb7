// battsim-cli and study files, with the real ngspice: every study folder
// gets its study.toml, `study --file` runs the study it describes with the
// command line's options over the file's, merged shards get the study file
// of their study, and a refused file (one that compares entries among
// them) is a usage error of one line.
#include "StudyDocument.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>

namespace {

using namespace battsim;

// The sample catalogue's path as the build laid it out; the first test expects study.toml to
// record this exact text as the model's catalog.
const std::string kSampleCatalog = std::string(BATTSIM_SAMPLE_DIR) + "/models.md";

// Joins `arguments` into one shell command line and sends standard error into the file `log`,
// overwriting it on each call. Returns the command's exit code, or -1 when it did not exit
// normally.
int Cli(const std::string& arguments, const std::string& log)
{
    const std::string command = std::string(BATTSIM_BIN_DIR) + "/battsim-cli " + arguments + " 2>" + log;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A refused file fails the current test without stopping it, and the default-built document is
// returned.
StudyDocument Document(const std::string& path)
{
    StudyDocument document;
    std::string error;
    EXPECT_TRUE(ReadStudyDocument(path, &document, &error)) << error;
    return document;
}

// The run and value fields of summary.csv's rows.
std::vector<std::string> RunsAndValues(const std::string& summary)
{
    std::istringstream lines(summary);
    std::string line;
    std::getline(lines, line); // the header
    std::vector<std::string> rows;
    while (std::getline(lines, line)) {
        // The run is the text before the first comma and the value is the field after the second
        // one: "1,x,1.7,3.9" gives "1:1.7".
        const auto second = line.find(',', line.find(',') + 1);
        rows.push_back(line.substr(0, line.find(',')) + ":" + line.substr(second + 1, line.find(',', second + 1) - second - 1));
    }
    return rows;
}

class CliStudyFileTest : public ::testing::Test
{
protected:
    // A short study of the Li-ion sample (0.1 h) into `out`.
    void RunStudy(const std::string& out)
    {
        // ASSERT_EQ here only returns from RunStudy, so the calling test goes on and fails at its
        // next check of the study folder.
        ASSERT_EQ(Cli("study --catalog " + kSampleCatalog + " --model 0 --kind constant-current --values 0.85,1.7 "
                      "--hours 0.1 --step 2 --out " + out,
                      m_dir / "log"),
                  0)
            << ReadFile(m_dir / "log");
    }

    CTestDir m_dir;
};

TEST_F(CliStudyFileTest, StudyFolderCarriesItsStudyFileAndFileRunsItAgainWithOverrides)
{
    const std::string first = m_dir / "first";
    RunStudy(first);
    // `--model 0` was given, yet the file holds the entry's name read from the catalogue, and EMIN
    // (3 V) as the cutoff.
    const StudyDocument written = Document(first + "/study.toml");
    ASSERT_EQ(written.models.size(), 1u);
    EXPECT_EQ(written.models[0].name, "Li-ion polymer 850 mAh (PL-383562)");
    EXPECT_EQ(written.models[0].catalog, kSampleCatalog);
    EXPECT_EQ(written.kind, "constant-current");
    EXPECT_EQ(written.values, (std::vector<double>{0.85, 1.7}));
    EXPECT_EQ(written.hours, 0.1);
    EXPECT_EQ(written.stepSeconds, 2.0);
    EXPECT_EQ(written.cutoffVolts, 3.0) << "the model's EMIN when no --cutoff is given";

    // The file's study again, elsewhere: the same rows.
    const std::string again = m_dir / "again";
    // Only --file and --out are given, so the kind, values, hours and step all come from the file.
    ASSERT_EQ(Cli("study --file " + first + "/study.toml --out " + again, m_dir / "log"), 0) << ReadFile(m_dir / "log");
    EXPECT_EQ(RunsAndValues(ReadFile(again + "/summary.csv")), (std::vector<std::string>{"0:0.85", "1:1.7"}));
    EXPECT_TRUE(SameStudy(Document(again + "/study.toml"), written));

    // Options on the command line take the place of the file's.
    const std::string other = m_dir / "other";
    // --catalog is given without --model, so the file's model name is looked up in that catalogue.
    ASSERT_EQ(Cli("study --file " + first + "/study.toml --values 0.5 --hours 0.05 --catalog " + kSampleCatalog
                      + " --out " + other,
                  m_dir / "log"),
              0)
        << ReadFile(m_dir / "log");
    EXPECT_EQ(RunsAndValues(ReadFile(other + "/summary.csv")), (std::vector<std::string>{"0:0.5"}));
    const StudyDocument overridden = Document(other + "/study.toml");
    EXPECT_EQ(overridden.values, std::vector<double>{0.5});
    EXPECT_EQ(overridden.hours, 0.05);
    EXPECT_EQ(overridden.stepSeconds, 2.0) << "what the command line does not give comes from the file";
    EXPECT_EQ(overridden.models[0].name, written.models[0].name) << "--catalog alone keeps the file's model";
}

TEST_F(CliStudyFileTest, MergedShardsGetTheirStudyFileAndOneThatDisagreesIsRefused)
{
    const std::string whole = m_dir / "whole";
    RunStudy(whole);
    const std::string shards = m_dir / "shards";
    // Both shards write into one folder, each with its own study.shard-K-of-2.toml rather than
    // study.toml, as the next check shows.
    for (const char* shard : {"0/2", "1/2"}) {
        ASSERT_EQ(Cli("study --file " + whole + "/study.toml --shard " + shard + " --out " + shards, m_dir / "log"), 0)
            << ReadFile(m_dir / "log");
    }
    EXPECT_FALSE(FileExists(shards + "/study.toml")) << "a shard writes its own study file, not the study's";
    ASSERT_EQ(Cli("merge " + shards, m_dir / "log"), 0) << ReadFile(m_dir / "log");
    EXPECT_TRUE(SameStudy(Document(shards + "/study.toml"), Document(whole + "/study.toml")));

    // A shard whose study file describes another study is not merged.
    const std::string shardFile = shards + "/study.shard-1-of-2.toml";
    std::string text = ReadFile(shardFile);
    // 20 is the length of "values = [0.85, 1.7]". If study.toml were formatted otherwise, find
    // would return npos and replace would throw.
    text.replace(text.find("values = [0.85, 1.7]"), 20, "values = [0.85, 1.8]");
    WriteFile(shardFile, text);
    // Taken from the first merge, so the test can show that a refused merge leaves the folder's
    // study.toml as it was.
    const std::string before = ReadFile(shards + "/study.toml");
    EXPECT_EQ(Cli("merge " + shards, m_dir / "log"), 2);
    EXPECT_NE(ReadFile(m_dir / "log").find("study.shard-1-of-2.toml describes another study"), std::string::npos)
        << ReadFile(m_dir / "log");
    EXPECT_EQ(ReadFile(shards + "/study.toml"), before);
}

TEST_F(CliStudyFileTest, RefusedStudyFileIsAUsageErrorOfOneLine)
{
    // The base file that each case changes; "values = [1]" is its seventh line, which the
    // out-of-range case expects the message to name.
    const std::string valid = "format = 1\n[[model]]\nname = \"Li-ion polymer 850 mAh (PL-383562)\"\ncatalog = \""
        + kSampleCatalog + "\"\n[study]\nkind = \"energy\"\nvalues = [1]\nhours = 0.1\nstep_s = 1\ncutoff_V = 3\n";
    const struct
    {
        const char* what;
        std::string text;
        const char* says;
    } cases[] = {
        {"a table of a later battsim", valid + "[pack]\ncells = 4\n", "[pack]"},
        {"a value out of range", std::string(valid).replace(valid.find("[1]"), 3, "[-1]"), "line 7: study.values item 1"},
        {"not TOML", "run,kind\n0,energy\n", "not a TOML study file"},
        {"a comparison of two entries",
         std::string(valid).insert(valid.find("[study]"), "[[model]]\nname = \"Li-ion polymer 1000 mAh\"\n"),
         "compares 2 catalogue entries, and battsim-cli runs a study of one entry: battsim's study window runs"},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.what);
        WriteFile(m_dir / "study.toml", refused.text);
        // The parentheses make the path a std::string before the concatenation, since filesystem
        // paths and string literals do not join with +.
        EXPECT_EQ(Cli("study --file " + (m_dir / "study.toml") + " --out " + (m_dir / "out"), m_dir / "log"), 2);
        const std::string log = ReadFile(m_dir / "log");
        EXPECT_NE(log.find(refused.says), std::string::npos) << log;
        // Exactly one newline: the refusal is one line, with no usage text after it.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_FALSE(FileExists(m_dir / "out")) << "nothing is written for a refused file";
    }
}

} // namespace
