// Study files (study.toml): what is written reads back the same, and a file
// from a stranger is refused, saying which key of which line is at fault.
#include "StudyDocument.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace battsim;

StudyDocument SampleDocument()
{
    StudyDocument document;
    // The name holds escaped quotes and bytes beyond ASCII, and the catalogue path holds a space,
    // so the writer must quote and escape both for the text to read back to the same strings.
    document.models = {{"Li-ion \"TCL\" PL-383562 \xc2\xb5", "/data/my batteries/models.md"}};
    document.kind = "rate-capability";
    // 1/3 has no short decimal form and 1e-5 and 1e6 sit far apart in scale, so the writer must
    // print every value with enough digits to read back bit for bit.
    document.values = {0.1, 1.0 / 3.0, 2, 1e-5, 1e6};
    document.hours = 2.5;
    document.stepSeconds = 0.25;
    // This value differs from 3 only in the tenth decimal, so a writer that rounds to fewer digits
    // would read back a different cut-off.
    document.cutoffVolts = 3.0000000001;
    document.date = "2025-03-04T10:11:12Z";
    document.program = "battsim 1.0";
    return document;
}

// A valid file with `line` of the [study] table replaced by `replacement`
// (or, for an empty `line`, with `replacement` added at the end).
std::string FileWith(const std::string& line, const std::string& replacement)
{
    std::string text = "format = 1\n"
                       "program = \"battsim 1.0\"\n"
                       "date = 2025-03-04T10:11:12Z\n"
                       "\n"
                       "[[model]]\n"
                       "name = \"Cell\"\n"
                       "\n"
                       "[study]\n"
                       "kind = \"energy\"\n"
                       "load = \"power\"\n"
                       "c_rate = false\n"
                       "values = [1, 2.5]\n"
                       "hours = 5\n"
                       "step_s = 1\n"
                       "cutoff_V = 3\n";
    if (line.empty())
        return text + replacement;
    // Matching the trailing newline ties the match to a line's end. Only line.size() characters
    // are replaced, so the newline stays: an empty replacement leaves a blank line, and later
    // lines keep their numbers.
    const auto at = text.find(line + "\n");
    // An EXPECT, not an ASSERT, because the helper returns a value. When nothing is found, replace
    // at npos throws std::out_of_range and the test still fails.
    EXPECT_NE(at, std::string::npos) << line;
    return text.replace(at, line.size(), replacement);
}

TEST(StudyDocument, WrittenFileReadsBackTheSame)
{
    const StudyDocument written = SampleDocument();
    const std::string text = StudyDocumentText(written);
    // rfind with position 0 matches only at the start, so this checks that the text opens with the
    // header comment.
    EXPECT_EQ(text.rfind("# battsim study", 0), 0u) << text;
    // Writing the same document twice must give identical bytes, which the shard comparison relies
    // on.
    EXPECT_EQ(text, StudyDocumentText(written)) << "the same document gives the same bytes";

    StudyDocument read;
    std::string error;
    ASSERT_TRUE(ParseStudyDocument(text, &read, &error)) << error << "\n" << text;
    ASSERT_EQ(read.models.size(), 1u);
    EXPECT_EQ(read.models[0].name, written.models[0].name);
    EXPECT_EQ(read.models[0].catalog, written.models[0].catalog);
    EXPECT_EQ(read.kind, written.kind);
    // Vector equality compares each double exactly, so any rounding in the writer or reader fails
    // here.
    EXPECT_EQ(read.values, written.values) << "every value exactly, not to ten digits";
    EXPECT_EQ(read.hours, written.hours);
    EXPECT_EQ(read.stepSeconds, written.stepSeconds);
    EXPECT_EQ(read.cutoffVolts, written.cutoffVolts);
    EXPECT_EQ(read.date, written.date);
    EXPECT_EQ(read.program, written.program);
    EXPECT_TRUE(SameStudy(read, written));
    // The read document writes back to the very same text, so nothing was dropped or reordered.
    EXPECT_EQ(StudyDocumentText(read), text);
}

// [[model]] tables of the names "Entry FIRST" to "Entry LAST".
std::string ModelTables(int first, int last)
{
    // Each table is three lines, its blank line included, so sixteen tables move [study] down by
    // 48 lines.
    std::string text;
    for (int i = first; i <= last; ++i)
        text += "[[model]]\nname = \"Entry " + std::to_string(i) + "\"\n\n";
    return text;
}

// Each table is two lines with no blank between, so the first one starts on the line where the
// text is appended.
std::string MeasuredTables(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "[[measured]]\npath = \"m" + std::to_string(i) + ".csv\"\n";
    return text;
}

// A comparison of two entries with measured data over its curves: each
// entry and each file comes back in its order, and the study is the same
// one whatever measured data it lists.
TEST(StudyDocument, ComparisonWithMeasuredDataReadsBackTheSame)
{
    StudyDocument written = SampleDocument();
    // A comma and quotes in the second name, and a relative catalogue path, exercise quoting
    // across more than one [[model]] table.
    written.models.push_back({"Cell B, \"wide\"", "relative/models.md"});
    written.measured = {"/lab/cell-a 25C.csv", "runs/b\xc3\xa9.csv"};
    const std::string text = StudyDocumentText(written);
    StudyDocument read;
    std::string error;
    ASSERT_TRUE(ParseStudyDocument(text, &read, &error)) << error << "\n" << text;
    ASSERT_EQ(read.models.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.models[i].name, written.models[i].name);
        EXPECT_EQ(read.models[i].catalog, written.models[i].catalog);
    }
    EXPECT_EQ(read.measured, written.measured);
    EXPECT_EQ(StudyDocumentText(read), text);
    EXPECT_TRUE(SameStudy(read, written));
    // SameStudy ignores the measured files but not the order of the entries.
    read.measured.clear();
    EXPECT_TRUE(SameStudy(read, written)) << "measured data is drawn over the runs, not run";
    std::swap(read.models[0], read.models[1]);
    EXPECT_FALSE(SameStudy(read, written)) << "the entries' order is the runs' order";

    // The most entries a study compares are read.
    std::string most = text;
    // Tables 3 onward are inserted before [study], so with the two entries already present the
    // file names exactly kMostStudyModels entries. The expected last name, Entry 16, holds only
    // while that bound is 16.
    most.insert(most.find("[study]"), ModelTables(3, static_cast<int>(kMostStudyModels)));
    // read is reused here, so the parse must replace the models read before rather than add to
    // them.
    ASSERT_TRUE(ParseStudyDocument(most, &read, &error)) << error;
    EXPECT_EQ(read.models.size(), kMostStudyModels);
    EXPECT_EQ(read.models.back().name, "Entry 16");
}

TEST(StudyDocument, ReadsFileFromDiskAndRefusesOneTooLarge)
{
    CTestDir dir;
    const std::string path = dir.Path() + "/study.toml";
    // Passing an empty line and an empty replacement gives the valid base file unchanged.
    WriteFile(path, FileWith("", ""));
    StudyDocument read;
    std::string error;
    ASSERT_TRUE(ReadStudyDocument(path, &read, &error)) << error;
    EXPECT_EQ(read.values, (std::vector<double>{1, 2.5}));
    // The base file's model table has no catalog key, so the read catalogue is an empty string.
    EXPECT_EQ(read.models[0].catalog, "") << "the catalogue is optional";

    // The comment alone has kMostStudyDocumentBytes characters, so with the rest of the file it
    // goes over the bound. The refusal must name the file's path.
    WriteFile(path, FileWith("", "# " + std::string(kMostStudyDocumentBytes, 'x') + "\n"));
    EXPECT_FALSE(ReadStudyDocument(path, &read, &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(ReadStudyDocument(dir.Path() + "/none.toml", &read, &error));
}

// One file that must be refused: `what` labels the case in failure output, and `text` is the file
// given to the parser.
struct Refused
{
    const char* what;
    std::string text;
    std::vector<std::string> says; // each piece is in the message
};

TEST(StudyDocument, RefusesFilesItCannotRunAsMeant)
{
    // The binary case uses the pointer-and-length constructor because the literal holds zero
    // bytes, which would end a plain C string early. replace(0, 10) swaps exactly "format = 1",
    // and substr(11) drops that line with its newline.
    const Refused cases[] = {
        {"not TOML", "summary.csv,run\n1,2,3\n", {"line 1", "not a TOML study file"}},
        {"binary", std::string("\x7f" "ELF\x01\x00\x00", 7), {"not a TOML study file"}},
        {"a later table", FileWith("", "\n[protocol]\nsteps = 3\n"), {"line 17", "[protocol]", "later battsim"}},
        {"an unknown key", FileWith("hours = 5", "hours = 5\ntemperature_C = 25"), {"line 14", "study.temperature_C"}},
        {"a later format", FileWith("", "").replace(0, 10, "format = 2"), {"line 1", "format 2", "later battsim"}},
        {"no format", FileWith("", "").substr(11), {"format is missing"}},
        {"no values", FileWith("values = [1, 2.5]", ""), {"study.values is missing"}},
        {"empty values", FileWith("values = [1, 2.5]", "values = []"), {"line 12", "study.values is empty"}},
        {"a zero value", FileWith("values = [1, 2.5]", "values = [1, 0]"),
         {"line 12", "study.values item 2 is 0", "greater than 0 and at most 1000000"}},
        {"a value too large", FileWith("values = [1, 2.5]", "values = [2e6]"), {"study.values item 1 is 2000000"}},
        {"a nan value", FileWith("values = [1, 2.5]", "values = [nan]"), {"study.values item 1"}},
        {"a text value", FileWith("values = [1, 2.5]", "values = [\"1\"]"), {"study.values item 1 is a text, not a number"}},
        {"values as text", FileWith("values = [1, 2.5]", "values = \"1,2\""), {"study.values is a text, not an array"}},
        {"hours too long", FileWith("hours = 5", "hours = 10001"), {"line 13", "study.hours is 10001", "at most 10000"}},
        {"hours inf", FileWith("hours = 5", "hours = inf"), {"study.hours"}},
        {"step beyond the run", FileWith("step_s = 1", "step_s = 18001"), {"line 14", "study.step_s is 18001", "to 18000"}},
        {"step too short", FileWith("step_s = 1", "step_s = 1e-9"), {"study.step_s", "from 0.000001"}},
        {"cut-off zero", FileWith("cutoff_V = 3", "cutoff_V = 0"), {"line 15", "study.cutoff_V is 0"}},
        {"cut-off as text", FileWith("cutoff_V = 3", "cutoff_V = \"3\""), {"study.cutoff_V is a text, not a number"}},
        {"unknown kind", FileWith("kind = \"energy\"", "kind = \"charge\""), {"line 9", "'charge' is no kind", "ragone"}},
        {"load not the kind's", FileWith("load = \"power\"", "load = \"current\""), {"line 10", "study.load", "power"}},
        {"C-rate not the kind's", FileWith("c_rate = false", "c_rate = true"), {"line 11", "study.c_rate"}},
        {"17 models", FileWith("", "").insert(FileWith("", "").find("[study]"), ModelTables(2, 17)),
         {"line 5", "names 17 models", "from 1 to 16 catalogue entries"}},
        {"a name twice", FileWith("", "").insert(FileWith("", "").find("[study]"), "[[model]]\nname = \"B\"\n\n"
                                                  "[[model]]\nname = \"Cell\"\n\n"),
         {"line 11", "model 3 is named 'Cell' as model 1 is"}},
        {"17 measured files", FileWith("", MeasuredTables(17)), {"line 16", "lists 17 measured data files", "at most 16"}},
        {"measured without a path", FileWith("", "[[measured]]\nfile = \"a.csv\"\n"), {"line 17", "measured.file"}},
        {"empty measured path", FileWith("", "[[measured]]\npath = \"\"\n"), {"line 17", "measured.path is empty"}},
        {"measured as a table", FileWith("", "[measured]\npath = \"a.csv\"\n"), {"measured is a table"}},
        {"model as a table", FileWith("[[model]]", "[model]"), {"model is a table"}},
        {"empty model name", FileWith("name = \"Cell\"", "name = \"\""), {"line 6", "model.name is empty"}},
        {"unknown model key", FileWith("name = \"Cell\"", "name = \"Cell\"\nfile = \"x.cir\""), {"line 7", "model.file"}},
        {"date as text", FileWith("date = 2025-03-04T10:11:12Z", "date = \"yesterday\""), {"line 3", "date is a text"}},
    };
    // Each case parses into a filled sample document. Checking its kind afterwards shows that a
    // refusal writes nothing into the caller's document.
    for (const Refused& refused : cases) {
        SCOPED_TRACE(refused.what);
        StudyDocument document = SampleDocument();
        std::string error;
        EXPECT_FALSE(ParseStudyDocument(refused.text, &document, &error)) << refused.text;
        for (const std::string& piece : refused.says)
            EXPECT_NE(error.find(piece), std::string::npos) << "'" << piece << "' not in: " << error;
        EXPECT_EQ(document.kind, "rate-capability") << "a refused file leaves the document as it was";
    }
}

TEST(StudyDocument, ShardsOfOneStudyMergeAndOthersAreRefused)
{
    CTestDir dir;
    StudyDocument document = SampleDocument();
    // Shard 0's document is written first, and the merged result is expected to be this one.
    WriteFile(dir.Path() + "/study.shard-0-of-2.toml", StudyDocumentText(document));
    // The date and catalogue change but the study itself does not, so the two shards must still
    // merge.
    document.date = "2025-03-04T11:00:00Z";
    document.models[0].catalog = "/elsewhere/models.md";
    WriteFile(dir.Path() + "/study.shard-1-of-2.toml", StudyDocumentText(document));
    StudyDocument merged;
    bool found = false;
    std::string error;
    ASSERT_TRUE(CollectShardDocuments(dir.Path(), 2, &merged, &found, &error)) << error;
    EXPECT_TRUE(found);
    EXPECT_EQ(merged.date, "2025-03-04T10:11:12Z") << "shard 0's document";

    // Changing one planned value makes shard 1 describe another study, and the error names its
    // file.
    document.values.back() = 2;
    WriteFile(dir.Path() + "/study.shard-1-of-2.toml", StudyDocumentText(document));
    EXPECT_FALSE(CollectShardDocuments(dir.Path(), 2, &merged, &found, &error));
    EXPECT_NE(error.find("study.shard-1-of-2.toml describes another study"), std::string::npos) << error;

    // With shard 0's file present and shard 1's gone, the missing file is an error.
    std::remove((dir.Path() + "/study.shard-1-of-2.toml").c_str());
    EXPECT_FALSE(CollectShardDocuments(dir.Path(), 2, &merged, &found, &error));
    EXPECT_NE(error.find("shard 1 has no study.shard-1-of-2.toml"), std::string::npos) << error;

    // With neither file present, collection succeeds and reports found as false.
    std::remove((dir.Path() + "/study.shard-0-of-2.toml").c_str());
    ASSERT_TRUE(CollectShardDocuments(dir.Path(), 2, &merged, &found, &error)) << error;
    EXPECT_FALSE(found) << "shards of an earlier battsim have no study files";
}

} // namespace
