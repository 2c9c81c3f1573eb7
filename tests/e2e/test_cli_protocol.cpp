// battsim-cli protocol with the real ngspice on the Li-ion sample: a
// three-cycle protocol's step and cycle tables, curves and plot; a step
// skipped and one ended by its duration; the capacity end; a protocol of
// steps that end on time, which the model's EMIN does not end; and the
// command's usage errors.
#include "CliProcess.h"
#include "ProtocolText.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char* const kThreeCycles = "Repeat 3 times:\n"
                                 "    Discharge at 1C until 3.0 V\n"
                                 "    Rest for 30 minutes\n"
                                 "    Charge at C/2 until 4.1 V\n"
                                 "    Hold at 4.1 V until C/20\n"
                                 "End\n";

// The Li-ion sample's entry with its EMIN, its files where the build laid
// them out.
std::string SampleCatalogue(const std::string& emin)
{
    return "[COMMON]\nNUMBER=1\n\n[MODEL_0]\nMODEL_NAME=Li-ion\nMODEL_DESCR=sample\n"
           "MODEL_FILE=" + std::string(BATTSIM_SAMPLE_DIR) + "/LIPO850.CIR\n"
           "PARAM_FILE=" + std::string(BATTSIM_SAMPLE_DIR) + "/LIPO850P.CIR\n"
           "OUTPUT_FILE=LIPO850.FIG\nIRAT=0.85\nEMAX=4.1\nEMIN=" + emin + "\n";
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ','))
        fields.push_back(field);
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    return fields;
}

// The table's data lines, each split into its fields by name.
std::vector<std::map<std::string, std::string>> Table(const std::string& path)
{
    std::stringstream stream(ReadFile(path));
    std::string line;
    std::getline(stream, line);
    const std::vector<std::string> header = Fields(line);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(stream, line)) {
        const std::vector<std::string> fields = Fields(line);
        EXPECT_EQ(fields.size(), header.size()) << line;
        std::map<std::string, std::string>& row = rows.emplace_back();
        for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i)
            row[header[i]] = fields[i];
    }
    return rows;
}

double Number(const std::map<std::string, std::string>& row, const std::string& column)
{
    const std::string& text = row.at(column);
    EXPECT_FALSE(text.empty()) << column;
    return std::strtod(text.c_str(), nullptr);
}

class CliProtocol : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_tmp);
        WriteFile(m_dir / "models.md", SampleCatalogue("3"));
    }

    // battsim-cli with `args` to its end in a private temporary folder of
    // the test's; its exit status (-1: it did not exit in time), its
    // standard output and error in *output and *errorText.
    int Cli(const std::vector<std::string>& args, std::string* errorText = nullptr, std::string* output = nullptr)
    {
        CliProcess cli(args, m_tmp, m_dir / "cli");
        const int status = cli.Wait(120);
        if (status < 0)
            return -1;
        if (errorText)
            *errorText = cli.ErrorText();
        if (output)
            *output = ReadFile(m_dir / "cli.out");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs `protocol` on the catalogue's entry 0 into out/; the exit status.
    int RunProtocol(const std::string& protocol, std::string* errorText = nullptr)
    {
        WriteFile(m_dir / "protocol.txt", protocol);
        return Cli({"protocol", "--catalog", m_dir / "models.md", "--model", "0", "--protocol", m_dir / "protocol.txt",
                    "--step", "10", "--out", Out()},
                   errorText);
    }

    std::string Out() const { return m_dir / "out"; }

    CTestDir m_dir;
    std::string m_tmp = m_dir / "tmp";
};

TEST_F(CliProtocol, ThreeCyclesOfChargeAndDischargeGiveTablesThatAddUp)
{
    std::string errorText;
    ASSERT_EQ(RunProtocol(kThreeCycles, &errorText), 0) << errorText;
    EXPECT_EQ(FolderEntries(Out()), (std::vector<std::string>{"curves.bdf.csv", "curves.csv", "cycles.csv",
                                                              "plot.png", "plot.svg", "steps.csv"}));
    const auto steps = Table(Out() + "/steps.csv");
    ASSERT_EQ(steps.size(), 12u);
    const char* texts[] = {"Discharge at 1C until 3.0 V", "Rest for 30 minutes", "Charge at C/2 until 4.1 V",
                           "Hold at 4.1 V until C/20"};
    const char* ends[] = {"until", "duration", "until", "until"};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const auto& row = steps[i];
        EXPECT_EQ(row.at("cycle"), std::to_string(i / 4));
        EXPECT_EQ(row.at("step"), std::to_string(i % 4));
        EXPECT_EQ(row.at("text"), texts[i % 4]);
        EXPECT_EQ(row.at("end"), ends[i % 4]);
        if (i > 0) {
            EXPECT_EQ(row.at("start_h"), steps[i - 1].at("end_h")) << "each step starts where the last ended";
        }
    }
    for (std::size_t cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const auto& discharge = steps[4 * cycle];
        const auto& rest = steps[4 * cycle + 1];
        const auto& charge = steps[4 * cycle + 2];
        const auto& hold = steps[4 * cycle + 3];
        // Each ends at the first point past its limit, within one output step.
        EXPECT_LT(Number(discharge, "end_V"), 3.0);
        EXPECT_GT(Number(discharge, "end_V"), 2.9);
        EXPECT_NEAR(Number(discharge, "end_A"), 0.85, 1e-9);
        EXPECT_NEAR(Number(rest, "end_h") - Number(rest, "start_h"), 0.5, 1e-9);
        EXPECT_EQ(Number(rest, "end_A"), 0.0);
        EXPECT_GT(Number(charge, "end_V"), 4.1);
        EXPECT_NEAR(Number(charge, "end_A"), -0.425, 1e-9);
        EXPECT_LT(std::fabs(Number(hold, "end_A")), 0.85 / 20);
        EXPECT_NEAR(Number(hold, "end_V"), 4.1, 1e-3);
        // An hour's discharge of an 850 mAh cell, most of it put back.
        EXPECT_GT(Number(discharge, "charge_Ah"), 0.75);
        EXPECT_LT(Number(discharge, "charge_Ah"), 0.86);
        EXPECT_LT(Number(charge, "charge_Ah"), 0.0);
        EXPECT_LT(Number(hold, "charge_Ah"), 0.0);
    }

    const auto cycles = Table(Out() + "/cycles.csv");
    ASSERT_EQ(cycles.size(), 3u);
    double taken = 0.0;
    double putBack = 0.0;
    for (std::size_t cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const auto& row = cycles[cycle];
        EXPECT_EQ(row.at("cycle"), std::to_string(cycle));
        double dischargeAh = 0.0, chargeAh = 0.0, dischargeWh = 0.0, chargeWh = 0.0;
        for (std::size_t i = 4 * cycle; i < 4 * cycle + 4; ++i) {
            const double ah = Number(steps[i], "charge_Ah");
            const double wh = Number(steps[i], "energy_Wh");
            (ah >= 0 ? dischargeAh : chargeAh) += std::fabs(ah);
            (wh >= 0 ? dischargeWh : chargeWh) += std::fabs(wh);
        }
        // The steps' figures have ten digits: their sums agree to about that.
        EXPECT_NEAR(Number(row, "discharge_Ah"), dischargeAh, 1e-8);
        EXPECT_NEAR(Number(row, "charge_Ah"), chargeAh, 1e-8);
        EXPECT_NEAR(Number(row, "discharge_Wh"), dischargeWh, 1e-8);
        EXPECT_NEAR(Number(row, "charge_Wh"), chargeWh, 1e-8);
        EXPECT_NEAR(Number(row, "coulombic_eff"), dischargeAh / chargeAh, 1e-8);
        EXPECT_NEAR(Number(row, "energy_eff"), dischargeWh / chargeWh, 1e-8);
        EXPECT_LT(Number(row, "energy_eff"), 1.0) << "the cell's resistance costs energy both ways";
        EXPECT_NEAR(Number(row, "min_V"), Number(steps[4 * cycle], "end_V"), 1e-9);
        EXPECT_GE(Number(row, "max_V"), 4.1);
        taken += dischargeAh;
        putBack += chargeAh;
    }
    // The model loses no charge; the hold ends as the current tapers below
    // C/20, so a little less is put back than was taken. The first cycle
    // starts full (4.1029 V with no load), above the 4.1 V it is charged
    // back to, so it gives more than it takes back; later cycles start where
    // the last left the cell.
    EXPECT_GT(Number(cycles[0], "coulombic_eff"), 1.0);
    for (std::size_t cycle = 1; cycle < 3; ++cycle) {
        EXPECT_GT(Number(cycles[cycle], "coulombic_eff"), 0.9);
        EXPECT_LT(Number(cycles[cycle], "coulombic_eff"), 1.01);
    }
    EXPECT_GT(taken / putBack, 0.9);
    EXPECT_LT(taken / putBack, 1.01);

    // The curves: every point with its cycle and step, and again in the
    // Battery Data Format, whose discharge current is negative.
    const auto curves = Table(Out() + "/curves.csv");
    const auto bdf = Table(Out() + "/curves.bdf.csv");
    ASSERT_GT(curves.size(), 100u);
    ASSERT_EQ(bdf.size(), curves.size());
    EXPECT_NEAR(Number(curves.back(), "time_s") / 3600.0, Number(steps.back(), "end_h"), 1e-8);
    std::size_t delivering = 0;
    for (std::size_t i = 0; i < curves.size(); ++i) {
        EXPECT_EQ(Number(bdf[i], "Current / A"), -Number(curves[i], "current_A"));
        EXPECT_EQ(Number(bdf[i], "Cycle Count / 1"), Number(curves[i], "cycle") + 1);
        EXPECT_EQ(Number(bdf[i], "Step Count / 1"), 4 * Number(curves[i], "cycle") + Number(curves[i], "step") + 1);
        if (curves[i].at("step") == "0" && Number(curves[i], "time_s") > 1.0) {
            delivering += std::fabs(Number(curves[i], "current_A") - 0.85) < 1e-9;
        }
    }
    EXPECT_GT(delivering, 10u) << "the discharge steps' points deliver 1C";
    const std::string svg = ReadFile(Out() + "/plot.svg");
    std::size_t marks = 0;
    for (std::size_t at = svg.find("class=\"mark\""); at != std::string::npos; at = svg.find("class=\"mark\"", at + 1))
        ++marks;
    EXPECT_EQ(marks, 11u) << "the ends of the steps but the last";
    EXPECT_NE(svg.find("Current, A"), std::string::npos) << "the current on its own axis";
}

TEST_F(CliProtocol, AStepWhoseConditionHoldsAtOnceIsSkippedAndOneOnTimeEndsOnItsDuration)
{
    // The full sample rests at 4.1029 V, above 4.1 V: its charge is over at once.
    std::string errorText;
    ASSERT_EQ(RunProtocol("Charge at C/2 until 4.1 V\nDischarge at 1C for 6 minutes\n", &errorText), 0) << errorText;
    const auto steps = Table(Out() + "/steps.csv");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].at("end"), "skipped");
    EXPECT_LT(Number(steps[0], "end_h"), 1e-3);
    EXPECT_NEAR(Number(steps[0], "charge_Ah"), 0.0, 1e-6);
    EXPECT_EQ(steps[1].at("end"), "duration");
    EXPECT_NEAR(Number(steps[1], "end_h") - Number(steps[1], "start_h"), 0.1, 1e-9);
    // 0.85 A for 6 minutes, less the half second the load takes to ramp in.
    EXPECT_NEAR(Number(steps[1], "charge_Ah"), 0.085, 0.001);
}

TEST_F(CliProtocol, TheCapacityEndStopsAfterTheCycleThatFellShort)
{
    // The second cycle delivers about 98.7 % of the first's (which starts
    // full), below 99 %: the third does not run.
    std::string errorText;
    ASSERT_EQ(RunProtocol(std::string("Until 99 % capacity\n") + kThreeCycles, &errorText), 0) << errorText;
    const auto steps = Table(Out() + "/steps.csv");
    ASSERT_EQ(steps.size(), 12u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NE(steps[i].at("end"), "not run") << i;
    for (std::size_t i = 8; i < 12; ++i) {
        EXPECT_EQ(steps[i].at("end"), "not run") << i;
        EXPECT_EQ(steps[i].at("charge_Ah"), "") << i;
    }
    const auto cycles = Table(Out() + "/cycles.csv");
    ASSERT_EQ(cycles.size(), 2u);
    EXPECT_LT(Number(cycles[1], "discharge_Ah"), 0.99 * Number(cycles[0], "discharge_Ah"));
    EXPECT_NE(errorText.find("capacity end came after cycle 1"), std::string::npos) << errorText;
}

TEST_F(CliProtocol, StepsThatEndOnTimeAreNotEndedAtTheModelsMinimumVoltage)
{
    // EMIN at 4.0 V: a run that applied it would end within the discharge.
    WriteFile(m_dir / "models.md", SampleCatalogue("4.0"));
    std::string errorText;
    ASSERT_EQ(RunProtocol("Discharge at 1C for 10 minutes\nRest for 5 minutes\n", &errorText), 0) << errorText;
    const auto steps = Table(Out() + "/steps.csv");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].at("end"), "duration");
    EXPECT_LT(Number(steps[0], "end_V"), 4.0);
    EXPECT_EQ(steps[1].at("end"), "duration");
    EXPECT_NEAR(Number(steps[1], "end_h"), 0.25, 1e-9);
}

struct UsageCase
{
    const char* name;
    std::vector<std::string> args; // after "protocol"; CATALOG, PROTOCOL and OUT stand for the test's files
    const char* protocol;
    std::vector<std::string> said; // each in standard error
};

TEST_F(CliProtocol, UsageErrorsSayWhatIsWrongAndWriteNothing)
{
    const UsageCase cases[] = {
        {"every bad line named with its number",
         {"--catalog", "CATALOG", "--model", "0", "--protocol", "PROTOCOL", "--out", "OUT"},
         "Dischrage at 1C until 3 V\nRest for 10 minutes\nCharge at C/2 until 4.1\n",
         {"protocol.txt: Line 1: \"Dischrage", "protocol.txt: Line 3:", "was not run: 2 problems above"}},
        {"unknown model",
         {"--catalog", "CATALOG", "--model", "Lead-acid", "--protocol", "PROTOCOL", "--out", "OUT"},
         "Rest for 1 minute\n",
         {"no model 'Lead-acid'"}},
        {"missing protocol", {"--catalog", "CATALOG", "--model", "0", "--out", "OUT"}, "", {"protocol needs --protocol"}},
        {"protocol file missing",
         {"--catalog", "CATALOG", "--model", "0", "--protocol", "NOWHERE", "--out", "OUT"},
         "",
         {"could not be read"}},
        {"step out of range",
         {"--catalog", "CATALOG", "--model", "0", "--protocol", "PROTOCOL", "--step", "0", "--out", "OUT"},
         "Rest for 1 minute\n",
         {"--step: '0' is not a decimal number of seconds from 0.000001 to 3600"}},
        {"unknown option",
         {"--catalog", "CATALOG", "--model", "0", "--protocol", "PROTOCOL", "--cutoff", "3", "--out", "OUT"},
         "Rest for 1 minute\n",
         {"--cutoff"}},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_dir / "protocol.txt", c.protocol);
        std::vector<std::string> args = {"protocol"};
        for (const std::string& arg : c.args) {
            const std::map<std::string, std::string> files = {{"CATALOG", m_dir / "models.md"},
                                                              {"PROTOCOL", m_dir / "protocol.txt"},
                                                              {"NOWHERE", m_dir / "none.txt"},
                                                              {"OUT", Out()}};
            args.push_back(files.count(arg) ? files.at(arg) : arg);
        }
        std::string errorText;
        EXPECT_EQ(Cli(args, &errorText), 2) << errorText;
        for (const std::string& words : c.said)
            EXPECT_NE(errorText.find(words), std::string::npos) << words << " not in: " << errorText;
        EXPECT_FALSE(FileExists(Out()));
    }
}

TEST_F(CliProtocol, HelpDescribesTheProtocolsGrammar)
{
    std::string output;
    ASSERT_EQ(Cli({"protocol", "--help"}, nullptr, &output), 0);
    EXPECT_NE(output.find("Usage: battsim-cli protocol --catalog FILE --model NAME|INDEX --protocol FILE"),
              std::string::npos);
    EXPECT_NE(output.find(battsim::DescribeProtocolGrammar()), std::string::npos) << output;
}

} // namespace
