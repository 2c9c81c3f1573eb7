#pragma once

#include "ProtocolExpansion.h"
#include "ProtocolTally.h"

#include <string>

namespace battsim {

// The tables a protocol's run writes: one line per expanded step, one per
// cycle that ran, and its curve, point by point, in battsim's own columns
// and in those of the Battery Data Format.
inline constexpr const char* kProtocolStepsHeader =
    "cycle,step,text,start_h,end_h,end,charge_Ah,energy_Wh,end_V,end_A";
inline constexpr const char* kProtocolCyclesHeader =
    "cycle,discharge_Ah,charge_Ah,discharge_Wh,charge_Wh,coulombic_eff,energy_eff,max_V,min_V";
inline constexpr const char* kProtocolCurvesHeader = "time_s,voltage_V,current_A,cycle,step";
inline constexpr const char* kProtocolBdfHeader =
    "Test Time / s,Voltage / V,Current / A,Cycle Count / 1,Step Count / 1";

// How a step ended, as steps.csv says it: "until" (its condition came),
// "duration", "skipped" (its condition held as it started), "failed: <why>"
// or "not run" (the run ended before it: a failure, a stop or the
// protocol's capacity end).
std::string ProtocolStepEndText(const ProtocolStepFigures& step);

// One line of steps.csv (no line end): the step's cycle and its number
// within the cycle (both from 0), its text as written, then its figures;
// a step not run has its text and end only, a figure that is not known
// (no point) is empty.
std::string ProtocolStepLine(const ExpandedStep& step, const std::string& text, const ProtocolStepFigures& figures);

// One line of cycles.csv (no line end); an efficiency is empty for a
// cycle that took no charge in.
std::string ProtocolCycleLine(const ProtocolCycleFigures& cycle);

// One line of curves.csv: the point, then its step's cycle and number
// within the cycle (from 0).
std::string ProtocolCurveLine(const CurveSample& point, const ExpandedStep& step);

// One line of curves.bdf.csv: the point with its current counted the
// Battery Data Format's way (negative while the cell delivers), the cycle
// counted from 1 and the step as the count of steps run so far, from 1
// (`stepIndex` the step's place in the run, from 0).
std::string ProtocolBdfLine(const CurveSample& point, const ExpandedStep& step, std::size_t stepIndex);

} // namespace battsim
