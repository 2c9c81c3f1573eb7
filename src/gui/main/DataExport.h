#pragma once

#include "ResultReader.h"

#include <QString>

// File > Export data as CSV: writes the result on screen into `path` (see
// WriteResultCsv). Empty when it was written; otherwise the text that tells
// the user why not.
QString ExportResultData(const battsim::CResultSeries& series, const QString& path);
