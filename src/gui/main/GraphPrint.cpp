/*
 * Prints a graph on a chosen printer. AskForPrinter gets the printer, ComputePrintLayout sizes the
 * picture from the printable width, and the graph widget is resized to the capture size while
 * WithPrintColors wraps the taking of its picture. Afterwards the widget gets its own geometry
 * back.
 */
#include "GraphPrint.h"

#include "CCWGraph.h"
#include "PrintLayout.h"

#include <QPainter>
#include <QPicture>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScreen>

#include <memory>

namespace {

bool AskForPrinter(QWidget* parent, QPrinter& printer, const PrinterChooser& chooser)
{
    // A given chooser replaces the dialog entirely, and its answer is the result.
    if (chooser)
        return chooser(printer);
    QPrintDialog dialog(&printer, parent);
    QAbstractPrintDialog::PrintDialogOptions options = QAbstractPrintDialog::PrintShowPageSize;
    // Without any printer, printing to a file is the only way to print.
    if (QPrinterInfo::availablePrinters().isEmpty())
        options |= QAbstractPrintDialog::PrintToFile;
    dialog.setOptions(options);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace

void WithPrintColors(CCWGraph& graph, const std::function<void()>& work)
{
    // The four settings are saved before and restored after `work`, so print colours last only
    // while `work` runs.
    const int backColor = graph.BackColor();
    const int frameStyle = graph.GetProperty(CCWGraph::kFrameStyle);
    const int plotArea = graph.GetProperty(CCWGraph::kPlotAreaColor);
    const int frameColor = graph.GetProperty(CCWGraph::kFrameColor);
    graph.SetBackColor(0xFFFFFF);
    graph.SetProperty(CCWGraph::kFrameStyle, 0);
    graph.SetProperty(CCWGraph::kPlotAreaColor, 0xFFFFFF);
    graph.SetProperty(CCWGraph::kFrameColor, 0xFFFFFF);
    work();
    graph.SetBackColor(backColor);
    graph.SetProperty(CCWGraph::kFrameStyle, frameStyle);
    graph.SetProperty(CCWGraph::kPlotAreaColor, plotArea);
    graph.SetProperty(CCWGraph::kFrameColor, frameColor);
}

bool PrintGraph(QWidget* parent, CCWGraph& graph, const PrinterChooser& chooser)
{
    QPrinter printer(QPrinter::HighResolution);
    if (!AskForPrinter(parent, printer, chooser))
        return false;

    printer.setDocName(QStringLiteral("test run"));
    printer.setFullPage(false);
    QPainter painter;
    const bool started = painter.begin(&printer);

    // `parent` must be non-null, because its screen's DPI sets how many pixels the graph is drawn
    // at.
    const QScreen* screen = parent->screen();
    const int screenX = qRound(screen->logicalDotsPerInchX());
    const int screenY = qRound(screen->logicalDotsPerInchY());
    const QRect graphRect = graph.geometry();
    const int printableMm = static_cast<int>(printer.pageLayout().paintRect(QPageLayout::Millimeter).width());
    const PrintLayout layout =
        ComputePrintLayout(printableMm, graphRect, screenX, screenY, printer.logicalDpiX(), printer.logicalDpiY());

    // The graph is drawn at the size the page takes, out of sight.
    graph.setUpdatesEnabled(false);
    // Resizing to the screen-resolution capture size makes the picture span the printed width. The
    // old geometry is restored below whether or not anything was drawn.
    graph.setGeometry(QRect(QPoint(0, 0), layout.captureSize));
    std::shared_ptr<QPicture> picture;
    WithPrintColors(graph, [&graph, &picture] { picture = graph.GraphPicture(); });

    // Drawing is skipped when the painter did not start or no picture came back, but geometry and
    // updates are still restored.
    if (started && picture)
        CCWGraph::RenderPicture(painter, *picture, layout.printRect);
    graph.setGeometry(graphRect);
    graph.setUpdatesEnabled(true);
    graph.update();
    if (started)
        painter.end();
    return true;
}
