/*
 * Creates and scales the voltage-against-charge plots that the battery builder's tabs draw into.
 */
#include "BuilderPlot.h"

#include <qcustomplot.h>

namespace battsim::lab {

QCustomPlot* NewChargePlot(const QString& objectName, const QString& accessibleName)
{
    auto* plot = new QCustomPlot;
    plot->setObjectName(objectName);
    plot->setAccessibleName(accessibleName);
    plot->setMinimumSize(320, 240);
    plot->xAxis->setLabel(QStringLiteral("Charge taken (Ah)"));
    plot->yAxis->setLabel(QStringLiteral("Voltage (V)"));
    plot->legend->setFont(QFont(plot->font().family(), 8));
    return plot;
}

void FitChargeAxes(QCustomPlot* plot, bool marginX)
{
    plot->rescaleAxes();
    const QCPRange volts = plot->yAxis->range();
    // Adds 5 % of the voltage span below and 10 % above: a range of 3.0 to 4.2 V becomes 2.94 to
    // 4.32 V.
    plot->yAxis->setRange(volts.lower - 0.05 * volts.size(), volts.upper + 0.1 * volts.size());
    if (marginX) {
        const double most = plot->xAxis->range().upper;
        // Pads 3 % of the largest charge on each side, so a range of 0 to 2 Ah becomes -0.06 to
        // 2.06.
        plot->xAxis->setRange(-0.03 * most, most * 1.03);
    }
    plot->replot();
}

} // namespace battsim::lab
