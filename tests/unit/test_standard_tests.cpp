// The standard tests written as protocols (Charge, Charge retention, Power):
// the chemistry read from an entry's words, the values proposed for it,
// the texts that read as protocols, the refusals, and each test's figures
// read from its run's steps against figures worked out by hand.
#include "BatteryModel.h"
#include "ProtocolExpansion.h"
#include "ProtocolTally.h"
#include "ProtocolText.h"
#include "StandardTests.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

using namespace battsim;
using Kind = StandardTestSettings::Kind;

namespace {

CBatteryModel Entry(const std::string& name, const std::string& descr, double irat, double emin, double emax)
{
    CBatteryModel model;
    model.m_strName = name;
    model.m_strDescr = descr;
    model.m_dIrat = irat;
    model.m_dEmin = emin;
    model.m_dEmax = emax;
    return model;
}

// The two sample cells as the catalogue gives them.
CBatteryModel LiIon()
{
    return Entry("Li-ion polymer 850 mAh (PL-383562)", "TCL PL-383562 Li-ion polymer cell 3.7 V 850 mAh", 0.85, 3.0,
                 4.1);
}

CBatteryModel NiMH()
{
    return Entry("NiMH 6.5 Ah D cell (HHR650D)", "Panasonic HHR650D NiMH D cell 1.2 V 6.5 Ah", 6.5, 1.0, 1.4);
}

std::size_t ExpandedCount(const std::string& text)
{
    Protocol protocol;
    std::vector<ProtocolProblem> problems;
    EXPECT_TRUE(ParseProtocol(text, &protocol, &problems))
        << (problems.empty() ? "" : problems.front().text) << "\n" << text;
    std::vector<ExpandedStep> steps;
    std::string refusal;
    EXPECT_TRUE(ExpandProtocol(protocol, &steps, &refusal)) << refusal;
    return steps.size();
}

// A step that ran its whole duration, with its charge and its first and
// last points.
ProtocolStepFigures Step(double chargeAh, double startVolts = 3.8, double startAmps = 0.0, double endVolts = 3.8,
                         double endAmps = 0.0, StepEnd end = StepEnd::Duration)
{
    ProtocolStepFigures step;
    step.ran = true;
    step.result.end = end;
    step.chargeAh = chargeAh;
    step.startVolts = startVolts;
    step.startAmps = startAmps;
    step.endVolts = endVolts;
    step.endAmps = endAmps;
    return step;
}

} // namespace

TEST(StandardTests, TheChemistryComesFromTheEntrysWords)
{
    const struct
    {
        const char* name;
        const char* descr;
        CellChemistry chemistry;
    } cases[] = {
        {"NiMH 6.5 Ah D cell (HHR650D)", "", CellChemistry::Nickel},
        {"N-700AAC", "Panasonic Ni-Cd cell", CellChemistry::Nickel},
        {"GP1272", "CSB 12 V 7.2 Ah sealed lead-acid battery", CellChemistry::LeadAcid},
        {"Li-ion polymer 850 mAh", "", CellChemistry::Lithium},
        {"CGR18650DA", "Panasonic lithium-ion cell", CellChemistry::Lithium},
        // NMC and NCA cells are lithium nickel oxides: lithium, not nickel.
        {"INR18650", "Lithium nickel manganese cobalt oxide cell", CellChemistry::Lithium},
        {"HHR", "Nickel metal hydride cell", CellChemistry::Nickel},
        {"GP", "Valve-regulated lead acid", CellChemistry::LeadAcid},
        // The metals alone name no chemistry.
        {"Cell B", "Nickel-plated steel can, lead wires", CellChemistry::Unknown},
        // Letters inside another word say nothing.
        {"Clip-on pack", "Leaded solder tabs, nickelled", CellChemistry::Unknown},
        {"Cell A", "", CellChemistry::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GuessChemistry(Entry(c.name, c.descr, 1.0, 1.0, 2.0)), c.chemistry) << c.name << " / " << c.descr;
}

TEST(StandardTests, TheChargeProposedIsTheChemistrysOwn)
{
    // Li-ion, 1C = IRAT = 0.85 A: C/2 = 0.425 A to EMAX 4.1 V, held until C/20 = 0.0425 A.
    const ChargeSettings lithium = ProposedCharge(LiIon());
    EXPECT_EQ(lithium.method, ChargeMethod::CurrentThenVoltage);
    EXPECT_DOUBLE_EQ(lithium.amps, 0.425);
    EXPECT_DOUBLE_EQ(lithium.holdVolts, 4.1);
    EXPECT_DOUBLE_EQ(lithium.taperAmps, 0.0425);
    // NiMH, 1C = 6.5 A: C/10 = 0.65 A for 16 h (a held 1.4 V would never taper).
    const ChargeSettings nickel = ProposedCharge(NiMH());
    EXPECT_EQ(nickel.method, ChargeMethod::CurrentForTime);
    EXPECT_DOUBLE_EQ(nickel.amps, 0.65);
    EXPECT_DOUBLE_EQ(nickel.hours, 16.0);
    // Lead-acid 7.2 Ah: C/5 = 1.44 A to 14.4 V, held until C/50 = 0.144 A; the
    // entry's CAPACITY is its 1C when it has one.
    CBatteryModel lead = Entry("GP1272", "sealed lead-acid", 0.36, 10.5, 14.4);
    lead.m_extras.capacityAh = 7.2;
    const ChargeSettings leadAcid = ProposedCharge(lead);
    EXPECT_EQ(leadAcid.method, ChargeMethod::CurrentThenVoltage);
    EXPECT_DOUBLE_EQ(leadAcid.amps, 1.44);
    EXPECT_DOUBLE_EQ(leadAcid.taperAmps, 0.144);
    EXPECT_DOUBLE_EQ(leadAcid.holdVolts, 14.4);
}

TEST(StandardTests, EveryTestOnEverySampleReadsAsAProtocol)
{
    // Steps: emptying, rest, the charge (2 steps for CC-CV, 1 for a timed
    // charge), then the test's own: Charge a rest; Retention rest, reference
    // discharge, rest, the charge, the long rest, the last discharge; Power
    // ten pulse sets of six steps.
    const struct
    {
        Kind kind;
        CBatteryModel model;
        std::size_t steps;
    } cases[] = {
        {Kind::Charge, LiIon(), 5},     {Kind::Charge, NiMH(), 4},  {Kind::Retention, LiIon(), 11},
        {Kind::Retention, NiMH(), 9}, {Kind::Power, LiIon(), 64}, {Kind::Power, NiMH(), 63},
    };
    for (const auto& c : cases) {
        const StandardTestSettings settings = ProposedStandardTest(c.kind, c.model);
        ASSERT_EQ(StandardTestRefusal(settings), "") << StandardTestName(c.kind);
        const std::string text = StandardTestText(settings);
        EXPECT_EQ(ExpandedCount(text), c.steps) << text;
        // Its figures are read from a run of that many steps, and of no other.
        EXPECT_TRUE(ReadStandardTest(settings, std::vector<ProtocolStepFigures>(c.steps)).has_value()) << text;
        EXPECT_FALSE(ReadStandardTest(settings, std::vector<ProtocolStepFigures>(c.steps - 1)).has_value()) << text;
    }
}

TEST(StandardTests, ThePulseTestTakesATenthOfTheRatedChargeBetweenPulseSets)
{
    // 0.85 Ah in steps of 10 % at C/3 (0.2833 A, proposed to four digits):
    // 0.085 Ah / 0.2833 A = 0.30003 h = 18.002 minutes.
    const std::string text = StandardTestText(ProposedStandardTest(Kind::Power, LiIon()));
    EXPECT_NE(text.find("Repeat 10 times:"), std::string::npos) << text;
    EXPECT_NE(text.find("Discharge at 0.85 A for 10 seconds or until 3 V (1 second period)"), std::string::npos) << text;
    EXPECT_NE(text.find("Charge at 0.6375 A for 10 seconds (1 second period)"), std::string::npos) << text;
    EXPECT_NE(text.find("Discharge at 0.2833 A for 18.0021 minutes or until 3 V"), std::string::npos) << text;
}

// The program runs in the user's locale (Qt sets it); a protocol's text
// and the figures' sentences keep a decimal point whatever it is.
TEST(StandardTests, TextsKeepADecimalPointInAnyLocale)
{
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "needs the de_DE.UTF-8 locale";
    const std::string text = StandardTestText(ProposedStandardTest(Kind::Power, LiIon()));
    const StandardTestSettings charge = ProposedStandardTest(Kind::Charge, LiIon());
    std::vector<ProtocolStepFigures> steps{Step(0.8), Step(0.0), Step(-0.75), Step(-0.06), Step(0.0)};
    const std::optional<StandardTestResult> result = ReadStandardTest(charge, steps);
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_NE(text.find("Charge at 0.425 A until 4.1 V"), std::string::npos) << text;
    EXPECT_EQ(ExpandedCount(text), 64u) << text;
    ASSERT_TRUE(result);
    EXPECT_NE(result->summary.find("0.81 Ah"), std::string::npos) << result->summary;
    EXPECT_NE(result->summary.find("101.2 %"), std::string::npos) << result->summary;
}

TEST(StandardTests, ValuesThatCannotMakeATestAreRefused)
{
    const struct
    {
        Kind kind;
        void (*change)(StandardTestSettings&);
        const char* refusal;
    } cases[] = {
        {Kind::Charge, [](StandardTestSettings& s) { s.charge.amps = 0.0; }, "The charge current must be"},
        {Kind::Charge, [](StandardTestSettings& s) { s.charge.holdVolts = 3.0; }, "The charge voltage must be"},
        {Kind::Charge, [](StandardTestSettings& s) { s.charge.taperAmps = 0.5; }, "The taper current must be"},
        {Kind::Charge, [](StandardTestSettings& s) { s.dischargeAmps = NAN; }, "The discharge current must be"},
        {Kind::Retention, [](StandardTestSettings& s) { s.restDays = -1.0; }, "The rest must be"},
        {Kind::Retention, [](StandardTestSettings& s) { s.restDays = 4000.0; }, "The rest must be"},
        {Kind::Power, [](StandardTestSettings& s) { s.socStepPercent = 30.0; }, "The state of charge step must"},
        {Kind::Power, [](StandardTestSettings& s) { s.socStepPercent = 75.0; }, "The state of charge step must"},
        // Whole fractions, but ever more pulse sets: 200, then 10^9.
        {Kind::Power, [](StandardTestSettings& s) { s.socStepPercent = 0.5; }, "The state of charge step must"},
        {Kind::Power, [](StandardTestSettings& s) { s.socStepPercent = 1e-7; }, "The state of charge step must"},
        {Kind::Power, [](StandardTestSettings& s) { s.chargePulseAmps = 0.0; }, "The pulse currents"},
        {Kind::Power, [](StandardTestSettings& s) { s.ratedAh = INFINITY; }, "The rated capacity must be"},
        {Kind::Power,
         [](StandardTestSettings& s) {
             s.charge.method = ChargeMethod::CurrentForTime;
             s.charge.hours = 0.0;
         },
         "The charge time must be"},
    };
    for (const auto& c : cases) {
        StandardTestSettings settings = ProposedStandardTest(c.kind, LiIon());
        c.change(settings);
        EXPECT_EQ(StandardTestRefusal(settings).rfind(c.refusal, 0), 0u) << StandardTestRefusal(settings);
        EXPECT_EQ(StandardTestText(settings), "");
    }
    // A timed charge needs no hold voltage or taper, and 25 % steps are whole.
    StandardTestSettings timed = ProposedStandardTest(Kind::Power, LiIon());
    timed.charge = {ChargeMethod::CurrentForTime, 0.085, 0.0, 0.0, 16.0};
    timed.socStepPercent = 25.0;
    EXPECT_EQ(StandardTestRefusal(timed), "");
}

TEST(StandardTests, TheChargePutBackAgainstTheChargeTaken)
{
    // Emptying 0.8 Ah; CC 0.75 Ah in 1.8 h and CV 0.06 Ah in 0.4 h put back
    // 0.81 Ah in 2.2 h: 101.25 % of what was taken.
    const StandardTestSettings settings = ProposedStandardTest(Kind::Charge, LiIon());
    std::vector<ProtocolStepFigures> steps{Step(0.8), Step(0.0), Step(-0.75), Step(-0.06), Step(0.0)};
    steps[2].result.startSeconds = 3.0 * 3600.0;
    steps[2].result.endSeconds = 4.8 * 3600.0;
    steps[3].result.startSeconds = 4.8 * 3600.0;
    steps[3].result.endSeconds = 5.2 * 3600.0;
    const std::optional<StandardTestResult> result = ReadStandardTest(settings, steps);
    ASSERT_TRUE(result && result->charge);
    EXPECT_NEAR(result->charge->takenAh, 0.8, 1e-12);
    EXPECT_NEAR(result->charge->putBackAh, 0.81, 1e-12);
    EXPECT_NEAR(result->charge->chargeHours, 2.2, 1e-12);
    EXPECT_NE(result->summary.find("101.2 %"), std::string::npos) << result->summary;
    // A run stopped during the charge tells no charge.
    steps[3].result.end = StepEnd::Failed;
    const std::optional<StandardTestResult> stopped = ReadStandardTest(settings, steps);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->charge.has_value());
    EXPECT_NE(stopped->summary.find("did not finish the charge"), std::string::npos) << stopped->summary;
}

TEST(StandardTests, TheCapacityRetainedAgainstTheCapacityRightAfterTheCharge)
{
    // 0.82 Ah right after the charge, 0.80 Ah after the rest: 97.56 %.
    const StandardTestSettings settings = ProposedStandardTest(Kind::Retention, LiIon());
    std::vector<ProtocolStepFigures> steps(11, Step(0.0));
    steps[0] = Step(0.7);
    steps[5] = Step(0.82, 3.8, 0.17, 3.0, 0.17, StepEnd::Until);
    steps[10] = Step(0.80, 3.8, 0.17, 3.0, 0.17, StepEnd::Until);
    const std::optional<StandardTestResult> result = ReadStandardTest(settings, steps);
    ASSERT_TRUE(result && result->retention);
    EXPECT_DOUBLE_EQ(result->retention->referenceAh, 0.82);
    EXPECT_DOUBLE_EQ(result->retention->retainedAh, 0.80);
    EXPECT_NE(result->summary.find("97.6 %"), std::string::npos) << result->summary;
    // A run stopped before the last discharge tells no retention.
    steps[10].result.end = StepEnd::Failed;
    EXPECT_NE(ReadStandardTest(settings, steps)->summary.find("did not reach"), std::string::npos);
}

TEST(StandardTests, PulseResistancesAndPowersAgainstHandFigures)
{
    const StandardTestSettings settings = ProposedStandardTest(Kind::Power, LiIon());
    std::vector<ProtocolStepFigures> steps(64, Step(0.0));
    steps[0] = Step(0.8);    // emptying
    steps[2] = Step(-0.75);  // CC
    steps[3] = Step(-0.06);  // CV: full from here
    // Each set: rest, discharge pulse, rest, charge pulse, rest, C/3 step.
    for (std::size_t set = 0; set < 10; ++set) {
        const std::size_t at = 4 + 6 * set;
        steps[at] = Step(0.0, 3.9, 0.0, 3.9, 0.0);
        // 0.85 A for 10 s: 0.85 * 10 / 3600 = 0.0023611 Ah.
        steps[at + 1] = Step(0.85 * 10.0 / 3600.0, 3.83, 0.85, 3.82, 0.85);
        steps[at + 2] = Step(0.0, 3.9, 0.0, 3.91, 0.0);
        // 0.6375 A in for 10 s: 0.0017708 Ah.
        steps[at + 3] = Step(-0.6375 * 10.0 / 3600.0, 3.96, -0.6375, 3.97, -0.6375);
        steps[at + 4] = Step(0.0);
        steps[at + 5] = Step(0.085);
    }
    // The last discharge pulse stops at EMIN: no figure at its end.
    steps[4 + 6 * 9 + 1].result.end = StepEnd::Until;
    const std::optional<StandardTestResult> result = ReadStandardTest(settings, steps);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->pulses.size(), 10u);
    const PulseFigures& first = result->pulses[0];
    EXPECT_NEAR(first.socPercent, 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(first.restVolts, 3.9);
    // (3.9 - 3.83) / 0.85 = 82.353 mohm; (3.9 - 3.82) / 0.85 = 94.118 mohm.
    EXPECT_NEAR(*first.dischargeFirstOhms, 0.082353, 1e-6);
    EXPECT_NEAR(*first.dischargeEndOhms, 0.094118, 1e-6);
    // Charge from 3.91 V: (3.96 - 3.91) / 0.6375 = 78.431 mohm; 3.97: 94.118 mohm.
    EXPECT_DOUBLE_EQ(first.chargeRestVolts, 3.91);
    EXPECT_NEAR(*first.chargeFirstOhms, 0.078431, 1e-6);
    EXPECT_NEAR(*first.chargeEndOhms, 0.094118, 1e-6);
    // 3.0 * (3.9 - 3.0) / 0.094118 = 28.688 W; 4.1 * (4.1 - 3.91) / 0.094118 = 8.2769 W.
    EXPECT_NEAR(*first.dischargeWatts, 28.688, 1e-3);
    EXPECT_NEAR(*first.chargeWatts, 8.2769, 1e-3);
    // Before the second set: 0.0023611 - 0.0017708 + 0.085 = 0.0855903 Ah
    // out of 0.85 Ah: 89.931 %.
    EXPECT_NEAR(result->pulses[1].socPercent, 89.931, 1e-3);
    const PulseFigures& last = result->pulses[9];
    EXPECT_NEAR(last.socPercent, 100.0 * (1.0 - 9 * 0.0855903 / 0.85), 1e-3);
    EXPECT_TRUE(last.dischargeFirstOhms.has_value());
    EXPECT_FALSE(last.dischargeEndOhms.has_value());
    EXPECT_FALSE(last.dischargeWatts.has_value());
}
