// The engine's load as a sequence of steps: one step writes the netlist a
// constant load always had, several steps that end on time become one
// source chosen by the time, and what a run cannot do is refused.
#include "LoadSequence.h"
#include "RunNetlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace battsim;

namespace {

// One constant load with its duration, time step and cutoff, and the whole netlist expected for
// it.
struct OneStepCase
{
    const char* name;
    StudyLoad load;
    double durationSeconds;
    double stepSeconds;
    double cutoffVolts;
    const char* netlist; // as a constant-load run has always written it
};

class OneStepNetlistTest : public ::testing::TestWithParam<OneStepCase> {};

TEST_P(OneStepNetlistTest, IsTheConstantLoadNetlistByteForByte)
{
    const OneStepCase& c = GetParam();
    RunSettings settings;
    // A one-step sequence of the given load lasting the whole duration.
    settings.load = LoadSequence::Constant(c.load, c.durationSeconds);
    settings.stepSeconds = c.stepSeconds;
    settings.cutoffVolts = c.cutoffVolts;
    // The parameter path holds a space, so its .INCLUDE is quoted while the circuit path is not.
    EXPECT_EQ(ComposeRunNetlist(settings, "/run/circuit.cir", "/run dir/param.cir"), c.netlist);
    EXPECT_EQ(RunRefusal(settings), "");
}

// ".tran" gives the step, the stop time, a start of 0 and the largest step. The current load rises
// from 0 to 0.85 A over its first second by pulse. The power load ramps by min(time, 1) and
// divides by the voltage with a 0.3 V floor. The resistance load goes through a switch, and the
// held voltage drives (v(aa) − 4.1) / 0.0001 A.
INSTANTIATE_TEST_SUITE_P(
    Loads, OneStepNetlistTest,
    ::testing::Values(OneStepCase{"Current", {LoadKind::Current, 0.85}, 3600.0, 1.0, 3.0,
                                  "* battsim study run: 0.85 A\n"
                                  ".INCLUDE /run/circuit.cir\n"
                                  ".INCLUDE \"/run dir/param.cir\"\n"
                                  "x1 cell 0 battery\n"
                                  "vsense cell aa 0\n"
                                  "iload aa 0 pulse(0 0.85 0 1)\n"
                                  ".save v(aa) i(vsense)\n"
                                  ".tran 1 3600 0 1\n"
                                  ".end\n"},
                      OneStepCase{"Power", {LoadKind::Power, 3.1}, 18000.0, 0.5, 3.0,
                                  "* battsim study run: 3.1 W\n"
                                  ".INCLUDE /run/circuit.cir\n"
                                  ".INCLUDE \"/run dir/param.cir\"\n"
                                  "x1 cell 0 battery\n"
                                  "vsense cell aa 0\n"
                                  "bload aa 0 I = min(time, 1)*3.1/max(v(aa), 0.3)\n"
                                  ".save v(aa) i(vsense)\n"
                                  ".tran 0.5 18000 0 0.5\n"
                                  ".end\n"},
                      OneStepCase{"Resistance", {LoadKind::Resistance, 4.7}, 7200.0, 30.0, 1.0,
                                  "* battsim study run: 4.7 ohm\n"
                                  ".INCLUDE /run/circuit.cir\n"
                                  ".INCLUDE \"/run dir/param.cir\"\n"
                                  "x1 cell 0 battery\n"
                                  "vsense cell aa 0\n"
                                  "rload aa mid 4.7\n"
                                  "xsw mid 0 dum 0 sw1\n"
                                  "vcont dum 0 pulse(0 1 0 1)\n"
                                  ".save v(aa) i(vsense)\n"
                                  ".tran 30 7200 0 10\n"
                                  ".end\n"},
                      OneStepCase{"Voltage", {LoadKind::Voltage, 4.1}, 3600.0, 1.0, 3.0,
                                  "* battsim study run: 4.1 V\n"
                                  ".INCLUDE /run/circuit.cir\n"
                                  ".INCLUDE \"/run dir/param.cir\"\n"
                                  "x1 cell 0 battery\n"
                                  "vsense cell aa 0\n"
                                  "bload aa 0 I = (v(aa) - 4.1)/0.0001\n"
                                  ".save v(aa) i(vsense)\n"
                                  ".tran 1 3600 0 1\n"
                                  ".end\n"}),
    [](const ::testing::TestParamInfo<OneStepCase>& info) { return std::string(info.param.name); });

LoadStep Step(LoadKind kind, double value, double seconds)
{
    // A step of one load for the given seconds, with no limits.
    return LoadStep{{kind, value}, seconds, {}};
}

TEST(LoadSequenceNetlist, SeveralStepsRunTheirWholeDurationWithACornerAroundEachEdge)
{
    RunSettings settings;
    settings.load = LoadSequence{{Step(LoadKind::Current, 1.0, 120.0), Step(LoadKind::Power, 2.0, 30.0),
                                  Step(LoadKind::Resistance, 8.0, 60.0)}};
    settings.stepSeconds = 1.0;
    settings.cutoffVolts = 3.0;
    // Each term of the load changes in a millisecond centred on the end of
    // a step; the load's expression is the same for any number of steps.
    EXPECT_EQ(ComposeRunNetlist(settings, "/c.cir", "/p.cir"),
              "* battsim study run: 1 A for 120 s, then 2 W for 30 s, then 8 ohm for 60 s\n"
              ".INCLUDE /c.cir\n"
              ".INCLUDE /p.cir\n"
              "x1 cell 0 battery\n"
              "vsense cell aa 0\n"
              "vlamps lamps 0 pwl(0 1\n"
              "+ 119.9995 1 120.0005 0\n"
              "+ )\n"
              "vlsiemens lsiemens 0 pwl(0 0\n"
              "+ 149.9995 0 150.0005 0.125\n"
              "+ )\n"
              "vlvolts lvolts 0 dc 0\n"
              "vlwatts lwatts 0 pwl(0 0\n"
              "+ 119.9995 0 120.0005 2\n"
              "+ 149.9995 2 150.0005 0\n"
              "+ )\n"
              "vlramp lramp 0 pwl(0 0 1 1)\n"
              "bload aa 0 I = v(lramp)*(v(lamps) + v(lsiemens)*(v(aa) - v(lvolts)) + v(lwatts)/max(v(aa), 0.3))\n"
              ".save v(aa) i(vsense)\n"
              ".tran 1 210 0 1\n"
              ".end\n");
}

TEST(LoadSequenceNetlist, TheTitleOfAHundredStepsNamesTheFirstAndCountsTheRest)
{
    RunSettings settings;
    settings.load.steps.clear();
    // Alternating 1 A and 0.2 A steps of 5 s each, the even ones 1 A.
    for (int i = 0; i < 100; ++i)
        settings.load.steps.push_back(Step(LoadKind::Current, i % 2 == 0 ? 1.0 : 0.2, 5.0));
    const std::string netlist = ComposeRunNetlist(settings, "/c.cir", "/p.cir");
    const std::string title = netlist.substr(0, netlist.find('\n'));
    EXPECT_EQ(title.rfind("* battsim study run: 1 A for 5 s, then 0.2 A for 5 s, then 1 A for 5 s", 0), 0u) << title;
    EXPECT_LE(title.size(), 240u) << title;
    // The title names nine steps, the ninth again 1 A, and counts the other 100 − 9 = 91, staying
    // within 240 characters.
    EXPECT_NE(title.find(", then 1 A for 5 s, and 91 steps more"), std::string::npos) << title;
}

TEST(LoadSequenceNetlist, AStepThatEndsOnALimitMakesTheLoadOfFourSourcesTheStepperAlters)
{
    RunSettings settings;
    settings.load = LoadSequence{{Step(LoadKind::Current, 6.5, 10800.0), Step(LoadKind::Current, 0.0, 600.0),
                                  Step(LoadKind::Voltage, 1.38, 3600.0)}};
    // A limit on the first step makes the run stepped, so it has no cutoff and its end voltage is
    // negative infinity.
    settings.load.steps[0].limits.push_back({StepLimitKind::VoltageBelow, 1.1});
    settings.stepSeconds = 1.0;
    settings.cutoffVolts = 1.0;
    ASSERT_TRUE(settings.Stepped());
    EXPECT_FALSE(settings.AppliesCutoff());
    EXPECT_EQ(settings.EndVolts(), -std::numeric_limits<double>::infinity());
    const std::string netlist = ComposeRunNetlist(settings, "/c.cir", "/p.cir");
    // The first step's values; the stepper alters them for the others.
    EXPECT_NE(netlist.find("\nvlamps lamps 0 dc 6.5\nvlsiemens lsiemens 0 dc 0\nvlvolts lvolts 0 dc 0\n"
                           "vlwatts lwatts 0 dc 0\n"
                           "vlramp lramp 0 pwl(0 0 1 1)\n"
                           "bload aa 0 I = v(lramp)*(v(lamps) + v(lsiemens)*(v(aa) - v(lvolts)) "
                           "+ v(lwatts)/max(v(aa), 0.1))\n"),
              std::string::npos)
        << netlist;
    // No step-switching source is written for a stepped run.
    EXPECT_EQ(netlist.find("vstep"), std::string::npos) << netlist;
    // The transient outlasts the 15000 s of the steps: the stepper ends it.
    const std::size_t tran = netlist.find("\n.tran 1 ");
    ASSERT_NE(tran, std::string::npos) << netlist;
    EXPECT_GT(std::stod(netlist.substr(tran + 9)), 15000.0) << netlist;
    // Start time 0 and largest step 1.
    EXPECT_NE(netlist.find(" 0 1\n.end\n"), std::string::npos) << netlist;
}

TEST(LoadSequenceNetlist, ALoadWithoutLimitsEndsAtTheCutoff)
{
    RunSettings settings;
    // Neither step has a limit, so the run ends on time or at the 3 V cutoff.
    settings.load = LoadSequence{{Step(LoadKind::Current, 1.0, 120.0), Step(LoadKind::Voltage, 4.1, 60.0)}};
    settings.cutoffVolts = 3.0;
    EXPECT_FALSE(settings.Stepped());
    EXPECT_TRUE(settings.AppliesCutoff());
    EXPECT_EQ(settings.EndVolts(), 3.0);
    // A held voltage among steps that end on time: through the small
    // resistance, from the first step's end.
    const std::string netlist = ComposeRunNetlist(settings, "/c.cir", "/p.cir");
    // The held 4.1 V step appears as 10000 S, 1/0.0001 ohm, the same small resistance as the
    // one-step voltage load, with lvolts rising to 4.1 at the 120 s edge.
    EXPECT_NE(netlist.find("\nvlsiemens lsiemens 0 pwl(0 0\n+ 119.9995 0 120.0005 10000\n+ )\n"), std::string::npos)
        << netlist;
    EXPECT_NE(netlist.find("\nvlvolts lvolts 0 pwl(0 0\n+ 119.9995 0 120.0005 4.1\n+ )\n"), std::string::npos)
        << netlist;
}

struct RefusalCase
{
    // Name for the test, the sequence to refuse, and the words the refusal must contain.
    const char* name;
    LoadSequence load;
    const char* words; // what the refusal says
};

// Takes the sequence by value, so the shared kThreeSteps is left as it is.
LoadSequence WithLimit(LoadSequence load, std::size_t step, StepLimit limit)
{
    load.steps[step].limits.push_back(limit);
    return load;
}

const LoadSequence kThreeSteps{
    {Step(LoadKind::Current, 1.0, 60.0), Step(LoadKind::Current, 0.5, 60.0), Step(LoadKind::Current, 0.1, 60.0)}};

class LoadSequenceRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(LoadSequenceRefusalTest, SaysWhichStepAndWhy)
{
    const RefusalCase& c = GetParam();
    // Steps are counted from 1 in the message, as in "step 2 of 3".
    const std::string refusal = SequenceRefusal(c.load);
    EXPECT_NE(refusal.find(c.words), std::string::npos) << refusal;
    RunSettings settings;
    settings.load = c.load;
    // For a load run, the run's refusal is exactly the sequence's refusal.
    EXPECT_EQ(RunRefusal(settings), refusal);
}

// Durations of zero, below zero and infinity are each refused, as are a nan value or limit, a 0
// ohm resistance, a negative held voltage and a current limit of 0 A.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LoadSequenceRefusalTest,
    ::testing::Values(
        RefusalCase{"Empty", LoadSequence{}, "the load has no steps"},
        RefusalCase{"ZeroDuration",
                    {{Step(LoadKind::Current, 1.0, 60.0), Step(LoadKind::Current, 0.5, 0.0)}},
                    "step 2 of 2 lasts 0 s"},
        RefusalCase{"NegativeDuration", {{Step(LoadKind::Power, 1.0, -5.0)}}, "step 1 of 1 lasts -5 s"},
        RefusalCase{"EndlessDuration",
                    {{Step(LoadKind::Current, 1.0, std::numeric_limits<double>::infinity())}},
                    "step 1 of 1 lasts inf s"},
        RefusalCase{"ValueNotANumber",
                    {{Step(LoadKind::Current, 1.0, 60.0), Step(LoadKind::Current, std::nan(""), 60.0)}},
                    "step 2 of 2 has a value that is not a number"},
        RefusalCase{"NoResistance", {{Step(LoadKind::Resistance, 0.0, 60.0)}}, "a resistance must be above 0 ohm"},
        RefusalCase{"NegativeHeldVoltage", {{Step(LoadKind::Voltage, -0.1, 60.0)}},
                    "step 1 of 1 holds the cell at -0.1 V, and a held voltage must be 0 V or more"},
        RefusalCase{"LimitNotANumber",
                    WithLimit(kThreeSteps, 1, {StepLimitKind::VoltageBelow, std::nan("")}),
                    "step 2 of 3 has a limit that is not a number"},
        RefusalCase{"CurrentLimitOfNothing",
                    WithLimit(kThreeSteps, 2, {StepLimitKind::CurrentBelow, 0.0}),
                    "step 3 of 3 ends when the current falls below 0 A, which it never does"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(LoadSequenceRefusal, StepsEndingOnTimeOrOnALimitAreAcceptedAndAnAnalysisRunHasNoSequenceToRefuse)
{
    EXPECT_EQ(SequenceRefusal(kThreeSteps), "");
    LoadSequence limited = WithLimit(kThreeSteps, 0, {StepLimitKind::VoltageBelow, 3.5});
    limited = WithLimit(limited, 2, {StepLimitKind::CurrentBelow, 0.05});
    // A held-voltage step between two limited steps is accepted.
    limited.steps[1].source = {LoadKind::Voltage, 4.1};
    EXPECT_EQ(SequenceRefusal(limited), "");
    RunSettings analysisRun;
    // An empty load, which would be refused as a sequence, is not refused for a run that has an
    // analysis.
    analysisRun.load = LoadSequence{};
    analysisRun.analysis = AnalysisSettings::Accepted("Constant current analysis", 4.1, 2.0, 1.0);
    EXPECT_EQ(RunRefusal(analysisRun), "");
    EXPECT_DOUBLE_EQ(analysisRun.DurationSeconds(), 7200.0);
}

} // namespace
