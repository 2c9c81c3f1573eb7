// Cells built on the generic model, through the real ngspice: a cell built
// from the NiMH sample's datasheet points runs as the sample does; a built
// cell charges and discharges with a no-load voltage that does not jump at
// the switch-over; a built cell left at rest loses the charge its
// self-discharge says; fitting the sample's own simulated curves gives back
// its constants; and the command line's build and fit print what they found
// and add entries that its studies run, with the self-discharge asked for.
#include "BuiltModel.h"
#include "BuildOrigin.h"
#include "ChildProcess.h"
#include "GenericModel.h"
#include "ModelCatalog.h"
#include "ModelText.h"
#include "SampleModel.h"
#include "StudyRun.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace battsim;

namespace {

// The NiMH sample's datasheet points and constants (its parameter file).
const DatasheetPoints kNiMHPoints{7.0, 1.39, 1.28, 1.3, 1.18, 6.25, 0.0046, 1.3};
constexpr double kSampleConstants[] = {1.297980007, 0.01200000719, 0.11, 3.0 / 1.3, 0.0046, 7.0};
// The sample's self-discharge: its parameter file's SDRATE, the share of the
// present charge lost per 30 days at rest.
constexpr double kSampleSdrate = 0.2;
constexpr double kMonthSeconds = 30.0 * 86400.0;

class BuiltCellRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(FindRunPrograms(&m_programs, &error)) << error;
    }

    // A cell from these points losing `selfDischarge` of its charge per 30
    // days at rest, saved into a catalogue of the test's own; its entry with
    // full paths.
    CBatteryModel Build(const DatasheetPoints& points, const std::string& name, double selfDischarge)
    {
        std::string error;
        const auto constants = ExtractConstants(points, &error);
        EXPECT_TRUE(constants) << error;
        BuiltModel model;
        model.name = name;
        model.modelFile = name + ".CIR";
        model.paramFile = name + "P.CIR";
        model.constants = constants.value_or(GenericConstants{});
        model.irat = points.i;
        model.emin = 0.5 * points.vnom;
        model.emax = ProposedEmax(model.constants);
        model.selfDischarge = selfDischarge;
        EXPECT_EQ(SaveBuiltModel(m_cells / "cells.md", model, {}, &error), BuiltModelSave::Saved) << error;
        CBatteryModel entry;
        FillCatalogEntry(model, &entry);
        entry.m_strModelFile = m_cells / entry.m_strModelFile;
        entry.m_strParamFile = m_cells / entry.m_strParamFile;
        return entry;
    }

    RunReport Run(const CBatteryModel& model, const LoadSequence& load, double cutoff, double step = 10.0)
    {
        RunSettings settings;
        settings.load = load;
        settings.stepSeconds = step;
        settings.cutoffVolts = cutoff;
        CWakeup stop;
        CTestDir work;
        return ExecuteRun(model, settings, m_programs, work.Path(), stop);
    }

    RunPrograms m_programs;
    CTestDir m_cells;
};

// The charge taken when the sample's equation reaches `volts` at `amps`,
// solved by bisection here (not by the code under test).
double HandChargeAt(double amps, double volts)
{
    const auto v = [&](double x) {
        const double* c = kSampleConstants;
        return c[0] - c[1] * c[5] / (c[5] - x) + c[2] * std::exp(-c[3] * x) - c[4] * amps;
    };
    double low = 0.0, high = 7.0 * 0.999;
    for (int n = 0; n < 200; ++n) {
        const double middle = 0.5 * (low + high);
        (v(middle) > volts ? low : high) = middle;
    }
    return low;
}

// Seconds until the sample's equation reaches `volts` at `amps` from full,
// the current ramping in over the first second (half a second more), less
// the time the charge its self-discharge takes meanwhile would have lasted:
// Q*rate/month times the integral of SOC, SOC falling from 1 as 1 - I*t/Q.
double HandSeconds(double amps, double volts)
{
    const double seconds = HandChargeAt(amps, volts) / amps * 3600.0 + 0.5;
    const double q = kSampleConstants[5];
    const double socIntegral = seconds - amps * seconds * seconds / (2.0 * 3600.0 * q);
    const double leakAh = q * kSampleSdrate / kMonthSeconds * socIntegral;
    return seconds - leakAh / amps * 3600.0;
}

TEST_F(BuiltCellRun, ACellFromTheNiMHSamplesDatasheetRunsAsTheSampleDoes)
{
    const CBatteryModel built = Build(kNiMHPoints, "MYNIMH", kSampleSdrate);
    const CBatteryModel sample = SampleModel(1);
    for (const double amps : {1.3, 6.5}) {
        SCOPED_TRACE(amps);
        const LoadSequence load = LoadSequence::Constant({LoadKind::Current, amps}, 8.0 * 3600.0);
        const RunReport ours = Run(built, load, 1.0);
        const RunReport theirs = Run(sample, load, 1.0);
        ASSERT_EQ(ours.figures.end, RunEnd::Cutoff) << ours.failure;
        ASSERT_EQ(theirs.figures.end, RunEnd::Cutoff) << theirs.failure;
        EXPECT_NEAR(ours.figures.runtimeSeconds, theirs.figures.runtimeSeconds, 1e-3 * theirs.figures.runtimeSeconds);
        const double handSeconds = HandSeconds(amps, 1.0);
        EXPECT_NEAR(ours.figures.runtimeSeconds, handSeconds, 1e-3 * handSeconds);
    }
}

TEST_F(BuiltCellRun, ABuiltCellChargesAndItsNoLoadVoltageIsContinuousAtTheSwitchOver)
{
    // The Li-ion preset: a resistance large enough for the terminal voltage's
    // step to stand out (0.083 ohm times 1.2 A).
    const ChemistryPreset& liIon = *FindChemistry("li-ion");
    const CBatteryModel built = Build(liIon.points, "MYLIION", liIon.selfDischarge);
    const double r = liIon.points.r;
    const LoadSequence load{{LoadStep{{LoadKind::Current, 0.6}, 1800.0, {}},
                             LoadStep{{LoadKind::Current, -0.6}, 900.0, {}},
                             LoadStep{{LoadKind::Current, 0.6}, 900.0, {}}}};
    const RunReport report = Run(built, load, liIon.emin, 1.0);
    ASSERT_EQ(report.figures.end, RunEnd::Duration) << report.failure;
    const RunSeries& s = report.series;
    const auto lastBefore = [&](double seconds) {
        std::size_t n = 0;
        while (n + 1 < s.Size() && s.time[n + 1] < seconds - 0.5)
            ++n;
        return n;
    };
    const auto firstAfter = [&](double seconds) {
        std::size_t n = 0;
        while (n < s.Size() && s.time[n] < seconds + 0.5)
            ++n;
        return n;
    };
    for (const double edge : {1800.0, 2700.0}) {
        SCOPED_TRACE(edge);
        const std::size_t before = lastBefore(edge);
        const std::size_t after = firstAfter(edge);
        ASSERT_LT(after, s.Size());
        const double noLoadBefore = s.voltage[before] + r * s.current[before];
        const double noLoadAfter = s.voltage[after] + r * s.current[after];
        EXPECT_NEAR(noLoadAfter, noLoadBefore, 1e-3);
        EXPECT_NEAR(s.voltage[after] - s.voltage[before], -r * (s.current[after] - s.current[before]), 2e-3);
    }
    // The charge put the voltage back up: at the end of the charge it is
    // above where the first discharge had taken it.
    EXPECT_GT(s.voltage[lastBefore(2700.0)], s.voltage[lastBefore(1800.0)] + r * 1.2);
    // 0.6 A out for 45 min (less the ramp's half second), 0.6 A in for 15 min.
    EXPECT_NEAR(report.figures.capacityAh, 0.6 * (2700.0 - 0.5 - 900.0) / 3600.0, 2e-3);
}

// Four weeks at rest from full, then 1.3 A to 1.0 V: the built cell with the
// sample's self-discharge delivers less than one without by the charge the
// leak took, Q*(1 - exp(-28*0.2/30)) = 1.192 Ah. Within 0.5 %: during the
// discharges the leak takes a little less from the rested cell (about 0.14
// % of that), and the crossings are interpolated well within a step.
TEST_F(BuiltCellRun, ABuiltCellAtRestLosesTheChargeItsSelfDischargeSays)
{
    const double restSeconds = 28.0 * 86400.0;
    const LoadSequence load{{LoadStep{{LoadKind::Current, 0.0}, restSeconds, {}},
                             LoadStep{{LoadKind::Current, 1.3}, 6.0 * 3600.0, {}}}};
    const RunReport leaking = Run(Build(kNiMHPoints, "LEAKING", kSampleSdrate), load, 1.0, 60.0);
    const RunReport kept = Run(Build(kNiMHPoints, "KEPT", 0.0), load, 1.0, 60.0);
    ASSERT_EQ(leaking.figures.end, RunEnd::Cutoff) << leaking.failure;
    ASSERT_EQ(kept.figures.end, RunEnd::Cutoff) << kept.failure;
    const double handAh = 7.0 * (1.0 - std::exp(-28.0 * kSampleSdrate / 30.0));
    EXPECT_NEAR(kept.figures.capacityAh - leaking.figures.capacityAh, handAh, 5e-3 * handAh);
}

// Runs battsim-cli with `args`; its exit status, standard output in *out.
int Cli(const std::string& args, const CTestDir& dir, std::string* out)
{
    const std::string command = std::string(BATTSIM_BIN_DIR) + "/battsim-cli " + args + " > " + dir / "out.txt" + " 2> "
        + dir / "err.txt";
    const int status = std::system(command.c_str());
    *out = ReadFile(dir / "out.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::vector<double>> NameValues(const std::string& text)
{
    std::map<std::string, std::vector<double>> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)].push_back(std::stod(line.substr(equals + 1)));
    }
    return values;
}

void WriteCurve(const RunSeries& series, const std::string& path)
{
    std::ofstream file(path);
    file << "time_s,voltage_V,current_A\n";
    file.precision(10);
    for (std::size_t n = 0; n < series.Size(); ++n)
        file << series.time[n] << "," << series.voltage[n] << "," << series.current[n] << "\n";
}

TEST_F(BuiltCellRun, FittingTheNiMHSamplesCurvesGivesBackItsConstants)
{
    // The fitted form has no self-discharge: the curves are the sample's
    // circuit with its leak taken away (a cell built from its points with
    // none), which would otherwise pass for 0.8 % of R.
    const CBatteryModel sample = Build(kNiMHPoints, "NOLEAK", 0.0);
    CTestDir dir;
    for (const double amps : {1.3, 6.5}) {
        const RunReport report = Run(sample, LoadSequence::Constant({LoadKind::Current, amps}, 8.0 * 3600.0), 1.0);
        ASSERT_EQ(report.figures.end, RunEnd::Cutoff) << report.failure;
        WriteCurve(report.series, dir / (amps < 2 ? "low.csv" : "high.csv"));
    }
    std::string out;
    ASSERT_EQ(Cli("fit --catalog " + dir / "cells.md" + " --name Fitted --curves " + dir / "low.csv" + ","
                      + dir / "high.csv",
                  dir, &out),
              0)
        << ReadFile(dir / "err.txt");
    const auto values = NameValues(out);
    const char* names[] = {"E0", "K", "A", "B", "R", "Q"};
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(names[k]);
        ASSERT_EQ(values.count(names[k]), 1u) << out;
        EXPECT_NEAR(values.at(names[k]).front(), kSampleConstants[k], 5e-3 * kSampleConstants[k]);
        ASSERT_EQ(values.count(std::string(names[k]) + "_se"), 1u) << out;
        EXPECT_LT(values.at(std::string(names[k]) + "_se").front(), 0.1 * kSampleConstants[k]);
    }
    ASSERT_EQ(values.count("rms_mV"), 1u);
    EXPECT_EQ(values.at("rms_mV").size(), 2u);

    // One current only: R cannot be told from E0, and the command says so.
    EXPECT_EQ(Cli("fit --catalog " + dir / "cells.md" + " --name One --curves " + dir / "low.csv", dir, &out), 1);
    EXPECT_NE(ReadFile(dir / "err.txt").find("R and E0 cannot be told apart"), std::string::npos);
    ASSERT_EQ(Cli("fit --catalog " + dir / "cells.md" + " --name One --r 0.0046 --self-discharge 4.5 --curves "
                      + dir / "low.csv",
                  dir, &out),
              0)
        << ReadFile(dir / "err.txt");
    EXPECT_NE(UnscrambledFile(dir / "ONEP.CIR").find("\n.param SDRATE = 0.045\n"), std::string::npos);
    const auto given = NameValues(out);
    EXPECT_EQ(given.at("R").front(), 0.0046);
    EXPECT_EQ(given.count("R_se"), 0u) << "a constant given has no standard error";
    EXPECT_EQ(CModelCatalog(dir / "cells.md").GetCount(), 2u);
}

TEST_F(BuiltCellRun, TheCommandLineBuildsAnEntryItsStudiesRun)
{
    CTestDir dir;
    const std::string points = " --q 7 --vfull 1.39 --vexp 1.28 --qexp 1.3 --vnom 1.18 --qnom 6.25 --r 0.0046 --i 1.3";
    std::string out;
    ASSERT_EQ(Cli("build --catalog " + dir / "cells.md" + " --name 'Built NiMH' --emin 1.0" + points, dir, &out), 0)
        << ReadFile(dir / "err.txt");
    const auto values = NameValues(out);
    const char* names[] = {"E0", "K", "A", "B", "R", "Q"};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(values.at(names[k]).front(), kSampleConstants[k], 1e-8 * kSampleConstants[k]) << names[k];
    EXPECT_EQ(values.size(), 6u) << out;
    // No --self-discharge: the sample's.
    EXPECT_NE(UnscrambledFile(dir / "BUILTNIMP.CIR").find("\n.param SDRATE = 0.2\n"), std::string::npos);
    ASSERT_EQ(Cli("build --catalog " + dir / "cells.md" + " --name Keeper --self-discharge 0" + points, dir, &out), 0)
        << ReadFile(dir / "err.txt");
    EXPECT_NE(UnscrambledFile(dir / "KEEPERP.CIR").find("\n.param SDRATE = 0\n"), std::string::npos);

    // The same name again is a usage error; impossible points name the value.
    EXPECT_EQ(Cli("build --catalog " + dir / "cells.md" + " --name 'Built NiMH'" + points, dir, &out), 2);
    EXPECT_EQ(Cli("build --catalog " + dir / "cells.md" + " --name Other --vexp 1.5" + points, dir, &out), 2);

    ASSERT_EQ(Cli("study --catalog " + dir / "cells.md" + " --model 'Built NiMH' --kind constant-current --values 6.5"
                      + " --hours 2 --step 10 --out " + dir / "study",
                  dir, &out),
              0)
        << ReadFile(dir / "err.txt");
    const std::string summary = ReadFile(dir / "study/summary.csv");
    const double hand = HandSeconds(6.5, 1.0) / 3600.0;
    const std::size_t row = summary.find("\n0,");
    ASSERT_NE(row, std::string::npos) << summary;
    // run,kind,value,current_A,power_W,runtime_h,...
    std::istringstream cells(summary.substr(row + 1));
    std::string cell;
    for (int n = 0; n < 6; ++n)
        std::getline(cells, cell, ',');
    EXPECT_NEAR(std::stod(cell), hand, 1e-3 * hand) << summary;
}

} // namespace

namespace {

TEST(BuilderCommandLine, BadInputIsAUsageErrorNamingTheValue)
{
    CTestDir dir;
    WriteFile(dir / "flat.csv", "time_s,voltage_V\n0,1.3\n60,1.29\n120,1.28\n180,1.27\n");
    const std::string points = " --q 7 --vfull 1.39 --vexp 1.28 --qexp 1.3 --vnom 1.18 --qnom 6.25 --r 0.0046 --i 1.3";
    const std::string catalogue = " --catalog " + dir / "cells.md";
    struct Case
    {
        const char* name;
        std::string args;
        const char* says;
    };
    const Case cases[] = {
        {"a point missing", "build" + catalogue + " --name X --q 7 --vfull 1.39", "the option --vexp is needed"},
        {"not a number", "build" + catalogue + " --name X --emin abc" + points, "--emin: 'abc' is not a decimal number"},
        {"Qnom beyond Q", "build" + catalogue + " --name X --qnom 8" + points.substr(points.find(" --r")) + " --q 7 --vfull 1.39 --vexp 1.28 --qexp 1.3 --vnom 1.18",
         "Qnom (8 Ah) must be below the maximum capacity Q (7 Ah)"},
        {"EMIN above EMAX", "build" + catalogue + " --name X --emin 1.5 --emax 1.4" + points, "EMIN"},
        {"unknown chemistry", "fit" + catalogue + " --name X --chemistry alkaline --curves " + dir / "flat.csv",
         "'alkaline' is none of lead-acid, li-ion, nimh, nicd"},
        {"no curves", "fit" + catalogue + " --name X", "the option --curves is needed"},
        {"curve missing", "fit" + catalogue + " --name X --curves " + dir / "none.csv", "none.csv was not read"},
        {"no current", "fit" + catalogue + " --name X --curves " + dir / "flat.csv", "has no current column"},
        {"R not above 0", "fit" + catalogue + " --name X --r 0 --curves " + dir / "flat.csv", "--r: 0 ohm is not above 0"},
        {"self-discharge below 0", "build" + catalogue + " --name X --self-discharge -1" + points,
         "The self-discharge is -1 % a month: it must be at least 0 % and below 100 %."},
        {"self-discharge of all", "build" + catalogue + " --name X --self-discharge 100" + points,
         "The self-discharge is 100 % a month: it must be at least 0 % and below 100 %."},
        {"self-discharge no number", "fit" + catalogue + " --name X --self-discharge much --curves " + dir / "flat.csv",
         "--self-discharge: 'much' is not a decimal number"},
        {"self-discharge above all", "fit" + catalogue + " --name X --self-discharge 150 --curves " + dir / "flat.csv",
         "The self-discharge is 150 % a month: it must be at least 0 % and below 100 %."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(Cli(c.args, dir, &out), 2);
        EXPECT_NE(ReadFile(dir / "err.txt").find(c.says), std::string::npos) << ReadFile(dir / "err.txt");
        EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(FileExists(dir / "cells.md"));
}

} // namespace
