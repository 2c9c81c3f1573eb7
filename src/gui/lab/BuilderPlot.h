#pragma once

#include <QString>

class QCustomPlot;

namespace battsim::lab {

// A plot of the battery builder: voltage against the charge taken, its
// legend in a small font; `objectName` and `accessibleName` as given.
QCustomPlot* NewChargePlot(const QString& objectName, const QString& accessibleName);

// Fits the plot's axes to its curves with room above them for the legend
// (and, with `marginX`, a little on either side across), and redraws it.
void FitChargeAxes(QCustomPlot* plot, bool marginX);

} // namespace battsim::lab
