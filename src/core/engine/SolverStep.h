#pragma once

namespace battsim {

// The largest internal step the simulator takes in a study run, in seconds.
// Up to this the runtime to the cut-off of every sample model, under each
// load from 0.5C to 2C, stays within 0.02 % of a run at 1 s steps; at 30 s
// it is 0.17 % off at 2C, at 60 s 0.84 % (bench/README.md, "Solver step").
inline constexpr double kLargestInternalStepSeconds = 10.0;

// The simulator's largest internal step (the transient's TMAX) for a run
// whose points are to be `outputStepSeconds` apart: the output period
// itself, but never more than kLargestInternalStepSeconds. The simulator
// writes its own time points (no interpolation: ngspice 39 writes at most
// one interpolated point per internal step, so with TMAX above the output
// period its time column runs slow), so a run's points are at most the
// output period apart, closer where the simulator needs smaller steps.
double InternalStepLimit(double outputStepSeconds);

} // namespace battsim
