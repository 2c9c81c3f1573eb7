// From listing to curve: the listing filter, the result reader and its fast
// conversion, the array holder and the run's summary figures.

#include "CurveDecimator.h"
#include "GraphArray.h"
#include "ListingFilter.h"
#include "ResultCsv.h"
#include "ResultReader.h"
#include "NumberText.h"
#include "ResultSummary.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstring>
#include <functional>
#include <random>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace battsim;

namespace {

// Checks the listing filter, result reader, graph array, run summary, note lines, number texts,
// curve decimator and CSV writer by giving each small files or hand-built series and comparing
// exact outputs. Filtered is the entry point for the filter cases: it writes the listing into a
// CTestDir of its own, runs FilterListing into out.FIG and returns the bytes written, so table
// cases only compare strings. Series builds a CResultSeries without a file, with a cutoff the
// caller chooses. The LongRun fixture writes one generated output per parameter. Its tests compare
// the decimated copy from ReadResultFile with the full series from ReadWholeResultFile.
std::string Filtered(const std::string& listing, ListingStats* stats = nullptr)
{
    CTestDir dir;
    WriteFile(dir / "listing", listing);
    std::string error;
    // ASSERT cannot be used in a function that returns a value, so a failed filter is only
    // recorded with its error text, and the function still reads whatever out.FIG holds.
    EXPECT_TRUE(FilterListing(dir / "listing", dir / "out.FIG", stats, &error)) << error;
    return ReadFile(dir / "out.FIG");
}

// One filter case: label becomes the test name, listing is the simulator text given to the filter,
// and output is the exact bytes expected in out.FIG.
struct FilterCase
{
    const char* label;
    std::string listing;
    std::string output;
};

std::vector<FilterCase> FilterCases()
{
    // 301 characters with the newline, 254 of them before the '2'. The second piece therefore
    // starts with a digit and is kept, and the expected output, cut at 254 and joined again, is
    // the whole line. In the next line an 'a' stands there instead, so only the first 254
    // characters survive and the newline is lost with the rest.
    const std::string longLine = "1" + std::string(253, 'x') + "2" + std::string(45, 'y') + "\n";
    const std::string longLineNoDigit = "1" + std::string(253, 'x') + "a" + std::string(45, 'y') + "\n";
    // A piece is kept only when its first character is a digit, so a line that opens with a blank,
    // a sign or a tab is dropped. Lines longer than 254 characters are judged in pieces of 254. A
    // lone newline after 254 characters is dropped, so the next kept line runs on from the one
    // before. A digit at character 255 opens a kept piece even after a dropped start. A NUL ends
    // what is written of its piece, a CR stays in a kept line, and a form feed makes a line a
    // heading like any other non-digit.
    return {
        {"headings_blank_and_data",
         "\nCircuit: x\n\nNo. of Data Rows : 2\nIndex   time   v(aa)\n-----\n0\t0.0e+00\t4.1e+00\t\n\n"
         "                  Transient\n1\t1.0e+00\t4.0e+00\t\n",
         "0\t0.0e+00\t4.1e+00\t\n1\t1.0e+00\t4.0e+00\t\n"},
        {"last_line_with_newline_once", "0 1 2\n", "0 1 2\n"},
        {"last_line_without_newline", "x\n7 1 2", "7 1 2"},
        {"empty", "", ""},
        {"blank_or_sign_first_left_out", " 1 2 3\n-1 2 3\n+1 2 3\n\t1 2 3\n9 ok\n", "9 ok\n"},
        {"300_character_line_split_at_254", longLine, longLine.substr(0, 254) + longLine.substr(254)},
        {"300_character_line_remainder_dropped", longLineNoDigit, longLineNoDigit.substr(0, 254)},
        {"crlf_kept", "1 2 3\r\nx\r\n", "1 2 3\r\n"},
        {"nul_ends_what_is_written", std::string("1 a\0b\n2 c\n", 10), "1 a2 c\n"},
        {"254_character_line_is_one_piece", "1" + std::string(252, 'x') + "\n2 b\n", "1" + std::string(252, 'x') + "\n2 b\n"},
        {"255_character_line_newline_is_a_piece_alone", "1" + std::string(253, 'x') + "\n2 b\n",
         "1" + std::string(253, 'x') + "2 b\n"},
        {"digit_after_254_characters_opens_a_kept_piece", "x" + std::string(253, 'y') + "7 tail\n3 c\n", "7 tail\n3 c\n"},
        {"nul_in_a_heading", std::string("Index\0 time\n4 d\n", 16), "4 d\n"},
        {"form_feed_headings_between_data", "1 a\n\fCircuit\n\f\n2 b\n", "1 a\n2 b\n"},
    };
}

// Empty fixture: it only gives TEST_P the FilterCase parameter type.
class ListingFilterCase : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(ListingFilterCase, CopiesExactlyTheDataPieces)
{
    // The comparison is on exact bytes, so a dropped or extra newline, CR or NUL shows as a
    // failure.
    EXPECT_EQ(Filtered(GetParam().listing), GetParam().output);
}

// What the filter writes is known again as a result: an output file that
// holds one may be replaced without asking.
TEST_P(ListingFilterCase, WhatItWritesIsKnownAsAResult)
{
    // Every expected output must be recognised, including the empty string and the ones that end
    // without a newline.
    EXPECT_TRUE(LooksLikeFilteredListing(GetParam().output));
}

// Test names come from the labels, so each label must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Listings, ListingFilterCase, ::testing::ValuesIn(FilterCases()),
                         [](const auto& info) { return std::string(info.param.label); });

// Anything else is not, wherever in the file it is: at its start, in its
// last part, or beyond the 254 characters of a piece.
TEST(ListingResult, OtherContentIsNotAResult)
{
    CTestDir dir;
    std::string result;
    // Lines in the simulator's tab-separated layout are appended until the text passes 200000
    // bytes, so anything added at the end lies far from the start of the file.
    while (result.size() < 200000)
        result += std::to_string(result.size()) + "\t6.000000e+02\t3.900000e+00\t\n";
    // Each entry maps a file name to its content and to whether it must count as filtered output.
    // An empty file counts. A NUL anywhere does not count, and neither do words after result lines
    // or a 254-character digit piece followed by a piece of letters.
    const std::map<std::string, std::pair<std::string, bool>> files = {
        {"empty", {"", true}},
        {"result", {result, true}},
        {"notes", {"important notes\n1 line of them\n", false}},
        {"notes_after_a_result_line", {"0\t0\t4\t\nimportant notes\n", false}},
        {"notes_at_the_end_of_a_long_result", {result + "signed: the author\n", false}},
        {"a_nul_byte", {std::string("0\t0\t4\0\n", 8), false}},
        {"a_long_line_going_on_in_words", {"1" + std::string(253, '2') + "words\n", false}},
    };
    for (const auto& [name, file] : files) {
        WriteFile(dir / name, file.first);
        // The name is streamed into the message, so a failure says which file was misjudged.
        EXPECT_EQ(FileHoldsFilteredListing(dir / name), file.second) << name;
    }
    // A FIFO must be answered false. No writer is ever attached, so a blocking open for reading
    // would not return, and the check must answer without such an open.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(FileHoldsFilteredListing(dir / "fifo"));
    // A path that does not exist is answered false, not reported as an error.
    EXPECT_FALSE(FileHoldsFilteredListing(dir / "missing"));
}

TEST(ListingFilter, CountsRowsAndReadsTheAnnouncedCount)
{
    // The announcement line begins with a blank, so the filter treats it as a heading and does not
    // copy it, yet its count of 3 is still read into declaredRows.
    std::string listing = "title\n No. of Data Rows : 3\n";
    for (int i = 0; i < 3; ++i)
        listing += std::to_string(i) + "\t1e0\t2e0\n";
    ListingStats stats;
    Filtered(listing, &stats);
    EXPECT_EQ(stats.dataLines, 3u);
    ASSERT_TRUE(stats.declaredRows.has_value());
    EXPECT_EQ(*stats.declaredRows, 3u);
    // The same stats object is passed again. A listing without an announcement must clear
    // declaredRows rather than keep the 3 from the previous call.
    Filtered("1 2 3\n", &stats);
    EXPECT_FALSE(stats.declaredRows.has_value());
}

TEST(ListingFilter, LargeListingAcrossChunkBoundaries)
{
    std::string listing;
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        const std::string line = std::to_string(i) + "\t" + std::to_string(i * 0.5) + "e+00\t4.000000e+00\t\n";
        listing += line;
        expected += line;
        if (i % 57 == 0)
            listing += "Index   time            v(aa)\n--------\n\n";
    }
    ListingStats stats;
    EXPECT_EQ(Filtered(listing, &stats), expected);
    // dataLines counts only the kept lines, none of the inserted headings.
    EXPECT_EQ(stats.dataLines, 200000u);
}

// An earlier, longer output is replaced by exactly the new data lines, as a
// new file: whoever still reads the old one reads it whole.
TEST(ListingFilter, ReplacesALongerEarlierOutputWithANewFile)
{
    CTestDir dir;
    // The earlier output is far longer than the new one, and a descriptor to it is opened before
    // filtering.
    WriteFile(dir / "out.FIG", std::string(100000, 'z'));
    WriteFile(dir / "listing", "title\n1 2 3\nx\n4 5 6\n");
    const int old = ::open((dir / "out.FIG").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    std::string error;
    ASSERT_TRUE(FilterListing(dir / "listing", dir / "out.FIG", nullptr, &error)) << error;
    // Only the two digit-led lines remain; the title and the 'x' line are dropped.
    EXPECT_EQ(ReadFile(dir / "out.FIG"), "1 2 3\n4 5 6\n");
    std::string earlier(100001, '\0');
    // The old descriptor still reads all 100000 'z' bytes and no more, though one extra byte is
    // asked for. Had the filter truncated and rewritten the same file, this read would see the 12
    // new bytes instead.
    EXPECT_EQ(::pread(old, earlier.data(), earlier.size(), 0), 100000);
    EXPECT_EQ(earlier.substr(0, 100000), std::string(100000, 'z'));
    ::close(old);
}

// A listing named as its own output file is refused and left as it was:
// the run deletes the listing afterwards, and the data with it.
TEST(ListingFilter, ListingAsItsOwnOutputIsRefused)
{
    CTestDir dir;
    const std::string listing = "heading\n1\t1e0\t2e0\n";
    WriteFile(dir / "listing", listing);
    // The relative link points at the listing in the same directory, so both names below reach the
    // same file and must be refused alike.
    ASSERT_EQ(::symlink("listing", (dir / "link").c_str()), 0);
    for (const char* output : {"listing", "link"}) {
        std::string error;
        EXPECT_FALSE(FilterListing(dir / "listing", dir / output, nullptr, &error)) << output;
        EXPECT_NE(error.find("is the simulator's listing"), std::string::npos) << error;
        // After each refusal the listing still holds its original bytes.
        EXPECT_EQ(ReadFile(dir / "listing"), listing);
    }
}

// /proc/self/fd/N of a file without a name reads as a path that names
// nothing: it is refused rather than followed to a stray file of that name.
TEST(ListingFilter, OutputWithoutANameIsRefused)
{
    // memfd_create makes a file with no name in any directory, and its /proc/self/fd entry is
    // handed to the filter as the output path.
    const int memory = ::memfd_create("earlier-output", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    CTestDir dir;
    WriteFile(dir / "listing", "1 2 3\n");
    std::string error;
    EXPECT_FALSE(FilterListing(dir / "listing", "/proc/self/fd/" + std::to_string(memory), nullptr, &error));
    EXPECT_NE(error.find("without a name"), std::string::npos) << error;
    // A memfd's /proc link reads as this text. The filter must not have created a file under that
    // name by following it.
    EXPECT_FALSE(FileExists("/memfd:earlier-output (deleted)"));
    ::close(memory);
}

TEST(ListingFilter, MissingListingIsAnError)
{
    CTestDir dir;
    std::string error;
    EXPECT_FALSE(FilterListing(dir / "absent", dir / "out", nullptr, &error));
    // The error text names the path that was not found.
    EXPECT_NE(error.find("absent"), std::string::npos);
}

// The fast conversion must agree with sscanf(" %d %e %e") on every piece.
class ScanfAgreement : public ::testing::TestWithParam<const char*>
{
};

TEST_P(ScanfAgreement, SameConversionsAndValues)
{
    const std::string piece = GetParam();
    const CDataPoint fast = ParseDataPiece(piece);
    const CDataPoint reference = ParseDataPieceWithScanf(piece);
    // The conversion counts must match first; values are compared only for the fields the
    // reference converted.
    ASSERT_EQ(fast.conversions, reference.conversions) << piece;
    // Bit-wise equality: -0.0 and 0.0 count as different, and every subnormal's rounding is
    // checked exactly, while any two NaNs count as equal whatever their bits.
    const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; };
    // The first conversion is the integer index. A count of 2 means seconds was converted, and 3
    // means volts was converted too.
    if (reference.conversions >= 2) {
        EXPECT_TRUE(same(fast.seconds, reference.seconds)) << piece << ": " << fast.seconds << " vs " << reference.seconds;
    }
    if (reference.conversions >= 3) {
        EXPECT_TRUE(same(fast.volts, reference.volts)) << piece << ": " << fast.volts << " vs " << reference.volts;
    }
}

// The first group covers signs, bare or partial exponents, values that overflow, underflow or fall
// among the subnormals, inf and nan spellings, hexadecimal floats, trailing letters, every kind of
// white space, too few fields, and mantissas longer than a float holds. The second group follows
// the simulator's tab-separated six-decimal exponent layout or differs from it in one detail: an
// upper-case E, an extra digit, a short exponent, a comma, a letter, a sign, spacing or a missing
// tab.
INSTANTIATE_TEST_SUITE_P(
    TrickyPieces, ScanfAgreement,
    ::testing::Values("0\t0.000000e+00\t4.100000e+00\t\n", "17 1.5 3.25", "1 +1.5 -2.5e-3", "1 1.5E+2 2E2",
                      "1 .5 5.", "1 1e 2", "1 1e+ 2", "1 1.0e-400 2", "1 1e40 2", "1 -1e40 2", "1 inf 2", "1 2 -INF",
                      "1 nan 2", "1 2 nan(123)", "1 0x1p3 2", "1 2 0X1.8P1", "1 2 3garbage", "1 2garbage 3",
                      "12.5 3 4", "1  \t 2 \v\f 3", "1 2", "1", "1 a b", "99999999999999999999 1 2",
                      "1 1.00000000000000000000000000000000000001 2", "1 0.000000000000000000000000000000000000000001 2",
                      "1 3.4028235e38 1.1754943e-38", "1 1.401298e-45 7e-46", "1 -0.0 0.0", "1 2\r\n", "1 2 3\r",
                      "1 0000000000000000000000000000000000000000000001.5 2", "1 1e0000000000000000000002 2",
                      "1 1.175494350822287507968736537222245677818665556772087521508751706278417259454727172851560500000e-38 2",
                      // The simulator's own layout and near misses of it.
                      "1\t1.000000e-04\t5.000000e-04\t\n", "1\t1.000000e-05\t4.100000e+00\t\n",
                      "1\t1.677721e+16\t9.999999e+16\t\n", "1\t1.677722e+17\t4.100000e+00\t\n",
                      "1\t-4.100000e+00\t-0.000000e+00\t\n", "1\t4.100000E+00\t4.100000e-00\t\n",
                      "1\t4.100000e+00\t4.1000000e+00\t\n", "1\t4.100000e+00\t4.100000e+00x",
                      "1\t4.100000e+00\t4.100000e+00", "1\t4.10000ae+00\t4.100000e+00\t\n", "1\t4,100000e+00\t4.1\n",
                      "12345678901\t1.000000e+00\t2.000000e+00\t\n", "1\t1.000000e+00\t2.000000e+0\t\n",
                      "1\t1.6777216e+07\t1.6777217e+07", "1\t16777217e0\t1677721.7e1", "1 \t 1.000000e+00 \t 2.000000e+00",
                      "1\t9.999999e-01\t1.000000e+10\n", "1\t+1.000000e+00\t+2.000000e+00\t\n"));

// One reader case: volts are written one per line, 10 s apart. emin is the minimum voltage,
// plotted is the expected series.volts and cutoff is the expected cutoffIndex.
struct CutoffCase
{
    const char* label;
    std::vector<float> volts;
    double emin;
    std::vector<float> plotted;
    std::optional<std::size_t> cutoff;
};

class ReaderCutoff : public ::testing::TestWithParam<CutoffCase>
{
};

TEST_P(ReaderCutoff, FollowsTheFileDownToTheFirstPointBelowTheMinimum)
{
    const CutoffCase& c = GetParam();
    CTestDir dir;
    std::string file;
    for (std::size_t i = 0; i < c.volts.size(); ++i) {
        char line[80];
        // Each line holds index, time and voltage in %e form. For the voltages used here, six
        // decimals read back as the same float, and a NaN prints as nan, which the reader must
        // accept.
        std::snprintf(line, sizeof line, "%zu\t%e\t%e\t\n", i, i * 10.0, static_cast<double>(c.volts[i]));
        file += line;
    }
    WriteFile(dir / "out.FIG", file);
    const CResultSeries series = ReadResultFile(dir / "out.FIG", c.emin);
    ASSERT_EQ(series.volts.size(), c.plotted.size());
    for (std::size_t i = 0; i < c.plotted.size(); ++i) {
        // NaN equals nothing, so expected NaNs are checked with isnan.
        if (std::isnan(c.plotted[i]))
            EXPECT_TRUE(std::isnan(series.volts[i])) << i;
        else
            EXPECT_EQ(series.volts[i], c.plotted[i]) << i;
    }
    // cutoffIndex is compared as an optional, so std::nullopt must come back when no point lies
    // below emin.
    EXPECT_EQ(series.cutoffIndex, c.cutoff);
}

// A quiet NaN; snprintf writes it into the file as nan.
const float kNan = std::nanf("");

// In example the first value below 3.0 is 2.9, at index 2, and the later 3.2 and 3.1 are held as 0
// even though they rise above the minimum again. A value equal to emin does not cut. A NaN cuts
// and keeps its NaN. A first point that is already below cuts at index 0.
INSTANTIATE_TEST_SUITE_P(
    Curves, ReaderCutoff,
    ::testing::Values(CutoffCase{"example", {4.0f, 3.5f, 2.9f, 3.2f, 3.1f}, 3.0, {4.0f, 3.5f, 2.9f, 0, 0}, 2},
                      CutoffCase{"equality_does_not_cut", {3.5f, 3.0f, 3.0f}, 3.0, {3.5f, 3.0f, 3.0f}, std::nullopt},
                      CutoffCase{"nan_cuts_and_keeps_its_value", {3.5f, kNan, 3.5f}, 3.0, {3.5f, kNan, 0}, 1},
                      CutoffCase{"first_point_below", {2.0f, 4.0f}, 3.0, {2.0f, 0}, 0},
                      CutoffCase{"never_below", {4.0f, 3.9f}, 3.0, {4.0f, 3.9f}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// A time that is not a number still makes a point, as every line that
// converts to three numbers does.
TEST(Reader, APointWhoseTimeIsNotANumberIsKept)
{
    CTestDir dir;
    // NAN is the time of the second line. That point is kept with a NaN in hours, and its voltage
    // and the next line's are read as usual.
    WriteFile(dir / "out.FIG", "0 0 4\n1 NAN 3.9\n2 20 3.8\n");
    const CResultSeries series = ReadResultFile(dir / "out.FIG", 3.0);
    ASSERT_EQ(series.Size(), 3u);
    EXPECT_TRUE(std::isnan(series.hours[1]));
    EXPECT_EQ(series.volts[1], 3.9f);
    EXPECT_EQ(series.volts[2], 3.8f);
}

TEST(Reader, TimesInHoursBySinglePrecisionProduct)
{
    CTestDir dir;
    // Seconds 0, 1800, 3600, 7200 and 1 give hours that are compared exactly. Whole fractions of
    // an hour must come out exact, and 1 s gives 2.7777778e-4f, the float nearest 1/3600.
    WriteFile(dir / "out.FIG", "0 0 4\n1 1800 4\n2 3600 4\n3 7200 4\n4 1 4\n");
    const CResultSeries series = ReadResultFile(dir / "out.FIG", 0.0);
    ASSERT_EQ(series.hours.size(), 5u);
    EXPECT_EQ(series.hours[0], 0.0f);
    EXPECT_EQ(series.hours[1], 0.5f);
    EXPECT_EQ(series.hours[2], 1.0f);
    EXPECT_EQ(series.hours[3], 2.0f);
    EXPECT_EQ(series.hours[4], 2.7777778e-4f);
}

TEST(Reader, EveryDataLineIsAPointNotJustThe500First)
{
    CTestDir dir;
    std::string file;
    // 600 lines whose time in seconds equals the index, all at 4.0 V, so no cutoff stops the
    // reading.
    for (int i = 0; i < 600; ++i)
        file += std::to_string(i) + "\t" + std::to_string(i) + "\t4.0\n";
    WriteFile(dir / "out.FIG", file);
    const CResultSeries series = ReadResultFile(dir / "out.FIG", 3.0);
    ASSERT_EQ(series.Size(), 600u);
    // The last point's hours must match SecondsToHours on the same seconds, so both go through one
    // conversion.
    EXPECT_EQ(series.hours[599], SecondsToHours(599.0f));
}

TEST(Reader, PiecesOf78AndMalformedLines)
{
    CTestDir dir;
    // A 100-character line: a piece of 78 characters and a remainder that
    // counts only because it begins with a digit.
    const std::string hundred = "5 10 4" + std::string(72, ' ') + "7 20 3.5" + std::string(13, ' ') + "\n";
    // 6 + 72 = 78 characters make the first piece; the 8 + 13 + 1 = 22 characters after it start
    // with 7.
    ASSERT_EQ(hundred.size(), 100u);
    // Rejected here: the heading, the line that starts with a blank, '1 2' with two conversions
    // and '3 x 4' with one. The 100-character line gives 4 V and 3.5 V, and the last line counts
    // without a newline, for three points in all.
    WriteFile(dir / "out.FIG", "Index time v\n 1 2 3\n1 2\n3 x 4\n" + hundred + "6 30 3.25");
    const CResultSeries series = ReadResultFile(dir / "out.FIG", 0.0);
    ASSERT_EQ(series.Size(), 3u);
    EXPECT_EQ(series.volts[0], 4.0f);
    EXPECT_EQ(series.volts[1], 3.5f);
    EXPECT_EQ(series.volts[2], 3.25f);
}

TEST(Reader, UnreadableFileGivesNoPoint)
{
    CTestDir dir;
    // A missing file and an empty one both give an empty series rather than an error.
    EXPECT_EQ(ReadResultFile(dir / "absent.FIG", 3.0).Size(), 0u);
    WriteFile(dir / "empty.FIG", "");
    EXPECT_EQ(ReadResultFile(dir / "empty.FIG", 3.0).Size(), 0u);
}

TEST(GraphArray, ShapesAndRefusals)
{
    const float data[] = {1, 2, 3};
    // Built from three floats, the array is one-dimensional, holds 4-byte VT_R4 elements and
    // exposes them through Data().
    const CGraphArray array(data, 3, -1, -1);
    EXPECT_EQ(array.Type(), VT_ARRAY | VT_R4);
    EXPECT_EQ(array.GetDim(), 1u);
    EXPECT_EQ(array.GetDimSize(1), 3);
    EXPECT_EQ(array.GetElementCount(), 3);
    EXPECT_EQ(array.GetElemSize(), 4u);
    EXPECT_EQ(static_cast<const float*>(array.Data())[2], 3.0f);
    // Dimensions are counted from 1, so asking for the second dimension of a one-dimensional array
    // throws, as does building from zero elements.
    EXPECT_THROW(array.GetDimSize(2), CGraphArrayError);
    EXPECT_THROW(CGraphArray(data, 0, -1, -1), CGraphArrayError);

    CGraphArray shaped;
    // With these arguments Create gives two dimensions and six elements.
    shaped.Create(VT_R8, 2, 3, 0);
    EXPECT_EQ(shaped.GetDim(), 2u);
    EXPECT_EQ(shaped.GetElementCount(), 6);
    // Clear leaves the empty type, after which AccessData throws instead of handing out a pointer.
    shaped.Clear();
    EXPECT_EQ(shaped.Type(), VT_EMPTY);
    EXPECT_THROW(shaped.AccessData(), CGraphArrayError);
}

// Builds a series without reading a file. The cutoff is taken as given, so each caller picks one
// that fits the voltages, normally the index of the first value below the minimum.
CResultSeries Series(std::vector<float> hours, std::vector<float> volts, std::optional<std::size_t> cutoff)
{
    CResultSeries series;
    series.hours = std::move(hours);
    series.volts = std::move(volts);
    series.cutoffIndex = cutoff;
    return series;
}

TEST(Summary, StraightLineDischargeAtConstantCurrentEndsAtTheCrossing)
{
    AnalysisSettings settings;
    settings.constantCurrent = 2.0;
    // 4 V falling to 3.5 V in the first hour, then to 2.99 V in the second:
    // the 3 V minimum is crossed at 1 + 0.5 / 0.51 h, not at the third point.
    const CResultSeries series = Series({0, 1, 2, 3}, {4.0f, 3.5f, 2.99f, 0}, 2);
    // 2.99f is not exactly 2.99, so the float is widened first. 0.5 / 0.51 is about 0.98039,
    // putting the crossing near 1.98039 h.
    const double crossing = 1.0 + 0.5 / (3.5 - static_cast<double>(2.99f));
    const CResultSummary summary = Summarize(series, settings, 3.0);
    ASSERT_TRUE(summary.runtimeHours);
    EXPECT_NEAR(*summary.runtimeHours, crossing, 1e-9);
    EXPECT_NEAR(summary.endHours, crossing, 1e-9);
    // The current ramps up over the first second: 2 A up to the crossing, less 1 A s.
    ASSERT_TRUE(summary.chargeAh && summary.energyWh);
    // The ramp from 0 to 2 A over the first second loses half of 2 A s. That is 1 A s, or 1/3600
    // Ah, taken from 2 A times the crossing time.
    EXPECT_NEAR(*summary.chargeAh, 2.0 * crossing - 1.0 / 3600.0, 1e-9);
    // Trapezoids of the voltage in volt-hours: 3.75 for the first hour, plus 3.25 times 0.98039 up
    // to the crossing, about 6.936 in all.
    const double voltHours = (4.0 + 3.5) / 2 + (3.5 + 3.0) / 2 * (crossing - 1.0);
    // Energy is 2 A times about 6.936 V h, roughly 13.87 Wh; the wider tolerance covers the first
    // second's ramp.
    EXPECT_NEAR(*summary.energyWh, 2.0 * voltHours, 3e-3);
    // The mean voltage is the volt-hours over the runtime, about 6.936 / 1.980 = 3.50 V.
    EXPECT_NEAR(summary.meanVolts, voltHours / crossing, 1e-6);
}

// A Li-ion cell of 850 mAh at its rated current, listed by ngspice with a
// 600 s step: the crossing of 3 V lies 4.36 s after the last point above
// it, not at the next point six minutes later.
TEST(Summary, CoarseStepRuntimeAndChargeComeFromTheCrossing)
{
    CTestDir dir;
    WriteFile(dir / "cell.FIG", "0 0.000000e+00 4.100000e+00\n"
                                "12 1.000000e+00 4.038786e+00\n"
                                "29 1.325789e+03 3.709643e+00\n"
                                "31 2.045789e+03 3.636576e+00\n"
                                "33 2.765789e+03 3.586257e+00\n"
                                "34 3.125789e+03 3.546150e+00\n"
                                "35 3.485789e+03 3.036744e+00\n"
                                "36 3.845789e+03 5.000000e-04\n"
                                "37 4.121748e+03 5.000000e-04\n");
    const CResultSeries series = ReadResultFile(dir / "cell.FIG", 3.0);
    AnalysisSettings settings;
    settings.constantCurrent = 0.85;
    const CResultSummary summary = Summarize(series, settings, 3.0);
    // The crossing lies between 3485.789 s and 3845.789 s, which are 360 s apart. 360 times
    // 0.036744 / 3.036244 is about 4.36 s, giving roughly 3490.15 s, or 0.9695 h.
    const double crossingSeconds = 3485.789 + 360.0 * (3.036744 - 3.0) / (3.036744 - 0.0005);
    ASSERT_TRUE(summary.runtimeHours);
    EXPECT_NEAR(*summary.runtimeHours * 3600.0, crossingSeconds, 0.01);
    // 0.9695 h is about 58.2 minutes, shown as 58 min.
    EXPECT_EQ(FormatRuntime(*summary.runtimeHours), "58 min");
    ASSERT_TRUE(summary.chargeAh);
    // Charge is 0.85 A times the crossing time, less half a second for the first second's ramp:
    // 0.85 × 3489.65 / 3600 is about 0.8239 Ah.
    EXPECT_NEAR(*summary.chargeAh, 0.85 * (crossingSeconds - 0.5) / 3600.0, 1e-5);
    // 0.8239 Ah is shown with three digits and a milli prefix.
    EXPECT_EQ(FormatEngineering(*summary.chargeAh, "Ah"), "824 mAh");
    EXPECT_LT(*summary.chargeAh, 0.85) << "never more than the rated charge";
}

// One crossing case: times in hours, voltages, the cutoff index given to Series, and the expected
// crossing in hours, or none.
struct CrossingCase
{
    const char* label;
    std::vector<float> hours;
    std::vector<float> volts;
    std::optional<std::size_t> cutoff;
    std::optional<double> crossing;
};

class Crossing : public ::testing::TestWithParam<CrossingCase>
{
};

TEST_P(Crossing, LiesBetweenTheLastPointAtOrAboveAndTheFirstBelow)
{
    const CrossingCase& c = GetParam();
    // The minimum is 3 V in every case; the tolerance allows for hours held as floats.
    const std::optional<double> crossing = CrossingHours(Series(c.hours, c.volts, c.cutoff), 3.0);
    ASSERT_EQ(crossing.has_value(), c.crossing.has_value());
    if (crossing) {
        EXPECT_NEAR(*crossing, *c.crossing, 1e-7);
    }
}

// In midway, 3.5 V at 1 h and 2.5 V at 2 h put 3 V halfway, at 1.5 h. A point exactly on the
// minimum is itself the crossing. A first point below gives its own time. A NaN below gives the
// time of the last point at or above. No cutoff gives no crossing.
INSTANTIATE_TEST_SUITE_P(
    Summary, Crossing,
    ::testing::Values(CrossingCase{"midway", {0, 1, 2}, {4, 3.5f, 2.5f}, 2, 1.5},
                      CrossingCase{"lastPointOnTheMinimum", {0, 1, 2}, {4, 3, 2}, 2, 1.0},
                      CrossingCase{"firstPointBelow", {0.25f, 1}, {2.5f, 0}, 0, 0.25},
                      CrossingCase{"notANumberBelow", {0, 1, 2}, {4, 3.5f, NAN}, 2, 1.0},
                      CrossingCase{"neverBelow", {0, 1}, {4, 3.5f}, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// The listing holds only the battery voltage. With the load switched in,
// the current also passes the model's own switch (its resistance, its ramp),
// so V/R would tell an amount the circuit never delivered: nothing is told.
TEST(Summary, ConstantLoadGivesRuntimeAndMeanVoltageButNoChargeOrEnergy)
{
    AnalysisSettings settings = AnalysisSettings::Accepted("Constant load analysis", 4.1, 1, 1);
    settings.loadResistance = 0.000001;
    settings.switchLevel = 1.0;
    // Volts 4, 3.5 and 2 at 0, 0.5 and 1 h: 3 V lies a third of the way from 3.5 V down to 2 V, at
    // 0.5 + 0.5/3 ≈ 0.667 h.
    const CResultSeries series = Series({0, 0.5f, 1}, {4, 3.5f, 2}, 2);
    const CResultSummary summary = Summarize(series, settings, 3.0);
    EXPECT_FALSE(summary.chargeAh);
    EXPECT_FALSE(summary.energyWh);
    ASSERT_TRUE(summary.runtimeHours);
    EXPECT_NEAR(*summary.runtimeHours, 0.5 + 0.5 / 3.0, 1e-7);
    // Trapezoids of 3.75 V over 0.5 h and 3.25 V over 1/6 h, divided by the runtime, give 3.625 V.
    EXPECT_NEAR(summary.meanVolts, (3.75 * 0.5 + 3.25 * (0.5 / 3.0)) / (0.5 + 0.5 / 3.0), 1e-6);
    // Delivery counts as measured only once the switch level is 0; at 1.0 it does not.
    EXPECT_FALSE(DeliveryMeasured(settings));
    settings.switchLevel = 0.0;
    EXPECT_TRUE(DeliveryMeasured(settings));
}

TEST(Summary, DefaultProfileDeliversAndTakesBackTheSameCharge)
{
    AnalysisSettings settings;
    // Ten profile points: the current rises to 65 mA by 1 s, holds until 10000 s and is back at 0
    // by 10001 s. It then goes to -65 mA from 20001 s to 30000 s and returns to 0 by 30001 s.
    settings.pwlTime = {0, 1, 10000, 10001, 20000, 20001, 30000, 30001, 40000, 40001};
    settings.pwlCurrent = {0, 0.065, 0.065, 0, 0, -0.065, -0.065, 0, 0, 0};
    // Between profile points the current is interpolated linearly, so 0.5 s lies halfway up the
    // first ramp, at 32.5 mA. Past the last point the current is 0.
    EXPECT_DOUBLE_EQ(SourceCurrent(settings, 5000), 0.065);
    EXPECT_DOUBLE_EQ(SourceCurrent(settings, 0.5), 0.0325);
    EXPECT_DOUBLE_EQ(SourceCurrent(settings, 25000), -0.065);
    EXPECT_DOUBLE_EQ(SourceCurrent(settings, 50000), 0.0);
    std::vector<float> hours;
    std::vector<float> volts;
    // One point per second, every voltage at 1 V and above the 0.5 V minimum, so there is no
    // cutoff; the 1 s step follows each ramp exactly.
    for (int s = 0; s <= 40001; s += 1)
        hours.push_back(static_cast<float>(s / 3600.0)), volts.push_back(1.0f);
    const CResultSummary summary = Summarize(Series(hours, volts, std::nullopt), settings, 0.5);
    ASSERT_TRUE(summary.chargeAh);
    // The charge given in the first pulse is taken back in the second, so the total is close to 0.
    EXPECT_NEAR(*summary.chargeAh, 0.0, 1e-5);
    // Points from 0 to 10001 s cover only the first pulse.
    const CResultSummary firstHalf = Summarize(Series({hours.begin(), hours.begin() + 10002}, {volts.begin(), volts.begin() + 10002}, std::nullopt), settings, 0.5);
    ASSERT_TRUE(firstHalf.chargeAh);
    // Its area is 65 mA over the 9999 s flat part plus two half-second triangles worth 65 mA s
    // together, divided by 3600 to give Ah.
    EXPECT_NEAR(*firstHalf.chargeAh, 0.065 * 9999.0 / 3600.0 + 0.065 / 3600.0, 1e-5);
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text)
{
    // Whole-line match: a line that only contains the text does not count.
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

std::string Joined(const std::vector<std::string>& lines)
{
    // Every line ends with a newline, both for failure messages and for substring searches across
    // all lines.
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

TEST(ResultNote, NamesTheCrossingTheLoadAndTheValuesOfTheRun)
{
    // Accepted's later arguments appear in the note as V0 = 4.10 V and '5 h, step 600 s'.
    AnalysisSettings settings = AnalysisSettings::Accepted("Constant current analysis", 4.1, 5, 600);
    settings.constantCurrent = 0.85;
    const CRunLabel label{"Li-ion", 3.0, settings};
    // 3 V lies halfway between 3.5 V at 0.5 h and 2.5 V at 1 h, at 0.75 h, or 45 min.
    const CResultSeries series = Series({0, 0.5f, 1, 1.5f}, {4, 3.5f, 2.5f, 0}, 2);
    const std::vector<std::string> lines = ResultNoteLines(series, label, false);
    EXPECT_TRUE(HasLine(lines, "Runtime to 3.00 V: 45 min")) << Joined(lines);
    // 0.85 A over 0.75 h is about 0.6375 Ah, shown as 637 mAh. 0.85 A times the volt-hours 1.875 +
    // 0.8125 = 2.6875 gives about 2.28 Wh.
    EXPECT_TRUE(HasLine(lines, "Charge: 637 mAh   Energy: 2.28 Wh")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "I = 850 mA, V0 = 4.10 V")) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "5 h, step 600 s")) << Joined(lines);
    // With the stop flag false, no 'Incomplete' line appears.
    EXPECT_EQ(Joined(lines).find("Incomplete"), std::string::npos);
}

TEST(ResultNote, ConstantLoadSaysWhyItShowsNoChargeOrEnergy)
{
    AnalysisSettings settings = AnalysisSettings::Accepted("Constant load analysis", 1.4, 5, 1);
    settings.loadResistance = 0.001;
    settings.switchLevel = 1.0;
    // The 1.0 V minimum is never reached, so the note has no crossing; the false flag marks a run
    // that was not stopped.
    const std::vector<std::string> lines = ResultNoteLines(Series({0, 1}, {1.4f, 1.3f}, std::nullopt), {"NiMH", 1.0, settings}, false);
    const std::string text = Joined(lines);
    EXPECT_NE(text.find("Charge and energy: not measured for a constant load"), std::string::npos) << text;
    // Neither unit appears anywhere in the note, not even as zero.
    EXPECT_EQ(text.find("Ah"), std::string::npos) << text;
    EXPECT_EQ(text.find("Wh"), std::string::npos) << text;
    // The 0.001 Ω load is shown with a milli prefix and three digits.
    EXPECT_TRUE(HasLine(lines, "R = 1.00 mΩ, V0 = 1.40 V")) << text;
}

TEST(ResultNote, ARunThatEndedEarlySaysWhereAndWhetherTheRuntimeHolds)
{
    AnalysisSettings settings = AnalysisSettings::Accepted("Variable current analysis", 4.1, 5, 1);
    // The run stopped at 99.96 s, which three significant digits show as 100 s, out of the 5 h
    // asked for; 3.96 V is still above 3 V.
    const std::vector<std::string> stoppedEarly =
        ResultNoteLines(Series({0, 99.96f / 3600.0f}, {4.1f, 3.96f}, std::nullopt), {"Li-ion", 3.0, settings}, true);
    EXPECT_TRUE(HasLine(stoppedEarly, "Incomplete: the simulator stopped at 100 s of 5 h")) << Joined(stoppedEarly);
    EXPECT_TRUE(HasLine(stoppedEarly, "Runtime to 3.00 V: not reached before the stop")) << Joined(stoppedEarly);

    const CResultSeries crossed = Series({0, 0.5f, 1}, {4, 3.5f, 2.5f}, 2);
    const std::vector<std::string> lines = ResultNoteLines(crossed, {"Li-ion", 3.0, settings}, true);
    // The crossing at 0.75 h came before the stop, so the runtime is kept and marked valid.
    EXPECT_TRUE(HasLine(lines, "Runtime to 3.00 V: 45 min (reached before the stop, valid)")) << Joined(lines);
    // RuntimeStillValid gives a text naming the crossing time when there is one, and an empty
    // string when none was reached.
    EXPECT_NE(RuntimeStillValid(crossed, {"Li-ion", 3.0, settings}).find("after 45 min"), std::string::npos);
    EXPECT_EQ(RuntimeStillValid(Series({0, 1}, {4, 3.5f}, std::nullopt), {"Li-ion", 3.0, settings}), "");
}

TEST(ResultNote, AResultFileReadOnItsOwnShowsOnlyTheCrossing)
{
    // Without settings only the crossing line remains: 3 V is halfway from 3.5 V at 1 h to 2.5 V
    // at 2 h, which gives 1.5 h.
    const std::vector<std::string> lines = ResultNoteLines(Series({0, 1, 2}, {4, 3.5f, 2.5f}, 2), {"Cell", 3.0, std::nullopt}, false);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Minimum voltage 3.00 V: 1 h 30 min");
    // An empty series gives no line at all.
    EXPECT_TRUE(ResultNoteLines(CResultSeries{}, {"Cell", 3.0, std::nullopt}, false).empty());
}

// A curve that starts below the minimum voltage has no runtime: the note
// gives both voltages instead of a runtime of zero. The first point is the
// operating point held at the initial voltage, so a curve below the minimum
// within the first time step starts below it too.
struct StartBelowCase
{
    const char* label;
    // Times in seconds, turned into hours before Series is built.
    std::vector<float> seconds;
    std::vector<float> volts;
    double minimum;
    bool withSettings; // a run with a time step of 1 s; else a file read on its own
    const char* expected; // the runtime line
};

class ResultNoteStart : public ::testing::TestWithParam<StartBelowCase>
{
};

TEST_P(ResultNoteStart, SaysWhenTheBatteryStartsBelowItsMinimum)
{
    const StartBelowCase& c = GetParam();
    std::vector<float> hours;
    for (const float seconds : c.seconds)
        hours.push_back(seconds / 3600.0f);
    std::optional<std::size_t> cutoff;
    // The cutoff is taken as the first voltage strictly below the minimum, as the reader would set
    // it.
    for (std::size_t i = 0; i < c.volts.size() && !cutoff; ++i) {
        if (c.volts[i] < c.minimum)
            cutoff = i;
    }
    std::optional<AnalysisSettings> settings;
    if (c.withSettings)
        settings = AnalysisSettings::Accepted("Constant current analysis", 4.2, 5, 1);
    const CRunLabel label{"Cell", c.minimum, settings};
    const std::vector<std::string> lines = ResultNoteLines(Series(hours, c.volts, cutoff), label, false);
    EXPECT_TRUE(HasLine(lines, c.expected)) << Joined(lines);
    // No case may show a runtime of zero seconds.
    EXPECT_EQ(Joined(lines).find(" 0.0 s"), std::string::npos) << Joined(lines);
}

// first_point_below starts at 1.38 V, under 2.5 V. below_once_let_go starts at 4.2 V but is at
// 1.38 V after 0.01 s, inside the first 1 s step, so 1.38 V is the voltage named. In
// below_after_the_first_step_runs, 3 V lies a third of the way from 3.5 V at 600 s to 2 V at 1200
// s, at 800 s, about 13 min. In at_the_minimum_runs, 2.5 V is not below the minimum, and the
// crossing halfway from 2.6 V to 2.4 V falls at 2700 s, or 45 min.
INSTANTIATE_TEST_SUITE_P(
    Curves, ResultNoteStart,
    ::testing::Values(
        StartBelowCase{"first_point_below", {0, 1800, 3600}, {1.38f, 1.2f, 1.0f}, 2.5, true,
                       "Runtime: none, the battery starts at 1.38 V, below its minimum voltage 2.50 V"},
        StartBelowCase{"below_once_let_go", {0, 0.01f, 0.02f, 1}, {4.2f, 1.38f, 1.37f, 1.36f}, 2.5, true,
                       "Runtime: none, the battery starts at 1.38 V, below its minimum voltage 2.50 V"},
        StartBelowCase{"file_alone_first_point", {0, 1800}, {3.0f, 3.1f}, 3.2, false,
                       "Runtime: none, the battery starts at 3.00 V, below its minimum voltage 3.20 V"},
        StartBelowCase{"below_after_the_first_step_runs", {0, 600, 1200}, {4.0f, 3.5f, 2.0f}, 3.0, true,
                       "Runtime to 3.00 V: 13 min"},
        StartBelowCase{"at_the_minimum_runs", {0, 1800, 3600}, {2.5f, 2.6f, 2.4f}, 2.5, true,
                       "Runtime to 2.50 V: 45 min"}),
    [](const ::testing::TestParamInfo<StartBelowCase>& info) { return std::string(info.param.label); });

// CSV export writes each single-precision value as the shortest text that
// reads back to the same float.
TEST(NumberTexts, ShortestFloatTextReadsBackTheSame)
{
    EXPECT_EQ(FormatShortest(4.1f), "4.1");
    EXPECT_EQ(FormatShortest(3.7f), "3.7");
    EXPECT_EQ(FormatShortest(0.5f), "0.5");
    EXPECT_EQ(FormatShortest(1800.0f), "1800");
    EXPECT_EQ(FormatShortest(0.0f), "0");
    // A fixed seed keeps the 20000 random bit patterns the same on every run; infinities and NaNs
    // among them are skipped.
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        const std::uint32_t pattern = bits(random);
        float value;
        std::memcpy(&value, &pattern, sizeof value);
        if (!std::isfinite(value))
            continue;
        const std::string text = FormatShortest(value);
        // Read back with strtof, the text must compare equal to the value, and no text may be
        // longer than 15 characters.
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
        ASSERT_LE(text.size(), 15u) << text;
    }
}

TEST(Summary, EngineeringTexts)
{
    // Three significant digits with an SI prefix: 0.85 becomes 850 m.
    EXPECT_EQ(FormatEngineering(0.85, "Ah"), "850 mAh");
    EXPECT_EQ(FormatEngineering(3.456, "V"), "3.46 V");
    // Rounding to three digits can carry into the next prefix or decade: 0.9997 mA becomes 1.00
    // mA, 99.96 s becomes 100 s and 9.996 V becomes 10.0 V.
    EXPECT_EQ(FormatEngineering(0.0009997, "A"), "1.00 mA");
    EXPECT_EQ(FormatEngineering(12500, "Ω"), "12.5 kΩ");
    EXPECT_EQ(FormatEngineering(0, "Wh"), "0.00 Wh");
    // Values as small as ±3e-16 print as zero without a sign, while 4e-12 still gets the pico
    // prefix.
    EXPECT_EQ(FormatEngineering(3e-16, "Ah"), "0.00 Ah");
    EXPECT_EQ(FormatEngineering(-3e-16, "Ah"), "0.00 Ah");
    EXPECT_EQ(FormatEngineering(4e-12, "Ah"), "4.00 pAh");
    EXPECT_EQ(FormatEngineering(-0.065, "A"), "-65.0 mA");
    EXPECT_EQ(FormatEngineering(99.96, "s"), "100 s");
    EXPECT_EQ(FormatEngineering(9.996, "V"), "10.0 V");
    // 0.9583 h is about 57.5 minutes, shown as 57, after the whole hour; 0.75 h shows only
    // minutes, and 10 s shows as seconds with one decimal.
    EXPECT_EQ(FormatRuntime(1.9583), "1 h 57 min");
    EXPECT_EQ(FormatRuntime(0.75), "45 min");
    EXPECT_EQ(FormatRuntime(10.0 / 3600.0), "10.0 s");
}

// A curve to decimate: y as a function of the point's number.
struct DecimatorCase
{
    // label names the case, points is the curve's length, and y gives each point's value from its
    // index.
    const char* label;
    std::size_t points;
    std::function<float(std::size_t)> y;
};

class Decimation : public ::testing::TestWithParam<DecimatorCase>
{
};

// Each point's x is its number, so the kept points say where they were.
TEST_P(Decimation, KeepsEndsAndEveryBucketsExtremesInOrder)
{
    const DecimatorCase& c = GetParam();
    // 64 buckets are asked for; the checks below allow up to twice as many once the bucket size
    // grows.
    constexpr std::size_t kBuckets = 64;
    CCurveDecimator decimator(kBuckets);
    // The full curve is kept beside the decimator, so every kept point and every bucket's extremes
    // can be checked against it.
    std::vector<float> all(c.points);
    for (std::size_t i = 0; i < c.points; ++i) {
        all[i] = c.y(i);
        decimator.Add(static_cast<float>(i), all[i]);
    }
    std::vector<float> xs;
    std::vector<float> ys;
    decimator.AppendTo(&xs, &ys);
    ASSERT_EQ(xs.size(), ys.size());
    ASSERT_FALSE(xs.empty());
    EXPECT_EQ(decimator.Count(), c.points);
    const std::uint64_t size = decimator.BucketSize();
    // Under 128 points the bucket size stays 1 and every point is kept.
    if (c.points < 2 * kBuckets) {
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(xs.size(), c.points);
    }
    // The bucket count is the number of points divided by the bucket size, rounded up. For 129
    // points any size of 2 or more keeps it at or under 128; size 2 gives 65.
    const std::size_t buckets = (c.points + size - 1) / size;
    EXPECT_LT(buckets, 2 * kBuckets + 1);
    // At most four points are kept per bucket.
    EXPECT_LE(xs.size(), 4 * buckets);
    EXPECT_EQ(xs.front(), 0.0f);
    EXPECT_EQ(xs.back(), static_cast<float>(c.points - 1));
    for (std::size_t k = 1; k < xs.size(); ++k)
        ASSERT_LT(xs[k - 1], xs[k]) << "kept points out of order";
    for (std::size_t k = 0; k < xs.size(); ++k)
        ASSERT_EQ(ys[k], all[static_cast<std::size_t>(xs[k])]) << "a kept point is not the curve's";
    // In every bucket the lowest and the highest value of the whole curve is kept.
    for (std::size_t b = 0; b < buckets; ++b) {
        const std::size_t from = b * size;
        const std::size_t to = std::min<std::size_t>(from + size, c.points);
        // The lowest and highest values of this bucket in the full curve, searched from from up to
        // to.
        const auto [low, high] = std::minmax_element(all.begin() + from, all.begin() + to);
        // Because these start at infinities, a bucket with no kept point fails both comparisons
        // below.
        float keptLow = INFINITY;
        float keptHigh = -INFINITY;
        for (std::size_t k = 0; k < xs.size(); ++k) {
            if (xs[k] >= static_cast<float>(from) && xs[k] < static_cast<float>(to)) {
                keptLow = std::min(keptLow, ys[k]);
                keptHigh = std::max(keptHigh, ys[k]);
            }
        }
        ASSERT_EQ(keptLow, *low) << "bucket " << b;
        ASSERT_EQ(keptHigh, *high) << "bucket " << b;
    }
}

// Each value depends only on its index, through a generator seeded from it, so the curve is the
// same on every run and every call.
float Noise(std::size_t i)
{
    std::minstd_rand random(static_cast<unsigned>(i) * 2654435761u + 1u);
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
}

// Short stays below 128 points and is kept whole. LoneSpikes holds a 9 V spike every 7919 points,
// starting at point 0, and a -2 V spike every 6007 points otherwise, and each spike must survive
// as a bucket extreme. JustOverTwiceTheBuckets, at 129 points, is the first length that needs a
// bucket size above 1.
INSTANTIATE_TEST_SUITE_P(
    Curves, Decimation,
    ::testing::Values(
        DecimatorCase{"Short", 100, [](std::size_t i) { return 4.0f - 0.001f * static_cast<float>(i); }},
        DecimatorCase{"Falling", 100000, [](std::size_t i) { return 4.0f - 1e-5f * static_cast<float>(i); }},
        DecimatorCase{"LoneSpikes", 54321,
                      [](std::size_t i) { return i % 7919 == 0 ? 9.0f : i % 6007 == 0 ? -2.0f : 3.7f; }},
        DecimatorCase{"Noise", 77777, Noise},
        DecimatorCase{"JustOverTwiceTheBuckets", 129, [](std::size_t i) { return static_cast<float>(i % 5); }}),
    [](const auto& info) { return std::string(info.param.label); });

// A simulator output of `count` points, 0.1 s apart, falling from 4.1 V
// below 3 V at point `crossing` (never when it is past the end), with a dip
// every 1000 points.
std::string LongOutput(std::size_t count, std::size_t crossing)
{
    std::string text;
    // About 40 bytes per line are reserved ahead.
    text.reserve(count * 40);
    char line[96];
    for (std::size_t i = 0; i < count; ++i) {
        // Before the crossing, the voltage falls linearly from 4.1 V and stays above 3.1 V, and a
        // dip lowers it by 0.05 V, to no less than 3.05 V. The first point below 3 V is therefore
        // exactly at crossing, and every point from there is 2.9 V.
        double volts = i < crossing ? 4.1 - 1.0 * static_cast<double>(i) / static_cast<double>(crossing) : 2.9;
        if (i % 1000 == 500)
            volts -= 0.05;
        // Each line holds index, time at 0.1 s per point and voltage, tab-separated in %e form.
        std::snprintf(line, sizeof line, "%zu\t%e\t%e\n", i, 0.1 * static_cast<double>(i), volts);
        text += line;
    }
    return text;
}

struct LongRunCase
{
    // label names the case; count and crossing go to LongOutput.
    const char* label;
    std::size_t count;
    std::size_t crossing;
};

class LongRun : public ::testing::TestWithParam<LongRunCase>
{
protected:
    // Each test gets its own directory and file; dir is a member, so it is constructed before
    // SetUp runs.
    void SetUp() override { WriteFile(dir / "out.FIG", LongOutput(GetParam().count, GetParam().crossing)); }

    CTestDir dir;
};

TEST_P(LongRun, HeldCopyIsBoundedAndKeepsTheEndsAndTheCutoff)
{
    const CResultSeries whole = ReadWholeResultFile(dir / "out.FIG", 3.0);
    const CResultSeries held = ReadResultFile(dir / "out.FIG", 3.0);
    ASSERT_EQ(whole.Size(), GetParam().count);
    EXPECT_FALSE(whole.Decimated());
    EXPECT_TRUE(held.Decimated());
    EXPECT_EQ(held.source.totalPoints, GetParam().count);
    // The held copy stays within a bound set by kHeldBuckets, whatever the length of the file.
    EXPECT_LE(held.Size(), 2 * 4 * 2 * kHeldBuckets);
    // The held copy's first and last points are the file's.
    EXPECT_EQ(held.hours.front(), whole.hours.front());
    EXPECT_EQ(held.hours.back(), whole.hours.back());
    EXPECT_EQ(held.volts.back(), whole.volts.back());
    ASSERT_EQ(held.cutoffIndex.has_value(), whole.cutoffIndex.has_value());
    // The point at the cutoff and the one before it are kept with their exact values, so the
    // crossing found from the held copy equals the one found from the whole file.
    if (whole.cutoffIndex) {
        const std::size_t w = *whole.cutoffIndex;
        const std::size_t h = *held.cutoffIndex;
        ASSERT_GT(h, 0u);
        EXPECT_EQ(held.hours[h], whole.hours[w]);
        EXPECT_EQ(held.volts[h], whole.volts[w]);
        EXPECT_EQ(held.hours[h - 1], whole.hours[w - 1]);
        EXPECT_EQ(held.volts[h - 1], whole.volts[w - 1]);
    }
    // Every dip is an extreme of its bucket and is kept.
    const std::size_t last = whole.cutoffIndex ? *whole.cutoffIndex : whole.Size();
    for (std::size_t i = 500; i < last; i += 1000) {
        const auto at = std::find(held.hours.begin(), held.hours.end(), whole.hours[i]);
        ASSERT_NE(at, held.hours.end()) << "dip at point " << i;
        EXPECT_EQ(held.volts[static_cast<std::size_t>(at - held.hours.begin())], whole.volts[i]);
    }
}

TEST_P(LongRun, FiguresComeFromEveryPointOfTheFile)
{
    AnalysisSettings settings;
    settings.constantCurrent = 0.85;
    const CResultSeries whole = ReadWholeResultFile(dir / "out.FIG", 3.0);
    const CResultSeries held = ReadResultFile(dir / "out.FIG", 3.0);
    const CResultSummary expected = Summarize(whole, settings, 3.0);
    // SummarizeResult is given the held copy, but its figures must match Summarize over every
    // point read whole: the runtime exactly, the rest to one part in 10^9.
    const CResultSummary got = SummarizeResult(held, settings, 3.0);
    ASSERT_EQ(got.runtimeHours.has_value(), expected.runtimeHours.has_value());
    if (expected.runtimeHours) {
        EXPECT_DOUBLE_EQ(*got.runtimeHours, *expected.runtimeHours);
    }
    ASSERT_TRUE(got.chargeAh && got.energyWh && expected.chargeAh && expected.energyWh);
    EXPECT_NEAR(*got.chargeAh, *expected.chargeAh, 1e-9 * *expected.chargeAh);
    EXPECT_NEAR(*got.energyWh, *expected.energyWh, 1e-9 * *expected.energyWh);
    EXPECT_NEAR(got.meanVolts, expected.meanVolts, 1e-9 * expected.meanVolts);
    // The held points alone give other figures (the dips are fewer there).
    EXPECT_NE(Summarize(held, settings, 3.0).meanVolts, expected.meanVolts);
}

TEST_P(LongRun, EveryPointUpToTheCutoffIsHandedOnFromTheFile)
{
    const CResultSeries whole = ReadWholeResultFile(dir / "out.FIG", 3.0);
    const CResultSeries held = ReadResultFile(dir / "out.FIG", 3.0);
    std::vector<float> hours;
    std::vector<float> volts;
    // ForEachResultPoint returns true once it has handed on every point, reading them from the
    // file the held copy came from.
    ASSERT_TRUE(ForEachResultPoint(held, [&](float h, float v) {
        hours.push_back(h);
        volts.push_back(v);
    }));
    // Points up to and including the cutoff, or all of them when there is none.
    const std::size_t rows = whole.cutoffIndex ? *whole.cutoffIndex + 1 : whole.Size();
    EXPECT_EQ(hours, std::vector<float>(whole.hours.begin(), whole.hours.begin() + static_cast<long>(rows)));
    EXPECT_EQ(volts, std::vector<float>(whole.volts.begin(), whole.volts.begin() + static_cast<long>(rows)));
}

TEST_P(LongRun, ARangeIsReadAgainInFull)
{
    const CResultSeries whole = ReadWholeResultFile(dir / "out.FIG", 3.0);
    const CResultSeries held = ReadResultFile(dir / "out.FIG", 3.0);
    // 2000 points from the middle: fewer than the buckets asked for, so all of them.
    const std::size_t from = GetParam().count / 2;
    // The range is given by the times of its first and last points, both included; 4096 is the
    // number of buckets asked for.
    const CResultSeries range = ReadResultRange(held.source, whole.hours[from], whole.hours[from + 1999], 4096);
    ASSERT_EQ(range.Size(), 2000u);
    for (std::size_t i = 0; i < range.Size(); ++i) {
        ASSERT_EQ(range.hours[i], whole.hours[from + i]);
        ASSERT_EQ(range.volts[i], whole.volts[from + i]);
    }
    // Stopped at once: nothing.
    EXPECT_EQ(ReadResultRange(held.source, 0.0, 1e9, 4096, [] { return false; }).Size(), 0u);
}

// The rows of a CSV table as numbers, its header apart.
struct CsvTable
{
    // The header is kept as text; the three columns are kept as floats.
    std::string header;
    std::vector<float> hours, seconds, volts;
};

CsvTable ReadCsv(const std::string& text)
{
    CsvTable table;
    std::istringstream lines(text);
    // The first line is the header, and each later line is one row.
    std::getline(lines, table.header);
    std::string line;
    while (std::getline(lines, line)) {
        char* end = nullptr;
        // strtof stops at each comma, and end + 1 steps past it to the next column.
        table.hours.push_back(std::strtof(line.c_str(), &end));
        table.seconds.push_back(std::strtof(end + 1, &end));
        table.volts.push_back(std::strtof(end + 1, &end));
        // After the third column the line must be at its end, so a fourth column fails here.
        EXPECT_EQ(*end, '\0') << line;
    }
    return table;
}

// A run that measured its current has a current column; one read from an
// output file keeps the three columns scripts rely on.
TEST(ResultCsv, HasACurrentColumnWhenTheRunMeasuredItsCurrent)
{
    // Each case gives the currents, the cutoff and the whole expected table.
    const struct
    {
        const char* label;
        std::vector<float> amps;
        std::optional<std::size_t> cutoff;
        const char* table;
    } cases[] = {
        {"WithCurrent", {1.0f, 1.25f, 1.5f}, std::nullopt,
         "time_h,time_s,voltage_V,current_A\n0,0,4,1\n0.5,1800,3.5,1.25\n1,3600,2.5,1.5\n"},
        {"WithCurrentToTheCutoff", {1.0f, 1.25f, 1.5f}, 1, "time_h,time_s,voltage_V,current_A\n0,0,4,1\n0.5,1800,3.5,1.25\n"},
        {"WithoutCurrent", {}, std::nullopt, "time_h,time_s,voltage_V\n0,0,4\n0.5,1800,3.5\n1,3600,2.5\n"},
        {"CurrentOfSomePointsOnly", {1.0f}, std::nullopt, "time_h,time_s,voltage_V\n0,0,4\n0.5,1800,3.5\n1,3600,2.5\n"},
    };
    // One directory serves all cases, and each writes over the table.csv left by the case before.
    CTestDir dir;
    for (const auto& c : cases) {
        CResultSeries series;
        series.hours = {0.0f, 0.5f, 1.0f};
        series.volts = {4.0f, 3.5f, 2.5f};
        // A current column appears only when amps holds a value for every point; an empty vector,
        // or a single value for three points, leaves it out.
        series.amps = c.amps;
        // With cutoff 1 the table stops after the second row, so the cutoff point itself is
        // included.
        series.cutoffIndex = c.cutoff;
        // totalPoints matches the three points held.
        series.source.totalPoints = 3;
        std::string error;
        ASSERT_EQ(WriteResultCsv(series, dir / "table.csv", &error), CsvExport::Written) << c.label << ": " << error;
        // Hours print in their shortest form and seconds as hours times 3600, so 0.5 h becomes
        // 1800.
        EXPECT_EQ(ReadFile(dir / "table.csv"), c.table) << c.label;
    }
}

TEST_P(LongRun, TheCsvTableHoldsEveryPointUpToTheCutoff)
{
    const CResultSeries whole = ReadWholeResultFile(dir / "out.FIG", 3.0);
    const CResultSeries held = ReadResultFile(dir / "out.FIG", 3.0);
    std::string error;
    // The held copy is decimated, yet the table must have every row up to the cutoff, read again
    // from the file.
    ASSERT_EQ(WriteResultCsv(held, dir / "table.csv", &error), CsvExport::Written) << error;
    const CsvTable table = ReadCsv(ReadFile(dir / "table.csv"));
    // The held series has no currents, so the header lists three columns.
    EXPECT_EQ(table.header, "time_h,time_s,voltage_V");
    const std::size_t rows = whole.cutoffIndex ? *whole.cutoffIndex + 1 : whole.Size();
    ASSERT_EQ(table.hours.size(), rows);
    for (std::size_t i = 0; i < rows; ++i) {
        ASSERT_EQ(table.hours[i], whole.hours[i]) << "row " << i;
        // The seconds column equals the float of hours, widened to double and multiplied by 3600.
        ASSERT_EQ(table.seconds[i], static_cast<float>(static_cast<double>(whole.hours[i]) * 3600.0)) << "row " << i;
        ASSERT_EQ(table.volts[i], whole.volts[i]) << "row " << i;
    }
}

// CutOff crosses 3 V at point 101234 of 150000. NotCutOff's crossing lies past its 70000 points,
// so it never goes below.
INSTANTIATE_TEST_SUITE_P(Runs, LongRun,
                         ::testing::Values(LongRunCase{"CutOff", 150000, 101234}, LongRunCase{"NotCutOff", 70000, 1000000}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(LongRunFile, ChangedFileIsNotReadAsTheHeldRun)
{
    CTestDir dir;
    // 80000 points, enough for ReadResultFile to decimate.
    WriteFile(dir / "out.FIG", LongOutput(80000, 70000));
    const CResultSeries held = ReadResultFile(dir / "out.FIG", 3.0);
    ASSERT_TRUE(held.Decimated());
    EXPECT_TRUE(held.source.Unchanged());
    // One more point rewrites the file, and Unchanged notices.
    WriteFile(dir / "out.FIG", LongOutput(80001, 70000));
    EXPECT_FALSE(held.source.Unchanged());
    bool visited = false;
    // After the change no point is handed on, the callback is never called, and a range read gives
    // nothing.
    EXPECT_FALSE(ForEachResultPoint(held, [&](float, float) { visited = true; }));
    EXPECT_FALSE(visited);
    EXPECT_EQ(ReadResultRange(held.source, 0.0, 1e9, 4096).Size(), 0u);
}

struct CsvFailureCase
{
    const char* label;
    // The result WriteResultCsv must give for this case.
    CsvExport expected;
};

class CsvFailure : public ::testing::TestWithParam<CsvFailureCase>
{
};

// A table that cannot be written whole leaves the file it was to replace as
// it was, and no new file beside it.
TEST_P(CsvFailure, LeavesTheOldTableAsItWas)
{
    CTestDir dir;
    WriteFile(dir / "out.FIG", LongOutput(80000, 70000));
    CResultSeries held = ReadResultFile(dir / "out.FIG", 3.0);
    ASSERT_TRUE(held.Decimated());
    std::string target = dir / "table.csv";
    // Each case sets up one way to fail: the source is rewritten after reading, the held copy
    // loses the path it came from, or the target lies in a missing directory.
    switch (GetParam().expected) {
    case CsvExport::SourceChanged:
        WriteFile(dir / "out.FIG", LongOutput(80001, 70000));
        break;
    case CsvExport::NoFullData:
        held.source.path.clear();
        break;
    case CsvExport::WriteFailed:
        target = dir / "missing/table.csv";
        break;
    // Written is not among the instantiated cases.
    case CsvExport::Written:
        break;
    }
    // The old table is written after the case's setup, so every case has one to keep.
    WriteFile(dir / "table.csv", "the old table\n");
    std::string error;
    EXPECT_EQ(WriteResultCsv(held, target, &error), GetParam().expected);
    // Only a failed write fills error; the other refusals leave it empty.
    EXPECT_EQ(error.empty(), GetParam().expected != CsvExport::WriteFailed) << error;
    EXPECT_EQ(ReadFile(dir / "table.csv"), "the old table\n");
    // Only the source and the old table remain, with no stray file beside them.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"out.FIG", "table.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Export, CsvFailure,
                         ::testing::Values(CsvFailureCase{"SourceChanged", CsvExport::SourceChanged},
                                           CsvFailureCase{"NoFullData", CsvExport::NoFullData},
                                           CsvFailureCase{"WriteFailed", CsvExport::WriteFailed}),
                         [](const auto& info) { return std::string(info.param.label); });

// The data segment this process has mapped, in bytes (VmData).
std::size_t DataBytes()
{
    // Reads the VmData line of /proc/self/status, given in kB, and returns it in bytes, or 0 when
    // the line is absent.
    std::istringstream status(ReadFile("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        // stoull skips the blanks after the label and stops before ' kB'.
        if (line.rfind("VmData:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// A table far larger than the memory the writer may take is still written:
// its rows are streamed to the file, not gathered first.
TEST(ResultCsv, ALongTableIsStreamedNotHeldInMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own mappings count against the data limit";
#else
    CTestDir dir;
    constexpr std::size_t kPoints = 3'000'000; // about 80 MB of text
    // The memory limit is set in a forked child, so it cannot reach the process running the other
    // tests; the parent only waits and checks.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CResultSeries series;
        // The two float vectors take about 24 MB and are allocated before the limit, so they count
        // in the base it is measured from.
        series.hours.resize(kPoints);
        series.volts.resize(kPoints);
        for (std::size_t i = 0; i < kPoints; ++i) {
            series.hours[i] = static_cast<float>(i) * 2.7777778e-4f;
            series.volts[i] = 4.1f - static_cast<float>(i) * 1e-7f;
        }
        series.source.totalPoints = kPoints;
        // Room for the writer's block and the file's bookkeeping, not for
        // the table.
        const rlim_t limit = DataBytes() + (std::size_t{24} << 20);
        const rlimit bound{limit, limit};
        // RLIMIT_DATA bounds the data segment, so allocations past it fail.
        setrlimit(RLIMIT_DATA, &bound);
        std::string error;
        try {
            // _exit leaves the child without running exit handlers or the framework's teardown;
            // the status tells the parent 0 for written and 1 for refused.
            _exit(WriteResultCsv(series, dir / "table.csv", &error) == CsvExport::Written ? 0 : 1);
        } catch (const std::bad_alloc&) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A signal here means the child died instead of returning a status.
    ASSERT_TRUE(WIFEXITED(status)) << "the writer was killed by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "1: not written, 2: out of memory";
    const std::string text = ReadFile(dir / "table.csv");
    // One newline per row plus the header's gives 3000001.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), kPoints + 1);
#endif
}

} // namespace
