// Reading measured data to draw over simulated curves or fit a model to:
// the column names of the Battery Data Format, of battsim's own exports and
// of the discharged charge, files without a header, comments, the sign of
// the current each column means (and the switch that flips it), the lines
// skipped and named, and the files that are refused, each with what a user
// needs to mend it.
#include "MeasuredCurve.h"
#include "StudyFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using namespace battsim;

namespace battsim {

// Tests the reader of measured curves: each test writes a small CSV text into a temporary folder,
// calls ReadMeasuredCurve on it and checks the MeasuredCurve it fills. Three tables drive most
// tests: files that must load, checked through their second row; files that must be refused,
// checked by a fragment of the message; and files whose unreadable lines must be skipped and named
// by their line in the file. MeasuredLimits lowers the byte, line, point and named-line limits so
// that short texts reach them, and DescribeSkippedLines turns the skipped lines into the user's
// text. PrintTo sits in namespace battsim so that gtest finds it by argument lookup and shows a
// SkippedLine as its line and reason when a comparison of skipped lines fails.
void PrintTo(const SkippedLine& line, std::ostream* out)
{
    *out << "line " << line.line << ": " << line.why;
}

} // namespace battsim

namespace {

// One file that must load, described by its row count and the values expected in its second row,
// index 1, after units are converted to seconds, volts, amperes and ampere-hours. Every entry has
// at least two rows, so that index exists.
struct GoodFile
{
    const char* name;
    const char* text;
    std::uint64_t rows;
    double secondTime; // s; NaN without a time column
    double secondVolts;
    double secondAmps; // positive while discharging; NaN without a current column
    // Whether the file's current column counts a discharge as negative, as the reader must report
    // it in curve.dischargeNegative.
    bool dischargeNegative;
    double secondAh = NAN; // the file's charge column; NaN without one
    // Passed as MeasuredReadOptions::flipCurrent, so the reader takes the opposite sign from the
    // one it would infer from the column names.
    bool flipCurrent = false;
};

// The units are converted as the file states them. With "Time, h" and a decimal comma, 0,25 h
// becomes 900 s. With "Time (min)", "Voltage [mV]" and "Current (mA)", 2 min becomes 120 s, 4000
// mV becomes 4.0 V, and -500 mA becomes 0.5 A with dischargeNegative set. With "Capacity [mAh]",
// 250 becomes 0.25 Ah. In the flipped cases the expected dischargeNegative is the opposite of what
// the same columns give unflipped.
const GoodFile kGoodFiles[] = {
    {"bdf labels", "Test Time / s,Voltage / V,Current / A\n0,4.1,-0.85\n60,4.0,-0.85\n", 2, 60, 4.0, 0.85, true},
    {"bdf machine names, other order", "voltage_volt,current_ampere,test_time_second\n4.1,-1,0\n4.0,-1,10\n", 2, 10,
     4.0, 1.0, true},
    {"bdf with extra columns", "Cycle Count / 1,Test Time / s,Voltage / V,Current / A,Ambient Temperature / degC\n"
                               "1,0,4.1,-2,25\n1,1,4.05,-2,25\n",
     2, 1, 4.05, 2.0, true},
    {"main window export", "time_h,time_s,voltage_V,current_A\n0,0,4.1,0.85\n0.5,1800,3.9,0.85\n", 2, 1800, 3.9, 0.85,
     false},
    {"main window export without current", "time_h,time_s,voltage_V\n0,0,4.1\n0.5,1800,3.9\n", 2, 1800, 3.9, NAN, false},
    {"plot labels, semicolons, decimal comma", "Time, h;Voltage, V;Current, A\n0;4,1;0,85\n0,25;3,9;0,85\n", 2, 900,
     3.9, 0.85, false},
    {"plot labels quoted", "\"Time, h\",\"Voltage, V\"\n0,4.1\n1,3.5\n", 2, 3600, 3.5, NAN, false},
    {"cycler units in brackets", "Time (min);Voltage [mV];Current (mA)\n0;4100;-500\n2;4000;-500\n", 2, 120, 4.0, 0.5,
     true},
    {"byte order mark, blank and CR lines", "\xEF\xBB\xBFTest Time / s,Voltage / V\r\n\r\n0,4.1\r\n5,4.0\r\n\r\n", 2, 5,
     4.0, NAN, false},
    {"study curves, first run only", "run,time_s,voltage_V,current_A\n0,0,4.1,1\n0,3,4.0,1\n1,0,4.1,2\n1,2,3.9,2\n", 2,
     3, 4.0, 1.0, false},
    // Without a header: time, voltage and current, a discharge positive.
    {"no header, two columns", "0,4.1\n60,4.0\n", 2, 60, 4.0, NAN, false},
    {"no header, three columns", "0,4.1,0.85\n60,4.0,0.85\n90,3.9,0.85\n", 3, 60, 4.0, 0.85, false},
    {"no header, semicolons, decimal comma", "0;4,1;0,5\n30;4,05;0,5\n", 2, 30, 4.05, 0.5, false},
    {"no header after a byte order mark", "\xEF\xBB\xBF" "0,4.1\n1,4.0\n", 2, 1, 4.0, NAN, false},
    {"no header, a fourth column ignored", "0,4.1,1,25\n1,4.0,1,26\n", 2, 1, 4.0, 1.0, false},
    {"comments before the header and among the data",
     "\xEF\xBB\xBF# cell A at 25 C\n  # exported by the cycler\nTest Time / s,Voltage / V\n0,4.1\n# a pause\n60,4.0\n", 2,
     60, 4.0, NAN, false},
    {"comments before data without a header", "# t, V, I\n0,4.1,1\n\t# note\n2,4.0,1\n", 2, 2, 4.0, 1.0, false},
    // The discharged charge in place of the time, or beside it.
    {"Ah column without current", "Capacity / Ah,Voltage / V\n0,4.1\n0.5,3.9\n", 2, NAN, 3.9, NAN, false, 0.5},
    {"Ah column with a current, discharge negative", "Discharged / Ah;Voltage / V;Current / A\n0;4,1;-1\n0,25;3,9;-1\n",
     2, NAN, 3.9, 1.0, true, 0.25},
    {"mAh in brackets", "Capacity [mAh],Voltage [V]\n0,4.1\n250,3.9\n", 2, NAN, 3.9, NAN, false, 0.25},
    {"own names, charge that stands still", "charge_Ah,voltage_V,current_A\n0.1,4.1,0\n0.1,4.05,0\n", 2, NAN, 4.05,
     0.0, false, 0.1},
    {"a column named by its unit", "mAh,Voltage / V\n0,4.1\n100,4.0\n", 2, NAN, 4.0, NAN, false, 0.1},
    {"upper case names", "CAPACITY_AH,VOLTAGE_V\n0,4.1\n0.2,4.0\n", 2, NAN, 4.0, NAN, false, 0.2},
    {"machine name with a unit of two words", "voltage_volt,discharging_capacity_ampere_hour\n4.1,0\n4.0,0.3\n", 2, NAN,
     4.0, NAN, false, 0.3},
    {"a cycler's time, charged and discharged charge",
     "Test_Time(s),Current(A),Voltage(V),Charge_Capacity(Ah),Discharge_Capacity(Ah)\n0,-1,4.1,0.7,0\n36,-1,4.0,0.7,0.01\n",
     2, 36, 4.0, 1.0, true, 0.01},
    {"columns that only begin with a quantity's name", "time_s,voltage_V,current_limit_A,charge_state_pct\n0,4.1,5,100\n"
                                                       "1,4.0,5,99\n",
     2, 1, 4.0, NAN, false},
    // A file that counts the current the other way, flipped.
    {"flipped, Battery Data Format", "Test Time / s,Voltage / V,Current / A\n0,4.1,0.85\n60,4.0,0.85\n", 2, 60, 4.0, 0.85,
     false, NAN, true},
    {"flipped, battsim's own columns", "time_s,voltage_V,current_A\n0,4.1,-0.85\n60,4.0,-0.85\n", 2, 60, 4.0, 0.85, true,
     NAN, true},
    {"flipped, no header", "0,4.1,-2\n1,4.0,-2\n", 2, 1, 4.0, 2.0, true, NAN, true},
};

// EXPECT_DOUBLE_EQ cannot check that a value is absent, because NaN never compares equal to
// itself. An expected NaN therefore asks only that the value is NaN as well.
void ExpectSame(double value, double expected)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(value)) << value;
    else
        EXPECT_DOUBLE_EQ(value, expected);
}

// For each good file the test checks that no line was skipped or thinned, and that the time and
// current vectors hold one entry per row even when the file lacks that column. The missing column
// is filled with NaN, so time[1] and current[1] can always be read.
TEST(MeasuredCurve, ReadsTheColumnNamesAndTheSignOfTheCurrent)
{
    for (const GoodFile& good : kGoodFiles) {
        // Names the table entry in any failure message, because all entries run inside this one
        // test.
        SCOPED_TRACE(good.name);
        // A fresh folder for each entry, so no file is left over from the previous one.
        CTestDir dir;
        WriteFile(dir / "m.csv", good.text);
        MeasuredCurve curve;
        std::string error;
        MeasuredReadOptions options;
        options.flipCurrent = good.flipCurrent;
        // An ASSERT returns from the whole test function, so a failing entry also stops the
        // entries after it.
        ASSERT_TRUE(ReadMeasuredCurve(dir / "m.csv", &curve, &error, options)) << error;
        EXPECT_EQ(curve.rows, good.rows);
        ASSERT_EQ(curve.points.Size(), good.rows);
        ASSERT_EQ(curve.points.voltage.size(), good.rows);
        EXPECT_FALSE(curve.thinned);
        EXPECT_EQ(curve.skippedLines, 0u);
        EXPECT_TRUE(curve.skipped.empty());
        EXPECT_EQ(curve.hasTime, !std::isnan(good.secondTime));
        ExpectSame(curve.points.time[1], good.secondTime);
        EXPECT_DOUBLE_EQ(curve.points.voltage[1], good.secondVolts);
        EXPECT_EQ(curve.hasCurrent, !std::isnan(good.secondAmps));
        ExpectSame(curve.points.current[1], good.secondAmps);
        EXPECT_EQ(curve.dischargeNegative, good.dischargeNegative);
        // The charge vector is either empty or holds exactly one value per row. It has no partial
        // length.
        EXPECT_EQ(curve.hasCharge, !std::isnan(good.secondAh));
        if (std::isnan(good.secondAh)) {
            EXPECT_TRUE(curve.points.deliveredAh.empty());
        } else {
            ASSERT_EQ(curve.points.deliveredAh.size(), good.rows);
            EXPECT_DOUBLE_EQ(curve.points.deliveredAh[1], good.secondAh);
        }
    }
}

// With a time column, the charge goes along: a charge cell that is not a
// number leaves that point's charge unknown and keeps the line, and a
// charge column whose unit is not known is left alone. Without one, that
// unit is the fault.
TEST(MeasuredCurve, ReadsTheChargeBesideTheTime)
{
    // The second row's charge cell is empty. It reads as NaN and the row is kept, so rows is 3 and
    // skippedLines is 0. The same cell in a file without a time column is refused outright, as
    // kBadFiles shows.
    CTestDir dir;
    MeasuredCurve curve;
    std::string error;
    WriteFile(dir / "m.csv", "time_s,voltage_V,capacity_Ah\n0,4.1,0\n60,4.0,\n120,3.9,0.2\n");
    ASSERT_TRUE(ReadMeasuredCurve(dir / "m.csv", &curve, &error)) << error;
    EXPECT_TRUE(curve.hasTime);
    EXPECT_EQ(curve.rows, 3u);
    EXPECT_EQ(curve.skippedLines, 0u);
    ASSERT_EQ(curve.points.deliveredAh.size(), 3u);
    EXPECT_TRUE(std::isnan(curve.points.deliveredAh[1]));
    EXPECT_DOUBLE_EQ(curve.points.deliveredAh[2], 0.2);

    // The same curve is reused, so a false hasCharge here also shows that the earlier read's
    // charge is not carried into this one. A charge column in % beside a time column is dropped
    // without an error.
    WriteFile(dir / "m.csv", "time_s,voltage_V,Capacity / %\n0,4.1,100\n60,4.0,90\n");
    ASSERT_TRUE(ReadMeasuredCurve(dir / "m.csv", &curve, &error)) << error;
    EXPECT_FALSE(curve.hasCharge);
    EXPECT_EQ(curve.rows, 2u);

    // With no time column the charge is the only axis, so its unknown unit now makes the whole
    // file fail.
    WriteFile(dir / "m.csv", "Capacity / %,Voltage / V\n0,4.1\n");
    EXPECT_FALSE(ReadMeasuredCurve(dir / "m.csv", &curve, &error));
    EXPECT_NE(error.find("\"Capacity / %\" has a unit battsim does not know (%)"), std::string::npos) << error;
}

// One file that must be refused. Its message only has to contain the fragment.
struct BadFile
{
    const char* name;
    const char* text;
    const char* said; // a part of the message
};

// In "overflowing after scaling", 1e307 h times 3600 s/h is about 3.6e310, which is past the
// largest double, so the converted time is infinite and is rejected like a text cell. The two "no
// line readable" cases show the refusal listing the reasons of the lines it skipped. With five bad
// lines, the message names the first three and counts the other two.
const BadFile kBadFiles[] = {
    {"empty", "", "The file is empty."},
    {"comments only", "# cell A\n\n  # nothing measured\n", "The file is empty."},
    {"header only", "Test Time / s,Voltage / V\n", "no data below its header"},
    {"header and comments only", "Test Time / s,Voltage / V\n# stopped\n", "no data below its header"},
    {"no voltage column", "Test Time / s,Current / A\n0,1\n", "no voltage column"},
    {"no voltage column beside a charge", "Capacity / Ah,Current / A\n0,1\n", "no voltage column"},
    {"no time column", "Voltage / V\n4\n", "no time column"},
    {"one number a line", "4.1\n4.0\n", "no time column"},
    {"unknown time unit", "Test Time / ms,Voltage / V\n0,4\n", "\"Test Time / ms\" has a unit battsim does not know (ms)"},
    {"unknown voltage unit", "time_s,voltage_kV\n0,4\n", "\"voltage_kV\" has a unit battsim does not know (kV)"},
    {"unknown charge unit, no time", "Capacity [Wh],Voltage [V]\n0,4\n", "\"Capacity [Wh]\" has a unit battsim does not know (Wh)"},
    {"no unit", "Time,Voltage / V\n0,4\n", "The column \"Time\" has no unit"},
    {"charge without a unit, no time", "Capacity,Voltage / V\n0,4\n", "The column \"Capacity\" has no unit"},
    {"text cell, the only line", "time_s,voltage_V\n1,four\n", "Line 2: the voltage \"four\" is not a finite number."},
    {"nan cell", "time_s,voltage_V\n0,nan\n", "Line 2: the voltage \"nan\" is not a finite number."},
    {"infinite cell", "time_s,voltage_V,current_A\n0,4,inf\n", "Line 2: the current \"inf\" is not a finite number."},
    {"overflowing after scaling", "time_h,voltage_V\n1e307,4\n", "Line 2: the time \"1e307\" is not a finite number."},
    {"empty cell", "time_s,voltage_V\n0,\n", "Line 2: the voltage \"\" is not a finite number."},
    {"empty charge cell, no time", "Capacity / Ah,Voltage / V\n,4\n", "Line 2: the charge \"\" is not a finite number."},
    {"no line readable",
     "time_s,voltage_V\n0,x\n# y\n1\n",
     "None of the file's data lines is usable:\nLine 2: the voltage \"x\" is not a finite number.\nLine 4: it has 1 "
     "field, fewer than the 2 its columns need."},
    {"no line readable, the first few named",
     "time_s,voltage_V\n0,a\n1,b\n2,c\n3,d\n4,e\n",
     "Line 2: the voltage \"a\" is not a finite number.\nLine 3: the voltage \"b\" is not a finite number.\n"
     "Line 4: the voltage \"c\" is not a finite number.\n\u2026 and 2 more lines could not be read."},
    {"a header longer than the limit", "time_s,voltage_V,                                                            x\n0,4\n",
     "Line 1 is longer than 64 bytes"},
};

TEST(MeasuredCurve, RefusesBadFilesSayingWhere)
{
    // A 64-byte line limit lets the long-header entry trip it with a short text.
    MeasuredLimits limits;
    limits.mostLineBytes = 64;
    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.name);
        CTestDir dir;
        WriteFile(dir / "m.csv", bad.text);
        MeasuredCurve curve;
        std::string error;
        // The braces pass default read options, so only the limits differ from a plain call.
        EXPECT_FALSE(ReadMeasuredCurve(dir / "m.csv", &curve, &error, {}, limits));
        EXPECT_NE(error.find(bad.said), std::string::npos) << error;
    }
}

// A file that loads although some of its lines are skipped. The times are those of the rows kept,
// in seconds, and each SkippedLine pairs a line number counted from 1 in the file with its reason.
struct SkippingFile
{
    const char* name;
    const char* text;
    std::vector<double> times; // of the rows read, s
    std::vector<SkippedLine> skipped;
};

// A rejected time does not become the reference for the next line. After 10 and then 5, the 5 is
// compared against 10, and 20 is then compared against 10. In the long-cell case the 46-character
// cell is cut to its first 40 characters plus "..." in the reason. Line numbers count every
// physical line, including comments and blank lines: in the last-but-two case "x,4" is the sixth
// line and "2," the eighth.
const SkippingFile kSkippingFiles[] = {
    {"text cell", "time_s,voltage_V\n0,4.1\n1,four\n2,3.9\n", {0, 2},
     {{3, "the voltage \"four\" is not a finite number."}}},
    {"short line", "time_s,voltage_V,current_A\n0,4.1,1\n1,4.0\n2,3.9,1\n", {0, 2},
     {{3, "it has 2 fields, fewer than the 3 its columns need."}}},
    {"current not a number", "Test Time / s,Voltage / V,Current / A\n0,4,inf\n1,4,-1\n", {1},
     {{2, "the current \"inf\" is not a finite number."}}},
    {"time going back: the next line is read against the last one read",
     "time_s,voltage_V\n0,4.1\n10,4.0\n5,3.9\n20,3.8\n", {0, 10, 20},
     {{4, "the time 5 s does not come after that of the last line read (10 s): the times must increase."}}},
    {"time standing still", "time_s,voltage_V\n0,4.1\n0,4.0\n", {0},
     {{3, "the time 0 s does not come after that of the last line read (0 s): the times must increase."}}},
    {"long line", "time_s,voltage_V\n0,4.1\n1,4.0,                                                               x\n2,3.9\n",
     {0, 2}, {{3, "it is longer than 64 bytes, more than a line of a measured data table holds."}}},
    {"long cell cut in the reason", "time_s,voltage_V\n0,4\n1,abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ\n", {0},
     {{3, "the voltage \"abcdefghijklmnopqrstuvwxyz0123456789ABCD...\" is not a finite number."}}},
    {"line numbers count comments and blank lines", "# cell B\ntime_s,voltage_V\n\n# start\n0,4.1\nx,4\n\n2,\n3,3.9\n",
     {0, 3},
     {{6, "the time \"x\" is not a finite number."}, {8, "the voltage \"\" is not a finite number."}}},
    {"no header, a bad line", "0,4.1\n1,abc\n2,4.0\n", {0, 2}, {{2, "the voltage \"abc\" is not a finite number."}}},
    {"no header, a line without the current", "0,4.1,1\n1,4.0\n2,3.9,1\n", {0, 2},
     {{2, "it has 2 fields, fewer than the 3 its columns need."}}},
};

TEST(MeasuredCurve, SkipsTheLinesItCannotReadNamingEach)
{
    MeasuredLimits limits;
    // At 64 bytes, the line ending in spaces and "x" is over the limit, and the other lines are
    // under it.
    limits.mostLineBytes = 64;
    for (const SkippingFile& file : kSkippingFiles) {
        SCOPED_TRACE(file.name);
        CTestDir dir;
        WriteFile(dir / "m.csv", file.text);
        MeasuredCurve curve;
        std::string error;
        ASSERT_TRUE(ReadMeasuredCurve(dir / "m.csv", &curve, &error, {}, limits)) << error;
        // Compares the whole vector of kept times, so it also checks their order and that no extra
        // point was added.
        EXPECT_EQ(curve.points.time, file.times);
        EXPECT_EQ(curve.rows, file.times.size());
        // Relies on SkippedLine's equality, so the line number and the reason text must both match
        // exactly.
        EXPECT_EQ(curve.skipped, file.skipped);
        EXPECT_EQ(curve.skippedLines, file.skipped.size());
    }
}

// In a file of the discharged charge, the charge may stand still but not
// go back; the lines after one that does are read against the last one read.
TEST(MeasuredCurve, SkipsAChargeThatDecreases)
{
    CTestDir dir;
    // The charges are 0, 0.5, 0.4, 0.5, 0.45 and 0.6. The 0.4 falls below 0.5 and is skipped. The
    // next 0.5 equals the last one read and is kept. The 0.45 is again below 0.5 and is skipped,
    // leaving four rows.
    WriteFile(dir / "m.csv", "Capacity / Ah,Voltage / V\n0,4.1\n0.5,4.0\n0.4,3.9\n0.5,3.85\n0.45,3.8\n0.6,3.7\n");
    MeasuredCurve curve;
    std::string error;
    ASSERT_TRUE(ReadMeasuredCurve(dir / "m.csv", &curve, &error)) << error;
    EXPECT_FALSE(curve.hasTime);
    EXPECT_EQ(curve.points.deliveredAh, (std::vector<double>{0, 0.5, 0.5, 0.6}));
    EXPECT_EQ(curve.points.voltage, (std::vector<double>{4.1, 4.0, 3.85, 3.7}));
    // Without a time column the time vector still has one entry per row, and every entry is NaN.
    ASSERT_EQ(curve.points.time.size(), 4u);
    EXPECT_TRUE(std::all_of(curve.points.time.begin(), curve.points.time.end(), [](double t) { return std::isnan(t); }));
    EXPECT_EQ(curve.skipped,
              (std::vector<SkippedLine>{
                  {4, "the charge 0.4 Ah is less than that of the last line read (0.5 Ah): the discharged charge must "
                      "not decrease."},
                  {6, "the charge 0.45 Ah is less than that of the last line read (0.5 Ah): the discharged charge must "
                      "not decrease."}}));
}

// Many bad lines: the first ones are named, all are counted, and the text
// for the user names a few and says how many more there are.
TEST(MeasuredCurve, NamesTheFirstSkippedLinesAndCountsThemAll)
{
    CTestDir dir;
    std::string text = "time_s,voltage_V\n";
    for (int i = 0; i < 20; ++i)
        text += std::to_string(i) + (i % 4 == 1 ? ",?\n" : ",4\n");
    WriteFile(dir / "m.csv", text);
    MeasuredLimits limits;
    // Only the first three skipped lines are kept with their reasons. skippedLines still counts
    // all five.
    limits.mostSkippedNamed = 3;
    MeasuredCurve curve;
    std::string error;
    ASSERT_TRUE(ReadMeasuredCurve(dir / "m.csv", &curve, &error, {}, limits)) << error;
    EXPECT_EQ(curve.rows, 15u);
    EXPECT_EQ(curve.skippedLines, 5u);
    ASSERT_EQ(curve.skipped.size(), 3u);
    EXPECT_EQ(curve.skipped[2].line, 11u);
    // Given a count of 2, the text names two lines and reports 5 - 2 = 3 more. The remainder comes
    // from skippedLines, not from the three entries held.
    EXPECT_EQ(DescribeSkippedLines(curve, 2), "Line 3: the voltage \"?\" is not a finite number.\n"
                                              "Line 7: the voltage \"?\" is not a finite number.\n"
                                              "\u2026 and 3 more lines could not be read.");
    // Without a count, the text names every entry held (three) and reports the remaining 5 - 3 =
    // 2.
    EXPECT_EQ(DescribeSkippedLines(curve), "Line 3: the voltage \"?\" is not a finite number.\n"
                                           "Line 7: the voltage \"?\" is not a finite number.\n"
                                           "Line 11: the voltage \"?\" is not a finite number.\n"
                                           "\u2026 and 2 more lines could not be read.");
}

// The curve is filled by hand, so this checks the text on its own, without the reader.
TEST(MeasuredCurve, DescribesSkippedLines)
{
    MeasuredCurve curve;
    // With nothing skipped the text is empty, not a heading or a zero count.
    EXPECT_EQ(DescribeSkippedLines(curve), "");
    curve.skipped = {{7, "the voltage \"abc\" is not a finite number."}, {9, "it has 1 field, fewer than the 2 its columns need."}};
    curve.skippedLines = 2;
    // When every skipped line is named, no closing "more lines" sentence is added.
    EXPECT_EQ(DescribeSkippedLines(curve), "Line 7: the voltage \"abc\" is not a finite number.\n"
                                           "Line 9: it has 1 field, fewer than the 2 its columns need.");
    // One line left over uses the singular "line".
    EXPECT_EQ(DescribeSkippedLines(curve, 1), "Line 7: the voltage \"abc\" is not a finite number.\n"
                                              "\u2026 and 1 more line could not be read.");
}

TEST(MeasuredCurve, RefusesWhatIsNoRegularFileOrTooLarge)
{
    CTestDir dir;
    MeasuredCurve curve;
    std::string error;
    // The test folder itself is a directory, which the reader must refuse before reading.
    EXPECT_FALSE(ReadMeasuredCurve(dir.Path(), &curve, &error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;

    // 3 << 20 newlines make the file just over 3 MiB, and the limit below is 2 MiB. Read line by
    // line, these blank lines would only give "no data below its header", so the expected message
    // shows that the size is what refuses the file.
    WriteFile(dir / "big.csv", "time_s,voltage_V\n" + std::string(3 << 20, '\n'));
    MeasuredLimits limits;
    limits.mostBytes = std::uint64_t{2} << 20;
    EXPECT_FALSE(ReadMeasuredCurve(dir / "big.csv", &curve, &error, {}, limits));
    EXPECT_NE(error.find("is larger than 2 MiB"), std::string::npos) << error;

    // A path that does not exist gives an open error, not a "not a regular file" error.
    EXPECT_FALSE(ReadMeasuredCurve(dir / "missing.csv", &curve, &error));
    EXPECT_NE(error.find("could not be opened"), std::string::npos) << error;
}

// A long measurement: the points held stay within the limit and keep the
// first and last rows and each span's extremes, a one-row dip included.
TEST(MeasuredCurve, ThinsALongFileKeepingItsExtremes)
{
    CTestDir dir;
    std::string text = "Test Time / s,Voltage / V,Current / A\n";
    // The times are 100 to 10099 s. The voltage falls from 4.1 V toward 3.6 V, with a single 4.4 V
    // peak at row 1234 and a single 2.5 V dip at row 6789. std::to_string writes both as exact
    // decimals, so they read back as exactly 4.4 and 2.5.
    const int rows = 10000;
    for (int i = 0; i < rows; ++i) {
        const double volts = i == 6789 ? 2.5 : i == 1234 ? 4.4 : 4.1 - 0.5 * i / rows;
        text += std::to_string(100 + i) + "," + std::to_string(volts) + ",-1\n";
    }
    WriteFile(dir / "long.csv", text);
    MeasuredLimits limits;
    // The 10000 rows must be cut to at most 400 points. The lower bound of more than 200 checks
    // that the cut is not far deeper than needed.
    limits.mostPoints = 400;
    MeasuredCurve curve;
    std::string error;
    ASSERT_TRUE(ReadMeasuredCurve(dir / "long.csv", &curve, &error, {}, limits)) << error;
    EXPECT_TRUE(curve.thinned);
    EXPECT_EQ(curve.rows, static_cast<std::uint64_t>(rows));
    EXPECT_LE(curve.points.Size(), limits.mostPoints);
    EXPECT_GT(curve.points.Size(), limits.mostPoints / 2);
    EXPECT_DOUBLE_EQ(curve.points.time.front(), 100.0);
    EXPECT_DOUBLE_EQ(curve.points.time.back(), 100.0 + rows - 1);
    EXPECT_TRUE(std::is_sorted(curve.points.time.begin(), curve.points.time.end()));
    EXPECT_DOUBLE_EQ(*std::min_element(curve.points.voltage.begin(), curve.points.voltage.end()), 2.5);
    EXPECT_DOUBLE_EQ(*std::max_element(curve.points.voltage.begin(), curve.points.voltage.end()), 4.4);
    const auto dip = std::find(curve.points.voltage.begin(), curve.points.voltage.end(), 2.5);
    // The dip must keep its own time, 6889 s, which shows that the point was kept whole and not a
    // voltage moved onto another row.
    EXPECT_DOUBLE_EQ(curve.points.time[static_cast<std::size_t>(dip - curve.points.voltage.begin())], 100.0 + 6789);
    // The BDF column gives -1 A, and the point holds 1 A, positive while discharging.
    EXPECT_DOUBLE_EQ(curve.points.current.front(), 1.0);
}

// A long file of the discharged charge, with bad lines among its rows:
// thinned over equal spans of charge, the same lines skipped in both passes,
// the first and last rows and a dip kept.
TEST(MeasuredCurve, ThinsALongChargeFileWithSkippedLines)
{
    CTestDir dir;
    // A comment comes first and then the header, so data row i sits on line i + 3 until the first
    // bad line is inserted.
    std::string text = "# a long discharge\nDischarge Capacity (mAh);Voltage (V);Current (mA)\n";
    const int rows = 8000;
    int bad = 0;
    for (int i = 0; i < rows; ++i) {
        const double volts = i == 5000 ? 2.6 : 4.1 - 0.8 * i / rows;
        // Integer division makes each charge in mAh appear on two rows in a row. This checks that
        // a charge standing still survives thinning.
        text += std::to_string(i / 2) + ";" + std::to_string(volts) + ";-1000\n";
        if (i % 1000 == 999) {
            text += "n/a;3;-1000\n";
            ++bad;
        }
    }
    WriteFile(dir / "long.csv", text);
    MeasuredLimits limits;
    limits.mostPoints = 400;
    MeasuredCurve curve;
    std::string error;
    ASSERT_TRUE(ReadMeasuredCurve(dir / "long.csv", &curve, &error, {}, limits)) << error;
    EXPECT_TRUE(curve.thinned);
    EXPECT_FALSE(curve.hasTime);
    EXPECT_EQ(curve.rows, static_cast<std::uint64_t>(rows));
    EXPECT_EQ(curve.skippedLines, static_cast<std::uint64_t>(bad));
    // All eight skipped lines are held, so the default limit on named lines must be at least
    // eight.
    ASSERT_EQ(curve.skipped.size(), static_cast<std::size_t>(bad));
    EXPECT_EQ(curve.skipped[0].line, 1003u);
    EXPECT_LE(curve.points.Size(), limits.mostPoints);
    EXPECT_GT(curve.points.Size(), limits.mostPoints / 2);
    ASSERT_EQ(curve.points.deliveredAh.size(), curve.points.Size());
    EXPECT_DOUBLE_EQ(curve.points.deliveredAh.front(), 0.0);
    // The last row has i = 7999. 7999 / 2 is 3999 mAh, which is 3.999 Ah.
    EXPECT_DOUBLE_EQ(curve.points.deliveredAh.back(), (rows - 1) / 2 / 1000.0);
    EXPECT_TRUE(std::is_sorted(curve.points.deliveredAh.begin(), curve.points.deliveredAh.end()));
    // A charge-only file keeps NaN times after thinning too. The middle point stands for any of
    // them.
    EXPECT_TRUE(std::isnan(curve.points.time[curve.points.Size() / 2]));
    EXPECT_DOUBLE_EQ(*std::min_element(curve.points.voltage.begin(), curve.points.voltage.end()), 2.6);
    EXPECT_DOUBLE_EQ(curve.points.current.back(), 1.0);
}

// A study's curves.csv as battsim writes it loads back, its first run.
TEST(MeasuredCurve, LoadsAStudysCurvesBack)
{
    // Two runs with the same time and voltage, told apart only by their current. Matching
    // first.current shows that run 3 was read and run 4 was not.
    RunSeries first;
    first.time = {0.0, 30.0, 60.0};
    first.voltage = {4.15, 4.0, 3.8};
    first.current = {0.85, 0.85, 0.85};
    RunSeries second = first;
    second.current = {1.7, 1.7, 1.7};
    CTestDir dir;
    // kCurvesHeader and CurveLines produce the text battsim itself writes for a study. The runs
    // are labelled 3 and 4.
    WriteFile(dir / "curves.csv", std::string(kCurvesHeader) + "\n" + CurveLines(3, first) + CurveLines(4, second));
    MeasuredCurve curve;
    std::string error;
    ASSERT_TRUE(ReadMeasuredCurve(dir / "curves.csv", &curve, &error)) << error;
    // The reader reports the label of the run it kept as a string, taken from the file's run
    // column.
    EXPECT_EQ(curve.run, "3");
    EXPECT_EQ(curve.points.time, first.time);
    EXPECT_EQ(curve.points.voltage, first.voltage);
    EXPECT_EQ(curve.points.current, first.current);
}

} // namespace
