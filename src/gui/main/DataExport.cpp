#include "DataExport.h"

#include "CDataExchange.h"
#include "ResultCsv.h"

#include <string>

QString ExportResultData(const battsim::CResultSeries& series, const QString& path)
{
    std::string error;
    switch (battsim::WriteResultCsv(series, path.toLocal8Bit().toStdString(), &error)) {
    case battsim::CsvExport::Written:
        return QString();
    case battsim::CsvExport::NoFullData:
        // A long run that did not complete, and a long Real time demo, are
        // drawn from a reduced copy; no file holds their full data.
        return QStringLiteral("Only a reduced copy of this run's data was kept for the graph (a long run that did "
                              "not complete, or a long Real time demo): there is no full table to export. Run the "
                              "analysis with Simulate to export all of its points.");
    case battsim::CsvExport::SourceChanged:
        return QStringLiteral("The run's data file has changed since it was plotted; plot it again to export it.");
    case battsim::CsvExport::WriteFailed:
        break;
    }
    return QStringLiteral("The data could not be written: %1").arg(CDataExchange::TextForBytes(error));
}
