#pragma once

#include <QString>

// Where an installed battsim keeps its data: <prefix>/share/battsim beside
// <prefix>/bin, holding the help file and the sample catalogue that users
// copy (models/). Found from the executable's folder, so that an installed
// tree works wherever it was moved, else at the prefix it was built for.
namespace battsim::install {

// The data folder for an executable in `appDir`: the one relative to it when
// it exists, else the configured one (which may not exist, e.g. in a build
// tree that was never installed).
QString DataDir(const QString& appDir);

// The help file `name`: beside the executable when it is there (a build
// tree), else in the data folder when it is there; else the path beside the
// executable, which then does not exist.
QString HelpFile(const QString& appDir, const QString& name);

// The sample catalogue's folder (models.md and its model files).
QString SampleCatalogueDir(const QString& appDir);

} // namespace battsim::install
