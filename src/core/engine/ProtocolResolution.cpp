/*
 * Turns each parsed protocol step into a ResolvedStep for one cell. C-rates become amps through
 * the cell's 1C current, the action's direction becomes the sign of the value, and the written
 * condition becomes an end. A step with no duration gets a default bound. ResolveProtocol first
 * checks each step for a need of 1C that an unusable 1C cannot meet, and refuses at the first such
 * step; otherwise ResolveStep builds the step from SourceKind, ResolveEnd and
 * ProtocolDefaultBound.
 */
#include "ProtocolResolution.h"

#include "NumberText.h"

#include <algorithm>
#include <cmath>

namespace battsim {

namespace {

constexpr double kHourSeconds = 3600.0;
constexpr double kLongestUnknownCurrentSeconds = 24.0 * kHourSeconds;

// Either the value or the end condition may be a C-rate, such as a hold that ends on C/20, and
// either one needs 1C to become amps.
bool UsesCRate(const ProtocolStep& step)
{
    const auto isCRate = [](const std::optional<ProtocolQuantity>& quantity) {
        return quantity && quantity->unit == ProtocolUnit::CRate;
    };
    return isCRate(step.source) || isCRate(step.condition);
}

// Whether the step's default bound is worked out from 1C.
bool BoundNeedsOneC(const ProtocolStep& step)
{
    // Only a step with no written duration takes a default bound, and only for a current written
    // in A or C does that bound use 1C; a hold's bound is the fixed 24 hours.
    return !step.durationSeconds && step.source && step.action != ProtocolAction::Hold
        && (step.source->unit == ProtocolUnit::Amps || step.source->unit == ProtocolUnit::CRate);
}

double Amps(const ProtocolQuantity& quantity, double oneCAmps)
{
    return quantity.unit == ProtocolUnit::CRate ? quantity.value * oneCAmps : quantity.value;
}

ResolvedSourceKind SourceKind(ProtocolUnit unit)
{
    switch (unit) {
    case ProtocolUnit::Amps:
    case ProtocolUnit::CRate:
        return ResolvedSourceKind::Current;
    case ProtocolUnit::Watts:
        return ResolvedSourceKind::Power;
    case ProtocolUnit::Ohms:
        return ResolvedSourceKind::Resistance;
    case ProtocolUnit::Volts:
        return ResolvedSourceKind::Voltage;
    }
    return ResolvedSourceKind::Current;
}

std::optional<ResolvedEnd> ResolveEnd(const ProtocolStep& step, double oneCAmps)
{
    if (!step.condition)
        return std::nullopt;
    switch (step.action) {
    case ProtocolAction::Discharge:
        return ResolvedEnd{ResolvedEndKind::VoltageFallsTo, step.condition->value};
    case ProtocolAction::Charge:
        return ResolvedEnd{ResolvedEndKind::VoltageRisesTo, step.condition->value};
    case ProtocolAction::Hold:
        // A hold's condition is a current, so a C-rate is brought to amps here; the voltage
        // conditions of Discharge and Charge are used as written.
        return ResolvedEnd{ResolvedEndKind::CurrentFallsTo, Amps(*step.condition, oneCAmps)};
    case ProtocolAction::Rest:
        break;
    }
    return std::nullopt;
}

ResolvedStep ResolveStep(const ProtocolStep& step, double oneCAmps)
{
    ResolvedStep resolved;
    if (step.source) {
        resolved.source = SourceKind(step.source->unit);
        const double magnitude = resolved.source == ResolvedSourceKind::Current ? Amps(*step.source, oneCAmps)
                                                                                 : step.source->value;
        const bool takesCharge = step.action == ProtocolAction::Charge;
        // Charge gives a negative value, so a 1C charge on a 2 A cell becomes -2 A. With no source
        // (Rest) the value stays 0 and the source stays Current.
        resolved.value = takesCharge ? -magnitude : magnitude;
    }
    resolved.end = ResolveEnd(step, oneCAmps);
    resolved.periodSeconds = step.periodSeconds;
    resolved.durationWritten = step.durationSeconds.has_value();
    // ProtocolDefaultBound reads source and value, so both must be set above before this line.
    resolved.durationSeconds = step.durationSeconds ? *step.durationSeconds : ProtocolDefaultBound(resolved, oneCAmps);
    return resolved;
}

std::string StepName(const ProtocolStep& step)
{
    return "line " + std::to_string(step.line) + " (\"" + step.text + "\")";
}

} // namespace

double ProtocolDefaultBound(const ResolvedStep& step, double oneCAmps)
{
    if (step.source != ResolvedSourceKind::Current)
        return kLongestUnknownCurrentSeconds;
    const double amps = std::fabs(step.value);
    // A zero current (Rest) or a NaN value fails this test and gets one hour.
    if (!(amps > 0.0))
        return kHourSeconds;
    // Twice the hours needed to move 1C's charge at this current, with one hour as a floor: on a 2
    // A cell, 2 A gives 7200 s, 0.1 A gives 144000 s, and 8 A gives 1800 s, raised to 3600 s.
    return std::max(kHourSeconds, 2.0 * oneCAmps * kHourSeconds / amps);
}

std::string ProtocolDefaultBoundText()
{
    return "A step that gives only until ends after a bound if its condition does not\n"
           "come: twice the time its current takes to move the charge of 1C for an hour\n"
           "(at least 1 hour) for a current, 24 hours for a hold, a power or a resistance.\n"
           "To let it run longer, give it a duration of its own: for DURATION or until\n"
           "CONDITION.";
}

bool ResolveProtocol(const Protocol& protocol, double oneCAmps, std::vector<ResolvedStep>* steps,
                     std::string* refusal)
{
    // An infinite, NaN, zero or negative 1C is unusable, but it refuses only steps that need 1C,
    // so a protocol in amps with written durations still resolves.
    const bool oneCUsable = std::isfinite(oneCAmps) && oneCAmps > 0.0;
    std::vector<ResolvedStep> resolved;
    resolved.reserve(protocol.steps.size());
    for (const ProtocolStep& step : protocol.steps) {
        if (!oneCUsable && UsesCRate(step)) {
            *refusal = "The step at " + StepName(step) + " gives a C-rate, and a C-rate needs the cell's 1C current "
                "above 0 A (it is " + FormatG15(oneCAmps) + " A).";
            return false;
        }
        if (!oneCUsable && BoundNeedsOneC(step)) {
            *refusal = "The step at " + StepName(step) + " gives only until, and the longest it may last is worked "
                "out from the cell's 1C current, which must be above 0 A (it is " + FormatG15(oneCAmps) + " A).";
            return false;
        }
        resolved.push_back(ResolveStep(step, oneCAmps));
    }
    *steps = std::move(resolved);
    return true;
}

} // namespace battsim
