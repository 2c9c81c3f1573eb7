// Opening a saved study folder: the results window shows the saved runs'
// rows, curves and derived plot without running anything, holds a bounded
// copy of a long curve, exports every saved point again, and a folder whose
// files are missing or malformed is refused in one message, no window open.

#include "CStudyRunner.h"
#include "CStudyWindow.h"
#include "StudyDocument.h"
#include "StudyFiles.h"
#include "StudyOpening.h"
#include "TempDir.h"

#include <qcustomplot.h>

#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kLongRunPoints = 60000;

const char* const kStudyFile = "format = 1\n"
                               "[[model]]\n"
                               "name = \"Saved cell\"\n"
                               "[study]\n"
                               "kind = \"rate-capability\"\n"
                               "values = [1, 2, 3]\n"
                               "hours = 1\n"
                               "step_s = 1\n"
                               "cutoff_V = 3\n";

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
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, CStudyWindow::kEnd)->text(), QStringLiteral("cutoff"));
    EXPECT_EQ(table->item(0, CStudyWindow::kRuntime)->text(), QStringLiteral("0.9"));
    EXPECT_EQ(table->item(0, CStudyWindow::kCapacity)->text(), QStringLiteral("0.765"));
    EXPECT_EQ(table->item(1, CStudyWindow::kEnd)->text(),
              QStringLiteral("failed: the simulator gave up, \"timestep too small\""));
    EXPECT_TRUE(table->item(1, CStudyWindow::kCapacity)->font().italic()) << "a failed run's figures are partial";
    EXPECT_EQ(table->item(2, CStudyWindow::kEnd)->text(), QString()) << "run 2 is not in the saved tables";

    QCustomPlot* curves = window->CurvesPlot();
    const int longShown = curves->graph(0)->dataCount();
    EXPECT_GT(longShown, 100);
    EXPECT_LE(static_cast<std::size_t>(longShown), 4 * CStudyRunner::kShownBuckets + 4)
        << "the window holds a bounded copy of a long curve";
    EXPECT_NEAR(curves->graph(0)->data()->at(longShown - 1)->value, 3.0, 1e-3) << "up to the curve's last point";
    EXPECT_EQ(curves->graph(1)->dataCount(), 3);
    EXPECT_EQ(curves->graph(2)->dataCount(), 0);
    EXPECT_GT(window->DerivedPlotWidget()->graphCount(), 0) << "capacity against C-rate from the saved figures";
}

TEST_F(StudyOpenTest, ExportOfAnOpenedStudyWritesEverySavedPointAndItsStudyFile)
{
    QString error;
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

} // namespace
