/*
 * Maps a run's sample (time, voltage, current and delivered charge) onto the x and y that the
 * curves plot shows, and titles those axes. Shares such as depth of discharge are taken of a
 * ChargeReference. ReferenceCharge builds one per entry, and CommonReference merges them across a
 * study's entries. PlotMappingFor wraps MapCurveSample with a running charge count for points read
 * back in time order.
 */
#include "CurveAxes.h"

#include "ChargeCounter.h"
#include "StudyPlan.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace battsim::lab {

namespace {

double ShareOf(double ah, const ChargeReference& reference)
{
    // The test is negated so that a NaN reference also yields NaN; 0.5 Ah of a 2 Ah reference
    // gives 25.
    if (!(reference.ah > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    return 100.0 * ah / reference.ah;
}

std::string ReferenceText(const ChargeReference& reference)
{
    if (reference.perEntry)
        return "% of each entry's CAPACITY (else 1C for 1 h)";
    char figure[40];
    std::snprintf(figure, sizeof figure, "%.4g Ah", reference.ah);
    return reference.fromCapacity ? std::string("% of CAPACITY ") + figure : std::string("% of 1C for 1 h, ") + figure;
}

} // namespace

ChargeReference ReferenceCharge(const CBatteryModel& model)
{
    // OneCAmps is CAPACITY per hour when the entry has one: an hour of it
    // is the capacity itself.
    const bool capacity = model.m_extras.capacityAh && *model.m_extras.capacityAh > 0.0;
    // The 1C current times one hour gives the charge in Ah; fromCapacity records whether the entry
    // has a positive CAPACITY.
    return {OneCAmps(model) * 1.0, capacity};
}

ChargeReference CommonReference(const std::vector<ChargeReference>& references)
{
    if (references.empty())
        return {};
    // The comparison is exact: any difference in charge or source gives ah 0 with perEntry set. An
    // empty list gives the default, whose ah of 0 makes every share NaN.
    for (const ChargeReference& reference : references) {
        if (reference.ah != references.front().ah || reference.fromCapacity != references.front().fromCapacity)
            return {0.0, false, true};
    }
    return references.front();
}

battsim::PlotMapping PlotMappingFor(const CurveAxes& axes)
{
    // The lambda owns a copy of the axes and its own charge counter, and is mutable so that the
    // count grows call by call. One mapping must therefore see one run's points in time order, and
    // each run needs a fresh one.
    return [axes, charge = CChargeCounter()](const battsim::CurveSample& point) mutable {
        const double delivered = charge.Add(point.seconds, point.amps);
        return MapCurveSample({point.seconds / 3600.0, point.volts, point.amps, delivered}, axes);
    };
}

PlotPoint MapCurveSample(const PlotSample& sample, const CurveAxes& axes)
{
    PlotPoint point;
    switch (axes.x) {
    case CurveX::Hours:
        point.x = sample.hours;
        break;
    case CurveX::DeliveredAh:
        point.x = sample.deliveredAh;
        break;
    case CurveX::DepthOfDischarge:
        point.x = ShareOf(sample.deliveredAh, axes.reference);
        break;
    }
    switch (axes.y) {
    case CurveY::Voltage:
        point.y = sample.volts;
        break;
    case CurveY::Current:
        point.y = sample.amps;
        break;
    case CurveY::Power:
        point.y = sample.volts * sample.amps;
        break;
    case CurveY::StateOfCharge:
        // State of charge assumes a full start: 25 % discharged plots as 75.
        point.y = 100.0 - ShareOf(sample.deliveredAh, axes.reference);
        break;
    }
    return point;
}

std::string AxisTitle(CurveX x, const ChargeReference& reference)
{
    switch (x) {
    case CurveX::Hours:
        return "Time, h";
    case CurveX::DeliveredAh:
        return "Delivered charge, Ah";
    case CurveX::DepthOfDischarge:
        return "Depth of discharge, " + ReferenceText(reference);
    }
    // Reached only for a value outside the enum's members.
    return {};
}

std::string AxisTitle(CurveY y, const ChargeReference& reference)
{
    switch (y) {
    case CurveY::Voltage:
        return "Voltage, V";
    case CurveY::Current:
        return "Current, A";
    case CurveY::Power:
        return "Power, W";
    case CurveY::StateOfCharge:
        return "State of charge, " + ReferenceText(reference);
    }
    return {};
}

std::string ChoiceName(CurveX x)
{
    switch (x) {
    case CurveX::Hours:
        return "Time (h)";
    case CurveX::DeliveredAh:
        return "Delivered charge (Ah)";
    case CurveX::DepthOfDischarge:
        return "Depth of discharge (%)";
    }
    return {};
}

std::string ChoiceName(CurveY y)
{
    switch (y) {
    case CurveY::Voltage:
        return "Voltage (V)";
    case CurveY::Current:
        return "Current (A)";
    case CurveY::Power:
        return "Power (W)";
    case CurveY::StateOfCharge:
        return "State of charge (%)";
    }
    return {};
}

} // namespace battsim::lab
