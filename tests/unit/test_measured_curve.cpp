// Reading measured data to draw over simulated curves: the column names of
// the Battery Data Format and of battsim's own exports, the sign of the
// current each one means, and the files that are refused, each with what a
// user needs to mend it.
#include "MeasuredCurve.h"
#include "StudyFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace battsim;

namespace {

struct GoodFile
{
    const char* name;
    const char* text;
    std::uint64_t rows;
    double secondTime; // s
    double secondVolts;
    double secondAmps; // positive while discharging; NaN without a current column
    bool dischargeNegative;
};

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
};

TEST(MeasuredCurve, ReadsTheColumnNamesAndTheSignOfTheCurrent)
{
    for (const GoodFile& good : kGoodFiles) {
        SCOPED_TRACE(good.name);
        CTestDir dir;
        WriteFile(dir / "m.csv", good.text);
        MeasuredCurve curve;
        std::string error;
        ASSERT_TRUE(ReadMeasuredCurve(dir / "m.csv", &curve, &error)) << error;
        EXPECT_EQ(curve.rows, good.rows);
        ASSERT_EQ(curve.points.Size(), good.rows);
        EXPECT_FALSE(curve.thinned);
        EXPECT_DOUBLE_EQ(curve.points.time[1], good.secondTime);
        EXPECT_DOUBLE_EQ(curve.points.voltage[1], good.secondVolts);
        EXPECT_EQ(curve.hasCurrent, !std::isnan(good.secondAmps));
        if (std::isnan(good.secondAmps))
            EXPECT_TRUE(std::isnan(curve.points.current[1]));
        else
            EXPECT_DOUBLE_EQ(curve.points.current[1], good.secondAmps);
        EXPECT_EQ(curve.dischargeNegative, good.dischargeNegative);
    }
}

struct BadFile
{
    const char* name;
    const char* text;
    const char* said; // a part of the message
};

const BadFile kBadFiles[] = {
    {"empty", "", "The file is empty."},
    {"header only", "Test Time / s,Voltage / V\n", "no data below its header"},
    {"no voltage column", "Test Time / s,Current / A\n0,1\n", "no voltage column"},
    {"no time column", "Voltage / V\n4\n", "no time column"},
    {"unknown time unit", "Test Time / ms,Voltage / V\n0,4\n", "\"Test Time / ms\" has a unit battsim does not know (ms)"},
    {"unknown voltage unit", "time_s,voltage_kV\n0,4\n", "\"voltage_kV\" has a unit battsim does not know (kV)"},
    {"no unit", "Time,Voltage / V\n0,4\n", "The column \"Time\" has no unit"},
    {"text cell", "time_s,voltage_V\n0,4.1\n1,four\n", "Line 3: the voltage \"four\" is not a finite number."},
    {"nan cell", "time_s,voltage_V\n0,nan\n", "Line 2: the voltage \"nan\" is not a finite number."},
    {"infinite cell", "time_s,voltage_V,current_A\n0,4,inf\n", "Line 2: the current \"inf\" is not a finite number."},
    {"overflowing after scaling", "time_h,voltage_V\n1e307,4\n", "Line 2: the time \"1e307\" is not a finite number."},
    {"empty cell", "time_s,voltage_V\n0,\n", "Line 2: the voltage \"\" is not a finite number."},
    {"short line", "time_s,voltage_V,current_A\n0,4.1,1\n1,4.0\n", "Line 3 has 2 fields"},
    {"time going back", "time_s,voltage_V\n0,4.1\n10,4.0\n5,3.9\n", "Line 4: the time 5 s does not come after"},
    {"time standing still", "time_s,voltage_V\n0,4.1\n0,4.0\n", "Line 3: the time 0 s does not come after"},
    {"long line", "time_s,voltage_V\n0,4.1\n1,4.0,                                                               x\n",
     "Line 3 is longer than 64 bytes"},
};

TEST(MeasuredCurve, RefusesBadFilesSayingWhere)
{
    MeasuredLimits limits;
    limits.mostLineBytes = 64;
    for (const BadFile& bad : kBadFiles) {
        SCOPED_TRACE(bad.name);
        CTestDir dir;
        WriteFile(dir / "m.csv", bad.text);
        MeasuredCurve curve;
        std::string error;
        EXPECT_FALSE(ReadMeasuredCurve(dir / "m.csv", &curve, &error, limits));
        EXPECT_NE(error.find(bad.said), std::string::npos) << error;
    }
}

TEST(MeasuredCurve, RefusesWhatIsNoRegularFileOrTooLarge)
{
    CTestDir dir;
    MeasuredCurve curve;
    std::string error;
    EXPECT_FALSE(ReadMeasuredCurve(dir.Path(), &curve, &error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;

    WriteFile(dir / "big.csv", "time_s,voltage_V\n" + std::string(3 << 20, '\n'));
    MeasuredLimits limits;
    limits.mostBytes = std::uint64_t{2} << 20;
    EXPECT_FALSE(ReadMeasuredCurve(dir / "big.csv", &curve, &error, limits));
    EXPECT_NE(error.find("is larger than 2 MiB"), std::string::npos) << error;

    EXPECT_FALSE(ReadMeasuredCurve(dir / "missing.csv", &curve, &error));
    EXPECT_NE(error.find("could not be opened"), std::string::npos) << error;
}

// A long measurement: the points held stay within the limit and keep the
// first and last rows and each span's extremes, a one-row dip included.
TEST(MeasuredCurve, ThinsALongFileKeepingItsExtremes)
{
    CTestDir dir;
    std::string text = "Test Time / s,Voltage / V,Current / A\n";
    const int rows = 10000;
    for (int i = 0; i < rows; ++i) {
        const double volts = i == 6789 ? 2.5 : i == 1234 ? 4.4 : 4.1 - 0.5 * i / rows;
        text += std::to_string(100 + i) + "," + std::to_string(volts) + ",-1\n";
    }
    WriteFile(dir / "long.csv", text);
    MeasuredLimits limits;
    limits.mostPoints = 400;
    MeasuredCurve curve;
    std::string error;
    ASSERT_TRUE(ReadMeasuredCurve(dir / "long.csv", &curve, &error, limits)) << error;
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
    EXPECT_DOUBLE_EQ(curve.points.time[static_cast<std::size_t>(dip - curve.points.voltage.begin())], 100.0 + 6789);
    EXPECT_DOUBLE_EQ(curve.points.current.front(), 1.0);
}

// A study's curves.csv as battsim writes it loads back, its first run.
TEST(MeasuredCurve, LoadsAStudysCurvesBack)
{
    RunSeries first;
    first.time = {0.0, 30.0, 60.0};
    first.voltage = {4.15, 4.0, 3.8};
    first.current = {0.85, 0.85, 0.85};
    RunSeries second = first;
    second.current = {1.7, 1.7, 1.7};
    CTestDir dir;
    WriteFile(dir / "curves.csv", std::string(kCurvesHeader) + "\n" + CurveLines(3, first) + CurveLines(4, second));
    MeasuredCurve curve;
    std::string error;
    ASSERT_TRUE(ReadMeasuredCurve(dir / "curves.csv", &curve, &error)) << error;
    EXPECT_EQ(curve.run, "3");
    EXPECT_EQ(curve.points.time, first.time);
    EXPECT_EQ(curve.points.voltage, first.voltage);
    EXPECT_EQ(curve.points.current, first.current);
}

} // namespace
