#pragma once

#include "FullResolutionCurves.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QCustomPlot;

// A figure's page: its width and height in millimetres and the size of its
// texts in points (0: the plot's own fonts).
struct FigureSize
{
    double widthMm = 160.0;
    double heightMm = 100.0;
    double fontPt = 10.0;
};

enum class FigureFormat { Png, Svg, Pdf };

// The format a file name's suffix asks for (.png, .svg, .pdf in any case).
std::optional<FigureFormat> FigureFormatOf(const QString& path);

// Device pixels per inch at which the curves of an SVG or PDF are drawn:
// a line holds at least one point per pixel of a fine printer.
inline constexpr double kVectorCurveDpi = 600.0;

struct FigureRequest
{
    FigureFormat format = FigureFormat::Png;
    FigureSize size;
    double pngDpi = 300.0; // pixels per inch of a PNG
    QString title;         // the SVG's and PDF's title
};

// The dots per inch at which a plot lays out its texts: the screen's, as
// Qt measures fonts with it. A figure is laid out at that resolution, so
// that its texts fit where they are measured to.
int LayoutDpi();

// The plot drawn as a figure of the request's size and format, without
// what it shows on screen only (see CScreenOnlyHidden), its curves at the
// resolution of the page (see CFullResolutionCurves; `detail` may be
// empty); the file's bytes, empty when it could not be drawn. The plot is
// as it was after.
QByteArray DrawFigure(QCustomPlot* plot, const FigureRequest& request, const CurveDetail& detail);

// The size of a figure the plot's own size in pixels makes on screen.
FigureSize ScreenFigureSize(int widthPixels, int heightPixels);
