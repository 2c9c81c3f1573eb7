// What an installed battsim finds in its data folder: the help file, and the
// sample catalogue that the model selection points to on a first start in a
// folder without a catalogue.

#include "CHelpWindow.h"
#include "CModelEditDlg.h"
#include "CModelSelectDlg.h"
#include "InstallLayout.h"
#include "ModelCatalog.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using battsim::CModelCatalog;
namespace install = battsim::install;

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// An installed tree in a temporary folder: <prefix>/bin and
// <prefix>/share/battsim.
struct HelpCase
{
    bool beside;
    bool installed;
    const char* expected; // relative to the prefix
};

class HelpFileTest : public ::testing::TestWithParam<HelpCase>
{
};

TEST_P(HelpFileTest, IsBesideTheProgramElseInTheDataFolder)
{
    const HelpCase& c = GetParam();
    CTestDir prefix;
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share/battsim");
    if (c.beside)
        WriteFile(prefix / "bin/battsim.html", "beside");
    if (c.installed)
        WriteFile(prefix / "share/battsim/battsim.html", "installed");
    EXPECT_EQ(install::HelpFile(Q(prefix / "bin"), "battsim.html"), Q(prefix / c.expected));
    EXPECT_EQ(install::SampleCatalogueDir(Q(prefix / "bin")), Q(prefix / "share/battsim/models"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, HelpFileTest,
                         ::testing::Values(HelpCase{true, true, "bin/battsim.html"},
                                           HelpCase{false, true, "share/battsim/battsim.html"},
                                           HelpCase{true, false, "bin/battsim.html"},
                                           HelpCase{false, false, "bin/battsim.html"}));

TEST(DataFolderTest, WithoutAnInstalledTreeBesideItIsTheConfiguredOne)
{
    CTestDir dir;
    std::filesystem::create_directories(dir / "bin");
    const QString data = install::DataDir(Q(dir / "bin"));
    EXPECT_FALSE(data.startsWith(Q(dir.Path()))) << data.toStdString();
    EXPECT_TRUE(data.endsWith("/share/battsim")) << data.toStdString();
}

// The selection dialog in a folder with or without a catalogue file.
struct HintCase
{
    const char* name;
    const char* catalogue; // nullptr: no file
    bool hint;
};

class SampleHintTest : public ::testing::TestWithParam<HintCase>
{
protected:
    void Open()
    {
        if (GetParam().catalogue)
            WriteFile(m_dir / "models.md", GetParam().catalogue);
        m_catalog = std::make_unique<CModelCatalog>(m_dir / "models.md");
        m_dialog = std::make_unique<CModelSelectDlg>(nullptr, m_catalog.get());
        m_dialog->show();
        m_hint = m_dialog->findChild<QLabel*>("sampleHint");
        ASSERT_NE(m_hint, nullptr);
    }

    CTestDir m_dir;
    std::unique_ptr<CModelCatalog> m_catalog;
    std::unique_ptr<CModelSelectDlg> m_dialog;
    QLabel* m_hint = nullptr;
};

TEST_P(SampleHintTest, ShowsOnlyWhileTheListIsEmptyForWantOfTheCataloguesFile)
{
    Open();
    EXPECT_EQ(m_hint->isVisible(), GetParam().hint);
    if (!GetParam().hint)
        return;
    const QString samples = install::SampleCatalogueDir(QCoreApplication::applicationDirPath());
    EXPECT_TRUE(m_hint->text().contains("No models.md in this folder")) << m_hint->text().toStdString();
    EXPECT_TRUE(m_hint->text().contains(samples)) << m_hint->text().toStdString();

    // A model added by hand: the list is the user's now; deleting it brings
    // the hint back while there is still no file.
    CModalScript script;
    script.Then([](QWidget* editor) {
        auto* edit = static_cast<CModelEditDlg*>(editor);
        SetText(*edit, 1003, "First cell");
        Click(*edit, 1);
    });
    Click(*m_dialog, 3);
    ASSERT_EQ(m_dialog->ControlAs<QListWidget>(1000)->count(), 1);
    EXPECT_FALSE(m_hint->isVisible());
    m_dialog->ControlAs<QListWidget>(1000)->setCurrentRow(0);
    Click(*m_dialog, 5);
    EXPECT_TRUE(m_hint->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SampleHintTest,
    ::testing::Values(HintCase{"NoCatalogue", nullptr, true},
                      // An empty catalogue kept on purpose stays an empty list.
                      HintCase{"EmptyCatalogue", "[COMMON]\nNUMBER=0\n", false},
                      HintCase{"OneModel",
                               "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=Cell\nMODEL_DESCR=d\nMODEL_FILE=C.CIR\n"
                               "PARAM_FILE=P.CIR\nOUTPUT_FILE=C.FIG\nIRAT=1\nEMAX=4\nEMIN=3\n",
                               false}),
    [](const ::testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

} // namespace
