// The run limits as the window keeps them: Analysis > Run limits shows and
// keeps them in the user's settings, refuses what is no limit, and every
// kind of run the window starts (a basic analysis, the real time demo,
// constant power) is held to them and names the limit it reached.

#include "CLabAnalyses.h"
#include "CRunLimitsDlg.h"
#include "CSimulatorDlg.h"
#include "RunLimitsSettings.h"
#include "Scrambler.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The same one-model catalogue. The model files it names, a.CIR and a_par.CIR, are written in
// scrambled form in SetUp.
const char* const kCatalog =
    "[COMMON]\nNUMBER=1\n"
    "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\n"
    "IRAT=0.85\nEMAX=4.1\nEMIN=3\n";

// text is taken by value so its buffer can be scrambled in place before it is written.
void WriteScrambled(const std::string& path, std::string text)
{
    battsim::ScrambleBuffer(reinterpret_cast<unsigned char*>(text.data()), text.size());
    WriteFile(path, text);
}

// Removes the whole RunLimits group from the user's settings. Every test therefore starts and ends
// with the defaults, whatever an earlier test kept.
void ForgetRunLimits()
{
    QSettings(QStringLiteral("Vantellaris"), QStringLiteral("battsim")).remove(QStringLiteral("RunLimits"));
}

// The main window in a folder of its own, with a simulator on PATH that
// shows progress for two seconds and then stalls.
class RunLimitsWindow : public ::testing::Test
{
protected:
    // The order matters. The old folder is noted before chdir, and the fake simulator is copied
    // into bin before PATH puts that folder first. The window is created last so it finds both the
    // catalogue and the fake simulator.
    void SetUp() override
    {
        ForgetRunLimits();
        char here[4096];
        m_oldDir = getcwd(here, sizeof here);
        WriteFile(m_work / "models.md", kCatalog);
        WriteScrambled(m_work / "a.CIR", "* cell\n.subckt battery pos neg\nV1 pos neg 4\n.ends battery\n");
        WriteScrambled(m_work / "a_par.CIR", "* switch\n.subckt sw1 a b cp cn\nR1 a b 1\n.ends sw1\n");
        std::filesystem::create_directory(m_work / "bin");
        std::filesystem::copy_file(BATTSIM_FAKES_DIR "/stalling-ngspice", m_work / "bin/ngspice");
        ASSERT_EQ(chdir(m_work.Path().c_str()), 0);
        m_oldPath = getenv("PATH");
        setenv("PATH", (m_work / "bin" + ":" + m_oldPath).c_str(), 1);
        m_window = std::make_unique<CSimulatorDlg>();
        m_window->show();
    }
    // The window goes before PATH and the folder are restored, so nothing it does while being torn
    // down runs against the wrong folder or simulator.
    void TearDown() override
    {
        m_window.reset();
        setenv("PATH", m_oldPath.c_str(), 1);
        ASSERT_EQ(chdir(m_oldDir.c_str()), 0);
        ForgetRunLimits();
    }

    // Opens Analysis > Run limits and runs `step` on the dialog.
    void InRunLimitsDialog(const std::function<void(CRunLimitsDlg&)>& step)
    {
        // trigger() blocks until the modal dialog it opens is closed, and the script runs step
        // inside that dialog. If step leaves the dialog open, reject() closes it. reached shows
        // that the dialog opened at all.
        CModalScript script;
        bool reached = false;
        script.Then([&](QWidget* dialog) {
            auto* limits = qobject_cast<CRunLimitsDlg*>(dialog);
            ASSERT_NE(limits, nullptr);
            reached = true;
            step(*limits);
            if (limits->isVisible())
                limits->reject();
        });
        m_window->Action(CSimulatorDlg::ID_RUN_LIMITS)->trigger();
        EXPECT_TRUE(reached);
    }

    CTestDir m_work;
    std::string m_oldDir;
    std::string m_oldPath;
    std::unique_ptr<CSimulatorDlg> m_window;
};

TEST_F(RunLimitsWindow, TheDialogShowsTheKeptLimitsAndKeepsWhatIsAccepted)
{
    QAction* item = m_window->Action(CSimulatorDlg::ID_RUN_LIMITS);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "Run &limits...");
    EXPECT_TRUE(item->isEnabled());

    // 3ull << 30 is 3 × 2^30 bytes, which the dialog shows as "3G". The output and quiet fields
    // still show their defaults, 4G and 120.
    battsim::RunLimits kept = battsim::DefaultRunLimits();
    kept.memoryBytes = 3ull << 30;
    SaveRunLimits(kept);
    InRunLimitsDialog([](CRunLimitsDlg& dialog) {
        EXPECT_EQ(dialog.MemoryEdit()->text(), "3G");
        EXPECT_EQ(dialog.OutputEdit()->text(), "4G");
        EXPECT_EQ(dialog.QuietEdit()->text(), "120");
        dialog.MemoryEdit()->setText(QStringLiteral("1.5G"));
        dialog.OutputEdit()->setText(QStringLiteral("none"));
        dialog.QuietEdit()->setText(QStringLiteral("10min"));
        dialog.findChild<QPushButton*>(QStringLiteral("ok"))->click();
    });
    battsim::RunLimits loaded = LoadRunLimits();
    // "1.5G" is read as 1.5 × 2^30 = 3 × 2^29 bytes, "none" as 0 (no limit), and "10min" as 600 s.
    EXPECT_EQ(loaded.memoryBytes, 3ull << 29);
    EXPECT_EQ(loaded.outputBytes, 0u);
    EXPECT_EQ(loaded.quietTime, std::chrono::milliseconds(600s));

    // Cancel keeps nothing; Defaults puts the defaults in the fields.
    InRunLimitsDialog([](CRunLimitsDlg& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("defaults"))->click();
        EXPECT_EQ(dialog.MemoryEdit()->text().toStdString(),
                  battsim::ByteSizeSetting(battsim::DefaultRunLimits().memoryBytes));
        EXPECT_EQ(dialog.OutputEdit()->text(), "4G");
        EXPECT_EQ(dialog.QuietEdit()->text(), "120");
        dialog.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    });
    EXPECT_EQ(LoadRunLimits().quietTime, std::chrono::milliseconds(600s));
}

// Each field is named for assistive tools by its label and reached with
// Alt and a letter of its own.
TEST_F(RunLimitsWindow, EachFieldHasItsNameAndALetterOfItsOwn)
{
    CRunLimitsDlg dialog;
    const std::pair<QLineEdit*, const char*> fields[] = {{dialog.MemoryEdit(), "Memory per run"},
                                                         {dialog.OutputEdit(), "Largest output file"},
                                                         {dialog.QuietEdit(), "Time without progress (s)"}};
    QSet<QChar> letters;
    // The buttons' Alt letters are gathered first, so each field's letter must differ from every
    // button's as well as from the other fields'. The letter taken is the character after the
    // first '&'.
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        const qsizetype mark = button->text().indexOf(QLatin1Char('&'));
        if (mark >= 0)
            letters.insert(button->text().at(mark + 1).toLower());
    }
    for (const auto& [edit, name] : fields) {
        EXPECT_EQ(edit->accessibleName().toStdString(), name);
        QLabel* label = nullptr;
        // The label is the one whose buddy is this edit; if several match, the last one found is
        // kept.
        for (QLabel* candidate : dialog.findChildren<QLabel*>())
            label = candidate->buddy() == edit ? candidate : label;
        ASSERT_NE(label, nullptr) << name;
        const qsizetype mark = label->text().indexOf(QLatin1Char('&'));
        ASSERT_GE(mark, 0) << name;
        const QChar letter = label->text().at(mark + 1).toLower();
        EXPECT_FALSE(letters.contains(letter)) << name << ": Alt+" << QString(letter).toStdString() << " is taken";
        letters.insert(letter);
    }
}

TEST_F(RunLimitsWindow, TheDialogRefusesWhatIsNoLimitAndSaysWhy)
{
    struct Case
    {
        // A pointer to the getter of the field to fill, so one loop can try each field in a fresh
        // dialog of its own.
        QLineEdit* (CRunLimitsDlg::*field)() const;
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {&CRunLimitsDlg::MemoryEdit, "lots", "The memory limit must be a size such as 8G or 500M, or none."},
        {&CRunLimitsDlg::OutputEdit, "-4G", "The output limit must be a size such as 4G or 500M, or none."},
        {&CRunLimitsDlg::QuietEdit, "2 days", "The time without progress must be a number of seconds, or none."},
    };
    for (const Case& c : cases) {
        CRunLimitsDlg dialog;
        dialog.show();
        // m_limits is copied before accept() so the test can show that a refused value leaves the
        // limits untouched and that focus returns to the wrong field.
        const battsim::RunLimits before = dialog.m_limits;
        (dialog.*c.field)()->setText(QString::fromLatin1(c.text));
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted) << c.text;
        EXPECT_EQ(dialog.LastError().toStdString(), c.why);
        EXPECT_EQ(dialog.focusWidget(), (dialog.*c.field)()) << c.text;
        EXPECT_EQ(dialog.m_limits.memoryBytes, before.memoryBytes);
        EXPECT_EQ(dialog.m_limits.quietTime, before.quietTime);
    }
}

TEST_F(RunLimitsWindow, OnlyLimitsOtherThanTheDefaultsAreKept)
{
    QSettings settings(QStringLiteral("Vantellaris"), QStringLiteral("battsim"));
    battsim::RunLimits limits = battsim::DefaultRunLimits();
    limits.quietTime = 30s;
    // Only quietTime differs from the defaults, so only RunLimits/quiet is written, in whole
    // seconds: 30 s is stored as "30". sync() flushes the write so this separate QSettings object
    // sees it.
    SaveRunLimits(limits);
    settings.sync();
    EXPECT_FALSE(settings.contains(QStringLiteral("RunLimits/memory")));
    EXPECT_FALSE(settings.contains(QStringLiteral("RunLimits/output")));
    EXPECT_EQ(settings.value(QStringLiteral("RunLimits/quiet")).toString(), "30");
    // A value that cannot be read is the default.
    settings.setValue(QStringLiteral("RunLimits/output"), QStringLiteral("plenty"));
    settings.sync();
    EXPECT_EQ(LoadRunLimits().outputBytes, battsim::DefaultRunLimits().outputBytes);
    EXPECT_EQ(LoadRunLimits().quietTime, std::chrono::milliseconds(30s));
}

// Each kind of run ends once the stalling simulator has been silent for the
// kept quiet limit, and its message names the limit and where to raise it.
TEST_F(RunLimitsWindow, EveryRunOfTheWindowIsHeldToTheKeptLimits)
{
    // With a 1 s quiet limit, each run ends one second after the fake simulator stops showing
    // progress. The test waits up to 30000 ms for each of the three runs.
    battsim::RunLimits limits = battsim::DefaultRunLimits();
    limits.quietTime = 1s;
    SaveRunLimits(limits);
    SelectModelInWindow(*m_window, 0);
    ASSERT_NE(m_window->m_pSelectedModel, nullptr);
    const std::string said = "the quiet limit of 1 s";
    const std::string raise = "raise it under Analysis > Run limits";
    const auto ended = [this] { return !m_window->RunInProgress(); };

    // The basic analysis: the helper accepts its dialog and collects the message boxes until
    // ended() holds. Exactly one box is expected, and it must name the limit and where to raise
    // it.
    std::vector<CModalScript::Box> boxes =
        AcceptAnalysisInWindow(*m_window, CSimulatorDlg::ID_CONSTANT_CURRENT, {}, ended, 30000);
    ASSERT_EQ(boxes.size(), 1u) << "basic analysis";
    EXPECT_NE(boxes[0].text.toStdString().find(said), std::string::npos) << boxes[0].text.toStdString();
    EXPECT_NE(boxes[0].text.toStdString().find(raise), std::string::npos) << boxes[0].text.toStdString();

    {
        CModalScript script;
        script.ThenCloseBox();
        // Clicks control 1014, then waits until the run has ended and the script has closed its
        // one box. This message is checked only for naming the limit.
        m_window->ControlAs<QPushButton>(1014)->click();
        ASSERT_TRUE(WaitUntil([&] { return ended() && script.Done(); }, 30000)) << "real time demo";
        ASSERT_EQ(script.Boxes().size(), 1u);
        EXPECT_NE(script.Boxes()[0].text.toStdString().find(said), std::string::npos)
            << script.Boxes()[0].text.toStdString();
    }

    // This run is tracked by the CLabAnalyses child rather than by RunInProgress, so its end is
    // read from PowerRunInProgress. The script first accepts the dialog the action opens, then
    // closes the box that reports the end.
    auto* lab = m_window->findChild<CLabAnalyses*>(QStringLiteral("labAnalyses"));
    ASSERT_NE(lab, nullptr);
    CModalScript script;
    script.Then([](QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); });
    script.ThenCloseBox();
    m_window->Action(32779)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !lab->PowerRunInProgress() && script.Done(); }, 30000)) << "constant power";
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_NE(script.Boxes()[0].text.toStdString().find(said), std::string::npos)
        << script.Boxes()[0].text.toStdString();
    EXPECT_NE(script.Boxes()[0].text.toStdString().find(raise), std::string::npos)
        << script.Boxes()[0].text.toStdString();
}

} // namespace
