// Reading a run while the simulator works: the progress lines of its
// standard error and the raw file it writes point by point, both from
// captures that ngspice itself wrote (tests/fixtures/live/record.sh), fed in
// pieces cut anywhere as they arrive from a pipe or a growing file.
#include "ChildProcess.h"
#include "LiveCurve.h"
#include "LiveRun.h"
#include "NetlistWriter.h"
#include "RunNetlist.h"
#include "RawFile.h"
#include "SimulatorProgress.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

using namespace battsim;

namespace {

std::string Fixture(const std::string& name)
{
    return ReadFile(std::string(BATTSIM_FIXTURES_DIR) + "/live/" + name);
}

// The simulated times of a capture, read without the parser: every
// "Reference value :" and the number after it.
std::vector<double> TimesInCapture(const std::string& text)
{
    // Compiled once for all calls; the group takes signs, digits, a point and exponent letters, so
    // " Reference value :  1.83998e+03" gives 1839.98 without going through CSimulatorProgress,
    // which makes it the independent expectation the parser is checked against.
    static const std::regex line("Reference value :\\s+([-+0-9.eE]+)");
    std::vector<double> times;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        times.push_back(std::stod((*it)[1].str()));
    return times;
}

// What the parser reports while the capture arrives in the given pieces.
std::vector<double> ParsedTimes(const std::string& text, const std::vector<std::size_t>& cuts)
{
    CSimulatorProgress progress;
    std::vector<double> times;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(text.size());
    for (const std::size_t to : ends) {
        if (progress.Feed(std::string_view(text).substr(from, to - from)))
            times.push_back(*progress.SimulatedSeconds());
        from = to;
    }
    // Finish reports a last line that never got its carriage return, such as a capture ending
    // mid-line.
    if (progress.Finish())
        times.push_back(*progress.SimulatedSeconds());
    return times;
}

// Parameterised by the file name of a captured standard error under the live fixtures.
class ProgressCapture : public ::testing::TestWithParam<const char*>
{
};

TEST_P(ProgressCapture, EveryLineIsReadWhereverTheStreamIsCut)
{
    const std::string text = Fixture(GetParam());
    const std::vector<double> expected = TimesInCapture(text);
    // With fewer than three lines the cut and piece loops below would not show lines being kept
    // apart from their neighbours.
    ASSERT_GE(expected.size(), 3u) << "the capture holds too few progress lines to test with";
    // Cut once at every byte: a cut inside a line must not lose or garble it.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // A fresh parser for each cut, so no partial line is left over from the previous cut. The
        // `<=` bound also covers the empty first piece and the empty second piece.
        CSimulatorProgress progress;
        progress.Feed(std::string_view(text).substr(0, cut));
        progress.Feed(std::string_view(text).substr(cut));
        progress.Finish();
        // Wherever the single cut falls, the latest reported time must be the capture's last one;
        // the optional is compared with the plain double.
        ASSERT_EQ(progress.SimulatedSeconds(), expected.back()) << "cut at " << cut;
    }
    // In pieces shorter than a line each line is reported once, in order,
    // as its carriage return arrives; longer pieces report the latest of
    // their lines.
    for (const std::size_t piece : {1u, 3u, 7u, 40u, 4096u}) {
        std::vector<std::size_t> cuts;
        // Cuts fall at every multiple of the piece size below the text's size. A 4096-byte piece
        // gives one whole piece if the capture is shorter than that.
        for (std::size_t at = piece; at < text.size(); at += piece)
            cuts.push_back(at);
        const std::vector<double> times = ParsedTimes(text, cuts);
        // The split at 30 bytes takes every progress line in these captures to be longer than the
        // 1-, 3- and 7-byte pieces, so none of those pieces can finish two lines at once and the
        // list must match exactly.
        if (piece < 30) {
            EXPECT_EQ(times, expected) << "pieces of " << piece;
        } else {
            ASSERT_FALSE(times.empty());
            EXPECT_EQ(times.back(), expected.back()) << "pieces of " << piece;
            // std::includes needs both ranges in ascending order, which the captures' growing
            // simulated times give; it checks that longer pieces report only a subset of the real
            // times and invent none.
            EXPECT_TRUE(std::includes(expected.begin(), expected.end(), times.begin(), times.end()))
                << "pieces of " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Captures, ProgressCapture,
                         ::testing::Values("basic-constant-current.stderr", "engine-run.stderr"),
                         [](const auto& info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so the file name is mapped to a fixed name by the part
                             // before its first dot.
                             std::string name = info.param;
                             return name.substr(0, name.find('.')) == "engine-run" ? std::string("EngineRun")
                                                                                  : std::string("BasicAnalysis");
                         });

// One input line and what ParseProgressLine should give for it; nullopt means the line is not a
// progress line.
struct LineCase
{
    const char* line;
    std::optional<double> seconds;
};

class ProgressLine : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(ProgressLine, IsReadOnlyWhenItIsAProgressLine)
{
    EXPECT_EQ(ParseProgressLine(GetParam().line), GetParam().seconds) << GetParam().line;
}

// Accepted forms allow spaces or none around the colon, a leading tab and trailing blanks. Refused
// forms are a missing or non-numeric value, text after the number, words before "Reference", "="
// in place of ":", nan, and an empty line.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressLine,
    ::testing::Values(LineCase{" Reference value :  1.83998e+03", 1839.98}, LineCase{"Reference value : 3", 3.0},
                      LineCase{"Reference value:2.5e1", 25.0}, LineCase{"\tReference value :  0.00000e+00  ", 0.0},
                      LineCase{" Reference value :  ", std::nullopt}, LineCase{" Reference value :  abc", std::nullopt},
                      LineCase{" Reference value :  1.0e+02 s", std::nullopt},
                      LineCase{"Note: Reference value : 1", std::nullopt},
                      LineCase{" Reference value =  1.0", std::nullopt}, LineCase{" Reference value :  nan", std::nullopt},
                      LineCase{"", std::nullopt}));

TEST(SimulatorProgress, OtherWordsAndOverlongLinesAreLeftAside)
{
    CSimulatorProgress progress;
    std::vector<double> times;
    // Appended after the 2 s line's carriage return, these 5000 bytes start a line that the next
    // piece's 9 s text completes, so that whole line is too long to be taken as progress.
    const std::string junk(5000, 'x');
    // The first and fourth pieces put a newline-ended message before a progress line; the fourth
    // piece's 2 s line repeats the latest time, and the expected list below holds 2.0 only once.
    for (const std::string& piece : {std::string("Warning: singular matrix\n Reference value :  1.0e+00\r"),
                                    " Reference value :  2.0e+00\r" + junk,
                                    std::string(" Reference value :  9.0e+00\r"),
                                    std::string("Error: timestep too small\n Reference value :  2.0e+00\r"),
                                    std::string(" Reference value :  3.5e+00")}) {
        if (progress.Feed(piece))
            times.push_back(*progress.SimulatedSeconds());
    }
    // The 9 s line was the tail of a 5000-byte line: not a progress line.
    EXPECT_EQ(times, (std::vector<double>{1.0, 2.0}));
    // The 3.5 s line has no carriage return, so only Finish reports it.
    EXPECT_TRUE(progress.Finish());
    EXPECT_EQ(progress.SimulatedSeconds(), 3.5);
}

struct EstimateCase
{
    // Simulated seconds so far, the simulated end and the elapsed wall-clock seconds; after these
    // come the expected percent, seconds left and text.
    double simulated, end, elapsed;
    double percent;
    std::optional<double> left;
    const char* text;
};

class ProgressEstimateTest : public ::testing::TestWithParam<EstimateCase>
{
};

TEST_P(ProgressEstimateTest, PercentAndTimeLeftFollowThePaceSoFar)
{
    const EstimateCase& c = GetParam();
    const ProgressEstimate estimate = EstimateProgress(c.simulated, c.end, c.elapsed);
    EXPECT_NEAR(estimate.percent, c.percent, 1e-9);
    ASSERT_EQ(estimate.secondsLeft.has_value(), c.left.has_value());
    if (c.left) {
        EXPECT_NEAR(*estimate.secondsLeft, *c.left, 1e-9);
    }
    EXPECT_EQ(ProgressText(estimate), c.text);
}

// The time left follows the pace so far. 900 of 3600 simulated seconds in 10 s is 25 % at 90
// simulated seconds per second, and 2700 / 90 = 30 s. 360 of 3600 in 600 s gives 3240 / 0.6 = 5400
// s, shown as "1 h 30 min". 3599.9 gives 99.997 %, shown as "99 %" and not rounded up. With
// nothing simulated, or an end of 0, no time left is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressEstimateTest,
    ::testing::Values(EstimateCase{0.0, 3600.0, 5.0, 0.0, std::nullopt, "0 %"},
                      EstimateCase{900.0, 3600.0, 10.0, 25.0, 30.0, "25 %, about 30 s left"},
                      EstimateCase{1800.0, 3600.0, 300.0, 50.0, 300.0, "50 %, about 5 min left"},
                      EstimateCase{360.0, 3600.0, 600.0, 10.0, 5400.0, "10 %, about 1 h 30 min left"},
                      EstimateCase{3599.9, 3600.0, 100.0, 100.0 * 3599.9 / 3600.0, 100.0 * 0.1 / 3599.9,
                                   "99 %, almost done"},
                      // The simulator may pass the end by a step: never over 100 %.
                      EstimateCase{3700.0, 3600.0, 100.0, 100.0, 0.0, "100 %, almost done"},
                      EstimateCase{10.0, 0.0, 1.0, 0.0, std::nullopt, "0 %"}));

// ---------------------------------------------------------------- raw files

struct RawFixture
{
    // Name of the raw capture under the live fixtures, and whether its data section is binary or
    // ASCII.
    const char* name;
    bool binary;
};

class RawFileTest : public ::testing::TestWithParam<RawFixture>
{
protected:
    // Each test works on the whole fixture read once here.
    void SetUp() override { m_text = Fixture(GetParam().name); }

    // The announced count from the header, read without the reader.
    std::size_t Announced() const
    {
        std::smatch match;
        const std::string head = m_text.substr(0, 400);
        // Only the first 400 bytes are searched, where the header's point count is expected.
        // EXPECT is used because a fatal gtest assertion cannot be placed in a function that
        // returns a value.
        EXPECT_TRUE(std::regex_search(head, match, std::regex("No\\. Points: (\\d+)")));
        return std::stoul(match[1].str());
    }

    // How many complete points the first `length` bytes hold, worked out
    // from the layout: binary points of 6 doubles after "Binary:\n"; ASCII
    // points of 6 lines after "Values:\n".
    std::size_t CompletePointsIn(std::size_t length) const
    {
        // The data starts right after the mark. For a binary file, 100 bytes past it hold two
        // 48-byte points (six 8-byte doubles each). For an ASCII file, 13 newlines past it hold
        // two six-line points.
        const std::string mark = GetParam().binary ? "Binary:\n" : "Values:\n";
        const std::size_t data = m_text.find(mark) + mark.size();
        if (length < data)
            return 0;
        if (GetParam().binary)
            return std::min(Announced(), (length - data) / (6 * sizeof(double)));
        std::size_t lines = 0;
        for (std::size_t at = data; at < length; ++at)
            lines += m_text[at] == '\n';
        // Capping at the announced count keeps bytes after the last point, such as another plot,
        // from counting as points.
        return std::min(Announced(), lines / 6);
    }

    // The whole fixture, raw bytes included, as loaded in SetUp.
    std::string m_text;
};

// Every value of the divider on a ramp is known: v(in) is the time, v(out)
// three quarters of it, i(vs) v(out)/3k and i(v1) its negative.
void ExpectDividerPoints(const RawColumns& points, std::size_t count)
{
    ASSERT_EQ(points.names, (std::vector<std::string>{"time", "v(in)", "v(out)", "v(x)", "i(vs)", "i(v1)"}));
    ASSERT_EQ(points.Size(), count);
    for (const auto& column : points.columns)
        ASSERT_EQ(column.size(), count);
    for (std::size_t p = 0; p < count; ++p) {
        const double t = points.columns[0][p];
        if (p > 0) {
            ASSERT_GT(t, points.columns[0][p - 1]) << "point " << p;
        }
        ASSERT_NEAR(points.columns[1][p], t, 1e-9) << "point " << p;
        ASSERT_NEAR(points.columns[2][p], 0.75 * t, 1e-9) << "point " << p;
        ASSERT_NEAR(points.columns[3][p], 0.75 * t, 1e-9) << "point " << p;
        ASSERT_NEAR(points.columns[4][p], 0.75 * t / 3000.0, 1e-12) << "point " << p;
        ASSERT_NEAR(points.columns[5][p], -t / 4000.0, 1e-12) << "point " << p;
    }
}

TEST_P(RawFileTest, ACompleteFileGivesEveryPoint)
{
    CRawReader reader;
    RawColumns points;
    std::string error;
    // Feed appends the points it completes to the columns and reports failure through the error
    // string.
    ASSERT_TRUE(reader.Feed(m_text, &points, &error)) << error;
    EXPECT_EQ(reader.Binary(), GetParam().binary);
    EXPECT_TRUE(reader.Complete());
    ASSERT_GT(Announced(), 10u);
    ExpectDividerPoints(points, Announced());
    EXPECT_EQ(points.columns[0].front(), 0.0);
    // The ramp of the fixture runs from 0 to 3 s.
    EXPECT_NEAR(points.columns[0].back(), 3.0, 1e-12);
    // Whatever follows the announced points (another plot) is not read.
    ASSERT_TRUE(reader.Feed("Title: * another plot\n" + std::string(96, '\0'), &points, &error)) << error;
    EXPECT_EQ(points.Size(), Announced());
}

TEST_P(RawFileTest, AFileCutAtAnyByteGivesItsCompletePointsAndTheRestLater)
{
    CRawReader whole;
    RawColumns all;
    std::string error;
    // The points of one whole-file read are the reference for every cut.
    ASSERT_TRUE(whole.Feed(m_text, &all, &error)) << error;
    for (std::size_t cut = 0; cut <= m_text.size(); ++cut) {
        CRawReader reader;
        RawColumns points;
        // A fresh reader for each cut: the first piece must give exactly the points it holds in
        // full. A partial point is held back, not half-stored.
        ASSERT_TRUE(reader.Feed(std::string_view(m_text).substr(0, cut), &points, &error)) << cut << ": " << error;
        const std::size_t complete = CompletePointsIn(cut);
        ASSERT_EQ(points.Size(), complete) << "cut at " << cut;
        for (std::size_t v = 0; v < points.columns.size(); ++v)
            for (std::size_t p = 0; p < complete; ++p)
                ASSERT_EQ(points.columns[v][p], all.columns[v][p]) << "cut at " << cut;
        // Feeding the rest to the same reader must join the held bytes to it and end with columns
        // equal to the whole read's.
        ASSERT_TRUE(reader.Feed(std::string_view(m_text).substr(cut), &points, &error)) << cut << ": " << error;
        ASSERT_EQ(points.columns, all.columns) << "cut at " << cut;
    }
}

TEST_P(RawFileTest, AGrowingFileIsFollowedFromWhereItStopped)
{
    CTestDir dir;
    const std::string path = dir / "growing.raw";
    CRawFileFollower follower(path);
    RawColumns points;
    std::string error;
    // Polling before the file exists is not an error, and it yields no points.
    ASSERT_TRUE(follower.Poll(&points, &error)) << "a file not there yet: " << error;
    EXPECT_EQ(points.Size(), 0u);
    // The file is created only after the follower, which therefore first meets a missing file and
    // then a growing one.
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    // The uneven piece sizes cut points and header lines at varied places. `take` clamps each
    // write to what is left, so the last piece writes only the remainder.
    for (const std::size_t piece : {5u, 200u, 61u, 1u, 333u, 47u, 1000u, 100000u}) {
        const std::size_t take = std::min(piece, m_text.size() - written);
        out.write(m_text.data() + written, static_cast<std::streamsize>(take));
        // Flushing puts the bytes in the file before Poll, or the follower could see fewer than
        // `written`.
        out.flush();
        written += take;
        ASSERT_TRUE(follower.Poll(&points, &error)) << error;
        ASSERT_EQ(points.Size(), CompletePointsIn(written)) << "after " << written << " bytes";
        // The offset counts every byte written, including those of a partial point, so the
        // follower keeps such bytes itself rather than reading them again.
        EXPECT_EQ(follower.Offset(), written);
    }
    ExpectDividerPoints(points, Announced());
}

INSTANTIATE_TEST_SUITE_P(Formats, RawFileTest,
                         ::testing::Values(RawFixture{"divider.raw", true}, RawFixture{"divider-ascii.raw", false}),
                         [](const auto& info) { return std::string(info.param.binary ? "Binary" : "Ascii"); });

// The tolerance is 1e-14 absolute plus 1e-14 relative to the ASCII value, so a value of 3 may
// differ by up to 4e-14.
TEST(RawFile, BinaryAndAsciiCapturesHoldTheSamePoints)
{
    RawColumns binary, ascii;
    std::string error;
    CRawReader binaryReader, asciiReader;
    ASSERT_TRUE(binaryReader.Feed(Fixture("divider.raw"), &binary, &error)) << error;
    ASSERT_TRUE(asciiReader.Feed(Fixture("divider-ascii.raw"), &ascii, &error)) << error;
    ASSERT_EQ(binary.Size(), ascii.Size());
    for (std::size_t v = 0; v < binary.columns.size(); ++v)
        for (std::size_t p = 0; p < binary.Size(); ++p)
            ASSERT_NEAR(binary.columns[v][p], ascii.columns[v][p], 1e-14 + 1e-14 * std::fabs(ascii.columns[v][p]));
}

struct MalformedCase
{
    // Label for the test name, the input, and the words the error message must contain.
    const char* label;
    std::string text;
    const char* words;
};

class MalformedRaw : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedRaw, IsRefusedWithAReason)
{
    CRawReader reader;
    RawColumns points;
    std::string error;
    EXPECT_FALSE(reader.Feed(GetParam().text, &points, &error));
    EXPECT_NE(error.find(GetParam().words), std::string::npos) << error;
    // Once refused, the reader refuses any later input as well.
    EXPECT_FALSE(reader.Feed("more", &points, &error)) << "a refused file stays refused";
}

// A well-formed header of two variables, time and v(a), which the data cases below follow with a
// faulty data section.
const std::string kHead = "Title: * t\nPlotname: Transient Analysis\nFlags: real\nNo. Variables: 2\nNo. Points: 0\n"
                          "Variables:\n\t0\ttime\ttime\n\t1\tv(a)\tvoltage\n";

// "FewerNames" announces 3 variables but names only 1 before the data. "TextForANumber" gives
// "volts" where v(a)'s value belongs. "NoPointNumber" starts a point without its index.
// "EndlessHeader" is 2 MiB (2u << 20) of one line with no header end.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRaw,
    ::testing::Values(
        MalformedCase{"Complex", "Title: * t\nFlags: complex\n", "complex"},
        MalformedCase{"NoCount", "Title: * t\nNo. Variables: two\n", "number of variables"},
        MalformedCase{"FewerNames", "No. Variables: 3\nVariables:\n\t0\ttime\ttime\nBinary:\n", "names 1 variables"},
        MalformedCase{"NoColon", "Title: * t\nthis is no header\n", "without a colon"},
        MalformedCase{"TextForANumber", kHead + "Values:\n0\t0.0\n\tvolts\n", "not a number"},
        MalformedCase{"NoPointNumber", kHead + "Values:\n\t0.0\n\t1.0\n", "without its number"},
        MalformedCase{"EndlessHeader", "Title: " + std::string(2u << 20, 'x'), "no end of its header"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace

namespace {

TEST(ChildProcessError, ArrivesPieceByPieceAndIsStillKept)
{
    // 40 000 bytes in small writes a few milliseconds apart: more than the
    // child process keeps (its first and last KiB), all handed over.
    const std::string script =
        "i=0; while [ $i -lt 400 ]; do printf '%099d\\r' $i >&2; i=$((i+1)); "
        "[ $((i % 50)) -eq 0 ] && sleep 0.01; done";
    std::string expected;
    for (int i = 0; i < 400; ++i) {
        // 128 bytes hold the 100 characters and the terminating zero.
        char line[128];
        std::snprintf(line, sizeof line, "%099d\r", i);
        expected += line;
    }
    CChildProcess child;
    std::string heard;
    int pieces = 0;
    // The listener is given every byte as it arrives, independent of how much the process itself
    // keeps.
    child.SetErrorListener([&](std::string_view bytes) {
        heard.append(bytes);
        ++pieces;
    });
    std::string error;
    // The script runs under /bin/sh in the root directory.
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", script}, "/", {}, {}, &error)) << error;
    const CWakeup never;
    ASSERT_EQ(child.Wait(std::chrono::milliseconds(20000), never), CChildProcess::WaitResult::Exited);
    EXPECT_EQ(heard, expected);
    // More than one call shows the bytes were handed over as they came, not once at the end.
    EXPECT_GT(pieces, 1);
    const std::string kept = child.StandardError();
    // The kept text must match the output's first and last 8192 bytes, and the "[...]" marker
    // shows the middle was dropped.
    EXPECT_EQ(kept.substr(0, 8192), expected.substr(0, 8192));
    EXPECT_EQ(kept.substr(kept.size() - 8192), expected.substr(expected.size() - 8192));
    EXPECT_NE(kept.find("[...]"), std::string::npos);
}

} // namespace

namespace {

// A wavy discharge of `count` points over `span` seconds that falls below
// 3 V at about two thirds of it.
RunSeries Wavy(std::size_t count, double span)
{
    RunSeries series;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = span * static_cast<double>(i) / static_cast<double>(count - 1);
        series.time.push_back(t);
        series.voltage.push_back(4.0 - 1.5 * t / span + 0.05 * std::sin(static_cast<double>(i) * 0.7));
        series.current.push_back(1.0);
    }
    return series;
}

// Copies the half-open range [from, to) of each of the three columns.
RunSeries Slice(const RunSeries& series, std::size_t from, std::size_t to)
{
    RunSeries part;
    part.time.assign(series.time.begin() + from, series.time.begin() + to);
    part.voltage.assign(series.voltage.begin() + from, series.voltage.begin() + to);
    part.current.assign(series.current.begin() + from, series.current.begin() + to);
    return part;
}

class LiveCurveTest : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(LiveCurveTest, HandsEachBucketOverOnceWithItsExtremesAndTheCutOff)
{
    const double span = 3600.0;
    const std::size_t buckets = 64;
    const RunSeries series = Wavy(20000, span);
    // The curve spans 3600 s in 64 buckets, with 3.0 V as the cutoff.
    CLiveCurve curve(span, buckets, 3.0);
    std::vector<double> hours, volts;
    // Fed in pieces of the given size, taken after each piece.
    const std::size_t piece = GetParam();
    for (std::size_t from = 0; from < series.Size(); from += piece) {
        curve.Add(Slice(series, from, std::min(series.Size(), from + piece)));
        // Each call appends only what became new since the last call. The final call with `true`
        // hands over what is still held.
        curve.TakeNew(&hours, &volts);
    }
    curve.TakeNew(&hours, &volts, true);
    ASSERT_EQ(hours.size(), volts.size());
    // At most four points per bucket plus four more, however the series was fed.
    EXPECT_LE(hours.size(), 4 * buckets + 4);
    EXPECT_TRUE(std::is_sorted(hours.begin(), hours.end()));
    EXPECT_EQ(std::adjacent_find(hours.begin(), hours.end()), hours.end()) << "a point handed over twice";
    EXPECT_EQ(hours.front(), 0.0);
    // Times are handed over in hours, so a 3600 s run ends at 1.0.
    EXPECT_DOUBLE_EQ(hours.back(), 1.0);

    // Per bucket, the lowest and highest of what was handed over are those
    // of the curve as a result file is read (0 V after the first point
    // below the minimum, which keeps its value).
    std::vector<double> shown(series.voltage);
    bool cut = false;
    std::size_t firstBelow = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (cut)
            shown[i] = 0.0;
        else if (shown[i] < 3.0) {
            cut = true;
            firstBelow = i;
        }
    }
    ASSERT_TRUE(cut);
    // Each bucket is 3600 / 64 = 56.25 s wide; a point at 100 s falls in bucket 1.
    const double width = span / buckets;
    for (std::size_t b = 0; b < buckets; ++b) {
        double low = INFINITY, high = -INFINITY, keptLow = INFINITY, keptHigh = -INFINITY;
        for (std::size_t i = 0; i < series.Size(); ++i) {
            if (static_cast<std::size_t>(series.time[i] / width) == b) {
                low = std::min(low, shown[i]);
                high = std::max(high, shown[i]);
            }
        }
        for (std::size_t k = 0; k < hours.size(); ++k) {
            if (static_cast<std::size_t>(hours[k] * 3600.0 / width) == b) {
                keptLow = std::min(keptLow, volts[k]);
                keptHigh = std::max(keptHigh, volts[k]);
            }
        }
        if (low > high)
            continue;
        EXPECT_EQ(keptLow, low) << "bucket " << b;
        EXPECT_EQ(keptHigh, high) << "bucket " << b;
    }
    // The drop: the first point below the minimum is drawn with its value,
    // the next at 0 V.
    const auto at = std::find(hours.begin(), hours.end(), series.time[firstBelow] / 3600.0);
    ASSERT_NE(at, hours.end());
    EXPECT_EQ(volts[static_cast<std::size_t>(at - hours.begin())], series.voltage[firstBelow]);
    const auto next = std::find(hours.begin(), hours.end(), series.time[firstBelow + 1] / 3600.0);
    ASSERT_NE(next, hours.end());
    EXPECT_EQ(volts[static_cast<std::size_t>(next - hours.begin())], 0.0);
}

// Piece sizes from single points up to the whole 20 000-point series at once.
INSTANTIATE_TEST_SUITE_P(Pieces, LiveCurveTest, ::testing::Values(1u, 7u, 313u, 20000u));

} // namespace

namespace {

// Splits on newlines; a trailing newline adds no empty last line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(AnalysisRunNetlist, IsTheAnalysisOwnNetlistWithTheSenseSourceAndSavedVectors)
{
    AnalysisSettings analysis = AnalysisSettings::Accepted("Variable current analysis", 4.1, 2.0, 0.5);
    analysis.pwlTime[1] = 600.0;
    analysis.pwlCurrent[1] = 0.85;
    RunSettings settings;
    settings.analysis = analysis;
    // The same analysis and paths go to the basic netlist and the run netlist, so the two differ
    // only by the run's changes.
    const std::vector<std::string> basic = Lines(BuildNetlist(analysis, "/tmp/c.cir", "/tmp/p.cir"));
    const std::vector<std::string> run = Lines(ComposeRunNetlist(settings, "/tmp/c.cir", "/tmp/p.cir"));
    std::vector<std::string> expected;
    for (const std::string& line : basic) {
        // The battery moves to node `cell`, and a 0 V source from `cell` to `aa` carries its
        // current for i(vsense) without changing the circuit.
        if (line == "x1 aa 0 battery") {
            expected.push_back("x1 cell 0 battery");
            expected.push_back("vsense cell aa 0");
        } else if (line == ".print tran v(aa)") {
            expected.push_back(".save v(aa) i(vsense)");
        } else {
            expected.push_back(line);
        }
    }
    // The battery line brings the only extra line, so this holds only if the basic netlist has
    // that line exactly once.
    ASSERT_EQ(expected.size(), basic.size() + 1) << "the analysis netlist has the lines the run replaces";
    EXPECT_EQ(run, expected);
}

} // namespace
