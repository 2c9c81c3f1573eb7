/*
 * Writes each standard cell test (charge, charge retention, pulse power) as protocol text and
 * later reads its figures back from the run's steps. Compose produces both the text and, in
 * lockstep, one Role for each step that text runs, so ReadStandardTest can rebuild the roles from
 * the same settings and pair roles[i] with steps[i]. Settings are proposed from a battery model
 * through its guessed chemistry and 1C current. StandardTestRefusal checks them before any text is
 * written or any run is read. A reader per kind turns the role-tagged steps into figures and a
 * one-sentence summary.
 */
#include "StandardTests.h"

#include "BatteryModel.h"
#include "NumberText.h"
#include "ProtocolTally.h"
#include "StudyPlan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>

namespace battsim {

namespace {

using Kind = StandardTestSettings::Kind;

// The proposed retention rest and state of charge step; a 10 % step gives PulseSets 10 pulse sets.
constexpr double kProposedRestDays = 28.0;
constexpr double kProposedSocStepPercent = 10.0;
constexpr double kPulseSeconds = 10.0;
constexpr double kPulseRestSeconds = 40.0;
constexpr double kHourSeconds = 3600.0;

// What a step of a test's protocol is for, in the order the steps run.
enum class Role
{
    // Rests, and every step whose figures no reader takes. Compose gives each step the text runs
    // exactly one role, so roles[i] describes steps[i].
    Other,
    Taken,          // the discharge that empties the cell
    PutBack,        // a step of the charge after it
    Reference,      // the discharge right after a full charge
    Retained,       // the discharge after the rest
    DischargePulse, // the rest before it gives the open-circuit voltage
    // The charge pulse; as with the discharge pulse, the step right before it is a rest whose end
    // voltage its resistance is measured from.
    ChargePulse,
};

std::string Lower(std::string text)
{
    // The unsigned cast keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether `text` holds `word` with no letter right before or after it.
bool HasWord(const std::string& text, std::string_view word)
{
    // Searching on from at + 1 finds every occurrence, so a hit inside a longer word does not hide
    // a later whole one. For "li" in "lithium li", the first hit is followed by "t" and rejected;
    // the second stands alone. Only letters bound a word, so "li" is found in "li-ion".
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]));
        const std::size_t after = at + word.size();
        const bool endsWord = after == text.size() || !std::isalpha(static_cast<unsigned char>(text[after]));
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

bool HasAnyWord(const std::string& text, std::initializer_list<std::string_view> words)
{
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return HasWord(text, word); });
}

// A proposed value to four significant digits.
double Round4(double value)
{
    // Zero, negative, NaN and infinite values come back unchanged, since log10 gives them no digit
    // count.
    if (!(value > 0.0) || !std::isfinite(value))
        return value;
    // For 1234.56, floor(log10) is 3 and the scale 1, giving 1235. For 0.123456, floor(log10) is
    // -1 and the scale 0.0001, giving 0.1235.
    const double scale = std::pow(10.0, std::floor(std::log10(value)) - 3.0);
    return std::round(value / scale) * scale;
}

// Six significant digits, a decimal point whatever the locale.
std::string Number(double value)
{
    return FormatG(value, 6);
}

bool Positive(double value)
{
    return std::isfinite(value) && value > 0.0;
}

// The written lines of the charge and the role of each.
void AddCharge(const ChargeSettings& charge, std::string* text, std::vector<Role>* roles)
{
    // A timed charge is one step. A charge to a voltage is two steps, the constant current and the
    // hold, both PutBack so ReadCharge sums them.
    if (charge.method == ChargeMethod::CurrentForTime) {
        *text += "Charge at " + Number(charge.amps) + " A for " + Number(charge.hours) + " hours\n";
        roles->push_back(Role::PutBack);
        return;
    }
    *text += "Charge at " + Number(charge.amps) + " A until " + Number(charge.holdVolts) + " V\n";
    *text += "Hold at " + Number(charge.holdVolts) + " V until " + Number(charge.taperAmps) + " A\n";
    roles->insert(roles->end(), {Role::PutBack, Role::PutBack});
}

std::string DescribeCharge(const ChargeSettings& charge)
{
    if (charge.method == ChargeMethod::CurrentForTime)
        return "# The charge: " + Number(charge.amps) + " A for " + Number(charge.hours) + " hours.\n";
    return "# The charge: " + Number(charge.amps) + " A up to " + Number(charge.holdVolts) + " V, held there until "
        + Number(charge.taperAmps) + " A.\n";
}

// The start every test shares: the cell emptied at `amps`, rested, charged.
void AddEmptyAndCharge(const StandardTestSettings& settings, double amps, std::string* text, std::vector<Role>* roles)
{
    *text += "Discharge at " + Number(amps) + " A until " + Number(settings.emptyVolts) + " V\n";
    *text += "Rest for 1 hour\n";
    roles->insert(roles->end(), {Role::Taken, Role::Other});
    AddCharge(settings.charge, text, roles);
}

int PulseSets(const StandardTestSettings& settings)
{
    // For example, 10 % steps give 10 sets and 12.5 % give 8. StandardTestRefusal only lets
    // through steps that divide 100 into whole steps.
    return static_cast<int>(std::lround(100.0 / settings.socStepPercent));
}

// The text of a test and the role of each step it runs, in order.
std::string Compose(const StandardTestSettings& settings, std::vector<Role>* roles)
{
    std::string text;
    const std::string empty = Number(settings.emptyVolts);
    const std::string discharge = "Discharge at " + Number(settings.dischargeAmps) + " A until " + empty + " V\n";
    switch (settings.kind) {
    case Kind::Charge:
        text += "# Charge: the cell emptied, rested, then charged; the charge put back\n"
                "# against the charge taken.\n";
        text += DescribeCharge(settings.charge);
        AddEmptyAndCharge(settings, settings.dischargeAmps, &text, roles);
        text += "Rest for 1 hour\n";
        roles->push_back(Role::Other);
        break;
    case Kind::Retention:
        text += "# Charge retention: the capacity right after a full charge, and after\n"
                "# " + Number(settings.restDays) + " days at rest, fully charged.\n";
        text += DescribeCharge(settings.charge);
        AddEmptyAndCharge(settings, settings.dischargeAmps, &text, roles);
        // After the first charge come a rest, the reference discharge, a rest, a second charge,
        // the long rest and the retained discharge. The roles follow line by line.
        text += "Rest for 1 hour\n" + discharge + "Rest for 1 hour\n";
        roles->insert(roles->end(), {Role::Other, Role::Reference, Role::Other});
        AddCharge(settings.charge, &text, roles);
        text += "Rest for " + Number(settings.restDays) + " days\n" + discharge;
        roles->insert(roles->end(), {Role::Other, Role::Retained});
        break;
    case Kind::Power: {
        // Hours that take socStepPercent of ratedAh out at betweenAmps. For example, 10 % of 3 Ah
        // at 1 A is 0.3 h, written as 18 minutes.
        const double betweenHours = settings.socStepPercent / 100.0 * settings.ratedAh / settings.betweenAmps;
        text += "# Pulse power (HPPC): from full, at every " + Number(settings.socStepPercent)
            + " % of " + Number(settings.ratedAh) + " Ah, an hour's rest,\n"
            "# a 10 s discharge pulse, 40 s of rest, a 10 s charge pulse, 40 s of rest,\n"
            "# then the next step's charge taken out.\n";
        text += DescribeCharge(settings.charge);
        AddEmptyAndCharge(settings, settings.betweenAmps, &text, roles);
        const int sets = PulseSets(settings);
        // Repeat ... End is a block of six steps expanded sets times. Six roles are therefore
        // added per set below, and none for the Repeat or End lines.
        text += "Repeat " + std::to_string(sets) + " times:\n";
        text += "    Rest for 1 hour\n";
        text += "    Discharge at " + Number(settings.dischargePulseAmps) + " A for 10 seconds or until " + empty
            + " V (1 second period)\n";
        text += "    Rest for 40 seconds (1 second period)\n";
        text += "    Charge at " + Number(settings.chargePulseAmps) + " A for 10 seconds (1 second period)\n";
        text += "    Rest for 40 seconds (1 second period)\n";
        text += "    Discharge at " + Number(settings.betweenAmps) + " A for " + Number(betweenHours * 60.0)
            + " minutes or until " + empty + " V\n";
        text += "End\n";
        for (int set = 0; set < sets; ++set)
            roles->insert(roles->end(), {Role::Other, Role::DischargePulse, Role::Other, Role::ChargePulse, Role::Other,
                                         Role::Other});
        break;
    }
    }
    return text;
}

std::string ChargeRefusal(const ChargeSettings& charge, double emptyVolts)
{
    // The first failing check gives the reason: the current, then the time or the hold voltage,
    // then the taper.
    if (!Positive(charge.amps))
        return "The charge current must be a number above 0.";
    if (charge.method == ChargeMethod::CurrentForTime)
        return Positive(charge.hours) ? std::string() : "The charge time must be a number above 0.";
    if (!Positive(charge.holdVolts) || !(charge.holdVolts > emptyVolts))
        return "The charge voltage must be a number above EMIN.";
    // The taper must lie strictly below the constant current. A 1.3 A charge with a 0.13 A taper
    // passes; a 1.3 A taper does not.
    if (!Positive(charge.taperAmps) || !(charge.taperAmps < charge.amps))
        return "The taper current must be a number above 0 and below the charge current.";
    return {};
}

bool Ran(const ProtocolStepFigures& step)
{
    return step.ran && step.result.end != StepEnd::Skipped && step.result.end != StepEnd::Failed;
}

std::optional<double> Ohms(double restVolts, double volts, double amps)
{
    // No figure without finite voltages and a non-zero current; a NaN current also fails the > 0
    // test.
    if (!std::isfinite(restVolts) || !std::isfinite(volts) || !(std::fabs(amps) > 0.0))
        return std::nullopt;
    // Resting at 3.70 V, a 3 A pulse at 3.55 V gives 0.15 / 3 = 0.05 ohm.
    return (restVolts - volts) / amps;
}

std::optional<double> Watts(double volts, double overVolts, const std::optional<double>& ohms)
{
    // No power without a resistance above 0, and a negative over-voltage is floored to 0 W. EMIN
    // 3.0 V, a rest at 3.7 V and 0.05 ohm give 3.0 * 0.7 / 0.05 = 42 W.
    if (!ohms || !(*ohms > 0.0))
        return std::nullopt;
    return std::max(0.0, volts * overVolts / *ohms);
}

PulseFigures ReadPulseSet(const StandardTestSettings& settings, const std::vector<ProtocolStepFigures>& steps,
                          std::size_t discharge, std::size_t charge, double takenAh)
{
    PulseFigures pulse;
    // The net charge out since full sets the state of charge: 0.6 Ah taken of 3 Ah rated is 80 %.
    pulse.socPercent = 100.0 * (1.0 - takenAh / settings.ratedAh);
    // Compose puts a rest right before each pulse, so discharge - 1 and charge - 1 are in range
    // and are those rests.
    pulse.restVolts = steps[discharge - 1].endVolts;
    const ProtocolStepFigures& down = steps[discharge];
    pulse.dischargeFirstOhms = Ohms(pulse.restVolts, down.startVolts, down.startAmps);
    // There is an end resistance only when the pulse ran its full time. A pulse cut short at EMIN
    // leaves it, and so dischargeWatts, empty.
    if (down.result.end == StepEnd::Duration)
        pulse.dischargeEndOhms = Ohms(pulse.restVolts, down.endVolts, down.endAmps);
    const ProtocolStepFigures& up = steps[charge];
    pulse.chargeRestVolts = steps[charge - 1].endVolts;
    const double chargeRestVolts = pulse.chargeRestVolts;
    // A run may stop between the two pulses; the charge pulse's figures then stay empty while the
    // discharge's are kept.
    if (Ran(up)) {
        pulse.chargeFirstOhms = Ohms(chargeRestVolts, up.startVolts, up.startAmps);
        if (up.result.end == StepEnd::Duration)
            pulse.chargeEndOhms = Ohms(chargeRestVolts, up.endVolts, up.endAmps);
    }
    pulse.dischargeWatts =
        Watts(settings.emptyVolts, pulse.restVolts - settings.emptyVolts, pulse.dischargeEndOhms);
    pulse.chargeWatts = Watts(settings.fullVolts, settings.fullVolts - chargeRestVolts, pulse.chargeEndOhms);
    return pulse;
}

std::string Percent(double value)
{
    return FormatFixed(value, 1) + " %";
}

std::string AmpHours(double value)
{
    return FormatG(value, 4) + " Ah";
}

void ReadCharge(const std::vector<Role>& roles, const std::vector<ProtocolStepFigures>& steps,
                StandardTestResult* result)
{
    // All or nothing: if the emptying or any charge step did not run through, only the summary is
    // set and result->charge stays empty.
    for (std::size_t i = 0; i < roles.size(); ++i) {
        if ((roles[i] == Role::Taken || roles[i] == Role::PutBack) && !Ran(steps[i])) {
            result->summary = "The run did not finish the charge: no charge to tell.";
            return;
        }
    }
    ChargeTestFigures figures;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        if (roles[i] == Role::Taken)
            figures.takenAh += steps[i].chargeAh;
        if (roles[i] == Role::PutBack) {
            // A charge step's chargeAh runs opposite to the emptying's. Negating it gives
            // putBackAh on the same footing as takenAh.
            figures.putBackAh -= steps[i].chargeAh;
            // The charge time sums the PutBack steps' spans, the constant current plus the hold.
            figures.chargeHours += (steps[i].result.endSeconds - steps[i].result.startSeconds) / kHourSeconds;
        }
    }
    result->charge = figures;
    result->summary = "The charge put back " + AmpHours(figures.putBackAh) + " in "
        + Number(std::round(figures.chargeHours * 100.0) / 100.0) + " h after " + AmpHours(figures.takenAh)
        + " taken";
    // The percentage is given only when something was taken. 2.50 Ah taken and 2.55 Ah put back
    // read "102.0 % of it".
    if (figures.takenAh > 0.0)
        result->summary += ": " + Percent(100.0 * figures.putBackAh / figures.takenAh) + " of it";
    result->summary += ".";
}

void ReadRetention(const StandardTestSettings& settings, const std::vector<Role>& roles,
                   const std::vector<ProtocolStepFigures>& steps, StandardTestResult* result)
{
    RetentionFigures figures;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        if (roles[i] == Role::Reference && Ran(steps[i]))
            figures.referenceAh = steps[i].chargeAh;
        if (roles[i] == Role::Retained && Ran(steps[i]))
            figures.retainedAh = steps[i].chargeAh;
    }
    result->retention = figures;
    // Both figures must be above 0 for the percentage; 2.40 Ah retained of 2.50 Ah reads 96.0 %.
    // Zero figures are still stored in result->retention.
    if (figures.referenceAh > 0.0 && figures.retainedAh > 0.0)
        result->summary = "After " + Number(settings.restDays) + " days at rest the cell gave "
            + AmpHours(figures.retainedAh) + ", " + Percent(100.0 * figures.retainedAh / figures.referenceAh)
            + " of the " + AmpHours(figures.referenceAh) + " it gave right after the charge.";
    else
        result->summary = "The run did not reach both discharges: no retention to tell.";
}

void ReadPulses(const StandardTestSettings& settings, const std::vector<Role>& roles,
                const std::vector<ProtocolStepFigures>& steps, StandardTestResult* result)
{
    double takenAh = 0.0;
    bool full = false;
    for (std::size_t i = 0; i < roles.size(); ++i) {
        // Steps are walked in run order up to the first one that did not run, so sets after an
        // early end are not read.
        if (!steps[i].ran)
            break;
        // A set is read at its discharge pulse, two steps before its charge pulse. takenAh is
        // still the value before this pulse, as this step's charge is only added below.
        if (roles[i] == Role::DischargePulse && i + 2 < roles.size() && roles[i + 2] == Role::ChargePulse
            && Ran(steps[i]))
            result->pulses.push_back(ReadPulseSet(settings, steps, i, i + 2, takenAh));
        // Counts net charge out from full on: discharges add to it, and the charge pulse's
        // opposite-signed chargeAh lowers it.
        if (full)
            takenAh += steps[i].chargeAh;
        // Full begins after the last step of the opening charge, a PutBack not followed by
        // another. It is set after the adding, so the charge itself never counts.
        full = full || (roles[i] == Role::PutBack && (i + 1 == roles.size() || roles[i + 1] != Role::PutBack));
    }
    result->summary = std::to_string(result->pulses.size()) + " of " + std::to_string(PulseSets(settings))
        + " pulse sets ran.";
}

} // namespace

CellChemistry GuessChemistry(const CBatteryModel& model)
{
    // Lithium first: NMC and NCA cells are "lithium nickel ..." oxides.
    // Nickel and lead only by the words that name the chemistry, not by
    // the metal alone ("nickel tabs", "lead wires").
    const std::string text = Lower(model.m_strName + " " + model.m_strDescr);
    // Name and description are searched together. The first list to match wins, so a model
    // mentioning both "nmc" and "agm" is Lithium.
    if (HasAnyWord(text, {"li", "li-ion", "lithium", "lithium-ion", "lipo", "li-po", "lifepo4", "lfp", "nmc", "nca",
                          "lco"}))
        return CellChemistry::Lithium;
    if (HasAnyWord(text, {"nimh", "ni-mh", "nicd", "ni-cd", "nickel-metal", "metal hydride", "metal-hydride",
                          "nickel-cadmium", "cadmium"}))
        return CellChemistry::Nickel;
    if (HasAnyWord(text, {"lead-acid", "lead acid", "pb", "sla", "vrla", "agm"}))
        return CellChemistry::LeadAcid;
    return CellChemistry::Unknown;
}

ChargeSettings ProposedCharge(const CBatteryModel& model)
{
    const double oneC = OneCAmps(model);
    ChargeSettings charge;
    // With oneC 2.6 A, lithium gives 1.3 A held until 0.13 A. A 7 A lead-acid model gives 1.4 A
    // until 0.14 A. A 2 A nickel model gives 0.2 A for 16 hours.
    switch (GuessChemistry(model)) {
    case CellChemistry::Nickel:
        charge.method = ChargeMethod::CurrentForTime;
        charge.amps = Round4(oneC / 10.0);
        charge.hours = 16.0;
        return charge;
    case CellChemistry::LeadAcid:
        charge.amps = Round4(oneC / 5.0);
        charge.taperAmps = Round4(oneC / 50.0);
        break;
    case CellChemistry::Lithium:
    case CellChemistry::Unknown:
        charge.amps = Round4(oneC / 2.0);
        charge.taperAmps = Round4(oneC / 20.0);
        break;
    }
    charge.holdVolts = model.m_dEmax;
    return charge;
}

StandardTestSettings ProposedStandardTest(Kind kind, const CBatteryModel& model)
{
    const double oneC = OneCAmps(model);
    // Every field is filled whatever the kind, so ratedAh is 1C for an hour. For oneC 2.6 A:
    // emptying 0.52 A, pulses 2.6 A and 1.95 A, and 0.8667 A between steps.
    StandardTestSettings settings;
    settings.kind = kind;
    settings.charge = ProposedCharge(model);
    settings.emptyVolts = model.m_dEmin;
    settings.fullVolts = model.m_dEmax;
    settings.dischargeAmps = Round4(oneC / 5.0);
    settings.restDays = kProposedRestDays;
    settings.ratedAh = Round4(oneC);
    settings.socStepPercent = kProposedSocStepPercent;
    settings.dischargePulseAmps = Round4(oneC);
    settings.chargePulseAmps = Round4(0.75 * oneC);
    settings.betweenAmps = Round4(oneC / 3.0);
    return settings;
}

std::string StandardTestRefusal(const StandardTestSettings& settings)
{
    if (!std::isfinite(settings.emptyVolts) || !(settings.emptyVolts > 0.0))
        return "EMIN must be a number above 0.";
    if (std::string refusal = ChargeRefusal(settings.charge, settings.emptyVolts); !refusal.empty())
        return refusal;
    switch (settings.kind) {
    case Kind::Charge:
        // Each kind checks only the values its text uses; only Power checks fullVolts.
        return Positive(settings.dischargeAmps) ? std::string() : "The discharge current must be a number above 0.";
    case Kind::Retention:
        if (!Positive(settings.dischargeAmps))
            return "The discharge current must be a number above 0.";
        return Positive(settings.restDays) && settings.restDays <= 3650.0
            ? std::string()
            : "The rest must be a number of days above 0 and at most 3650.";
    case Kind::Power: {
        if (!Positive(settings.ratedAh))
            return "The rated capacity must be a number above 0.";
        // 100 over the step must be whole to within 1e-9. 10 % and 12.5 % pass (10 and 8 sets)
        // while 15 % fails (6.67). A 0 step fails the Positive test first.
        const double sets = 100.0 / settings.socStepPercent;
        if (!Positive(settings.socStepPercent) || settings.socStepPercent < 1.0 || settings.socStepPercent > 50.0
            || std::fabs(sets - std::round(sets)) > 1e-9)
            return "The state of charge step must divide 100 % into whole steps of 1 % to 50 %.";
        if (!Positive(settings.dischargePulseAmps) || !Positive(settings.chargePulseAmps)
            || !Positive(settings.betweenAmps))
            return "The pulse currents and the current between the steps must be numbers above 0.";
        if (!Positive(settings.fullVolts) || !(settings.fullVolts > settings.emptyVolts))
            return "EMAX must be a number above EMIN.";
        return {};
    }
    }
    return {};
}

std::string StandardTestText(const StandardTestSettings& settings)
{
    // Refused settings never reach Compose, which divides by betweenAmps and socStepPercent.
    if (!StandardTestRefusal(settings).empty())
        return {};
    std::vector<Role> roles;
    return Compose(settings, &roles);
}

double StandardTestOutputStep(Kind kind)
{
    return kind == Kind::Retention ? 10.0 : 1.0;
}

std::string StandardTestName(Kind kind)
{
    switch (kind) {
    case Kind::Charge:
        return "Charge";
    case Kind::Retention:
        return "Charge retention";
    case Kind::Power:
        return "Power";
    }
    return {};
}

std::optional<StandardTestResult> ReadStandardTest(const StandardTestSettings& settings,
                                                   const std::vector<ProtocolStepFigures>& steps)
{
    if (!StandardTestRefusal(settings).empty())
        return std::nullopt;
    std::vector<Role> roles;
    // Rebuilds the roles from the same settings that wrote the run's text. Only their count is
    // matched against the steps.
    Compose(settings, &roles);
    if (roles.size() != steps.size())
        return std::nullopt;
    StandardTestResult result;
    switch (settings.kind) {
    case Kind::Charge:
        ReadCharge(roles, steps, &result);
        break;
    case Kind::Retention:
        ReadRetention(settings, roles, steps, &result);
        break;
    case Kind::Power:
        ReadPulses(settings, roles, steps, &result);
        break;
    }
    return result;
}

} // namespace battsim
