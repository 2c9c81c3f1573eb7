/*
 * Draws a QCustomPlot as the bytes of a PNG, SVG or PDF figure. DrawFigure lays the plot out in
 * pixels at LayoutDpi for the requested millimetres. In one scope it hides screen-only layerables,
 * resizes the fonts when asked, and swaps in full-resolution curves, then runs one drawer. The
 * guards restore the plot as the scope ends, and a queued replot lays it out at its window size
 * again. Each drawer writes into a QBuffer and returns empty bytes when its painter, writer or
 * image save fails.
 */
#include "PlotFigure.h"

#include "FigureFonts.h"
#include "ScreenOnly.h"

#include <qcustomplot.h>

#include <QBuffer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPdfWriter>
#include <QScreen>
#include <QSvgGenerator>

#include <cmath>
#include <memory>

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kInchesPerMetre = 1000.0 / kMmPerInch;

// Rounded and never below 1: 160 mm at 96 dpi is 160 / 25.4 × 96 = 604.7, so 605.
int Pixels(double millimetres, double dpi)
{
    return std::max(1, static_cast<int>(std::lround(millimetres / kMmPerInch * dpi)));
}

QByteArray DrawPng(QCustomPlot* plot, const FigureRequest& request, int width, int height)
{
    const int layoutDpi = LayoutDpi();
    // The image's pixels come from pngDpi: 160 mm at 300 dpi is 1890 pixels across.
    QImage image(Pixels(request.size.widthMm, request.pngDpi), Pixels(request.size.heightMm, request.pngDpi),
                 QImage::Format_ARGB32);
    // Drawn at the layout's resolution, so that the texts are the size they
    // were measured at, and scaled up to the image's pixels.
    image.setDotsPerMeterX(static_cast<int>(std::lround(layoutDpi * kInchesPerMetre)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(layoutDpi * kInchesPerMetre)));
    image.fill(Qt::white);
    QCPPainter painter;
    if (!painter.begin(&image))
        return {};
    painter.setRenderHint(QPainter::Antialiasing);
    // The plot is laid out `width` pixels across and scaled to the image: 605 to 1890 is a factor
    // of about 3.12.
    painter.scale(static_cast<double>(image.width()) / width, static_cast<double>(image.height()) / height);
    plot->toPainter(&painter, width, height);
    painter.end();
    // Once the image is drawn, it carries the PNG's own resolution, so its pixels read as the
    // requested millimetres.
    image.setDotsPerMeterX(static_cast<int>(std::lround(request.pngDpi * kInchesPerMetre)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(request.pngDpi * kInchesPerMetre)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "PNG") ? bytes : QByteArray();
}

QByteArray DrawSvg(QCustomPlot* plot, const FigureRequest& request, int width, int height)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setResolution(LayoutDpi());
    generator.setSize(QSize(width, height));
    // The view box is in layout pixels, so the SVG's units are the ones the plot was laid out in.
    generator.setViewBox(QRect(0, 0, width, height));
    generator.setTitle(request.title);
    QCPPainter painter;
    if (!painter.begin(&generator))
        return {};
    painter.setMode(QCPPainter::pmVectorized);
    plot->toPainter(&painter, width, height);
    return painter.end() ? bytes : QByteArray();
}

QByteArray DrawPdf(QCustomPlot* plot, const FigureRequest& request, int width, int height)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(LayoutDpi());
        writer.setCreator(QStringLiteral("battsim"));
        writer.setTitle(request.title);
        const QPageSize page(QSizeF(request.size.widthMm, request.size.heightMm), QPageSize::Millimeter, QString(),
                             QPageSize::ExactMatch);
        // With no margins, the page is exactly the figure's size.
        if (!writer.setPageLayout(QPageLayout(page, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                                              QPageLayout::Millimeter)))
            return {};
        QCPPainter painter;
        if (!painter.begin(&writer))
            return {};
        painter.setMode(QCPPainter::pmVectorized);
        // The layout's pixels spread over the whole page.
        painter.setViewport(0, 0, writer.width(), writer.height());
        painter.setWindow(0, 0, width, height);
        plot->toPainter(&painter, width, height);
        if (!painter.end())
            return {};
    }
    return bytes;
}

} // namespace

std::optional<FigureFormat> FigureFormatOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return FigureFormat::Png;
    if (suffix == QLatin1String("svg"))
        return FigureFormat::Svg;
    if (suffix == QLatin1String("pdf"))
        return FigureFormat::Pdf;
    return std::nullopt;
}

int LayoutDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, 96 dpi is used.
    return screen ? std::max(1, static_cast<int>(std::lround(screen->logicalDotsPerInchY()))) : 96;
}

FigureSize ScreenFigureSize(int widthPixels, int heightPixels)
{
    const double dpi = LayoutDpi();
    // A font size of 0 keeps the plot's own fonts: 800 pixels at 96 dpi give 211.7 mm.
    return {widthPixels / dpi * kMmPerInch, heightPixels / dpi * kMmPerInch, 0.0};
}

QByteArray DrawFigure(QCustomPlot* plot, const FigureRequest& request, const CurveDetail& detail)
{
    const int dpi = LayoutDpi();
    const int width = Pixels(request.size.widthMm, dpi);
    const int height = Pixels(request.size.heightMm, dpi);
    // Curves get one point per device pixel: the PNG's own, or 600 dpi for vectors, where 160 mm
    // gives 3780.
    const double deviceDpi = request.format == FigureFormat::Png ? request.pngDpi : kVectorCurveDpi;
    const auto pagePixels = static_cast<std::size_t>(Pixels(request.size.widthMm, deviceDpi));
    QByteArray bytes;
    {
        // The guards go in reverse order: the curves come back first, then the fonts, then the
        // screen-only layerables.
        const CScreenOnlyHidden hidden(plot);
        std::unique_ptr<CFigureFonts> fonts;
        if (request.size.fontPt > 0.0)
            fonts = std::make_unique<CFigureFonts>(plot, request.size.fontPt);
        const CFullResolutionCurves curves(plot, pagePixels, detail);
        switch (request.format) {
        case FigureFormat::Png:
            bytes = DrawPng(plot, request, width, height);
            break;
        case FigureFormat::Svg:
            bytes = DrawSvg(plot, request, width, height);
            break;
        case FigureFormat::Pdf:
            bytes = DrawPdf(plot, request, width, height);
            break;
        }
    }
    // The window's plot as it was, laid out at its own size again.
    plot->replot(QCustomPlot::rpQueuedReplot);
    return bytes;
}
