// Opening a saved study folder: the results window shows the saved runs'
// rows, curves and derived plot without running anything, holds a bounded
// copy of a long curve, exports every saved point again, and a folder whose
// files are missing or malformed is refused in one message, no window open.
// A study that compared entries opens comparing them, with the measured
// data it showed drawn again.

#include "CMeasuredOverlay.h"
#include "CStudyRunner.h"
#include "CStudyWindow.h"
#include "StudyDocument.h"
#include "StudyFiles.h"
#include "StudyOpening.h"
#include "TempDir.h"

#include <qcustomplot.h>

#include <QDir>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Many more points than the window keeps for one curve, so the test can show that a long curve is
// held as a bounded copy.
constexpr std::size_t kLongRunPoints = 60000;

// A saved study of one model with three values. summary.csv saves only runs 0 and 1, so the third
// value opens with an empty row and an empty curve.
const char* const kStudyFile = "format = 1\n"
                               "[[model]]\n"
                               "name = \"Saved cell\"\n"
                               "[study]\n"
                               "kind = \"rate-capability\"\n"
                               "values = [1, 2, 3]\n"
                               "hours = 1\n"
                               "step_s = 1\n"
                               "cutoff_V = 3\n";

// Row 1's end is a quoted CSV field that holds a comma and doubled quotes. The window must show it
// unquoted: failed: the simulator gave up, "timestep too small".
std::string Summary()
{
    return std::string(battsim::kSummaryHeader) + "\n"
        + "0,rate-capability,1,0.85,3.3,0.9,0.765,2.9,3.7,cutoff\n"
        + "1,rate-capability,2,1.7,6.5,0.01,0.017,0.065,3.8,\"failed: the simulator gave up, \"\"timestep too small\"\"\"\n";
}

// Run 0 falls from 4.1 V to 3 V over an hour in many points; run 1 has three.
std::string Curves()
{
    std::string text = std::string(battsim::kCurvesHeader) + "\n";
    // 96 bytes hold the fixed text plus two %.10g numbers with room to spare.
    char line[96];
    for (std::size_t i = 0; i < kLongRunPoints; ++i) {
        const double seconds = 3600.0 * static_cast<double>(i) / kLongRunPoints;
        std::snprintf(line, sizeof line, "0,%.10g,%.10g,0.85\n", seconds, 4.1 - 1.1 * seconds / 3600.0);
        text += line;
    }
    return text + "1,0,4.1,1.7\n1,18,4,1.7\n1,36,3.9,1.7\n";
}

class StudyOpenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WriteFile(m_dir / "study.toml", kStudyFile);
        WriteFile(m_dir / "summary.csv", Summary());
        WriteFile(m_dir / "curves.csv", Curves());
    }

    // Opens either a folder or a study file, passing m_dir as the second argument. A null result
    // means the study was refused, with the reason written to error.
    std::unique_ptr<CStudyWindow> Open(const std::string& path, QString* error)
    {
        return std::unique_ptr<CStudyWindow>(
            battsim::lab::OpenSavedStudyWindow(QString::fromStdString(path), m_dir.Path(), error));
    }

    CTestDir m_dir;
};

TEST_F(StudyOpenTest, SavedFolderShowsItsRowsCurvesAndDerivedPlotWithoutRunning)
{
    QString error;
    const auto window = Open(m_dir.Path(), &error);
    ASSERT_TRUE(window) << error.toStdString();
    EXPECT_FALSE(window->StudyRunning());
    EXPECT_FALSE(window->HasUnexportedResults()) << "what was read from its folder is saved already";
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("Saved cell")));

    QTableWidget* table = window->SummaryTable();
    // Three rows, one per study value, although the summary saved only two.
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, CStudyWindow::kEnd)->text(), QStringLiteral("cutoff"));
    EXPECT_EQ(table->item(0, CStudyWindow::kRuntime)->text(), QStringLiteral("0.9"));
    EXPECT_EQ(table->item(0, CStudyWindow::kCapacity)->text(), QStringLiteral("0.765"));
    EXPECT_EQ(table->item(1, CStudyWindow::kEnd)->text(),
              QStringLiteral("failed: the simulator gave up, \"timestep too small\""));
    // Run 1 ended in failure, so its figures are set in italics.
    EXPECT_TRUE(table->item(1, CStudyWindow::kCapacity)->font().italic()) << "a failed run's figures are partial";
    EXPECT_EQ(table->item(2, CStudyWindow::kEnd)->text(), QString()) << "run 2 is not in the saved tables";

    QCustomPlot* curves = window->CurvesPlot();
    // Graph 0 is run 0's long curve. It must show more than 100 points, yet no more than four per
    // shown bucket plus 4, far below the 60000 saved.
    const int longShown = curves->graph(0)->dataCount();
    EXPECT_GT(longShown, 100);
    EXPECT_LE(static_cast<std::size_t>(longShown), 4 * CStudyRunner::kShownBuckets + 4)
        << "the window holds a bounded copy of a long curve";
    // The bounded copy still ends at the curve's last point, about 3.00002 V, which is within 1e-3
    // of 3.
    EXPECT_NEAR(curves->graph(0)->data()->at(longShown - 1)->value, 3.0, 1e-3) << "up to the curve's last point";
    EXPECT_EQ(curves->graph(1)->dataCount(), 3);
    EXPECT_EQ(curves->graph(2)->dataCount(), 0);
    EXPECT_GT(window->DerivedPlotWidget()->graphCount(), 0) << "capacity against C-rate from the saved figures";
}

TEST_F(StudyOpenTest, ExportOfAnOpenedStudyWritesEverySavedPointAndItsStudyFile)
{
    QString error;
    // Opening by the study.toml path rather than the folder gives the same study. The export must
    // write back the full 60000-point curve, not the bounded copy, byte for byte.
    const auto window = Open(m_dir / "study.toml", &error);
    ASSERT_TRUE(window) << error.toStdString();
    const std::string out = m_dir / "again";
    ASSERT_TRUE(window->ExportTables(QString::fromStdString(out), &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(out + "/curves.csv"), Curves());
    EXPECT_EQ(ReadFile(out + "/summary.csv"), Summary());
    battsim::StudyDocument document;
    std::string why;
    ASSERT_TRUE(battsim::ReadStudyDocument(out + "/study.toml", &document, &why)) << why;
    EXPECT_EQ(document.models.at(0).name, "Saved cell");
    EXPECT_EQ(document.values, (std::vector<double>{1, 2, 3}));
}

TEST_F(StudyOpenTest, MissingOrMalformedFilesAreSaidBeforeAnyWindowOpens)
{
    const struct
    {
        const char* what;
        const char* file;
        std::string content; // empty: the file is removed
        const char* says;
    } cases[] = {
        {"no study file", "study.toml", "", "study file could not be read"},
        {"a study file of a later battsim", "study.toml", std::string(kStudyFile) + "[pattern]\n", "[pattern]"},
        {"no curves", "curves.csv", "", "curves.csv could not be read"},
        {"a run the study lacks", "summary.csv", Summary() + "5,rate-capability,1,,,,,,,stopped\n",
         "summary.csv row 3: the run '5'"},
        {"another value", "summary.csv",
         std::string(battsim::kSummaryHeader) + "\n0,rate-capability,1.5,,,,,,,stopped\n", "not of the study's kind"},
        {"an end no run has", "summary.csv", std::string(battsim::kSummaryHeader) + "\n0,rate-capability,1,,,,,,,melted\n",
         "ended 'melted'"},
        {"time going back", "curves.csv", Curves() + "1,20,3.8,1.7\n", "line 60005: run 1's time goes back"},
        {"a run's lines in two pieces", "curves.csv", Curves() + "0,3600,3,0.85\n", "lines come again"},
        {"curves of a run not saved", "curves.csv", Curves() + "2,0,4,2.55\n", "run 2 is not in the study's summary"},
        {"not a number", "curves.csv", Curves() + "1,x,3.8,1.7\n", "'x' is not a number"},
    };
    // SetUp() rewrites all three files before each case, so every case breaks just one file of an
    // otherwise good folder.
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.what);
        SetUp();
        if (broken.content.empty())
            std::remove((m_dir / broken.file).c_str());
        else
            WriteFile(m_dir / broken.file, broken.content);
        QString error;
        EXPECT_FALSE(Open(m_dir.Path(), &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(broken.says))) << error.toStdString();
    }
}

// A rate capability study of Cell A (1C 0.85 A) and Cell B (1C 6.5 A,
// 0.2 kg) at 0.5 C and 1 C, saved as the results window writes it, their
// catalogue beside it.
const char* const kCatalog = "[COMMON]\nNUMBER=2\n\n"
                             "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_FILE=a.CIR\nPARAM_FILE=ap.CIR\nOUTPUT_FILE=a.FIG\n"
                             "IRAT=0.85\nEMAX=4.1\nEMIN=3\n\n"
                             "[MODEL_1]\nMODEL_NAME=Cell B\nMODEL_FILE=b.CIR\nPARAM_FILE=bp.CIR\nOUTPUT_FILE=b.FIG\n"
                             "IRAT=2\nCAPACITY=6.5\nMASS=0.2\nEMAX=1.45\nEMIN=1\n";

// Each row names its entry in the last column. Currents follow that entry's 1C current: Cell A at
// 0.5 C is 0.5 × 0.85 = 0.425 A, and Cell B at 1 C is 6.5 A. Run 3 failed, with a quoted end like
// the one in the single-model summary.
const char* const kComparisonSummary =
    "run,kind,value,current_A,power_W,runtime_h,capacity_Ah,energy_Wh,mean_V,end,model\n"
    "0,rate-capability,0.5,0.425,1.4875,1,0.425,1.4875,3.5,cutoff,Cell A\n"
    "1,rate-capability,1,0.85,2.975,1,0.85,2.975,3.5,cutoff,Cell A\n"
    "2,rate-capability,0.5,3.25,4.225,1,3.25,4.225,1.3,cutoff,Cell B\n"
    "3,rate-capability,1,6.5,7.8,0.5,3.25,3.9,1.2,\"failed: gave up, \"\"step\"\"\",Cell B\n";

// Two points per run, with run 3 ending at 1800 s. These curves and the summary are expected back
// byte for byte after two exports.
const char* const kComparisonCurves = "run,time_s,voltage_V,current_A,model\n"
                                      "0,0,4,0.425,Cell A\n0,3600,3,0.425,Cell A\n"
                                      "1,0,4,0.85,Cell A\n1,3600,3,0.85,Cell A\n"
                                      "2,0,1.4,3.25,Cell B\n2,3600,1,3.25,Cell B\n"
                                      "3,0,1.4,6.5,Cell B\n3,1800,1.1,6.5,Cell B\n";

class ComparisonOpenTest : public ::testing::Test
{
protected:
    // study.toml lists both entries with the catalogue beside it. lab/ holds a measured file whose
    // name contains a space and which lies outside any export folder.
    void SetUp() override
    {
        WriteFile(m_dir / "models.md", kCatalog);
        WriteFile(m_dir / "study.toml", "format = 1\n[[model]]\nname = \"Cell A\"\ncatalog = \"models.md\"\n"
                                        "[[model]]\nname = \"Cell B\"\ncatalog = \"models.md\"\n[study]\n"
                                        "kind = \"rate-capability\"\nvalues = [0.5, 1]\nhours = 2\nstep_s = 1\n"
                                        "cutoff_V = 3\n");
        WriteFile(m_dir / "summary.csv", kComparisonSummary);
        WriteFile(m_dir / "curves.csv", kComparisonCurves);
        std::filesystem::create_directories(m_dir / "lab");
        WriteFile(m_dir / "lab/cell-a 25C.csv", "time_s,voltage_V,current_A\n0,4.05,0.425\n3600,3.1,0.425\n");
    }

    std::unique_ptr<CStudyWindow> Open(const std::string& path, QString* error)
    {
        return std::unique_ptr<CStudyWindow>(
            battsim::lab::OpenSavedStudyWindow(QString::fromStdString(path), m_dir.Path(), error));
    }

    // The names of the window's measured series, in the order it holds them.
    static std::vector<std::string> MeasuredNames(const CStudyWindow& window)
    {
        std::vector<std::string> names;
        for (const CMeasuredOverlay::Series& series : window.Measured()->AllSeries())
            names.push_back(series.name.toStdString());
        return names;
    }

    CTestDir m_dir;
};

// The comparison opens with each run labelled by its entry, the model
// column and each entry's derived lines; exported with measured data over
// it (one file beside the study, one elsewhere) and opened again, it shows
// the same, the measured data back, and writes the same tables.
TEST_F(ComparisonOpenTest, ExportedWithMeasuredDataItOpensAgainAsItWas)
{
    QString error;
    const auto window = Open(m_dir.Path(), &error);
    ASSERT_TRUE(window) << error.toStdString();
    const std::string out = m_dir / "again";
    std::filesystem::create_directories(out + "/measured");
    // b.csv is placed inside the export folder before exporting, so it is the file beside the
    // study, while lab/cell-a 25C.csv stays outside it.
    WriteFile(out + "/measured/b.csv", "time_s,voltage_V\n0,1.38\n1800,1.2\n3600,1.02\n");
    for (const std::string& file : {m_dir / "lab/cell-a 25C.csv", out + "/measured/b.csv"})
        ASSERT_TRUE(window->Measured()->Add(QString::fromStdString(file), &error)) << error.toStdString();
    ASSERT_TRUE(window->ExportTables(QString::fromStdString(out), &error)) << error.toStdString();
    battsim::StudyDocument written;
    std::string why;
    ASSERT_TRUE(battsim::ReadStudyDocument(out + "/study.toml", &written, &why)) << why;
    // The outside file keeps its absolute path, while the one inside the export folder is written
    // relative to it. That relative path still resolves after the folder moves.
    EXPECT_EQ(written.measured, (std::vector<std::string>{m_dir / "lab/cell-a 25C.csv", "measured/b.csv"}))
        << "a file in the study's folder by its path from there";
    EXPECT_EQ(ReadFile(out + "/summary.csv"), kComparisonSummary);

    // The folder moves; the file beside the study moves with it.
    const std::string moved = m_dir / "moved";
    // Renaming the folder shows that the relative path moves with it, while the absolute one still
    // points into m_dir/lab.
    std::filesystem::rename(out, moved);
    const auto reopened = Open(moved + "/study.toml", &error);
    ASSERT_TRUE(reopened) << error.toStdString();
    EXPECT_EQ(reopened->windowTitle().toStdString(), "Rate capability - Cell A vs Cell B");
    // Only one entry is held as compared, and it carries the 0.2 kg mass that Cell B's catalogue
    // entry gives.
    EXPECT_EQ(reopened->Setup().compared.size(), 1u);
    EXPECT_EQ(reopened->Setup().compared.at(0).m_extras.massKg, 0.2) << "the entry as its catalogue has it";
    QCustomPlot* curves = reopened->CurvesPlot();
    // Six graphs: one curve for each of the four runs, then one for each measured series. Graph 3
    // is run 3's two points, and graph 5 is the three points of b.csv.
    ASSERT_EQ(curves->graphCount(), 6);
    const char* labels[] = {"Cell A 0.5 C", "Cell A 1 C", "Cell B 0.5 C", "Cell B 1 C"};
    for (int run = 0; run < 4; ++run)
        EXPECT_EQ(curves->graph(run)->name().toStdString(), labels[run]);
    EXPECT_EQ(curves->graph(3)->dataCount(), 2);
    QTableWidget* table = reopened->SummaryTable();
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_FALSE(table->isColumnHidden(CStudyWindow::kModel));
    EXPECT_EQ(table->item(1, CStudyWindow::kModel)->text(), QStringLiteral("Cell A"));
    EXPECT_EQ(table->item(2, CStudyWindow::kModel)->text(), QStringLiteral("Cell B"));
    EXPECT_EQ(table->item(3, CStudyWindow::kEnd)->text(), QStringLiteral("failed: gave up, \"step\""));
    QCustomPlot* derived = reopened->DerivedPlotWidget();
    // Graph 0's name begins with Cell A and graph 2's with Cell B.
    ASSERT_EQ(derived->graphCount(), 4) << "capacity and energy of each entry";
    EXPECT_EQ(derived->graph(0)->name().toStdString().rfind("Cell A: ", 0), 0u);
    EXPECT_EQ(derived->graph(2)->name().toStdString().rfind("Cell B: ", 0), 0u);
    EXPECT_EQ(MeasuredNames(*reopened),
              (std::vector<std::string>{"measured: cell-a 25C.csv", "measured: b.csv"}));
    EXPECT_EQ(curves->graph(5)->dataCount(), 3);

    const std::string third = m_dir / "third";
    ASSERT_TRUE(reopened->ExportTables(QString::fromStdString(third), &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(third + "/summary.csv"), kComparisonSummary);
    EXPECT_EQ(ReadFile(third + "/curves.csv"), kComparisonCurves);
    // specific.csv is compared with the file the earlier export wrote rather than with a fixed
    // text, so the derived figures must come out the same after reopening.
    EXPECT_EQ(ReadFile(third + "/specific.csv"), ReadFile(moved + "/specific.csv"));
}

// A measured data file that is gone no longer shows; the study opens all
// the same, its status line saying which file and why.
TEST_F(ComparisonOpenTest, AMeasuredFileThatIsGoneIsSaidAndTheStudyOpens)
{
    // Appends two measured entries, one of which points to a file that does not exist. The missing
    // file is left out of the window but is no reason to refuse the study.
    WriteFile(m_dir / "study.toml", ReadFile(m_dir / "study.toml") + "[[measured]]\npath = \"lab/gone.csv\"\n"
                                        "[[measured]]\npath = \"lab/cell-a 25C.csv\"\n");
    QString error;
    const auto window = Open(m_dir / "study.toml", &error);
    ASSERT_TRUE(window) << error.toStdString();
    EXPECT_EQ(MeasuredNames(*window), std::vector<std::string>{"measured: cell-a 25C.csv"});
    const QString status = window->StatusLabel()->text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("Saved study from "))) << status.toStdString();
    // The status names the missing file by its full path, written with the platform's separators.
    EXPECT_TRUE(status.contains(QStringLiteral("The measured data in %1 could not be read.")
                                    .arg(QDir::toNativeSeparators(QString::fromStdString(m_dir / "lab/gone.csv")))))
        << status.toStdString();
    EXPECT_EQ(window->StatusLabel()->accessibleDescription(), status) << "a screen reader hears it too";
}

// A study keeps as many measured data files as its study file may list.
TEST_F(ComparisonOpenTest, MeasuredDataBeyondWhatAStudyFileListsIsRefused)
{
    QString error;
    const auto window = Open(m_dir.Path(), &error);
    ASSERT_TRUE(window) << error.toStdString();
    const QString file = QString::fromStdString(m_dir / "lab/cell-a 25C.csv");
    // Adding the same file repeatedly is accepted, and each Add makes a series, until
    // kMostStudyMeasured is reached. The next Add is refused with the count in its message, and
    // the number of series stays at the limit through export and reopening.
    for (std::size_t i = 0; i < battsim::kMostStudyMeasured; ++i)
        ASSERT_TRUE(window->Measured()->Add(file, &error)) << error.toStdString();
    EXPECT_FALSE(window->Measured()->Add(file, &error));
    EXPECT_EQ(error.toStdString(), "The study shows 16 measured data files already, the most it keeps.");
    EXPECT_EQ(window->Measured()->AllSeries().size(), battsim::kMostStudyMeasured);
    ASSERT_TRUE(window->ExportTables(QString::fromStdString(m_dir / "again"), &error)) << error.toStdString();
    const auto reopened = Open(m_dir / "again", &error);
    ASSERT_TRUE(reopened) << error.toStdString();
    EXPECT_EQ(reopened->Measured()->AllSeries().size(), battsim::kMostStudyMeasured);
}

} // namespace
