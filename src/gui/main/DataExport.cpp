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
        // A long run that did not complete is drawn from a reduced copy; its
        // full data were never kept in the output file.
        return QStringLiteral("This run did not complete, and only a reduced copy of its data was kept for the "
                              "graph: there is no full table to export.");
    case battsim::CsvExport::SourceChanged:
        return QStringLiteral("The run's data file has changed since it was plotted; plot it again to export it.");
    case battsim::CsvExport::WriteFailed:
        break;
    }
    return QStringLiteral("The data could not be written: %1").arg(CDataExchange::TextForBytes(error));
}
