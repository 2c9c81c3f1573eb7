// A saved study that compares catalogue entries, read back from its folder:
// a run per entry and value, entry after entry, and every line of both
// tables naming its run's entry in a last field, which must be that run's.
#include "SavedStudy.h"
#include "StudyFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace {

using namespace battsim;

// Two entries, the second's name quoted in the tables (it holds a comma and
// a quote), each at 0.5 C and 1 C: runs 0 and 1 are Cell A's, 2 and 3
// Cell B's.
const char* const kStudyFile = "format = 1\n"
                               "[[model]]\n"
                               "name = \"Cell A\"\n"
                               "[[model]]\n"
                               "name = \"Cell B, \\\"wide\\\"\"\n"
                               "[study]\n"
                               "kind = \"rate-capability\"\n"
                               "values = [0.5, 1]\n"
                               "hours = 3\n"
                               "step_s = 1\n"
                               "cutoff_V = 3\n";

// The second entry's name as the tables write it: quoted, with each inner quote doubled, so its
// comma stays inside the last field. Summary and Curves end every line of runs 2 and 3 with it.
const char* const kCellB = "\"Cell B, \"\"wide\"\"\"";

// Header, then one row per run in the study file's order, Cell A's two values before Cell B's. Row
// 2's end field is itself quoted, with a comma and doubled quotes, so the model can only be found
// once that field is read whole. Counting the header as row 1, run 3 sits on row 4.
std::string Summary()
{
    return std::string(kSummaryHeader) + ",model\n"
        + "0,rate-capability,0.5,0.425,1.4875,1,0.425,1.4875,3.5,cutoff,Cell A\n"
        + "1,rate-capability,1,0.85,2.975,1,0.85,2.975,3.5,cutoff,Cell A\n"
        + "2,rate-capability,0.5,3.25,11.375,1,3.25,11.375,3.5,\"failed: gave up, \"\"step\"\"\"," + kCellB + "\n"
        + "3,rate-capability,1,6.5,22.75,1,6.5,22.75,3.5,duration," + kCellB + "\n";
}

std::string Curves()
{
    return std::string(kCurvesHeader) + ",model\n"
        + "0,0,4,0.425,Cell A\n0,3600,3,0.425,Cell A\n"
        + "1,0,4,0.85,Cell A\n1,3600,3,0.85,Cell A\n"
        + "2,0,4,3.25," + kCellB + "\n2,1800,3.6,3.25," + kCellB + "\n2,3600,3,3.25," + kCellB + "\n"
        + "3,0,4,6.5," + kCellB + "\n3,3600,3.1,6.5," + kCellB + "\n";
}

// Each test gets its own folder holding a valid study. A test that breaks a file writes over it
// after SetUp.
class SavedComparisonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteFile(m_dir / "study.toml", kStudyFile);
        WriteFile(m_dir / "summary.csv", Summary());
        WriteFile(m_dir / "curves.csv", Curves());
    }

    // The callback ignores its string argument. It opens an unnamed temporary file in the study's
    // folder with O_TMPFILE and returns the descriptor, or -1 if the open fails.
    bool Load(SavedStudy* study, std::string* error)
    {
        const std::string folder = m_dir.Path();
        return LoadSavedStudy(folder, 64, [folder](std::string*) {
            return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        }, study, error);
    }

    CTestDir m_dir;
};

// Runs go entry after entry, so run = entry index * 2 + value index: run 2 is Cell B at 0.5 C.
TEST_F(SavedComparisonTest, EveryEntrysRunsComeBackInTheirPlace)
{
    SavedStudy study;
    std::string error;
    ASSERT_TRUE(Load(&study, &error)) << error;
    ASSERT_EQ(study.document.models.size(), 2u);
    ASSERT_EQ(study.reports.size(), 4u) << "two entries at two values";
    // The currents and end reasons are the summary rows' fourth and tenth fields. The point counts
    // are the number of curve lines each run has.
    const double amps[] = {0.425, 0.85, 3.25, 6.5};
    const RunEnd ends[] = {RunEnd::Cutoff, RunEnd::Cutoff, RunEnd::Failed, RunEnd::Duration};
    const std::uint64_t points[] = {2, 2, 3, 2};
    for (std::size_t run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(study.reports[run]);
        EXPECT_DOUBLE_EQ(study.reports[run]->figures.meanCurrent, amps[run]);
        EXPECT_EQ(study.reports[run]->figures.end, ends[run]);
        EXPECT_EQ(study.reports[run]->pointCount, points[run]);
        EXPECT_EQ(study.shown[run].Size(), points[run]);
    }
    // Run 2's end field, read whole, gives the failure text with its prefix dropped and its
    // doubled quotes undone.
    EXPECT_EQ(study.reports[2]->failure, "gave up, \"step\"") << "the end field before a quoted model";
    EXPECT_DOUBLE_EQ(study.shown[3].voltage.back(), 3.1);

    // Every point is kept as read, for the exports to write again.
    std::string kept;
    // ReadBack hands run 2's stored points over in blocks; joined up, they must still hold the
    // 1800 s middle point.
    ASSERT_TRUE(study.curves->ReadBack(2, [&kept](std::string_view block) { kept += block; }, &error)) << error;
    EXPECT_NE(kept.find("1800"), std::string::npos) << kept;
}

TEST_F(SavedComparisonTest, ALineWhoseModelIsNotItsRunsEntryIsRefusedWithItsLine)
{
    const struct
    {
        const char* what;
        const char* file;
        std::string content;
        const char* says;
    } cases[] = {
        {"a row of another entry", "summary.csv",
         std::string(Summary()).replace(Summary().rfind(kCellB), std::string_view(kCellB).size(), "Cell A"),
         "summary.csv row 4: run 3's model is 'Cell A', but the study runs run 3 on the entry 'Cell B, \"wide\"'"},
        {"a curve line of another entry", "curves.csv", std::string(Curves()).replace(Curves().find("1,3600,3,0.85,Cell A"), 20,
                                                                                      "1,3600,3,0.85,Cell B"),
         "curves.csv line 5: run 1's model is 'Cell B'"},
        {"a run beyond the entries' values", "summary.csv", Summary() + "4,rate-capability,0.5,,,,,,,stopped,Cell A\n",
         "summary.csv row 5: the run '4' is not one of the study's 4 runs (0 to 3)"},
        {"tables without the model column", "summary.csv",
         std::string(kSummaryHeader) + "\n0,rate-capability,0.5,,,,,,,stopped\n",
         "its first line is not the header run,kind,value,current_A,power_W,runtime_h,capacity_Ah,energy_Wh,mean_V,end,"
         "model"},
        {"curves without the model column", "curves.csv", std::string(kCurvesHeader) + "\n0,0,4,0.425\n",
         "curves.csv is not a study's curves.csv"},
        {"a model whose quote does not open", "curves.csv", Curves() + "3,7200,3,6.5,Cell B\"\n",
         "curves.csv line 11: it has no model field"},
        {"a line without a model", "curves.csv", Curves() + "3,7200\n",
         "curves.csv line 11: run 3's model is '7200'"},
    };
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.what);
        // SetUp rewrites all three files, so the file broken by the previous case does not carry
        // over into this one.
        SetUp();
        WriteFile(m_dir / broken.file, broken.content);
        SavedStudy study;
        std::string error;
        EXPECT_FALSE(Load(&study, &error));
        // The message need only contain the expected words, which name the file and the row or
        // line.
        EXPECT_NE(error.find(broken.says), std::string::npos) << error;
    }
}

} // namespace
