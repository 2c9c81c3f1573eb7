// What battsim and its stepper (battsim-stepper) hand each other: the plan
// of a load whose steps end on a condition, the log of how each step went,
// and the raw file of the run's points; and the limits as both read them.
#include "RawFile.h"
#include "RawFileWriter.h"
#include "StepLogFollower.h"
#include "StepPlan.h"
#include "StepResult.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

using namespace battsim;

namespace {

// Builds one load step from its kind and value, its duration in seconds, and its limits, which
// default to none.
LoadStep Step(LoadKind kind, double value, double seconds, std::vector<StepLimit> limits = {})
{
    return LoadStep{{kind, value}, seconds, std::move(limits)};
}

TEST(StepPlan, ReadsBackExactlyWhatWasPlanned)
{
    // One step of each load kind: 6.5 A with a voltage floor, 3 ohm, 1.38 V held with a current
    // taper and a voltage floor, and a 1 ms power step of -2.75 W.
    const LoadSequence sequence{{Step(LoadKind::Current, 6.5, 10800.0, {{StepLimitKind::VoltageBelow, 1.1}}),
                                 Step(LoadKind::Resistance, 3.0, 600.0),
                                 Step(LoadKind::Voltage, 1.38, 3600.0,
                                      {{StepLimitKind::CurrentBelow, 0.325}, {StepLimitKind::VoltageBelow, 0.9}}),
                                 Step(LoadKind::Power, -2.75, 1e-3)}};
    // Here the probe time comes out as 1e-3 s, which is also the duration of the last step, the
    // shortest of the four.
    const StepPlan plan = PlanSteps(sequence, 10.0);
    EXPECT_DOUBLE_EQ(plan.probeSeconds, 1e-3);
    StepPlan read;
    std::string error;
    // The plan goes to text and back, and every field read is compared with what was planned.
    ASSERT_TRUE(ReadStepPlan(StepPlanText(plan), &read, &error)) << error;
    EXPECT_EQ(read.probeSeconds, plan.probeSeconds);
    ASSERT_EQ(read.steps.size(), 4u);
    for (std::size_t i = 0; i < read.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        EXPECT_EQ(read.steps[i].durationSeconds, sequence.steps[i].durationSeconds);
        ASSERT_EQ(read.steps[i].settings.size(), plan.steps[i].settings.size());
        for (std::size_t s = 0; s < read.steps[i].settings.size(); ++s) {
            EXPECT_EQ(read.steps[i].settings[s].source, plan.steps[i].settings[s].source);
            // Doubles are compared exactly, so the text must carry every digit a value needs to
            // read back to the same bits.
            EXPECT_EQ(read.steps[i].settings[s].value, plan.steps[i].settings[s].value); // to the last bit
        }
        ASSERT_EQ(read.steps[i].limits.size(), sequence.steps[i].limits.size());
        for (std::size_t l = 0; l < read.steps[i].limits.size(); ++l) {
            EXPECT_EQ(read.steps[i].limits[l].limit.kind, sequence.steps[i].limits[l].kind);
            EXPECT_EQ(read.steps[i].limits[l].limit.value, sequence.steps[i].limits[l].value);
        }
    }
    // 1/3 ohm's conductance does not print short; it still reads back whole.
    EXPECT_EQ(read.steps[1].settings[1].source, "vlsiemens");
    EXPECT_EQ(read.steps[1].settings[1].value, 1.0 / 3.0);
    // A limit on the current waits for the load's ramp over the first second.
    EXPECT_EQ(read.steps[2].limits[0].fromSeconds, 1.0);
    // The voltage floor in the same step applies from 0 s, so only the current limit is held back.
    EXPECT_EQ(read.steps[2].limits[1].fromSeconds, 0.0);
}

// Each step's cycle and the capacity end percentage must both survive the text round trip.
TEST(StepPlan, CarriesEachStepsCycleAndTheCapacityEnd)
{
    LoadSequence sequence{{Step(LoadKind::Current, 0.85, 7200.0, {{StepLimitKind::VoltageBelow, 3.0}}),
                           Step(LoadKind::Current, 0.0, 1800.0), Step(LoadKind::Current, 0.85, 7200.0),
                           Step(LoadKind::Current, -0.425, 600.0)}};
    // Cycle numbers need not run in sequence; 0, 0, 1, 7 must come back as they were.
    const std::size_t cycles[] = {0, 0, 1, 7};
    for (std::size_t i = 0; i < sequence.steps.size(); ++i)
        sequence.steps[i].cycle = cycles[i];
    // 80.5 must read back exactly, so a fraction of a percent survives the text.
    sequence.capacityEndPercent = 80.5;
    StepPlan read;
    std::string error;
    ASSERT_TRUE(ReadStepPlan(StepPlanText(PlanSteps(sequence, 1.0)), &read, &error)) << error;
    ASSERT_EQ(read.capacityEndPercent, std::optional<double>(80.5));
    ASSERT_EQ(read.steps.size(), 4u);
    for (std::size_t i = 0; i < read.steps.size(); ++i)
        EXPECT_EQ(read.steps[i].cycle, cycles[i]) << "step " << i;

    // A load that is no protocol plans as it always did: no capacity end.
    sequence.capacityEndPercent.reset();
    // With the capacity end reset, the read plan has none at all, rather than a zero.
    ASSERT_TRUE(ReadStepPlan(StepPlanText(PlanSteps(sequence, 1.0)), &read, &error)) << error;
    EXPECT_FALSE(read.capacityEndPercent.has_value());
}

// One plan text that must be refused. The name becomes the test's name, the text is fed to
// ReadStepPlan, and the words must appear in the error.
struct PlanTextCase
{
    const char* name;
    const char* text;
    const char* words; // what the refusal says
};

class StepPlanRefusalTest : public ::testing::TestWithParam<PlanTextCase> {};

TEST_P(StepPlanRefusalTest, NamesTheLineAndWhy)
{
    StepPlan plan;
    std::string error;
    EXPECT_FALSE(ReadStepPlan(GetParam().text, &plan, &error));
    EXPECT_NE(error.find(GetParam().words), std::string::npos) << error;
}

// The shape these texts break is a heading "battsim-step-plan 1", a probe line and an optional
// capacity end. Then come steps, each followed by lines such as set, until and cycle. Refused
// here: a letter O in "6O", a source name holding a semicolon, a capacity end of 0 or of 100.5,
// and a cycle of 1.5.
INSTANTIATE_TEST_SUITE_P(
    Texts, StepPlanRefusalTest,
    ::testing::Values(
        PlanTextCase{"NoHeading", "probe 0.001\nstep 60\n", "line 1: the plan does not begin"},
        PlanTextCase{"SettingBeforeAnyStep", "battsim-step-plan 1\nprobe 0.001\nset vlamps 1\n",
                     "line 3: \"set\" comes before the first step"},
        PlanTextCase{"DurationNotANumber", "battsim-step-plan 1\nprobe 0.001\nstep 6O\n",
                     "line 3: a step needs one duration above 0 s"},
        PlanTextCase{"SourceThatIsACommand", "battsim-step-plan 1\nprobe 0.001\nstep 60\nset vlamps;quit 1\n",
                     "line 4: a setting needs a source's name and a value"},
        PlanTextCase{"UnknownLimit", "battsim-step-plan 1\nprobe 0.001\nstep 60\nuntil power-below 1 from 0\n",
                     "line 4: a limit needs its kind"},
        PlanTextCase{"UnknownLine", "battsim-step-plan 1\nprobe 0.001\nstep 60\nshell rm -rf /\n",
                     "line 4: \"shell\" is not part of a plan"},
        PlanTextCase{"NoStep", "battsim-step-plan 1\nprobe 0.001\n", "no probe time or no step"},
        PlanTextCase{"NoProbe", "battsim-step-plan 1\nstep 60\n", "no probe time or no step"},
        PlanTextCase{"CapacityEndOfNoPercent", "battsim-step-plan 1\nprobe 0.001\ncapacity-end 0\nstep 60\n",
                     "line 3: the capacity end needs one percentage above 0 and at most 100"},
        PlanTextCase{"CapacityEndBeyondAll", "battsim-step-plan 1\nprobe 0.001\ncapacity-end 100.5\nstep 60\n",
                     "line 3: the capacity end needs one percentage"},
        PlanTextCase{"CycleNotAWholeNumber", "battsim-step-plan 1\nprobe 0.001\nstep 60\ncycle 1.5\n",
                     "line 4: a cycle needs one whole number"},
        PlanTextCase{"CycleBeforeAnyStep", "battsim-step-plan 1\nprobe 0.001\ncycle 1\nstep 60\n",
                     "line 3: \"cycle\" comes before the first step"}),
    [](const ::testing::TestParamInfo<PlanTextCase>& info) { return std::string(info.param.name); });

// A limit with the time it starts from, tried against one point's time, terminal voltage and
// current, and whether it should hold there.
struct LimitCase
{
    const char* name;
    PlannedLimit limit;
    double seconds;
    double volts;
    double amps;
    bool holds;
};

class LimitHoldsTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitHoldsTest, AsTheSimulatorsStopReadsIt)
{
    const LimitCase& c = GetParam();
    EXPECT_EQ(LimitHolds(c.limit, c.seconds, c.volts, c.amps), c.holds);
}

// Voltage limits are strict, so 1.1 V is not below 1.1. The current limit compares the size of the
// current: 0.29 A discharging and -0.29 A charging hold, while -0.31 A does not. It does not hold
// at 0.5 s, nor at exactly 1 s, its start time.
INSTANTIATE_TEST_SUITE_P(
    Points, LimitHoldsTest,
    ::testing::Values(
        LimitCase{"VoltageBelow", {{StepLimitKind::VoltageBelow, 1.1}, 0.0}, 5.0, 1.0999, 6.5, true},
        LimitCase{"VoltageAtTheLimitIsNotBelow", {{StepLimitKind::VoltageBelow, 1.1}, 0.0}, 5.0, 1.1, 6.5, false},
        LimitCase{"VoltageAbove", {{StepLimitKind::VoltageAbove, 1.38}, 0.0}, 5.0, 1.3801, -3.0, true},
        LimitCase{"VoltageNotYetAbove", {{StepLimitKind::VoltageAbove, 1.38}, 0.0}, 5.0, 1.3799, -3.0, false},
        LimitCase{"ChargingCurrentTapered", {{StepLimitKind::CurrentBelow, 0.3}, 1.0}, 50.0, 1.38, -0.29, true},
        LimitCase{"ChargingCurrentStillLarge", {{StepLimitKind::CurrentBelow, 0.3}, 1.0}, 50.0, 1.38, -0.31, false},
        LimitCase{"DischargeCurrentSmall", {{StepLimitKind::CurrentBelow, 0.3}, 1.0}, 50.0, 1.2, 0.29, true},
        LimitCase{"CurrentDuringTheRamp", {{StepLimitKind::CurrentBelow, 0.3}, 1.0}, 0.5, 1.38, 0.0, false},
        LimitCase{"CurrentAtTheRampsEnd", {{StepLimitKind::CurrentBelow, 0.3}, 1.0}, 1.0, 1.38, 0.0, false}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// Voltage limits watch v(aa). The current limit becomes a band on i(vsense) from -0.05 to 0.05 A,
// with a time condition taken from its 1 s start. The voltage limits here start at 0 s and carry
// no time condition.
TEST(StepPlan, StopCommandsWatchTheTerminalVoltageAndTheCellsCurrentBothWays)
{
    EXPECT_EQ(StopCommand({{StepLimitKind::VoltageBelow, 1.1}, 0.0}), "stop when v(aa) < 1.1");
    EXPECT_EQ(StopCommand({{StepLimitKind::VoltageAbove, 4.2}, 0.0}), "stop when v(aa) > 4.2");
    EXPECT_EQ(StopCommand({{StepLimitKind::CurrentBelow, 0.05}, 1.0}),
              "stop when i(vsense) < 0.05 when i(vsense) > -0.05 when time > 1");
}

// Three steps end by a limit, by a skip and by their duration. A fourth starts, and the log breaks
// off inside the line after it.
TEST(StepLog, ReadsEachStepAsItWentAndTheOneUnderWayAsFailed)
{
    StepResult first;
    first.end = StepEnd::Until;
    first.endSeconds = 3601.048576;
    first.endPoint = 3621;
    StepResult second;
    second.end = StepEnd::Skipped;
    second.limit = 1;
    second.endSeconds = 3601.048676;
    second.endPoint = 3622;
    StepResult third;
    third.end = StepEnd::Duration;
    third.endSeconds = 4201.048676;
    third.endPoint = 4240;
    const std::string log = StepStartLine(0, 0.0, 0) + StepEndLine(0, first) + StepStartLine(1, 3601.048576, 3621)
        + StepEndLine(1, second) + StepStartLine(2, 3601.048676, 3622) + StepEndLine(2, third)
        + StepStartLine(3, 4201.048676, 4240) + "end 4 unt"; // the stepper was ended mid-line

    std::vector<StepResult> results;
    std::string error;
    // The 5 is the run's step count, so all four steps read lie within it. The broken last line is
    // dropped rather than refused.
    ASSERT_TRUE(ReadStepLog(log, 5, &results, &error)) << error;
    // Four results come back: the three steps that ended, and the one under way, which is read as
    // Failed.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].end, StepEnd::Until);
    EXPECT_EQ(results[0].limit, 0u);
    // Start times come from the start lines; end times and end points come from the end lines.
    EXPECT_EQ(results[0].startSeconds, 0.0);
    EXPECT_EQ(results[0].endSeconds, 3601.048576);
    EXPECT_EQ(results[0].endPoint, 3621u);
    EXPECT_EQ(results[1].end, StepEnd::Skipped);
    EXPECT_EQ(results[1].limit, 1u);
    EXPECT_EQ(results[1].startSeconds, 3601.048576);
    EXPECT_EQ(results[2].end, StepEnd::Duration);
    EXPECT_EQ(results[2].endSeconds, 4201.048676);
    EXPECT_EQ(results[3].end, StepEnd::Failed);
    EXPECT_EQ(results[3].startSeconds, 4201.048676);
    EXPECT_EQ(results[3].endPoint, 4240u) << "the point it started from, the last one known";
}

// The log as the stepper writes it, a piece at a time: each step's end is
// told once its line is whole, and the log is not followed through a link.
TEST(StepLogFollower, TellsEachStepEndOnceItsLineIsWhole)
{
    // The follower reads the step log in the given folder on each Poll. It calls back once per
    // step end, with the step's index and its result.
    CTestDir folder;
    std::vector<std::pair<std::size_t, StepResult>> heard;
    CStepLogFollower follower(folder.Path(), [&heard](std::size_t step, const StepResult& result) {
        heard.emplace_back(step, result);
    });
    // Polling before the log exists tells nothing.
    follower.Poll(); // no log yet
    // Every write is flushed, so the next Poll sees exactly the bytes written so far.
    std::ofstream log(folder / kStepLogName, std::ios::binary);
    const auto write = [&log](const std::string& bytes) {
        log << bytes;
        log.flush();
    };
    StepResult until;
    until.end = StepEnd::Until;
    until.limit = 1;
    until.endSeconds = 12.5;
    until.endPoint = 30;
    StepResult duration;
    duration.end = StepEnd::Duration;
    duration.endSeconds = 20.25;
    duration.endPoint = 41;
    const std::string second = StepEndLine(1, duration);
    write(StepStartLine(0, 0.0, 0));
    follower.Poll();
    EXPECT_TRUE(heard.empty()) << "a start is no end";
    // This writes step 0's end, step 1's start and the first 9 bytes of step 1's end; only step
    // 0's end is whole.
    write(StepEndLine(0, until) + StepStartLine(1, 12.5, 30) + second.substr(0, 9));
    follower.Poll();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, 0u);
    EXPECT_EQ(heard[0].second.end, StepEnd::Until);
    EXPECT_EQ(heard[0].second.limit, 1u);
    EXPECT_EQ(heard[0].second.endSeconds, 12.5);
    EXPECT_EQ(heard[0].second.endPoint, 30u);
    // A Poll with no new bytes must still not report the half line.
    follower.Poll();
    EXPECT_EQ(heard.size(), 1u) << "half a line waits for the rest";
    // The rest of step 1's end completes it. The capacity end line that follows calls back
    // nothing, so exactly two ends are heard.
    write(second.substr(9) + CapacityEndLine(0));
    follower.Poll();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].first, 1u);
    EXPECT_EQ(heard[1].second.end, StepEnd::Duration);
    EXPECT_EQ(heard[1].second.endSeconds, 20.25);
    EXPECT_EQ(heard[1].second.endPoint, 41u);

    CTestDir linked;
    // A second folder whose log is a symbolic link to the real one. The follower there hears
    // nothing, though the target holds two step ends.
    ASSERT_EQ(::symlink((folder / kStepLogName).c_str(), (linked / kStepLogName).c_str()), 0);
    std::size_t told = 0;
    CStepLogFollower throughLink(linked.Path(), [&told](std::size_t, const StepResult&) { ++told; });
    throughLink.Poll();
    EXPECT_EQ(told, 0u);
}

// A capacity end line right after the last ended step sets the optional flag and adds no result.
TEST(StepLog, ReadsTheCapacityEndAfterTheLastStepThatRan)
{
    StepResult ended;
    ended.end = StepEnd::Until;
    ended.endSeconds = 3500.0;
    ended.endPoint = 900;
    const std::string log = StepStartLine(0, 0.0, 0) + StepEndLine(0, ended) + CapacityEndLine(0);
    std::vector<StepResult> results;
    std::string error;
    bool capacityEnded = false;
    ASSERT_TRUE(ReadStepLog(log, 4, &results, &error, &capacityEnded)) << error;
    EXPECT_TRUE(capacityEnded);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, StepEnd::Until);

    // The same flag, true from the call before, comes back false, so the reader sets it on every
    // call.
    ASSERT_TRUE(ReadStepLog(StepStartLine(0, 0.0, 0) + StepEndLine(0, ended), 4, &results, &error, &capacityEnded));
    EXPECT_FALSE(capacityEnded) << "a log without the line is no capacity end";
}

// The run has 2 steps. Refused: an end with no start, a step number left out, a third step, a
// second start while one is under way, an unknown end word, and a capacity end that is not right
// after a step's end or is followed by another step.
TEST(StepLog, RefusesStepsOutOfOrderOrBeyondTheRun)
{
    StepResult ended;
    ended.end = StepEnd::Duration;
    ended.endSeconds = 60.0;
    ended.endPoint = 61;
    const struct
    {
        const char* name;
        std::string log;
    } cases[] = {
        {"an end without its start", StepEndLine(0, ended)},
        {"a step left out", StepStartLine(0, 0.0, 0) + StepEndLine(0, ended) + StepStartLine(2, 60.0, 61)},
        {"a step beyond the run's", StepStartLine(0, 0.0, 0) + StepEndLine(0, ended) + StepStartLine(1, 60.0, 61)
                                        + StepEndLine(1, ended) + StepStartLine(2, 120.0, 122)},
        {"a second start", StepStartLine(0, 0.0, 0) + StepStartLine(1, 0.0, 0)},
        {"a word that is no end", StepStartLine(0, 0.0, 0) + "end 1 later 60 61\n"},
        {"a capacity end before any step", CapacityEndLine(0) + StepStartLine(0, 0.0, 0)},
        {"a capacity end within a step", StepStartLine(0, 0.0, 0) + CapacityEndLine(0)},
        {"a step after the capacity end", StepStartLine(0, 0.0, 0) + StepEndLine(0, ended) + CapacityEndLine(0)
                                              + StepStartLine(1, 60.0, 61)},
    };
    for (const auto& c : cases) {
        std::vector<StepResult> results;
        std::string error;
        EXPECT_FALSE(ReadStepLog(c.log, 2, &results, &error)) << c.name;
        // Every refusal carries the same phrase, whatever the line's fault.
        EXPECT_NE(error.find("of the stepper's log is not a step's start or end"), std::string::npos) << error;
    }
}

// Points added to the writer stay unseen until Flush. Finish writes the rest and marks the file
// complete with its point count.
TEST(RawFileWriter, WritesWhatTheFollowerReadsAsItGrowsAndCountsThePointsAtTheEnd)
{
    CTestDir dir;
    const std::string path = dir.Path() + "/result.raw";
    CRawFileWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Create(path, "test run", {"time", "v(aa)", "i(vsense)"}, &error)) << error;
    // The follower is opened on the new file before any point is written.
    CRawFileFollower follower(path);
    RawColumns columns;
    const double first[3] = {0.0, 1.39598, 0.0};
    const double second[3] = {1.0, 1.3549, 6.5};
    writer.Add(first);
    writer.Add(second);
    ASSERT_TRUE(follower.Poll(&columns, &error)) << error;
    // Polling a file with no flushed points succeeds and gives none.
    EXPECT_EQ(columns.Size(), 0u) << "nothing before the flush";
    ASSERT_TRUE(writer.Flush(&error)) << error;
    ASSERT_TRUE(follower.Poll(&columns, &error)) << error;
    ASSERT_EQ(columns.Size(), 2u);
    EXPECT_EQ(columns.names, (std::vector<std::string>{"time", "v(aa)", "i(vsense)"}));
    EXPECT_EQ(columns.columns[1][1], 1.3549);
    EXPECT_EQ(columns.columns[2][1], 6.5);
    // While the writer is still open, the file is not complete.
    EXPECT_FALSE(follower.Reader().Complete());

    const double third[3] = {2.0, 1.3547, 6.5};
    writer.Add(third);
    ASSERT_TRUE(writer.Finish(&error)) << error;
    ASSERT_TRUE(follower.Poll(&columns, &error)) << error;
    EXPECT_EQ(columns.Size(), 3u);
    // Read afresh, the finished file announces its three points.
    CRawFileFollower again(path);
    RawColumns all;
    ASSERT_TRUE(again.Poll(&all, &error)) << error;
    EXPECT_EQ(all.Size(), 3u);
    EXPECT_TRUE(again.Reader().Complete());
    EXPECT_EQ(all.columns[0][2], 2.0);
}

TEST(RawFileWriter, NeverWritesThroughWhatIsAlreadyThere)
{
    CTestDir dir;
    const std::string path = dir.Path() + "/result.raw";
    // result.raw is a symbolic link to a file that does not exist.
    ASSERT_EQ(::symlink((dir.Path() + "/elsewhere").c_str(), path.c_str()), 0);
    CRawFileWriter writer;
    std::string error;
    // Create refuses a path that already exists, even a link to nothing, and makes no file at the
    // link's target.
    EXPECT_FALSE(writer.Create(path, "test run", {"time", "v(aa)", "i(vsense)"}, &error));
    EXPECT_NE(error.find("could not be made"), std::string::npos) << error;
    EXPECT_NE(::access((dir.Path() + "/elsewhere").c_str(), F_OK), 0) << "nothing was made through the link";
}

} // namespace
