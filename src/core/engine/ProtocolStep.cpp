/*
 * Parses one written protocol step, such as Discharge at 1C for 30 minutes or until 3.0 V (10
 * seconds period), into a ProtocolStep. ParseProtocolStep finds the action word and reads an
 * optional period from the first parenthesis on. It cuts the rest into clauses at for, until and
 * or, then hands the first clause to ReadAction and the others to ReadEnds. Values and durations
 * go through SplitNumber and the unit tables, and each action's ValueUse says which units its
 * value and its end may take. A failure writes one message that quotes the part at fault, and the
 * caller's step is replaced only when the whole text has been read.
 */
#include "ProtocolStep.h"

#include "NumberText.h"
#include "ProtocolWords.h"
#include "StudyValues.h"

#include <array>
#include <cmath>
#include <vector>

namespace battsim {

namespace {

std::string Quoted(std::string_view part)
{
    return "\"" + std::string(part) + "\"";
}

// A problem with a part of the step: the part, as written, then what was
// expected there.
std::string PartProblem(std::string_view part, const std::string& expected)
{
    // Every message in this file goes through here, so each one starts with the quoted part.
    return Quoted(part) + " — " + expected;
}

// A part of a step: the action with its value, or one of its ends.
enum class ClauseKind {
    Action,  // "Discharge at 1C"
    For,     // "for 30 minutes"
    Until,   // "until 3.0 V"
    OrUntil, // "or until 3.0 V"
    Or,      // "or" not followed by "until"
};

struct Clause
{
    ClauseKind kind = ClauseKind::Action;
    std::string_view text; // the whole part, keywords included
    std::string_view body; // what follows the keywords
};

bool IsEndKeyword(std::string_view word)
{
    return SameWordIgnoringCase(word, "for") || SameWordIgnoringCase(word, "until") || SameWordIgnoringCase(word, "or");
}

// Cuts the step (without its period) where each end begins: at "for",
// "until" and "or" ("or until" being one keyword).
std::vector<Clause> SplitClauses(std::string_view text)
{
    const std::vector<ProtocolWord> words = SplitProtocolWords(text);
    // Word 0 always starts the action clause and the loop starts at 1, so a step that begins with
    // a keyword is still read as its action.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 1; i < words.size(); ++i) {
        // The until of or until does not start a clause of its own, which keeps or until together
        // in the clause that or began.
        const bool untilAfterOr =
            SameWordIgnoringCase(words[i].text, "until") && SameWordIgnoringCase(words[i - 1].text, "or");
        if (IsEndKeyword(words[i].text) && !untilAfterOr)
            starts.push_back(i);
    }
    std::vector<Clause> clauses;
    for (std::size_t c = 0; c < starts.size() && !words.empty(); ++c) {
        const std::size_t first = starts[c];
        const std::size_t begin = words[first].at;
        // Each clause runs to the start of the next one, the last to the end of the text.
        // Discharge at 1C for 30 minutes or until 3.0 V gives Discharge at 1C, for 30 minutes and
        // or until 3.0 V.
        const std::size_t end = c + 1 < starts.size() ? words[starts[c + 1]].at : text.size();
        Clause clause;
        clause.text = TrimBlanks(text.substr(begin, end - begin));
        std::size_t keywords = 0;
        if (c == 0) {
            clause.kind = ClauseKind::Action;
        } else if (SameWordIgnoringCase(words[first].text, "for")) {
            clause.kind = ClauseKind::For;
            keywords = 1;
        } else if (SameWordIgnoringCase(words[first].text, "until")) {
            clause.kind = ClauseKind::Until;
            keywords = 1;
        } else if (first + 1 < words.size() && SameWordIgnoringCase(words[first + 1].text, "until")) {
            clause.kind = ClauseKind::OrUntil;
            keywords = 2;
        } else {
            clause.kind = ClauseKind::Or;
            keywords = 1;
        }
        if (keywords > 0) {
            const ProtocolWord& last = words[first + keywords - 1];
            // The body starts after the last keyword, so or until 3.0 V has the body 3.0 V.
            const std::size_t bodyBegin = last.at + last.text.size();
            clause.body = TrimBlanks(text.substr(bodyBegin, end - bodyBegin));
        }
        clauses.push_back(clause);
    }
    return clauses;
}

// A number at the start of `text` and the rest after it: digits with an
// optional point and exponent, and a sign, read as ParseDecimal reads them.
struct NumberAndRest
{
    std::string_view number;
    std::string_view rest;
};

NumberAndRest SplitNumber(std::string_view text)
{
    const auto isDigit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    // Digits and points are taken in any count and order, so 1.2.3 is cut out whole and left to
    // ParseDecimal to refuse.
    while (isDigit(at) || (at < text.size() && text[at] == '.'))
        ++at;
    // An e counts as an exponent only when digits follow it, with an optional sign: 1e-3 A gives
    // 1e-3 and A, while 3eV gives 3 and eV.
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        if (isDigit(exponent)) {
            at = exponent;
            while (isDigit(at))
                ++at;
        }
    }
    return {text.substr(0, at), TrimBlanks(text.substr(at))};
}

// A unit as written after a number: its kind, and what divides the number
// to bring it to that kind's unit.
struct UnitWord
{
    const char* word; // lower case
    ProtocolUnit unit;
    double divisor; // 1000 for a milli-unit
};

// 50 mA becomes 0.05 A through its divisor. C has divisor 1, and C/20 is read by ReadCFraction
// instead of this table.
constexpr std::array<UnitWord, 9> kElectricUnits{{
    {"a", ProtocolUnit::Amps, 1.0},
    {"ma", ProtocolUnit::Amps, 1000.0},
    {"c", ProtocolUnit::CRate, 1.0},
    {"w", ProtocolUnit::Watts, 1.0},
    {"mw", ProtocolUnit::Watts, 1000.0},
    {"ohm", ProtocolUnit::Ohms, 1.0},
    {"mohm", ProtocolUnit::Ohms, 1000.0},
    {"v", ProtocolUnit::Volts, 1.0},
    {"mv", ProtocolUnit::Volts, 1000.0},
}};

struct TimeWord
{
    const char* word;
    double seconds;
};

constexpr std::array<TimeWord, 12> kTimeUnits{{
    {"s", 1.0},
    {"sec", 1.0},
    {"second", 1.0},
    {"seconds", 1.0},
    {"min", 60.0},
    {"minute", 60.0},
    {"minutes", 60.0},
    {"h", 3600.0},
    {"hour", 3600.0},
    {"hours", 3600.0},
    {"day", 86400.0},
    {"days", 86400.0},
}};

constexpr unsigned UnitBit(ProtocolUnit unit)
{
    // Each unit's enumerator value picks one bit, so a set of allowed units fits in one unsigned
    // and is tested with &.
    return 1u << static_cast<unsigned>(unit);
}

constexpr unsigned kCurrentUnits = UnitBit(ProtocolUnit::Amps) | UnitBit(ProtocolUnit::CRate);

// Where a value is written, and what it may be there.
struct ValueUse
{
    unsigned allowed;       // UnitBit()s
    const char* what;       // "a voltage"
    const char* units;      // "V or mV"
    const char* takes;      // "a hold ends on a current (A, mA or C)"
    const char* notPrefix;  // "not " or "not on "
};

// Discharge alone takes a resistance, and Charge takes a current or a power. Hold and the ends of
// Discharge and Charge take only V or mV, while a hold ends on a current.
constexpr ValueUse kDischargeValue{kCurrentUnits | UnitBit(ProtocolUnit::Watts) | UnitBit(ProtocolUnit::Ohms),
                                   "a value", "A, mA, C, W, mW, Ohm or mOhm",
                                   "Discharge takes a current (A, mA or C), a power (W or mW) or a resistance "
                                   "(Ohm or mOhm)",
                                   "not "};
constexpr ValueUse kChargeValue{kCurrentUnits | UnitBit(ProtocolUnit::Watts), "a value", "A, mA, C, W or mW",
                                "Charge takes a current (A, mA or C) or a power (W or mW)", "not "};
constexpr ValueUse kHoldValue{UnitBit(ProtocolUnit::Volts), "a voltage", "V or mV", "Hold takes a voltage (V or mV)",
                              "not "};
constexpr ValueUse kDischargeEnd{UnitBit(ProtocolUnit::Volts), "a voltage", "V or mV",
                                 "a discharge ends on a voltage (V or mV)", "not on "};
constexpr ValueUse kChargeEnd{UnitBit(ProtocolUnit::Volts), "a voltage", "V or mV",
                              "a charge ends on a voltage (V or mV)", "not on "};
constexpr ValueUse kHoldEnd{kCurrentUnits, "a current", "A, mA or C", "a hold ends on a current (A, mA or C)",
                            "not on "};

const char* UnitNoun(ProtocolUnit unit)
{
    switch (unit) {
    case ProtocolUnit::Amps:
    case ProtocolUnit::CRate:
        return "a current";
    case ProtocolUnit::Watts:
        return "a power";
    case ProtocolUnit::Ohms:
        return "a resistance";
    case ProtocolUnit::Volts:
        return "a voltage";
    }
    return "a value";
}

const char* UnitName(ProtocolUnit unit)
{
    switch (unit) {
    case ProtocolUnit::Amps:
        return "A";
    case ProtocolUnit::CRate:
        return "C";
    case ProtocolUnit::Watts:
        return "W";
    case ProtocolUnit::Ohms:
        return "Ohm";
    case ProtocolUnit::Volts:
        return "V";
    }
    return "";
}

// A number that has to be above 0, as the text of `part` gives it; the
// reason when it is not one.
std::optional<double> PositiveNumber(std::string_view number, std::string_view part, std::string* problem)
{
    // Checked in this order: nothing written, text ParseDecimal cannot read, then a value not
    // above 0; a NaN also fails the last test.
    if (number.empty()) {
        *problem = PartProblem(part, "expected a number");
        return std::nullopt;
    }
    const std::optional<double> value = ParseDecimal(number);
    if (!value) {
        *problem = PartProblem(part, std::string(number) + " is not a number");
        return std::nullopt;
    }
    if (!(*value > 0.0)) {
        *problem = PartProblem(part, "the value must be above 0");
        return std::nullopt;
    }
    return value;
}

// "C/20": 1C divided by a number above 0.
std::optional<ProtocolQuantity> ReadCFraction(std::string_view body, std::string_view part, std::string* problem)
{
    // Everything after the slash is the divisor, so C / 20 and C/20 read the same; IsCFraction has
    // already made sure a slash is present.
    const std::string_view divisor = TrimBlanks(body.substr(body.find('/') + 1));
    const std::optional<double> by = PositiveNumber(divisor, part, problem);
    if (!by)
        return std::nullopt;
    return ProtocolQuantity{1.0 / *by, ProtocolUnit::CRate};
}

bool IsCFraction(std::string_view body)
{
    // Only a body that starts with c or C and then, after blanks, a slash is a fraction; 2C/3
    // starts with a digit, takes the number path and is refused for the unit C/3.
    if (body.empty() || (body.front() != 'c' && body.front() != 'C'))
        return false;
    const std::string_view after = TrimBlanks(body.substr(1));
    return !after.empty() && after.front() == '/';
}

// A value and its unit ("3.0 V", "50mA", "C/20") where `use` says what it
// may be; `part` is quoted when it cannot be read.
std::optional<ProtocolQuantity> ReadQuantity(std::string_view body, std::string_view part, const ValueUse& use,
                                             std::string* problem)
{
    std::optional<ProtocolQuantity> quantity;
    // A fraction already carries its unit, so it skips the unit table but still meets the
    // allowed-unit and largest-value checks below.
    if (IsCFraction(body)) {
        quantity = ReadCFraction(body, part, problem);
    } else {
        const NumberAndRest split = SplitNumber(body);
        if (split.number.empty()) {
            *problem = PartProblem(part, "expected a number and a unit (" + std::string(use.units) + ")");
            return std::nullopt;
        }
        if (split.rest.empty()) {
            *problem = PartProblem(part, std::string(use.what) + " needs a unit (" + use.units + ")");
            return std::nullopt;
        }
        const UnitWord* unit = nullptr;
        for (const UnitWord& candidate : kElectricUnits) {
            // The rest after the number is compared with each unit word with case ignored; no
            // match means an unknown unit.
            if (SameWordIgnoringCase(split.rest, candidate.word))
                unit = &candidate;
        }
        if (unit == nullptr) {
            *problem = PartProblem(part, "the unit " + std::string(split.rest) + " is not one of " + use.units);
            return std::nullopt;
        }
        const std::optional<double> value = PositiveNumber(split.number, part, problem);
        // The divisor turns a milli-unit into its base unit: 4200 mV becomes 4.2 V.
        if (value)
            quantity = ProtocolQuantity{*value / unit->divisor, unit->unit};
    }
    if (!quantity)
        return std::nullopt;
    // The unit must be one this use allows: Hold at 1C is refused with Hold takes a voltage (V or
    // mV), not a current.
    if ((use.allowed & UnitBit(quantity->unit)) == 0) {
        *problem = PartProblem(part, std::string(use.takes) + ", " + use.notPrefix + UnitNoun(quantity->unit));
        return std::nullopt;
    }
    // The limit applies after conversion and in the unit as read, so a C-rate is compared in C,
    // not amps; the negated test also refuses an infinite value.
    if (!(quantity->value <= ProtocolMaxValue())) {
        *problem = PartProblem(part, "the value is above the largest a step takes, " + FormatG15(ProtocolMaxValue())
                                         + " " + UnitName(quantity->unit));
        return std::nullopt;
    }
    return quantity;
}

// The times a duration may last: a step's "for" or its period.
struct DurationRange
{
    const char* what;    // "a duration"
    double shortest;     // s; 0 for "above 0"
    double longest;      // s
};

DurationRange StepDurationRange()
{
    return {"a duration", 0.0, ProtocolMaxSeconds()};
}

DurationRange PeriodRange()
{
    return {"a period", ProtocolMinPeriodSeconds(), ProtocolMaxSeconds()};
}

// A duration ("30 minutes", "1h"), in seconds, within `range`.
std::optional<double> ReadDuration(std::string_view body, std::string_view part, const DurationRange& range,
                                   std::string* problem)
{
    const NumberAndRest split = SplitNumber(body);
    if (split.number.empty()) {
        *problem = PartProblem(part, "expected a number and a unit of time, such as 30 minutes");
        return std::nullopt;
    }
    if (split.rest.empty()) {
        *problem = PartProblem(part, std::string(range.what) + " needs a unit (seconds, minutes, hours or days)");
        return std::nullopt;
    }
    const TimeWord* unit = nullptr;
    for (const TimeWord& candidate : kTimeUnits) {
        if (SameWordIgnoringCase(split.rest, candidate.word))
            unit = &candidate;
    }
    if (unit == nullptr) {
        *problem = PartProblem(part, "the unit " + std::string(split.rest)
                                         + " is not one of s, sec, second(s), min, minute(s), h, hour(s) or day(s)");
        return std::nullopt;
    }
    const std::optional<double> value = ParseDecimal(split.number);
    if (!value) {
        *problem = PartProblem(part, std::string(split.number) + " is not a number");
        return std::nullopt;
    }
    // 30 minutes gives 30 × 60 = 1800 s, and 1.5h gives 5400 s.
    const double seconds = *value * unit->seconds;
    // The negated test refuses zero, negative values and a NaN product as well as anything outside
    // the range; the message gives the floor in seconds and the ceiling in hours.
    if (!(seconds > 0.0 && seconds >= range.shortest && seconds <= range.longest)) {
        const std::string lowest =
            range.shortest > 0.0 ? "at least " + FormatFixed(range.shortest, 6) + " s" : std::string("above 0");
        *problem = PartProblem(part, std::string(range.what) + " must be " + lowest + " and at most "
                                         + FormatG15(range.longest / 3600.0) + " hours");
        return std::nullopt;
    }
    return seconds;
}

// "(10 seconds period)" at the end of a step.
std::optional<double> ReadPeriod(std::string_view part, std::string* problem)
{
    const std::string expected = "expected (DURATION period) at the end of the step, such as (10 seconds period)";
    // The part runs from the first parenthesis to the end of the text and must end at its first
    // closing parenthesis, so nothing may follow it and a second ) is refused.
    if (part.back() != ')' || part.find(')') + 1 != part.size()) {
        *problem = PartProblem(part, expected);
        return std::nullopt;
    }
    const std::string_view inside = TrimBlanks(part.substr(1, part.size() - 2));
    const std::vector<ProtocolWord> words = SplitProtocolWords(inside);
    // A number and the word period are the least that is needed; the duration is everything before
    // the last word, so (10 seconds period) gives 10 seconds.
    if (words.size() < 2 || !SameWordIgnoringCase(words.back().text, "period")) {
        *problem = PartProblem(part, expected);
        return std::nullopt;
    }
    const std::string_view duration = TrimBlanks(inside.substr(0, words.back().at));
    return ReadDuration(duration, part, PeriodRange(), problem);
}

struct ActionWord
{
    const char* word; // lower case
    const char* name; // as the messages write it
    ProtocolAction action;
    const ValueUse* value; // what follows "at"; none for Rest
    const ValueUse* end;   // what follows "until"; none for Rest
};

// A null value and a null end mark Rest, and ReadAction and ReadEnds test for that.
constexpr std::array<ActionWord, 4> kActions{{
    {"discharge", "Discharge", ProtocolAction::Discharge, &kDischargeValue, &kDischargeEnd},
    {"charge", "Charge", ProtocolAction::Charge, &kChargeValue, &kChargeEnd},
    {"hold", "Hold", ProtocolAction::Hold, &kHoldValue, &kHoldEnd},
    {"rest", "Rest", ProtocolAction::Rest, nullptr, nullptr},
}};

const ActionWord* FindAction(std::string_view word)
{
    for (const ActionWord& action : kActions) {
        if (SameWordIgnoringCase(word, action.word))
            return &action;
    }
    return nullptr;
}

// "Discharge at 1C", "Rest": the action and its value.
bool ReadAction(const Clause& clause, const ActionWord& action, ProtocolStep* step, std::string* problem)
{
    const std::vector<ProtocolWord> words = SplitProtocolWords(clause.text);
    step->action = action.action;
    if (action.value == nullptr) {
        // The for and until of a step were already cut off into clauses, so any word after Rest
        // here, as in Rest at 1C, is refused.
        if (words.size() > 1) {
            *problem = PartProblem(clause.text, "Rest takes no value: expected Rest for DURATION");
            return false;
        }
        return true;
    }
    const std::string name(action.name);
    // Every other action needs at as its second word; the hint shows a voltage for Hold and 1C for
    // the others.
    if (words.size() < 2 || !SameWordIgnoringCase(words[1].text, "at")) {
        *problem = PartProblem(clause.text, "expected " + name + " at VALUE, such as " + name + " at "
                                                + (action.action == ProtocolAction::Hold ? "4.2 V" : "1C"));
        return false;
    }
    // The value is everything after at, up to the first end keyword where the clause was cut.
    const std::string_view body = TrimBlanks(clause.text.substr(words[1].at + words[1].text.size()));
    if (body.empty()) {
        *problem = PartProblem(clause.text, "expected a value after at (" + std::string(action.value->units) + ")");
        return false;
    }
    step->source = ReadQuantity(body, clause.text, *action.value, problem);
    return step->source.has_value();
}

// The ends after the action: "for D", "until C" or "for D or until C".
bool ReadEnds(const std::vector<Clause>& clauses, std::string_view head, const ActionWord& action, ProtocolStep* step,
              std::string* problem)
{
    const bool rest = action.end == nullptr;
    // A lone action clause means no end was written, and a step always needs for, until or both.
    if (clauses.size() < 2) {
        *problem = PartProblem(head, rest ? "expected Rest for DURATION"
                                          : "expected for DURATION, until CONDITION or both after the value");
        return false;
    }
    for (std::size_t i = 1; i < clauses.size(); ++i) {
        const Clause& clause = clauses[i];
        // afterFor marks the one allowed second end, an or until after a for. The accepted shapes
        // are for D, until C, and for D or until C; everything else is refused below.
        const bool afterFor = i == 2 && clauses[1].kind == ClauseKind::For;
        if (i > 2 || (i == 2 && !afterFor)) {
            *problem = PartProblem(clause.text, "expected the end of the step: it ends on for DURATION, "
                                                "until CONDITION or for DURATION or until CONDITION");
            return false;
        }
        // An Or clause with no body skips this check and reaches the message asking for or until.
        if (clause.body.empty() && clause.kind != ClauseKind::Or) {
            *problem = PartProblem(clause.text, "expected a " + std::string(clause.kind == ClauseKind::For
                                                                                 ? "duration"
                                                                                 : "condition")
                                                    + " after it");
            return false;
        }
        switch (clause.kind) {
        case ClauseKind::For:
            // A For at index 2 gets here only after a first for, so this refuses a second for,
            // such as for 1 h for 2 h.
            if (i != 1) {
                *problem = PartProblem(clause.text, "expected or until CONDITION after the duration, or the end "
                                                    "of the step");
                return false;
            }
            step->durationSeconds = ReadDuration(clause.body, clause.text, StepDurationRange(), problem);
            if (!step->durationSeconds)
                return false;
            break;
        case ClauseKind::Until:
        case ClauseKind::OrUntil:
            // Rest ends only on time, so any until or or until is refused for it.
            if (rest) {
                *problem = PartProblem(clause.text, "Rest ends only on time: expected Rest for DURATION");
                return false;
            }
            // After a for, the condition must be written as or until, and a bare until there is
            // refused.
            if (clause.kind == ClauseKind::Until && afterFor) {
                *problem = PartProblem(clause.text, "expected or until CONDITION after the duration");
                return false;
            }
            // An or until needs a for before it, so or until as the first end is refused.
            if (clause.kind == ClauseKind::OrUntil && !afterFor) {
                *problem = PartProblem(clause.text, "expected for DURATION before or until CONDITION");
                return false;
            }
            step->condition = ReadQuantity(clause.body, clause.text, *action.end, problem);
            if (!step->condition)
                return false;
            break;
        case ClauseKind::Or:
        // SplitClauses gives Action only to the first clause, so it never reaches this switch; it
        // is listed so that the switch covers every kind.
        case ClauseKind::Action:
            *problem = PartProblem(clause.text, "expected or until CONDITION");
            return false;
        }
    }
    return true;
}

} // namespace

double ProtocolMaxValue()
{
    return kMaxStudyValue;
}

double ProtocolMaxSeconds()
{
    // The study's longest run in hours, turned into seconds; a step's for and its period may not
    // exceed it.
    return kMaxStudyHours * 3600.0;
}

double ProtocolMinPeriodSeconds()
{
    return kMinStudyStepSeconds;
}

bool StartsProtocolStep(std::string_view text)
{
    // True exactly when the first word, case ignored, is Discharge, Charge, Hold or Rest; nothing
    // after it is checked.
    return FindAction(FirstProtocolWord(text)) != nullptr;
}

bool ParseProtocolStep(std::string_view text, ProtocolStep* step, std::string* problem)
{
    text = TrimBlanks(text);
    const ActionWord* action = FindAction(FirstProtocolWord(text));
    if (action == nullptr) {
        *problem = PartProblem(text, "expected Discharge, Charge, Hold or Rest");
        return false;
    }
    // Everything is read into this local step and moved into step only at the end, so a failure
    // leaves the caller's step as it was, apart from the message.
    ProtocolStep read;
    std::string_view head = text;
    const std::size_t open = text.find('(');
    // Everything from the first ( on is the period, and only what comes before it is split into
    // clauses.
    if (open != std::string_view::npos) {
        head = TrimBlanks(text.substr(0, open));
        read.periodSeconds = ReadPeriod(text.substr(open), problem);
        if (!read.periodSeconds)
            return false;
    }
    const std::vector<Clause> clauses = SplitClauses(head);
    if (clauses.empty()) {
        *problem = PartProblem(text, "expected Discharge, Charge, Hold or Rest before the period");
        return false;
    }
    if (!ReadAction(clauses.front(), *action, &read, problem))
        return false;
    if (!ReadEnds(clauses, head, *action, &read, problem))
        return false;
    // The stored text keeps the whole trimmed step, period included; the line number is the one
    // already in step, since read replaces all of it.
    read.text = std::string(text);
    read.line = step->line;
    *step = std::move(read);
    return true;
}

} // namespace battsim
