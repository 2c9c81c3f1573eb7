#pragma once

#include "LoadSequence.h"

#include <array>
#include <string>

namespace battsim {

// A load of several steps is one behavioural source whose current is made
// of four terms, each the voltage of a source of its own:
//
//   I = ramp*(amps + siemens*(v(aa) - volts) + watts/max(v(aa), floor))
//
// A current sets `amps`, a resistance `siemens` (1/R, held at 0 V), a held
// voltage `siemens` (1/kHoldOhms) and `volts`, a power `watts`; a rest sets
// none. The whole load ramps in over the run's first second, as every
// run's load does: `ramp` is a source of its own that rises from 0 to 1
// over that second, whose corners are breakpoints of the simulator (so that
// it takes a point at the ramp's end and the ramp's charge is exact). The
// expression stays this short however many steps there are.
struct LoadTerm
{
    const char* source; // the voltage source that carries the term
    double value = 0.0;
};

using LoadTerms = std::array<LoadTerm, 4>;

// The four terms of a step's source.
LoadTerms TermsOf(const StudyLoad& load);

// The load of a sequence whose steps the stepper (battsim-stepper) switches:
// the four sources at the first step's values and the load source over
// them, between node `aa` and ground. The stepper goes from one step to the
// next by altering the four sources while the simulation stands still, so
// that the cell's state carries over exactly.
std::string SteppedLoadCards(const LoadSequence& sequence, double floorVolts);

// The load of a sequence of steps that end on time only: each of the four
// sources that changes is piecewise linear, its value going from one
// step's to the next over a short edge centred on the step's end (a
// millisecond, or an eighth of the shortest step), whose corners are
// breakpoints of the simulator: no internal step goes across an edge, and
// the charge of each step is its whole duration's.
std::string TimedLoadCards(const LoadSequence& sequence, double floorVolts);

} // namespace battsim
