#pragma once

#include "BatteryModel.h"
#include "RunPlotPoints.h"

#include <string>
#include <vector>

namespace battsim::lab {

// What the curves plot shows across: the simulated time, the charge the
// cell has delivered since the run's start, or that charge as a share of
// the entry's charge (depth of discharge).
enum class CurveX { Hours, DeliveredAh, DepthOfDischarge };
// What it shows up: the terminal voltage, the cell's current, the power it
// delivers (V x I) or its state of charge (100 % less the depth of
// discharge, for a cell that starts full).
enum class CurveY { Voltage, Current, Power, StateOfCharge };

// The charge that depth of discharge and state of charge are shares of:
// the entry's CAPACITY when it has one, else its 1C current for an hour.
// Runs of several entries (a comparison) each take their own entry's:
// their common reference then only says so (perEntry).
struct ChargeReference
{
    double ah = 0.0;
    bool fromCapacity = false;
    bool perEntry = false;
};
ChargeReference ReferenceCharge(const CBatteryModel& model);
// The one reference of all `references` when they agree, else one that
// says each entry has its own.
ChargeReference CommonReference(const std::vector<ChargeReference>& references);

// One point of a run as the window holds it.
struct PlotSample
{
    double hours = 0.0;
    double volts = 0.0;
    double amps = 0.0;
    double deliveredAh = 0.0; // since the run's start, over every point
};

struct CurveAxes
{
    CurveX x = CurveX::Hours;
    CurveY y = CurveY::Voltage;
    ChargeReference reference;
};

// Where a run's point goes on a plot with `axes` (battsim::PlotPoint): the one mapping from
// (t, V, I, Ah) to the plotted (x, y), for the window and its exports. A
// share of a reference that is not above zero is not a number.
PlotPoint MapCurveSample(const PlotSample& sample, const CurveAxes& axes);

// The same for a run's points as the simulator gave them, read back in
// time order (the exports): the charge integrated over every point.
battsim::PlotMapping PlotMappingFor(const CurveAxes& axes);

// The axes' titles with their units; the shares say what they are shares
// of ("Depth of discharge, % of CAPACITY 2 Ah").
std::string AxisTitle(CurveX x, const ChargeReference& reference);
std::string AxisTitle(CurveY y, const ChargeReference& reference);
// The choices' names as the window lists them, in the enums' order.
std::string ChoiceName(CurveX x);
std::string ChoiceName(CurveY y);

} // namespace battsim::lab
