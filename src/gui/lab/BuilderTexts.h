#pragma once

#include "GenericModel.h"

#include <QString>

#include <cstddef>

namespace battsim::lab {

// Constant `index` (in the order E0, K, A, B, R, Q) with its unit:
// "E0 = 1.28481 V".
QString ConstantLine(std::size_t index, double value);

// The six constants, one to a line.
QString ConstantsText(const GenericConstants& constants);

// A fitted constant and its standard error: "1.28481 V ± 0.00012 V".
QString FittedValueText(std::size_t index, double value, double standardError);

// A figure as the builder's fields show it: up to six significant digits.
QString FieldFigure(double value);

} // namespace battsim::lab
