/*
 * Draws measured CSV discharges over a QCustomPlot and takes them off again, through two buttons
 * it makes for the window to place. OnAdd gets a path, from m_fnChooseFile when set and else from
 * a file dialog, and hands it to Add. Add reads the file with ReadMeasuredCurve, turns its seconds
 * into hours, adds a dotted graph and keeps the series in m_series, which RemoveAll empties again
 * along with its graphs. Every change rescales the axes, replots and emits changed; OnAdd turns
 * Add's error or skipped-line warning into a message box.
 */
#include "CMeasuredOverlay.h"

#include "CDataExchange.h"
#include "MeasuredCurve.h"
#include "StudyDocument.h"

#include <qcustomplot.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Measured series are black (dark grey past the first), dotted with small
// discs: no run has those.
const QColor kMeasuredColours[] = {QColor(0, 0, 0), QColor(90, 90, 90), QColor(150, 150, 150)};

// Says which lines of the file at `path` the drawn curve leaves out.
QString SkippedLinesWarning(const QString& path, const battsim::MeasuredCurve& curve)
{
    // Only Add calls this, and only when lines were skipped: exactly one gives "1 line", and three
    // give "3 lines".
    const QString lines = curve.skippedLines == 1 ? QStringLiteral("1 line")
                                                  : QStringLiteral("%1 lines").arg(curve.skippedLines);
    return QStringLiteral("The curve of the measured data in %1 leaves out %2 that could not be read:\n%3")
        .arg(QDir::toNativeSeparators(path), lines, CDataExchange::TextForBytes(battsim::DescribeSkippedLines(curve)));
}

} // namespace

// The buttons are made without a parent, and the overlay is parented to the window so that it goes
// with it.
CMeasuredOverlay::CMeasuredOverlay(QCustomPlot* plot, QWidget* window)
    : QObject(window)
    , m_plot(plot)
    , m_window(window)
    , m_btnAdd(new QPushButton(QStringLiteral("Add &measured data...")))
    , m_btnRemove(new QPushButton(QStringLiteral("Remo&ve measured data")))
{
    m_btnAdd->setObjectName(QStringLiteral("addMeasured"));
    m_btnAdd->setToolTip(QStringLiteral("Draw a measured discharge from a CSV file (time, voltage, current) over the "
                                        "simulated curves."));
    m_btnRemove->setObjectName(QStringLiteral("removeMeasured"));
    // Nothing is drawn yet; Add enables this button and RemoveAll disables it again.
    m_btnRemove->setEnabled(false);
    connect(m_btnAdd, &QPushButton::clicked, this, &CMeasuredOverlay::OnAdd);
    connect(m_btnRemove, &QPushButton::clicked, this, &CMeasuredOverlay::RemoveAll);
}

bool CMeasuredOverlay::Add(const QString& path, QString* error, QString* warning)
{
    // Emptied first so that a caller who reuses the string never keeps a warning from an earlier
    // file.
    if (warning)
        warning->clear();
    // Checked before the file is read. `error` is written without a check for null, so a caller
    // must always pass one.
    if (m_series.size() >= battsim::kMostStudyMeasured) {
        *error = QStringLiteral("The study shows %1 measured data files already, the most it keeps.")
                     .arg(battsim::kMostStudyMeasured);
        return false;
    }
    battsim::MeasuredCurve curve;
    std::string why;
    if (!battsim::ReadMeasuredCurve(path.toStdString(), &curve, &why)) {
        *error = CDataExchange::TextForBytes(why);
        return false;
    }
    // The keys of the graph are hours of time, so a curve along charge alone has nothing to be
    // drawn against.
    if (!curve.hasTime) {
        *error = QStringLiteral("The file gives the discharged charge but not the time, and the curves of a results "
                                "window run along their time: it needs a time column to be drawn here.");
        return false;
    }
    if (warning && curve.skippedLines > 0)
        *warning = SkippedLinesWarning(path, curve);
    Series series;
    series.name = QStringLiteral("measured: %1").arg(QFileInfo(path).fileName());
    series.path = QFileInfo(path).absoluteFilePath();
    if (!curve.run.empty())
        series.name += QStringLiteral(" (run %1)").arg(CDataExchange::TextForBytes(curve.run));
    QVector<double> keys;
    QVector<double> values;
    // Seconds become hours for the keys: a point at 5400 s is drawn at 1.5 h. The QVectors repeat
    // hours and volts in the form setData takes.
    for (std::size_t i = 0; i < curve.points.Size(); ++i) {
        series.hours.push_back(curve.points.time[i] / 3600.0);
        series.volts.push_back(curve.points.voltage[i]);
        series.amps.push_back(curve.points.current[i]);
        keys.push_back(series.hours.back());
        values.push_back(series.volts.back());
    }
    series.graph = m_plot->addGraph();
    series.graph->setName(series.name);
    // The colours go round by the number of series already drawn: the first is black, the second
    // and third are greys, and a fourth is black again.
    const QColor colour = kMeasuredColours[m_series.size() % std::size(kMeasuredColours)];
    series.graph->setPen(QPen(colour, 1.2, Qt::DotLine));
    series.graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 3));
    // Thinned, the points are spread evenly in time: a disc on every one is
    // a thick line, so each few only.
    series.graph->setScatterSkip(static_cast<int>(keys.size() / 60));
    // The keys are passed as already sorted, so they are taken in the file's order of time.
    series.graph->setData(keys, values, true);
    m_series.push_back(std::move(series));
    m_btnRemove->setEnabled(true);
    m_plot->rescaleAxes();
    m_plot->replot();
    emit changed();
    return true;
}

void CMeasuredOverlay::RemoveAll()
{
    // Only the graphs this overlay added are removed; the simulated curves stay.
    for (const Series& series : m_series)
        m_plot->removeGraph(series.graph);
    m_series.clear();
    m_btnRemove->setEnabled(false);
    m_plot->rescaleAxes();
    m_plot->replot();
    emit changed();
    // The Remove button has just been disabled, so focus moves to Add.
    m_btnAdd->setFocus();
}

void CMeasuredOverlay::OnAdd()
{
    const QString title = QStringLiteral("Add measured data");
    const QString filter = QStringLiteral("CSV files (*.csv *.txt);;All files (*)");
    const QString path = m_fnChooseFile ? m_fnChooseFile(title, filter)
                                        : QFileDialog::getOpenFileName(m_window, title, QString(), filter);
    // An empty path is Cancel: nothing is read and no box is shown.
    if (path.isEmpty())
        return;
    QString error;
    QString warning;
    // The warning is shown only when the file was drawn; a failure shows the error alone.
    if (!Add(path, &error, &warning))
        QMessageBox::warning(m_window, m_window->windowTitle(),
                             QStringLiteral("The measured data in %1 could not be read. %2")
                                 .arg(QDir::toNativeSeparators(path), error));
    else if (!warning.isEmpty())
        QMessageBox::warning(m_window, m_window->windowTitle(), warning);
}
