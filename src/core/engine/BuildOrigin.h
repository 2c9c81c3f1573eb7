#pragma once

#include "GenericModel.h"
#include "GenericModelFit.h"

#include <optional>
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

// The values proposed for a built model, each of which the user may
// change: EMIN, EMAX, IRAT and CAPACITY (none: 1C is then IRAT) of its
// catalogue entry, and the self-discharge its parameter file holds.
struct ProposedEntry
{
    double emin = 0.0;
    double emax = 0.0;
    double irat = 0.0;
    std::optional<double> capacityAh;
    double selfDischarge = kSampleSelfDischarge;
};

// For datasheet points: 85 % of Vnom, the no-load voltage when full rounded
// up to 0.05 V, the current of the datasheet curve, no CAPACITY, the
// sample's self-discharge (kSampleSelfDischarge).
ProposedEntry ProposedDatasheetEntry(const DatasheetPoints& points, const GenericConstants& constants);

// The values a chemistry's published cell comes with, and the chemistry's
// typical self-discharge.
ProposedEntry ProposedChemistryEntry(const ChemistryPreset& chemistry);

// For a fit: the chemistry's values when the fit started from one; else the
// lowest voltage measured to 0.01 V, the fitted no-load voltage when full rounded up
// to 0.05 V, Q per hour to 3 significant digits, no CAPACITY, the sample's
// self-discharge.
ProposedEntry ProposedFitEntry(const FitRequest& request, const FitResult& result, const ChemistryPreset* chemistry);

} // namespace battsim
