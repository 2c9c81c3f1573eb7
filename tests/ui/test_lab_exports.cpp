// The results window's exports as a report takes them: the curves at the
// resolution of the page from every point the runs gave, nothing of the
// cursor, and Export everything: both plots as PNG, SVG and PDF of the
// size asked for and the tables, asking once before anything is replaced.

#include "CExportAllDlg.h"
#include "CStudyWindow.h"
#include "ScreenOnly.h"
#include "StudySetup.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QLabel>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using battsim::RunEnd;
using battsim::RunReport;
using battsim::RunSeries;

namespace {

// A discharge of `count` points over 7000 s whose last 20 s fall steeply
// with a ripple on them.
RunSeries SteepDischarge(std::size_t count)
{
    RunSeries run;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = 7000.0 * static_cast<double>(i) / static_cast<double>(count - 1);
        const double fall = t > 6980.0 ? (t - 6980.0) * 0.02 + 0.05 * std::sin(t * 20.0) : 0.0;
        run.time.push_back(t);
        run.voltage.push_back(4.1 - t / 7000.0 * 0.6 - fall);
        run.current.push_back(0.85);
    }
    return run;
}

RunReport Ended(double seconds)
{
    RunReport report;
    report.figures.end = RunEnd::Cutoff;
    report.figures.measured = true;
    report.figures.meanCurrent = 0.85;
    report.figures.meanPower = 3.1;
    report.figures.runtimeSeconds = seconds;
    report.figures.capacityAh = 0.85 * seconds / 3600.0;
    report.figures.energyWh = 3.1 * seconds / 3600.0;
    report.figures.meanVoltage = 3.7;
    return report;
}

// A pool that gives each run the same points, in chunks as the engine
// does, and ends it at the cut-off.
CStudyRunner::Pool PlayRuns(RunSeries points)
{
    return [points](const std::vector<battsim::PlannedRun>&, const std::vector<std::size_t>& which, unsigned,
                    const battsim::RunPrograms&, const battsim::StudyObserver& observer,
                    std::vector<RunReport>* reports, std::string*) {
        for (const std::size_t index : which) {
            observer.started(index);
            for (std::size_t from = 0; from < points.Size(); from += 5000) {
                const std::size_t to = std::min(points.Size(), from + 5000);
                RunSeries chunk;
                chunk.time.assign(points.time.begin() + from, points.time.begin() + to);
                chunk.voltage.assign(points.voltage.begin() + from, points.voltage.begin() + to);
                chunk.current.assign(points.current.begin() + from, points.current.begin() + to);
                if (observer.record)
                    observer.record(index, chunk);
                if (observer.points)
                    observer.points(index, chunk);
            }
            RunReport report = Ended(points.time.back());
            report.pointCount = points.Size();
            observer.finished(index, report);
            reports->push_back(report);
        }
        return true;
    };
}

std::unique_ptr<CStudyWindow> MakeWindow(const char* kind, std::vector<double> values)
{
    battsim::lab::StudySetup setup;
    setup.kind = battsim::FindStudyKind(kind);
    setup.title = "Study";
    setup.model.m_strName = "Cell A";
    setup.model.m_strModelFile = "a.CIR";
    setup.model.m_strParamFile = "a_par.CIR";
    setup.model.m_dIrat = 0.85;
    setup.model.m_dEmin = 3.0;
    setup.model.m_dEmax = 4.1;
    setup.values = std::move(values);
    setup.hours = 2.0;
    setup.stepSeconds = 1.0;
    setup.cutoffVolts = 3.0;
    std::vector<battsim::PlannedRun> runs = battsim::lab::PlanSetupRuns(setup, "/models");
    return std::make_unique<CStudyWindow>(std::move(setup), std::move(runs));
}

// The points of the SVG's polylines drawn in `colour` (solid or dashed as
// asked): the curve of a run, or the cursor's lines in its colour.
std::vector<QPointF> PolylinePoints(const std::string& svg, const QString& colour, bool dashed)
{
    std::vector<QPointF> points;
    const QString text = QString::fromStdString(svg);
    // QSvgGenerator writes each stroke as a <g> with its pen, holding the shapes.
    static const QRegularExpression group(QStringLiteral("<g ([^>]*)>(.*?)</g>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression polyline(QStringLiteral("<polyline[^>]*points=\"([^\"]*)\""));
    for (auto groups = group.globalMatch(text); groups.hasNext();) {
        const auto match = groups.next();
        const QString pen = match.captured(1);
        if (!pen.contains(QStringLiteral("stroke=\"%1\"").arg(colour))
            || pen.contains(QStringLiteral("stroke-dasharray")) != dashed)
            continue;
        for (auto lines = polyline.globalMatch(match.captured(2)); lines.hasNext();) {
            for (const QString& pair : lines.next().captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QStringList xy = pair.split(QLatin1Char(','));
                if (xy.size() == 2)
                    points.emplace_back(xy[0].toDouble(), xy[1].toDouble());
            }
        }
    }
    return points;
}

class StudyExportTest : public ::testing::Test
{
protected:
    void Start(const char* kind, std::vector<double> values, RunSeries points)
    {
        m_points = std::move(points);
        m_window = MakeWindow(kind, std::move(values));
        m_window->resize(1000, 700);
        m_window->show();
        bool finished = false;
        QObject::connect(m_window.get(), &CStudyWindow::studyFinished, [&finished] { finished = true; });
        QString error;
        ASSERT_TRUE(m_window->StartStudy(&error, PlayRuns(m_points))) << error.toStdString();
        ASSERT_TRUE(WaitUntil([&finished] { return finished; }, 20000));
        QTest::qWait(250); // the coalesced replot
    }

    std::string ExportSvg()
    {
        const std::string path = m_dir / "curves.svg";
        EXPECT_TRUE(m_window->ExportPlot(CStudyWindow::PlotId::Curves, QString::fromStdString(path)));
        return ReadFile(path);
    }

    RunSeries m_points;
    std::unique_ptr<CStudyWindow> m_window;
    CTestDir m_dir;
};

const QString kFirstRunColour = QStringLiteral("#1f77b4");

// Zoomed into the steep end of a long run, the window holds a few points
// of its bounded copy there; the exported curve holds every point the run
// gave in view, read back from disk, not a staircase through the copy.
TEST_F(StudyExportTest, AnExportedCurveHoldsEveryPointOfTheViewNotTheWindowsCopy)
{
    Start("constant-current", {0.85}, SteepDischarge(200000));
    QCustomPlot* plot = m_window->CurvesPlot();
    const double from = 6980.0 / 3600.0;
    const double to = 7000.0 / 3600.0;
    plot->xAxis->setRange(from, to);
    plot->replot();
    const auto held = plot->graph(0)->data();
    const auto heldInView = held->findEnd(to, false) - held->findBegin(from, false);
    const auto fullInView = std::count_if(m_points.time.begin(), m_points.time.end(), [&](double t) {
        return t / 3600.0 >= from && t / 3600.0 <= to;
    });
    ASSERT_LT(heldInView, fullInView / 5); // the window's copy is coarse there

    const std::string svg = ExportSvg();
    const std::vector<QPointF> drawn = PolylinePoints(svg, kFirstRunColour, false);
    EXPECT_GE(static_cast<long>(drawn.size()), fullInView) << "held in view: " << heldInView;
    // The window shows its own copy again.
    EXPECT_EQ(plot->graph(0)->data(), held);
    EXPECT_TRUE(plot->graph(0)->adaptiveSampling());
}

// The cursor's crosshair and whatever else is marked for the screen only
// are left out of the picture, and are back on screen after.
TEST_F(StudyExportTest, AnExportedPlotHasNoCursor)
{
    Start("rate-capability", {1.0, 2.0}, SteepDischarge(2000));
    QCustomPlot* plot = m_window->CurvesPlot();
    auto* readout = new QCPItemText(plot);
    readout->setText(QStringLiteral("Readout only on screen"));
    readout->position->setType(QCPItemPosition::ptAxisRectRatio);
    readout->position->setCoords(0.5, 0.5);
    MarkScreenOnly(readout);
    const QPointF onCurve(plot->xAxis->coordToPixel(m_points.time[1000] / 3600.0),
                          plot->yAxis->coordToPixel(m_points.voltage[1000]));
    ASSERT_TRUE(m_window->MoveCursorTo(onCurve.toPoint()));
    auto* tracer = plot->findChild<QCPItemTracer*>();
    ASSERT_NE(tracer, nullptr);
    ASSERT_TRUE(tracer->visible());
    const QString cursorColour = tracer->pen().color().name();

    const std::string svg = ExportSvg();
    EXPECT_EQ(svg.find("Readout only on screen"), std::string::npos);
    EXPECT_TRUE(PolylinePoints(svg, cursorColour, true).empty());
    EXPECT_FALSE(PolylinePoints(svg, kFirstRunColour, false).empty());
    EXPECT_TRUE(tracer->visible());
    EXPECT_TRUE(readout->visible());
}

// Fills the Export everything dialog that opens and presses Export,
// keeping what it proposed.
std::function<void(QWidget*)> FillExportAll(const std::string& folder, const char* width, const char* height,
                                            const char* font, QStringList* proposed)
{
    return [=](QWidget* dialog) {
        ASSERT_EQ(dialog->objectName(), QStringLiteral("exportAllDialog"));
        const std::pair<const char*, const char*> fields[] = {
            {"folder", folder.c_str()}, {"widthMm", width}, {"heightMm", height}, {"fontPt", font}};
        for (const auto& [name, text] : fields) {
            auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
            ASSERT_NE(edit, nullptr) << name;
            *proposed << edit->text();
            edit->setText(QString::fromUtf8(text));
        }
        dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    };
}

// The PDF's page size in points, from its MediaBox.
QSizeF PdfPage(const std::string& pdf)
{
    static const QRegularExpression box(QStringLiteral("/MediaBox \\[\\s*0 0 ([0-9.]+) ([0-9.]+)\\s*\\]"));
    const auto match = box.match(QString::fromLatin1(pdf.data(), static_cast<qsizetype>(pdf.size())));
    return match.hasMatch() ? QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()) : QSizeF();
}

const char* const kEverything[] = {"plot.png", "plot.svg", "plot.pdf", "derived.png", "derived.svg", "derived.pdf",
                                   "summary.csv", "curves.csv", "study.toml"};

// Both plots at the size asked for, the PNG at 300 dpi, with the tables;
// the status line says what was written.
TEST_F(StudyExportTest, ExportEverythingWritesEachPlotAtTheSizeAskedForAndTheTables)
{
    Start("rate-capability", {1.0, 2.0}, SteepDischarge(2000));
    const std::string folder = m_dir / "report";
    CModalScript script;
    QStringList proposed;
    script.Then(FillExportAll(folder, "120", "80", "12", &proposed));
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("exportAll")), Qt::LeftButton);
    ASSERT_TRUE(script.Done());
    ASSERT_EQ(script.Boxes().size(), 0u); // nothing to replace, nothing asked

    std::vector<std::string> expected(std::begin(kEverything), std::end(kEverything));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FolderEntries(folder), expected);
    for (const char* name : {"plot", "derived"}) {
        const QImage png(QString::fromStdString(folder + "/" + name + ".png"));
        EXPECT_EQ(png.size(), QSize(1417, 945)) << name; // 120 x 80 mm at 300 dpi
        EXPECT_NEAR(png.dotsPerMeterX() * 0.0254, 300.0, 0.5) << name;
        const QSizeF page = PdfPage(ReadFile(folder + "/" + name + ".pdf"));
        EXPECT_NEAR(page.width(), 120.0 / 25.4 * 72.0, 0.5) << name;
        EXPECT_NEAR(page.height(), 80.0 / 25.4 * 72.0, 0.5) << name;
        const std::string svg = ReadFile(folder + "/" + name + ".svg");
        static const QRegularExpression size(QStringLiteral("<svg[^>]* width=\"([0-9.]+)mm\" height=\"([0-9.]+)mm\""));
        const auto match = size.match(QString::fromStdString(svg));
        ASSERT_TRUE(match.hasMatch()) << name;
        EXPECT_NEAR(match.captured(1).toDouble(), 120.0, 0.5) << name;
        EXPECT_NEAR(match.captured(2).toDouble(), 80.0, 0.5) << name;
    }
    EXPECT_EQ(ReadFile(folder + "/summary.csv").rfind("run,kind,value,", 0), 0u);
    EXPECT_EQ(m_window->StatusLabel()->text().toStdString(),
              "Exported plot.png, plot.svg, plot.pdf, derived.png, derived.svg, derived.pdf, summary.csv, "
              "curves.csv and study.toml into " + folder + ".");
}

// Files of an earlier export are named in one question: No leaves the
// folder exactly as it was, Yes replaces them. The dialog proposes the
// values it was accepted with last.
TEST_F(StudyExportTest, ExportEverythingAsksOnceBeforeReplacingAndWritesNothingWhenRefused)
{
    Start("rate-capability", {1.0, 2.0}, SteepDischarge(2000));
    const std::string folder = m_dir.Path();
    WriteFile(folder + "/plot.pdf", "kept\n");
    WriteFile(folder + "/summary.csv", "kept\n");
    const std::vector<std::string> before = FolderEntries(folder);

    QStringList proposed;
    QString question;
    {
        CModalScript script;
        script.Then(FillExportAll(folder, "150", "90", "9", &proposed)).Then(AnswerBox("cancel", &question));
        QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("exportAll")), Qt::LeftButton);
        ASSERT_TRUE(script.Done());
    }
    EXPECT_EQ(question.toStdString(), "plot.pdf and summary.csv already exist in " + folder + ". Replace them?");
    EXPECT_EQ(FolderEntries(folder), before);
    EXPECT_EQ(ReadFile(folder + "/plot.pdf"), "kept\n");
    EXPECT_EQ(ReadFile(folder + "/summary.csv"), "kept\n");

    proposed.clear();
    {
        CModalScript script;
        script.Then(FillExportAll(folder, "150", "90", "9", &proposed)).Then(AnswerBox("replace", &question));
        QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("exportAll")), Qt::LeftButton);
        ASSERT_TRUE(script.Done());
    }
    EXPECT_EQ(proposed, QStringList({QString::fromStdString(folder), "150", "90", "9"}));
    EXPECT_EQ(ReadFile(folder + "/plot.pdf").rfind("%PDF", 0), 0u);
    EXPECT_NEAR(PdfPage(ReadFile(folder + "/plot.pdf")).width(), 150.0 / 25.4 * 72.0, 0.5);
    EXPECT_EQ(ReadFile(folder + "/summary.csv").rfind("run,kind,value,", 0), 0u);
    for (const char* name : kEverything)
        EXPECT_TRUE(FileExists(folder + "/" + name)) << name;
}

// The dialog takes only sizes a page can have; the field at fault says so.
TEST(ExportAllDialog, RefusesSizesOutOfBounds)
{
    const struct
    {
        const char* field;
        const char* text;
        const char* says;
    } cases[] = {{"widthMm", "5", "width"}, {"heightMm", "abc", "height"}, {"fontPt", "200", "font size"},
                 {"folder", "", "folder"}};
    for (const auto& c : cases) {
        CExportAllDlg dialog;
        dialog.FolderEdit()->setText(QStringLiteral("/tmp"));
        dialog.findChild<QLineEdit*>(QString::fromLatin1(c.field))->setText(QString::fromLatin1(c.text));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << c.field;
        EXPECT_TRUE(dialog.LastError().contains(QString::fromLatin1(c.says))) << dialog.LastError().toStdString();
    }
}

} // namespace
