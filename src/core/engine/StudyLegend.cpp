/*
 * Gives the one legend label for runs ended at the duration.
 */
#include "StudyLegend.h"

namespace battsim {

std::string DurationBoundLabel(const std::string& quantity)
{
    return quantity + ", ended at the duration: at least";
}

} // namespace battsim
