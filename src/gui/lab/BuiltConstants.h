#pragma once

#include "BuildOrigin.h"
#include "GenericModel.h"

// What a tab of the battery builder has built: the generic model's
// constants, how they were found (the entry's description and the parameter
// file's comment lines) and the catalogue values proposed with them.
struct BuiltConstants
{
    battsim::GenericConstants constants;
    battsim::BuildOrigin origin;
    battsim::ProposedEntry proposal;
};
