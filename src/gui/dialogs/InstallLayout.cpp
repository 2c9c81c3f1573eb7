/*
 * Finds the data folder, help file and sample catalogue of an installed program. It prefers paths
 * relative to the executable's folder and otherwise falls back to the folder set at build time.
 */
#include "InstallLayout.h"

#include <QDir>
#include <QFileInfo>

namespace battsim::install {

QString DataDir(const QString& appDir)
{
    // The relative part is a string-literal macro joined to "/" at compile time.
    const QString relative = QDir::cleanPath(appDir + QStringLiteral("/" BATTSIM_BIN_TO_DATA));
    if (QFileInfo(relative).isDir())
        return relative;
    return QStringLiteral(BATTSIM_INSTALLED_DATA_DIR);
}

QString HelpFile(const QString& appDir, const QString& name)
{
    const QString beside = appDir + QLatin1Char('/') + name;
    if (QFileInfo(beside).isFile())
        return beside;
    const QString installed = DataDir(appDir) + QLatin1Char('/') + name;
    // When the file exists in neither place, the path beside the executable is returned.
    return QFileInfo(installed).isFile() ? installed : beside;
}

QString SampleCatalogueDir(const QString& appDir)
{
    return DataDir(appDir) + QStringLiteral("/models");
}

} // namespace battsim::install
