#pragma once

#include <qcustomplot.h>

#include <vector>

// The ticks of a logarithmic axis from `lower` to `upper` (both above 0):
// a labelled tick at every decade in the range (0.1, 1, 10, 100 ...) and
// a minor tick at each of 2 ... 9 times a decade. A range with fewer than
// three decades in it has 2 and 5 times its decades labelled too, and a
// narrower one every whole multiple, so that the axis never carries a
// single label; a range too narrow for any of those takes evenly spaced
// round figures.
struct LogAxisTicks
{
    std::vector<double> labelled;
    std::vector<double> minor;
};
LogAxisTicks DecadeTicks(double lower, double upper);

// A QCustomPlot ticker for a logarithmic axis that draws DecadeTicks.
class CDecadeTicker final : public QCPAxisTicker
{
public:
    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision, QVector<double>& ticks,
                  QVector<double>* subTicks, QVector<QString>* tickLabels) override;

protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override;
};

// Makes `axis` logarithmic with a CDecadeTicker.
void MakeDecadeAxis(QCPAxis* axis);
