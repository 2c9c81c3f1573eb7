/*
 * Checks, describes and turns into netlist cards a run's load sequence. SequenceRefusal walks the
 * steps through StepRefusal, naming each "step i of n", and then checks the capacity end.
 * SequenceCards picks between a single step's cards and the timed terms of LoadTerms.
 * DescribeSequence builds the title text, cut short past kLongestDescription. The small members of
 * LoadSequence add up the durations and decide whether a run goes through the stepper.
 */
#include "LoadSequence.h"

#include "LoadTerms.h"

#include <algorithm>
#include <cmath>

namespace battsim {

namespace {

const char* LimitWords(StepLimitKind kind)
{
    switch (kind) {
    case StepLimitKind::VoltageBelow:
        return "the voltage falls below";
    case StepLimitKind::VoltageAbove:
        return "the voltage rises above";
    case StepLimitKind::CurrentBelow:
        return "the current falls below";
    }
    // Reached only for a value outside the three kinds.
    return "";
}

const char* LimitUnit(StepLimitKind kind)
{
    return kind == StepLimitKind::CurrentBelow ? "A" : "V";
}

// ngspice takes the netlist's first line for its title, which a few
// hundred characters overflow (it ends with "buffer overflow detected").
constexpr std::size_t kLongestDescription = 160;

std::string StepName(std::size_t index, std::size_t count)
{
    // The index counts from 0 and is shown from 1: index 1 of 3 gives "step 2 of 3".
    return "step " + std::to_string(index + 1) + " of " + std::to_string(count);
}

// Why the engine cannot run `step`, named `name`; "" when it can.
std::string StepRefusal(const LoadStep& step, const std::string& name)
{
    // The negated form also refuses NaN and infinity, besides 0 and negative times.
    if (!std::isfinite(step.durationSeconds) || step.durationSeconds <= 0.0)
        return name + " lasts " + SpiceNumber(step.durationSeconds) + " s, and each step must last a time above 0 s";
    if (!std::isfinite(step.source.value))
        return name + " has a value that is not a number";
    // A resistance of 0 ohm would make the 1/R of TermsOf infinite.
    if (step.source.kind == LoadKind::Resistance && step.source.value <= 0.0)
        return name + " puts " + SpiceNumber(step.source.value)
            + " ohm across the cell, and a resistance must be above 0 ohm";
    // A held voltage of exactly 0 V is allowed.
    if (step.source.kind == LoadKind::Voltage && step.source.value < 0.0)
        return name + " holds the cell at " + SpiceNumber(step.source.value)
            + " V, and a held voltage must be 0 V or more";
    for (const StepLimit& limit : step.limits) {
        if (!std::isfinite(limit.value))
            return name + " has a limit that is not a number";
        if (limit.kind == StepLimitKind::CurrentBelow && limit.value <= 0.0)
            return name + " ends when " + DescribeLimit(limit) + ", which it never does: a current limit must be above 0 A";
    }
    return {};
}

} // namespace

LoadSequence LoadSequence::Constant(StudyLoad source, double durationSeconds)
{
    LoadSequence sequence;
    sequence.steps.push_back(LoadStep{source, durationSeconds, {}});
    return sequence;
}

double LoadSequence::DurationSeconds() const
{
    double total = 0.0;
    // An empty sequence lasts 0 s.
    for (const LoadStep& step : steps)
        total += step.durationSeconds;
    return total;
}

StudyLoad LoadSequence::FirstLoad() const
{
    return steps.empty() ? StudyLoad{} : steps.front().source;
}

bool LoadSequence::HasLimits() const
{
    return std::any_of(steps.begin(), steps.end(), [](const LoadStep& step) { return !step.limits.empty(); });
}

bool LoadSequence::Stepped() const
{
    // A single step with no limit, no capacity end and endsByItsSteps unset is not stepped and
    // runs as one transient.
    return endsByItsSteps || capacityEndPercent.has_value() || HasLimits();
}

std::string DescribeLimit(const StepLimit& limit)
{
    return std::string(LimitWords(limit.kind)) + " " + SpiceNumber(limit.value) + " " + LimitUnit(limit.kind);
}

std::string SequenceRefusal(const LoadSequence& sequence)
{
    const std::size_t count = sequence.steps.size();
    if (count == 0)
        return "the load has no steps, and a run needs at least one";
    for (std::size_t i = 0; i < count; ++i) {
        // The first refusal found is the one returned, and later steps go unchecked.
        if (std::string refusal = StepRefusal(sequence.steps[i], StepName(i, count)); !refusal.empty())
            return refusal;
    }
    // NaN fails the finite test and is refused; 100 % is allowed, 0 % is not.
    if (const std::optional<double> percent = sequence.capacityEndPercent;
        percent && !(std::isfinite(*percent) && *percent > 0.0 && *percent <= 100.0))
        return "the load ends at " + SpiceNumber(*percent) + " % of its first cycle's capacity, and that end must be "
            "above 0 % and at most 100 %";
    return {};
}

std::string SequenceCards(const LoadSequence& sequence, double floorVolts)
{
    // The sequence must already have passed SequenceRefusal, since TimedLoadCards reads the first
    // step of any sequence it is given.
    if (sequence.steps.size() == 1)
        return LoadCards(sequence.steps.front().source, floorVolts);
    return TimedLoadCards(sequence, floorVolts);
}

std::string DescribeSequence(const LoadSequence& sequence)
{
    const auto load = [](const StudyLoad& source) { return SpiceNumber(source.value) + " " + LoadUnit(source.kind); };
    // One step without limits gives just its value and unit, "0.85 A".
    if (sequence.steps.size() == 1 && sequence.steps.front().limits.empty())
        return load(sequence.steps.front().source);
    std::string text;
    for (std::size_t i = 0; i < sequence.steps.size(); ++i) {
        const LoadStep& step = sequence.steps[i];
        std::string words = load(step.source) + " for " + SpiceNumber(step.durationSeconds) + " s";
        for (const StepLimit& limit : step.limits)
            words += " or until " + DescribeLimit(limit);
        // The first step always appears, however long. With 100 steps, if step 3 (from 0) would
        // carry the text past 160 characters, 97 steps are counted instead. The ", then "
        // separators are not counted in the test.
        if (i > 0 && text.size() + words.size() > kLongestDescription)
            return text + ", and " + std::to_string(sequence.steps.size() - i) + " steps more";
        text += (i == 0 ? "" : ", then ") + words;
    }
    return text;
}

} // namespace battsim
