// Test protocols as text: the steps a line reads to, the problems of the
// lines that cannot be read (each one, on its line), blocks and their
// cycles, C-rates resolved for a cell, the bounds of a protocol and the
// ready-made protocols.
#include "CapacityEndWatch.h"
#include "ProtocolExpansion.h"
#include "ProtocolResolution.h"
#include "ProtocolText.h"
#include "ReadyProtocols.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace battsim;

namespace {

std::vector<std::string> ProblemTexts(const std::vector<ProtocolProblem>& problems)
{
    // Only the message texts, so whole lists of problems can be compared in order with a readable
    // failure.
    std::vector<std::string> texts;
    for (const ProtocolProblem& problem : problems)
        texts.push_back(problem.text);
    return texts;
}

Protocol ParseGood(const std::string& text)
{
    // A parse that succeeds must also report no problems. Each one it reports becomes a failure of
    // its own, even when ParseProtocol returns true.
    Protocol protocol;
    std::vector<ProtocolProblem> problems;
    EXPECT_TRUE(ParseProtocol(text, &protocol, &problems)) << text;
    for (const ProtocolProblem& problem : problems)
        ADD_FAILURE() << problem.text;
    return protocol;
}

std::vector<ProtocolProblem> ParseBad(const std::string& text)
{
    // The problems are returned for exact comparison. A parse that unexpectedly succeeds is
    // recorded as a failure with its text.
    Protocol protocol;
    std::vector<ProtocolProblem> problems;
    EXPECT_FALSE(ParseProtocol(text, &protocol, &problems)) << text;
    return problems;
}

// ---------------------------------------------------------------------
// Lines that read

struct Quantity
{
    // The value expected after units are turned into the base unit: 200 mA is expected as 0.2 in
    // Amps, and C/2 as 0.5 in CRate.
    double value;
    ProtocolUnit unit;
};

// An absent optional means the line writes no such part. The test requires the parsed step to lack
// it too, not only to match when it is present.
struct GoodLineCase
{
    const char* text;
    ProtocolAction action;
    std::optional<Quantity> source;
    std::optional<double> seconds;
    std::optional<Quantity> condition;
    std::optional<double> periodSeconds;
};

// gtest calls this to name a failing parameter by its line text instead of dumping the struct's
// bytes.
void PrintTo(const GoodLineCase& c, std::ostream* out)
{
    *out << c.text;
}

class GoodLineTest : public ::testing::TestWithParam<GoodLineCase> {};

// The ASSERT returns only from this helper. Presence is checked first, so the value is read only
// when both sides have one.
void ExpectQuantity(const std::optional<ProtocolQuantity>& got, const std::optional<Quantity>& want, const char* what)
{
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (!want)
        return;
    EXPECT_EQ(got->unit, want->unit) << what;
    EXPECT_DOUBLE_EQ(got->value, want->value) << what;
}

TEST_P(GoodLineTest, ReadsToItsActionValuesAndEnds)
{
    const GoodLineCase& c = GetParam();
    // A comment line first: the step is on line 2.
    const Protocol protocol = ParseGood(std::string("# one step\n  ") + c.text + "   # its comment\n");
    ASSERT_EQ(protocol.steps.size(), 1u);
    const ProtocolStep& step = protocol.steps.front();
    EXPECT_EQ(step.action, c.action);
    ExpectQuantity(step.source, c.source, "source");
    ExpectQuantity(step.condition, c.condition, "condition");
    ASSERT_EQ(step.durationSeconds.has_value(), c.seconds.has_value());
    if (c.seconds) {
        EXPECT_DOUBLE_EQ(*step.durationSeconds, *c.seconds);
    }
    ASSERT_EQ(step.periodSeconds.has_value(), c.periodSeconds.has_value());
    if (c.periodSeconds) {
        EXPECT_DOUBLE_EQ(*step.periodSeconds, *c.periodSeconds);
    }
    EXPECT_EQ(step.line, 2);
    EXPECT_EQ(step.text, c.text) << "the step's own text, trimmed, without its comment";
}

// Short names that keep each case of the table below on one or two lines.
constexpr ProtocolAction kDischarge = ProtocolAction::Discharge;
constexpr ProtocolAction kCharge = ProtocolAction::Charge;
constexpr ProtocolAction kHold = ProtocolAction::Hold;
constexpr ProtocolAction kRest = ProtocolAction::Rest;
constexpr ProtocolUnit kAmps = ProtocolUnit::Amps;
constexpr ProtocolUnit kCRate = ProtocolUnit::CRate;
constexpr ProtocolUnit kWatts = ProtocolUnit::Watts;
constexpr ProtocolUnit kOhms = ProtocolUnit::Ohms;
constexpr ProtocolUnit kVolts = ProtocolUnit::Volts;
constexpr std::nullopt_t kNone = std::nullopt;

// Each case checks the conversions: 30 minutes is 1800 s, 200 mA is 0.2 A, C/20 is 0.05 in C-rate,
// 1 day is 86400 s, and 1e-1 reads as 0.1.
INSTANTIATE_TEST_SUITE_P(
    Steps, GoodLineTest,
    ::testing::Values(
        GoodLineCase{"Discharge at 1C until 3.0 V", kDischarge, Quantity{1.0, kCRate}, kNone, Quantity{3.0, kVolts},
                     kNone},
        GoodLineCase{"Discharge at 0.85 A for 30 minutes or until 3.0 V", kDischarge, Quantity{0.85, kAmps}, 1800.0,
                     Quantity{3.0, kVolts}, kNone},
        GoodLineCase{"Discharge at 2 W until 3.0 V", kDischarge, Quantity{2.0, kWatts}, kNone, Quantity{3.0, kVolts},
                     kNone},
        GoodLineCase{"Discharge at 4 Ohm for 1 hour", kDischarge, Quantity{4.0, kOhms}, 3600.0, kNone, kNone},
        GoodLineCase{"Charge at C/2 until 4.1 V", kCharge, Quantity{0.5, kCRate}, kNone, Quantity{4.1, kVolts}, kNone},
        GoodLineCase{"Charge at 200 mA for 45 minutes (1 minute period)", kCharge, Quantity{0.2, kAmps}, 2700.0, kNone,
                     60.0},
        GoodLineCase{"Hold at 4.1 V until C/20", kHold, Quantity{4.1, kVolts}, kNone, Quantity{0.05, kCRate}, kNone},
        GoodLineCase{"Hold at 4.1 V until 40 mA", kHold, Quantity{4.1, kVolts}, kNone, Quantity{0.04, kAmps}, kNone},
        GoodLineCase{"Hold at 4.1 V for 2 hours", kHold, Quantity{4.1, kVolts}, 7200.0, kNone, kNone},
        GoodLineCase{"Rest for 30 minutes", kRest, kNone, 1800.0, kNone, kNone},
        GoodLineCase{"Rest for 10 minutes (10 seconds period)", kRest, kNone, 600.0, kNone, 10.0},
        // Letter case, blanks and units written against their numbers.
        GoodLineCase{"DISCHARGE AT 2c UNTIL 3000mV", kDischarge, Quantity{2.0, kCRate}, kNone, Quantity{3.0, kVolts},
                     kNone},
        GoodLineCase{"charge\tat   0.5 C   for 90 s  or  until 4.2V", kCharge, Quantity{0.5, kCRate}, 90.0,
                     Quantity{4.2, kVolts}, kNone},
        GoodLineCase{"Charge at C / 5 for 1 day", kCharge, Quantity{0.2, kCRate}, 86400.0, kNone, kNone},
        GoodLineCase{"Hold at 4200 mV until 0.05 A ( 30 sec period )", kHold, Quantity{4.2, kVolts}, kNone,
                     Quantity{0.05, kAmps}, 30.0},
        GoodLineCase{"Hold at 4.2 V until 0.1C", kHold, Quantity{4.2, kVolts}, kNone, Quantity{0.1, kCRate}, kNone},
        GoodLineCase{"Discharge at 500 mOhm for 2 min", kDischarge, Quantity{0.5, kOhms}, 120.0, kNone, kNone},
        GoodLineCase{"Charge at 800 mW for 1 second", kCharge, Quantity{0.8, kWatts}, 1.0, kNone, kNone},
        GoodLineCase{"Discharge at 1e-1 A for 1.5 h", kDischarge, Quantity{0.1, kAmps}, 5400.0, kNone, kNone},
        GoodLineCase{"Rest for 2 days (1 h period)", kRest, kNone, 172800.0, kNone, 3600.0},
        GoodLineCase{"Rest for 1 min", kRest, kNone, 60.0, kNone, kNone},
        GoodLineCase{"Rest for 5 sec", kRest, kNone, 5.0, kNone, kNone},
        GoodLineCase{"Rest for 1 minute", kRest, kNone, 60.0, kNone, kNone},
        GoodLineCase{"Rest for 1 day (1 s period)", kRest, kNone, 86400.0, kNone, 1.0}));

// ---------------------------------------------------------------------
// Lines that do not read

struct BadLineCase
{
    // The problem is the full expected message. It starts with the line number, then quotes the
    // part of the line at fault, then says what was expected.
    const char* text;
    const char* problem;
};

void PrintTo(const BadLineCase& c, std::ostream* out)
{
    *out << c.text;
}

class BadLineTest : public ::testing::TestWithParam<BadLineCase> {};

TEST_P(BadLineTest, IsRefusedSayingWhatWasExpected)
{
    const BadLineCase& c = GetParam();
    const std::vector<ProtocolProblem> problems = ParseBad(std::string("Rest for 1 hour\n\n") + c.text + "\n");
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(ProblemTexts(problems));
    EXPECT_EQ(problems.front().line, 3);
    EXPECT_EQ(problems.front().text, c.problem);
}

// The quoted part is the smallest piece at fault: "until 3.0" for a condition without a unit, and
// the step's head for a bad source. C/0 gets the same "above 0" message as 0 A, and currents above
// 1000000 A are refused.
INSTANTIATE_TEST_SUITE_P(
    Steps, BadLineTest,
    ::testing::Values(
        BadLineCase{"Dischrage at 1C", "Line 3: \"Dischrage at 1C\" — expected Discharge, Charge, Hold, Rest, Repeat or End"},
        BadLineCase{"Discharge at 1C until 3.0", "Line 3: \"until 3.0\" — a voltage needs a unit (V or mV)"},
        BadLineCase{"Discharge at 1C", "Line 3: \"Discharge at 1C\" — expected for DURATION, until CONDITION or both "
                                       "after the value"},
        BadLineCase{"Discharge 1C until 3 V",
                    "Line 3: \"Discharge 1C\" — expected Discharge at VALUE, such as Discharge at 1C"},
        BadLineCase{"Charge at until 4.1 V",
                    "Line 3: \"Charge at\" — expected a value after at (A, mA, C, W or mW)"},
        BadLineCase{"Discharge at 1 for 1 h",
                    "Line 3: \"Discharge at 1\" — a value needs a unit (A, mA, C, W, mW, Ohm or mOhm)"},
        BadLineCase{"Discharge at 1 amp for 1 h",
                    "Line 3: \"Discharge at 1 amp\" — the unit amp is not one of A, mA, C, W, mW, Ohm or mOhm"},
        BadLineCase{"Discharge at fast for 1 h",
                    "Line 3: \"Discharge at fast\" — expected a number and a unit (A, mA, C, W, mW, Ohm or mOhm)"},
        BadLineCase{"Discharge at 1.2.3 A for 1 h", "Line 3: \"Discharge at 1.2.3 A\" — 1.2.3 is not a number"},
        BadLineCase{"Discharge at 0 A for 1 h", "Line 3: \"Discharge at 0 A\" — the value must be above 0"},
        BadLineCase{"Charge at -1 A for 1 h", "Line 3: \"Charge at -1 A\" — the value must be above 0"},
        BadLineCase{"Charge at C/0 for 1 h", "Line 3: \"Charge at C/0\" — the value must be above 0"},
        BadLineCase{"Discharge at 2000 kA for 1 h",
                    "Line 3: \"Discharge at 2000 kA\" — the unit kA is not one of A, mA, C, W, mW, Ohm or mOhm"},
        BadLineCase{"Discharge at 2000000 A for 1 h",
                    "Line 3: \"Discharge at 2000000 A\" — the value is above the largest a step takes, 1000000 A"},
        BadLineCase{"Charge at 4 Ohm for 1 h",
                    "Line 3: \"Charge at 4 Ohm\" — Charge takes a current (A, mA or C) or a power (W or mW), not a "
                    "resistance"},
        BadLineCase{"Discharge at 4.1 V for 1 h",
                    "Line 3: \"Discharge at 4.1 V\" — Discharge takes a current (A, mA or C), a power (W or mW) or a "
                    "resistance (Ohm or mOhm), not a voltage"},
        BadLineCase{"Hold at 1 A for 1 h", "Line 3: \"Hold at 1 A\" — Hold takes a voltage (V or mV), not a current"},
        BadLineCase{"Hold at 4.1 V until 3.0 V",
                    "Line 3: \"until 3.0 V\" — a hold ends on a current (A, mA or C), not on a voltage"},
        BadLineCase{"Discharge at 1C until 40 mA",
                    "Line 3: \"until 40 mA\" — a discharge ends on a voltage (V or mV), not on a current"},
        BadLineCase{"Charge at 1C until C/20",
                    "Line 3: \"until C/20\" — a charge ends on a voltage (V or mV), not on a current"},
        BadLineCase{"Discharge at 1C until 3 W",
                    "Line 3: \"until 3 W\" — a discharge ends on a voltage (V or mV), not on a power"},
        BadLineCase{"Rest until 3.0 V",
                    "Line 3: \"until 3.0 V\" — Rest ends only on time: expected Rest for DURATION"},
        BadLineCase{"Rest for 1 h or until 3.0 V",
                    "Line 3: \"or until 3.0 V\" — Rest ends only on time: expected Rest for DURATION"},
        BadLineCase{"Rest at 1 A for 1 h",
                    "Line 3: \"Rest at 1 A\" — Rest takes no value: expected Rest for DURATION"},
        BadLineCase{"Rest", "Line 3: \"Rest\" — expected Rest for DURATION"},
        BadLineCase{"Rest for 30", "Line 3: \"for 30\" — a duration needs a unit (seconds, minutes, hours or days)"},
        BadLineCase{"Rest for 30 minits",
                    "Line 3: \"for 30 minits\" — the unit minits is not one of s, sec, second(s), min, minute(s), h, "
                    "hour(s) or day(s)"},
        BadLineCase{"Rest for a while",
                    "Line 3: \"for a while\" — expected a number and a unit of time, such as 30 minutes"},
        BadLineCase{"Rest for 0 s", "Line 3: \"for 0 s\" — a duration must be above 0 and at most 10000 hours"},
        BadLineCase{"Rest for 10001 hours",
                    "Line 3: \"for 10001 hours\" — a duration must be above 0 and at most 10000 hours"},
        BadLineCase{"Rest for", "Line 3: \"for\" — expected a duration after it"},
        BadLineCase{"Discharge at 1C until", "Line 3: \"until\" — expected a condition after it"},
        BadLineCase{"Discharge at 1C for 1 h until 3 V",
                    "Line 3: \"until 3 V\" — expected or until CONDITION after the duration"},
        BadLineCase{"Discharge at 1C until 3 V or until 2.9 V",
                    "Line 3: \"or until 2.9 V\" — expected the end of the step: it ends on for DURATION, until "
                    "CONDITION or for DURATION or until CONDITION"},
        BadLineCase{"Discharge at 1C until 3 V for 1 h",
                    "Line 3: \"for 1 h\" — expected the end of the step: it ends on for DURATION, until CONDITION or "
                    "for DURATION or until CONDITION"},
        BadLineCase{"Discharge at 1C or until 3 V",
                    "Line 3: \"or until 3 V\" — expected for DURATION before or until CONDITION"},
        BadLineCase{"Discharge at 1C for 1 h or 3 V", "Line 3: \"or 3 V\" — expected or until CONDITION"},
        BadLineCase{"Discharge at 1C for 1 h for 2 h",
                    "Line 3: \"for 2 h\" — expected or until CONDITION after the duration, or the end of the step"},
        BadLineCase{"Rest for 1 h (1 minute)",
                    "Line 3: \"(1 minute)\" — expected (DURATION period) at the end of the step, such as (10 "
                    "seconds period)"},
        BadLineCase{"Rest for 1 h (1 minute period) more",
                    "Line 3: \"(1 minute period) more\" — expected (DURATION period) at the end of the step, such as "
                    "(10 seconds period)"},
        BadLineCase{"Rest for 1 h (1 minute period",
                    "Line 3: \"(1 minute period\" — expected (DURATION period) at the end of the step, such as (10 "
                    "seconds period)"},
        BadLineCase{"Rest for 1 h (0 s period)",
                    "Line 3: \"(0 s period)\" — a period must be at least 0.000001 s and at most 10000 hours"},
        BadLineCase{"Rest for 1 h (1 period)",
                    "Line 3: \"(1 period)\" — a period needs a unit (seconds, minutes, hours or days)"},
        BadLineCase{"Rest (1 s period)", "Line 3: \"Rest\" — expected Rest for DURATION"},
        // Blocks and the capacity end.
        BadLineCase{"End", "Line 3: End without Repeat"},
        BadLineCase{"End of it", "Line 3: \"End of it\" — expected End alone on its line"},
        BadLineCase{"Repeat 3 times:", "Line 3: Repeat without End"},
        BadLineCase{"Until 3.0 V",
                    "Line 3: \"Until 3.0 V\" — a protocol ends on its capacity alone: expected Until P % capacity, "
                    "such as Until 80 % capacity"},
        BadLineCase{"Until 80 capacity",
                    "Line 3: \"Until 80 capacity\" — a protocol ends on its capacity alone: expected Until P % "
                    "capacity, such as Until 80 % capacity"},
        BadLineCase{"Until 0 % capacity",
                    "Line 3: \"Until 0 % capacity\" — the percentage must be above 0 and at most 100"},
        BadLineCase{"Until 100.5% capacity",
                    "Line 3: \"Until 100.5% capacity\" — the percentage must be above 0 and at most 100"}));

TEST(ProtocolProblems, EveryBadLineIsReportedOnItsOwnLineInLineOrder)
{
    const std::vector<ProtocolProblem> problems = ParseBad("Repeat 2 times:\n"            // 1
                                                           "  Dischrage at 1C\n"          // 2
                                                           "  Rest for 10 minutes\n"      // 3
                                                           "  Charge at 1C until 4.2\n"   // 4
                                                           "End\n"                        // 5
                                                           "End\n"                        // 6: no Repeat left
                                                           "Repeat 3 times:\n"            // 7: never closed
                                                           "# nothing yet\n"              // 8
                                                           "Hold at 4.2 V until 3 V\r\n"  // 9
                                                           "Rest for 1 h\n");
    const std::vector<std::string> expected{
        "Line 2: \"Dischrage at 1C\" — expected Discharge, Charge, Hold, Rest, Repeat or End",
        "Line 4: \"until 4.2\" — a voltage needs a unit (V or mV)",
        "Line 6: End without Repeat",
        "Line 7: Repeat without End",
        "Line 9: \"until 3 V\" — a hold ends on a current (A, mA or C), not on a voltage",
    };
    EXPECT_EQ(ProblemTexts(problems), expected);
    std::vector<int> lines;
    for (const ProtocolProblem& problem : problems)
        lines.push_back(problem.line);
    EXPECT_EQ(lines, (std::vector<int>{2, 4, 6, 7, 9}));
}

TEST(ProtocolProblems, AByteOrderMarkIsNoPartOfTheFirstLine)
{
    const Protocol protocol = ParseGood("\xEF\xBB\xBFRest for 1 s\r\nRest for 2 s\r\n");
    ASSERT_EQ(protocol.steps.size(), 2u);
    EXPECT_EQ(protocol.steps[0].text, "Rest for 1 s");
    EXPECT_EQ(protocol.steps[1].line, 2);
}

TEST(ProtocolProblems, AFailedParseLeavesTheProtocolAsItWas)
{
    Protocol protocol = ParseGood("Rest for 1 hour\n");
    std::vector<ProtocolProblem> problems;
    // The bad second line makes the whole parse fail. None of the good first line's result may
    // replace the protocol already held.
    EXPECT_FALSE(ParseProtocol("Rest for 2 hours\nRest for x\n", &protocol, &problems));
    ASSERT_EQ(protocol.steps.size(), 1u);
    EXPECT_EQ(protocol.steps.front().text, "Rest for 1 hour");
    // And a good parse clears the problems of a bad one.
    EXPECT_TRUE(ParseProtocol("Rest for 2 hours\n", &protocol, &problems));
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(protocol.steps.front().text, "Rest for 2 hours");
}

struct StructureCase
{
    // The lambda at the end of the instantiation uses the name as the gtest parameter name, so it
    // must be a valid identifier and unique.
    const char* name;
    const char* text;
    std::vector<std::string> problems;
};

class StructureTest : public ::testing::TestWithParam<StructureCase> {};

TEST_P(StructureTest, IsRefused)
{
    // The whole list of problem texts is compared, so each case must give exactly its problems, in
    // order, and nothing more.
    EXPECT_EQ(ProblemTexts(ParseBad(GetParam().text)), GetParam().problems);
}

// A text without steps gets a single problem with no line number. Two levels of blocks are
// allowed, and the third Repeat is refused on its own line. A refused Repeat still pairs with its
// End, so no "End without Repeat" follows it.
INSTANTIATE_TEST_SUITE_P(
    Blocks, StructureTest,
    ::testing::Values(
        StructureCase{"Empty", "", {"The protocol has no steps: write one step a line, such as Discharge at 1C until 3.0 V."}},
        StructureCase{"OnlyComments",
                      "# a protocol\n\n   # to come\n",
                      {"The protocol has no steps: write one step a line, such as Discharge at 1C until 3.0 V."}},
        StructureCase{"EmptyBlock",
                      "Rest for 1 h\nRepeat 3 times:\n  # later\nEnd\n",
                      {"Line 2: \"Repeat 3 times:\" — the block has no steps before its End"}},
        StructureCase{"ThirdLevel",
                      "Repeat 2 times:\n Repeat 2 times:\n  Repeat 2 times:\n   Rest for 1 s\n  End\n End\nEnd\n",
                      {"Line 3: \"Repeat 2 times:\" — a block may hold one more block, but not a third level"}},
        StructureCase{"NoPass",
                      "Repeat 0 times:\nRest for 1 s\nEnd\n",
                      {"Line 1: \"Repeat 0 times:\" — expected Repeat N times:, with N a whole number from 1 to "
                       "10000"}},
        StructureCase{"TooManyPasses",
                      "Repeat 10001 times:\nRest for 1 s\nEnd\n",
                      {"Line 1: \"Repeat 10001 times:\" — expected Repeat N times:, with N a whole number from 1 to "
                       "10000"}},
        StructureCase{"NotAWholeNumber",
                      "Repeat 2.5 times:\nRest for 1 s\nEnd\n",
                      {"Line 1: \"Repeat 2.5 times:\" — expected Repeat N times:, with N a whole number from 1 to "
                       "10000"}},
        StructureCase{"NoTimes",
                      "Repeat 3:\nRest for 1 s\nEnd\n",
                      {"Line 1: \"Repeat 3:\" — expected Repeat N times:, with N a whole number from 1 to 10000"}},
        StructureCase{"BadBlockStillClosesOnItsEnd",
                      "Repeat many times:\nRest for 1 s\nEnd\nRest for 1 s\n",
                      {"Line 1: \"Repeat many times:\" — expected Repeat N times:, with N a whole number from 1 to "
                       "10000"}},
        StructureCase{"CapacityEndInABlock",
                      "Repeat 2 times:\nUntil 80 % capacity\nRest for 1 s\nEnd\n",
                      {"Line 2: \"Until 80 % capacity\" — the capacity end ends the whole protocol: write it outside "
                       "the Repeat blocks"}},
        StructureCase{"TwoCapacityEnds",
                      "Until 80 % capacity\nRest for 1 s\nUntil 70% capacity\n",
                      {"Line 3: \"Until 70% capacity\" — the protocol ends on its capacity already, at line 1"}}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return std::string(info.param.name); });

TEST(ProtocolCapacityEnd, ReadsWithOrWithoutTheBlankAndInAnyCase)
{
    // The blank before % is optional, the words may be in any case, and a trailing comment is
    // dropped. The line the capacity end was written on is kept.
    const struct
    {
        const char* line;
        double percent;
    } cases[] = {{"Until 80 % capacity", 80.0}, {"until 80% CAPACITY", 80.0}, {"Until 100 % capacity", 100.0},
                 {"Until 0.5 % capacity   # a long life", 0.5}};
    for (const auto& c : cases) {
        const Protocol protocol = ParseGood(std::string("Rest for 1 s\n") + c.line + "\n");
        ASSERT_TRUE(protocol.capacityEnd.has_value()) << c.line;
        EXPECT_DOUBLE_EQ(protocol.capacityEnd->percent, c.percent) << c.line;
        EXPECT_EQ(protocol.capacityEnd->line, 2) << c.line;
    }
    // With no Until line, the protocol has no capacity end at all.
    EXPECT_FALSE(ParseGood("Rest for 1 s\n").capacityEnd.has_value());
}

// The reference is the first cycle that discharges; the protocol ends after
// the first later cycle below the share of it.
TEST(ProtocolCapacityEnd, EndsAfterTheFirstCycleBelowTheShareOfTheFirstDischarge)
{
    const struct
    {
        const char* name;
        double percent;
        std::vector<double> cycles; // Ah discharged in each cycle
        int endsAfter;              // the cycle after which it ends, -1 for never
    } cases[] = {
        {"fades below 80 %", 80.0, {2.0, 1.9, 1.7, 1.59, 1.5}, 3},
        {"exactly 80 % goes on", 80.0, {2.0, 1.6, 1.6}, -1},
        {"a charge-only cycle first is not the reference", 80.0, {0.0, 2.0, 1.7, 1.5}, 3},
        {"a later cycle without discharge does not end it", 80.0, {2.0, 0.0, 1.9}, -1},
        {"100 % ends on the first smaller cycle", 100.0, {2.0, 2.0, 1.999}, 2},
    };
    for (const auto& c : cases) {
        CCapacityEndWatch watch(c.percent);
        int endedAfter = -1;
        // The loop stops at the first cycle that ends the protocol, so only that index is
        // recorded.
        for (std::size_t i = 0; i < c.cycles.size() && endedAfter < 0; ++i) {
            if (watch.CycleEnded(c.cycles[i]))
                endedAfter = static_cast<int>(i);
        }
        EXPECT_EQ(endedAfter, c.endsAfter) << c.name;
    }
    CCapacityEndWatch watch(80.0);
    // Before any cycle that discharges, there is no reference.
    EXPECT_FALSE(watch.ReferenceAh().has_value());
    // A NaN discharge does not become the reference, so the later 1.25 Ah does.
    watch.CycleEnded(std::numeric_limits<double>::quiet_NaN());
    watch.CycleEnded(1.25);
    ASSERT_TRUE(watch.ReferenceAh().has_value());
    EXPECT_DOUBLE_EQ(*watch.ReferenceAh(), 1.25);
}

// ---------------------------------------------------------------------
// Blocks and cycles

// Each expanded step as "cycle.step@line".
std::string ExpansionText(const Protocol& protocol)
{
    std::vector<ExpandedStep> steps;
    std::string refusal;
    // A refused expansion is a test failure, but the text of whatever steps came back is still
    // built.
    EXPECT_TRUE(ExpandProtocol(protocol, &steps, &refusal)) << refusal;
    std::string text;
    for (const ExpandedStep& step : steps) {
        if (!text.empty())
            text += ' ';
        // The line is looked up through the written step with at(), so an out-of-range written
        // step throws rather than reading past the end.
        text += std::to_string(step.cycle) + "." + std::to_string(step.stepInCycle) + "@"
            + std::to_string(protocol.steps.at(step.writtenStep).line);
    }
    return text;
}

struct CycleCase
{
    const char* name;
    const char* text;
    const char* expanded;
};

class CycleTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleTest, NumbersEachStepsCycleAndPlaceInIt)
{
    const Protocol protocol = ParseGood(GetParam().text);
    EXPECT_EQ(ExpansionText(protocol), GetParam().expanded);
}

// Steps outside blocks group into one cycle between blocks, and each pass of a block is a cycle.
// An inner block repeats within its outer pass and adds no cycles. "Repeat 1 time", singular and
// without a colon, reads as a good line.
INSTANTIATE_TEST_SUITE_P(
    Protocols, CycleTest,
    ::testing::Values(
        CycleCase{"NoBlockIsCycleZero", "Rest for 1 s\nRest for 2 s\nRest for 3 s\n", "0.0@1 0.1@2 0.2@3"},
        CycleCase{"EachPassIsACycle", "Repeat 3 times:\nRest for 1 s\nRest for 2 s\nEnd\n",
                  "0.0@2 0.1@3 1.0@2 1.1@3 2.0@2 2.1@3"},
        CycleCase{"StepsBeforeBetweenAndAfterBlocksAreCyclesOfTheirOwn",
                  "Rest for 1 s\n"        // 1
                  "Rest for 1 s\n"        // 2
                  "Repeat 2 times:\n"     // 3
                  "  Rest for 1 s\n"      // 4
                  "End\n"                 // 5
                  "Rest for 1 s\n"        // 6
                  "Repeat 1 time\n"       // 7
                  "  Rest for 1 s\n"      // 8
                  "End\n"                 // 9
                  "Rest for 1 s\n",       // 10
                  "0.0@1 0.1@2 1.0@4 2.0@4 3.0@6 4.0@8 5.0@10"},
        CycleCase{"BlocksOneAfterAnotherHaveTheirOwnCycles",
                  "Repeat 2 times:\nRest for 1 s\nEnd\nRepeat 2 times:\nRest for 2 s\nEnd\n",
                  "0.0@2 1.0@2 2.0@5 3.0@5"},
        CycleCase{"AnInnerBlockRepeatsStepsWithinItsOuterPass",
                  "Repeat 2 times:\n"      // 1
                  "  Rest for 1 s\n"       // 2
                  "  Repeat 3 times:\n"    // 3
                  "    Rest for 2 s\n"     // 4
                  "    Rest for 3 s\n"     // 5
                  "  End\n"                // 6
                  "  Rest for 4 s\n"       // 7
                  "End\n",                 // 8
                  "0.0@2 0.1@4 0.2@5 0.3@4 0.4@5 0.5@4 0.6@5 0.7@7 "
                  "1.0@2 1.1@4 1.2@5 1.3@4 1.4@5 1.5@4 1.6@5 1.7@7"},
        CycleCase{"TheCapacityEndIsNoStep", "Until 80 % capacity\nRepeat 2 times:\nRest for 1 s\nEnd\n",
                  "0.0@3 1.0@3"}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

TEST(ProtocolBlocks, KeepTheirPassesAndLinesAndRefersToTheWrittenSteps)
{
    // Keywords read in any case, and a blank before the colon is allowed. Items keep the written
    // order as a tree: a step refers to its written step by index, and a block keeps its count,
    // its line and its own items.
    const Protocol protocol = ParseGood("Charge at 1 A for 1 h\n"
                                        "repeat 4 TIMES :\n"
                                        "  Discharge at 1 A for 1 h\n"
                                        "  Repeat 2 times:\n"
                                        "    Rest for 1 s\n"
                                        "  end\n"
                                        "END\n");
    ASSERT_EQ(protocol.steps.size(), 3u);
    ASSERT_EQ(protocol.items.size(), 2u);
    EXPECT_FALSE(protocol.items[0].isBlock);
    EXPECT_EQ(protocol.items[0].step, 0u);
    const ProtocolItem& outer = protocol.items[1];
    ASSERT_TRUE(outer.isBlock);
    EXPECT_EQ(outer.repeatCount, 4);
    EXPECT_EQ(outer.line, 2);
    ASSERT_EQ(outer.items.size(), 2u);
    EXPECT_EQ(outer.items[0].step, 1u);
    ASSERT_TRUE(outer.items[1].isBlock);
    EXPECT_EQ(outer.items[1].repeatCount, 2);
    EXPECT_EQ(outer.items[1].line, 4);
    ASSERT_EQ(outer.items[1].items.size(), 1u);
    EXPECT_EQ(outer.items[1].items[0].step, 2u);
    // Counted without expanding: 1 step before the block, plus 4 passes of (1 + 2) steps, makes
    // 13.
    EXPECT_EQ(CountExpandedSteps(protocol), 1u + 4u * 3u);
}

TEST(ProtocolBlocks, AProtocolBuiltByHandThatCannotRunIsRefused)
{
    const Protocol good = ParseGood("Repeat 2 times:\nRest for 1 s\nEnd\n");
    const struct
    {
        const char* name;
        void (*spoil)(Protocol*);
        const char* refusal;
    } cases[] = {
        {"no pass", [](Protocol* p) { p->items[0].repeatCount = 0; },
         "The block at line 1 repeats 0 times, and a block runs at least once."},
        {"empty block", [](Protocol* p) { p->items[0].items.clear(); }, "The block at line 1 has no steps."},
        {"unknown step", [](Protocol* p) { p->items[0].items[0].step = 5; },
         "An entry of the protocol refers to step 6, and the protocol has 1 steps."},
        {"no steps", [](Protocol* p) { p->items.clear(); }, "The protocol has no steps."},
    };
    for (const auto& c : cases) {
        Protocol spoilt = good;
        c.spoil(&spoilt);
        // One step is placed beforehand, so a refusal can be shown to leave the output as it was.
        std::vector<ExpandedStep> steps{ExpandedStep{}};
        std::string refusal;
        EXPECT_FALSE(ExpandProtocol(spoilt, &steps, &refusal)) << c.name;
        EXPECT_EQ(refusal, c.refusal) << c.name;
        EXPECT_EQ(steps.size(), 1u) << c.name << ": the steps are left as they were";
    }
}

// ---------------------------------------------------------------------
// Bounds

std::string Lines(std::size_t count, const std::string& line)
{
    // count lines, each ending with a newline, so the next text appended starts on a line of its
    // own.
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += line + "\n";
    return text;
}

TEST(ProtocolBounds, AtMostTenThousandLinesAreRead)
{
    // Comment lines fill all but the last allowed line, and the step takes the last one. Its
    // missing newline keeps the text exactly at the bound.
    const std::string full = Lines(kMostProtocolLines - 1, "# note") + "Rest for 1 s";
    EXPECT_EQ(ParseGood(full).steps.size(), 1u);
    // A line more, even a blank one, is refused on its number; the lines
    // past it are not read.
    const std::vector<ProtocolProblem> problems = ParseBad(full + "\n\nDischrage\n");
    ASSERT_EQ(problems.size(), 1u) << ::testing::PrintToString(ProblemTexts(problems));
    EXPECT_EQ(problems.front().line, 10001);
    EXPECT_EQ(problems.front().text, "Line 10001: a protocol has at most 10000 lines, and the text goes on past them");
}

TEST(ProtocolBounds, ALineHasAtMostAThousandBytes)
{
    const std::string step = "Rest for 1 s #";
    // The step plus padding comes to exactly kMostProtocolLineBytes bytes, and the comment absorbs
    // the x's so the line still parses.
    const std::string longest = step + std::string(kMostProtocolLineBytes - step.size(), 'x');
    EXPECT_EQ(ParseGood(longest + "\r\n").steps.size(), 1u) << "the CR of a CRLF ending is not counted";
    const std::vector<ProtocolProblem> problems = ParseBad("Rest for 1 s\n" + longest + "x\nRest for 1 x\n");
    EXPECT_EQ(ProblemTexts(problems),
              (std::vector<std::string>{"Line 2: the line has 1001 bytes, more than the 1000 a line may have",
                                        "Line 3: \"for 1 x\" — the unit x is not one of s, sec, second(s), min, "
                                        "minute(s), h, hour(s) or day(s)"}));
}

TEST(ProtocolBounds, AtMostAMillionStepsWithTheBlocksRepeated)
{
    // 1 + 10000 × 99 + 9999 = 1000000 steps. Each outer pass is one cycle of 99 steps, because the
    // inner block adds no cycles.
    const std::string atTheBound = "Rest for 1 s\n"          // cycle 0
                                   "Repeat 10000 times:\n"   // cycles 1 to 10000
                                   "  Repeat 99 times:\n"
                                   "    Rest for 1 s\n"
                                   "  End\n"
                                   "End\n"
                                   "Repeat 9999 times:\n"    // cycles 10001 to 19999
                                   "  Rest for 1 s\n"
                                   "End\n";
    const Protocol protocol = ParseGood(atTheBound);
    EXPECT_EQ(CountExpandedSteps(protocol), kMostExpandedSteps);
    std::vector<ExpandedStep> steps;
    std::string refusal;
    ASSERT_TRUE(ExpandProtocol(protocol, &steps, &refusal)) << refusal;
    ASSERT_EQ(steps.size(), kMostExpandedSteps);
    // Index 1 + 98 is the last step of cycle 1, and index 1 + 99 starts cycle 2 at step 0.
    EXPECT_EQ(steps[1 + 98].cycle, 1u);
    EXPECT_EQ(steps[1 + 98].stepInCycle, 98u);
    EXPECT_EQ(steps[1 + 99].cycle, 2u);
    EXPECT_EQ(steps[1 + 99].stepInCycle, 0u);
    EXPECT_EQ(steps.back().cycle, 19999u);
    EXPECT_EQ(steps.back().stepInCycle, 0u);

    // One step more is refused on the block that runs the most.
    std::string over = atTheBound;
    over.insert(0, "Rest for 2 s\n");
    EXPECT_EQ(ProblemTexts(ParseBad(over)),
              (std::vector<std::string>{"Line 3: the protocol would run 1000001 steps with its blocks repeated, "
                                        "more than the 1000000 a protocol may run"}));
    // The largest that nesting can write is refused without overflowing.
    const std::vector<ProtocolProblem> nested =
        ParseBad("Repeat 10000 times:\nRepeat 10000 times:\n" + Lines(20, "Rest for 1 s") + "End\nEnd\n");
    EXPECT_EQ(ProblemTexts(nested),
              (std::vector<std::string>{"Line 1: the protocol would run 2000000000 steps with its blocks repeated, "
                                        "more than the 1000000 a protocol may run"}));
}

// ---------------------------------------------------------------------
// Resolution for a cell

struct ResolveCase
{
    // One written step and the cell's 1C current, with the expected resolved kind, the signed
    // value, the duration, whether it was written, and the end.
    const char* step;
    double oneCAmps;
    ResolvedSourceKind source;
    double value;
    double seconds;
    bool durationWritten;
    std::optional<ResolvedEnd> end;
};

// Names a failing case by its step and 1C current, since the same step can resolve differently for
// different cells.
void PrintTo(const ResolveCase& c, std::ostream* out)
{
    *out << c.step << " at 1C = " << c.oneCAmps << " A";
}

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, GivesAmpsSignsEndsAndDurations)
{
    const ResolveCase& c = GetParam();
    const Protocol protocol = ParseGood(c.step);
    std::vector<ResolvedStep> steps;
    std::string refusal;
    // Resolution gives one step for each written step, so a single line must give exactly one.
    ASSERT_TRUE(ResolveProtocol(protocol, c.oneCAmps, &steps, &refusal)) << refusal;
    ASSERT_EQ(steps.size(), 1u);
    const ResolvedStep& step = steps.front();
    EXPECT_EQ(step.source, c.source);
    EXPECT_DOUBLE_EQ(step.value, c.value);
    EXPECT_DOUBLE_EQ(step.durationSeconds, c.seconds);
    EXPECT_EQ(step.durationWritten, c.durationWritten);
    ASSERT_EQ(step.end.has_value(), c.end.has_value());
    if (c.end) {
        EXPECT_EQ(step.end->kind, c.end->kind);
        EXPECT_DOUBLE_EQ(step.end->value, c.end->value);
    }
}

constexpr ResolvedSourceKind kCurrent = ResolvedSourceKind::Current;
constexpr ResolvedSourceKind kPower = ResolvedSourceKind::Power;
constexpr ResolvedSourceKind kResistance = ResolvedSourceKind::Resistance;
constexpr ResolvedSourceKind kVoltage = ResolvedSourceKind::Voltage;
constexpr ResolvedEndKind kFallsTo = ResolvedEndKind::VoltageFallsTo;
constexpr ResolvedEndKind kRisesTo = ResolvedEndKind::VoltageRisesTo;
constexpr ResolvedEndKind kCurrentFallsTo = ResolvedEndKind::CurrentFallsTo;

INSTANTIATE_TEST_SUITE_P(
    Steps, ResolveTest,
    ::testing::Values(
        // A discharge delivers: positive; a charge takes: negative.
        ResolveCase{"Discharge at 2C for 10 min", 1.5, kCurrent, 3.0, 600.0, true, kNone},
        ResolveCase{"Charge at C/2 for 10 min or until 4.2 V", 3.0, kCurrent, -1.5, 600.0, true,
                    ResolvedEnd{kRisesTo, 4.2}},
        ResolveCase{"Discharge at 500 mA for 1 h", 7.0, kCurrent, 0.5, 3600.0, true, kNone},
        ResolveCase{"Discharge at 2 W for 1 h", 1.0, kPower, 2.0, 3600.0, true, kNone},
        ResolveCase{"Charge at 800 mW for 1 h", 1.0, kPower, -0.8, 3600.0, true, kNone},
        ResolveCase{"Discharge at 4 Ohm for 1 h", 1.0, kResistance, 4.0, 3600.0, true, kNone},
        ResolveCase{"Hold at 4.2 V for 1 h", 1.0, kVoltage, 4.2, 3600.0, true, kNone},
        ResolveCase{"Rest for 5 min", 1.0, kCurrent, 0.0, 300.0, true, kNone},
        ResolveCase{"Hold at 4.2 V until C/20", 2.0, kVoltage, 4.2, 24 * 3600.0, false,
                    ResolvedEnd{kCurrentFallsTo, 0.1}},
        ResolveCase{"Hold at 4.2 V until 40 mA", 2.0, kVoltage, 4.2, 24 * 3600.0, false,
                    ResolvedEnd{kCurrentFallsTo, 0.04}},
        // The default bound of a current: twice the time to move 1C for an
        // hour, at least an hour.
        ResolveCase{"Discharge at 1C until 3.0 V", 2.0, kCurrent, 2.0, 2 * 3600.0, false, ResolvedEnd{kFallsTo, 3.0}},
        ResolveCase{"Charge at C/20 until 4.2 V", 2.0, kCurrent, -0.1, 40 * 3600.0, false,
                    ResolvedEnd{kRisesTo, 4.2}},
        ResolveCase{"Discharge at 0.5 A until 3.0 V", 1.0, kCurrent, 0.5, 4 * 3600.0, false,
                    ResolvedEnd{kFallsTo, 3.0}},
        ResolveCase{"Discharge at 5C until 3.0 V", 1.0, kCurrent, 5.0, 3600.0, false, ResolvedEnd{kFallsTo, 3.0}},
        ResolveCase{"Discharge at 2 W until 2.5 V", 1.0, kPower, 2.0, 24 * 3600.0, false, ResolvedEnd{kFallsTo, 2.5}},
        ResolveCase{"Discharge at 4 Ohm until 2.5 V", 1.0, kResistance, 4.0, 24 * 3600.0, false,
                    ResolvedEnd{kFallsTo, 2.5}},
        // Without a C-rate and with every current step's duration written,
        // the cell's 1C is not needed.
        ResolveCase{"Discharge at 1 A for 1 h or until 3 V", 0.0, kCurrent, 1.0, 3600.0, true,
                    ResolvedEnd{kFallsTo, 3.0}},
        ResolveCase{"Charge at 3 W until 4.2 V", -1.0, kPower, -3.0, 24 * 3600.0, false, ResolvedEnd{kRisesTo, 4.2}}));

TEST(ProtocolResolution, OneResolvedStepForEachWrittenStepWhateverTheBlocks)
{
    // Three passes of a two-step block still give two resolved steps, so an expanded step's
    // writtenStep indexes into this list.
    const Protocol protocol = ParseGood("Repeat 3 times:\nDischarge at 1C for 1 h\nCharge at 1C for 1 h\nEnd\n");
    std::vector<ResolvedStep> steps;
    std::string refusal;
    ASSERT_TRUE(ResolveProtocol(protocol, 2.5, &steps, &refusal)) << refusal;
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_DOUBLE_EQ(steps[0].value, 2.5);
    EXPECT_DOUBLE_EQ(steps[1].value, -2.5);
}

TEST(ProtocolResolution, ACellWithoutAUsable1CIsRefusedWhenTheProtocolNeedsIt)
{
    const struct
    {
        const char* text;
        double oneCAmps;
        const char* refusal;
    } cases[] = {
        {"Rest for 1 h\nDischarge at 1C for 1 h\n", 0.0,
         "The step at line 2 (\"Discharge at 1C for 1 h\") gives a C-rate, and a C-rate needs the cell's 1C current "
         "above 0 A (it is 0 A)."},
        {"Hold at 4.2 V until C/20\n", -2.0,
         "The step at line 1 (\"Hold at 4.2 V until C/20\") gives a C-rate, and a C-rate needs the cell's 1C current "
         "above 0 A (it is -2 A)."},
        {"Discharge at 1C for 1 h\n", std::numeric_limits<double>::quiet_NaN(),
         "The step at line 1 (\"Discharge at 1C for 1 h\") gives a C-rate, and a C-rate needs the cell's 1C current "
         "above 0 A (it is nan A)."},
        {"Discharge at 1 A until 3 V\n", 0.0,
         "The step at line 1 (\"Discharge at 1 A until 3 V\") gives only until, and the longest it may last is "
         "worked out from the cell's 1C current, which must be above 0 A (it is 0 A)."},
    };
    for (const auto& c : cases) {
        const Protocol protocol = ParseGood(c.text);
        // Filled with four steps first, so a refusal can be shown to leave them untouched.
        std::vector<ResolvedStep> steps(4);
        std::string refusal;
        EXPECT_FALSE(ResolveProtocol(protocol, c.oneCAmps, &steps, &refusal)) << c.text;
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(steps.size(), 4u) << "the steps are left as they were";
    }
}

// ---------------------------------------------------------------------
// Ready protocols and the help text

TEST(ReadyProtocols, EachParsesWithTheCellsVoltages)
{
    const std::vector<std::string> names = ReadyProtocolNames();
    ASSERT_GE(names.size(), 4u);
    for (const std::string& name : names) {
        // Each ready protocol is built with 4.15 V full and 2.75 V empty. The parsed steps must
        // hold these exact values as a volts source or condition, so the voltages must reach the
        // text unrounded.
        const std::string text = ReadyProtocolText(name, 4.15, 2.75);
        const Protocol protocol = ParseGood(text);
        ASSERT_FALSE(protocol.steps.empty()) << name;
        bool full = false;
        bool empty = false;
        for (const ProtocolStep& step : protocol.steps) {
            const auto volts = [](const std::optional<ProtocolQuantity>& q, double v) {
                return q && q->unit == ProtocolUnit::Volts && q->value == v;
            };
            full = full || volts(step.source, 4.15) || volts(step.condition, 4.15);
            empty = empty || volts(step.condition, 2.75);
        }
        EXPECT_TRUE(full) << name << ": charges to the cell's full voltage";
        EXPECT_TRUE(empty) << name << ": discharges to the cell's empty voltage";
        std::vector<ExpandedStep> steps;
        std::string refusal;
        EXPECT_TRUE(ExpandProtocol(protocol, &steps, &refusal)) << name << ": " << refusal;
    }
    // An unknown name gives an empty text.
    EXPECT_EQ(ReadyProtocolText("No such protocol", 4.2, 3.0), "");
}

TEST(ReadyProtocols, ThePulseTestRunsNinePulsePairsOneCycleEach)
{
    const Protocol protocol = ParseGood(ReadyProtocolText("Pulse power (HPPC)", 4.2, 3.0));
    std::vector<ExpandedStep> steps;
    std::string refusal;
    ASSERT_TRUE(ExpandProtocol(protocol, &steps, &refusal)) << refusal;
    // 3 steps first, then nine cycles of 6 steps each: 57 steps, with the last one in cycle 9.
    ASSERT_EQ(steps.size(), 3u + 9u * 6u);
    EXPECT_EQ(steps.back().cycle, 9u) << "the charge first, then a cycle for each tenth";
    std::vector<ResolvedStep> resolved;
    ASSERT_TRUE(ResolveProtocol(protocol, 2.0, &resolved, &refusal)) << refusal;
    // Index 3 + 2 is the third step of the first pulse cycle. With 1C = 2 A it resolves to a 1.5 A
    // charge, so -1.5, lasting 10 s.
    const ResolvedStep& chargePulse = resolved.at(steps.at(3 + 2).writtenStep);
    EXPECT_DOUBLE_EQ(chargePulse.value, -1.5);
    EXPECT_DOUBLE_EQ(chargePulse.durationSeconds, 10.0);
}

TEST(ProtocolGrammarText, FitsAnEightyColumnTerminal)
{
    const std::string text = DescribeProtocolGrammar();
    std::size_t start = 0;
    // The text is split at each newline, and a last line without one is measured too. The size
    // counts bytes, so a multibyte character counts for more than one column.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
        start = end + 1;
    }
}

} // namespace
