/*
 * Writes and reads back the measured data files a study file lists: a path is made relative to the
 * study folder when the file lies inside it, and resolved from that folder again when the study
 * opens.
 */
#include "StudyMeasuredFiles.h"

#include "CMeasuredOverlay.h"
#include "PathText.h"

#include <QDir>
#include <QFileInfo>

namespace battsim::lab {

std::vector<std::string> MeasuredStudyPaths(const CMeasuredOverlay& overlay, const QString& folder)
{
    const QDir base(QFileInfo(folder).absoluteFilePath());
    std::vector<std::string> paths;
    for (const CMeasuredOverlay::Series& series : overlay.AllSeries()) {
        const QString relative = base.relativeFilePath(series.path);
        // Outside the folder the relative path climbs out with ".."; such files keep their
        // absolute path.
        const bool inside = !QDir::isAbsolutePath(relative) && relative != QLatin1String("..")
            && !relative.startsWith(QLatin1String("../"));
        paths.push_back((inside ? relative : series.path).toStdString());
    }
    return paths;
}

QString AddMeasuredStudyFiles(CMeasuredOverlay& overlay, const std::vector<std::string>& paths,
                              const std::string& folder)
{
    QStringList unread;
    for (const std::string& listed : paths) {
        const QString path = QString::fromStdString(ResolvedPath(listed, folder));
        QString error;
        // A file that fails is only noted, and the rest are still added.
        if (!overlay.Add(path, &error))
            unread << QStringLiteral("The measured data in %1 could not be read. %2")
                          .arg(QDir::toNativeSeparators(path), error);
    }
    return unread.join(QLatin1Char(' '));
}

} // namespace battsim::lab
