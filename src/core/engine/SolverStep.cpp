/*
 * Caps the transient's step at the output period, at most kLargestInternalStepSeconds.
 */
#include "SolverStep.h"

#include <algorithm>

namespace battsim {

double InternalStepLimit(double outputStepSeconds)
{
    return std::min(outputStepSeconds, kLargestInternalStepSeconds);
}

} // namespace battsim
