#include "LoadSequence.h"

#include <algorithm>
#include <cmath>

namespace battsim {

namespace {

// Half the width of the helper source's edge at a step's end: the edge is
// centred on the end, so the step changes at its very time. Narrow beside
// any step, so that a step keeps its value over nearly all of it.
double EdgeHalfWidth(const LoadSequence& sequence)
{
    double shortest = sequence.steps.front().durationSeconds;
    for (const LoadStep& step : sequence.steps)
        shortest = std::min(shortest, step.durationSeconds);
    return std::min(0.5e-3, shortest / 8.0);
}

// The current a step's source draws from `aa`, as an expression of the
// behavioural source.
std::string CurrentExpression(const StudyLoad& load, double floorVolts)
{
    const std::string value = SpiceNumber(load.value);
    switch (load.kind) {
    case LoadKind::Current:
        return value;
    case LoadKind::Power:
        return value + "/max(v(aa), " + SpiceNumber(floorVolts) + ")";
    case LoadKind::Resistance:
        return "v(aa)/" + value;
    case LoadKind::Voltage:
        return "(v(aa) - " + value + ")/" + SpiceNumber(kHoldOhms);
    }
    return "0";
}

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
    return "";
}

const char* LimitUnit(StepLimitKind kind)
{
    return kind == StepLimitKind::CurrentBelow ? "A" : "V";
}

std::string StepName(std::size_t index, std::size_t count)
{
    return "step " + std::to_string(index + 1) + " of " + std::to_string(count);
}

// Why the engine cannot run `step`, named `name`; "" when it can.
std::string StepRefusal(const LoadStep& step, const std::string& name)
{
    if (!std::isfinite(step.durationSeconds) || step.durationSeconds <= 0.0)
        return name + " lasts " + SpiceNumber(step.durationSeconds) + " s, and each step must last a time above 0 s";
    if (!std::isfinite(step.source.value))
        return name + " has a value that is not a number";
    if (step.source.kind == LoadKind::Resistance && step.source.value <= 0.0)
        return name + " puts " + SpiceNumber(step.source.value)
            + " ohm across the cell, and a resistance must be above 0 ohm";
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
        if (std::string refusal = StepRefusal(sequence.steps[i], StepName(i, count)); !refusal.empty())
            return refusal;
    }
    return {};
}

std::string SequenceCards(const LoadSequence& sequence, double floorVolts)
{
    if (sequence.steps.size() == 1)
        return LoadCards(sequence.steps.front().source, floorVolts);
    const double half = EdgeHalfWidth(sequence);
    std::string helper = "vstep nstep 0 pwl(0 1";
    double end = 0.0;
    for (std::size_t i = 0; i + 1 < sequence.steps.size(); ++i) {
        end += sequence.steps[i].durationSeconds;
        const std::string number = std::to_string(i + 1);
        const std::string next = std::to_string(i + 2);
        helper += " " + SpiceNumber(end - half) + " " + number + " " + SpiceNumber(end + half) + " " + next;
    }
    helper += ")\n";
    // Nested from the last step outwards: step k is chosen while the
    // helper's value is below k + 0.5, the middle of the edge.
    std::string choice = "(" + CurrentExpression(sequence.steps.back().source, floorVolts) + ")";
    for (std::size_t i = sequence.steps.size() - 1; i-- > 0;) {
        choice = "(v(nstep) < " + SpiceNumber(static_cast<double>(i) + 1.5) + " ? ("
            + CurrentExpression(sequence.steps[i].source, floorVolts) + ") : " + choice + ")";
    }
    return helper + "bload aa 0 I = min(time, 1)*" + choice + "\n";
}

std::string DescribeSequence(const LoadSequence& sequence)
{
    const auto load = [](const StudyLoad& source) { return SpiceNumber(source.value) + " " + LoadUnit(source.kind); };
    if (sequence.steps.size() == 1 && sequence.steps.front().limits.empty())
        return load(sequence.steps.front().source);
    std::string text;
    for (const LoadStep& step : sequence.steps) {
        text += text.empty() ? "" : ", then ";
        text += load(step.source) + " for " + SpiceNumber(step.durationSeconds) + " s";
        for (const StepLimit& limit : step.limits)
            text += " or until " + DescribeLimit(limit);
    }
    return text;
}

} // namespace battsim
