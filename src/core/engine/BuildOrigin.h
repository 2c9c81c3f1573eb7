#pragma once

#include "GenericModel.h"
#include "GenericModelFit.h"

#include <string>
#include <vector>

namespace battsim {

// How a built model came to be, in the two places it is kept: one line for
// the catalogue entry's description and the comment lines of its parameter
// file.
struct BuildOrigin
{
    std::string description;
    std::vector<std::string> lines;
};

// A model from three datasheet points, with how far its curve passes from
// each of them.
BuildOrigin DatasheetOrigin(const DatasheetPoints& points, const GenericConstants& constants);

// How the model's curve passes the three datasheet points, in words: the
// closed form meets Vfull and Vnom and passes a few mV above or below Vexp
// ("The curve meets Vfull and Vnom and passes 2.74 mV above Vexp.").
std::string DescribeMisses(const DatasheetMisses& misses);

// A model fitted to measured curves: the curves, their currents and rms
// errors, the constants' standard errors and which were given.
BuildOrigin FitOrigin(const FitRequest& request, const FitResult& result);

// The highest voltage proposed for a model: its no-load voltage when full
// (above which a charge cannot drive it), rounded up to 0.05 V.
double ProposedEmax(const GenericConstants& constants);

// The cut-off proposed for datasheet points: 85 % of Vnom, to 0.01 V.
double ProposedEmin(const DatasheetPoints& points);

} // namespace battsim
