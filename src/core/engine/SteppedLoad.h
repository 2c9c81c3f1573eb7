#pragma once

#include "LoadSequence.h"

#include <array>
#include <string>

namespace battsim {

// A load whose steps end on a condition is one behavioural source whose
// current is made of four terms, each the voltage of a source of its own:
//
//   I = ramp*(amps + siemens*(v(aa) - volts) + watts/max(v(aa), floor))
//
// A current sets `amps`, a resistance `siemens` (1/R, held at 0 V), a held
// voltage `siemens` (1/kHoldOhms) and `volts`, a power `watts`; a rest sets
// none. The stepper (battsim-stepper) goes from one step to the next by
// altering the four sources while the simulation stands still, so that the
// cell's state carries over exactly. The whole load ramps in over the run's
// first second, as every run's load does: `ramp` is a source of its own
// that rises from 0 to 1 over that second.
struct LoadTerm
{
    const char* source; // the voltage source that carries the term
    double value = 0.0;
};

using LoadTerms = std::array<LoadTerm, 4>;

// The four terms of a step's source.
LoadTerms TermsOf(const StudyLoad& load);

// The netlist cards of the sequence's load between node `aa` and ground:
// the four sources at the first step's values and the load source over them.
std::string SteppedLoadCards(const LoadSequence& sequence, double floorVolts);

} // namespace battsim
