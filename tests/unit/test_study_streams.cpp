// A study's points on their way to its files in bounded memory: the lines
// read and written a block at a time, the bounded copy a window draws, the
// scratch files that keep the runs' curves, the merge of shard files and
// the plots drawn from tables of any length; and the study's files, put in
// place together or not at all.
#include "BufferedWriter.h"
#include "LineReader.h"
#include "RunCurveCopy.h"
#include "RunCurveStore.h"
#include "StudyFileSet.h"
#include "StudyFiles.h"
#include "StudyPlot.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace battsim;

namespace {

// An open file, closed with the object.
class COpenFile final
{
public:
    explicit COpenFile(const std::string& path, int flags = O_RDONLY)
        : m_fd(::open(path.c_str(), flags | O_CLOEXEC, 0644))
    {
    }
    ~COpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    COpenFile(const COpenFile&) = delete;
    COpenFile& operator=(const COpenFile&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

int ScratchFile(std::string* error)
{
    char name[] = "/tmp/battsim-curves-XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) {
        *error = std::strerror(errno);
        return -1;
    }
    ::unlink(name);
    return fd;
}

RunSeries Series(std::vector<double> time, std::vector<double> voltage, std::vector<double> current)
{
    RunSeries series;
    series.time = std::move(time);
    series.voltage = std::move(voltage);
    series.current = std::move(current);
    return series;
}

// A discharge of `count` points a second apart with a wobble on top.
RunSeries Discharge(std::size_t count, double phase = 0.0)
{
    RunSeries series;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i);
        series.time.push_back(t);
        series.voltage.push_back(4.1 - 1.0 * t / static_cast<double>(count) + 0.02 * std::sin(0.37 * t + phase));
        series.current.push_back(0.85 + 0.001 * std::cos(0.11 * t));
    }
    return series;
}

RunSeries Slice(const RunSeries& series, std::size_t from, std::size_t to)
{
    to = std::min(to, series.Size());
    return Series({series.time.begin() + from, series.time.begin() + to},
                  {series.voltage.begin() + from, series.voltage.begin() + to},
                  {series.current.begin() + from, series.current.begin() + to});
}

} // namespace

// ---------------------------------------------------------------- lines

struct LineCase
{
    const char* name;
    std::string text;
    std::uint64_t from;
    std::uint64_t to;
    std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class LineReaderTest : public ::testing::TestWithParam<LineCase> {};

// Whatever the block size, the lines are those of the text, a last one
// without its line end included, and each says where it starts.
TEST_P(LineReaderTest, GivesTheLinesOfTheTextOrOfAPartOfIt)
{
    const LineCase& c = GetParam();
    CTestDir dir;
    WriteFile(dir / "text", c.text);
    const COpenFile file(dir / "text");
    for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{1} << 20}) {
        CLineReader reader(file.Fd(), c.from, c.to, block);
        std::vector<std::string> lines;
        std::string_view line;
        while (reader.Next(&line)) {
            lines.emplace_back(line);
            EXPECT_EQ(c.text.substr(reader.LineStart(), line.size()), line) << "block " << block;
        }
        EXPECT_FALSE(reader.Failed());
        EXPECT_EQ(lines, c.lines) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LineReaderTest,
    ::testing::Values(LineCase{"Whole", "run\n0,1\n\n1,2\n", 0, UINT64_MAX, {"run", "0,1", "", "1,2"}},
                      LineCase{"LastLineWithoutItsEnd", "a\nbc", 0, UINT64_MAX, {"a", "bc"}},
                      LineCase{"Empty", "", 0, UINT64_MAX, {}},
                      LineCase{"APart", "head\n0,1\n0,2\n1,3\n", 5, 13, {"0,1", "0,2"}},
                      LineCase{"APartEndingInsideALine", "abc\ndef\n", 0, 6, {"abc", "de"}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(BufferedWriterTest, WritesEverythingInBlocksAndKeepsTheFirstFailure)
{
    CTestDir dir;
    {
        const COpenFile file(dir / "out", O_RDWR | O_CREAT);
        CBufferedWriter out(file.Fd(), 0, 3);
        for (const char* piece : {"ab", "cdefg", "", "h"})
            out.Append(piece);
        EXPECT_EQ(out.End(), 8u);
        EXPECT_TRUE(out.Flush());
    }
    EXPECT_EQ(ReadFile(dir / "out"), "abcdefgh");

    // A descriptor open for reading only: the write fails and stays failed.
    const COpenFile readOnly(dir / "out");
    CBufferedWriter out(readOnly.Fd(), 0, 4);
    out.Append("0123456789");
    EXPECT_TRUE(out.Failed());
    EXPECT_EQ(out.ErrorNumber(), EBADF);
    out.Append("more");
    EXPECT_FALSE(out.Flush());
    EXPECT_EQ(ReadFile(dir / "out"), "abcdefgh");
}

// ---------------------------------------------------------- curve copy

class RunCurveCopyTest : public ::testing::TestWithParam<std::size_t> {};

// Fed in pieces of any size, the copy hands each kept point over once, in
// the run's order, each one of the run's points with its own time, voltage
// and current; a bucket's lowest and highest voltage are those of the run
// in that bucket (a voltage that is not a number does not hide them); and
// however many points come, the copy stays within four per bucket.
TEST_P(RunCurveCopyTest, KeepsEachBucketsExtremesAndHandsEachPointOverOnce)
{
    const double span = 20000.0;
    const std::size_t buckets = 50;
    RunSeries run = Discharge(20000);
    run.voltage[1234] = std::nan("");
    run.voltage[5000] = 5.0; // a spike
    run.voltage[5001] = 1.0; // and a dip, in one bucket
    CRunCurveCopy copy(span, buckets);
    RunSeries kept;
    const std::size_t piece = GetParam();
    for (std::size_t from = 0; from < run.Size(); from += piece) {
        copy.Add(Slice(run, from, from + piece));
        copy.TakeNew(&kept);
    }
    copy.TakeNew(&kept, true);
    EXPECT_EQ(copy.Count(), run.Size());
    ASSERT_LE(kept.Size(), 4 * buckets);
    EXPECT_TRUE(std::is_sorted(kept.time.begin(), kept.time.end()));
    EXPECT_EQ(std::adjacent_find(kept.time.begin(), kept.time.end()), kept.time.end()) << "a point handed over twice";
    EXPECT_EQ(kept.time.front(), run.time.front());
    EXPECT_EQ(kept.time.back(), run.time.back());
    for (std::size_t k = 0; k < kept.Size(); ++k) {
        const auto i = static_cast<std::size_t>(kept.time[k]);
        EXPECT_EQ(kept.current[k], run.current[i]) << k;
        if (!std::isnan(run.voltage[i])) {
            EXPECT_EQ(kept.voltage[k], run.voltage[i]) << k;
        }
    }
    const double width = span / static_cast<double>(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        double low = INFINITY, high = -INFINITY, keptLow = INFINITY, keptHigh = -INFINITY;
        for (std::size_t i = 0; i < run.Size(); ++i) {
            if (static_cast<std::size_t>(run.time[i] / width) == b && !std::isnan(run.voltage[i])) {
                low = std::min(low, run.voltage[i]);
                high = std::max(high, run.voltage[i]);
            }
        }
        for (std::size_t k = 0; k < kept.Size(); ++k) {
            if (static_cast<std::size_t>(kept.time[k] / width) == b && !std::isnan(kept.voltage[k])) {
                keptLow = std::min(keptLow, kept.voltage[k]);
                keptHigh = std::max(keptHigh, kept.voltage[k]);
            }
        }
        EXPECT_EQ(keptLow, low) << "bucket " << b;
        EXPECT_EQ(keptHigh, high) << "bucket " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Pieces, RunCurveCopyTest, ::testing::Values(1, 999, 20000));

// The charge delivered up to each kept point comes from every point of the
// run, not from the kept ones: a current that takes turns at 4 A and 0 A
// each second is 2 A on average, so that half an hour delivers 1 Ah, while
// the kept points alone (all of a bucket's extremes may fall on one of the
// two currents) would give another figure. A point whose current is not a
// number adds nothing and the charge goes on from the one before.
TEST(RunCurveCopyCharge, IsIntegratedOverEveryPointOfTheRun)
{
    RunSeries run;
    for (int i = 0; i <= 1800; ++i) {
        run.time.push_back(i);
        run.voltage.push_back(4.0 - 0.0005 * i + (i % 2 == 0 ? 0.01 : -0.01));
        run.current.push_back(i % 2 == 0 ? 4.0 : 0.0);
    }
    CRunCurveCopy copy(1800.0, 16);
    RunSeries kept;
    for (std::size_t from = 0; from < run.Size(); from += 250) {
        copy.Add(Slice(run, from, from + 250));
        copy.TakeNew(&kept);
    }
    copy.TakeNew(&kept, true);
    ASSERT_EQ(kept.deliveredAh.size(), kept.Size());
    ASSERT_LT(kept.Size(), run.Size() / 4);
    for (std::size_t k = 0; k < kept.Size(); ++k)
        EXPECT_NEAR(kept.deliveredAh[k], 2.0 * kept.time[k] / 3600.0, 1e-9) << "at " << kept.time[k] << " s";
    EXPECT_NEAR(kept.deliveredAh.back(), 1.0, 1e-12);

    CRunCurveCopy gap(10.0, 10);
    gap.Add(Series({0, 1, 2, 3}, {4, 4, 4, 4}, {2.0, std::nan(""), 2.0, 2.0}));
    RunSeries held;
    gap.TakeNew(&held, true);
    ASSERT_EQ(held.deliveredAh.size(), 4u);
    EXPECT_DOUBLE_EQ(held.deliveredAh[1], 0.0);
    EXPECT_DOUBLE_EQ(held.deliveredAh[2], 2.0 * 2.0 / 3600.0);
    EXPECT_DOUBLE_EQ(held.deliveredAh[3], 2.0 * 3.0 / 3600.0);
}

// ---------------------------------------------------------- curve store

// Three runs on two workers: run 2 takes the file run 0 had once run 0
// has ended; run 1 ends without its curve. Each run's lines come back as
// curves.csv holds them, a dropped run's not at all, and two files served.
TEST(RunCurveStoreTest, KeepsEachRunsLinesInOnePieceOfAFewFiles)
{
    int made = 0;
    CRunCurveStore store(3, [&made](std::string* error) {
        ++made;
        return ScratchFile(error);
    });
    const RunSeries runs[3] = {Discharge(5000, 0.0), Discharge(3000, 1.0), Discharge(4000, 2.0)};
    store.Begin(0);
    store.Begin(1);
    for (std::size_t from = 0; from < 5000; from += 700) {
        store.Add(0, Slice(runs[0], from, from + 700));
        if (from < runs[1].Size())
            store.Add(1, Slice(runs[1], from, from + 700));
    }
    store.End(0, true);
    store.Begin(2);
    store.Add(2, runs[2]);
    store.End(1, false);
    store.End(2, true);
    EXPECT_EQ(made, 2);

    CTestDir dir;
    const COpenFile file(dir / "copy", O_RDWR | O_CREAT);
    CBufferedWriter out(file.Fd());
    std::string error;
    for (const std::size_t run : {2, 1, 0})
        ASSERT_TRUE(store.CopyTo(run, &out, &error)) << error;
    ASSERT_TRUE(out.Flush());
    EXPECT_EQ(ReadFile(dir / "copy"), CurveLines(2, runs[2]) + CurveLines(0, runs[0]));
}

TEST(RunCurveStoreTest, ARunWhosePointsCouldNotBeKeptSaysSoWhenCopied)
{
    CRunCurveStore store(2, [](std::string* error) {
        *error = "No space left on device";
        return -1;
    });
    store.Begin(0);
    store.Add(0, Discharge(10));
    store.End(0, true);
    store.Begin(1);
    store.End(1, false); // ended without a curve: nothing was to be kept
    CTestDir dir;
    const COpenFile file(dir / "copy", O_RDWR | O_CREAT);
    CBufferedWriter out(file.Fd());
    std::string error;
    EXPECT_TRUE(store.CopyTo(1, &out, &error)) << error;
    EXPECT_FALSE(store.CopyTo(0, &out, &error));
    EXPECT_EQ(error, "the points of run 0 could not be kept on disk: No space left on device");
}

// ------------------------------------------------------------ file set

namespace {

// An earlier study's files in `folder`.
const std::map<std::string, std::string> kOldSet = {
    {"summary.csv", std::string(kSummaryHeader) + "\n0,energy,1,0.2,1,2,0.4,1.6,3.9,cutoff\n"},
    {"curves.csv", std::string(kCurvesHeader) + "\n0,0,4.1,0.2\n0,7200,3,0.2\n"},
    {"plot.svg", "<svg>an earlier study's curves</svg>\n"},
    {"derived.svg", "<svg>an earlier study's energy</svg>\n"},
};

void WriteOldSet(const std::string& folder)
{
    for (const auto& [name, bytes] : kOldSet)
        WriteFile(folder + "/" + name, bytes);
}

void ExpectOldSet(const std::string& folder, const std::vector<std::string>& also = {})
{
    for (const auto& [name, bytes] : kOldSet)
        EXPECT_EQ(ReadFile(folder + "/" + name), bytes) << name;
    std::vector<std::string> names;
    for (const auto& entry : kOldSet)
        names.push_back(entry.first);
    names.insert(names.end(), also.begin(), also.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(FolderEntries(folder), names) << "a new file was left behind";
}

// A study of two runs of `points` points each, its curves kept on disk.
class CTwoRuns
{
public:
    explicit CTwoRuns(std::size_t points)
        : m_store(2, ScratchFile)
    {
        for (std::size_t run = 0; run < 2; ++run) {
            m_runs[run] = Discharge(points, static_cast<double>(run));
            m_store.Begin(run);
            m_store.Add(run, m_runs[run]);
            m_store.End(run, true);
            m_rows.runs.push_back(run);
            m_rows.summaryLines.push_back(std::to_string(run) + ",energy,1,0.85,3,1,0.8,3,3.7,cutoff");
        }
    }
    const CRunCurveStore& Store() const { return m_store; }
    const StudyRows& Rows() const { return m_rows; }
    const RunSeries& Run(std::size_t run) const { return m_runs[run]; }
    std::string Curves() const
    {
        return std::string(kCurvesHeader) + "\n" + CurveLines(0, m_runs[0]) + CurveLines(1, m_runs[1]);
    }

private:
    RunSeries m_runs[2];
    CRunCurveStore m_store;
    StudyRows m_rows;
};

} // namespace

TEST(StudyFileSetTest, CommitPutsTheWholeSetInPlaceAndRemovesWhatItNoLongerHas)
{
    CTestDir dir;
    WriteOldSet(dir.Path());
    ::chmod((dir / "summary.csv").c_str(), 0640);
    // A link in a table's place is replaced, its target left alone.
    WriteFile(dir / "elsewhere.csv", "a colleague's file\n");
    ::unlink((dir / "curves.csv").c_str());
    ASSERT_EQ(::symlink("elsewhere.csv", (dir / "curves.csv").c_str()), 0);
    const CTwoRuns study(50);
    CStudyFileSet files;
    std::string error;
    ASSERT_TRUE(files.Open(dir.Path(), CStudyFileSet::Folder::Existing, &error)) << error;
    ASSERT_TRUE(AddStudyTables(files, "summary.csv", "curves.csv", study.Rows(), study.Store(), &error)) << error;
    ASSERT_TRUE(files.AddWhole("plot.svg", "<svg>new</svg>\n", &error)) << error;
    files.Remove("derived.svg");
    // Nothing is in place before the commit.
    EXPECT_EQ(ReadFile(dir / "plot.svg"), kOldSet.at("plot.svg"));
    ASSERT_TRUE(files.Commit(&error)) << error;

    EXPECT_EQ(ReadFile(dir / "curves.csv"), study.Curves());
    EXPECT_EQ(ReadFile(dir / "elsewhere.csv"), "a colleague's file\n");
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "curves.csv").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    ASSERT_EQ(::stat((dir / "summary.csv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(dir / "plot.svg"), "<svg>new</svg>\n");
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"curves.csv", "elsewhere.csv", "plot.svg", "summary.csv"}));
}

// A study that compares entries names each row's entry in a last column of
// both tables, the curves' lines as long as they are (more than one read
// block); a study of one entry keeps its columns exactly.
TEST(StudyFileSetTest, TheModelColumnComesLastAndOnlyWhenComparing)
{
    const CTwoRuns study(40000);
    const auto withModel = [](const std::string& lines, const std::string& field) {
        std::string text;
        std::size_t from = 0;
        for (std::size_t end = lines.find('\n'); end != std::string::npos; end = lines.find('\n', from)) {
            text += lines.substr(from, end - from) + field + "\n";
            from = end + 1;
        }
        return text;
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> models;
        std::string summary;
        std::string curves;
    };
    const std::string single = "0,energy,1,0.85,3,1,0.8,3,3.7,cutoff\n1,energy,1,0.85,3,1,0.8,3,3.7,cutoff\n";
    const Case cases[] = {
        {"one entry", {}, std::string(kSummaryHeader) + "\n" + single, study.Curves()},
        {"two entries",
         {"Li-ion 850 mAh", "NiMH, \"D\" cell"},
         std::string(kSummaryHeader) + ",model\n0,energy,1,0.85,3,1,0.8,3,3.7,cutoff,Li-ion 850 mAh\n"
             + "1,energy,1,0.85,3,1,0.8,3,3.7,cutoff,\"NiMH, \"\"D\"\" cell\"\n",
         std::string(kCurvesHeader) + ",model\n" + withModel(CurveLines(0, study.Run(0)), ",Li-ion 850 mAh")
             + withModel(CurveLines(1, study.Run(1)), ",\"NiMH, \"\"D\"\" cell\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StudyRows rows = study.Rows();
        rows.models = c.models;
        CTestDir dir;
        std::string error;
        ASSERT_TRUE(WriteStudyFiles(dir.Path(), "summary.csv", "curves.csv", rows, study.Store(), &error)) << error;
        EXPECT_EQ(ReadFile(dir / "summary.csv"), c.summary);
        const std::string curves = ReadFile(dir / "curves.csv");
        ASSERT_GT(curves.size(), std::size_t{2} << 20);
        EXPECT_TRUE(curves == c.curves) << "curves.csv differs";
    }
}

TEST(StudyFileSetTest, WithoutACommitNothingChangesAndNothingIsLeftBehind)
{
    CTestDir dir;
    WriteOldSet(dir.Path());
    const CTwoRuns study(50);
    {
        CStudyFileSet files;
        std::string error;
        ASSERT_TRUE(files.Open(dir.Path(), CStudyFileSet::Folder::Existing, &error)) << error;
        ASSERT_TRUE(AddStudyTables(files, "summary.csv", "curves.csv", study.Rows(), study.Store(), &error)) << error;
        files.Remove("plot.svg");
        const int scratch = files.MakeScratchFile(&error);
        ASSERT_GE(scratch, 0) << error;
        ::close(scratch);
    }
    ExpectOldSet(dir.Path());
}

namespace {

// Runs `write` in a child process whose files may not grow beyond `bytes`
// (as on a nearly full disk); its error (empty when it went) comes back.
std::string WriteWithFileLimit(rlim_t bytes, const std::function<bool(std::string*)>& write)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
        std::string error;
        const bool ok = write(&error);
        const std::string said = ok ? std::string() : error.empty() ? std::string("failed without a reason") : error;
        if (::write(channel[1], said.data(), said.size()) < 0) {
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

} // namespace

// A full disk while the new set is written: the summary goes, the curves
// do not fit. The old set is left as it was, byte for byte, and no new
// file is left beside it.
TEST(StudyFileSetTest, ASecondWriteThatFailsLeavesTheOldSetAsItWas)
{
    CTestDir dir;
    WriteOldSet(dir.Path());
    const CTwoRuns study(2000); // curves of about 70 kB
    const std::string error = WriteWithFileLimit(16384, [&](std::string* why) {
        return WriteStudyFiles(dir.Path(), "summary.csv", "curves.csv", study.Rows(), study.Store(), why);
    });
    EXPECT_NE(error.find("curves.csv could not be written: File too large"), std::string::npos) << error;
    ExpectOldSet(dir.Path());

    // With room enough, the same writes go through.
    EXPECT_EQ(WriteWithFileLimit(RLIM_INFINITY, [&](std::string* why) {
                  return WriteStudyFiles(dir.Path(), "summary.csv", "curves.csv", study.Rows(), study.Store(), why);
              }),
              "");
    EXPECT_EQ(ReadFile(dir / "curves.csv"), study.Curves());
}

// A file that cannot be put in place once the others are: those are put
// back, and the set is the old one.
TEST(StudyFileSetTest, AFileThatCannotTakeItsPlacePutsTheOthersBack)
{
    CTestDir dir;
    WriteOldSet(dir.Path());
    ::unlink((dir / "derived.svg").c_str());
    const CTwoRuns study(50);
    CStudyFileSet files;
    std::string error;
    ASSERT_TRUE(files.Open(dir.Path(), CStudyFileSet::Folder::Existing, &error)) << error;
    ASSERT_TRUE(AddStudyTables(files, "summary.csv", "curves.csv", study.Rows(), study.Store(), &error)) << error;
    ASSERT_TRUE(files.AddWhole("plot.svg", "<svg>new</svg>\n", &error)) << error;
    ASSERT_TRUE(files.AddWhole("derived.svg", "<svg>new</svg>\n", &error)) << error;
    // Meanwhile someone makes a folder of the derived plot's name.
    ASSERT_EQ(::mkdir((dir / "derived.svg").c_str(), 0755), 0);
    WriteFile(dir / "derived.svg/keep", "x");
    EXPECT_FALSE(files.Commit(&error));
    EXPECT_NE(error.find("derived.svg could not be put in place"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "summary.csv"), kOldSet.at("summary.csv"));
    EXPECT_EQ(ReadFile(dir / "curves.csv"), kOldSet.at("curves.csv"));
    EXPECT_EQ(ReadFile(dir / "plot.svg"), kOldSet.at("plot.svg"));
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"curves.csv", "derived.svg", "plot.svg", "summary.csv"}));
}

// --------------------------------------------------------------- merge

namespace {

// The shards combined as they were when every line was held: all lines of
// all shards in shard order, sorted by run (stably), each with its end.
std::string HeldMerge(const std::vector<std::string>& shardBodies)
{
    std::vector<std::string> lines;
    for (const std::string& body : shardBodies) {
        std::size_t start = 0;
        while (start < body.size()) {
            std::size_t end = body.find('\n', start);
            if (end == std::string::npos)
                end = body.size();
            if (end > start)
                lines.push_back(body.substr(start, end - start));
            start = end + 1;
        }
    }
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return std::stoull(a.substr(0, a.find(','))) < std::stoull(b.substr(0, b.find(',')));
    });
    std::string text = std::string(kCurvesHeader) + "\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A study killed while it wrote its tables left their new files beside
// them; the next study written there removes those, and only those.
TEST(StudyFileSet, TheNextStudySweepsTheNewFilesAKilledOneLeft)
{
    CTestDir dir;
    const timespec hourAgo{std::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    for (const char* left : {".summary.csv.new-Kill01", ".plot.svg.new-Kill02", ".summary.csv.old-Kept01"}) {
        WriteFile(dir / left, "half a table\n");
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / left).c_str(), times, 0), 0) << left;
    }
    CStudyFileSet files;
    std::string error;
    ASSERT_TRUE(files.Open(dir.Path(), CStudyFileSet::Folder::Existing, &error)) << error;
    ASSERT_TRUE(files.AddWhole("summary.csv", "run,value\n", &error)) << error;
    ASSERT_TRUE(files.Commit(&error)) << error;
    // plot.svg was not written: its leftover waits for the study that writes it.
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{".plot.svg.new-Kill02", ".summary.csv.old-Kept01", "summary.csv"}));
}

} // namespace

struct ShardCase
{
    const char* name;
    std::size_t runs;                     // of the study; run R is in shard R % N
    std::vector<std::string> curveBodies; // per shard, after the header
};

void PrintTo(const ShardCase& c, std::ostream* out)
{
    *out << c.name;
}

class StreamedMergeTest : public ::testing::TestWithParam<ShardCase> {};

// Streamed from the shard files, the combined curves are byte for byte
// what combining every line held at once gave.
TEST_P(StreamedMergeTest, GivesTheCurvesTheHeldMergeGave)
{
    const ShardCase& c = GetParam();
    CTestDir dir;
    const std::size_t count = c.curveBodies.size();
    ShardPlan plan{"0123456789abcdef", "energy", {}, 5.0, 1.0, 3.0};
    for (std::size_t run = 0; run < c.runs; ++run)
        plan.values.push_back(static_cast<double>(run + 1));
    std::string error;
    for (std::size_t shard = 0; shard < count; ++shard) {
        ASSERT_TRUE(WriteShardPlan(dir.Path(), shard, count, plan, &error)) << error;
        std::string summary = std::string(kSummaryHeader) + "\n";
        for (std::size_t run = shard; run < c.runs; run += count)
            summary += std::to_string(run) + ",energy," + std::to_string(run + 1) + ",1,1,1,1,1,1,cutoff\n";
        WriteFile(dir / SummaryFileName(shard, count, true), summary);
        WriteFile(dir / CurvesFileName(shard, count, true), std::string(kCurvesHeader) + "\n" + c.curveBodies[shard]);
    }
    // The shards are checked first; then the curves are copied from them.
    MergedStudy merged;
    ASSERT_TRUE(CollectStudyShards(dir.Path(), &merged, &error)) << error;
    CStudyFileSet files;
    ASSERT_TRUE(files.Open(dir.Path(), CStudyFileSet::Folder::Existing, &error)) << error;
    ASSERT_TRUE(AddMergedStudy(files, merged, &error)) << error;
    ASSERT_TRUE(files.Commit(&error)) << error;
    EXPECT_FALSE(merged.anyFailed);
    EXPECT_EQ(ReadFile(dir / "curves.csv"), HeldMerge(c.curveBodies));
}

INSTANTIATE_TEST_SUITE_P(
    Shards, StreamedMergeTest,
    ::testing::Values(
        ShardCase{"AsAStudyWritesThem", 3, {"0,0,4,1\n0,1,3.9,1\n2,0,4,1\n2,1,3.8,1\n", "1,0,4,1\n1,1,3.7,1\n"}},
        // Runs' lines in two places of a shard, in no order.
        ShardCase{"ARunInPieces", 4, {"2,0,4,1\n0,0,4,1\n2,1,3.9,1\n0,5,3,2\n", "3,0,4,1\n1,1,3.9,1\n3,1,3.8,1\n"}},
        ShardCase{"EmptyLinesAndNoLastLineEnd", 2, {"\n0,0,4,1\n\n\n0,1,3.9,1", "1,0,4,1\r\n\n1,1,3.9,1\n"}},
        ShardCase{"AShardWithoutPoints", 2, {"", "1,0,4,1\n"}}),
    [](const ::testing::TestParamInfo<ShardCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- plots

// Drawn from tables read twice, the overlay of runs far longer than a plot
// line keeps is the picture of every point held at once.
TEST(StreamedPlotTest, LongCurvesDrawAsEveryPointHeldDrew)
{
    CTestDir dir;
    const RunSeries runs[3] = {Discharge(9001, 0.0), Discharge(2000, 1.0), Discharge(4321, 2.0)};
    std::string curves = std::string(kCurvesHeader) + "\n";
    for (std::size_t run = 0; run < 3; ++run)
        curves += CurveLines(run, runs[run]);
    WriteFile(dir / "curves.csv", curves);
    WriteFile(dir / "summary.csv", std::string(kSummaryHeader) + "\n0,energy,1,0.85,3,1,0.8,3,3.7,cutoff\n"
                                        "1,energy,2,0.85,3,1,0.8,3,3.7,duration\n2,energy,3,0.85,3,1,0.8,3,3.7,cutoff\n");
    const COpenFile summaryFile(dir / "summary.csv");
    const COpenFile curvesFile(dir / "curves.csv");
    StudyPlots plots;
    std::string error;
    ASSERT_TRUE(DrawStudyPlots({dir / "summary.csv", summaryFile.Fd()}, {dir / "curves.csv", curvesFile.Fd()}, {},
                               &plots, &error))
        << error;

    // Every point held, as the lines were drawn before (read back from the
    // text, with its ten digits).
    std::vector<PlotLine> held;
    const char* labels[3] = {"run 0: 1 W", "run 1: 2 W", "run 2: 3 W"};
    for (std::size_t run = 0; run < 3; ++run) {
        PlotLine line;
        line.label = labels[run];
        for (std::size_t i = 0; i < runs[run].Size(); ++i) {
            line.x.push_back(std::strtod(StudyNumber(runs[run].time[i]).c_str(), nullptr) / 3600.0);
            line.y.push_back(std::strtod(StudyNumber(runs[run].voltage[i]).c_str(), nullptr));
        }
        held.push_back(line);
    }
    const PlotAxes axes{"Battery voltage (energy)", "Time, h", "Voltage, V", false, false, "No run wrote a point"};
    EXPECT_EQ(plots.plot, PlotSvg(axes, held));
    EXPECT_NE(plots.derived.find("Energy against power"), std::string::npos);
}
