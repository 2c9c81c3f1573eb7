#pragma once

#include "GenericModel.h"

#include <string>
#include <string_view>
#include <vector>

namespace battsim {

// The SPICE text of a cell built on the generic model: the circuit file
// (the `battery` sub-circuit, the same for every built cell) and the
// parameter file (the cell's constants and self-discharge, how they were
// found, and the `sw1` switch). The parameter file is included after the circuit file, as the
// catalogue's two files of every model are.

// The circuit file, its first comment naming it `fileName`.
std::string GenericCircuitText(std::string_view fileName);

// The parameter file: `origin` lines (how the constants were found: the
// datasheet points or the fitted curves) go into its comments as they are,
// each after "* ". The constants, and the self-discharge rate as SDRATE
// (see kSelfDischargeMonth), are written so that they read back to the
// same doubles.
std::string GenericParameterText(std::string_view fileName, const GenericConstants& constants, double selfDischarge,
                                 const std::vector<std::string>& origin);

} // namespace battsim
