// The catalogue file: reading entries, writing them back without disturbing
// anything else, and saving safely.

#include "IniFile.h"
#include "ModelCatalog.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <limits>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using battsim::CBatteryModel;
using battsim::CIniFile;
using battsim::CModelCatalog;
using battsim::CModelExtras;

namespace {

// One entry as a load case expects to find it: three text fields and the three numbers that the
// load test compares with EXPECT_DOUBLE_EQ.
struct ExpectedEntry
{
    std::string name;
    std::string descr;
    std::string modelFile;
    double irat;
    double emax;
    double emin;
};

// One parameterised load case. `label` becomes the generated test name, so it must be unique and
// made only of letters, digits and underscores. `file` is written to models.md byte for byte.
// `entries` lists the expected entries in index order; an empty list means the catalogue must load
// with no entries.
struct LoadCase
{
    const char* label;
    std::string file;
    std::vector<ExpectedEntry> entries;
};

// A one-entry catalogue with every standard key set. Later tests reuse it as a known starting
// file, and compare the file on disk against it to show that a refused or failed save wrote
// nothing.
const std::string kExample = "[COMMON]\nNUMBER=1\n\n[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=Example cell\n"
                             "MODEL_FILE=cell_a.cir\nPARAM_FILE=cell_a_par.cir\nOUTPUT_FILE=cell_a.fig\n"
                             "IRAT=1.5\nEMAX=4.2\nEMIN=2.75\n";

// Worked readings: "4.2 V" reads 4.2, "abc" reads 0, and "  -0.5e1A" reads -5, so blanks before a
// number are skipped and text after it is ignored. With NUMBER=2 and only MODEL_0 present, the
// second entry gets "Default" texts and zero numbers. An empty MODEL_DESCR stays empty rather than
// becoming "Default". NUMBER=1e9 counts as 1. Zero, negative or text NUMBER gives no entries.
std::vector<LoadCase> LoadCases()
{
    return {
        {"example", kExample, {{"Cell A", "Example cell", "cell_a.cir", 1.5, 4.2, 2.75}}},
        {"missing_section_gives_defaults", "[COMMON]\nNUMBER=2\n[MODEL_0]\nMODEL_NAME=A\nIRAT=1\n",
         {{"A", "Default", "Default", 1, 0, 0}, {"Default", "Default", "Default", 0, 0, 0}}},
        {"empty_value_is_empty", "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=A\nMODEL_DESCR=\n",
         {{"A", "", "Default", 0, 0, 0}}},
        {"number_with_unit_and_garbage", "[COMMON]\nNUMBER=1\n[MODEL_0]\nEMAX=4.2 V\nEMIN=abc\nIRAT=  -0.5e1A\n",
         {{"Default", "Default", "Default", -5, 4.2, 0}}},
        // scanf, unlike strtod, gives up on "infI" once it has read past "inf".
        {"number_read_as_scanf_reads_it", "[COMMON]\nNUMBER=1\n[MODEL_0]\nEMAX=infIRAT=4\nEMIN=inf V\n",
         {{"Default", "Default", "Default", 0, 0, std::numeric_limits<double>::infinity()}}},
        {"lower_case_names", "[common]\nnumber=1\n[model_0]\nmodel_name=low\nemax=3.7\n",
         {{"low", "Default", "Default", 0, 3.7, 0}}},
        {"crlf_bom_no_final_newline", "\xEF\xBB\xBF[COMMON]\r\nNUMBER=1\r\n[MODEL_0]\r\nMODEL_NAME=Crlf\r\nEMIN=1.1",
         {{"Crlf", "Default", "Default", 0, 0, 1.1}}},
        {"keys_before_first_section_ignored", "NUMBER=3\nMODEL_NAME=x\n[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=ok\n",
         {{"ok", "Default", "Default", 0, 0, 0}}},
        {"first_duplicate_wins",
         "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=first\nMODEL_NAME=second\n[MODEL_0]\nMODEL_NAME=third\nEMAX=9\n",
         {{"first", "Default", "Default", 0, 0, 0}}},
        {"quotes_and_blanks_trimmed", "[ COMMON ]\n NUMBER = 1 \n[MODEL_0]\nMODEL_NAME = \"Quoted name\" \n",
         {{"Quoted name", "Default", "Default", 0, 0, 0}}},
        {"comment_lines_are_not_keys", "[COMMON]\nNUMBER=1\n[MODEL_0]\n;MODEL_NAME=commented\nMODEL_NAME=real\n",
         {{"real", "Default", "Default", 0, 0, 0}}},
        {"stale_sections_not_read", "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=a\n[MODEL_1]\nMODEL_NAME=stale\n",
         {{"a", "Default", "Default", 0, 0, 0}}},
        {"number_exponent_reads_leading_integer", "[COMMON]\nNUMBER=1e9\n[MODEL_0]\nMODEL_NAME=one\n",
         {{"one", "Default", "Default", 0, 0, 0}}},
        {"no_number", "[COMMON]\n[MODEL_0]\nMODEL_NAME=a\n", {}},
        {"number_zero", "[COMMON]\nNUMBER=0\n[MODEL_0]\nMODEL_NAME=a\n", {}},
        {"number_negative", "[COMMON]\nNUMBER=-1\n[MODEL_0]\nMODEL_NAME=a\n", {}},
        {"number_text", "[COMMON]\nNUMBER=abc\n[MODEL_0]\nMODEL_NAME=a\n", {}},
        {"binary_garbage", std::string("\x00\xff[\x01=\n\n==]]\x80\x81\n[COMMON\nNUMBER\n", 27), {}},
    };
}

// Has no members of its own; it only binds LoadCase as the parameter type for the TEST_P below.
class CatalogLoad : public ::testing::TestWithParam<LoadCase>
{
};

// The count is checked with ASSERT so the loop never calls GetAt past the loaded entries. Each
// expectation streams the index, so a failure names the entry it came from.
TEST_P(CatalogLoad, GivesTheExpectedEntries)
{
    const LoadCase& c = GetParam();
    CTestDir dir;
    WriteFile(dir / "models.md", c.file);
    const CModelCatalog catalog(dir / "models.md");
    ASSERT_EQ(catalog.GetCount(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        const CBatteryModel& entry = *catalog.GetAt(i);
        const ExpectedEntry& expected = c.entries[i];
        EXPECT_EQ(entry.m_strName, expected.name) << i;
        EXPECT_EQ(entry.m_strDescr, expected.descr) << i;
        EXPECT_EQ(entry.m_strModelFile, expected.modelFile) << i;
        EXPECT_DOUBLE_EQ(entry.m_dIrat, expected.irat) << i;
        EXPECT_DOUBLE_EQ(entry.m_dEmax, expected.emax) << i;
        EXPECT_DOUBLE_EQ(entry.m_dEmin, expected.emin) << i;
    }
}

// The test-name generator uses the case label, so a failure reads as the file shape that caused
// it.
INSTANTIATE_TEST_SUITE_P(Files, CatalogLoad, ::testing::ValuesIn(LoadCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Loading a path that does not exist gives an empty catalogue and does not create the file. The
// first Save writes only the header, with NUMBER=0.
TEST(Catalog, MissingFileGivesEmptyCatalogAndSaveCreatesIt)
{
    CTestDir dir;
    CModelCatalog catalog(dir / "models.md");
    EXPECT_EQ(catalog.GetCount(), 0u);
    EXPECT_FALSE(FileExists(dir / "models.md"));
    ASSERT_TRUE(catalog.Save());
    EXPECT_EQ(ReadFile(dir / "models.md"), "[COMMON]\nNUMBER=0\n");
}

// A FIFO or a folder named models.md: the program starts with an empty
// list and says why, without waiting for a writer that never comes.
TEST(Catalog, ACatalogueThatIsNotAFileIsNotWaitedOnAndIsNamed)
{
    // The same check runs twice, once with a FIFO and once with a directory at the catalogue's
    // path.
    for (const bool fifo : {true, false}) {
        CTestDir dir;
        const std::string path = dir / "models.md";
        ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::mkdir(path.c_str(), 0700), 0);
        // Loading runs on another thread so that a load blocked opening a FIFO cannot hang the
        // test. `path` is captured by reference; it stays alive because `loading.get()` is called
        // before the iteration ends.
        auto loading = std::async(std::launch::async, [&path] {
            CModelCatalog catalog(path);
            return std::make_pair(catalog.GetCount(), catalog.LoadNotice());
        });
        // Ten seconds is only a bound for the wait. A load that returns at once passes without
        // ever reaching the branch.
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Opening the FIFO's write end lets a reader blocked in open return, and closing it at
            // once gives that reader end of file.
            ADD_FAILURE() << "loading waited on the FIFO";
            // Be the writer it waits for, so that the test ends.
            const int writer = ::open(path.c_str(), O_WRONLY);
            ::close(writer);
        }
        // get() waits for the loader in both outcomes, so the references it captured are still
        // valid.
        const auto [count, notice] = loading.get();
        EXPECT_EQ(count, 0u);
        // The FIFO case expects the catalogue's own wording. The directory case expects the
        // system's text for the error of opening a directory.
        const char* why = fifo ? "it is not a regular file" : "Is a directory";
        EXPECT_NE(notice.find(why), std::string::npos) << notice;
    }
}

// The name of 300 'n' must come back cut to exactly 255. For EMAX, 254 or more sevens exceed 7e253
// while 253 sevens do not, so the check requires the number to be read from at least 254 of its
// digits.
TEST(Catalog, LongValuesAreCutTo255Characters)
{
    CTestDir dir;
    const std::string name(300, 'n');
    WriteFile(dir / "models.md", "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=" + name + "\nEMAX=" + std::string(300, '7') + "\n");
    const CModelCatalog catalog(dir / "models.md");
    ASSERT_EQ(catalog.GetCount(), 1u);
    EXPECT_EQ(catalog.GetAt(0)->m_strName, std::string(255, 'n'));
    EXPECT_GT(catalog.GetAt(0)->m_dEmax, 7e253);
}

// NUMBER far above the cap loads exactly kMaxEntries entries. No sections follow in the file, so
// all of them are defaults.
TEST(Catalog, HugeNumberIsBounded)
{
    CTestDir dir;
    WriteFile(dir / "models.md", "[COMMON]\nNUMBER=2000000000\n");
    const CModelCatalog catalog(dir / "models.md");
    EXPECT_EQ(catalog.GetCount(), static_cast<std::size_t>(CModelCatalog::kMaxEntries));
}

// The inner block ends the first catalogue's life before the file is read back. The reloaded
// numbers are compared with exact EXPECT_EQ, not DOUBLE_EQ, so every bit must survive the text
// round trip.
TEST(Catalog, RoundTripKeepsEntriesAndNumbersExactly)
{
    CTestDir dir;
    WriteFile(dir / "models.md", kExample);
    {
        CModelCatalog catalog(dir / "models.md");
        catalog.GetAt(0)->m_strName = "Renamed";
        auto added = std::make_unique<CBatteryModel>();
        added->m_strName = "Second";
        added->m_dIrat = 0.1;
        added->m_dEmax = 1.0 / 3.0;
        added->m_dEmin = 1e-300;
        catalog.AddTail(std::move(added));
        ASSERT_TRUE(catalog.Save());
    }
    // Numbers are written with the fewest digits that read back exactly.
    const std::string saved = ReadFile(dir / "models.md");
    // Expected texts: 0.1 as "0.1", 1/3 as sixteen threes, and 1e-300 in exponent form. "IRAT=1.5"
    // shows that the untouched first entry still holds its value.
    for (const char* line : {"IRAT=0.1\n", "EMAX=0.3333333333333333\n", "EMIN=1e-300\n", "IRAT=1.5\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    const CModelCatalog reloaded(dir / "models.md");
    ASSERT_EQ(reloaded.GetCount(), 2u);
    EXPECT_EQ(reloaded.GetAt(0)->m_strName, "Renamed");
    EXPECT_EQ(reloaded.GetAt(0)->m_dIrat, 1.5);
    EXPECT_EQ(reloaded.GetAt(0)->m_dEmin, 2.75);
    EXPECT_EQ(reloaded.GetAt(1)->m_strName, "Second");
    // The added entry never set a description. It reads back as "", not "Default", because an
    // empty value is kept as empty.
    EXPECT_EQ(reloaded.GetAt(1)->m_strDescr, "");
    EXPECT_EQ(reloaded.GetAt(1)->m_dIrat, 0.1);
    EXPECT_EQ(reloaded.GetAt(1)->m_dEmax, 1.0 / 3.0);
    EXPECT_EQ(reloaded.GetAt(1)->m_dEmin, 1e-300);
}

// After RemoveAt(0), entry "b" moves to index 0. Its EMAX 1.4 must replace the 4.2 that MODEL_0
// held on disk, not be shadowed by it.
TEST(Catalog, RemovedEntryDoesNotLeaveItsNumbersToTheNextOne)
{
    CTestDir dir;
    WriteFile(dir / "models.md", "[COMMON]\nNUMBER=2\n[MODEL_0]\nMODEL_NAME=a\nEMAX=4.2\n[MODEL_1]\nMODEL_NAME=b\nEMAX=1.4\n");
    {
        CModelCatalog catalog(dir / "models.md");
        catalog.RemoveAt(0);
        ASSERT_TRUE(catalog.Save());
    }
    const CModelCatalog reloaded(dir / "models.md");
    ASSERT_EQ(reloaded.GetCount(), 1u);
    EXPECT_EQ(reloaded.GetAt(0)->m_strName, "b");
    EXPECT_EQ(reloaded.GetAt(0)->m_dEmax, 1.4);
}

// The file has a leading comment line, CRLF line ends, blank lines and a VENDOR key that the
// catalogue does not know.
TEST(Catalog, SavingFewerEntriesLeavesLaterSectionsByteForByte)
{
    CTestDir dir;
    std::string file = "; the lab's cells\r\n[COMMON]\r\nNUMBER=5\r\n";
    for (int i = 0; i < 5; ++i) {
        file += "[MODEL_" + std::to_string(i) + "]\r\nMODEL_NAME=m" + std::to_string(i) + "\r\nVENDOR=x\r\nEMAX=4\r\n\r\n";
    }
    WriteFile(dir / "models.md", file);
    {
        CModelCatalog catalog(dir / "models.md");
        catalog.RemoveAt(4);
        catalog.RemoveAt(3);
        ASSERT_TRUE(catalog.Save());
    }
    const std::string saved = ReadFile(dir / "models.md");
    // Removing entries 4 and 3 lowers NUMBER to 3, yet the MODEL_3 and MODEL_4 sections must stay
    // exactly as they were. Only entries below NUMBER are read back, so the stale sections are
    // harmless.
    const auto tail = file.substr(file.find("[MODEL_3]"));
    EXPECT_EQ(saved.substr(saved.find("[MODEL_3]")), tail);
    // 39 is the header's length: 19 bytes for the comment line with its CRLF, plus 10 for
    // "[COMMON]\r\n", plus 10 for "NUMBER=3\r\n".
    EXPECT_EQ(saved.substr(0, 39), "; the lab's cells\r\n[COMMON]\r\nNUMBER=3\r\n");
    const CModelCatalog reloaded(dir / "models.md");
    EXPECT_EQ(reloaded.GetCount(), 3u);
}

// Section "a" matches "[A]" and key "KEY" matches "key" without regard to case. The matched line
// is rewritten as "key=new", keeping the file's spelling of the key and its CRLF; the text after
// ";" there belongs to the value, not a comment. The new key "added" goes after the section's last
// key line, before the blank line. The new section [C] is appended at the end with CRLF. The
// non-UTF-8 bytes of [B] are kept.
TEST(IniFile, WritesInPlaceAppendsAndKeepsEveryOtherByte)
{
    const std::string original = "\xEF\xBB\xBF; comment\r\n[A]\r\nkey = old ; not a comment\r\nOther=1\r\n\r\n[B]\r\nx=\x80\xfe\r\n";
    CIniFile file(original);
    file.SetValue("a", "KEY", "new");
    file.SetValue("A", "added", "2");
    file.SetValue("C", "k", "v");
    EXPECT_EQ(file.Bytes(), "\xEF\xBB\xBF; comment\r\n[A]\r\nkey=new\r\nOther=1\r\nadded=2\r\n\r\n[B]\r\nx=\x80\xfe\r\n[C]\r\nk=v\r\n");
    EXPECT_EQ(file.Value("B", "x"), std::string("\x80\xfe"));
}

// With no update at all, Bytes returns the input unchanged. That includes a line that is neither a
// key nor a section, a duplicate section, text after "]", blank lines and a last line with no
// newline.
TEST(IniFile, EmptyUpdateGivesTheBytesBack)
{
    const std::string original = "odd line\n[S]\nk=v\n[S]\nk=w\n  [T] trailing\nz\n\n\n;end";
    EXPECT_EQ(CIniFile(original).Bytes(), original);
}

// When the last line has no newline, one is added before anything is appended. The file uses "\n",
// so the appended lines use it too.
TEST(IniFile, AppendsAfterALastLineWithoutNewline)
{
    CIniFile file("[S]\nk=v");
    file.SetValue("S", "n", "1");
    file.SetValue("T", "m", "2");
    EXPECT_EQ(file.Bytes(), "[S]\nk=v\nn=1\n[T]\nm=2\n");
}

// Each CR and each LF in a value becomes one space: "\n" gives one space and "\r\n" gives two. The
// value therefore stays on one line, and the reread file has no [COMMON] section.
TEST(IniFile, LineBreaksInAValueCannotAddKeys)
{
    CIniFile file;
    file.SetValue("S", "name", "evil\n[COMMON]\r\nNUMBER=99");
    const CIniFile reread(file.Bytes());
    EXPECT_EQ(reread.Value("COMMON", "NUMBER"), std::nullopt);
    EXPECT_EQ(reread.Value("S", "name"), std::string("evil [COMMON]  NUMBER=99"));
}

// models.md is a relative symlink into "real". Saving must write the target, keep the link a link,
// keep the target's 0640 mode, and leave only the target in its folder, so no temporary file
// remains next to it.
TEST(CatalogSave, KeepsTheLinkAndRewritesItsTarget)
{
    CTestDir dir;
    std::filesystem::create_directory(dir / "real");
    WriteFile(dir / "real/models.md", kExample);
    chmod((dir / "real/models.md").c_str(), 0640);
    std::filesystem::create_symlink("real/models.md", dir / "models.md");
    CModelCatalog catalog(dir / "models.md");
    catalog.GetAt(0)->m_strName = "Through the link";
    ASSERT_TRUE(catalog.Save());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "models.md"));
    EXPECT_NE(ReadFile(dir / "real/models.md").find("MODEL_NAME=Through the link"), std::string::npos);
    struct stat info {};
    stat((dir / "real/models.md").c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "real"), {}), 1);
}

// Root is needed to mount the small tmpfs these tests use; without it each test is skipped in
// SetUp.
class CatalogSaveFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
};

// The file is loaded while the mount is writable, then the mount is made read-only. Save must then
// fail with the read-only error text in `error` and leave the file's bytes as they were.
TEST_F(CatalogSaveFailure, ReadOnlyFolderLeavesTheOldFile)
{
    CTestDir dir;
    CTinyMount mount(dir / "ro", 256);
    ASSERT_TRUE(mount.Mounted());
    WriteFile(dir / "ro/models.md", kExample);
    CModelCatalog catalog(dir / "ro/models.md");
    catalog.GetAt(0)->m_strName = "changed";
    mount.Remount(true);
    std::string error;
    EXPECT_FALSE(catalog.Save(&error));
    EXPECT_NE(error.find("Read-only"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "ro/models.md"), kExample);
}

// The mount is first filled: 200 added entries of 250-character descriptions add about 50000 bytes
// to the catalogue, and a 40 KiB filler file takes the remaining space. The failed save must
// report "No space", keep the old bytes, and leave only models.md and filler, so its partial file
// is removed.
TEST_F(CatalogSaveFailure, FullDiskLeavesTheOldFileAndNoStrayFile)
{
    CTestDir dir;
    CTinyMount mount(dir / "full", 64);
    ASSERT_TRUE(mount.Mounted());
    WriteFile(dir / "full/models.md", kExample);
    CModelCatalog catalog(dir / "full/models.md");
    // A long description that no longer fits once the disk is nearly full.
    catalog.GetAt(0)->m_strDescr = std::string(250, 'd');
    for (int i = 0; i < 200; ++i) {
        auto entry = std::make_unique<CBatteryModel>();
        entry->m_strDescr = std::string(250, 'x');
        catalog.AddTail(std::move(entry));
    }
    WriteFile(dir / "full/filler", std::string(40 * 1024, 'f'));
    std::string error;
    EXPECT_FALSE(catalog.Save(&error));
    EXPECT_NE(error.find("No space"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "full/models.md"), kExample);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "full"), {}), 2);
}

// Builds an entry with only its name set; every other field keeps CBatteryModel's defaults.
std::unique_ptr<CBatteryModel> Named(const std::string& name)
{
    auto entry = std::make_unique<CBatteryModel>();
    entry->m_strName = name;
    return entry;
}

// Loads a fresh catalogue from `path` and lists its entry names in order, showing what is on disk
// now rather than what any live catalogue holds.
std::vector<std::string> NamesIn(const std::string& path)
{
    const CModelCatalog catalog(path);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < catalog.GetCount(); ++i)
        names.push_back(catalog.GetAt(i)->m_strName);
    return names;
}

// Sets the modification time of `path` (not through a link) `seconds` back.
void Age(const std::string& path, int seconds)
{
    // times[0] is the access time and times[1] the modification time. Both are set to now minus
    // `seconds`, and AT_SYMLINK_NOFOLLOW moves a link's own times, not its target's.
    timespec times[2] {};
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The case: both add a model as MODEL_1; B saves first.
TEST(CatalogConcurrency, SecondSaveOfTheSameModelNumberDoesNotDropTheFirst)
{
    CTestDir dir;
    const std::string path = dir / "models.md";
    WriteFile(path, kExample);
    // Both catalogues are loaded from the same bytes before either saves, so each holds the same
    // view of the disk.
    CModelCatalog a(path);
    CModelCatalog b(path);
    a.AddTail(Named("From A"));
    b.AddTail(Named("From B"));
    ASSERT_TRUE(b.Save());
    const std::string afterB = ReadFile(path);

    std::string error;
    // A's plain save is refused with the "changed by another program" text, and B's bytes stay on
    // disk. The same refusal in the SaveResult form returns ChangedOnDisk.
    EXPECT_FALSE(a.Save(&error));
    EXPECT_NE(error.find("changed by another program"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(path), afterB);
    EXPECT_EQ(a.Save(CModelCatalog::SaveMode::UnlessChangedOnDisk), CModelCatalog::SaveResult::ChangedOnDisk);

    // A reloads, sees B's model, adds its own again and saves.
    a.Reload();
    // Reload replaces A's entries with the disk's, so A's unsaved "From A" is gone. The count of 2
    // is "Cell A" plus "From B", and ChangedOnDisk is false again.
    ASSERT_EQ(a.GetCount(), 2u);
    EXPECT_EQ(a.GetAt(1)->m_strName, "From B");
    EXPECT_FALSE(a.ChangedOnDisk());
    a.AddTail(Named("From A"));
    ASSERT_TRUE(a.Save());
    EXPECT_EQ(NamesIn(path), (std::vector<std::string>{"Cell A", "From B", "From A"}));

    // B is now the stale one; saving anyway is the user's explicit choice.
    EXPECT_TRUE(b.ChangedOnDisk());
    b.GetAt(0)->m_strName = "Renamed by B";
    // B still holds the view from before A's save, so a plain Save is refused. Overwrite mode
    // writes B's entries anyway: "From A" is dropped and the first entry is renamed. Afterwards
    // B's view matches the disk.
    EXPECT_FALSE(b.Save());
    EXPECT_EQ(b.Save(CModelCatalog::SaveMode::Overwrite), CModelCatalog::SaveResult::Saved);
    EXPECT_EQ(NamesIn(path), (std::vector<std::string>{"Renamed by B", "From B"}));
    EXPECT_FALSE(b.ChangedOnDisk());
}

// The other program holds the file (as a save does) while it puts its new
// version in place; the save that waited for it must see that version.
TEST(CatalogConcurrency, SaveThatWaitsForAnotherSaveSeesWhatItWrote)
{
    CTestDir dir;
    const std::string path = dir / "models.md";
    WriteFile(path, kExample);
    CModelCatalog catalog(path);
    catalog.AddTail(Named("Mine"));
    // The test takes an exclusive flock on models.md, standing in for another program's save that
    // holds the file.
    const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    auto result = CModelCatalog::SaveResult::Failed;
    // `result` is written on the saver thread and read only after join, which orders the two
    // accesses.
    std::thread saver([&] { result = catalog.Save(CModelCatalog::SaveMode::UnlessChangedOnDisk); });
    // The 200 ms sleep only lets the saver reach the lock first. If it has not, it still sees the
    // replaced file and gives the same result.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string theirs = kExample + "; theirs\n";
    WriteFile(dir / ".theirs", theirs);
    // The rename puts a new file at the path while the lock stays on the file it replaced. The
    // expected ChangedOnDisk shows the save judges what the path names after its wait.
    ASSERT_EQ(std::rename((dir / ".theirs").c_str(), path.c_str()), 0);
    close(held);
    saver.join();

    EXPECT_EQ(result, CModelCatalog::SaveResult::ChangedOnDisk);
    EXPECT_EQ(ReadFile(path), theirs);
}

// `fileAtStart` says whether models.md exists when the catalogue loads. `change` runs between that
// load and the save. `changed` is the verdict ChangedOnDisk must give.
struct DiskChangeCase
{
    const char* label;
    bool fileAtStart;
    std::function<void(const std::string& path)> change;
    bool changed;
};

// Identical bytes rewritten, with the time moved 100 s back, still count as unchanged, so a new
// timestamp alone is not a change. Appending one space is a change. Removing the file is a change.
// A file missing at load and still missing is unchanged. Creating a file, even an empty one, where
// none was is a change.
std::vector<DiskChangeCase> DiskChangeCases()
{
    return {
        {"nothing", true, [](const std::string&) {}, false},
        {"same_bytes_written_again", true,
         [](const std::string& path) {
             WriteFile(path, ReadFile(path));
             Age(path, 100);
         },
         false},
        {"one_byte_changed", true, [](const std::string& path) { WriteFile(path, ReadFile(path) + " "); }, true},
        {"other_program_saved_a_model", true,
         [](const std::string& path) {
             CModelCatalog other(path);
             other.GetAt(0)->m_strDescr = "changed elsewhere";
             ASSERT_TRUE(other.Save());
         },
         true},
        {"removed", true, [](const std::string& path) { std::filesystem::remove(path); }, true},
        {"still_missing", false, [](const std::string&) {}, false},
        {"created_meanwhile", false, [](const std::string& path) { WriteFile(path, kExample); }, true},
        {"created_empty_meanwhile", false, [](const std::string& path) { WriteFile(path, ""); }, true},
    };
}

// Makes gtest print the case label instead of the struct's raw bytes, which would include the
// std::function.
void PrintTo(const DiskChangeCase& c, std::ostream* out)
{
    *out << c.label;
}

class CatalogDiskChange : public ::testing::TestWithParam<DiskChangeCase>
{
};

// If the disk changed, the save is refused and the file's existence and bytes stay as they were
// just before it. Otherwise the new entry is the last one on disk.
TEST_P(CatalogDiskChange, SaveWritesOnlyOverWhatItRead)
{
    const DiskChangeCase& c = GetParam();
    CTestDir dir;
    const std::string path = dir / "models.md";
    if (c.fileAtStart)
        WriteFile(path, kExample);
    CModelCatalog catalog(path);
    catalog.AddTail(Named("Mine"));
    c.change(path);
    const bool existed = FileExists(path);
    const std::string before = ReadFile(path);

    EXPECT_EQ(catalog.ChangedOnDisk(), c.changed);
    EXPECT_EQ(catalog.Save(), !c.changed);
    if (c.changed) {
        EXPECT_EQ(FileExists(path), existed);
        EXPECT_EQ(ReadFile(path), before);
    } else {
        EXPECT_EQ(NamesIn(path).back(), "Mine");
        // What it wrote is what it now holds: the next save goes through.
        catalog.GetAt(0)->m_strName = "Again";
        EXPECT_TRUE(catalog.Save());
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, CatalogDiskChange, ::testing::ValuesIn(DiskChangeCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A save killed while it writes (here by the file size limit, as surely as
// by SIGKILL) leaves its sibling; the next save removes it.
TEST(CatalogSave, SiblingOfASaveKilledWhileWritingGoesWithTheNextSave)
{
    CTestDir dir;
    const std::string path = dir / "models.md";
    WriteFile(path, kExample);
    // The child gets no core dump, a 4096-byte file size limit, and the default action for
    // SIGXFSZ. One hundred names of 100 characters make the new file larger than 4096 bytes, so
    // the write that crosses the limit kills the child. _exit(0) is reached only if it was not
    // killed, and the parent's WIFSIGNALED assertion then fails.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const rlimit noCore{0, 0};
        const rlimit small{4096, 4096};
        setrlimit(RLIMIT_CORE, &noCore);
        setrlimit(RLIMIT_FSIZE, &small);
        signal(SIGXFSZ, SIG_DFL);
        CModelCatalog catalog(path);
        for (int i = 0; i < 100; ++i)
            catalog.AddTail(Named(std::string(100, 'n')));
        catalog.Save();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_EQ(WTERMSIG(status), SIGXFSZ);

    // Exactly one file whose name starts ".models.md." must be left beside the untouched
    // catalogue.
    std::vector<std::string> left;
    for (const auto& item : std::filesystem::directory_iterator(dir.Path())) {
        if (item.path().filename().string().rfind(".models.md.", 0) == 0)
            left.push_back(item.path());
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ReadFile(path), kExample);
    // The leftover file is made an hour old so that it counts as abandoned; the next test shows
    // that a sibling only seconds old is kept.
    Age(left[0], 3600);

    CModelCatalog catalog(path);
    ASSERT_TRUE(catalog.Save());
    EXPECT_FALSE(FileExists(left[0]));
    // After that save, models.md is the only entry in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(CatalogSave, RemovesOnlyItsOwnAbandonedSiblings)
{
    CTestDir dir;
    WriteFile(dir / "models.md", kExample);
    std::filesystem::create_directory(dir / "elsewhere");
    WriteFile(dir / "elsewhere/target", "keep");
    // Abandoned names are ".models.md.new-" followed by six letters or digits. Each foreign name
    // differs in one way: no "new-", a suffix, an underscore, only five characters, no leading
    // dot, another base name, or other letter case.
    const std::vector<std::string> abandoned{".models.md.new-Ab12Cd", ".models.md.new-zzzzzz",
                                             ".models.md.new-000000"};
    // A user's own backup has six letters after the name too.
    const std::vector<std::string> foreign{".models.md.backup", ".models.md.Ab12Cd", ".models.md.swp",
                                           ".models.md.new-Ab12Cd.bak", ".models.md.new-Ab_2Cd",
                                           ".models.md.new-Ab12C", "models.md.new-Ab12Cd", ".other.md.new-Ab12Cd",
                                           ".Models.md.new-Ab12Cd"};
    for (const auto& names : {abandoned, foreign}) {
        for (const std::string& name : names) {
            WriteFile(dir / name, "partial");
            Age(dir / name, 3600);
        }
    }
    // A sibling that is seconds old may belong to a save that is just starting.
    WriteFile(dir / ".models.md.new-Young1", "being written");
    std::filesystem::create_directory(dir / ".models.md.new-Folder");
    Age(dir / ".models.md.new-Folder", 3600);
    std::filesystem::create_symlink("elsewhere/target", dir / ".models.md.new-Link12");
    Age(dir / ".models.md.new-Link12", 3600);

    CModelCatalog catalog(dir / "models.md");
    ASSERT_TRUE(catalog.Save());
    for (const std::string& name : abandoned)
        EXPECT_FALSE(FileExists(dir / name)) << name;
    for (const std::string& name : foreign)
        EXPECT_TRUE(FileExists(dir / name)) << name;
    for (const char* name : {".models.md.new-Young1", ".models.md.new-Folder", ".models.md.new-Link12"})
        EXPECT_TRUE(FileExists(dir / name)) << name;
    // The symlink's target keeps its bytes, so removing siblings never follows a link.
    EXPECT_EQ(ReadFile(dir / "elsewhere/target"), "keep");
    EXPECT_NE(ReadFile(dir / "models.md").find("NUMBER=1"), std::string::npos);
}

// Another process holds the sibling as a writer does while it writes; once
// it is killed, the sibling is abandoned and the next save removes it.
TEST(CatalogSave, KeepsALiveWritersSiblingAndRemovesItOnceTheWriterIsKilled)
{
    CTestDir dir;
    WriteFile(dir / "models.md", kExample);
    const std::string sibling = dir / ".models.md.new-Live42";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The child creates the sibling exclusively, holds an exclusive flock on it, writes a
        // partial header, reports 'y' or 'n' on the pipe, and then sleeps until killed.
        const int fd = open(sibling.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        const bool locked = fd >= 0 && flock(fd, LOCK_EX) == 0 && write(fd, "[COMMON]\nNUM", 12) == 12;
        const char answer = locked ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    // With its own copy of the write end closed, the parent's read returns 0, and the assertion
    // fails instead of hanging, if the child exits without answering.
    close(ready[1]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    close(ready[0]);
    ASSERT_EQ(answer, 'y');
    // The age is set only after the lock is known to be held, so only the lock can keep the
    // sibling alive.
    Age(sibling, 3600);

    CModelCatalog catalog(dir / "models.md");
    EXPECT_TRUE(catalog.Save());
    EXPECT_TRUE(FileExists(sibling));

    // The kernel drops a killed process's flock. waitpid makes sure the child is gone before the
    // next save looks at the sibling again.
    kill(writer, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(catalog.Save());
    EXPECT_FALSE(FileExists(sibling));
}

// `count` is the number of entries expected after load. `sectionsAfterSave` is how many "[MODEL_"
// headers the saved file must hold.
struct ListedCase
{
    const char* label;
    std::string file;
    std::size_t count;
    std::vector<std::string> notice; // parts the notice holds; none: no notice
    std::size_t sectionsAfterSave;
};

// above_the_cap: NUMBER is cut to 10000 entries, and the notice quotes the number, the cap, and
// that 9999 of them are missing and filled with "Default". Saving writes only MODEL_0, not 9999
// invented sections. A gap at MODEL_1 is reported as "1 of the 3". A stale MODEL_1 beyond NUMBER=1
// is neither reported nor removed.
std::vector<ListedCase> ListedCases()
{
    const std::string one = "[MODEL_0]\nMODEL_NAME=only\nEMAX=4\n";
    return {
        {"above_the_cap", "[COMMON]\nNUMBER=99999999999999\n" + one, 10000,
         {"NUMBER=99999999999999", "more than the 10000 models that can be loaded", "9999 of the 10000", "\"Default\""}, 1},
        {"more_than_present", "[COMMON]\nNUMBER=3\n" + one, 3, {"NUMBER=3", "2 of the 3"}, 1},
        {"gap_in_the_middle", "[COMMON]\nNUMBER=3\n" + one + "[MODEL_2]\nMODEL_NAME=last\n", 3,
         {"1 of the 3"}, 2},
        {"all_present", "[COMMON]\nNUMBER=1\n" + one, 1, {}, 1},
        {"stale_sections_beyond", "[COMMON]\nNUMBER=1\n" + one + "[MODEL_1]\nMODEL_NAME=old\n", 1, {}, 2},
    };
}

void PrintTo(const ListedCase& c, std::ostream* out)
{
    *out << c.label;
}

class CatalogListed : public ::testing::TestWithParam<ListedCase>
{
};

// Counts occurrences of `part` in `text`. The search resumes one byte past each match, so
// overlapping matches count too.
std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_P(CatalogListed, IsToldAtLoadAndSavedWithoutInventedSections)
{
    const ListedCase& c = GetParam();
    CTestDir dir;
    const std::string path = dir / "models.md";
    WriteFile(path, c.file);
    CModelCatalog catalog(path);
    ASSERT_EQ(catalog.GetCount(), c.count);
    EXPECT_EQ(catalog.LoadNotice().empty(), c.notice.empty()) << catalog.LoadNotice();
    for (const std::string& part : c.notice)
        EXPECT_NE(catalog.LoadNotice().find(part), std::string::npos) << part << " in\n" << catalog.LoadNotice();

    // The edit makes entry 0 differ from its loaded state before saving. NUMBER is then written as
    // the loaded count, e.g. 10000 in the above_the_cap case.
    catalog.GetAt(0)->m_strDescr = "saved";
    ASSERT_TRUE(catalog.Save());
    const std::string saved = ReadFile(path);
    EXPECT_EQ(Count(saved, "[MODEL_"), c.sectionsAfterSave) << saved.substr(0, 400);
    EXPECT_NE(saved.find("NUMBER=" + std::to_string(c.count) + "\n"), std::string::npos);

    // The file reads back as the catalogue that was saved.
    const CModelCatalog reread(path);
    // Entries left without a section read back as the same defaults they held in memory, so not
    // writing them loses nothing.
    ASSERT_EQ(reread.GetCount(), catalog.GetCount());
    for (std::size_t i = 0; i < reread.GetCount(); ++i) {
        const CBatteryModel& a = *catalog.GetAt(i);
        const CBatteryModel& b = *reread.GetAt(i);
        ASSERT_EQ(b.m_strName, a.m_strName) << i;
        ASSERT_EQ(b.m_strDescr, a.m_strDescr) << i;
        ASSERT_EQ(b.m_strOutputFile, a.m_strOutputFile) << i;
        ASSERT_EQ(b.m_dEmax, a.m_dEmax) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CatalogListed, ::testing::ValuesIn(ListedCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// A "Default" entry that moves onto an index whose section exists must still
// be written, or the old section would come back in its place.
TEST(Catalog, DefaultEntryMovedOntoAnExistingSectionIsWritten)
{
    // NUMBER=3 with only MODEL_0 present gives one real entry and two defaults. After RemoveAt(0),
    // a default entry sits at index 0, where MODEL_0 still holds "first" and EMAX=4, so that
    // section must be overwritten.
    CTestDir dir;
    const std::string path = dir / "models.md";
    WriteFile(path, "[COMMON]\nNUMBER=3\n[MODEL_0]\nMODEL_NAME=first\nEMAX=4\n");
    {
        CModelCatalog catalog(path);
        catalog.RemoveAt(0);
        ASSERT_TRUE(catalog.Save());
    }
    const CModelCatalog reread(path);
    ASSERT_EQ(reread.GetCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(reread.GetAt(i)->m_strName, "Default") << i;
        EXPECT_EQ(reread.GetAt(i)->m_dEmax, 0.0) << i;
    }
}

} // namespace

// The optional keys read as numbers only when they are positive, finite and
// nothing follows them.
struct ExtrasCase
{
    // `lines` is appended after MODEL_0's name line. `capacity` and `mass` are the expected
    // optional numbers. `compat` is the expected text.
    const char* lines;
    std::optional<double> capacity;
    std::optional<double> mass;
    const char* compat;
};

class CatalogExtras : public ::testing::TestWithParam<ExtrasCase>
{
};

// The extras are read straight from an in-memory CIniFile, with no catalogue file. Unlike EMAX,
// where "4.2 V" still gives 4.2, these keys refuse trailing text ("0.85Ah"), zero, negative
// values, nan, inf, an overflowing 1e999 and the hex form. They accept "2.5e0" and a blank before
// the digits. COMPAT is read as text even when the numbers beside it are refused.
TEST_P(CatalogExtras, ReadOnlyUsableValues)
{
    const ExtrasCase& c = GetParam();
    const CIniFile file(std::string("[MODEL_0]\nMODEL_NAME=x\n") + c.lines);
    const CModelExtras extras = CModelExtras::ReadFromProfile(file, "MODEL_0");
    EXPECT_EQ(extras.capacityAh, c.capacity);
    EXPECT_EQ(extras.massKg, c.mass);
    EXPECT_EQ(extras.compat, c.compat);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CatalogExtras,
    ::testing::Values(ExtrasCase{"", std::nullopt, std::nullopt, ""},
                      ExtrasCase{"CAPACITY=0.85\nMASS=0.0465\nCOMPAT=lt\n", 0.85, 0.0465, "lt"},
                      ExtrasCase{"CAPACITY=2.5e0\nMASS= 1\n", 2.5, 1.0, ""},
                      ExtrasCase{"CAPACITY=0\nMASS=-1\n", std::nullopt, std::nullopt, ""},
                      ExtrasCase{"CAPACITY=0.85Ah\nMASS=nan\n", std::nullopt, std::nullopt, ""},
                      ExtrasCase{"CAPACITY=\nMASS=inf\nCOMPAT=ps\n", std::nullopt, std::nullopt, "ps"},
                      ExtrasCase{"CAPACITY=0x1p-1\nMASS=1e999\n", std::nullopt, std::nullopt, ""}));

// MODEL_0 has no optional keys and compares equal to default extras; the keys in MODEL_1 do not
// carry over to it.
TEST(Catalog, OptionalKeysComeWithTheirEntry)
{
    CTestDir dir;
    const std::string path = dir / "models.md";
    WriteFile(path, "[COMMON]\nNUMBER=2\n[MODEL_0]\nMODEL_NAME=a\n[MODEL_1]\nMODEL_NAME=b\nCAPACITY=1.5\nMASS=0.1\n");
    const CModelCatalog catalog(path);
    ASSERT_EQ(catalog.GetCount(), 2u);
    EXPECT_EQ(catalog.GetAt(0)->m_extras, CModelExtras{});
    EXPECT_EQ(catalog.GetAt(1)->m_extras.capacityAh, 1.5);
    EXPECT_EQ(catalog.GetAt(1)->m_extras.massKg, 0.1);
}

// Removing a key takes exactly its lines and keeps every other byte.
struct RemoveKeyCase
{
    // `before` is parsed, the key is removed from `section`, and the bytes must equal `after`.
    const char* label;
    std::string before;
    const char* section;
    const char* key;
    std::string after;
};

class IniRemoveKey : public ::testing::TestWithParam<RemoveKeyCase>
{
};

// Reparsing the result shows that no value is left for the key, including when it was listed more
// than once.
TEST_P(IniRemoveKey, TakesOnlyTheKeysLines)
{
    const RemoveKeyCase& c = GetParam();
    CIniFile file(c.before);
    file.RemoveKey(c.section, c.key);
    EXPECT_EQ(file.Bytes(), c.after);
    EXPECT_EQ(CIniFile(file.Bytes()).Value(c.section, c.key), std::nullopt);
}

// "CAPACITY = 2" goes despite its blanks, while [T]'s CAPACITY stays. Section and key match
// without regard to case. Every duplicate goes. Removing the last line when it lacks a newline
// keeps the newline before it. A commented ";K=1" is kept.
INSTANTIATE_TEST_SUITE_P(
    Files, IniRemoveKey,
    ::testing::Values(
        RemoveKeyCase{"crlf_and_comments_kept", "; c\r\n[S]\r\nA=1\r\nCAPACITY = 2\r\n;note\r\nB=3\r\n[T]\r\nCAPACITY=9\r\n", "S",
                      "CAPACITY", "; c\r\n[S]\r\nA=1\r\n;note\r\nB=3\r\n[T]\r\nCAPACITY=9\r\n"},
        RemoveKeyCase{"name_without_regard_to_case", "[model_0]\ncapacity=1\nx=2", "MODEL_0", "Capacity",
                      "[model_0]\nx=2"},
        RemoveKeyCase{"duplicates_all_go", "[S]\nK=1\nJ=0\nK=2\n", "S", "K", "[S]\nJ=0\n"},
        RemoveKeyCase{"last_line_without_newline", "[S]\nA=1\nK=1", "S", "K", "[S]\nA=1\n"},
        RemoveKeyCase{"missing_key_changes_nothing", "[S]\nA=1\n", "S", "K", "[S]\nA=1\n"},
        RemoveKeyCase{"missing_section_changes_nothing", "[S]\nK=1\n", "T", "K", "[S]\nK=1\n"},
        RemoveKeyCase{"commented_key_is_not_a_key", "[S]\n;K=1\nK=2\n", "S", "K", "[S]\n;K=1\n"}),
    [](const ::testing::TestParamInfo<RemoveKeyCase>& info) { return std::string(info.param.label); });

TEST(IniFile, KeysAfterARemovalAreStillWrittenInPlace)
{
    // After A's line is removed, SetValue on B and K must still replace their own lines and not
    // append new ones, so the file ends as "[S]\nK=5\nB=4\n".
    CIniFile file("[S]\nA=1\nK=2\nB=3\n");
    file.RemoveKey("S", "A");
    file.SetValue("S", "B", "4");
    file.SetValue("S", "K", "5");
    EXPECT_EQ(file.Bytes(), "[S]\nK=5\nB=4\n");
}

// The optional keys are written with their entry, removed when cleared, and
// move with their entry when an entry before it is removed.
TEST(Catalog, OptionalKeysAreSavedAndReadBack)
{
    CTestDir dir;
    const std::string path = dir / "models.md";
    WriteFile(path, "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=a\nVENDOR=kept\n");
    {
        // 0.1 * 3 is not exactly 0.3 as a double, so reading back the same value shows the
        // capacity is written with enough digits. The unknown VENDOR key must survive the save.
        CModelCatalog catalog(path);
        CModelExtras& extras = catalog.GetAt(0)->m_extras;
        extras.capacityAh = 0.1 * 3;
        extras.massKg = 0.0465;
        extras.compat = "lta";
        ASSERT_TRUE(catalog.Save());
    }
    const std::string saved = ReadFile(path);
    EXPECT_NE(saved.find("VENDOR=kept\n"), std::string::npos);
    EXPECT_NE(saved.find("COMPAT=lta\n"), std::string::npos);
    const CModelCatalog reloaded(path);
    ASSERT_EQ(reloaded.GetCount(), 1u);
    EXPECT_EQ(reloaded.GetAt(0)->m_extras.capacityAh, 0.1 * 3);
    EXPECT_EQ(reloaded.GetAt(0)->m_extras.massKg, 0.0465);
    EXPECT_EQ(reloaded.GetAt(0)->m_extras.compat, "lta");
}

TEST(Catalog, ClearedOptionalKeysLeaveTheFile)
{
    CTestDir dir;
    const std::string path = dir / "models.md";
    // Clearing the extras removes the CAPACITY, MASS and COMPAT lines with their CRLF. The "; lab
    // note" between them and every standard key line stay exactly as they were.
    const std::string before = "[COMMON]\r\nNUMBER=1\r\n[MODEL_0]\r\nMODEL_NAME=a\r\nMODEL_DESCR=d\r\nMODEL_FILE=m\r\n"
                               "PARAM_FILE=p\r\nOUTPUT_FILE=o\r\nIRAT=1\r\nEMAX=4\r\nEMIN=3\r\nCAPACITY=2\r\n"
                               "; lab note\r\nMASS=0.5\r\nCOMPAT=lt\r\n";
    WriteFile(path, before);
    {
        CModelCatalog catalog(path);
        catalog.GetAt(0)->m_extras = CModelExtras{};
        ASSERT_TRUE(catalog.Save());
    }
    EXPECT_EQ(ReadFile(path), "[COMMON]\r\nNUMBER=1\r\n[MODEL_0]\r\nMODEL_NAME=a\r\nMODEL_DESCR=d\r\nMODEL_FILE=m\r\n"
                              "PARAM_FILE=p\r\nOUTPUT_FILE=o\r\nIRAT=1\r\nEMAX=4\r\nEMIN=3\r\n; lab note\r\n");
}

TEST(Catalog, RemovedEntryDoesNotLeaveItsOptionalKeysToTheNextOne)
{
    CTestDir dir;
    const std::string path = dir / "models.md";
    // After RemoveAt(0), "b" takes MODEL_0, so that section's CAPACITY, MASS and COMPAT must be
    // removed. "c" takes MODEL_1 and brings its CAPACITY of 7 along.
    WriteFile(path, "[COMMON]\nNUMBER=3\n[MODEL_0]\nMODEL_NAME=a\nCAPACITY=1.5\nMASS=0.1\nCOMPAT=lt\n"
                    "[MODEL_1]\nMODEL_NAME=b\n[MODEL_2]\nMODEL_NAME=c\nCAPACITY=7\n");
    {
        CModelCatalog catalog(path);
        catalog.RemoveAt(0);
        ASSERT_TRUE(catalog.Save());
    }
    const CModelCatalog reloaded(path);
    ASSERT_EQ(reloaded.GetCount(), 2u);
    EXPECT_EQ(reloaded.GetAt(0)->m_strName, "b");
    EXPECT_EQ(reloaded.GetAt(0)->m_extras, CModelExtras{});
    EXPECT_EQ(reloaded.GetAt(1)->m_strName, "c");
    EXPECT_EQ(reloaded.GetAt(1)->m_extras.capacityAh, 7.0);
}

TEST(Catalog, NewEntryWithOnlyOptionalKeysIsWritten)
{
    CTestDir dir;
    const std::string path = dir / "models.md";
    {
        // The path does not exist yet. Every text field is "Default" and the numbers keep their
        // defaults, so COMPAT alone is what makes this entry differ from a default one that would
        // not be written.
        CModelCatalog catalog(path);
        auto entry = std::make_unique<CBatteryModel>();
        for (std::string* text : {&entry->m_strName, &entry->m_strDescr, &entry->m_strModelFile, &entry->m_strParamFile,
                                  &entry->m_strOutputFile})
            *text = "Default";
        entry->m_extras.compat = "ps";
        catalog.AddTail(std::move(entry));
        ASSERT_TRUE(catalog.Save());
    }
    const CModelCatalog reloaded(path);
    ASSERT_EQ(reloaded.GetCount(), 1u);
    EXPECT_EQ(reloaded.GetAt(0)->m_extras.compat, "ps");
}

struct CompatCase
{
    const char* value;
    bool accepted;
};

class CompatValue : public ::testing::TestWithParam<CompatCase>
{
};

// An accepted value gives an empty refusal. A refused value must be quoted in the refusal text.
TEST_P(CompatValue, OnlyShortWordsAreHandedOn)
{
    const CompatCase& c = GetParam();
    const std::string refusal = battsim::CompatRefusal(c.value);
    EXPECT_EQ(refusal.empty(), c.accepted) << refusal;
    if (!c.accepted) {
        EXPECT_NE(refusal.find(c.value), std::string::npos) << refusal;
    }
}

// Accepted: empty, lower or upper case letters, and letters followed by a digit, as in "spice3".
// Refused: a blank, ";", a leading digit, a quote, a hyphen, and 17 letters. The length limit
// therefore lies between 6 and 16 characters.
INSTANTIATE_TEST_SUITE_P(Values, CompatValue,
                         ::testing::Values(CompatCase{"", true}, CompatCase{"lt", true}, CompatCase{"ps", true},
                                           CompatCase{"lta", true}, CompatCase{"LTPSA", true},
                                           CompatCase{"spice3", true}, CompatCase{"lt ps", false},
                                           CompatCase{"lt;shell", false}, CompatCase{"3lt", false},
                                           CompatCase{"lt\"", false}, CompatCase{"abcdefghijklmnopq", false},
                                           CompatCase{"l-t", false}));

// CAPACITY "0.85 Ah" and MASS "heavy" read as empty numbers, yet their text is kept. After
// RemoveAt(0) they move with "a" to MODEL_0, and MODEL_1, now "b", has neither key.
TEST(Catalog, AnOptionalNumberThatCannotBeReadIsSavedAsItWasWithItsEntry)
{
    CTestDir dir;
    const std::string path = dir / "models.md";
    WriteFile(path, "[COMMON]\nNUMBER=3\n[MODEL_0]\nMODEL_NAME=gone\n[MODEL_1]\nMODEL_NAME=a\nCAPACITY=0.85 Ah\n"
                    "MASS=heavy\n[MODEL_2]\nMODEL_NAME=b\n");
    {
        CModelCatalog catalog(path);
        EXPECT_EQ(catalog.GetAt(1)->m_extras.capacityAh, std::nullopt);
        catalog.RemoveAt(0);
        ASSERT_TRUE(catalog.Save());
    }
    const CIniFile saved(ReadFile(path));
    EXPECT_EQ(saved.Value("MODEL_0", "MODEL_NAME"), std::string("a"));
    EXPECT_EQ(saved.Value("MODEL_0", "CAPACITY"), std::string("0.85 Ah"));
    EXPECT_EQ(saved.Value("MODEL_0", "MASS"), std::string("heavy"));
    EXPECT_EQ(saved.Value("MODEL_1", "CAPACITY"), std::nullopt);
    EXPECT_EQ(saved.Value("MODEL_1", "MASS"), std::nullopt);
}

namespace {

// An entry whose voltage limits cannot end a run right: EMIN=nan never cuts
// a run off, an EMIN at or above EMAX cuts every run off at once.
struct LimitsCase
{
    const char* emin;
    const char* emax;
    const char* words; // nullptr: the limits are fine
};

class VoltageLimits : public ::testing::TestWithParam<LimitsCase>
{
};

// The file sets IRAT=1 and the two limits from the case. With fine limits, both refusals are
// empty. Otherwise the refusal names the value, the model and the rule. StudyRefusal equals it,
// since the limits are the only problem in the entry.
TEST_P(VoltageLimits, AreRefusedWithTheValueAndTheRuleNamed)
{
    const LimitsCase& c = GetParam();
    CTestDir dir;
    WriteFile(dir / "models.md", std::string("[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=Cell\nIRAT=1\nEMIN=") + c.emin
                                     + "\nEMAX=" + c.emax + "\n");
    const CModelCatalog catalog(dir / "models.md");
    const std::string refusal = catalog.GetAt(0)->VoltageLimitsRefusal();
    if (!c.words) {
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(catalog.GetAt(0)->StudyRefusal(), "");
        return;
    }
    EXPECT_NE(refusal.find(c.words), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("The model \"Cell\" cannot be run"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("0 <= EMIN < EMAX <= 10000000"), std::string::npos) << refusal;
    EXPECT_EQ(catalog.GetAt(0)->StudyRefusal(), refusal);
}

// Values in refusals are printed in short form: 2e7 appears as "20000000" and 4.5 as "4.5". EMIN
// equal to EMAX is refused just as EMIN above it is.
INSTANTIATE_TEST_SUITE_P(
    Entries, VoltageLimits,
    ::testing::Values(LimitsCase{"3", "4.1", nullptr}, LimitsCase{"0", "1.4", nullptr},
                      LimitsCase{"nan", "4.1", "EMIN is nan"}, LimitsCase{"3", "inf", "EMAX is inf"},
                      LimitsCase{"4.5", "4.1", "EMIN (4.5 V) is not below its maximum voltage EMAX (4.1 V)"},
                      LimitsCase{"4.1", "4.1", "EMIN (4.1 V) is not below"}, LimitsCase{"-1", "4.1", "below 0 V"},
                      LimitsCase{"1", "2e7", "EMAX (20000000 V) is above 10000000 V"}));

// A CAPACITY or MASS whose text is no positive decimal number is refused
// where a study would use it, instead of 1C quietly coming from IRAT or the
// figures per kilogram quietly going.
struct ExtraNumberCase
{
    const char* key;
    const char* text;
    bool usable;
};

class ExtraNumber : public ::testing::TestWithParam<ExtraNumberCase>
{
};

TEST_P(ExtraNumber, ThatCannotBeReadIsRefusedForAStudy)
{
    const ExtraNumberCase& c = GetParam();
    CTestDir dir;
    // EMIN=3 and EMAX=4 are fine, so the refusal can come only from the extra key the case adds.
    WriteFile(dir / "models.md", std::string("[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=Cell\nIRAT=1\nEMIN=3\n"
                                             "EMAX=4\n") + c.key + "=" + c.text + "\n");
    const CModelCatalog catalog(dir / "models.md");
    const std::string refusal = catalog.GetAt(0)->StudyRefusal();
    EXPECT_EQ(catalog.GetAt(0)->VoltageLimitsRefusal(), "");
    if (c.usable) {
        EXPECT_EQ(refusal, "");
        return;
    }
    // The unit in the message follows the key: ampere-hours for CAPACITY and kilograms for MASS.
    // The key's text is quoted exactly as it was written.
    const bool capacity = std::string(c.key) == "CAPACITY";
    EXPECT_NE(refusal.find(std::string("The model \"Cell\" has ") + c.key + "=" + c.text
                           + ", which is not a positive number of " + (capacity ? "ampere-hours" : "kilograms")),
              std::string::npos)
        << refusal;
}

// "2.5" and "0.0165" are usable. The hex form "0x1p-1", the word "two" and "16 g" are refused.
INSTANTIATE_TEST_SUITE_P(Texts, ExtraNumber,
                         ::testing::Values(ExtraNumberCase{"CAPACITY", "2.5", true},
                                           ExtraNumberCase{"CAPACITY", "0x1p-1", false},
                                           ExtraNumberCase{"CAPACITY", "two", false}, ExtraNumberCase{"MASS", "0.0165", true},
                                           ExtraNumberCase{"MASS", "16 g", false}));

} // namespace
