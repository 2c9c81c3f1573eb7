// The studies in the window: the results window fed by a scripted pool (no
// simulator), its table, plots, cursor, exports, progress figures, Stop and
// closing while runs go on; the study and constant power dialogs; the menu
// items that start them from the main window.

#include "CCWGraph.h"
#include "CConstPowerDlg.h"
#include "CHelpWindow.h"
#include "CCompareList.h"
#include "CLabAnalyses.h"
#include "CMeasuredOverlay.h"
#include "CSimulatorDlg.h"
#include "CStudyDlg.h"
#include "CCurvesView.h"
#include "CLegendPlacer.h"
#include "CPlotNavigator.h"
#include "CStudyWindow.h"
#include "DataExport.h"
#include "ModelCatalog.h"
#include "StudyFiles.h"
#include "StudyPlacement.h"
#include "TempDir.h"
#include "UiHelpers.h"
#include "WindowInFolder.h"

#include <qcustomplot.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSvgRenderer>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using battsim::RunEnd;
using battsim::RunReport;
using battsim::RunSeries;
using battsim::lab::StudySetup;

namespace {

// Builds a series whose current holds `amps` at every time point, so the current vector always has
// as many entries as the time vector. The voltage vector is taken as given and is not checked
// against the time length, so a caller must pass both at the same length.
RunSeries Series(std::vector<double> time, std::vector<double> voltage, double amps)
{
    RunSeries series;
    series.time = std::move(time);
    series.voltage = std::move(voltage);
    series.current.assign(series.time.size(), amps);
    return series;
}

// Fills the figures as a measured run's report carries them. `end` picks cut-off or failure, and
// `failure` holds the simulator's words that the table prints after "failed: ". The series is
// moved in, and the scripted pool plays it as the run's points whenever the run has no chunks of
// its own.
RunReport Report(RunEnd end, double amps, double watts, double seconds, double ah, double wh, double volts,
                 RunSeries series, const std::string& failure = {})
{
    RunReport report;
    report.figures.end = end;
    report.figures.measured = true;
    report.figures.meanCurrent = amps;
    report.figures.meanPower = watts;
    report.figures.runtimeSeconds = seconds;
    report.figures.capacityAh = ah;
    report.figures.energyWh = wh;
    report.figures.meanVoltage = volts;
    report.series = std::move(series);
    report.failure = failure;
    return report;
}

// What the scripted pool does with one run: the points it reports while
// the run goes on, whether it then waits (for Release or Stop), and the
// report it ends with.
struct ScriptedRun
{
    // Played in order, each as one delivery of new points. When this is empty, the report's series
    // is delivered whole as a single chunk, and an empty series delivers nothing.
    std::vector<RunSeries> chunks;
    // When set, the worker waits after its last chunk until `released` is set or Stop is
    // signalled. That is how a test can look at a run in progress, and how later runs in the list
    // stay waiting.
    bool hold = false;
    RunReport report;
};

// A pool that plays its script on the runner's worker thread, as the
// engine's pool calls its observer: started, progress at half the
// duration, new points, finished. Stop ends the held run as stopped (its
// points and its report's figures kept: what it delivered up to there) and
// the ones after it as not started.
class ScriptedPool
{
public:
    // Indexed by the run index the runner passes in `which`, so it needs one entry per planned
    // run. `at` throws when an index has no entry.
    std::vector<ScriptedRun> runs;
    // Written and read across threads: the test sets `released`, while the worker sets `sawStop`
    // and `returned` and the test reads them. All three are atomic for that reason.
    std::atomic<bool> released{false};
    std::atomic<bool> sawStop{false};
    // Set only after every run's finished report has gone out and just before the call returns.
    // Closing tests read it to show that the window waited for its worker.
    std::atomic<bool> returned{false};
    // Written on the worker thread and read through Planned() on the test thread, so both sides go
    // through m_lock.
    std::vector<battsim::PlannedRun> planned; // what the study asked for

    // Returns the callable that the runner calls in place of a real pool. It captures `this`, so
    // the ScriptedPool must outlive every study started with it. The thread count, programs and
    // error-string arguments are not used.
    CStudyRunner::Pool Pool()
    {
        return [this](const std::vector<battsim::PlannedRun>& asked, const std::vector<std::size_t>& which, unsigned,
                      const battsim::RunPrograms&, const battsim::StudyObserver& observer,
                      std::vector<RunReport>* reports, std::string*) {
            {
                // The whole list is copied under the lock, so Planned() sees either the old list
                // or the new one, never a half-written one.
                const std::lock_guard<std::mutex> hold(m_lock);
                planned = asked;
            }
            // Runs play one after another in the order `which` gives. A held run therefore keeps
            // every run after it waiting, which is how tests get runs shown as "waiting" beside
            // one "running".
            for (const std::size_t index : which) {
                const ScriptedRun& run = runs.at(index);
                RunReport report = run.report;
                // The run's points: its chunks, else the report's series in one.
                std::vector<RunSeries> chunks = run.chunks;
                if (chunks.empty() && report.series.Size() > 0)
                    chunks.push_back(report.series);
                // Checked once, before the run begins. After Stop, each remaining run is not
                // started at all: it never reports started, progress or points, only its finished
                // report.
                const bool started = !observer.stop->Signalled();
                if (started) {
                    observer.started(index);
                    // Progress is given as elapsed time against the planned duration. Half of
                    // DurationSeconds() is what the window shows as "running 50 %".
                    observer.progress(index, asked[index].settings.DurationSeconds() / 2.0);
                    for (const RunSeries& chunk : chunks) {
                        // Counts what was actually delivered, so a run that stops midway still
                        // reports how many points came before the stop.
                        report.pointCount += chunk.Size();
                        // Either callback may be unset. `record` and `points` each receive every
                        // chunk; the window's own wiring decides which of them keeps points and
                        // which draws them.
                        if (observer.record)
                            observer.record(index, chunk);
                        if (observer.points)
                            observer.points(index, chunk);
                    }
                    // Polls every 5 ms. The loop ends only on release or on the stop flag, so a
                    // held run never ends by time alone.
                    while (run.hold && !released && !observer.stop->Signalled())
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // As the engine's pool: a recorded run's report holds no
                // points, any other every point.
                if (observer.record) {
                    report.series = RunSeries{};
                } else if (!run.chunks.empty()) {
                    report.series = RunSeries{};
                    for (const RunSeries& chunk : chunks) {
                        report.series.time.insert(report.series.time.end(), chunk.time.begin(), chunk.time.end());
                        report.series.voltage.insert(report.series.voltage.end(), chunk.voltage.begin(),
                                                     chunk.voltage.end());
                        report.series.current.insert(report.series.current.end(), chunk.current.begin(),
                                                     chunk.current.end());
                    }
                }
                // A stop seen after the run began keeps the scripted figures and pointCount but
                // overrides the end and the failure text. A run never begun gets an empty report
                // that carries only the not-started text, so its table row has no figures at all.
                if (observer.stop->Signalled()) {
                    sawStop = true;
                    if (started) {
                        report.figures.end = RunEnd::Failed;
                        report.failure = battsim::kStoppedFailure;
                    } else {
                        report = RunReport{};
                        report.failure = battsim::kNotStartedFailure;
                    }
                }
                // Sent for every run in `which`, started or not, so the window hears the end of
                // each planned run even after Stop.
                observer.finished(index, report);
                reports->push_back(report);
            }
            returned = true;
            // Returns success even after Stop; a stopped study is told apart by its reports'
            // failure texts, not by this result.
            return true;
        };
    }

    // Returns a copy taken under the lock. It stays empty until the pool is first called, which
    // tests use to prove that no study began.
    std::vector<battsim::PlannedRun> Planned()
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return planned;
    }

private:
    std::mutex m_lock;
};

// Runs the window's study on `pool` to its end and lets the coalesced
// replot happen.
void RunStudyToEnd(CStudyWindow& window, ScriptedPool& pool)
{
    bool finished = false;
    // Connected before StartStudy, so a study that ends at once still sets the flag.
    QObject::connect(&window, &CStudyWindow::studyFinished, [&finished] { finished = true; });
    QString error;
    // A failed ASSERT here returns from this helper only; the calling test goes on after it.
    ASSERT_TRUE(window.StartStudy(&error, pool.Pool())) << error.toStdString();
    // Gives the worker five seconds, in milliseconds, to report the study's end.
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    QTest::qWait(250);
}

// Cell A has no CAPACITY, so its 1C is its IRAT of 0.85 A. EMIN 3 and EMAX 4.1 give the 3 V
// cut-off, and their mean of 3.55 V is what the constant power proposal uses. MASS stays empty
// unless one is given, which hides the per-kilogram columns.
battsim::CBatteryModel Entry(std::optional<double> massKg = std::nullopt)
{
    battsim::CBatteryModel model;
    model.m_strName = "Cell A";
    model.m_strModelFile = "a.CIR";
    model.m_strParamFile = "a_par.CIR";
    model.m_dIrat = 0.85;
    model.m_dEmin = 3.0;
    model.m_dEmax = 4.1;
    model.m_extras.massKg = massKg;
    return model;
}

// Plans the runs the study kind asks for, one per value for a single entry, with model files
// looked up under /models. It then opens the window on those runs without starting them, so
// StartStudy must be called before any run plays. The setup is fixed at 2 h, a 1 s step and a 3 V
// cut-off.
std::unique_ptr<CStudyWindow> MakeWindow(const char* kind, std::vector<double> values,
                                         std::optional<double> massKg = std::nullopt)
{
    StudySetup setup;
    setup.kind = battsim::FindStudyKind(kind);
    setup.title = "Study";
    setup.model = Entry(massKg);
    setup.values = std::move(values);
    setup.hours = 2.0;
    setup.stepSeconds = 1.0;
    setup.cutoffVolts = 3.0;
    std::vector<battsim::PlannedRun> runs = battsim::lab::PlanSetupRuns(setup, "/models");
    return std::make_unique<CStudyWindow>(std::move(setup), std::move(runs));
}

// A rate capability study of three runs with known reports: two reach the
// cut-off, the third fails with the simulator's words.
class StudyWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Three runs, at 0.5, 1 and 2 C. Run 2 has only two points and fails, so it appears in the
        // table and on the curves but not on the derived plot.
        m_pool.runs = {
            {{}, false,
             Report(RunEnd::Cutoff, 0.425, 1.6, 7020, 0.83, 3.1, 3.76,
                    Series({0, 3600, 7020}, {4.1, 3.7, 3.0}, 0.425))},
            {{}, false,
             Report(RunEnd::Cutoff, 0.85, 3.1, 3420, 0.81, 2.95, 3.65,
                    Series({0, 1800, 3000, 3420}, {4.0, 3.6, 3.3, 3.0}, 0.85))},
            {{}, false, Report(RunEnd::Failed, 1.7, 6.0, 60, 0.03, 0.1, 3.5, Series({0, 60}, {3.9, 3.5}, 1.7),
                               "timestep too small")},
        };
        m_window = MakeWindow("rate-capability", {0.5, 1, 2});
        // A fixed size gives the plots enough pixels for the cursor, zoom and legend tests to work
        // in pixels.
        m_window->resize(1000, 700);
        m_window->show();
        // Lets the window lay itself out before any test reads positions or sizes.
        QApplication::processEvents();
    }

    void RunToEnd() { RunStudyToEnd(*m_window, m_pool); }

    // Expects an item in every cell. Cells of runs that never started hold empty text rather than
    // no item, as the Stop test reads them.
    QString Cell(int row, int column) const { return m_window->SummaryTable()->item(row, column)->text(); }

    ScriptedPool m_pool;
    std::unique_ptr<CStudyWindow> m_window;
};

TEST_F(StudyWindowTest, SummaryTableHoldsEachRunsFigures)
{
    RunToEnd();
    QTableWidget* table = m_window->SummaryTable();
    // One row per planned run, the failed one included.
    ASSERT_EQ(table->rowCount(), 3);
    ASSERT_EQ(table->columnCount(), CStudyWindow::kColumnCount);
    // The entry has no MASS: no figures per kilogram, their columns hidden;
    // nor is the model column shown, the study comparing nothing.
    const std::vector<std::vector<const char*>> expected = {
        {"0", "0.5", "0.425", "1.6", "1.95", "0.83", "3.1", "3.76", "", "", "cutoff", "Cell A"},
        {"1", "1", "0.85", "3.1", "0.95", "0.81", "2.95", "3.65", "", "", "cutoff", "Cell A"},
        {"2", "2", "1.7", "6", "0.01667", "0.03", "0.1", "3.5", "", "", "failed: timestep too small", "Cell A"},
    };
    // Runtime is seconds over 3600, printed to five significant digits: 7020 s reads 1.95, 3420 s
    // reads 0.95 and 60 s reads 0.01667. The two per-kilogram cells are empty strings, not missing
    // items.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < CStudyWindow::kColumnCount; ++column)
            EXPECT_EQ(Cell(row, column).toStdString(), expected[row][column]) << row << "," << column;
    }
    EXPECT_TRUE(table->isColumnHidden(CStudyWindow::kPowerPerKg));
    EXPECT_TRUE(table->isColumnHidden(CStudyWindow::kEnergyPerKg));
    // The final status counts failures, and run 2 is the only failed run.
    EXPECT_TRUE(m_window->StatusLabel()->text().contains(QStringLiteral("1 of 3 runs failed")));
    // Stop is disabled once the study has ended.
    EXPECT_FALSE(m_window->StopButton()->isEnabled());
}

TEST_F(StudyWindowTest, EachRunHasACurveOfItsOwnColourNamedInTheLegend)
{
    RunToEnd();
    QCustomPlot* plot = m_window->CurvesPlot();
    // One graph per run, the failed one included: its two points are still drawn.
    ASSERT_EQ(plot->graphCount(), 3);
    EXPECT_EQ(plot->legend->itemCount(), 3);
    std::set<QRgb> colours;
    const char* names[] = {"run 0: 0.5 C", "run 1: 1 C", "run 2: 2 C"};
    const int sizes[] = {3, 4, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plot->graph(i)->name().toStdString(), names[i]);
        EXPECT_EQ(plot->graph(i)->data()->size(), sizes[i]) << i;
        colours.insert(plot->graph(i)->pen().color().rgb());
    }
    // Three runs give three distinct pen colours.
    EXPECT_EQ(colours.size(), 3u);
    // Hours on the time axis: the first run's last point is at 1.95 h.
    EXPECT_DOUBLE_EQ((plot->graph(0)->data()->constEnd() - 1)->key, 1.95);
}

// No study is started here. The window makes a graph per planned run when it is built, so legend
// names and line looks are fixed before any point arrives. Fourteen runs are compared as pairs of
// colour and line style: curves may share a colour as long as their style differs.
TEST(StudyWindowLegend, ManyRunsStillDrawEachCurveItsOwnWay)
{
    std::vector<double> values;
    for (int i = 1; i <= 14; ++i)
        values.push_back(i);
    const auto window = MakeWindow("energy", values);
    QCustomPlot* plot = window->CurvesPlot();
    ASSERT_EQ(plot->graphCount(), 14);
    std::set<std::pair<QRgb, int>> looks;
    for (int i = 0; i < plot->graphCount(); ++i)
        looks.insert({plot->graph(i)->pen().color().rgb(), static_cast<int>(plot->graph(i)->pen().style())});
    EXPECT_EQ(looks.size(), 14u);
    // An energy study names each run by its power in W, counting runs from zero: the fourteenth
    // value, 14 W, is run 13.
    EXPECT_EQ(plot->graph(13)->name().toStdString(), "run 13: 14 W");
}

TEST_F(StudyWindowTest, DerivedPlotShowsCapacityAndEnergyOfTheRunsThatDidNotFail)
{
    RunToEnd();
    QCustomPlot* plot = m_window->DerivedPlotWidget();
    ASSERT_FALSE(plot->isHidden());
    // Only runs 0 and 1 reached the cut-off, so each of the two lines, capacity and energy, has
    // two points, at 0.5 and 1 C. Run 2 failed and is left out.
    ASSERT_EQ(plot->graphCount(), 2);
    const auto points = [plot](int graph) {
        std::vector<std::pair<double, double>> xy;
        for (auto it = plot->graph(graph)->data()->constBegin(); it != plot->graph(graph)->data()->constEnd(); ++it)
            xy.emplace_back(it->key, it->value);
        return xy;
    };
    EXPECT_EQ(points(0), (std::vector<std::pair<double, double>>{{0.5, 0.83}, {1.0, 0.81}}));
    EXPECT_EQ(points(1), (std::vector<std::pair<double, double>>{{0.5, 3.1}, {1.0, 2.95}}));
    // Energy is drawn against the right-hand axis, so capacity and energy each keep a scale of
    // their own.
    EXPECT_EQ(plot->graph(1)->valueAxis(), plot->yAxis2);
    EXPECT_TRUE(plot->yAxis2->visible());
    // The title is the first row of the plot's layout, above the axis rect.
    auto* title = qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "Capacity and energy against C-rate: Cell A");
}

namespace {

// Finds the note the window adds to the derived plot by its object name, or returns null when
// there is none. The object name is the only link between the test and that item.
QCPItemText* DerivedNote(QCustomPlot* plot)
{
    for (int i = 0; i < plot->itemCount(); ++i) {
        if (plot->item(i)->objectName() == QLatin1String("derivedNote"))
            return qobject_cast<QCPItemText*>(plot->item(i));
    }
    return nullptr;
}

} // namespace

// With one run at the cut-off the axes read from zero to above its figures;
// with none the empty plot says so.
TEST(StudyWindowFewPoints, AxesStartAtZeroAndAnEmptyPlotSaysWhy)
{
    // Each pass builds its own pool and window, so the two cases share no state.
    for (const bool oneReached : {true, false}) {
        ScriptedPool pool;
        const RunReport failed =
            Report(RunEnd::Failed, 1.7, 6.0, 60, 0.03, 0.1, 3.5, Series({0, 60}, {3.9, 3.5}, 1.7), "timestep too small");
        // With oneReached set, the first run reaches the cut-off and the second fails. Otherwise
        // both fail, which leaves the derived plot no point to show.
        pool.runs = {{{}, false, oneReached ? Report(RunEnd::Cutoff, 0.425, 1.6, 7020, 0.83, 3.1, 3.76,
                                                     Series({0, 3600, 7020}, {4.1, 3.7, 3.0}, 0.425))
                                            : failed},
                     {{}, false, failed}};
        auto window = MakeWindow("rate-capability", {0.5, 2});
        window->show();
        RunStudyToEnd(*window, pool);
        QCustomPlot* plot = window->DerivedPlotWidget();
        // Every axis starts at zero, whether or not there is a point on it.
        for (QCPAxis* axis : {plot->xAxis, plot->yAxis, plot->yAxis2})
            EXPECT_EQ(axis->range().lower, 0.0) << oneReached;
        QCPItemText* note = DerivedNote(plot);
        ASSERT_NE(note, nullptr);
        if (oneReached) {
            // 0.5 C, 0.83 Ah, 3.1 Wh: each inside its axis, off the frame.
            EXPECT_GT(plot->xAxis->range().upper, 0.5 * 1.05);
            EXPECT_GT(plot->yAxis->range().upper, 0.83 * 1.05);
            EXPECT_GT(plot->yAxis2->range().upper, 3.1 * 1.05);
            // The note exists in both cases but is visible only when there is nothing to plot.
            EXPECT_FALSE(note->visible());
        } else {
            EXPECT_TRUE(note->visible());
            EXPECT_EQ(note->text().toStdString(), "No run reached the cut-off");
        }
    }
}

TEST(StudyWindowRagone, IsLogLogAndPerKilogramWithAMass)
{
    ScriptedPool pool;
    pool.runs = {{{}, false, Report(RunEnd::Cutoff, 0.5, 2.0, 3600, 0.9, 3.2, 3.6, Series({0, 10}, {4, 3}, 0.5))},
                 {{}, false, Report(RunEnd::Cutoff, 1.0, 4.0, 1800, 0.8, 3.0, 3.5, Series({0, 10}, {4, 3}, 1.0))}};
    // A 0.02 kg MASS makes per-kilogram figures possible; the two values are the runs' powers in
    // W.
    const auto window = MakeWindow("ragone", {2, 4}, 0.02);
    bool finished = false;
    QObject::connect(window.get(), &CStudyWindow::studyFinished, [&finished] { finished = true; });
    QString error;
    ASSERT_TRUE(window->StartStudy(&error, pool.Pool()));
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    // Here finished is awaited without the extra wait that RunStudyToEnd adds. The replot below
    // lays out the ticks before their labels are read.
    QCustomPlot* plot = window->DerivedPlotWidget();
    EXPECT_EQ(plot->xAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(plot->yAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(plot->xAxis->label().toStdString(), "Specific power, W/kg");
    // 100 and 200 W/kg on a log axis: its labels are figures at 2 and 5
    // times each decade too, never one label alone.
    plot->replot();
    EXPECT_EQ(plot->xAxis->tickVectorLabels(), (QVector<QString>{"50", "100", "200"}));
    EXPECT_GE(plot->yAxis->tickVectorLabels().size(), 2);
    // A Ragone plot has one graph, energy against power, with one point per run.
    ASSERT_EQ(plot->graphCount(), 1);
    ASSERT_EQ(plot->graph(0)->data()->size(), 2);
    EXPECT_DOUBLE_EQ(plot->graph(0)->data()->constBegin()->key, 100.0);
    EXPECT_DOUBLE_EQ(plot->graph(0)->data()->constBegin()->value, 160.0);

    // The table and the export give each run's W/kg and Wh/kg, as the
    // command line does: 2 W and 3.2 Wh of a 20 g cell are 100 W/kg and
    // 160 Wh/kg, 4 W and 3 Wh are 200 W/kg and 150 Wh/kg.
    QTableWidget* table = window->SummaryTable();
    EXPECT_FALSE(table->isColumnHidden(CStudyWindow::kPowerPerKg));
    EXPECT_EQ(table->horizontalHeaderItem(CStudyWindow::kPowerPerKg)->text().toStdString(), "W/kg");
    EXPECT_EQ(table->horizontalHeaderItem(CStudyWindow::kEnergyPerKg)->text().toStdString(), "Wh/kg");
    EXPECT_EQ(table->item(0, CStudyWindow::kPowerPerKg)->text().toStdString(), "100");
    EXPECT_EQ(table->item(0, CStudyWindow::kEnergyPerKg)->text().toStdString(), "160");
    EXPECT_EQ(table->item(1, CStudyWindow::kPowerPerKg)->text().toStdString(), "200");
    EXPECT_EQ(table->item(1, CStudyWindow::kEnergyPerKg)->text().toStdString(), "150");
    CTestDir dir;
    QString why;
    // Nothing is in the folder yet, so the export writes without asking. The specific table is
    // written only because a MASS is set.
    ASSERT_TRUE(window->ExportTables(QString::fromStdString(dir.Path()), &why)) << why.toStdString();
    EXPECT_EQ(ReadFile(dir.Path() + "/specific.csv"), "run,mass_kg,power_W_per_kg,energy_Wh_per_kg\n"
                                                     "0,0.02,100,160\n"
                                                     "1,0.02,200,150\n");
}

// Without a MASS the export has no figures per kilogram, and an earlier
// study's go.
TEST_F(StudyWindowTest, TablesExportWithoutAMassRemoveAnEarlierSpecificTable)
{
    RunToEnd();
    CTestDir dir;
    // The leftover table has the same header this study's export would use.
    WriteFile(dir.Path() + "/specific.csv", "run,mass_kg,power_W_per_kg,energy_Wh_per_kg\n0,0.02,1,1\n");
    QString why;
    ASSERT_TRUE(m_window->ExportTables(QString::fromStdString(dir.Path()), &why)) << why.toStdString();
    // The export removes it, so the folder never pairs this study's summary with another study's
    // per-kilogram figures.
    EXPECT_FALSE(FileExists(dir.Path() + "/specific.csv"));
    EXPECT_TRUE(FileExists(dir.Path() + "/summary.csv"));
}

TEST(StudyWindowDischarge, HasNoDerivedPlot)
{
    const auto window = MakeWindow("constant-current", {0.85});
    window->show();
    QApplication::processEvents();
    // For a constant-current study the derived plot and its export button stay hidden even after
    // the window is shown, and the value column's header gives its unit in amps.
    EXPECT_FALSE(window->DerivedPlotWidget()->isVisible());
    EXPECT_FALSE(window->findChild<QPushButton*>(QStringLiteral("exportDerived"))->isVisible());
    EXPECT_EQ(window->SummaryTable()->horizontalHeaderItem(CStudyWindow::kValue)->text().toStdString(), "value (A)");
}

// The cursor goes to the point nearest the pointer, on whichever curve
// that is, and tells its time, voltage, current and the charge delivered
// up to it.
TEST_F(StudyWindowTest, CursorSnapsToTheNearestCurve)
{
    RunToEnd();
    QCustomPlot* plot = m_window->CurvesPlot();
    // Maps plot coordinates to widget pixels through the current axes. Time is plotted in hours,
    // so the caller passes seconds over 3600.
    const auto pixelOf = [plot](double hours, double volts) {
        return QPoint(qRound(plot->xAxis->coordToPixel(hours)), qRound(plot->yAxis->coordToPixel(volts)));
    };
    // A few pixels off run 1's point at 3000 s, 3.3 V.
    ASSERT_TRUE(m_window->MoveCursorTo(pixelOf(3000.0 / 3600.0, 3.3) + QPoint(3, -2)));
    // Delivered charge is current times time: 0.85 A x 3000 s / 3600 = 0.70833 Ah, printed to five
    // significant digits.
    EXPECT_EQ(m_window->CursorText().toStdString(),
              "Cursor on run 1: 1 C: t = 0.83333 h (3000 s), V = 3.3 V, I = 0.85 A, 0.70833 Ah delivered");
    // The pointer's own moves do the same: near run 0's point at 1 h, 3.7 V.
    QMouseEvent move(QEvent::MouseMove, QPointF(pixelOf(1.0, 3.7) + QPoint(-2, 2)), plot->mapToGlobal(QPointF(0, 0)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // A synthetic move sent through the event system reaches the same snapping as MoveCursorTo.
    // For run 0, 0.425 A for one hour gives 0.425 Ah.
    QApplication::sendEvent(plot, &move);
    EXPECT_EQ(m_window->CursorText().toStdString(),
              "Cursor on run 0: 0.5 C: t = 1 h (3600 s), V = 3.7 V, I = 0.425 A, 0.425 Ah delivered");
}

TEST(StudyWindowCursor, WithoutPointsThereIsNothingToSnapTo)
{
    const auto window = MakeWindow("rate-capability", {1});
    window->show();
    QApplication::processEvents();
    const QString before = window->CursorText();
    // Before any study the curves are empty, so there is no point to snap to and the readout keeps
    // its earlier text.
    EXPECT_FALSE(window->MoveCursorTo(QPoint(50, 50)));
    EXPECT_EQ(window->CursorText(), before);
}

// Reads a file byte for byte in binary mode, so line ends are compared exactly. A file that cannot
// be opened reads as an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table and curves as the command line writes them.
TEST_F(StudyWindowTest, TablesExportAsTheCommandLinesSummaryAndCurves)
{
    RunToEnd();
    CTestDir dir;
    QString folder = QString::fromStdString(dir.Path() + "/out");
    // The folder chooser is replaced, so the button writes without a dialog. The out folder does
    // not exist yet, and the export is expected to make it.
    m_window->m_fnChooseFolder = [folder](const QString&) { return folder; };
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("exportTables")), Qt::LeftButton);
    // The export writes runtime to ten significant digits (0.01666666667 h, where the table shows
    // 0.01667) and puts the failure text in the end column.
    EXPECT_EQ(ReadAll(dir.Path() + "/out/summary.csv"),
              "run,kind,value,current_A,power_W,runtime_h,capacity_Ah,energy_Wh,mean_V,end\n"
              "0,rate-capability,0.5,0.425,1.6,1.95,0.83,3.1,3.76,cutoff\n"
              "1,rate-capability,1,0.85,3.1,0.95,0.81,2.95,3.65,cutoff\n"
              "2,rate-capability,2,1.7,6,0.01666666667,0.03,0.1,3.5,failed: timestep too small\n");
    // The curves table holds every point in seconds, run after run, each with its constant
    // current.
    EXPECT_EQ(ReadAll(dir.Path() + "/out/curves.csv"),
              "run,time_s,voltage_V,current_A\n"
              "0,0,4.1,0.425\n0,3600,3.7,0.425\n0,7020,3,0.425\n"
              "1,0,4,0.85\n1,1800,3.6,0.85\n1,3000,3.3,0.85\n1,3420,3,0.85\n"
              "2,0,3.9,1.7\n2,60,3.5,1.7\n");
}

// A rate capability study comparing two entries: Cell A (1C from IRAT,
// 0.85 A, no MASS) and Cell B (1C from CAPACITY, 6.5 Ah per hour, 0.2 kg),
// each at 0.5 C and 1 C, every run reaching the cut-off.
class CompareWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StudySetup setup;
        setup.kind = battsim::FindStudyKind("rate-capability");
        setup.title = "Rate capability";
        setup.model = Entry();
        // Cell B has a MASS, an IRAT of 2 A and a CAPACITY of 6.5 Ah. Its 1C comes from the
        // capacity, so 0.5 C is 3.25 A, and its EMIN of 1 V is its own cut-off in place of the
        // setup's 3 V.
        battsim::CBatteryModel b = Entry(0.2);
        b.m_strName = "Cell B";
        b.m_dIrat = 2.0;
        b.m_extras.capacityAh = 6.5;
        b.m_dEmin = 1.0;
        b.m_dEmax = 1.45;
        setup.compared = {b};
        setup.values = {0.5, 1};
        setup.hours = 3.0;
        setup.cutoffVolts = 3.0;
        // Planned before the window is made, so the test can check the runs by hand and then give
        // the window the same list.
        m_planned = battsim::lab::PlanSetupRuns(setup, "/models");
        // The scripted reports follow the planned order, Cell A's runs before Cell B's. Power and
        // energy are the current times 3.5 over one hour.
        for (const double amps : {0.425, 0.85, 3.25, 6.5})
            m_pool.runs.push_back({{}, false,
                                   Report(RunEnd::Cutoff, amps, amps * 3.5, 3600, amps, amps * 3.5, 3.5,
                                          Series({0, 1800, 3600}, {4.0, 3.6, 3.0}, amps))});
        // m_planned is copied here, not moved, because the test reads it afterwards.
        m_window = std::make_unique<CStudyWindow>(std::move(setup), m_planned);
        m_window->resize(1000, 700);
        m_window->show();
        QApplication::processEvents();
    }

    void RunToEnd() { RunStudyToEnd(*m_window, m_pool); }

    std::vector<battsim::PlannedRun> m_planned;
    ScriptedPool m_pool;
    std::unique_ptr<CStudyWindow> m_window;
};

TEST_F(CompareWindowTest, RunsEveryEntryAtItsOwn1CAndLabelsEachRunByEntry)
{
    // By hand: Cell A 0.5 x 0.85 A and 1 x 0.85 A to 3 V; Cell B 0.5 x 6.5 A
    // and 1 x 6.5 A to its EMIN of 1 V.
    ASSERT_EQ(m_planned.size(), 4u);
    const double amps[] = {0.425, 0.85, 3.25, 6.5};
    const double cutoffs[] = {3.0, 3.0, 1.0, 1.0};
    // Both entries name a.CIR, so all four runs load the same file under /models.
    const char* files[] = {"/models/a.CIR", "/models/a.CIR", "/models/a.CIR", "/models/a.CIR"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(m_planned[i].settings.load.FirstLoad().value, amps[i]) << i;
        EXPECT_DOUBLE_EQ(m_planned[i].settings.cutoffVolts, cutoffs[i]) << i;
        EXPECT_EQ(m_planned[i].model.m_strModelFile, files[i]);
    }
    EXPECT_EQ(m_planned[2].model.m_strName, "Cell B");
    RunToEnd();
    // The window title joins the setup's title and every entry's name.
    EXPECT_EQ(m_window->windowTitle().toStdString(), "Rate capability - Cell A vs Cell B");
    QCustomPlot* plot = m_window->CurvesPlot();
    ASSERT_EQ(plot->graphCount(), 4);
    const char* names[] = {"Cell A 0.5 C", "Cell A 1 C", "Cell B 0.5 C", "Cell B 1 C"};
    std::set<std::pair<QRgb, int>> looks;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(plot->graph(i)->name().toStdString(), names[i]);
        looks.insert({plot->graph(i)->pen().color().rgb(), static_cast<int>(plot->graph(i)->pen().style())});
    }
    // Four runs give four distinct pairs of colour and line style.
    EXPECT_EQ(looks.size(), 4u);
    // The entries on a line of their own, so that the title is not clipped.
    auto* title = qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text().toStdString(), "Battery voltage\nCell A vs Cell B");
    // The same value, the same colour; the entries differ in their lines.
    EXPECT_EQ(plot->graph(0)->pen().color(), plot->graph(2)->pen().color());
    EXPECT_NE(plot->graph(0)->pen().style(), plot->graph(2)->pen().style());

    QTableWidget* table = m_window->SummaryTable();
    // With two entries, the model column is shown and named.
    EXPECT_FALSE(table->isColumnHidden(CStudyWindow::kModel));
    EXPECT_EQ(table->horizontalHeaderItem(CStudyWindow::kModel)->text().toStdString(), "model");
    const char* models[] = {"Cell A", "Cell A", "Cell B", "Cell B"};
    const char* values[] = {"0.5", "1", "0.5", "1"};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(table->item(row, CStudyWindow::kModel)->text().toStdString(), models[row]);
        EXPECT_EQ(table->item(row, CStudyWindow::kValue)->text().toStdString(), values[row]);
        // The current column prints the planned amps as Qt's default number formatting gives them.
        EXPECT_EQ(table->item(row, CStudyWindow::kCurrent)->text().toStdString(), QString::number(amps[row]).toStdString());
    }
    // Cell B's figures per kilogram only: Cell A has no MASS.
    EXPECT_FALSE(table->isColumnHidden(CStudyWindow::kEnergyPerKg));
    EXPECT_TRUE(table->item(0, CStudyWindow::kEnergyPerKg)->text().isEmpty());
    // Cell B's 1 C run gives 22.75 Wh over 0.2 kg, which is 113.75 Wh/kg, shown as 113.8 to four
    // significant digits. Cell A's rows stay blank.
    EXPECT_EQ(table->item(3, CStudyWindow::kEnergyPerKg)->text().toStdString(), "113.8");

    // The derived plot: capacity and energy lines of each entry, named so.
    QCustomPlot* derived = m_window->DerivedPlotWidget();
    std::vector<std::string> lines;
    for (int i = 0; i < derived->graphCount(); ++i)
        lines.push_back(derived->graph(i)->name().toStdString());
    // Two lines per entry, capacity and energy, each named with its entry's name first.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("Cell A: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[2].rfind("Cell B: ", 0), 0u) << lines[2];
    // On the derived plot, colour tells the entries apart, and an entry's two lines share its
    // colour.
    EXPECT_NE(derived->graph(0)->pen().color(), derived->graph(2)->pen().color());
    EXPECT_EQ(derived->graph(0)->pen().color(), derived->graph(1)->pen().color());
    // Cell B's capacity points: 3.25 and 6.5 Ah at 0.5 C and 1 C.
    EXPECT_DOUBLE_EQ((derived->graph(2)->data()->constEnd() - 1)->value, 6.5);
}

TEST_F(CompareWindowTest, TablesNameEachRunsEntryInALastColumn)
{
    RunToEnd();
    CTestDir dir;
    QString error;
    ASSERT_TRUE(m_window->ExportTables(QString::fromStdString(dir.Path()), &error)) << error.toStdString();
    // power_W and energy_Wh are 3.5 times the current, runtime 3600 s is 1 h, and the model column
    // comes last.
    EXPECT_EQ(ReadAll(dir / "summary.csv"),
              "run,kind,value,current_A,power_W,runtime_h,capacity_Ah,energy_Wh,mean_V,end,model\n"
              "0,rate-capability,0.5,0.425,1.4875,1,0.425,1.4875,3.5,cutoff,Cell A\n"
              "1,rate-capability,1,0.85,2.975,1,0.85,2.975,3.5,cutoff,Cell A\n"
              "2,rate-capability,0.5,3.25,11.375,1,3.25,11.375,3.5,cutoff,Cell B\n"
              "3,rate-capability,1,6.5,22.75,1,6.5,22.75,3.5,cutoff,Cell B\n");
    const std::string curves = ReadAll(dir / "curves.csv");
    // The curves table gains the model column too, and every point row names its entry.
    EXPECT_EQ(curves.substr(0, curves.find('\n')), "run,time_s,voltage_V,current_A,model");
    EXPECT_NE(curves.find("\n0,1800,3.6,0.425,Cell A\n"), std::string::npos);
    EXPECT_NE(curves.find("\n3,3600,3,6.5,Cell B\n"), std::string::npos);
    // Only Cell B has a MASS: its runs' figures per kilogram.
    EXPECT_EQ(ReadAll(dir / "specific.csv"),
              "run,mass_kg,power_W_per_kg,energy_Wh_per_kg\n2,0.2,56.875,56.875\n3,0.2,113.75,113.75\n");
}

// A study of one entry has no model column, on screen or in its tables.
TEST_F(StudyWindowTest, AStudyOfOneEntryHasNoModelColumn)
{
    RunToEnd();
    EXPECT_TRUE(m_window->SummaryTable()->isColumnHidden(CStudyWindow::kModel));
    CTestDir dir;
    QString error;
    ASSERT_TRUE(m_window->ExportTables(QString::fromStdString(dir.Path()), &error)) << error.toStdString();
    // With one entry, neither table's text contains the word anywhere.
    EXPECT_EQ(ReadAll(dir / "summary.csv").find("model"), std::string::npos);
    EXPECT_EQ(ReadAll(dir / "curves.csv").find("model"), std::string::npos);
}

// Measured data over the curves: its own series in the legend, named after
// the file, the cursor reading it (a discharge current, negative in the
// Battery Data Format, read as positive), and removed again.
TEST_F(StudyWindowTest, MeasuredDataIsDrawnOverTheCurvesAndRemoved)
{
    RunToEnd();
    CTestDir dir;
    // Three points an hour apart, with the discharge current given as negative amps.
    WriteFile(dir / "cell-a 25C.csv", "Test Time / s,Voltage / V,Current / A\n0,4.05,-0.85\n1800,3.62,-0.85\n"
                                      "3600,3.2,-0.85\n");
    CMeasuredOverlay* measured = m_window->Measured();
    // Replaces the file dialog, so the Add button loads this file at once.
    measured->m_fnChooseFile = [&dir](const QString&, const QString&) {
        return QString::fromStdString(dir / "cell-a 25C.csv");
    };
    auto* add = m_window->findChild<QPushButton*>(QStringLiteral("addMeasured"));
    auto* remove = m_window->findChild<QPushButton*>(QStringLiteral("removeMeasured"));
    ASSERT_NE(add, nullptr);
    ASSERT_NE(remove, nullptr);
    // Remove stays disabled while there is nothing to remove.
    EXPECT_FALSE(remove->isEnabled());
    QCustomPlot* plot = m_window->CurvesPlot();
    QTest::mouseClick(add, Qt::LeftButton);
    // The measured series is added after the three run curves, so it is graph 3.
    ASSERT_EQ(plot->graphCount(), 4);
    QCPGraph* graph = plot->graph(3);
    EXPECT_EQ(graph->name().toStdString(), "measured: cell-a 25C.csv");
    EXPECT_TRUE(plot->legend->hasItemWithPlottable(graph));
    EXPECT_EQ(graph->data()->size(), 3);
    // The file's 3600 s lands at 1 h, on the same hour axis as the runs.
    EXPECT_DOUBLE_EQ((graph->data()->constEnd() - 1)->key, 1.0);
    // Distinct from every run: its own colour and a dotted line.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(graph->pen().color(), plot->graph(i)->pen().color());
    EXPECT_EQ(graph->pen().style(), Qt::DotLine);
    // Lays the axes out again after the series was added, so coordToPixel gives the positions on
    // screen.
    plot->replot();
    const QPoint near(qRound(plot->xAxis->coordToPixel(1.0)), qRound(plot->yAxis->coordToPixel(3.2)));
    ASSERT_TRUE(m_window->MoveCursorTo(near + QPoint(1, 1)));
    // The current is read as a positive 0.85 A, and the charge up to 3600 s is 0.85 Ah.
    EXPECT_EQ(m_window->CursorText().toStdString(),
              "Cursor on measured: cell-a 25C.csv: t = 1 h (3600 s), V = 3.2 V, I = 0.85 A, 0.85 Ah delivered");
    // It follows the chosen quantities: 0.85 A for an hour is 0.85 Ah.
    m_window->CurvesView()->SetAxes(battsim::lab::CurveX::DeliveredAh, battsim::lab::CurveY::Voltage);
    EXPECT_NEAR((graph->data()->constEnd() - 1)->key, 0.85, 1e-9);
    // Back to hours, so the rest of the test works on the plot as it was.
    m_window->CurvesView()->SetAxes(battsim::lab::CurveX::Hours, battsim::lab::CurveY::Voltage);
    EXPECT_TRUE(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    EXPECT_EQ(plot->graphCount(), 3);
    EXPECT_EQ(plot->legend->itemCount(), 3);
    EXPECT_FALSE(remove->isEnabled());
    // Remove clears the overlay's series as well as its graph and legend entry.
    EXPECT_TRUE(measured->AllSeries().empty());
}

// What "Add measured data..." says in a box: a file of which no line can
// be read, or that gives no time, is not drawn; one with some lines that
// cannot be read is drawn without them, and they are named.
struct MeasuredBoxCase
{
    // Names the case in test output and in the generated test name.
    const char* label;
    const char* text;
    const char* said; // after the file's path
    int points;       // drawn; 0 for nothing
};

// Lets gtest print a case by its label instead of its raw bytes.
void PrintTo(const MeasuredBoxCase& c, std::ostream* out)
{
    *out << c.label;
}

class MeasuredBoxTest : public StudyWindowTest, public ::testing::WithParamInterface<MeasuredBoxCase>
{
};

TEST_P(MeasuredBoxTest, SaysWhatItCouldNotRead)
{
    const MeasuredBoxCase& c = GetParam();
    CTestDir dir;
    WriteFile(dir / "m.csv", c.text);
    m_window->Measured()->m_fnChooseFile = [&dir](const QString&, const QString&) {
        return QString::fromStdString(dir / "m.csv");
    };
    // The script closes the first message box that opens and records its text.
    CModalScript script;
    script.ThenCloseBox();
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("addMeasured")), Qt::LeftButton);
    ASSERT_EQ(script.Boxes().size(), 1u);
    const std::string text = script.Boxes()[0].text.toStdString();
    const std::string path = dir / "m.csv";
    // The wording depends on whether anything was drawn: a curve drawn without some of its lines,
    // or data not drawn at all.
    EXPECT_EQ(text, c.points > 0 ? "The curve of the measured data in " + path + c.said
                                 : "The measured data in " + path + c.said);
    QCustomPlot* plot = m_window->CurvesPlot();
    // A file that gives nothing adds no graph and leaves the three run graphs. This test starts no
    // study, so those three graphs hold no points.
    ASSERT_EQ(plot->graphCount(), c.points > 0 ? 4 : 3);
    if (c.points > 0) {
        EXPECT_EQ(plot->graph(3)->data()->size(), c.points);
    }
}

INSTANTIATE_TEST_SUITE_P(
    MeasuredData, MeasuredBoxTest,
    ::testing::Values(
        MeasuredBoxCase{"no line readable", "time_s;voltage_V\n0;n/a\n",
                        " could not be read. None of the file's data lines is usable:\nLine 2: the voltage \"n/a\" is "
                        "not a finite number.",
                        0},
        MeasuredBoxCase{"charge but no time", "Capacity / Ah,Voltage / V\n0,4.1\n0.5,3.9\n",
                        " could not be read. The file gives the discharged charge but not the time, and the curves of "
                        "a results window run along their time: it needs a time column to be drawn here.",
                        0},
        MeasuredBoxCase{"a line left out", "time_s;voltage_V\n0;4,1\n10;n/a\n20;3,9\n",
                        " leaves out 1 line that could not be read:\nLine 3: the voltage \"n/a\" is not a finite number.",
                        2},
        MeasuredBoxCase{"many lines left out", "0,4.1\n1\n2\n3,4.0\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13,3.9\n",
                        " leaves out 11 lines that could not be read:\nLine 2: it has 1 field, fewer than the 2 its "
                        "columns need.\nLine 3: it has 1 field, fewer than the 2 its columns need.\nLine 5: it has 1 "
                        "field, fewer than the 2 its columns need.\nLine 6: it has 1 field, fewer than the 2 its "
                        "columns need.\nLine 7: it has 1 field, fewer than the 2 its columns need.\nLine 8: it has 1 "
                        "field, fewer than the 2 its columns need.\nLine 9: it has 1 field, fewer than the 2 its "
                        "columns need.\nLine 10: it has 1 field, fewer than the 2 its columns need.\nLine 11: it has 1 "
                        "field, fewer than the 2 its columns need.\nLine 12: it has 1 field, fewer than the 2 its "
                        "columns need.\n\u2026 and 1 more line could not be read.",
                        3}),
    [](const ::testing::TestParamInfo<MeasuredBoxCase>& info) {
        // gtest test names may not contain spaces, so each space in the label becomes an
        // underscore.
        std::string name = info.param.label;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

struct ReplaceCase
{
    const char* label;
    std::vector<const char*> there; // tables already in the folder
    const char* answer;
    const char* question;
    // Whether the new tables are expected on disk after the answer.
    bool written;
};

void PrintTo(const ReplaceCase& c, std::ostream* out)
{
    *out << c.label;
}

class TablesOverExisting : public StudyWindowTest, public ::testing::WithParamInterface<ReplaceCase>
{
};

// Tables already in the folder are replaced only when the user says so,
// in one question that names the ones there.
TEST_P(TablesOverExisting, AsksOnceNamingTheFilesThere)
{
    const ReplaceCase& c = GetParam();
    RunToEnd();
    CTestDir dir;
    // Each pre-existing table holds "kept", so an untouched file can be recognised afterwards.
    for (const char* name : c.there)
        WriteFile(dir / name, "kept\n");
    m_window->m_fnChooseFolder = [&dir](const QString&) { return QString::fromStdString(dir.Path()); };
    QString question;
    CModalScript script;
    script.Then(AnswerBox(c.answer, &question));
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("exportTables")), Qt::LeftButton);
    EXPECT_TRUE(script.Done());
    // The question names the existing tables and says "it" or "them" by their count.
    EXPECT_EQ(question.toStdString(), std::string(c.question) + " in " + dir.Path() + (c.there.size() == 1 ? ". Replace it?" : ". Replace them?"));
    const std::string summary = ReadAll(dir / "summary.csv");
    // Replacing writes both tables, each starting with its header.
    if (c.written) {
        EXPECT_EQ(summary.rfind("run,kind,value,", 0), 0u) << summary;
        EXPECT_EQ(ReadAll(dir / "curves.csv").rfind("run,time_s,", 0), 0u);
    } else {
        for (const char* name : c.there)
            EXPECT_EQ(ReadAll(dir / name), "kept\n") << name;
        // On cancel nothing is written at all: a table that was not there before is not created
        // either.
        for (const char* name : {"summary.csv", "curves.csv"}) {
            if (std::find(c.there.begin(), c.there.end(), std::string_view(name)) == c.there.end()) {
                EXPECT_FALSE(QFile::exists(QString::fromStdString(dir / name))) << name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TablesOverExisting,
    ::testing::Values(ReplaceCase{"SummaryCancelled", {"summary.csv"}, "cancel", "summary.csv already exists", false},
                      ReplaceCase{"CurvesCancelled", {"curves.csv"}, "cancel", "curves.csv already exists", false},
                      ReplaceCase{"BothReplaced", {"summary.csv", "curves.csv"}, "replace",
                                  "summary.csv and curves.csv already exist", true}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.label); });

// Mid-study the export holds the runs that have ended, and says so first;
// before any run has ended it writes nothing.
TEST_F(StudyWindowTest, TablesExportedMidStudyHoldTheRunsThatEndedAndSaySo)
{
    // Run 1 holds, so run 0 has ended while runs 1 and 2 have not.
    m_pool.runs[1].hold = true;
    QString error;
    ASSERT_TRUE(m_window->StartStudy(&error, m_pool.Pool()));
    // Waits until run 1 shows as running. In the pool's order, that means run 0's report has
    // already come.
    ASSERT_TRUE(WaitUntil([this] { return m_window->RunProgress(1)->text().contains(QStringLiteral("running")); }, 5000));
    CTestDir dir;
    m_window->m_fnChooseFolder = [&dir](const QString&) { return QString::fromStdString(dir.Path()); };
    QString question;
    CModalScript script;
    script.Then(AnswerBox("export", &question));
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("exportTables")), Qt::LeftButton);
    // The export asks first, counting the ended runs against all planned ones.
    EXPECT_TRUE(question.contains(QStringLiteral("only the 1 of its 3 runs that have ended"))) << question.toStdString();
    EXPECT_EQ(ReadAll(dir / "summary.csv"), "run,kind,value,current_A,power_W,runtime_h,capacity_Ah,energy_Wh,mean_V,end\n"
                                            "0,rate-capability,0.5,0.425,1.6,1.95,0.83,3.1,3.76,cutoff\n");
    // Releasing lets the held run and run 2 finish before the window is destroyed.
    m_pool.released = true;
}

TEST_F(StudyWindowTest, TablesAreNotExportedBeforeAnyRunHasEnded)
{
    // Run 0 holds, so no run has ended when Export is clicked.
    m_pool.runs[0].hold = true;
    QString error;
    ASSERT_TRUE(m_window->StartStudy(&error, m_pool.Pool()));
    ASSERT_TRUE(WaitUntil([this] { return m_window->RunProgress(0)->text().contains(QStringLiteral("running")); }, 5000));
    CTestDir dir;
    m_window->m_fnChooseFolder = [&dir](const QString&) { return QString::fromStdString(dir.Path()); };
    CModalScript script;
    script.ThenCloseBox();
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("exportTables")), Qt::LeftButton);
    ASSERT_EQ(script.Boxes().size(), 1u);
    // A box says why, and neither table is written.
    EXPECT_TRUE(script.Boxes()[0].text.startsWith(QStringLiteral("No run of the study has ended yet")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir / "summary.csv")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir / "curves.csv")));
    m_pool.released = true;
}

// A run far longer than the plot has pixels: the window draws a bounded
// copy of its curve that keeps the lowest and highest voltage of each span
// (here a dip of one point), and its curves export still holds every
// point, as the command line writes them.
TEST(StudyWindowLongRun, DrawsABoundedCopyAndExportsEveryPoint)
{
    // 200000 points over 7000 s, far more than the plot has pixels across.
    const std::size_t count = 200000;
    RunSeries run;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = 7000.0 * static_cast<double>(i) / static_cast<double>(count);
        run.time.push_back(t);
        // A straight fall from 4.1 V with a single point 0.5 V lower; only that one point would
        // show the dip.
        run.voltage.push_back(4.1 - t / 7000.0 + (i == 123457 ? -0.5 : 0.0));
        // The current varies in the sixth decimal in a cycle of seven, so the export has to keep
        // each point's own current.
        run.current.push_back(0.85 + 1e-6 * static_cast<double>(i % 7));
    }
    ScriptedPool pool;
    // The report's series is empty, so every point comes as a chunk.
    pool.runs = {{{}, false, Report(RunEnd::Cutoff, 0.85, 3.1, 7000, 1.6, 5.9, 3.6, RunSeries{})}};
    // 200 chunks of 1000 points each, delivered one after another as a long run would deliver
    // them.
    for (std::size_t from = 0; from < count; from += 1000) {
        RunSeries chunk;
        chunk.time.assign(run.time.begin() + from, run.time.begin() + from + 1000);
        chunk.voltage.assign(run.voltage.begin() + from, run.voltage.begin() + from + 1000);
        chunk.current.assign(run.current.begin() + from, run.current.begin() + from + 1000);
        pool.runs[0].chunks.push_back(chunk);
    }
    const auto window = MakeWindow("constant-current", {0.85});
    window->resize(1000, 700);
    window->show();
    bool finished = false;
    QObject::connect(window.get(), &CStudyWindow::studyFinished, [&finished] { finished = true; });
    QString error;
    ASSERT_TRUE(window->StartStudy(&error, pool.Pool())) << error.toStdString();
    // Allows twenty seconds, since delivering 200000 points takes longer than the other studies.
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 20000));
    QTest::qWait(250);

    const auto* graph = window->CurvesPlot()->graph(0);
    // The drawn copy is bounded by four times the runner's shown buckets, yet holds more than 1000
    // points.
    EXPECT_LE(graph->data()->size(), 4 * static_cast<int>(CStudyRunner::kShownBuckets));
    EXPECT_GT(graph->data()->size(), 1000);
    double lowest = INFINITY;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
        lowest = std::min(lowest, it->value);
    // Exact equality: the drawn minimum is the dip's own value, not an average over its span.
    EXPECT_EQ(lowest, run.voltage[123457]);
    // The last point is kept as well, its key being the last time over 3600.
    EXPECT_DOUBLE_EQ((graph->data()->constEnd() - 1)->key, run.time.back() / 3600.0);

    CTestDir dir;
    ASSERT_TRUE(window->ExportTables(QString::fromStdString(dir.Path()), &error)) << error.toStdString();
    const std::string exported = ReadAll(dir / "curves.csv");
    // Size is checked before content, so a mismatch fails with a short message before the full
    // 200000-line comparison.
    EXPECT_EQ(exported.size(), std::string(battsim::kCurvesHeader).size() + 1 + battsim::CurveLines(0, run).size());
    EXPECT_TRUE(exported == std::string(battsim::kCurvesHeader) + "\n" + battsim::CurveLines(0, run));
}

struct PlotFormat
{
    // Picks the file format; png, svg and pdf are the suffixes this export is tested with.
    const char* suffix;
    CStudyWindow::PlotId plot;
};

void PrintTo(const PlotFormat& c, std::ostream* out)
{
    *out << c.suffix << (c.plot == CStudyWindow::PlotId::Curves ? " curves" : " derived");
}

class PlotExport : public StudyWindowTest, public ::testing::WithParamInterface<PlotFormat>
{
};

// Through the buttons, with the file chooser answered.
TEST_P(PlotExport, WritesAFileThatReadsBack)
{
    RunToEnd();
    CTestDir dir;
    const QString path = QString::fromStdString(dir.Path() + "/plot." + GetParam().suffix);
    // The save dialog is replaced by a function that returns this path.
    m_window->m_fnChooseSaveFile = [path](const QString&, const QString&) { return path; };
    const char* button = GetParam().plot == CStudyWindow::PlotId::Curves ? "exportCurves" : "exportDerived";
    QTest::mouseClick(m_window->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    const std::string bytes = ReadAll(path.toStdString());
    ASSERT_FALSE(bytes.empty()) << path.toStdString();
    const std::string suffix = GetParam().suffix;
    if (suffix == "png") {
        const QImage image(path);
        // A png export is at least 640 by 420 pixels, whatever the window's size.
        EXPECT_GE(image.width(), 640);
        EXPECT_GE(image.height(), 420);
    } else if (suffix == "svg") {
        EXPECT_TRUE(QSvgRenderer(path).isValid());
        EXPECT_NE(bytes.find("<svg"), std::string::npos);
    } else {
        // A pdf starts with its header and carries the end-of-file marker.
        EXPECT_EQ(bytes.rfind("%PDF", 0), 0u);
        EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlotExport,
                         ::testing::Values(PlotFormat{"png", CStudyWindow::PlotId::Curves},
                                           PlotFormat{"svg", CStudyWindow::PlotId::Curves},
                                           PlotFormat{"pdf", CStudyWindow::PlotId::Curves},
                                           PlotFormat{"png", CStudyWindow::PlotId::Derived},
                                           PlotFormat{"svg", CStudyWindow::PlotId::Derived},
                                           PlotFormat{"pdf", CStudyWindow::PlotId::Derived}));

TEST_F(StudyWindowTest, APlotNameWithoutAKnownSuffixIsRefused)
{
    RunToEnd();
    CTestDir dir;
    // A .bmp suffix is refused and no file is written.
    EXPECT_FALSE(m_window->ExportPlot(CStudyWindow::PlotId::Curves, QString::fromStdString(dir.Path() + "/plot.bmp")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.Path() + "/plot.bmp")));
}

// Run 0 holds after its points until released: the figures show it running
// at half its duration while the others wait, then each run's end.
TEST_F(StudyWindowTest, ProgressFiguresFollowEachRun)
{
    m_pool.runs[0].hold = true;
    // Two chunks, of three and of two points; the run then holds.
    m_pool.runs[0].chunks = {Series({0, 1, 2}, {4.1, 4.09, 4.08}, 0.425), Series({3, 4}, {4.07, 4.06}, 0.425)};
    bool finished = false;
    QObject::connect(m_window.get(), &CStudyWindow::studyFinished, [&finished] { finished = true; });
    QString error;
    ASSERT_TRUE(m_window->StartStudy(&error, m_pool.Pool()));
    // The curve is drawn as it comes (all but the last span of it still
    // open while the run holds).
    ASSERT_TRUE(WaitUntil([this] { return m_window->CurvesPlot()->graph(0)->data()->size() >= 3; }, 5000));
    // Progress at half the duration shows as 50 %. Run 1 has not started, because the pool plays
    // runs in order.
    EXPECT_EQ(m_window->RunProgress(0)->text().toStdString(), "run 0: 0.5 C: running 50 %");
    EXPECT_EQ(m_window->RunProgress(1)->text().toStdString(), "run 1: 1 C: waiting");
    // No run has ended: no time left to tell yet.
    EXPECT_EQ(m_window->StatusLabel()->text().toStdString(), "Running 1 of 3 runs (0 done)");
    EXPECT_TRUE(m_window->StopButton()->isEnabled());
    EXPECT_TRUE(m_window->StudyRunning());

    m_pool.released = true;
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    // Once released, run 0 ends at the cut-off and its bar is full.
    EXPECT_EQ(m_window->RunProgress(0)->text().toStdString(), "run 0: 0.5 C: done, cutoff");
    EXPECT_EQ(m_window->RunProgress(0)->value(), 100);
    EXPECT_EQ(m_window->RunProgress(2)->text().toStdString(), "run 2: 2 C: failed: timestep too small");
    // The points that came while the run went on are its curve.
    EXPECT_EQ(m_window->CurvesPlot()->graph(0)->data()->size(), 5);
}

// Once a run has ended, the status line says how many go on, how many are
// done and about how long the study still needs.
TEST_F(StudyWindowTest, StatusCountsTheRunsAndTellsTheTimeLeftOnceOneIsDone)
{
    // Holding run 1 leaves one run done and one running, the first point at which the time left
    // can be estimated.
    m_pool.runs[1].hold = true;
    bool finished = false;
    QObject::connect(m_window.get(), &CStudyWindow::studyFinished, [&finished] { finished = true; });
    QString error;
    ASSERT_TRUE(m_window->StartStudy(&error, m_pool.Pool()));
    ASSERT_TRUE(WaitUntil([this] { return m_window->RunProgress(1)->text().contains(QStringLiteral("running")); }, 5000));
    // Processes the queued update so the status label is current.
    QApplication::processEvents();
    const std::string status = m_window->StatusLabel()->text().toStdString();
    // Only the start and the word "left" are checked, since the estimate depends on timing.
    EXPECT_EQ(status.rfind("Running 1 of 3 runs (1 done), about ", 0), 0u) << status;
    EXPECT_NE(status.find(" left"), std::string::npos) << status;
    m_pool.released = true;
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    EXPECT_TRUE(m_window->StatusLabel()->text().contains(QStringLiteral("1 of 3 runs failed")));
}

// The status line keeps its name for a screen reader and gives what it
// shows as its description.
TEST_F(StudyWindowTest, TheStatusIsReadAsTheStatusLinesDescription)
{
    QLabel* status = m_window->StatusLabel();
    // Before any run the description is the waiting text. The accessible name stays fixed while
    // the description follows the status.
    EXPECT_EQ(AccessibleText(status, QAccessible::Description).toStdString(), "Waiting for the runs");
    RunToEnd();
    EXPECT_EQ(AccessibleText(status, QAccessible::Name).toStdString(), "Study status");
    EXPECT_EQ(AccessibleText(status, QAccessible::Description).toStdString(), "Study finished: 1 of 3 runs failed");
}

TEST_F(StudyWindowTest, StopEndsEveryRunOfTheStudy)
{
    // Run 0 holds, so Stop comes while it runs and before runs 1 and 2 have started.
    m_pool.runs[0].hold = true;
    bool finished = false;
    QObject::connect(m_window.get(), &CStudyWindow::studyFinished, [&finished] { finished = true; });
    QString error;
    ASSERT_TRUE(m_window->StartStudy(&error, m_pool.Pool()));
    ASSERT_TRUE(WaitUntil([this] { return m_window->RunProgress(0)->text().contains(QStringLiteral("running")); }, 5000));
    QTest::mouseClick(m_window->StopButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    EXPECT_TRUE(m_pool.sawStop);
    // The stopped run keeps its curve and its figures up to the stop, in
    // italics; the runs that never started have none, not zeros.
    EXPECT_EQ(Cell(0, CStudyWindow::kEnd).toStdString(), "stopped");
    EXPECT_EQ(Cell(0, CStudyWindow::kCapacity).toStdString(), "0.83");
    EXPECT_TRUE(m_window->SummaryTable()->item(0, CStudyWindow::kCapacity)->font().italic());
    EXPECT_EQ(m_window->CurvesPlot()->graph(0)->data()->size(), 3);
    for (int row = 1; row < 3; ++row) {
        EXPECT_EQ(Cell(row, CStudyWindow::kEnd).toStdString(), "not started") << row;
        // Every figure column from current up to, but not including, end is empty for a run that
        // never started.
        for (int column = CStudyWindow::kCurrent; column < CStudyWindow::kEnd; ++column)
            EXPECT_EQ(Cell(row, column).toStdString(), "") << row << "," << column;
    }
    EXPECT_FALSE(m_window->SummaryTable()->item(1, CStudyWindow::kCapacity)->font().italic());
    // Stopped and failed runs alike count as not ending at the cut-off or the duration, so here
    // none did.
    EXPECT_EQ(m_window->StatusLabel()->text().toStdString(),
              "Study stopped: 0 of 3 runs ended at the cut-off or the duration");
    EXPECT_FALSE(m_window->StopButton()->isEnabled());
    EXPECT_FALSE(m_window->StudyRunning());
}

struct CloseCase
{
    const char* label;
    bool byClose; // close() rather than deleting the window
};

void PrintTo(const CloseCase& c, std::ostream* out)
{
    *out << c.label;
}

class ClosingMidStudy : public ::testing::TestWithParam<CloseCase>
{
};

// The window stops its runs and waits for the workers before it goes.
TEST_P(ClosingMidStudy, StopsTheRunsAndWaitsForThem)
{
    ScriptedPool pool;
    // Run 0 delivers two points and holds; run 1 never starts once the window stops the study.
    pool.runs = {{{Series({0, 1}, {4, 4}, 1)}, true, RunReport{}}, {{}, false, RunReport{}}};
    auto window = MakeWindow("rate-capability", {1, 2});
    window->show();
    QString error;
    ASSERT_TRUE(window->StartStudy(&error, pool.Pool()));
    ASSERT_TRUE(WaitUntil([&window] { return window->RunProgress(0)->text().contains(QStringLiteral("running")); }, 5000));
    // Close asks first, and the answer "close" lets the window go and its runs stop.
    if (GetParam().byClose) {
        QString question;
        CModalScript script;
        script.Then(AnswerBox("close", &question));
        EXPECT_TRUE(window->close());
        EXPECT_TRUE(question.startsWith(QStringLiteral("The study is still running"))) << question.toStdString();
        // By the time close() returns, the pool has returned, so closing waited for the worker.
        EXPECT_TRUE(pool.returned);
    }
    // Destroying the window, closed or not, stops its runs and waits for them.
    window.reset();
    EXPECT_TRUE(pool.returned);
    EXPECT_TRUE(pool.sawStop);
    QTest::qWait(50); // reports queued by the workers find no window
}

INSTANTIATE_TEST_SUITE_P(Ways, ClosingMidStudy,
                         ::testing::Values(CloseCase{"Close", true}, CloseCase{"Delete", false}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.label); });

struct StudyCloseCase
{
    const char* label;
    bool holdFirstRun;  // the study still runs when the window is closed
    bool exported;      // the tables were exported after the study ended
    const char* answer; // nullptr: no question expected
    const char* question;
    // Whether close() is expected to succeed and hide the window.
    bool closes;
};

void PrintTo(const StudyCloseCase& c, std::ostream* out)
{
    *out << c.label;
}

class StudyWindowClosing : public StudyWindowTest, public ::testing::WithParamInterface<StudyCloseCase>
{
};

// Closing asks while the study runs or its results were not exported, and
// Cancel keeps the window and its runs.
TEST_P(StudyWindowClosing, AsksWhenSomethingWouldBeLost)
{
    const StudyCloseCase& c = GetParam();
    CTestDir dir;
    if (c.holdFirstRun) {
        m_pool.runs[0].hold = true;
        QString error;
        ASSERT_TRUE(m_window->StartStudy(&error, m_pool.Pool()));
        // Waits until the window reports the study running, so close() sees it running.
        ASSERT_TRUE(WaitUntil([this] { return m_window->StudyRunning(); }, 5000));
    } else {
        RunToEnd();
        QString error;
        if (c.exported) {
            // Exporting marks the results as saved, so closing has nothing to ask about.
            ASSERT_TRUE(m_window->ExportTables(QString::fromStdString(dir.Path()), &error)) << error.toStdString();
        }
    }
    QString question;
    CModalScript script;
    if (c.answer)
        script.Then(AnswerBox(c.answer, &question));
    else
        script.ThenCloseBox();
    EXPECT_EQ(m_window->close(), c.closes);
    EXPECT_EQ(question.toStdString(), c.answer ? c.question : "");
    // Where no question is expected, the script's only step closes any box that comes; the empty
    // list shows that none came.
    EXPECT_TRUE(script.Boxes().empty());
    EXPECT_EQ(m_window->isVisible(), !c.closes);
    // Closing stops the runs and waits for them; Cancel leaves them running.
    if (c.holdFirstRun) {
        // Cancel leaves the pool mid-run: it has neither returned nor seen a stop.
        EXPECT_EQ(m_pool.returned.load(), c.closes);
        EXPECT_EQ(m_pool.sawStop.load(), c.closes);
    }
    // Lets a kept study finish its held run.
    m_pool.released = true;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StudyWindowClosing,
    ::testing::Values(
        StudyCloseCase{"RunningKept", true, false, "cancel",
                       "The study is still running: closing the window stops its runs. Close it?", false},
        StudyCloseCase{"RunningClosed", true, false, "close",
                       "The study is still running: closing the window stops its runs. Close it?", true},
        StudyCloseCase{"NotExportedKept", false, false, "cancel",
                       "The study's results were not exported: they are lost when the window closes. Close it?", false},
        StudyCloseCase{"ExportedClosesWithoutAsking", false, true, nullptr, "", true}),
    [](const ::testing::TestParamInfo<StudyCloseCase>& info) { return std::string(info.param.label); });

TEST(StudyWindowClosing, AStudyWhoseRunsAllFailedClosesWithoutAsking)
{
    ScriptedPool pool;
    // The only run fails, leaving no results worth exporting, so closing asks nothing.
    pool.runs = {{{}, false, Report(RunEnd::Failed, 0, 0, 0, 0, 0, 0, RunSeries{}, "timestep too small")}};
    const auto window = MakeWindow("constant-current", {0.85});
    window->show();
    bool finished = false;
    QObject::connect(window.get(), &CStudyWindow::studyFinished, [&finished] { finished = true; });
    QString error;
    ASSERT_TRUE(window->StartStudy(&error, pool.Pool()));
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    CModalScript script;
    script.ThenCloseBox();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(script.Boxes().empty());
}

TEST(StudyWindowPlacement, BesideOrCascadedFromTheMainWindowAndOnScreen)
{
    // A 1920 x 1080 screen for most cases. Each case gives the main window's rectangle, the wanted
    // size, the screen and the window's index among the studies.
    const QRect screen(0, 0, 1920, 1080);
    const struct
    {
        const char* label;
        QRect host;
        QSize wanted;
        QRect screen;
        int index;
        QRect place;
    } cases[] = {
        {"BesideTheMainWindow", {100, 100, 600, 500}, {1100, 760}, screen, 0, {708, 100, 1100, 760}},
        {"NextOneAStepFurther", {100, 100, 600, 500}, {1100, 760}, screen, 1, {740, 132, 1100, 760}},
        {"HeldOnScreenAtTheRight", {100, 100, 600, 500}, {1100, 760}, screen, 7, {820, 320, 1100, 760}},
        {"CascadeStartsOver", {100, 100, 600, 500}, {1100, 760}, screen, 8, {708, 100, 1100, 760}},
        {"NoRoomBesideCascadesOverIt", {700, 50, 600, 500}, {1100, 760}, screen, 0, {732, 82, 1100, 760}},
        {"HeldOnScreenBelow", {700, 400, 600, 500}, {1100, 760}, screen, 0, {732, 320, 1100, 760}},
        {"ASmallScreenShrinksIt", {0, 0, 600, 500}, {1100, 760}, {0, 0, 800, 600}, 0, {0, 0, 800, 600}},
        {"ASecondScreenToTheRight", {2000, 100, 600, 500}, {1100, 760}, {1920, 0, 1920, 1080}, 0, {2608, 100, 1100, 760}},
    };
    // Traced from the cases. A host ending at x 700 puts the first study at 708, and each later
    // one 32 pixels right and down. Index 7 would pass the screen's edge, so it is held at 1920 -
    // 1100 = 820 and 1080 - 760 = 320, and index 8 lands where index 0 does. A host ending at 1300
    // leaves no room beside it, so the window cascades 32 pixels over it. On an 800 x 600 screen
    // the window shrinks to fit.
    for (const auto& c : cases)
        EXPECT_EQ(battsim::lab::StudyWindowPlace(c.host, c.wanted, c.screen, c.index), c.place) << c.label;
}

TEST(StudiesCloseQuestion, CountsWhatWouldBeLost)
{
    const struct
    {
        int running;
        int unexported;
        const char* text;
    } cases[] = {
        {2, 1, "2 studies are running and 1 has results that were not exported. Close them all?"},
        {1, 0, "1 study is running. Close it?"},
        {0, 1, "1 study has results that were not exported. Close it?"},
        {0, 3, "3 studies have results that were not exported. Close them all?"},
        {1, 2, "1 study is running and 2 have results that were not exported. Close them all?"},
    };
    // Each count gets singular or plural wording. The question ends with "it" when one study is at
    // stake in all, and with "them all" otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(CLabAnalyses::CloseStudiesQuestion(c.running, c.unexported).toStdString(), c.text);
}

struct FieldCase
{
    const char* label;
    // Whether the dialog takes exactly one value.
    bool single;
    const char* values;
    const char* hours;
    const char* step;
    const char* cutoff;
    const char* faultyField; // nullptr: accepted
};

void PrintTo(const FieldCase& c, std::ostream* out)
{
    *out << c.label;
}

class StudyDialogFields : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(StudyDialogFields, AcceptOnlyValuesThatHold)
{
    const FieldCase& c = GetParam();
    // A rate capability dialog; the third argument sets single-value mode.
    CStudyDlg dialog(QStringLiteral("Rate capability"), QStringLiteral("C-rates"), c.single);
    dialog.show();
    dialog.ValuesEdit()->setText(QString::fromLatin1(c.values));
    dialog.HoursEdit()->setText(QString::fromLatin1(c.hours));
    dialog.StepEdit()->setText(QString::fromLatin1(c.step));
    dialog.CutoffEdit()->setText(QString::fromLatin1(c.cutoff));
    // OK is clicked, so the dialog's own checks run as they would for a user.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
    if (!c.faultyField) {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(dialog.LastError().isEmpty());
        return;
    }
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.LastError().isEmpty());
    // A refused field takes the focus, and it is found by its object name.
    EXPECT_EQ(dialog.focusWidget() ? dialog.focusWidget()->objectName().toStdString() : std::string(),
              c.faultyField);
}

// Cases: values that are empty or negative, two values where one is wanted, zero hours, a 7200 s
// step in a 1 h run, and a cut-off with a unit typed after it.
INSTANTIATE_TEST_SUITE_P(
    Fields, StudyDialogFields,
    ::testing::Values(FieldCase{"Good", false, "0.2, 0.5, 1, 2", "6", "1", "3", nullptr},
                      FieldCase{"OneValue", true, "0.85", "6", "1", "3", nullptr},
                      FieldCase{"NoValue", false, "", "6", "1", "3", "values"},
                      FieldCase{"NegativeValue", false, "1, -1", "6", "1", "3", "values"},
                      FieldCase{"TwoValuesForOne", true, "1, 2", "6", "1", "3", "values"},
                      FieldCase{"ZeroHours", false, "1", "0", "1", "3", "hours"},
                      FieldCase{"StepLongerThanTheRun", false, "1", "1", "7200", "3", "step"},
                      FieldCase{"CutoffNotANumber", false, "1", "1", "1", "3 V", "cutoff"}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.label); });

TEST(StudyDialog, GivesBackTheValuesTyped)
{
    CStudyDlg dialog(QStringLiteral("Energy"), QStringLiteral("Powers (W)"), false);
    // Members set before Load() are what the fields show.
    dialog.m_values = {1, 2};
    dialog.m_dHours = 6;
    dialog.m_dStep = 1;
    dialog.m_dCutoff = 3;
    dialog.Load();
    EXPECT_EQ(dialog.ValuesEdit()->text().toStdString(), "1, 2");
    // Values may be separated by semicolons as well as commas.
    dialog.ValuesEdit()->setText(QStringLiteral("0.5; 4"));
    dialog.StepEdit()->setText(QStringLiteral("2.5"));
    // accept() reads the fields back into the members; the untouched hours keep 6.
    dialog.accept();
    EXPECT_EQ(dialog.m_values, (std::vector<double>{0.5, 4}));
    EXPECT_DOUBLE_EQ(dialog.m_dStep, 2.5);
    EXPECT_DOUBLE_EQ(dialog.m_dHours, 6);
}

// The step fields tell what the step is: the longest time between points.
TEST(StudyDialog, TheStepFieldsTellWhatTheStepIs)
{
    CStudyDlg study(QStringLiteral("Energy"), QStringLiteral("Powers (W)"), false);
    CConstPowerDlg power;
    // Both dialogs give their step field the same tooltip.
    for (QLineEdit* step : {study.StepEdit(), power.StepEdit()}) {
        EXPECT_TRUE(step->toolTip().startsWith(QStringLiteral("The longest time between two points of the curve")))
            << step->toolTip().toStdString();
        EXPECT_TRUE(step->toolTip().contains(QStringLiteral("never more than 10 s apart")));
    }
}

TEST(ConstantPowerDialog, RefusesAPowerThatIsNotPositive)
{
    CConstPowerDlg dialog;
    // Load() puts these values into the fields before the refused edit.
    dialog.m_dPower = 3;
    dialog.m_dDuration = 5;
    dialog.m_dTimeStep = 1;
    dialog.Load();
    dialog.show();
    dialog.PowerEdit()->setText(QStringLiteral("-3"));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.LastError().isEmpty());
    // A refused accept keeps the earlier power of 3 W in the member.
    EXPECT_DOUBLE_EQ(dialog.m_dPower, 3);
    dialog.PowerEdit()->setText(QStringLiteral("2.5"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(dialog.m_dPower, 2.5);
}

// F1 in each study dialog and the results window opens the help at the
// section that tells about it.
TEST(StudyHelp, F1OpensTheHelpAtTheWindowsSection)
{
    const QString helpFile = CHelpWindow::HelpFilePath();
    // The help window reads its file from HelpFilePath, so the built help file is copied there
    // first and removed at the end.
    QFile::remove(helpFile);
    ASSERT_TRUE(QFile::copy(QStringLiteral(BATTSIM_HELP_FILE), helpFile));
    const std::string help = ReadAll(BATTSIM_HELP_FILE);
    CStudyDlg study(QStringLiteral("Energy"), QStringLiteral("Powers (W)"), false);
    CConstPowerDlg power;
    const auto results = MakeWindow("energy", {1, 2});
    const struct
    {
        QWidget* window;
        QWidget* focus;
        const char* anchor;
    } cases[] = {
        {&study, study.StepEdit(), "standard-studies"},
        {&power, power.PowerEdit(), "constant-power"},
        {results.get(), results->SummaryTable(), "results-window"},
    };
    for (const auto& c : cases) {
        c.window->show();
        // The window is made active and the field focused, so F1 is taken by that window.
        QApplication::setActiveWindow(c.window);
        c.focus->setFocus();
        QApplication::processEvents();
        QTest::keyClick(c.focus, Qt::Key_F1);
        // The help window opens as a child of the window that received F1.
        auto* shown = c.window->findChild<CHelpWindow*>();
        ASSERT_NE(shown, nullptr) << c.anchor;
        EXPECT_EQ(shown->Browser()->source().fragment().toStdString(), c.anchor);
        // The anchor must exist in the help file itself, not only in the browser's URL.
        EXPECT_NE(help.find(std::string("<a name=\"") + c.anchor + "\"></a>"), std::string::npos) << c.anchor;
        c.window->hide();
    }
    QFile::remove(helpFile);
}

// One entry in the catalogue's section format, with IRAT 0.85, EMIN 3 and EMAX 4.1, as in Entry().
const char* const kCatalog =
    "[COMMON]\nNUMBER=1\n"
    "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\n"
    "IRAT=0.85\nEMAX=4.1\nEMIN=3\n";

// The main window in a folder of its own with a one-entry catalogue, its
// lab analyses running on a scripted pool.
class LabMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starts the main window in m_dir with the catalogue written there, and remembers the old
        // working folder.
        m_window = StartWindowIn(m_dir, Catalog(), &m_oldDir);
        ASSERT_NE(m_window, nullptr);
        m_lab = m_window->findChild<CLabAnalyses*>();
        ASSERT_NE(m_lab, nullptr);
        // Study and constant-power runs go to the scripted pool.
        m_lab->m_pool = m_pool.Pool();
    }
    void TearDown() override
    {
        // The window goes first, taking its study windows and their runs with it, before the
        // working folder is restored.
        m_window.reset();
        ReturnToFolder(m_oldDir);
    }

    virtual std::string Catalog() const { return kCatalog; }

    CTestDir m_dir;
    std::string m_oldDir;
    ScriptedPool m_pool;
    std::unique_ptr<CSimulatorDlg> m_window;
    CLabAnalyses* m_lab = nullptr;
};

// The same with a second entry, Cell B, whose 1C is its CAPACITY (6.5 Ah),
// and a third that a C-rate cannot use (no CAPACITY, no rated current).
class CompareMenuTest : public LabMenuTest
{
protected:
    // Cell B's IRAT of 2 differs from its CAPACITY of 6.5, which shows which of the two a C-rate
    // uses. Cell C's IRAT of 0 with no CAPACITY gives it no 1C.
    std::string Catalog() const override
    {
        return "[COMMON]\nNUMBER=3\n"
               "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\n"
               "OUTPUT_FILE=a.FIG\nIRAT=0.85\nEMAX=4.1\nEMIN=3\n"
               "[MODEL_1]\nMODEL_NAME=Cell B\nMODEL_DESCR=second\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\n"
               "OUTPUT_FILE=b.FIG\nIRAT=2\nEMAX=1.45\nEMIN=1\nCAPACITY=6.5\n"
               "[MODEL_2]\nMODEL_NAME=Cell C\nMODEL_DESCR=third\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\n"
               "OUTPUT_FILE=c.FIG\nIRAT=0\nEMAX=4.1\nEMIN=3\n";
    }
};

// The dialog offers the other entries; Space checks the one with the focus,
// and the study runs both entries at their own 1C.
TEST_F(CompareMenuTest, TheDialogComparesTheEntriesChecked)
{
    // Selects Cell A, the first entry.
    SelectModelInWindow(*m_window, 0);
    // Two C-rates for each of two entries: four runs.
    m_pool.runs.assign(4, {{}, false, RunReport{}});
    CModalScript script;
    QStringList offered;
    QString name;
    script.Then([&](QWidget* dialog) {
        auto* study = static_cast<CStudyDlg*>(dialog);
        CCompareList* list = study->CompareList();
        ASSERT_NE(list, nullptr);
        name = list->accessibleName();
        for (int row = 0; row < list->count(); ++row)
            offered << list->item(row)->text();
        study->ValuesEdit()->setText(QStringLiteral("0.5, 1"));
        list->setFocus();
        list->setCurrentRow(0);
        // Space on the current row checks it, so Cell B is compared.
        QTest::keyClick(list, Qt::Key_Space);
        study->accept();
    });
    // The command that the menu-item cases list with the Rate capability title.
    m_window->Action(32784)->trigger();
    EXPECT_EQ(name.toStdString(), "Compare with");
    // The selected entry is not offered. The others are offered in catalogue order, Cell C
    // included.
    EXPECT_EQ(offered.join(QLatin1Char('|')).toStdString(), "Cell B|Cell C");
    ASSERT_EQ(m_lab->StudyWindows().size(), 1u);
    CStudyWindow* study = m_lab->StudyWindows().front();
    EXPECT_EQ(study->SummaryTable()->rowCount(), 4);
    // Waits for the pool to return before the planned runs are read.
    ASSERT_TRUE(WaitUntil([this] { return m_pool.returned.load(); }, 5000));
    const std::vector<battsim::PlannedRun> planned = m_pool.Planned();
    ASSERT_EQ(planned.size(), 4u);
    // By hand: 0.5 and 1 times Cell A's IRAT 0.85 A, then times Cell B's
    // CAPACITY 6.5 Ah per hour (not its IRAT of 2 A).
    const double amps[] = {0.425, 0.85, 3.25, 6.5};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(planned[i].settings.load.FirstLoad().value, amps[i]) << i;
    EXPECT_EQ(planned[3].model.m_strName, "Cell B");
    EXPECT_DOUBLE_EQ(planned[3].settings.cutoffVolts, 1.0);
    m_window.reset();
}

TEST_F(CompareMenuTest, AnEntryWithoutA1CCannotBeComparedByCRate)
{
    SelectModelInWindow(*m_window, 0);
    CModalScript script;
    script.Then([](QWidget* dialog) {
        auto* study = static_cast<CStudyDlg*>(dialog);
        // Row 1 is Cell C, which has no 1C.
        study->CompareList()->item(1)->setCheckState(Qt::Checked);
        study->accept();
    }).ThenCloseBox();
    m_window->Action(32784)->trigger();
    ASSERT_EQ(script.Boxes().size(), 1u);
    // The box names the entry and the reason; no window opens and no run is planned.
    EXPECT_EQ(script.Boxes()[0].text.toStdString(), "Cell C cannot be compared: it has neither CAPACITY nor a positive "
                                                    "rated current, so a C-rate means nothing.");
    EXPECT_TRUE(m_lab->StudyWindows().empty());
    EXPECT_TRUE(m_pool.Planned().empty());
}

// With a catalogue of one entry there is nothing to compare with.
TEST_F(LabMenuTest, AOneEntryCatalogueOffersNoComparison)
{
    SelectModelInWindow(*m_window, 0);
    CModalScript script;
    bool offered = true;
    script.Then([&offered](QWidget* dialog) {
        // With a single entry there is no compare list at all.
        offered = static_cast<CStudyDlg*>(dialog)->CompareList() != nullptr;
        static_cast<CStudyDlg*>(dialog)->reject();
    });
    m_window->Action(32784)->trigger();
    EXPECT_FALSE(offered);
}

TEST_F(LabMenuTest, OnlyConstantPowerTheStudiesTheTestsAndTheBatteryBuilderAreEnabled)
{
    // Each id is streamed on failure, so a mismatch names its command.
    for (const int command : {32779, 32780, 32781, 32782, 32783, 32784, 32785, 32786, 32792})
        EXPECT_TRUE(m_window->Action(command)->isEnabled()) << command;
    for (const int command : {32787, 32788, 32793, 32794})
        EXPECT_FALSE(m_window->Action(command)->isEnabled()) << command;
}

TEST_F(LabMenuTest, AStudyWithoutAModelSaysSo)
{
    CModalScript script;
    script.ThenCloseBox();
    // No entry is selected in this test.
    m_window->Action(32784)->trigger();
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].text.toStdString(), "No model selected!");
    EXPECT_TRUE(m_lab->StudyWindows().empty());
}

struct StudyMenuCase
{
    int command;
    const char* title;
    const char* valuesName;
    const char* proposed;
};

void PrintTo(const StudyMenuCase& c, std::ostream* out)
{
    *out << c.title;
}

class StudyMenuItem : public LabMenuTest, public ::testing::WithParamInterface<StudyMenuCase>
{
};

// Each item asks for its values, proposed from the entry (1C = IRAT 0.85 A,
// 3.0175 W at the mean of EMIN and EMAX); Cancel starts nothing.
TEST_P(StudyMenuItem, AsksForItsValuesAndCancelStartsNothing)
{
    SelectModelInWindow(*m_window, 0);
    CModalScript script;
    QString title;
    QString name;
    QString proposed;
    QString hours;
    script.Then([&](QWidget* dialog) {
        auto* study = static_cast<CStudyDlg*>(dialog);
        title = study->windowTitle();
        name = study->ValuesEdit()->accessibleName();
        proposed = study->ValuesEdit()->text();
        hours = study->HoursEdit()->text();
        study->reject();
    });
    // Each case triggers its own command and reads the fields before cancelling.
    m_window->Action(GetParam().command)->trigger();
    EXPECT_EQ(title.toStdString(), GetParam().title);
    // The duration battsim-cli study takes when --hours is not given.
    EXPECT_EQ(hours.toStdString(), "5");
    EXPECT_EQ(name.toStdString(), GetParam().valuesName);
    EXPECT_EQ(proposed.toStdString(), GetParam().proposed);
    EXPECT_TRUE(m_lab->StudyWindows().empty());
    EXPECT_TRUE(m_pool.Planned().empty());
}

INSTANTIATE_TEST_SUITE_P(Items, StudyMenuItem,
                         ::testing::Values(StudyMenuCase{32780, "Energy", "Powers (W)", "0.75, 1.5, 3, 6"},
                                           StudyMenuCase{32783, "Discharge", "Current (A)", "0.85"},
                                           StudyMenuCase{32784, "Rate capability", "C-rates", "0.2, 0.5, 1, 2"},
                                           StudyMenuCase{32786, "Ragone plot", "Powers (W)", "0.6, 1.5, 3, 6, 12"}),
                         [](const ::testing::TestParamInfo<StudyMenuCase>& info) {
                             // The command id names each instance.
                             return std::to_string(info.param.command);
                         });

struct UnreadableCase
{
    const char* label;
    const char* file;
    bool folder; // a folder where the file should be
    const char* reason;
};

void PrintTo(const UnreadableCase& c, std::ostream* out)
{
    *out << c.label;
}

class StudyOfUnreadableModel : public LabMenuTest, public ::testing::WithParamInterface<UnreadableCase>
{
};

// A model file that cannot be read is told once, before any window opens.
TEST_P(StudyOfUnreadableModel, SaysSoOnceAndOpensNoWindow)
{
    const UnreadableCase& c = GetParam();
    SelectModelInWindow(*m_window, 0);
    // The catalogue's file is removed from the working folder; unlink must succeed, which shows
    // the file was there.
    ASSERT_EQ(unlink((m_dir / c.file).c_str()), 0);
    if (c.folder) {
        // A folder of the same name takes the file's place in that case.
        ASSERT_EQ(mkdir((m_dir / c.file).c_str(), 0700), 0);
    }
    CModalScript script;
    script.Then([](QWidget* dialog) { static_cast<CStudyDlg*>(dialog)->accept(); }).ThenCloseBox();
    m_window->Action(32784)->trigger();
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].text.toStdString(),
              "The study cannot start: the model's file " + (m_dir / c.file) + " could not be read: " + c.reason + ".");
    EXPECT_TRUE(m_lab->StudyWindows().empty());
    EXPECT_TRUE(m_pool.Planned().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, StudyOfUnreadableModel,
                         ::testing::Values(UnreadableCase{"ModelFileMissing", "a.CIR", false, "No such file or directory"},
                                           UnreadableCase{"ParamFileMissing", "a_par.CIR", false, "No such file or directory"},
                                           UnreadableCase{"ParamFileAFolder", "a_par.CIR", true, "it is not a regular file"}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.label); });

TEST_F(LabMenuTest, RateCapabilityOpensAWindowOfTheRunsAccepted)
{
    SelectModelInWindow(*m_window, 0);
    // Two runs, for the two values typed below.
    m_pool.runs = {{{}, false, RunReport{}}, {{}, false, RunReport{}}};
    CModalScript script;
    QString proposed;
    script.Then([&proposed](QWidget* dialog) {
        auto* study = static_cast<CStudyDlg*>(dialog);
        proposed = study->ValuesEdit()->text() + "|" + study->CutoffEdit()->text();
        study->ValuesEdit()->setText(QStringLiteral("2, 4"));
        study->HoursEdit()->setText(QStringLiteral("0.5"));
        study->accept();
    });
    m_window->Action(32784)->trigger();
    // The proposal is the four C-rates, with the entry's EMIN of 3 V as the cut-off.
    EXPECT_EQ(proposed.toStdString(), "0.2, 0.5, 1, 2|3");
    ASSERT_EQ(m_lab->StudyWindows().size(), 1u);
    CStudyWindow* study = m_lab->StudyWindows().front();
    EXPECT_TRUE(study->isWindow());
    // Wholly on the main window's screen (the test's screen is smaller than
    // the window would like to be).
    EXPECT_TRUE(m_window->screen()->availableGeometry().contains(study->frameGeometry()));
    EXPECT_EQ(study->SummaryTable()->rowCount(), 2);
    ASSERT_TRUE(WaitUntil([this] { return m_pool.returned.load(); }, 5000));
    const std::vector<battsim::PlannedRun> planned = m_pool.Planned();
    ASSERT_EQ(planned.size(), 2u);
    // 4 C of the entry's 0.85 A, and 0.5 h as 1800 s.
    EXPECT_DOUBLE_EQ(planned[1].settings.load.FirstLoad().value, 4 * 0.85);
    EXPECT_DOUBLE_EQ(planned[1].settings.DurationSeconds(), 1800);
    // Model files are found in the catalogue's folder, which is the test's working folder.
    EXPECT_EQ(planned[0].model.m_strModelFile, m_dir.Path() + "/a.CIR");
    // The window goes with the main window, and its runs with it.
    m_window.reset();
}

// Opens a rate capability study of the proposed four C-rates from the menu.
CStudyWindow* OpenStudy(CSimulatorDlg& window, CLabAnalyses& lab)
{
    // Counts the windows first, so a start that failed is told by the absence of a new window.
    const std::size_t before = lab.StudyWindows().size();
    CModalScript script;
    script.Then([](QWidget* dialog) { static_cast<CStudyDlg*>(dialog)->accept(); });
    window.Action(32784)->trigger();
    // A new window is the last in the list.
    return lab.StudyWindows().size() == before + 1 ? lab.StudyWindows().back() : nullptr;
}

// Escape in the main window asks before it takes a running study and one
// with results not exported with it; Cancel (the default) keeps them all.
TEST_F(LabMenuTest, ClosingTheMainWindowAsksForItsStudies)
{
    SelectModelInWindow(*m_window, 0);
    const RunReport done = Report(RunEnd::Cutoff, 0.85, 3.1, 3420, 0.81, 2.95, 3.65, Series({0, 10}, {4, 3}, 0.85));
    // Four runs for the four proposed C-rates, each ending at the cut-off.
    m_pool.runs.assign(4, {{}, false, done});
    CStudyWindow* finished = OpenStudy(*m_window, *m_lab);
    ASSERT_NE(finished, nullptr);
    // The first study ends but is not exported.
    ASSERT_TRUE(WaitUntil([finished] { return !finished->StudyRunning(); }, 5000));
    m_pool.returned = false;
    // Run 0 of the next study holds, so that study stays running. The pool reads its runs each
    // time it is called, so this change applies to the next study.
    m_pool.runs[0].hold = true;
    QPointer<CStudyWindow> running = OpenStudy(*m_window, *m_lab);
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(WaitUntil([&running] { return running->StudyRunning(); }, 5000));

    QString question;
    CModalScript keep;
    keep.Then([&question](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_NE(box, nullptr);
        question = box->text();
        // The question's default button is Cancel, so accepting the box by its default keeps
        // everything.
        EXPECT_EQ(box->defaultButton()->objectName().toStdString(), "cancel");
        box->defaultButton()->click();
    });
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_EQ(question.toStdString(), "1 study is running and 1 has results that were not exported. Close them all?");
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_lab->StudyWindows().size(), 2u);
    // Cancel leaves the running study running.
    EXPECT_TRUE(running->StudyRunning());

    CModalScript closeAll;
    closeAll.Then(AnswerBox("closeAll", &question));
    // Answering closeAll stops the running study and closes both study windows.
    EXPECT_TRUE(m_window->close());
    EXPECT_TRUE(closeAll.Done());
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_TRUE(m_pool.sawStop);
    // The study windows leave the list some time after the close, hence the wait.
    EXPECT_TRUE(WaitUntil([this] { return m_lab->StudyWindows().empty(); }, 2000));
}

TEST_F(LabMenuTest, TheMainWindowClosesWithoutAskingWhenNothingWouldBeLost)
{
    SelectModelInWindow(*m_window, 0);
    m_pool.runs.assign(4, {{}, false, Report(RunEnd::Cutoff, 0.85, 3.1, 3420, 0.81, 2.95, 3.65,
                                             Series({0, 10}, {4, 3}, 0.85))});
    CStudyWindow* study = OpenStudy(*m_window, *m_lab);
    ASSERT_NE(study, nullptr);
    ASSERT_TRUE(WaitUntil([study] { return !study->StudyRunning(); }, 5000));
    CTestDir out;
    QString error;
    // The one study is exported, so nothing would be lost.
    ASSERT_TRUE(study->ExportTables(QString::fromStdString(out.Path()), &error)) << error.toStdString();
    CModalScript script;
    script.ThenCloseBox();
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_TRUE(script.Boxes().empty());
    EXPECT_FALSE(m_window->isVisible());
}

// What a study dialog shows: values|hours|step|cut-off; `edit` then
// changes the fields and accepts, or without it the dialog is cancelled.
QString StudyDialogShows(CSimulatorDlg& window, int command,
                         const std::function<void(CStudyDlg&)>& edit = {})
{
    QString shown;
    CModalScript script;
    script.Then([&shown, &edit](QWidget* dialog) {
        auto* study = static_cast<CStudyDlg*>(dialog);
        shown = QStringList{study->ValuesEdit()->text(), study->HoursEdit()->text(), study->StepEdit()->text(),
                            study->CutoffEdit()->text()}
                    .join(QLatin1Char('|'));
        // Without an edit, the dialog is rejected after its fields are read.
        if (!edit) {
            study->reject();
            return;
        }
        edit(*study);
        study->accept();
    });
    window.Action(command)->trigger();
    return shown;
}

// Each study dialog proposes what it was last accepted with in the
// session, whatever the basic analyses use meanwhile.
TEST_F(LabMenuTest, EachStudyDialogProposesItsOwnLastValues)
{
    SelectModelInWindow(*m_window, 0);
    m_pool.runs.assign(4, {{}, false, Report(RunEnd::Cutoff, 1, 1, 10, 0.1, 0.1, 3.5, Series({0, 10}, {4, 3}, 1))});
    // The main window's own step is set to 7, which the study dialog does not use.
    m_window->m_settings.timeStep = 7;
    // The first proposal: the four C-rates, 5 h, a 1 s step, and EMIN as the cut-off.
    EXPECT_EQ(StudyDialogShows(*m_window, 32784, [](CStudyDlg& study) {
                  study.ValuesEdit()->setText(QStringLiteral("2, 4"));
                  study.HoursEdit()->setText(QStringLiteral("0.5"));
                  study.StepEdit()->setText(QStringLiteral("5"));
                  study.CutoffEdit()->setText(QStringLiteral("3.2"));
              }).toStdString(),
              "0.2, 0.5, 1, 2|5|1|3");
    // The accepted study's runs finish before the next dialog opens.
    ASSERT_TRUE(WaitUntil([this] { return m_pool.returned.load(); }, 5000));
    m_window->m_settings.timeStep = 9;
    EXPECT_EQ(StudyDialogShows(*m_window, 32784).toStdString(), "2, 4|0.5|5|3.2");
    // Another kind of study has values of its own.
    EXPECT_EQ(StudyDialogShows(*m_window, 32780).toStdString(), "0.75, 1.5, 3, 6|5|1|3");
    // Cancel forgets nothing.
    EXPECT_EQ(StudyDialogShows(*m_window, 32784).toStdString(), "2, 4|0.5|5|3.2");
    // Another model has its values and cut-off proposed afresh; the
    // duration and the step stay.
    m_window->m_pSelectedModel->m_strName = "Cell B";
    // A different name and EMIN make the values and cut-off proposed again from the entry.
    m_window->m_pSelectedModel->m_dEmin = 2.5;
    EXPECT_EQ(StudyDialogShows(*m_window, 32784).toStdString(), "0.2, 0.5, 1, 2|0.5|5|2.5");
}

TEST_F(LabMenuTest, TheConstantPowerDialogProposesItsOwnLastValues)
{
    SelectModelInWindow(*m_window, 0);
    m_pool.runs = {{{}, false, Report(RunEnd::Cutoff, 1, 1, 10, 0.1, 0.1, 3.5, Series({0, 10}, {4, 3}, 1))}};
    bool finished = false;
    // powerRunFinished reports the run's end; a constant-power run has no study window to signal
    // it.
    QObject::connect(m_lab, &CLabAnalyses::powerRunFinished, [&finished] { finished = true; });
    const auto shows = [this](bool change) {
        QString shown;
        CModalScript script;
        script.Then([&shown, change](QWidget* dialog) {
            auto* power = static_cast<CConstPowerDlg*>(dialog);
            shown = power->PowerEdit()->text() + "|" + power->DurationEdit()->text() + "|" + power->StepEdit()->text();
            if (!change) {
                power->reject();
                return;
            }
            power->PowerEdit()->setText(QStringLiteral("2.5"));
            power->DurationEdit()->setText(QStringLiteral("0.5"));
            power->StepEdit()->setText(QStringLiteral("2"));
            power->accept();
        });
        m_window->Action(32779)->trigger();
        return shown.toStdString();
    };
    // The main window's duration and step differ from what the dialog proposes (5 h and 1 s),
    // which shows the dialog keeps its own values.
    m_window->m_settings.duration = 9;
    m_window->m_settings.timeStep = 7;
    EXPECT_EQ(shows(true), "3|5|1");
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    // Cancelling after the accepted run still shows the accepted values.
    EXPECT_EQ(shows(false), "2.5|0.5|2");
}

// A study window is a window of its own: it stays enabled while a basic
// run disables the main window, and takes input (a real click through the
// window system) beside the main window running modally, as the program runs it.
TEST_F(LabMenuTest, AStudyWindowTakesInputWhileTheMainWindowIsDisabledAndModal)
{
    SelectModelInWindow(*m_window, 0);
    // One held run, so the study stays running until Stop.
    m_pool.runs = {{{}, true, RunReport{}}};
    // Hidden so that DoModal can show the main window modally.
    m_window->hide();
    bool stopClicked = false;
    bool studyEnabled = false;
    QPointer<CStudyWindow> study;
    CModalScript script;
    script
        .Then([&](QWidget*) {
            // The main window runs modally: open a study from its menu.
            m_window->Action(32783)->trigger();
            // The script's second step accepts the dialog this command opens, so exactly one study
            // window exists here.
            ASSERT_EQ(m_lab->StudyWindows().size(), 1u);
            study = m_lab->StudyWindows().front();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(study));
            ASSERT_TRUE(WaitUntil([this] { return m_pool.Planned().size() == 1; }, 5000));
            // A basic run disables the whole main window.
            m_window->setEnabled(false);
            studyEnabled = study->isEnabled();
            QPushButton* stop = study->StopButton();
            // The click goes through the study's window handle, so the window system's input
            // blocking applies as it would for a user.
            QTest::mouseClick(study->windowHandle(), Qt::LeftButton, {}, stop->mapTo(study, stop->rect().center()));
            // Stop reaching the pool shows the click was taken.
            stopClicked = WaitUntil([this] { return m_pool.sawStop.load(); }, 3000);
            m_window->setEnabled(true);
            // Ends the main window's modal run.
            m_window->reject();
        })
        .Then([](QWidget* dialog) { static_cast<CStudyDlg*>(dialog)->accept(); });
    m_window->DoModal();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(studyEnabled);
    EXPECT_TRUE(stopClicked);
    ASSERT_FALSE(study.isNull());
    // With no parent widget, the study window stays enabled while the main window is disabled.
    EXPECT_EQ(study->parentWidget(), nullptr);
    // Still the main window's: it goes with it.
    m_window.reset();
    // Destroying the main window still destroys the study window.
    EXPECT_TRUE(study.isNull());
}

TEST_F(LabMenuTest, ConstantPowerShowsItsRunInTheMainGraphWithItsNote)
{
    SelectModelInWindow(*m_window, 0);
    // 3540 s at 0.8 A and 3 W, down to 3 V.
    m_pool.runs = {{{}, false,
                    Report(RunEnd::Cutoff, 0.8, 3.0, 3540, 0.7856, 2.95, 3.71,
                           Series({0, 1000, 2000, 3540}, {4.1, 3.8, 3.6, 3.0}, 0.8))}};
    bool finished = false;
    QObject::connect(m_lab, &CLabAnalyses::powerRunFinished, [&finished] { finished = true; });
    CModalScript script;
    QString proposed;
    script.Then([&proposed](QWidget* dialog) {
        auto* power = static_cast<CConstPowerDlg*>(dialog);
        proposed = power->PowerEdit()->text();
        power->accept();
    });
    m_window->Action(32779)->trigger();
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    // 1C = 0.85 A at the mean of 3 V and 4.1 V: 3.0175 W, proposed as 3.
    EXPECT_EQ(proposed.toStdString(), "3");
    const std::vector<battsim::PlannedRun> planned = m_pool.Planned();
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0].settings.load.FirstLoad().kind, battsim::LoadKind::Power);
    EXPECT_DOUBLE_EQ(planned[0].settings.load.FirstLoad().value, 3.0);
    EXPECT_DOUBLE_EQ(planned[0].settings.cutoffVolts, 3.0);
    // The run's four points go to the main graph.
    EXPECT_EQ(m_window->m_graph->PointCount(), 4u);
    const QString note = m_window->m_graph->Note();
    // 3540 s is 59 min, and 0.7856 Ah is 786 mAh.
    EXPECT_TRUE(note.contains(QStringLiteral("Runtime to 3.00 V: 59 min"))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral("Charge: 786 mAh   Energy: 2.95 Wh"))) << note.toStdString();
    // It is the result on screen now, which the readout and the exports use.
    const battsim::CResultSeries& shown = m_window->LastSeries();
    ASSERT_EQ(shown.Size(), 4u);
    // The shown series holds hours as floats: 3540 s is about 0.98333 h.
    EXPECT_FLOAT_EQ(shown.hours.back(), static_cast<float>(3540 / 3600.0));
    EXPECT_FLOAT_EQ(shown.volts[1], 3.8f);
    EXPECT_FALSE(m_lab->PowerRunInProgress());
    EXPECT_TRUE(script.Boxes().empty());
    // Its data export has the run's current beside the voltage.
    const QString csv = QString::fromStdString(m_dir / "power.csv");
    ASSERT_EQ(ExportResultData(shown, csv), QString());
    std::istringstream rows(ReadAll(csv.toStdString()));
    std::string row;
    ASSERT_TRUE(std::getline(rows, row));
    EXPECT_EQ(row, "time_h,time_s,voltage_V,current_A");
    const char* const volts[] = {"4.1", "3.8", "3.6", "3"};
    for (const char* v : volts) {
        ASSERT_TRUE(std::getline(rows, row)) << v;
        // What follows the second comma of each row is the voltage and then the current.
        EXPECT_EQ(row.substr(row.find(',', row.find(',') + 1) + 1), std::string(v) + ",0.8");
    }
    EXPECT_FALSE(std::getline(rows, row));
}

TEST_F(LabMenuTest, SimulateRepeatsTheConstantPowerRunWithoutAskingAgain)
{
    SelectModelInWindow(*m_window, 0);
    m_pool.runs = {{{}, false,
                    Report(RunEnd::Cutoff, 0.7, 2.5, 4200, 0.8, 2.95, 3.71,
                           Series({0, 1000, 2000, 4200}, {4.1, 3.8, 3.6, 3.0}, 0.7))}};
    int finished = 0;
    QObject::connect(m_lab, &CLabAnalyses::powerRunFinished, [&finished] { ++finished; });
    CModalScript script;
    script
        .Then([](QWidget* dialog) {
            auto* power = static_cast<CConstPowerDlg*>(dialog);
            power->PowerEdit()->setText(QStringLiteral("2.5"));
            power->accept();
        })
        .ThenCloseBox(); // anything that opens on Simulate
    m_window->Action(32779)->trigger();
    ASSERT_TRUE(WaitUntil([&finished] { return finished == 1; }, 5000));
    // Control 1013 is the Simulate button that the test clicks.
    auto* simulate = m_window->ControlAs<QPushButton>(1013);
    ASSERT_TRUE(simulate->isEnabled());
    QTest::mouseClick(simulate, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&finished] { return finished == 2; }, 5000));
    // Nothing opened on Simulate: no dialog asked again, no box.
    EXPECT_TRUE(script.Boxes().empty());
    // The dialog step ran but the box step never did, so nothing opened on Simulate.
    EXPECT_FALSE(script.Done());
    const std::vector<battsim::PlannedRun> planned = m_pool.Planned();
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0].settings.load.FirstLoad().kind, battsim::LoadKind::Power);
    // The rerun used the 2.5 W from the last dialog.
    EXPECT_DOUBLE_EQ(planned[0].settings.load.FirstLoad().value, 2.5);
    EXPECT_EQ(m_window->LastSeries().Size(), 4u);
}

TEST_F(LabMenuTest, TheWindowsStopEndsAConstantPowerRun)
{
    SelectModelInWindow(*m_window, 0);
    // The run delivers two points and holds until Stop.
    m_pool.runs = {{{Series({0, 1}, {4, 4}, 1)}, true, RunReport{}}};
    bool finished = false;
    QObject::connect(m_lab, &CLabAnalyses::powerRunFinished, [&finished] { finished = true; });
    CModalScript script;
    script.Then([](QWidget* dialog) { static_cast<CConstPowerDlg*>(dialog)->accept(); });
    m_window->Action(32779)->trigger();
    auto* stop = m_window->ControlAs<QPushButton>(1019);
    // The stop button becomes enabled once the run starts.
    ASSERT_TRUE(WaitUntil([stop] { return stop->isEnabled(); }, 5000));
    // No other run may start in the main graph meanwhile.
    const int starters[] = {CSimulatorDlg::ID_CONSTANT_CURRENT, CSimulatorDlg::ID_VARIABLE_CURRENT,
                            CSimulatorDlg::ID_CONSTANT_LOAD, 32779};
    for (const int command : starters)
        EXPECT_FALSE(m_window->Action(command)->isEnabled()) << command;
    // Simulate is disabled too while the run goes on.
    EXPECT_FALSE(m_window->Control(1013)->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    EXPECT_TRUE(m_pool.sawStop);
    EXPECT_FALSE(stop->isEnabled());
    for (const int command : starters)
        EXPECT_TRUE(m_window->Action(command)->isEnabled()) << command;
    // Every starter is enabled again once the run has ended.
    EXPECT_TRUE(m_window->Control(1013)->isEnabled());
    EXPECT_TRUE(script.Boxes().empty());
}

} // namespace

// ---------------------------------------------------------- plots at work

// The quantities chosen above the curves plot redraw every run's points:
// run 1 (0.85 A to 3420 s) delivered 0.85 x 3420 / 3600 = 0.8075 Ah, of
// the entry's 1C for an hour (no CAPACITY: IRAT 0.85 A), so 95 % deep;
// its last point's power is 3.0 V x 0.85 A.
TEST_F(StudyWindowTest, AxisChoicesRedrawTheCurvesInTheirQuantities)
{
    RunToEnd();
    CCurvesView* view = m_window->CurvesView();
    QCustomPlot* plot = m_window->CurvesPlot();
    const auto last = [plot](int graph) { return *(plot->graph(graph)->data()->constEnd() - 1); };
    // Choosing in the combo boxes redraws at once, with no wait for a replot.
    view->XChoice()->setCurrentIndex(view->XChoice()->findData(static_cast<int>(battsim::lab::CurveX::DeliveredAh)));
    view->YChoice()->setCurrentIndex(view->YChoice()->findData(static_cast<int>(battsim::lab::CurveY::Power)));
    EXPECT_NEAR(last(1).key, 0.8075, 1e-12);
    EXPECT_NEAR(last(1).value, 2.55, 1e-12);
    EXPECT_EQ(plot->xAxis->label().toStdString(), "Delivered charge, Ah");
    EXPECT_EQ(plot->yAxis->label().toStdString(), "Power, W");

    // SetAxes sets both choices at once, as the two boxes would.
    view->SetAxes(battsim::lab::CurveX::DepthOfDischarge, battsim::lab::CurveY::StateOfCharge);
    EXPECT_NEAR(last(1).key, 95.0, 1e-9);
    EXPECT_NEAR(last(1).value, 5.0, 1e-9);
    EXPECT_EQ(plot->xAxis->label().toStdString(), "Depth of discharge, % of 1C for 1 h, 0.85 Ah");
    // The exports read every point again through the same mapping: the
    // charge integrated over the points read, 95 % at 3420 s.
    battsim::PlotMapping exported = m_window->m_fnRunMapping(1);
    // The first point, at 0 s, starts the charge at zero.
    exported({0.0, 4.0, 0.85});
    const battsim::PlotPoint end = exported({3420.0, 3.0, 0.85});
    EXPECT_NEAR(end.x, 95.0, 1e-9);
    EXPECT_NEAR(end.y, 5.0, 1e-9);
    // The view frames the new quantities, and the tracer snaps in them.
    EXPECT_GE(plot->xAxis->range().upper, 95.0);
    ASSERT_TRUE(m_window->MoveCursorTo(QPoint(qRound(plot->xAxis->coordToPixel(95.0)),
                                              qRound(plot->yAxis->coordToPixel(5.0)))));
    EXPECT_TRUE(m_window->CursorText().startsWith(QStringLiteral("Cursor on run 1: 1 C: t = 0.95 h")))
        << m_window->CursorText().toStdString();
}

// A click puts cursor A on the nearest point, Shift+click cursor B; the
// readout gives B less A: run 1 from 1800 s (3.6 V) to 3000 s (3.3 V) at
// 0.85 A delivers 0.85 x 1200 / 3600 = 0.2833 Ah. The cursors stay out of
// the exported picture and stay on screen.
TEST_F(StudyWindowTest, ClickAndShiftClickPlaceTheCursorsAndTheReadoutGivesTheirDifference)
{
    RunToEnd();
    CCurvesView* view = m_window->CurvesView();
    QCustomPlot* plot = m_window->CurvesPlot();
    const auto pixelOf = [plot](double seconds, double volts) {
        return QPoint(qRound(plot->xAxis->coordToPixel(seconds / 3600.0)), qRound(plot->yAxis->coordToPixel(volts)));
    };
    // Waiting past the double-click interval lets each click be taken as a single click, not as
    // half of a double click.
    const int settle = QApplication::doubleClickInterval() + 150;
    CTestDir dir;
    const QString bare = QString::fromStdString(dir.Path() + "/bare.png");
    // A picture with no cursors, to compare against later.
    ASSERT_TRUE(m_window->ExportPlot(CStudyWindow::PlotId::Curves, bare));
    plot->replot(); // laid out for the screen again
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, pixelOf(1800, 3.6) + QPoint(2, 2));
    QTest::mouseClick(plot, Qt::LeftButton, Qt::ShiftModifier, pixelOf(3000, 3.3) + QPoint(-2, 1));
    QTest::qWait(settle);
    ASSERT_TRUE(view->Mark(CCurvesView::Cursor::A));
    ASSERT_TRUE(view->Mark(CCurvesView::Cursor::B));
    const QString readout = view->ReadoutLabel()->text();
    EXPECT_TRUE(readout.contains(QString::fromUtf8("\u0394t = +0.3333 h (+20 min), \u0394V = -0.3 V, "
                                                   "\u0394Ah = +0.2833 Ah delivered between them.")))
        << readout.toStdString();
    EXPECT_EQ(view->ReadoutLabel()->accessibleName().toStdString(), "Cursor readout");

    const QString marked = QString::fromStdString(dir.Path() + "/marked.png");
    ASSERT_TRUE(m_window->ExportPlot(CStudyWindow::PlotId::Curves, marked));
    // The two pictures are compared pixel by pixel.
    EXPECT_EQ(QImage(marked), QImage(bare)) << "the cursors were drawn into the export";
    int shownScreenOnly = 0;
    for (int i = 0; i < plot->itemCount(); ++i)
        shownScreenOnly += plot->item(i)->visible() && plot->item(i)->property("screenOnly").toBool() ? 1 : 0;
    EXPECT_GE(shownScreenOnly, 6); // both cursors' line, point and name

    // B on another run: no charge between them, and the readout says so.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::ShiftModifier, pixelOf(3600, 3.7));
    QTest::qWait(settle);
    // B snaps to run 0's point at 3600 s and 3.7 V.
    EXPECT_EQ(view->Mark(CCurvesView::Cursor::B)->run, 0u);
    EXPECT_TRUE(view->ReadoutLabel()->text().contains(QStringLiteral("A and B are on different runs")));
    // A double click fits and places no cursor.
    view->ClearCursors();
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, pixelOf(1800, 3.6));
    QTest::qWait(settle);
    // The double click only refits the view.
    EXPECT_FALSE(view->Mark(CCurvesView::Cursor::A));
}

// Both plots zoom with the wheel and keep the user's view while runs go
// on; a double click frames everything again.
TEST_F(StudyWindowTest, BothPlotsKeepAZoomedViewUntilADoubleClickFitsThem)
{
    RunToEnd();
    for (QCustomPlot* plot : {m_window->CurvesPlot(), m_window->DerivedPlotWidget()}) {
        const QCPRange fitted = plot->xAxis->range();
        // The wheel turns at the middle of the axis rect.
        const QPoint middle = plot->axisRect()->rect().center();
        // 240 is two standard wheel notches of 120; this positive delta zooms in.
        QWheelEvent wheel(middle, plot->mapToGlobal(middle), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &wheel);
        const QCPRange zoomed = plot->xAxis->range();
        EXPECT_LT(zoomed.size(), fitted.size()) << plot->objectName().toStdString();
        QTest::qWait(250); // a replot of new data would come now
        EXPECT_DOUBLE_EQ(plot->xAxis->range().size(), zoomed.size()) << plot->objectName().toStdString();
        QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, middle);
        EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, fitted.lower) << plot->objectName().toStdString();
        EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, fitted.upper) << plot->objectName().toStdString();
        // Both plots take focus from clicks and from Tab, so keys reach them.
        EXPECT_EQ(plot->focusPolicy(), Qt::StrongFocus);
    }
    // New points of a zoomed curves plot leave its view as it is.
    m_window->CurvesView()->Navigator()->ZoomAround(0.5, m_window->CurvesPlot()->axisRect()->rect().center());
    const QCPRange zoomed = m_window->CurvesPlot()->xAxis->range();
    battsim::RunSeries more;
    more.time = {7100};
    more.voltage = {2.9};
    more.current = {0.425};
    m_window->CurvesView()->AddPoints(0, more);
    // DataChanged is the refresh that new points trigger; the zoomed range stays as it was.
    m_window->CurvesView()->DataChanged();
    EXPECT_DOUBLE_EQ(m_window->CurvesPlot()->xAxis->range().upper, zoomed.upper);
}

// Fourteen runs whose curves cross every corner: the legend goes beside
// the plot area with all fourteen entries inside the plot.
TEST(StudyWindowLegend, FourteenCurvesAcrossEveryCornerPutTheLegendBesideThePlot)
{
    std::vector<double> values;
    ScriptedPool pool;
    for (int i = 1; i <= 14; ++i) {
        values.push_back(i);
        // Each run zigzags between 4.1 - shift and 3.0 + shift, so the fourteen curves cross every
        // corner of the plot.
        const double shift = 0.05 * i;
        pool.runs.push_back({{}, false,
                             Report(RunEnd::Cutoff, 1, i, 3600, 1, 1, 3.5,
                                    Series({0, 900, 1800, 2700, 3600}, {4.1 - shift, 3.0 + shift, 4.1 - shift,
                                                                         3.0 + shift, 4.1 - shift},
                                           1.0))});
    }
    const auto window = MakeWindow("energy", values);
    window->resize(1000, 700);
    window->show();
    bool finished = false;
    QObject::connect(window.get(), &CStudyWindow::studyFinished, [&finished] { finished = true; });
    QString error;
    ASSERT_TRUE(window->StartStudy(&error, pool.Pool()));
    ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 5000));
    QTest::qWait(250);
    QCustomPlot* plot = window->CurvesPlot();
    plot->replot();
    // No corner is free, so the legend goes beside the plot.
    EXPECT_TRUE(window->CurvesView()->Legend()->Beside());
    ASSERT_EQ(plot->legend->itemCount(), 14);
    for (int i = 0; i < plot->legend->itemCount(); ++i)
        EXPECT_TRUE(plot->rect().contains(plot->legend->item(i)->outerRect())) << "entry " << i;
    // The legend lies wholly outside the axis rect.
    EXPECT_FALSE(plot->axisRect()->rect().intersects(plot->legend->outerRect()));
}
