// The PNG copies of the study plots: drawn without a display, at twice the
// SVG's size, showing the curves in their colours, and only for the plots
// the study has.
#include "StudyFiles.h"
#include "StudyPlot.h"
#include "StudyPng.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cstdio>
#include <cstdlib>

using namespace battsim;

namespace {

// How many pixels of `image` are `colour` to within a few steps per channel
// (antialiased edges blend, the middle of a 3-pixel-wide line does not).
int PixelsOf(const QImage& image, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (std::abs(qRed(row[x]) - colour.red()) <= 8 && std::abs(qGreen(row[x]) - colour.green()) <= 8
                && std::abs(qBlue(row[x]) - colour.blue()) <= 8)
                ++count;
        }
    }
    return count;
}

void WriteTables(const std::string& folder, const std::string& kind)
{
    WriteFile(folder + "/summary.csv", std::string(kSummaryHeader) + "\n0," + kind
                                           + ",0.5,0.425,1.6,1.9,0.832,3.1,3.7,cutoff\n1," + kind
                                           + ",2,1.7,6.0,0.48,0.812,2.9,3.5,cutoff\n");
    WriteFile(folder + "/curves.csv", std::string(kCurvesHeader) + "\n0,0,4.1,0\n0,3600,3.8,0.4\n0,7000,3,0.4\n"
                                                                    "1,0,4.1,0\n1,1700,3,1.7\n");
}

class StudyPngEnvironment : public ::testing::Environment
{
public:
    // No display, and a platform in the environment that would need one:
    // the drawing must choose the offscreen platform itself.
    void SetUp() override
    {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new StudyPngEnvironment);

} // namespace

struct PngCase
{
    const char* kind;
    bool derived;
};

class StudyPngTest : public ::testing::TestWithParam<PngCase> {};

TEST_P(StudyPngTest, EachPlotHasAPngOfTwiceItsSizeShowingTheCurves)
{
    const PngCase& c = GetParam();
    CTestDir dir;
    WriteTables(dir.Path(), c.kind);
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    ASSERT_TRUE(WriteStudyPngs(dir.Path(), &error)) << error;

    const QImage plot(QString::fromStdString(dir / "plot.png"), "PNG");
    ASSERT_FALSE(plot.isNull());
    EXPECT_EQ(plot.width(), 800 * kPngScale);
    EXPECT_EQ(plot.height(), 500 * kPngScale);
    // Both runs' lines (and their legend keys) in the first two colours.
    EXPECT_GT(PixelsOf(plot, QColor("#1f77b4")), 200);
    EXPECT_GT(PixelsOf(plot, QColor("#d62728")), 200);
    // Text and frame in black: the fonts were found without a display.
    EXPECT_GT(PixelsOf(plot, QColor(Qt::black)), 500);

    EXPECT_EQ(FileExists(dir / "derived.png"), c.derived);
    if (c.derived) {
        const QImage derived(QString::fromStdString(dir / "derived.png"), "PNG");
        ASSERT_FALSE(derived.isNull());
        EXPECT_EQ(derived.size(), plot.size());
        // A line with a dot at each point, in the first colour; rate
        // capability draws the energy too, in the second.
        EXPECT_GT(PixelsOf(derived, QColor("#1f77b4")), 100);
        if (std::string(c.kind) == "rate-capability")
            EXPECT_GT(PixelsOf(derived, QColor("#d62728")), 100);
        else
            EXPECT_EQ(PixelsOf(derived, QColor("#d62728")), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StudyPngTest,
                         ::testing::Values(PngCase{"constant-current", false}, PngCase{"rate-capability", true},
                                           PngCase{"ragone", true}));

TEST(StudyPngFilesTest, AStaleDerivedPngGoesAndAnUnreadablePlotIsAnError)
{
    CTestDir dir;
    WriteTables(dir.Path(), "constant-power");
    WriteFile(dir / "derived.png", "an earlier study's picture");
    std::string error;
    ASSERT_TRUE(WriteStudyPlots(dir.Path(), &error)) << error;
    ASSERT_TRUE(WriteStudyPngs(dir.Path(), &error)) << error;
    EXPECT_TRUE(FileExists(dir / "plot.png"));
    EXPECT_FALSE(FileExists(dir / "derived.png"));

    WriteFile(dir / "plot.svg", "<svg this is not");
    error.clear();
    EXPECT_FALSE(WriteStudyPngs(dir.Path(), &error));
    EXPECT_NE(error.find("plot.svg"), std::string::npos) << error;

    CTestDir empty;
    error.clear();
    EXPECT_FALSE(WriteStudyPngs(empty.Path(), &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(StudyPngCommandTest, MergeWritesThePngsBesideTheSvgs)
{
    CTestDir dir;
    WriteTables(dir.Path(), "energy");
    // One shard of one: the merge writes the tables and every plot.
    ASSERT_EQ(std::rename((dir / "summary.csv").c_str(), (dir / "summary.shard-0-of-1.csv").c_str()), 0);
    ASSERT_EQ(std::rename((dir / "curves.csv").c_str(), (dir / "curves.shard-0-of-1.csv").c_str()), 0);
    std::string error;
    ASSERT_TRUE(WriteShardPlan(dir.Path(), 0, 1, {"0123456789abcdef", "energy", {0.5, 2}, 5.0, 1.0, 3.0}, &error))
        << error;
    const std::string command = std::string(BATTSIM_BIN_DIR) + "/battsim-cli merge " + dir.Path() + " 2>"
        + (dir / "stderr.txt");
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir / "stderr.txt");
    for (const char* name : {"plot.png", "derived.png"}) {
        const QImage image(QString::fromStdString(dir / name), "PNG");
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.width(), 800 * kPngScale) << name;
        EXPECT_GT(PixelsOf(image, QColor("#1f77b4")), 100) << name;
    }
    // A merge that went well says nothing, and Qt's start-up says nothing either.
    EXPECT_EQ(ReadFile(dir / "stderr.txt"), "");
}
