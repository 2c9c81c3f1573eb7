/*
 * Writes the graph's picture to PNG, SVG or PDF files and supplies each format's dialog texts and
 * suffix. WriteGraphFile takes the picture inside WithPrintColors and passes it to one of three
 * writers, each scaling it into its target through CCWGraph::RenderPicture. ChooseExportPath gets
 * a path from the chooser or a save dialog and ensures it ends in the suffix.
 */
#include "GraphExport.h"

#include "CCWGraph.h"
#include "GraphPrint.h"

#include <QFileDialog>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QSvgGenerator>

namespace {

bool WritePng(const QPicture& picture, const QString& path)
{
    // Twice the picture's size in each direction, so a 400×300 picture gives an 800×600 image; the
    // white fill covers what the picture leaves bare.
    QImage image(picture.boundingRect().size() * 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    CCWGraph::RenderPicture(painter, picture, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.end();
    return image.save(path, "PNG");
}

bool WriteSvg(const QPicture& picture, const QString& path, const QString& title)
{
    const QSize size = picture.boundingRect().size();
    QSvgGenerator generator;
    generator.setFileName(path);
    generator.setSize(size);
    // The view box matches the size, so one picture unit is one SVG unit.
    generator.setViewBox(QRect(QPoint(0, 0), size));
    generator.setTitle(title);
    QPainter painter;
    if (!painter.begin(&generator))
        return false;
    CCWGraph::RenderPicture(painter, picture, QRectF(QPointF(0, 0), QSizeF(size)));
    return painter.end();
}

bool WritePdf(const QPicture& picture, const QString& path, const QString& title)
{
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(path);
    // The page is exactly the picture's size in points with no margins; the drawing rectangle then
    // uses the printer's device width and height.
    pdf.setPageLayout(QPageLayout(QPageSize(QSizeF(picture.boundingRect().size()), QPageSize::Point),
                                  QPageLayout::Portrait, QMarginsF()));
    pdf.setDocName(title);
    QPainter painter;
    if (!painter.begin(&pdf))
        return false;
    CCWGraph::RenderPicture(painter, picture, QRectF(QPointF(0, 0), QSizeF(pdf.width(), pdf.height())));
    return painter.end();
}

} // namespace

const GraphFileType& FileTypeOf(GraphFormat format)
{
    static constexpr GraphFileType kPng{"Export graph as PNG", "PNG image (*.png)", ".png"};
    static constexpr GraphFileType kSvg{"Export graph as SVG", "SVG drawing (*.svg)", ".svg"};
    static constexpr GraphFileType kPdf{"Export graph as PDF", "PDF document (*.pdf)", ".pdf"};
    switch (format) {
    case GraphFormat::Svg:
        return kSvg;
    case GraphFormat::Pdf:
        return kPdf;
    case GraphFormat::Png:
        break;
    }
    // Png, and any value no case names, gets the PNG texts.
    return kPng;
}

bool WriteGraphFile(CCWGraph& graph, GraphFormat format, const QString& path)
{
    // Stays false when the writer fails or the format matches no case.
    bool ok = false;
    WithPrintColors(graph, [&] {
        const std::shared_ptr<QPicture> picture = graph.GraphPicture();
        switch (format) {
        case GraphFormat::Png:
            ok = WritePng(*picture, path);
            break;
        case GraphFormat::Svg:
            ok = WriteSvg(*picture, path, graph.Caption());
            break;
        case GraphFormat::Pdf:
            ok = WritePdf(*picture, path, graph.Caption());
            break;
        }
    });
    return ok;
}

QString ChooseExportPath(QWidget* parent, const SaveFileChooser& chooser, const QString& title, const QString& filter,
                         const QString& suffix)
{
    QString path;
    if (chooser) {
        path = chooser(title, filter);
    } else {
        // The dialog adds the suffix itself, so that it asks before
        // replacing the file of that full name.
        QFileDialog dialog(parent, title, QString(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // mid(1) drops the leading dot: ".png" becomes "png".
        dialog.setDefaultSuffix(suffix.mid(1));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        path = dialog.selectedFiles().front();
    }
    // Case-insensitive, so "graph.PNG" stays as it is and "graph" becomes "graph.png"; an empty
    // path stays empty.
    if (!path.isEmpty() && !path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    return path;
}
