#pragma once

#include "PlotFigure.h"

#include <QString>
#include <QStringList>

#include <vector>

class QCustomPlot;

// One plot written as figures: NAME.png, NAME.svg and NAME.pdf.
struct FigureJob
{
    QString name;
    QCustomPlot* plot = nullptr;
    CurveDetail detail;
    QString title;
};

// The names of the files a plot named `name` is written as.
QStringList FigureFileNames(const QString& name);

// Those of `names` that are already in `folder`.
QStringList ExistingFiles(const QString& folder, const QStringList& names);

// Writes each job's plot into `folder` (made when missing) as a PNG of
// `pngDpi` and an SVG and a PDF, each of `size`, put in place together (see
// CStudyFileSet); false with `error`, the folder then as it was.
bool WriteFigures(const QString& folder, const std::vector<FigureJob>& jobs, const FigureSize& size, double pngDpi,
                  QString* error);
