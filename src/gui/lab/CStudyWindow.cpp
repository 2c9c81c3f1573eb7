/*
 * A top-level window that runs or shows a study: the curves view and a derived plot side by side,
 * a summary table with one row per run, a progress bar per run, a status line and the buttons.
 * StartStudy makes a CStudyRunner keeping its points on disk and connects its signals to the On…
 * slots; OpenFinished feeds a saved study through the same OnRunPoints and OnRunFinished instead
 * of running anything. m_reports holds each run's report once it ends and is what the table, the
 * derived plot, the exports and the close check read; m_standings, m_started and m_shares feed the
 * time-left status. Closing asks first unless CloseAgreed was called, then stops and joins any
 * runner.
 */
#include "CStudyWindow.h"

#include "CCurvesView.h"
#include "CDataExchange.h"
#include "CDecadeTicker.h"
#include "CExportAllDlg.h"
#include "CHelpWindow.h"
#include "CLegendPlacer.h"
#include "CMeasuredOverlay.h"
#include "CMessageBox.h"
#include "CPlotNavigator.h"
#include "CStatusLabel.h"
#include "CurveAxes.h"
#include "ExportQuestion.h"
#include "FigureFiles.h"
#include "RunCurveStore.h"
#include "SavedStudy.h"
#include "StudyDocument.h"
#include "StudyFileSet.h"
#include "StudyFiles.h"
#include "StudyMeasuredFiles.h"
#include "StudySpecific.h"

#include <qcustomplot.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

using battsim::RunEnd;
using battsim::RunReport;
using battsim::RunSeries;

namespace {

// Distinct colours, one per run, in the order of the runs.
const QColor kRunColours[] = {QColor(31, 119, 180), QColor(214, 39, 40),  QColor(44, 160, 44),
                              QColor(255, 127, 14), QColor(148, 103, 189), QColor(140, 86, 75),
                              QColor(227, 119, 194), QColor(127, 127, 127), QColor(188, 189, 34),
                              QColor(23, 190, 207)};

// Rounds to `digits` significant figures: 1234.5678 gives "1235", 0.5 gives "0.5", and 123456
// gives "1.235e+05".
QString Figure(double value, int digits = 4)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return QString::fromLatin1(text);
}

// Texts from the catalogue and the simulator: UTF-8 when they are, else
// one character per byte, as the main window shows them.
QString Local(const std::string& text)
{
    return CDataExchange::TextForBytes(text);
}

void SetupAxes(QCustomPlot* plot, const QString& x, const QString& y)
{
    plot->xAxis->setLabel(x);
    plot->yAxis->setLabel(y);
    plot->legend->setVisible(true);
    plot->legend->setFont(QFont(plot->font().family(), 8));
}

} // namespace

// m_reports, m_standings and m_started are sized to the runs here, so every per-run index in the
// slots is in range.
CStudyWindow::CStudyWindow(battsim::lab::StudySetup setup, std::vector<battsim::PlannedRun> runs, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_setup(std::move(setup))
    , m_comparison(m_setup)
    , m_runs(std::move(runs))
    , m_reports(m_runs.size())
    , m_standings(m_runs.size())
    , m_started(m_runs.size())
{
    // One share per run, in run order, built from its duration and cut-off; OnRunProgress and
    // ShowRunningStatus index it by run.
    for (const battsim::PlannedRun& run : m_runs)
        m_shares.emplace_back(run.settings.DurationSeconds(), run.settings.cutoffVolts);
    setObjectName(QStringLiteral("studyWindow"));
    setWindowTitle(QStringLiteral("%1 - %2").arg(Local(m_setup.title), Local(m_comparison.EntriesTitle())));
    setAccessibleName(windowTitle());
    resize(1100, 760);
    CHelpWindow::BindHelpKey(this, QStringLiteral("results-window"));

    // The plots come first: BuildButtons uses m_measured from BuildPlots and reads the derived
    // plot's visibility, set just below.
    BuildPlots();
    BuildTable();
    auto* plots = new QSplitter(Qt::Horizontal);
    plots->addWidget(m_curvesView);
    plots->addWidget(m_derivedPlot);
    plots->setStretchFactor(0, 3);
    plots->setStretchFactor(1, 2);
    // The derived plot shows only when the study's kind gives one even with no reports yet; its
    // export button follows this.
    m_derivedPlot->setVisible(battsim::lab::DeriveStudyPlot(*m_setup.kind, m_setup.values, {}, std::nullopt).has_value());

    m_cursor = m_curvesView->HoverLabel();
    m_status = new CStatusLabel(QStringLiteral("Study status"));
    m_status->setObjectName(QStringLiteral("studyStatus"));
    m_status->SetStatus(QStringLiteral("Waiting for the runs"));
    m_status->setWordWrap(true);

    auto* lower = new QHBoxLayout;
    lower->addWidget(m_table, 3);
    lower->addWidget(BuildProgress(), 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plots, 3);
    layout->addLayout(lower, 2);
    layout->addWidget(m_status);
    layout->addWidget(BuildButtons());
    // Draws the derived plot's empty state at once, before any run has ended.
    RedrawDerived();
}

CStudyWindow::~CStudyWindow()
{
    // The runner's own end stops and waits for its workers.
    m_runner.reset();
}

CStudyWindow* CStudyWindow::OpenFinished(battsim::lab::StudySetup setup, std::vector<battsim::PlannedRun> runs,
                                         battsim::SavedStudy saved)
{
    // Made without a parent: the caller owns the window, and no runner is made for it.
    auto* window = new CStudyWindow(std::move(setup), std::move(runs));
    window->ShowSaved(std::move(saved));
    return window;
}

void CStudyWindow::ShowSaved(battsim::SavedStudy saved)
{
    // The saved runs come in as if they had just ended.
    for (std::size_t run = 0; run < m_runs.size() && run < saved.reports.size(); ++run) {
        // A run missing from the saved tables keeps its empty row and the bar says so. The loop
        // stops at the shorter of the runs and the saved reports.
        if (!saved.reports[run]) {
            m_progress.at(run)->setFormat(QStringLiteral("%1: not in the saved tables").arg(Label(run)));
            continue;
        }
        // Points before the report: OnRunPoints drops the points of a run that already has one.
        OnRunPoints(static_cast<int>(run), saved.shown.at(run));
        OnRunFinished(static_cast<int>(run), *saved.reports[run]);
    }
    m_savedCurves = std::move(saved.curves);
    // After OnRunFinished has cleared it, so a saved study counts as exported and closing it asks
    // nothing.
    m_bExported = true;
    m_status->SetStatus(QStringLiteral("Saved study from %1, made %2: its runs are shown as they ended; nothing was run.")
                            .arg(QDir::toNativeSeparators(Local(saved.folder)), Local(saved.document.date)));
}

void CStudyWindow::BuildPlots()
{
    m_curvesView = new CCurvesView(battsim::lab::ReferenceCharge(m_setup.model));
    m_curvesPlot = m_curvesView->Plot();
    // Kept so that FullCurve reads a run's points from disk with the same mapping the view draws
    // with.
    m_fnRunMapping = m_curvesView->RunMapping();
    // A row above the axis rect for the title.
    m_curvesPlot->plotLayout()->insertRow(0);
    m_curvesPlot->plotLayout()->addElement(
        0, 0, new QCPTextElement(m_curvesPlot, PlotTitle(QStringLiteral("Battery voltage"))));
    // One graph per run, in run order, so a graph's index is its run's index; FullCurve counts on
    // that.
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        QCPGraph* graph = m_curvesPlot->addGraph();
        graph->setName(Label(i));
        graph->setPen(RunPen(i));
    }
    std::vector<QString> labels;
    std::vector<battsim::lab::ChargeReference> references;
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        labels.push_back(Label(i));
        references.push_back(battsim::lab::ReferenceCharge(m_comparison.EntryOfRun(i)));
    }
    m_curvesView->SetRunLabels(std::move(labels));
    m_curvesView->SetRunReferences(std::move(references));
    // Measured data follow the chosen quantities and take the cursors too.
    m_measured = new CMeasuredOverlay(m_curvesPlot, this);
    // The whole list of extra curves is rebuilt on each change, pointing into the overlay's
    // series.
    connect(m_measured, &CMeasuredOverlay::changed, this, [this] {
        std::vector<CCurvesView::ExtraCurve> extras;
        for (const CMeasuredOverlay::Series& series : m_measured->AllSeries())
            extras.push_back({series.name, &series.hours, &series.volts, &series.amps, series.graph});
        m_curvesView->SetExtraCurves(extras);
        m_curvesView->DataChanged();
    });

    m_derivedPlot = new QCustomPlot;
    m_derivedPlot->setObjectName(QStringLiteral("derivedPlot"));
    m_derivedPlot->setAccessibleName(QStringLiteral("Derived plot"));
    m_derivedPlot->setMinimumSize(300, 240);
    // Fitting the view from the navigator goes through FitDerived, the same fit RedrawDerived
    // uses.
    m_derivedNavigator = new CPlotNavigator(m_derivedPlot, [this] { FitDerived(); });
    m_derivedLegend = new CLegendPlacer(m_derivedPlot);
    m_derivedNote = new QCPItemText(m_derivedPlot);
    m_derivedNote->setObjectName(QStringLiteral("derivedNote"));
    // Placed at the centre of the axis rect, as a ratio of it, and hidden until a derived plot
    // brings a note.
    m_derivedNote->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_derivedNote->position->setCoords(0.5, 0.5);
    m_derivedNote->setColor(Qt::darkGray);
    m_derivedNote->setVisible(false);
}

void CStudyWindow::BuildTable()
{
    m_table = new QTableWidget(static_cast<int>(m_runs.size()), kColumnCount);
    m_table->setObjectName(QStringLiteral("summaryTable"));
    m_table->setAccessibleName(QStringLiteral("Summary"));
    const QString unit = Local(battsim::lab::ValueUnit(*m_setup.kind));
    m_table->setHorizontalHeaderLabels({QStringLiteral("run"), QStringLiteral("value (%1)").arg(unit),
                                        QStringLiteral("current (A)"), QStringLiteral("power (W)"),
                                        QStringLiteral("runtime (h)"), QStringLiteral("Ah"), QStringLiteral("Wh"),
                                        QStringLiteral("mean V"), QStringLiteral("W/kg"), QStringLiteral("Wh/kg"),
                                        QStringLiteral("end"), QStringLiteral("model")});
    // The per-kilogram columns show only when some entry has a mass, the model column only when
    // comparing.
    const bool perKg = m_comparison.AnyMass();
    m_table->setColumnHidden(kModel, !m_comparison.Comparing());
    m_table->setColumnHidden(kPowerPerKg, !perKg);
    m_table->setColumnHidden(kEnergyPerKg, !perKg);
    m_table->verticalHeader()->setVisible(false);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        m_table->setItem(row, kRun, new QTableWidgetItem(QString::number(row)));
        const auto run = static_cast<std::size_t>(row);
        m_table->setItem(row, kModel, new QTableWidgetItem(Local(m_comparison.EntryOfRun(run).m_strName)));
        m_table->setItem(row, kValue, new QTableWidgetItem(Figure(m_comparison.ValueOf(run), 10)));
        // Empty items are made now so that FillRow always finds one to fill.
        for (int column = kCurrent; column <= kEnd; ++column)
            m_table->setItem(row, column, new QTableWidgetItem);
    }
}

QWidget* CStudyWindow::BuildProgress()
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("runProgress"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Runs"));
    layout->addWidget(title);
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
        auto* bar = new QProgressBar;
        // Named progress0, progress1 and so on, by run index.
        bar->setObjectName(QStringLiteral("progress%1").arg(i));
        bar->setAccessibleName(QStringLiteral("Progress of %1").arg(Label(i)));
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setFormat(QStringLiteral("%1: waiting").arg(Label(i)));
        bar->setToolTip(bar->format());
        layout->addWidget(bar);
        m_progress.push_back(bar);
    }
    layout->addStretch(1);
    return box;
}

QWidget* CStudyWindow::BuildButtons()
{
    // Two rows, so that the window still fits a small screen: the run and
    // the measured data above, the exports and Close below.
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    auto* upper = new QHBoxLayout;
    auto* lower = new QHBoxLayout;
    column->addLayout(upper);
    column->addLayout(lower);
    const auto button = [](QHBoxLayout* layout, const QString& name, const QString& text) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        layout->addWidget(b);
        return b;
    };
    m_btnStop = button(upper, QStringLiteral("stopStudy"), QStringLiteral("&Stop"));
    // Stays disabled until StartStudy succeeds.
    m_btnStop->setEnabled(false);
    connect(m_btnStop, &QPushButton::clicked, this, &CStudyWindow::StopStudy);
    upper->addStretch(1);
    upper->addWidget(m_measured->AddButton());
    upper->addWidget(m_measured->RemoveButton());
    connect(button(lower, QStringLiteral("exportCurves"), QStringLiteral("Export &curves plot...")),
            &QPushButton::clicked, this, [this] { OnExportPlot(PlotId::Curves); });
    QPushButton* derived = button(lower, QStringLiteral("exportDerived"), QStringLiteral("Export &derived plot..."));
    // The derived plot's visibility is already set by the constructor, so this export shows only
    // with that plot.
    derived->setVisible(!m_derivedPlot->isHidden());
    connect(derived, &QPushButton::clicked, this, [this] { OnExportPlot(PlotId::Derived); });
    connect(button(lower, QStringLiteral("exportTables"), QStringLiteral("Export &tables (CSV)...")),
            &QPushButton::clicked, this, &CStudyWindow::OnExportTables);
    connect(button(lower, QStringLiteral("exportAll"), QStringLiteral("Export &everything...")), &QPushButton::clicked,
            this, &CStudyWindow::OnExportEverything);
    lower->addStretch(1);
    connect(button(lower, QStringLiteral("closeStudy"), QStringLiteral("C&lose")), &QPushButton::clicked, this,
            &QWidget::close);
    return rows;
}

QString CStudyWindow::PlotTitle(const QString& shown) const
{
    // Past this many characters a one-line title is clipped at the sides of
    // a plot of the window's smallest width.
    constexpr qsizetype kLongestLine = 50;
    const QString entries = Local(m_comparison.EntriesTitle());
    const QString line = QStringLiteral("%1: %2").arg(shown, entries);
    // One line only when not comparing and it fits, e.g. "Battery voltage: " and a short entry
    // name; otherwise the entries go on a second line, or one to a line joined by "vs" when even
    // they pass 50 characters.
    if (!m_comparison.Comparing() && line.size() <= kLongestLine)
        return line;
    if (entries.size() <= kLongestLine)
        return QStringLiteral("%1\n%2").arg(shown, entries);
    // Long names: one entry to a line.
    return QStringLiteral("%1\n%2").arg(shown, Local(m_comparison.EntriesTitle("\nvs ")));
}

QString CStudyWindow::Label(std::size_t index) const
{
    // The value with up to 10 significant figures and its unit, so close values still differ in
    // the legend.
    const QString value = QStringLiteral("%1 %2").arg(Figure(m_comparison.ValueOf(index), 10),
                                                      Local(battsim::lab::ValueUnit(*m_setup.kind)));
    if (m_comparison.Comparing())
        return QStringLiteral("%1 %2").arg(Local(m_comparison.EntryOfRun(index).m_strName), value);
    // A single entry: the run index then its value, e.g. "run 2: " and the value.
    return QStringLiteral("run %1: %2").arg(index).arg(value);
}

QPen CStudyWindow::RunPen(std::size_t index) const
{
    // One colour per value; compared entries differ in their line style
    // (a study of one entry has its colours come again dashed past the
    // palette).
    static const Qt::PenStyle kEntryStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                                Qt::DashDotDotLine};
    // The colour follows the run's value: with ten colours, value index 12 takes colour 2.
    const std::size_t colour = m_comparison.ValueIndexOf(index);
    QPen pen(kRunColours[colour % std::size(kRunColours)], 1.6);
    if (m_comparison.Comparing())
        pen.setStyle(kEntryStyles[m_comparison.EntryOf(index) % std::size(kEntryStyles)]);
    else if (index >= std::size(kRunColours))
        pen.setStyle(Qt::DashLine);
    return pen;
}

bool CStudyWindow::StartStudy(QString* error, CStudyRunner::Pool pool)
{
    // Runs of any length: the window draws a bounded copy of each curve and
    // the exports read the points back from disk.
    m_runner = std::make_unique<CStudyRunner>(m_runs, 0, CStudyRunner::Points::OnDisk);
    connect(m_runner.get(), &CStudyRunner::runStarted, this, &CStudyWindow::OnRunStarted);
    connect(m_runner.get(), &CStudyRunner::runProgress, this, &CStudyWindow::OnRunProgress);
    connect(m_runner.get(), &CStudyRunner::runPoints, this, &CStudyWindow::OnRunPoints);
    connect(m_runner.get(), &CStudyRunner::runFinished, this, &CStudyWindow::OnRunFinished);
    connect(m_runner.get(), &CStudyRunner::studyFinished, this, &CStudyWindow::OnStudyFinished);
    // On failure the runner is dropped, the status gives the reason and Stop stays disabled.
    if (!m_runner->Start(error, std::move(pool))) {
        m_runner.reset();
        m_status->SetStatus(QStringLiteral("The study could not start: %1").arg(*error));
        return false;
    }
    m_btnStop->setEnabled(true);
    ShowRunningStatus();
    return true;
}

void CStudyWindow::StopStudy()
{
    // No runner, or one whose study has ended: nothing to stop.
    if (!m_runner || !m_runner->Running())
        return;
    m_runner->Stop();
    m_btnStop->setEnabled(false);
    m_status->SetStatus(QStringLiteral("Stopping..."));
}

bool CStudyWindow::StudyRunning() const
{
    return m_runner && m_runner->Running();
}

void CStudyWindow::ShowRunningStatus()
{
    // Nothing while stopping or after the end, so "Stopping..." and the final text are not
    // overwritten.
    if (!m_runner || !m_runner->Running() || m_runner->Stopped())
        return;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t run = 0; run < m_standings.size(); ++run) {
        battsim::lab::RunStanding& standing = m_standings[run];
        if (standing.state == battsim::lab::RunStanding::State::Running) {
            // Only runs still going are brought up to date; ended runs keep the wall time
            // OnRunFinished gave them.
            standing.share = m_shares[run].Share();
            standing.wallSeconds = std::chrono::duration<double>(now - m_started[run]).count();
        }
    }
    // The most runs seen going at once enters the estimate of the time left.
    const auto left = battsim::lab::StudyTimeLeft(m_standings, m_mostRunning);
    m_status->SetStatus(Local(battsim::lab::RunningStudyText(m_standings, left)));
}

bool CStudyWindow::RunsGoingOn() const
{
    // False once Stop was asked, even while the runs are still winding down.
    return StudyRunning() && !m_runner->Stopped();
}

bool CStudyWindow::HasUnexportedResults() const
{
    // Set after a successful table export, or for a saved study.
    if (m_bExported)
        return false;
    return std::any_of(m_reports.begin(), m_reports.end(), [](const auto& report) {
        // Only runs that did not fail and carry no failure text count as results to lose; stopped
        // runs end as Failed and do not.
        return report && report->figures.end != RunEnd::Failed && report->failure.empty();
    });
}

void CStudyWindow::CloseAgreed()
{
    // Set before close(), so closeEvent asks nothing.
    m_bCloseAgreed = true;
    close();
}

void CStudyWindow::OnRunStarted(int index)
{
    const auto started = static_cast<std::size_t>(index);
    m_started.at(started) = std::chrono::steady_clock::now();
    m_standings.at(started).state = battsim::lab::RunStanding::State::Running;
    // Counted after this run is marked, so it is included: the peak of runs going at once.
    const auto running = std::count_if(m_standings.begin(), m_standings.end(), [](const auto& standing) {
        return standing.state == battsim::lab::RunStanding::State::Running;
    });
    m_mostRunning = std::max(m_mostRunning, static_cast<unsigned>(running));
    ShowRunningStatus();
    QProgressBar* bar = m_progress.at(static_cast<std::size_t>(index));
    bar->setValue(0);
    // QProgressBar puts the percentage in place of %p.
    bar->setFormat(QStringLiteral("%1: running %p %").arg(Label(static_cast<std::size_t>(index))));
    bar->setToolTip(bar->text());
}

void CStudyWindow::OnRunProgress(int index, double simulatedSeconds)
{
    const auto run = static_cast<std::size_t>(index);
    // Returns at once for a run that already has its report.
    if (m_reports.at(run))
        return; // a late report of a run that has ended
    // A share of the expected run: the duration, or sooner when the
    // voltage falls towards the cut-off.
    const std::vector<battsim::lab::PlotSample>& curve = m_curvesView->Samples(run);
    std::vector<double> seconds(curve.size());
    std::vector<double> volts(curve.size());
    std::transform(curve.begin(), curve.end(), seconds.begin(), [](const auto& point) { return point.hours * 3600.0; });
    std::transform(curve.begin(), curve.end(), volts.begin(), [](const auto& point) { return point.volts; });
    const double share = m_shares.at(run).Update(simulatedSeconds, seconds, volts);
    // Rounded down, so 99.9% shows 99; only OnRunFinished sets 100, and only for a run that did
    // not fail.
    const int percent = static_cast<int>(std::floor(100.0 * share));
    QProgressBar* bar = m_progress.at(run);
    bar->setFormat(QStringLiteral("%1: running %p %").arg(Label(run)));
    bar->setValue(percent);
    bar->setToolTip(bar->text());
    ShowRunningStatus();
}

void CStudyWindow::OnRunPoints(int index, const RunSeries& points)
{
    const auto run = static_cast<std::size_t>(index);
    // Points arriving after the run's report are dropped.
    if (m_reports.at(run))
        return;
    // Only the new points go to the graph; one replot follows a burst.
    m_curvesView->AddPoints(run, points);
    // Only this run's new points go to the view.
    ScheduleReplot();
}

void CStudyWindow::OnRunFinished(int index, const RunReport& report)
{
    const auto run = static_cast<std::size_t>(index);
    // Stored first, so late progress and points for this run are dropped from now on.
    m_reports.at(run) = report;
    m_shares.at(run).Finish();
    battsim::lab::RunStanding& standing = m_standings.at(run);
    // A run that never started took no time: it says nothing of the others.
    if (standing.state == battsim::lab::RunStanding::State::Running) {
        standing.state = battsim::lab::RunStanding::State::Done;
        standing.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started[run]).count();
    }
    // A new result has come since the last export.
    m_bExported = false;
    // A run that ended without its curve (stopped, say) shows none.
    if (report.pointCount == 0) {
        // A run that gave no point has its partial drawing cleared.
        m_curvesView->ClearRun(run);
    }
    FillRow(index, report);

    QProgressBar* bar = m_progress.at(run);
    const QString end = Local(battsim::EndText(report));
    // A failed run shows only its end; any other shows "done, " before it.
    bar->setFormat(QStringLiteral("%1: %2").arg(Label(run), report.figures.end == RunEnd::Failed ? end : "done, " + end));

    // A failed run's bar keeps the percentage it reached.
    if (report.figures.end != RunEnd::Failed)
        bar->setValue(100);
    bar->setToolTip(bar->text());
    RedrawDerived();
    ScheduleReplot();
    ShowRunningStatus();
}

void CStudyWindow::FillRow(int index, const RunReport& report)
{
    const battsim::RunFigures& f = report.figures;
    // A run that gave no point has no figure: its cells stay empty. Those
    // of a run that failed or was stopped on its way are what it delivered
    // up to there: shown in italics, and said so.
    const auto known = [&f](double figure) { return f.measured ? Figure(figure) : QString(); };
    const std::optional<double>& mass = m_comparison.EntryOfRun(static_cast<std::size_t>(index)).m_extras.massKg;
    // Per kilogram only with a positive mass: 50 Wh on 0.25 kg gives 200 Wh/kg.
    const auto perKg = [&](double figure) { return mass && *mass > 0.0 ? known(figure / *mass) : QString(); };
    // One text per column from kCurrent to kEnd, in column order; the loop below reads it at
    // column - kCurrent.
    const QString texts[] = {known(f.meanCurrent),          known(f.meanPower),        known(f.runtimeSeconds / 3600.0),
                             known(f.capacityAh),           known(f.energyWh),         known(f.meanVoltage),
                             perKg(f.meanPower),            perKg(f.energyWh),         Local(battsim::EndText(report))};
    // Italics only for a run that failed or was stopped yet still measured something.
    const bool partial = f.measured && f.end == RunEnd::Failed;
    for (int column = kCurrent; column <= kEnd; ++column) {
        QTableWidgetItem* item = m_table->item(index, column);
        item->setText(texts[column - kCurrent]);
        QFont font = item->font();
        // The end column is never italic; its tooltip repeats its own text.
        font.setItalic(partial && column != kEnd);
        item->setFont(font);
        item->setToolTip(column == kEnd ? texts[kEnd - kCurrent]
                         : partial      ? QStringLiteral("Partial: up to where the run ended, not to the cut-off "
                                                         "or the duration.")
                                        : QString());
    }
}

void CStudyWindow::OnStudyFinished(const QString& error)
{
    m_btnStop->setEnabled(false);
    // The runner could not start the study; no report is counted.
    if (!error.isEmpty()) {
        m_status->SetStatus(QStringLiteral("The study could not run: %1").arg(error));
    } else {
        // Stopped runs did not fail: the study was stopped.
        int failed = 0;
        int stopped = 0;
        for (const auto& report : m_reports) {
            if (report && report->figures.end == RunEnd::Failed)
                ++(report->Stopped() ? stopped : failed);
        }
        // Everything neither failed nor stopped, runs without a report included: 5 runs with 2
        // stopped and 1 failed give 3.
        const int ended = static_cast<int>(m_runs.size()) - failed - stopped;
        if (stopped > 0)
            m_status->SetStatus(QStringLiteral("Study stopped: %1 of %2 runs ended at the cut-off or the duration")
                                    .arg(ended)
                                    .arg(m_runs.size()));
        else if (failed == 0)
            m_status->SetStatus(QStringLiteral("Study finished: every run ended at the cut-off or the duration"));
        else
            m_status->SetStatus(QStringLiteral("Study finished: %1 of %2 runs failed").arg(failed).arg(m_runs.size()));
    }
    // Emitted in every case, after the status is set.
    emit studyFinished();
}

std::optional<battsim::lab::CStudyComparison::Derived> CStudyWindow::CurrentDerived() const
{
    // One pointer per run in run order, null for runs not ended.
    std::vector<const RunReport*> reports;
    for (const auto& report : m_reports)
        reports.push_back(report ? &*report : nullptr);
    return m_comparison.DerivePlot(reports);
}

void CStudyWindow::RedrawDerived()
{
    const auto compared = CurrentDerived();
    // The study's kind gives no derived plot: nothing is drawn.
    if (!compared)
        return;
    const auto* derived = &compared->plot;
    QCustomPlot* plot = m_derivedPlot;
    // The graphs are rebuilt from scratch on every redraw.
    plot->clearGraphs();
    // The title row is added once, while the layout still has only the axis rect's row.
    if (plot->plotLayout()->rowCount() == 1) {
        plot->plotLayout()->insertRow(0);
        plot->plotLayout()->addElement(
            0, 0, new QCPTextElement(plot, PlotTitle(Local(derived->title))));
    }
    SetupAxes(plot, Local(derived->xLabel), Local(derived->yLabel));
    if (derived->logX)
        MakeDecadeAxis(plot->xAxis);
    if (derived->logY)
        MakeDecadeAxis(plot->yAxis);
    plot->yAxis2->setVisible(!derived->rightLabel.empty());
    plot->yAxis2->setLabel(Local(derived->rightLabel));
    // A lower bound takes the colour of the line before it, as rings on
    // their own: those runs delivered at least their figure.
    // Compared entries: each entry's lines in a colour of its own, a
    // quantity on the right-hand axis dashed.
    std::size_t colourIndex = 4;
    for (std::size_t index = 0; index < derived->lines.size(); ++index) {
        const battsim::lab::DerivedLine& line = derived->lines[index];
        QCPGraph* graph = plot->addGraph(plot->xAxis, line.rightAxis ? plot->yAxis2 : plot->yAxis);
        graph->setName(Local(line.label));
        if (!line.lowerBound)
            ++colourIndex;
        // When comparing, the colour follows the line's entry rather than its place in the list.
        const QColor colour = kRunColours[(m_comparison.Comparing() ? compared->lineEntry[index] : colourIndex)
                                          % std::size(kRunColours)];
        graph->setPen(QPen(colour, 1.6, m_comparison.Comparing() && line.rightAxis ? Qt::DashLine : Qt::SolidLine));
        if (line.lowerBound) {
            graph->setLineStyle(QCPGraph::lsNone);
            graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(colour, 1.6), Qt::white, 8));
        } else {
            graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, colour, colour, 7));
        }
        // The last argument tells QCustomPlot the x values already ascend, so it does not sort
        // them.
        graph->setData(QVector<double>(line.x.begin(), line.x.end()), QVector<double>(line.y.begin(), line.y.end()),
                       true);
    }
    m_derivedNote->setText(Local(derived->emptyNote));
    m_derivedNote->setVisible(!derived->emptyNote.empty());
    m_derivedLegend->Invalidate();
    // A view the user zoomed or panned stays.
    if (!m_derivedNavigator->UserView())
        FitDerived();
    // Queued, so redraws that come together are painted once.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void CStudyWindow::FitDerived()
{
    const auto compared = CurrentDerived();
    if (!compared)
        return;
    const auto* derived = &compared->plot;
    QCustomPlot* plot = m_derivedPlot;
    // The figures of a linear axis are read from zero, with room above the
    // points so that none sits on the frame, whatever their number.
    std::vector<double> xs;
    std::vector<double> lefts;
    std::vector<double> rights;
    for (const battsim::lab::DerivedLine& line : derived->lines) {
        xs.insert(xs.end(), line.x.begin(), line.x.end());
        std::vector<double>& ys = line.rightAxis ? rights : lefts;
        ys.insert(ys.end(), line.y.begin(), line.y.end());
    }
    const auto span = [](QCPAxis* axis, const std::vector<double>& values, bool logarithmic) {
        const battsim::lab::AxisSpan range = battsim::lab::DerivedAxisSpan(values, logarithmic);
        axis->setRange(range.lower, range.upper);
    };
    span(plot->xAxis, xs, derived->logX);
    span(plot->yAxis, lefts, derived->logY);
    // The right axis follows the left axis's scale, logarithmic or linear.
    span(plot->yAxis2, rights, derived->logY);
}

void CStudyWindow::ScheduleReplot()
{
    // One redraw of the curves at most every 100 ms: many batches of points in that time give one
    // DataChanged.
    if (m_replotPending)
        return;
    m_replotPending = true;
    QTimer::singleShot(100, this, [this] {
        m_replotPending = false;
        m_curvesView->DataChanged();
    });
}

bool CStudyWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Passes every event on unchanged.
    return QWidget::eventFilter(watched, event);
}

bool CStudyWindow::MoveCursorTo(const QPoint& pixel)
{
    return m_curvesView->HoverAt(pixel);
}

QString CStudyWindow::CursorText() const
{
    return m_cursor->text();
}

bool CStudyWindow::ExportPlot(PlotId which, const QString& path)
{
    QCustomPlot* plot = which == PlotId::Curves ? m_curvesPlot : m_derivedPlot;
    const std::optional<FigureFormat> format = FigureFormatOf(path);
    // A name without .png, .svg or .pdf writes nothing; OnExportPlot reports it.
    if (!format)
        return false;
    // The plot's size on screen, at least 640 by 420, drawn at twice the layout DPI.
    const FigureRequest request{*format, ScreenFigureSize(std::max(plot->width(), 640), std::max(plot->height(), 420)),
                                2.0 * LayoutDpi(), windowTitle()};
    const QByteArray bytes = DrawFigure(plot, request,
                                        which == PlotId::Curves
                                            ? CurveDetail([this](int graph, const battsim::PlotWindow& window) {
                                                  return FullCurve(graph, window);
                                              })
                                            : CurveDetail());
    QSaveFile file(path);
    // QSaveFile commits only after the whole figure was written; an empty figure or a short write
    // gives false.
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

std::optional<std::vector<battsim::PlotPoint>> CStudyWindow::FullCurve(int graph, const battsim::PlotWindow& window) const
{
    const auto run = static_cast<std::size_t>(graph);
    const battsim::CRunCurveStore* kept = KeptCurves();
    // No curve without a kept store, a report for the run, or any point in it.
    if (!kept || run >= m_reports.size() || !m_reports[run] || m_reports[run]->pointCount == 0)
        return std::nullopt;
    std::vector<battsim::PlotPoint> points;
    std::string why;
    // Read with the same mapping the view draws this run with.
    if (!battsim::ReadRunPlotPoints(*kept, run, m_fnRunMapping(run), window, &points, &why))
        return std::nullopt;
    return points;
}

const battsim::CRunCurveStore* CStudyWindow::KeptCurves() const
{
    // The runner's store if it made one, else the saved study's, else null.
    if (m_runner && m_runner->Curves())
        return m_runner->Curves();
    return m_savedCurves.get();
}

bool CStudyWindow::ExportEverything(const QString& folder, const FigureSize& size, QString* error, QStringList* written)
{
    std::vector<FigureJob> jobs{{QStringLiteral("plot"), m_curvesPlot,
                                 [this](int graph, const battsim::PlotWindow& window) { return FullCurve(graph, window); },
                                 windowTitle()}};
    // The derived figure only when that plot shows.
    if (!m_derivedPlot->isHidden())
        jobs.push_back({QStringLiteral("derived"), m_derivedPlot, {}, windowTitle()});
    constexpr double kFigureDpi = 300.0;
    QStringList tables;
    // The figures first; the tables are not written when they fail.
    if (!WriteFigures(folder, jobs, size, kFigureDpi, error) || !ExportTables(folder, error, &tables))
        return false;
    // The figure names, then the tables' names.
    if (written) {
        written->clear();
        for (const FigureJob& job : jobs)
            *written << FigureFileNames(job.name);
        *written << tables;
    }
    return true;
}

bool CStudyWindow::ExportTables(const QString& folder, QString* error, QStringList* written)
{
    battsim::StudyRows rows;
    for (std::size_t run = 0; run < m_reports.size(); ++run) {
        // Runs without a report are left out; rows.runs keeps their indices in the study.
        if (!m_reports[run])
            continue;
        rows.runs.push_back(run);
        rows.summaryLines.push_back(battsim::SummaryLine(run, m_setup.kind->name, m_comparison.ValueOf(run), *m_reports[run]));
        if (m_comparison.Comparing())
            rows.models.push_back(m_comparison.EntryOfRun(run).m_strName);
    }
    // The curves are streamed from where the runs kept them.
    const battsim::CRunCurveStore none(0, [](std::string*) { return -1; });
    const battsim::CRunCurveStore* kept = KeptCurves();
    const battsim::CRunCurveStore& curves = kept ? *kept : none;
    // The figures per kilogram as the command line writes them, each run's
    // from its own entry's MASS (compared entries without one have none).
    std::vector<std::string> specific;
    for (const std::size_t run : rows.runs) {
        if (const std::optional<double>& runMass = m_comparison.EntryOfRun(run).m_extras.massKg)
            specific.push_back(battsim::SpecificLine(run, *runMass, *m_reports[run]));
    }
    const bool mass = !specific.empty();
    // The same name TableFileNames lists, so the check before replacing matches what is written.
    const std::string specificName = battsim::SpecificFileName(0, 1, false);
    std::string why;
    battsim::CStudyFileSet files;
    // Without a MASS, an earlier study's figures per kilogram go.
    const auto addSpecific = [&] {
        if (mass)
            return battsim::AddSpecificFile(files, specificName, specific, &why);
        files.Remove(specificName);
        return true;
    };
    battsim::StudyDocument document = battsim::lab::SetupDocument(m_setup);
    document.measured = battsim::lab::MeasuredStudyPaths(*m_measured, folder);
    // Each step runs only if the ones before succeeded; `why` holds the first failure.
    const bool saved = files.Open(folder.toStdString(), battsim::CStudyFileSet::Folder::MadeWhenMissing, &why)
        && battsim::AddStudyTables(files, "summary.csv", "curves.csv", rows, curves, &why) && addSpecific()
        && files.AddWhole(battsim::kStudyDocumentName, battsim::StudyDocumentText(document), &why)
        && files.Commit(&why);
    if (!saved) {
        *error = Local(why);
        return false;
    }
    // Only a complete export counts as exported.
    m_bExported = true;
    if (written) {
        *written = {QStringLiteral("summary.csv"), QStringLiteral("curves.csv")};
        if (mass)
            *written << QString::fromStdString(specificName);
        *written << QString::fromLatin1(battsim::kStudyDocumentName);
    }
    return true;
}

void CStudyWindow::OnExportPlot(PlotId plot)
{
    const QString title = plot == PlotId::Curves ? QStringLiteral("Export the curves plot")
                                                 : QStringLiteral("Export the derived plot");
    const QString filter = QStringLiteral("PNG image (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)");
    QString path;
    // When m_fnChooseSaveFile is set it gives the path instead of the dialog, and no suffix is
    // added.
    if (m_fnChooseSaveFile) {
        path = m_fnChooseSaveFile(title, filter);
    } else {
        QString selected;
        path = QFileDialog::getSaveFileName(this, title, QString(), filter, &selected);
        // A name without a suffix takes the chosen filter's, e.g. "curves" with the SVG filter
        // becomes "curves.svg".
        if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
            path += selected.contains(QLatin1String("svg")) ? QStringLiteral(".svg")
                : selected.contains(QLatin1String("pdf"))   ? QStringLiteral(".pdf")
                                                            : QStringLiteral(".png");
    }
    if (path.isEmpty())
        return;
    if (!ExportPlot(plot, path))
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("The plot could not be written to %1 (the name must end in .png, .svg or .pdf).")
                                 .arg(path));
}

std::size_t CStudyWindow::EndedRuns() const
{
    return static_cast<std::size_t>(std::count_if(m_reports.begin(), m_reports.end(),
                                                  [](const auto& report) { return report.has_value(); }));
}

QStringList CStudyWindow::TableFileNames()
{
    return {QStringLiteral("summary.csv"), QStringLiteral("curves.csv"),
            QString::fromStdString(battsim::SpecificFileName(0, 1, false)),
            QString::fromLatin1(battsim::kStudyDocumentName)};
}

bool CStudyWindow::AgreeToExportTables(const QString& folder)
{
    if (EndedRuns() == 0) {
        SayNothingToExport(this, windowTitle(), QStringLiteral("Export the tables"));
        return false;
    }
    // The files already in the folder are shown with how many of the runs have ended.
    return AgreeToReplace(this, windowTitle(), folder, ExistingFiles(folder, TableFileNames()), EndedRuns(),
                          m_runs.size(), QStringLiteral("the tables"));
}

void CStudyWindow::OnExportTables()
{
    const QString title = QStringLiteral("Export summary.csv and curves.csv into a folder");
    // When m_fnChooseFolder is set it gives the folder instead of the dialog; an empty folder
    // means cancelled.
    const QString folder = m_fnChooseFolder ? m_fnChooseFolder(title) : QFileDialog::getExistingDirectory(this, title);
    if (folder.isEmpty() || !AgreeToExportTables(folder))
        return;
    QString error;
    if (!ExportTables(folder, &error))
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The tables could not be written: %1").arg(error));
}

void CStudyWindow::OnExportEverything()
{
    if (EndedRuns() == 0) {
        SayNothingToExport(this, windowTitle(), QStringLiteral("Export everything"));
        return;
    }
    CExportAllDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString folder = dialog.m_values.folder;
    // The same names ExportEverything writes, so the question lists every file that would be
    // replaced.
    QStringList names = FigureFileNames(QStringLiteral("plot"));
    if (!m_derivedPlot->isHidden())
        names << FigureFileNames(QStringLiteral("derived"));
    names << TableFileNames();
    if (!AgreeToReplace(this, windowTitle(), folder, ExistingFiles(folder, names), EndedRuns(), m_runs.size(),
                        QStringLiteral("the tables and plots")))
        return;
    QString error;
    QStringList written;
    if (!ExportEverything(folder, dialog.m_values.size, &error, &written)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("The export could not be written: %1").arg(error));
        return;
    }
    m_status->SetStatus(QStringLiteral("Exported %1 into %2.").arg(Enumeration(written), QDir::toNativeSeparators(folder)));
}

bool CStudyWindow::AgreeToClose()
{
    QString text;
    // A running study is asked about first; unexported results only once nothing runs.
    if (RunsGoingOn())
        text = QStringLiteral("The study is still running: closing the window stops its runs. Close it?");
    else if (HasUnexportedResults())
        text = QStringLiteral("The study's results were not exported: they are lost when the window closes. Close it?");
    else
        return true;
    return CMessageBox::AskBeforeActing(this, {QMessageBox::Question, windowTitle(), text, QString()},
                                        {QStringLiteral("&Close"), QStringLiteral("close")});
}

void CStudyWindow::closeEvent(QCloseEvent* event)
{
    // Ignoring the event keeps the window open.
    if (!m_bCloseAgreed && !AgreeToClose()) {
        event->ignore();
        return;
    }
    // The runs are stopped and waited for before the window closes, so none goes on after it.
    if (m_runner) {
        m_status->SetStatus(QStringLiteral("Stopping..."));
        m_runner->Stop();
        m_runner->Join();
    }
    QWidget::closeEvent(event);
}
