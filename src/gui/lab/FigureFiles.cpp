/*
 * Names, finds and writes the figure files of plots, each plot as a PNG, an SVG and a PDF. One
 * table, kFormats, gives both the suffixes FigureFileNames lists and the formats WriteFigures
 * draws, so the names checked before an export are the ones then written. WriteFigures adds every
 * file of every job to one CStudyFileSet and commits it only after all were drawn and added; the
 * first failure returns false with its text and reaches no commit.
 */
#include "FigureFiles.h"

#include "CDataExchange.h"
#include "StudyFileSet.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct Written
{
    const char* suffix;
    FigureFormat format;
};
// The order here is the order of the names and of the drawing: png, svg, pdf.
constexpr Written kFormats[] = {{"png", FigureFormat::Png}, {"svg", FigureFormat::Svg}, {"pdf", FigureFormat::Pdf}};

} // namespace

QStringList FigureFileNames(const QString& name)
{
    QStringList names;
    for (const Written& format : kFormats)
        names << name + QLatin1Char('.') + QLatin1String(format.suffix);
    return names;
}

QStringList ExistingFiles(const QString& folder, const QStringList& names)
{
    QStringList there;
    for (const QString& name : names) {
        // A link counts: what it names would be replaced by the file.
        const QFileInfo info(QDir(folder).filePath(name));
        // exists() follows a link, so a link to nothing is caught only by isSymLink().
        if (info.exists() || info.isSymLink())
            there << name;
    }
    return there;
}

bool WriteFigures(const QString& folder, const std::vector<FigureJob>& jobs, const FigureSize& size, double pngDpi,
                  QString* error)
{
    std::string why;
    battsim::CStudyFileSet files;
    if (!files.Open(folder.toStdString(), battsim::CStudyFileSet::Folder::MadeWhenMissing, &why)) {
        *error = CDataExchange::TextForBytes(why);
        return false;
    }
    for (const FigureJob& job : jobs) {
        for (const Written& format : kFormats) {
            const QString name = job.name + QLatin1Char('.') + QLatin1String(format.suffix);
            const QByteArray bytes = DrawFigure(job.plot, {format.format, size, pngDpi, job.title}, job.detail);
            if (bytes.isEmpty()) {
                *error = QStringLiteral("%1 could not be drawn.").arg(name);
                return false;
            }
            if (!files.AddWhole(name.toStdString(), std::string_view(bytes.constData(), bytes.size()), &why)) {
                *error = CDataExchange::TextForBytes(why);
                return false;
            }
        }
    }
    if (!files.Commit(&why)) {
        *error = CDataExchange::TextForBytes(why);
        return false;
    }
    return true;
}
