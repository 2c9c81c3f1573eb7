// The generic model's datasheet extraction, worked by hand for cells of
// four chemistries; the points that cannot make a cell; the model files it
// writes, whose circuit is the NiMH sample's and whose constants read back
// exactly.
#include "BuildOrigin.h"
#include "GenericModel.h"
#include "GenericModelText.h"
#include "ModelText.h"
#include "Scrambler.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

using namespace battsim;

namespace {

struct HandWorked
{
    const char* cell;
    // In order: Q, Vfull, Vexp, Qexp, Vnom, Qnom, R and the curve's current i. The NiMH row's 7.0
    // is Q, 1.3 after 1.28 is Qexp, and the last 1.3 is i.
    DatasheetPoints points;
    // Worked by hand from the paper's formulas (A = Vfull - Vexp, B = 3/Qexp,
    // K = (Vfull - Vnom + A*(exp(-B*Qnom) - 1))*(Q - Qnom)/Qnom,
    // E0 = Vfull + K + R*i - A), to 10 digits.
    double e0, k, a, b;
    // The closed form puts the curve exactly through Vfull and Vnom but not through Vexp, so only
    // this miss is tabled.
    double vexpMissMilliVolts; // the curve at Qexp minus Vexp
};

// The lead-acid cell's curve passes about 216 mV below Vexp, so large misses at Vexp do not refuse
// a cell.
const HandWorked kHandWorked[] = {
    {"NiMH HHR650D", {7.0, 1.39, 1.28, 1.3, 1.18, 6.25, 0.0046, 1.3}, 1.297980007, 0.01200000719, 0.11, 2.307692308,
     2.7397},
    {"Li-ion CGR18650DA", {2.33, 4.17, 3.714, 1.74, 3.57, 2.14, 0.083, 0.466}, 3.766474411, 0.01379641142, 0.456,
     1.724137931, -17.9848},
    {"lead-acid GP1272", {7.2, 12.8, 12.5, 2.0, 11.5, 4.5, 0.056, 0.36}, 13.12037076, 0.6002107583, 0.3, 1.5, -215.9142},
    {"NiCd N-700AAC", {0.79, 1.38, 1.25, 0.24, 1.17, 0.60, 0.016, 0.7}, 1.286556102, 0.02535610197, 0.13, 12.5,
     -4.5922},
};

TEST(GenericModelExtraction, MatchesTheHandWorkedConstantsAndMeetsVfullAndVnom)
{
    for (const HandWorked& cell : kHandWorked) {
        SCOPED_TRACE(cell.cell);
        std::string refusal;
        const auto constants = ExtractConstants(cell.points, &refusal);
        ASSERT_TRUE(constants) << refusal;
        EXPECT_NEAR(constants->e0, cell.e0, 1e-9 * cell.e0);
        EXPECT_NEAR(constants->k, cell.k, 1e-9 * cell.k);
        // A is the difference of two datasheet voltages, so it is held to an absolute tolerance
        // rather than a relative one.
        EXPECT_NEAR(constants->a, cell.a, 1e-12);
        EXPECT_NEAR(constants->b, cell.b, 1e-9 * cell.b);
        // R and Q are passed through from the points unchanged, so they must match exactly.
        EXPECT_EQ(constants->r, cell.points.r);
        EXPECT_EQ(constants->q, cell.points.q);
        const DatasheetMisses misses = MissesOf(*constants, cell.points);
        EXPECT_NEAR(misses.full, 0.0, 1e-12);
        EXPECT_NEAR(misses.nom, 0.0, 1e-12);
        // MissesOf gives volts; scaled to mV, the tolerance of 1e-3 is one microvolt.
        EXPECT_NEAR(misses.exp * 1e3, cell.vexpMissMilliVolts, 1e-3);
    }
}

TEST(GenericModelExtraction, ThePresetsAreCellsThatExtract)
{
    ASSERT_EQ(ChemistryPresets().size(), 4u);
    for (const char* key : {"lead-acid", "li-ion", "nimh", "nicd"}) {
        SCOPED_TRACE(key);
        const ChemistryPreset* preset = FindChemistry(key);
        ASSERT_NE(preset, nullptr);
        std::string refusal;
        const auto constants = ExtractConstants(preset->points, &refusal);
        ASSERT_TRUE(constants) << refusal;
        // A cut-off the datasheet curve reaches before the cell is empty,
        // and a highest voltage at or above the full cell's no-load voltage.
        EXPECT_TRUE(ChargeAtVoltage(*constants, preset->points.i, preset->emin));
        EXPECT_GE(preset->emax, NoLoadVoltage(*constants, 0.0));
        EXPECT_NE(std::string(preset->source).find("datasheet"), std::string::npos);
    }
    // An unknown key gives nullptr rather than a default preset.
    EXPECT_EQ(FindChemistry("alkaline"), nullptr);
}

struct Refused
{
    const char* name;
    DatasheetPoints points;
    const char* says; // a part of the reason
};

DatasheetPoints NiMH()
{
    return {7.0, 1.39, 1.28, 1.3, 1.18, 6.25, 0.0046, 1.3};
}

// Changes one field of the NiMH points through a pointer to member, so each refused case breaks
// exactly one rule.
DatasheetPoints With(double DatasheetPoints::*field, double value)
{
    DatasheetPoints points = NiMH();
    points.*field = value;
    return points;
}

TEST(GenericModelExtraction, PointsThatCannotMakeACellAreRefusedWithTheReason)
{
    // Each case sits at or just past its rule's edge. Setting Vfull to 1.28 makes it equal to
    // Vexp, and that is refused because the rule is strict.
    const Refused cases[] = {
        {"Vfull at Vexp", With(&DatasheetPoints::vfull, 1.28), "Vfull (1.28 V) must be above Vexp (1.28 V)"},
        {"Vexp below Vnom", With(&DatasheetPoints::vexp, 1.17), "Vexp (1.17 V) must be above Vnom (1.18 V)"},
        {"Qexp at Qnom", With(&DatasheetPoints::qexp, 6.25), "Qexp (6.25 Ah) must be below Qnom (6.25 Ah)"},
        {"Qnom beyond Q", With(&DatasheetPoints::qnom, 7.5), "Qnom (7.5 Ah) must be below the maximum capacity Q"},
        {"zero resistance", With(&DatasheetPoints::r, 0.0), "internal resistance R is 0 ohm"},
        {"negative current", With(&DatasheetPoints::i, -1.3), "current of the curve is -1.3 A"},
        {"capacity not a number", With(&DatasheetPoints::q, std::nan("")), "maximum capacity Q is nan"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        std::string refusal;
        EXPECT_FALSE(ExtractConstants(c.points, &refusal));
        EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
    }
}

TEST(GenericModelCurve, TheDischargeCurveEndsAtTheStopVoltageAndFallsThroughTheKnee)
{
    std::string refusal;
    const GenericConstants nimh = *ExtractConstants(NiMH(), &refusal);
    // The arguments are the current in A (1.3), the stop voltage in V (1.0) and the number of
    // points (200).
    const ChargeCurve curve = DischargeCurve(nimh, 1.3, 1.0, 200);
    ASSERT_EQ(curve.chargeAh.size(), 200u);
    EXPECT_EQ(curve.chargeAh.front(), 0.0);
    // At zero charge the curve meets Vfull because extraction fits Vfull at this same current.
    EXPECT_NEAR(curve.volts.front(), 1.39, 1e-12);
    EXPECT_NEAR(curve.volts.back(), 1.0, 1e-9);
    // Solved by hand: 1.0 = E0 - K*Q/(Q - x) + A*exp(-B*x) - R*i, the
    // exponential term negligible there, gives x = Q - K*Q/(E0 - R*i - 1.0).
    const double byHand = 7.0 - 0.01200000719 * 7.0 / (1.297980007 - 0.0046 * 1.3 - 1.0);
    // With the numbers, E0 - R*i - 1.0 = 0.292 and K*Q = 0.084, so x = 7 - 0.2877, about 6.712 Ah.
    EXPECT_NEAR(curve.chargeAh.back(), byHand, 1e-6);
    // Never below the cut-off, and no lower at the end than anywhere.
    for (std::size_t n = 0; n + 1 < curve.volts.size(); ++n)
        EXPECT_GT(curve.volts[n], curve.volts.back());
    // 1.5 V lies above the curve's top of 1.39 V, so no charge gives it.
    EXPECT_FALSE(ChargeAtVoltage(nimh, 1.3, 1.5)) << "above the full cell's voltage";
}

TEST(GenericModelText, TheCircuitIsTheNiMHSamplesAndTheFormIsWrittenDown)
{
    const std::string sample = UnscrambledFile(std::string(BATTSIM_SAMPLE_DIR) + "/NIMH650D.CIR");
    EXPECT_EQ(CardLines(GenericCircuitText("MINE.CIR")), CardLines(sample));
    // The parameter file's switch, limits and proposed self-discharge are the
    // sample's too: only the constants' cards differ.
    const std::string params = GenericParameterText("MINEP.CIR", {}, kSampleSelfDischarge, {});
    const std::string sampleParams = UnscrambledFile(std::string(BATTSIM_SAMPLE_DIR) + "/NIMH650DP.CIR");
    // Keeps only the cards for the state-of-charge limits, EPS, GHOLD, SDRATE and the switch.
    // These must equal the sample's, whatever the constants are.
    const auto limitsAndSwitch = [](const std::string& text) {
        std::vector<std::string> kept;
        for (const std::string& card : CardLines(text)) {
            if (card.find("SOC") != std::string::npos || card.find("EPS") != std::string::npos
                || card.find("GHOLD") != std::string::npos || card.find("SDRATE") != std::string::npos || card.find("sw1") != std::string::npos
                || card.rfind("Bsw", 0) == 0)
                kept.push_back(card);
        }
        return kept;
    };
    EXPECT_EQ(limitsAndSwitch(params), limitsAndSwitch(sampleParams));
    EXPECT_NE(params.find(".param SDRATE = 0.2\n"), std::string::npos) << params;
    EXPECT_NE(params.find("2007 closed form"), std::string::npos);
}

TEST(GenericModelText, TheConstantsReadBackExactlyAndTheOriginIsInTheComments)
{
    // 1/3 and 3/1.3 have no short decimal form, so reading them back exactly means the text
    // carries enough digits to round-trip a double.
    const GenericConstants constants{1.0 / 3.0, 0.012000007, 0.11, 3.0 / 1.3, 0.0046, 7.0};
    const std::string text = GenericParameterText("MINEP.CIR", constants, 0.1 / 3.0, {"fitted to a.csv", "rms 1 mV"});
    std::map<std::string, double> read;
    for (const std::string& card : CardLines(text)) {
        std::istringstream words(card);
        std::string dot, name, equals, value;
        words >> dot >> name >> equals >> value;
        // Only .param cards, in the form ".param NAME = value", are read.
        if (dot == ".param")
            read[name] = std::stod(value);
    }
    EXPECT_EQ(read.at("E0"), constants.e0);
    EXPECT_EQ(read.at("KPOL"), constants.k);
    EXPECT_EQ(read.at("AEXP"), constants.a);
    EXPECT_EQ(read.at("BEXP"), constants.b);
    EXPECT_EQ(read.at("RINT"), constants.r);
    EXPECT_EQ(read.at("QMAX"), constants.q);
    EXPECT_EQ(read.at("SDRATE"), 0.1 / 3.0);
    // Each origin line becomes its own comment card starting "* ", in the order given.
    EXPECT_NE(text.find("* fitted to a.csv\n* rms 1 mV\n"), std::string::npos);
}

} // namespace

namespace {

TEST(GenericModelExtraction, TheMissesAreSaidInWords)
{
    // The arguments are the misses at Vfull, Vexp and Vnom in volts; a positive miss is "above". A
    // miss of -1e-9 V is said to meet, and the others are given to two decimals in mV.
    EXPECT_EQ(DescribeMisses({0.0, 2.7397e-3, -1e-9}), "The curve meets Vfull and Vnom and passes 2.74 mV above Vexp.");
    EXPECT_EQ(DescribeMisses({0.0, -17.98e-3, 0.0}), "The curve meets Vfull and Vnom and passes 17.98 mV below Vexp.");
    EXPECT_EQ(DescribeMisses({1e-3, 0.0, -2e-3}),
              "The curve passes 1.00 mV above Vfull, meets Vexp and passes 2.00 mV below Vnom.");
}

} // namespace
