/*
 * Turns a load sequence into a step plan, writes the plan as line-based text under kPlanHeading,
 * and reads it back with line-numbered errors. StepPlanText writes exactly the lines ReadPlanLine
 * accepts, with each step's cycle, set and until lines after its step line. LimitHolds decides
 * whether a sample meets a planned limit, and StopCommand gives the simulator's matching stop
 * condition. Both read fromSeconds the same way, so a limit on current waits out the load's
 * ramp-in.
 */
#include "StepPlan.h"

#include "LoadTerms.h"

#include <charconv>
#include <cmath>

namespace battsim {

namespace {

constexpr std::string_view kPlanHeading = "battsim-step-plan 1";
// The load ramps in over the run's first second (SteppedLoadCards).
constexpr double kRampSeconds = 1.0;
// The probe time as a share of the largest internal step: 10 s gives 0.001 s.
constexpr double kProbeShare = 1e-4;

bool ParseNumber(std::string_view text, double* value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The whole word must be consumed, so "1.5x" fails. from_chars accepts "inf" and "nan", which
    // the isfinite test refuses, and a leading "+" is refused by from_chars itself.
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(*value);
}

bool ParseWhole(std::string_view text, std::size_t* value)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The value is unsigned, so from_chars refuses "-1".
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

struct LimitName
{
    StepLimitKind kind;
    std::string_view name;
};

// One table serves both directions, so every written limit name reads back as its kind.
constexpr LimitName kLimitNames[] = {{StepLimitKind::VoltageBelow, "voltage-below"},
                                     {StepLimitKind::VoltageAbove, "voltage-above"},
                                     {StepLimitKind::CurrentBelow, "current-below"}};

std::string_view NameOf(StepLimitKind kind)
{
    for (const LimitName& entry : kLimitNames) {
        if (entry.kind == kind)
            return entry.name;
    }
    // A kind missing from the table gets an empty name.
    return {};
}

bool KindNamed(std::string_view name, StepLimitKind* kind)
{
    for (const LimitName& entry : kLimitNames) {
        if (entry.name == name) {
            *kind = entry.kind;
            return true;
        }
    }
    return false;
}

std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        // Words split at single spaces only, so a tab stays inside a word. "  set  V1 2" gives
        // set, V1, 2, and trailing spaces add nothing.
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find(' ', start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// A source name as the netlist writes it: letters, digits and underscores.
bool IsSourceName(std::string_view name)
{
    // The name must also start with v or V.
    if (name.empty() || (name.front() != 'v' && name.front() != 'V'))
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

// Reads one line of a plan into `plan`; the reason when it is none.
std::string ReadPlanLine(const std::vector<std::string_view>& words, StepPlan* plan)
{
    const std::string_view key = words.front();
    double number = 0.0;
    // Probe, capacity-end and step lines may come anywhere after the heading; a later probe or
    // capacity-end overrides an earlier one.
    if (key == "probe") {
        if (words.size() != 2 || !ParseNumber(words[1], &number) || number <= 0.0)
            return "the probe needs one time above 0 s";
        plan->probeSeconds = number;
        return {};
    }
    if (key == "capacity-end") {
        if (words.size() != 2 || !ParseNumber(words[1], &number) || number <= 0.0 || number > 100.0)
            return "the capacity end needs one percentage above 0 and at most 100";
        plan->capacityEndPercent = number;
        return {};
    }
    if (key == "step") {
        if (words.size() != 2 || !ParseNumber(words[1], &number) || number <= 0.0)
            return "a step needs one duration above 0 s";
        plan->steps.push_back(PlannedStep{number, {}, {}});
        return {};
    }
    // Every other key belongs to the latest step, so it needs one before it.
    if (plan->steps.empty())
        return "\"" + std::string(key) + "\" comes before the first step";
    PlannedStep& step = plan->steps.back();
    if (key == "cycle") {
        if (words.size() != 2 || !ParseWhole(words[1], &step.cycle))
            return "a cycle needs one whole number";
        return {};
    }
    if (key == "set") {
        if (words.size() != 3 || !IsSourceName(words[1]) || !ParseNumber(words[2], &number))
            return "a setting needs a source's name and a value";
        step.settings.push_back(PlannedSetting{std::string(words[1]), number});
        return {};
    }
    if (key == "until") {
        PlannedLimit limit;
        // The form is "until <kind> <value> from <seconds>". The value and the time may be any
        // finite numbers; a time of 0 or below means from the start, as LimitHolds and StopCommand
        // read it.
        if (words.size() != 5 || !KindNamed(words[1], &limit.limit.kind) || !ParseNumber(words[2], &limit.limit.value)
            || words[3] != "from" || !ParseNumber(words[4], &limit.fromSeconds))
            return "a limit needs its kind, its value and the time it holds from";
        step.limits.push_back(limit);
        return {};
    }
    return "\"" + std::string(key) + "\" is not part of a plan";
}

} // namespace

StepPlan PlanSteps(const LoadSequence& sequence, double largestStepSeconds)
{
    StepPlan plan;
    // Limits on current start after kRampSeconds, other limits at once. Each setting is a term of
    // the step's source.
    plan.probeSeconds = kProbeShare * largestStepSeconds;
    plan.capacityEndPercent = sequence.capacityEndPercent;
    for (const LoadStep& step : sequence.steps) {
        PlannedStep planned;
        planned.durationSeconds = step.durationSeconds;
        planned.cycle = step.cycle;
        for (const LoadTerm& term : TermsOf(step.source))
            planned.settings.push_back(PlannedSetting{term.source, term.value});
        for (const StepLimit& limit : step.limits)
            planned.limits.push_back(
                PlannedLimit{limit, limit.kind == StepLimitKind::CurrentBelow ? kRampSeconds : 0.0});
        plan.steps.push_back(std::move(planned));
    }
    return plan;
}

std::string StepPlanText(const StepPlan& plan)
{
    std::string text = std::string(kPlanHeading) + "\n";
    text += "probe " + ExactNumber(plan.probeSeconds) + "\n";
    // Capacity-end only when the sequence has one, and cycle 0 is left out.
    if (plan.capacityEndPercent)
        text += "capacity-end " + ExactNumber(*plan.capacityEndPercent) + "\n";
    for (const PlannedStep& step : plan.steps) {
        text += "step " + ExactNumber(step.durationSeconds) + "\n";
        if (step.cycle != 0)
            text += "cycle " + std::to_string(step.cycle) + "\n";
        for (const PlannedSetting& setting : step.settings)
            text += "set " + setting.source + " " + ExactNumber(setting.value) + "\n";
        for (const PlannedLimit& limit : step.limits)
            text += "until " + std::string(NameOf(limit.limit.kind)) + " " + ExactNumber(limit.limit.value) + " from "
                + ExactNumber(limit.fromSeconds) + "\n";
    }
    return text;
}

bool ReadStepPlan(std::string_view text, StepPlan* plan, std::string* error)
{
    *plan = StepPlan{};
    std::size_t lineNumber = 0;
    bool headed = false;
    while (!text.empty()) {
        // A last line without a newline runs to the end, and remove_prefix is held to the text's
        // size.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++lineNumber;
        const std::vector<std::string_view> words = Words(line);
        // Blank lines are skipped but still counted, so error line numbers match the text's lines.
        if (words.empty())
            continue;
        std::string why;
        if (!headed)
            why = line == kPlanHeading ? std::string() : "the plan does not begin with \"" + std::string(kPlanHeading) + "\"";
        else
            why = ReadPlanLine(words, plan);
        if (!why.empty()) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
        headed = true;
    }
    // Needs the heading, at least one step and a probe time above 0; an empty or all-blank text
    // fails here.
    if (!headed || plan->steps.empty() || plan->probeSeconds <= 0.0) {
        *error = "the plan has no probe time or no step";
        return false;
    }
    return true;
}

bool LimitHolds(const PlannedLimit& limit, double seconds, double volts, double amps)
{
    // As the simulator's "when time > from" reads it.
    if (limit.fromSeconds > 0.0 && !(seconds > limit.fromSeconds))
        return false;
    // Comparisons are strict, and a current limit compares the magnitude. A CurrentBelow 0.1 from
    // 1 does not hold at 0.5 s, but does at 2 s with -0.05 A.
    switch (limit.limit.kind) {
    case StepLimitKind::VoltageBelow:
        return volts < limit.limit.value;
    case StepLimitKind::VoltageAbove:
        return volts > limit.limit.value;
    case StepLimitKind::CurrentBelow:
        return std::fabs(amps) < limit.limit.value;
    }
    return false;
}

std::string StopCommand(const PlannedLimit& limit)
{
    const std::string value = ExactNumber(limit.limit.value);
    std::string command;
    switch (limit.limit.kind) {
    case StepLimitKind::VoltageBelow:
        command = "stop when v(aa) < " + value;
        break;
    case StepLimitKind::VoltageAbove:
        command = "stop when v(aa) > " + value;
        break;
    case StepLimitKind::CurrentBelow:
        // The conditions of one command must all hold.
        command = "stop when i(vsense) < " + value + " when i(vsense) > " + ExactNumber(-limit.limit.value);
        break;
    }
    if (limit.fromSeconds > 0.0)
        command += " when time > " + ExactNumber(limit.fromSeconds);
    return command;
}

} // namespace battsim
