// The Load sequence window without the simulator: checking as one types
// marks the lines that cannot be read, the ready protocols fill the editor
// and ask before they replace edits, Run waits for a model and a protocol
// that reads, files are saved and opened without replacing anything
// unasked, Stop keeps what ran, the export writes the command line's files,
// and every control is named, keyed and in order. The drawn curve stays
// bounded whatever the run's length.

#include "CGrowingBuckets.h"
#include "CHelpWindow.h"
#include "CLabAnalyses.h"
#include "CLoadSequenceWindow.h"
#include "CProtocolCurvePlot.h"
#include "CProtocolEditor.h"
#include "CStandardTestDlg.h"
#include "CStandardTestView.h"
#include "CSimulatorDlg.h"
#include "CStatusLabel.h"
#include "ProtocolPoints.h"
#include "ProtocolTables.h"
#include "ProtocolText.h"
#include "ReadyProtocols.h"
#include "TempDir.h"
#include "UiHelpers.h"
#include "WindowInFolder.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>

namespace {

// The catalogue's one entry has EMAX 4.1 and EMIN 3. The ready-protocol test passes these same
// voltages, 4.1 and 3.0, to ReadyProtocolText to build the text it expects.
const std::string kCatalog =
    "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\n"
    "IRAT=0.85\nEMAX=4.1\nEMIN=3\n";

// This protocol has three steps, 2 + 1 + 1 minutes. Run through FakeRun it gives 3 × 10 = 30
// points. The export test counts on this: 3 step rows plus a header, and 30 curve lines plus a
// header.
const QString kGood = QStringLiteral("Discharge at 1C for 2 minutes\nRest for 1 minute\nCharge at C/2 for 1 minute\n");

// A run without the simulator: every planned step lasts ten points a
// second apart, the cell delivering 1 A in the even steps and taking 0.5 A
// in the odd ones, each step ending on its duration.
bool FakeRun(const battsim::CBatteryModel&, const battsim::ProtocolRunPlan& plan, const battsim::RunPrograms&,
             const battsim::CWakeup&, battsim::CProtocolPoints& points, const battsim::ProtocolRunListener& listener,
             battsim::RunReport* report, std::string*)
{
    // `seconds` and `index` run on across steps rather than restarting. The second step's points
    // therefore sit at 10 to 19 s and at indices 10 to 19.
    double seconds = 0.0;
    std::uint64_t index = 0;
    // There is one fake step per planned step, so a Repeat block is already unrolled here. For
    // example, two passes of two steps plus a rest give the five rows the table test expects.
    for (std::size_t step = 0; step < plan.settings.load.steps.size(); ++step) {
        battsim::RunSeries series;
        battsim::StepResult result;
        result.end = battsim::StepEnd::Duration;
        result.startSeconds = seconds;
        // Ten points, one second apart. `seconds` and `index` advance together in the loop header.
        for (int k = 0; k < 10; ++k, ++index, seconds += 1.0) {
            series.time.push_back(seconds);
            // The voltage falls 0.01 V per point over the whole run, not per step. Point 29
            // therefore reads 3.41 V.
            series.voltage.push_back(3.7 - 0.01 * static_cast<double>(index));
            // Steps 0, 2 and 4 deliver 1 A (positive) and the others take 0.5 A (negative). The
            // tables show these as a positive and a negative charge.
            series.current.push_back(step % 2 == 0 ? 1.0 : -0.5);
        }
        // The loop has already moved `seconds` and `index` one past the last point. Subtracting
        // one gives the step's real end: 9 s and point 9 for the first step.
        result.endSeconds = seconds - 1.0;
        result.endPoint = index - 1;
        points.Add(series);
        // `listener.points` is only called when it is set. RunUntilStopped calls it unchecked.
        if (listener.points)
            listener.points(series);
        report->steps.push_back(result);
    }
    // The total is 30 points for kGood. For the five-step protocol it is 50, whose last point at
    // 49 s is the plot's last key, 49/3600 h.
    report->pointCount = index;
    report->figures.end = battsim::RunEnd::Duration;
    return true;
}

// A run whose first step lasts four seconds at 1 A and whose second, a
// rest, goes on until Stop ends it three seconds in.
bool RunUntilStopped(const battsim::CBatteryModel&, const battsim::ProtocolRunPlan&, const battsim::RunPrograms&,
                     const battsim::CWakeup& stop, battsim::CProtocolPoints& points,
                     const battsim::ProtocolRunListener& listener, battsim::RunReport* report, std::string*)
{
    // `give` emits whole-second points from `from` to `to`, both ends included, at a fixed 3.9 V.
    // It stores them and passes them to the listener, so the plot can draw them while the run
    // waits.
    const auto give = [&](int from, int to, double amps) {
        battsim::RunSeries series;
        for (int k = from; k <= to; ++k) {
            series.time.push_back(k);
            series.voltage.push_back(3.9);
            series.current.push_back(amps);
        }
        points.Add(series);
        listener.points(series);
    };
    // The first step ends on its duration at 4 s, on point 4. These are the numbers the test later
    // finds as the one marked end, 4/3600 h.
    battsim::StepResult first;
    first.end = battsim::StepEnd::Duration;
    first.endSeconds = 4.0;
    first.endPoint = 4;
    give(0, 4, 1.0);
    // `stepEnded` comes after the step's five points are sent. This lets the window mark the end
    // while the run is still waiting.
    listener.stepEnded(0, first);
    // The rest adds points 5 to 7, which makes the 8 points the plot is expected to hold before
    // Stop.
    give(5, 7, 0.0);
    // 7 s is shown as 0.001944 h against the 4-minute bound of 0.06667 h. 7/240 gives the 2.9 % in
    // the progress text.
    listener.progress(7.0);
    // The loop waits at most 1000 × 10 ms, so 10 s, for Stop. That matches the 10000 ms the tests
    // wait for the run to end.
    for (int waited = 0; !stop.Signalled() && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The stopped rest starts at 4 s, not 5 s. The piece from point 4 to point 5 counts towards
    // it, which gives the 0.5/3600 Ah the test expects.
    battsim::StepResult stopped;
    stopped.end = battsim::StepEnd::Failed;
    stopped.startSeconds = 4.0;
    stopped.endSeconds = 7.0;
    stopped.endPoint = 7;
    stopped.failure = battsim::kStoppedFailure;
    // Only the two steps that ran are reported. The test expects the window to show the other two
    // planned rows as "not run" with no charge.
    report->steps = {first, stopped};
    report->pointCount = 8;
    // The run still returns true, with a Failed end and the stopped failure. After this report the
    // test expects Export to be enabled.
    report->figures.end = battsim::RunEnd::Failed;
    report->failure = battsim::kStoppedFailure;
    return true;
}

// The main window in a folder of its own with a one-entry catalogue, the
// entry selected unless told, and its Load sequence window opened by the
// button.
class LoadSequence : public ::testing::Test
{
protected:
    // The fixture opens with the model selected. RunEnabled overrides SetUp to pass its own case's
    // choice instead.
    void SetUp() override { Open(true); }

    // Open asserts that the Load sequence button is enabled even when no model is selected. The
    // RunEnabled "NoModel" case depends on this.
    void Open(bool selectModel)
    {
        // `m_oldDir` receives the folder that TearDown hands to ReturnToFolder.
        m_window = StartWindowIn(m_dir, kCatalog, &m_oldDir);
        ASSERT_NE(m_window, nullptr);
        if (selectModel)
            SelectModelInWindow(*m_window, 0);
        // qobject_cast yields null if the control is not a push button, so the assert catches both
        // a missing control and a wrong one.
        auto* button = qobject_cast<QPushButton*>(m_window->Control(ILabHost::kLoadSequenceButton));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        button->click();
        m_lab = m_window->findChild<CLabAnalyses*>();
        ASSERT_NE(m_lab, nullptr);
        // LoadSequence is read after the click, so the window it returns is the one the button
        // opened.
        m_sequence = m_lab->LoadSequence();
        ASSERT_NE(m_sequence, nullptr);
        // The window is made active so that focus and key clicks in the tests, such as F1 and
        // TypeLines, reach its widgets.
        QApplication::setActiveWindow(m_sequence);
    }

    void TearDown() override
    {
        // Whatever a test left in the editor is no one's work to keep.
        if (m_sequence)
            m_sequence->Editor()->MarkSaved();
        // The editor is marked saved before the main window goes. As the closing test shows, the
        // main window asks through this window about unsaved edits, and a question here would hang
        // the teardown.
        m_window.reset();
        // The test returns to the old folder only after the window is destroyed.
        ReturnToFolder(m_oldDir);
    }

    // This accessor dereferences `m_sequence`, so it is valid only after Open succeeded and while
    // the window exists.
    CProtocolEditor& Editor() { return *m_sequence->Editor(); }

    // Types `text` at the end of the editor as a user does, a key at a time.
    void TypeLines(const QString& text)
    {
        QPlainTextEdit* edit = Editor().TextEdit();
        // Focus and a cursor at the end make the key clicks append to whatever text is there.
        edit->setFocus();
        edit->moveCursor(QTextCursor::End);
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QTest::keyClicks(edit, lines[i]);
            // A Return goes between lines but not after the last one. "\n# mine" therefore gives a
            // Return and then "# mine" on a new line.
            if (i + 1 < lines.size())
                QTest::keyClick(edit, Qt::Key_Return);
        }
    }

    // Runs the editor's protocol through `run` and waits for its end.
    void RunWith(CProtocolRunner::Run run)
    {
        // The run function has to be in place before the click, since the click starts the run at
        // once.
        m_sequence->m_run = std::move(run);
        // Run is enabled only with a model and a text that has been checked and reads. A test
        // calling this must first make sure of both.
        ASSERT_TRUE(m_sequence->RunButton()->isEnabled());
        m_sequence->RunButton()->click();
        ASSERT_TRUE(WaitUntil([this] { return !m_sequence->RunGoingOn(); }, 10000));
    }

    QString Cell(QTableView* table, int row, int column)
    {
        // This reads the display text. Numeric figures are read through Qt::UserRole instead, as
        // in the charge checks.
        return table->model()->index(row, column).data().toString();
    }

    CTestDir m_dir;
    std::string m_oldDir;
    std::unique_ptr<CSimulatorDlg> m_window;
    CLabAnalyses* m_lab = nullptr;
    // A QPointer turns null when the window is deleted. The closing test relies on this, and
    // TearDown checks it before touching the editor.
    QPointer<CLoadSequenceWindow> m_sequence;
};

// ---------------------------------------------------------------------------
// Checking as one types

TEST_F(LoadSequence, TypingChecksAfterAPauseAndMarksTheLinesThatCannotBeRead)
{
    TypeLines(QStringLiteral("Discharge at 1C until 3.0 V\nDischrage at 1C\nRest for 5 minutes\nCharge at C/2 until "
                             "forever"));
    // Right after the keys the text waits for its check: Run waits too.
    EXPECT_FALSE(Editor().Readable());
    EXPECT_FALSE(m_sequence->RunButton()->isEnabled());
    // The check runs after a pause, so the test waits up to 5 s for it instead of looking at once.
    ASSERT_TRUE(WaitUntil([this] { return !Editor().Problems().empty(); }, 5000));
    // Marked lines count from 1, so the problems are lines {2, 4}.
    EXPECT_EQ(Editor().MarkedLines(), (std::vector<int>{2, 4}));
    QListWidget* list = Editor().ProblemList();
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->item(0)->text().startsWith(QStringLiteral("Line 2:"))) << list->item(0)->text().toStdString();
    EXPECT_TRUE(list->item(1)->text().startsWith(QStringLiteral("Line 4:"))) << list->item(1)->text().toStdString();
    EXPECT_EQ(Editor().CheckStatus()->text(), QStringLiteral("2 problems: the protocol cannot run until they are put right."));
    EXPECT_FALSE(m_sequence->RunButton()->isEnabled());

    // A problem in the list takes the cursor to its line.
    emit list->itemActivated(list->item(1));
    EXPECT_EQ(Editor().TextEdit()->textCursor().blockNumber(), 3);

    // Put right, the marks go and Run can start.
    Editor().TextEdit()->setPlainText(QStringLiteral("Discharge at 1C until 3.0 V\nRest for 5 minutes\n"));
    ASSERT_TRUE(WaitUntil([this] { return Editor().Readable(); }, 5000));
    EXPECT_TRUE(Editor().MarkedLines().empty());
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(Editor().CheckStatus()->text(), QStringLiteral("The protocol reads: it runs 2 steps."));
    EXPECT_TRUE(m_sequence->RunButton()->isEnabled());
}

TEST_F(LoadSequence, ABlockLeftOpenMarksItsRepeatLineAndAnEmptyEditorShowsNoProblem)
{
    EXPECT_TRUE(Editor().Problems().empty()) << "an empty editor has nothing wrong yet";
    EXPECT_FALSE(m_sequence->RunButton()->isEnabled());
    TypeLines(QStringLiteral("Rest for 1 minute\nRepeat 2 times:\n    Discharge at 1C for 1 minute"));
    ASSERT_TRUE(WaitUntil([this] { return !Editor().Problems().empty(); }, 5000));
    EXPECT_EQ(Editor().MarkedLines(), (std::vector<int>{2}));
}

// ---------------------------------------------------------------------------
// Ready protocols

TEST_F(LoadSequence, AReadyProtocolFillsTheEditorAtTheModelsVoltagesAndAsksBeforeReplacingEdits)
{
    const std::vector<std::string> names = battsim::ReadyProtocolNames();
    // At least two names are needed, because the test switches between entries 0 and 1.
    ASSERT_GE(names.size(), 2u);
    ASSERT_EQ(m_sequence->ReadyList()->count(), static_cast<int>(names.size()));
    // The expected text is built with the catalogue entry's EMAX and EMIN.
    const auto expected = [](const std::string& name) {
        return QString::fromStdString(battsim::ReadyProtocolText(name, 4.1, 3.0));
    };
    // The list's chosen entry, by the button.
    m_sequence->ReadyList()->setCurrentRow(1);
    {
        // The script records any message box and closes it. An empty record afterwards shows that
        // no question was asked.
        CModalScript none;
        none.ThenCloseBox();
        QTest::mouseClick(m_sequence->findChild<QPushButton*>(QStringLiteral("fillEditor")), Qt::LeftButton);
        EXPECT_EQ(Editor().Text(), expected(names[1]));
        EXPECT_TRUE(Editor().Readable()) << "a ready protocol reads at once";
        EXPECT_TRUE(m_sequence->RunButton()->isEnabled());
        // A filled text that was not edited is replaced without a question.
        EXPECT_TRUE(m_sequence->FillReadyProtocol(QString::fromStdString(names[0])));
        EXPECT_TRUE(none.Boxes().empty());
        EXPECT_EQ(Editor().Text(), expected(names[0]));
    }

    // Edited, it is replaced only when the user agrees.
    TypeLines(QStringLiteral("\n# mine"));
    const QString edited = Editor().Text();
    QString question;
    CModalScript cancel;
    cancel.Then(AnswerBox("cancel", &question));
    // On Cancel the fill returns false and the typed text stays as it was.
    EXPECT_FALSE(m_sequence->FillReadyProtocol(QString::fromStdString(names[1])));
    EXPECT_EQ(Editor().Text(), edited);
    EXPECT_TRUE(question.contains(QStringLiteral("changes that were not saved"))) << question.toStdString();
    CModalScript replace;
    replace.Then(AnswerBox("replace", &question));
    EXPECT_TRUE(m_sequence->FillReadyProtocol(QString::fromStdString(names[1])));
    EXPECT_EQ(Editor().Text(), expected(names[1]));
    // After a fill the editor's text counts as not edited, just as after a save.
    EXPECT_FALSE(Editor().IsEdited());
}

// ---------------------------------------------------------------------------
// Run waits for a model and a protocol that reads

struct RunCase
{
    const char* name;
    bool model;
    const char* text;
    bool enabled;
};

// PrintTo makes gtest name a failing case by its `name` instead of dumping the struct's bytes.
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class RunEnabled : public LoadSequence, public ::testing::WithParamInterface<RunCase>
{
protected:
    // Each case opens the window with its own `model` flag, which decides whether entry 0 is
    // selected.
    void SetUp() override { Open(GetParam().model); }
};

TEST_P(RunEnabled, OnlyWithAModelAndAProtocolThatReads)
{
    Editor().SetText(QString::fromUtf8(GetParam().text));
    // No WaitUntil follows, so the case reads Run's state as soon as pending events have run.
    QApplication::processEvents();
    EXPECT_EQ(m_sequence->RunButton()->isEnabled(), GetParam().enabled);
    if (!GetParam().model) {
        EXPECT_FALSE(m_sequence->findChild<QPushButton*>(QStringLiteral("fillEditor"))->isEnabled())
            << "the ready protocols need the model's voltages";
    }
}

// Neither an empty text nor a text of comments only enables Run, even with a model. The lambda
// turns each case's `name` into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunEnabled,
    ::testing::Values(RunCase{"ModelAndGoodText", true, "Discharge at 1C for 1 minute\n", true},
                      RunCase{"NoModel", false, "Discharge at 1C for 1 minute\n", false},
                      RunCase{"AProblem", true, "Discharge at 1C for 1 minute\nRest for ever\n", false},
                      RunCase{"Empty", true, "", false},
                      RunCase{"CommentsOnly", true, "# nothing to run\n", false}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(LoadSequence, AnOutputStepOutOfRangeIsRefusedAndRunsNothing)
{
    Editor().SetText(kGood);
    // FakeRun is in place so that a run that did start would need no simulator. The Runner check
    // below shows that none starts.
    m_sequence->m_run = FakeRun;
    for (const char* step : {"0", "3601", "one"}) {
        m_sequence->StepField()->setText(QString::fromLatin1(step));
        CModalScript script;
        script.ThenCloseBox();
        m_sequence->RunButton()->click();
        // Each of "0", "3601" and "one" brings exactly one box mentioning the output step.
        ASSERT_EQ(script.Boxes().size(), 1u) << step;
        EXPECT_TRUE(script.Boxes()[0].text.contains(QStringLiteral("output step"))) << step;
        EXPECT_EQ(m_sequence->Runner(), nullptr) << step;
    }
}

// ---------------------------------------------------------------------------
// Files

TEST_F(LoadSequence, SaveAddsTheSuffixAsksBeforeReplacingAFileAndOpenReadsItBack)
{
    // kGood ends with a newline, so the typed "# first" lands on its own line. The saved file is
    // then kGood + "# first".
    Editor().SetText(kGood);
    TypeLines(QStringLiteral("# first"));
    const std::string path = m_dir / "cycle.protocol";
    // This replaces the file dialog. It returns a path without a suffix, and the save is expected
    // to write cycle.protocol.
    m_sequence->m_fnChooseSaveFile = [this] { return QString::fromStdString(m_dir / "cycle"); };
    QTest::mouseClick(m_sequence->findChild<QPushButton*>(QStringLiteral("saveProtocol")), Qt::LeftButton);
    EXPECT_EQ(ReadFile(path), Editor().Text().toStdString());
    EXPECT_FALSE(Editor().IsEdited());

    // The file is there: Cancel keeps it, Replace writes the new text.
    TypeLines(QStringLiteral("\n# second"));
    QString question;
    CModalScript cancel;
    cancel.Then(AnswerBox("cancel", &question));
    // Cancel leaves the file as it was and the editor still edited.
    EXPECT_FALSE(m_sequence->SaveProtocolFile(QString::fromStdString(path)));
    EXPECT_TRUE(question.contains(QStringLiteral("already exists"))) << question.toStdString();
    EXPECT_EQ(ReadFile(path), kGood.toStdString() + "# first");
    EXPECT_TRUE(Editor().IsEdited());
    CModalScript replace;
    replace.Then(AnswerBox("replace", &question));
    EXPECT_TRUE(m_sequence->SaveProtocolFile(QString::fromStdString(path)));
    EXPECT_EQ(ReadFile(path), kGood.toStdString() + "# first\n# second");

    // Opened over a text not edited, it fills the editor unasked.
    Editor().SetText(QStringLiteral("Rest for 1 minute\n"));
    // This replaces the open dialog and returns the file just saved.
    m_sequence->m_fnChooseOpenFile = [path] { return QString::fromStdString(path); };
    CModalScript none;
    none.ThenCloseBox();
    QTest::mouseClick(m_sequence->findChild<QPushButton*>(QStringLiteral("openProtocol")), Qt::LeftButton);
    EXPECT_TRUE(none.Boxes().empty()) << "nothing to ask";
    EXPECT_EQ(Editor().Text().toStdString(), ReadFile(path));
    EXPECT_FALSE(Editor().IsEdited());
}

TEST_F(LoadSequence, OpenAsksBeforeReplacingEditsAndSaysWhyAFileCannotBeRead)
{
    WriteFile(m_dir / "other.protocol", "Rest for 2 minutes\n");
    TypeLines(QStringLiteral("Rest for 1 minute"));
    QString question;
    CModalScript cancel;
    cancel.Then(AnswerBox("cancel", &question));
    // With typed edits in the editor, Cancel keeps them and the open returns false.
    EXPECT_FALSE(m_sequence->OpenProtocolFile(QString::fromStdString(m_dir / "other.protocol")));
    EXPECT_EQ(Editor().Text(), QStringLiteral("Rest for 1 minute"));

    CModalScript box;
    box.ThenCloseBox();
    // Only one box appears, although the editor still holds edits. The unreadable file is
    // therefore reported without a question about replacing them.
    EXPECT_FALSE(m_sequence->OpenProtocolFile(QString::fromStdString(m_dir / "missing.protocol")));
    ASSERT_EQ(box.Boxes().size(), 1u);
    EXPECT_TRUE(box.Boxes()[0].text.contains(QStringLiteral("could not be read"))) << box.Boxes()[0].text.toStdString();
    EXPECT_EQ(Editor().Text(), QStringLiteral("Rest for 1 minute"));
}

TEST_F(LoadSequence, ClosingWithEditsNotSavedAsksAndCancelKeepsTheWindow)
{
    TypeLines(QStringLiteral("Rest for 1 minute"));
    QString question;
    CModalScript cancel;
    cancel.Then(AnswerBox("cancel", &question));
    // close() returns false while the question is cancelled, and the window stays shown.
    EXPECT_FALSE(m_sequence->close());
    EXPECT_TRUE(m_sequence->isVisible());
    EXPECT_TRUE(question.contains(QStringLiteral("not saved"))) << question.toStdString();
    // The main window asks through it too.
    CModalScript again;
    again.Then(AnswerBox("cancel", &question));
    // Closing the main window brings the same question, and Cancel keeps that window open as well.
    EXPECT_FALSE(m_window->close());
    EXPECT_TRUE(m_window->isVisible());
    CModalScript discard;
    discard.Then(AnswerBox("discard", &question));
    EXPECT_TRUE(m_sequence->close());
    QApplication::processEvents();
    // The window is deleted through a posted DeferredDelete event. processEvents alone does not
    // deliver these, so they are sent explicitly before the QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_sequence.isNull()) << "the window goes once closed";
}

// ---------------------------------------------------------------------------
// Runs without the simulator

TEST_F(LoadSequence, ARunFillsBothTablesAndDrawsItsCurveWithTheStepEndsMarked)
{
    // Two passes of a discharge and a charge, then a rest, give 5 planned steps. In FakeRun, steps
    // 0, 2 and 4 deliver and steps 1 and 3 take.
    Editor().SetText(QStringLiteral("Repeat 2 times:\n    Discharge at 1C for 1 minute\n    Charge at C/2 for 1 minute\n"
                                    "End\nRest for 1 minute\n"));
    // The spy lets the test check that the run finished exactly once.
    QSignalSpy finished(m_sequence.data(), &CLoadSequenceWindow::runFinished);
    RunWith(FakeRun);
    ASSERT_EQ(finished.count(), 1);
    QTableView* steps = m_sequence->StepsTable();
    ASSERT_EQ(steps->model()->rowCount(), 5);
    // Column 0 is the cycle. Each pass of the block is a cycle, and the rest after the block makes
    // cycle 2.
    EXPECT_EQ(Cell(steps, 0, 0), QStringLiteral("0"));
    EXPECT_EQ(Cell(steps, 2, 0), QStringLiteral("1")) << "the second pass is the second cycle";
    EXPECT_EQ(Cell(steps, 4, 0), QStringLiteral("2")) << "the step after the block is a cycle of its own";
    EXPECT_EQ(Cell(steps, 1, 2), QStringLiteral("Charge at C/2 for 1 minute"));
    for (int row = 0; row < 5; ++row)
        EXPECT_EQ(Cell(steps, row, 5), QStringLiteral("duration")) << row;
    // A discharge's charge is positive, a charge's negative.
    EXPECT_GT(steps->model()->index(0, 6).data(Qt::UserRole).toDouble(), 0.0);
    EXPECT_LT(steps->model()->index(1, 6).data(Qt::UserRole).toDouble(), 0.0);
    EXPECT_EQ(m_sequence->CyclesTable()->model()->rowCount(), 3);
    // The plot ends at the run's last point and marks the four step ends
    // before it.
    EXPECT_EQ(m_sequence->Plot()->MarkedEnds().size(), 4u);
    // The last point is at 49 s, and the plot's keys are in hours, so it sits at 49/3600.
    EXPECT_NEAR(m_sequence->Plot()->VoltageGraph()->data()->at(m_sequence->Plot()->VoltageGraph()->dataCount() - 1)->key,
                49.0 / 3600.0, 1e-12);
    EXPECT_TRUE(m_sequence->Plot()->accessibleDescription().contains(QStringLiteral("4 steps")))
        << m_sequence->Plot()->accessibleDescription().toStdString();
    EXPECT_TRUE(m_sequence->StatusText()->text().startsWith(QStringLiteral("Finished: 5 of 5 steps ran in 3 cycles")))
        << m_sequence->StatusText()->text().toStdString();
    EXPECT_TRUE(m_sequence->ExportButton()->isEnabled());
    EXPECT_TRUE(m_sequence->RunButton()->isEnabled());
}

TEST_F(LoadSequence, TheCurveAndStepEndsComeAsTheRunGoesAndStopKeepsWhatRan)
{
    // Two passes of a 1-minute discharge and a 1-minute rest give 4 steps, bounded by 4 minutes,
    // which is 0.06667 h.
    Editor().SetText(QStringLiteral("Repeat 2 times:\n    Discharge at 1C for 1 minute\n    Rest for 1 minute\nEnd\n"));
    m_sequence->m_run = RunUntilStopped;
    // The button is clicked directly rather than through RunWith, because RunUntilStopped does not
    // end until Stop is pressed.
    m_sequence->RunButton()->click();
    ASSERT_TRUE(m_sequence->RunGoingOn());
    EXPECT_FALSE(m_sequence->RunButton()->isEnabled());
    EXPECT_FALSE(m_sequence->ExportButton()->isEnabled());
    // The curve and the first step's end are drawn while the run goes on.
    CProtocolCurvePlot* plot = m_sequence->Plot();
    // 8 points are the 5 of the first step and the 3 of the rest. The first end is marked before
    // the run stops.
    ASSERT_TRUE(WaitUntil([plot] { return plot->VoltageGraph()->dataCount() == 8 && !plot->MarkedEnds().empty(); },
                          5000));
    EXPECT_EQ(plot->MarkedEnds(), (std::vector<double>{4.0 / 3600.0}));
    EXPECT_EQ(plot->CurrentGraph()->dataCount(), 8);
    // The progress is the simulated time of the protocol's bound, 4 minutes.
    EXPECT_TRUE(WaitUntil([this] { return m_sequence->ProgressText()->text().startsWith(QStringLiteral("0.001944 h")); },
                          5000));
    EXPECT_EQ(m_sequence->ProgressText()->text(),
              QStringLiteral("0.001944 h simulated of the protocol's bound of 0.06667 h (2.9 %)"));
    ASSERT_TRUE(m_sequence->StopButton()->isEnabled());
    m_sequence->StopButton()->click();
    ASSERT_TRUE(WaitUntil([this] { return !m_sequence->RunGoingOn(); }, 10000));

    QTableView* steps = m_sequence->StepsTable();
    ASSERT_EQ(steps->model()->rowCount(), 4);
    EXPECT_EQ(Cell(steps, 0, 5), QStringLiteral("duration"));
    EXPECT_EQ(Cell(steps, 1, 5), QStringLiteral("failed: stopped"));
    for (int row = 2; row < 4; ++row) {
        EXPECT_EQ(Cell(steps, row, 5), QStringLiteral("not run")) << row;
        EXPECT_EQ(Cell(steps, row, 6), QString()) << row;
    }
    // The first step holds 1 A from 0 s to 4 s, so 4 A·s, which is 4/3600 Ah.
    EXPECT_NEAR(steps->model()->index(0, 6).data(Qt::UserRole).toDouble(), 4.0 / 3600.0, 1e-12);
    // The piece from 4 s to 5 s falls from 1 A to 0 A: it counts towards the rest.
    EXPECT_NEAR(steps->model()->index(1, 6).data(Qt::UserRole).toDouble(), 0.5 / 3600.0, 1e-12);
    EXPECT_EQ(m_sequence->StatusText()->text(),
              QStringLiteral("Stopped: 2 of 4 steps ran in 1 cycle; the 2 steps after it were not run."));
    // The stopped step gets no mark, so only the first end stays.
    EXPECT_EQ(plot->MarkedEnds(), (std::vector<double>{4.0 / 3600.0}));
    EXPECT_TRUE(m_sequence->ExportButton()->isEnabled()) << "what ran may be exported";
}

TEST_F(LoadSequence, ExportWritesTheCommandLinesFilesAndAsksBeforeReplacingThem)
{
    Editor().SetText(kGood);
    // kGood through FakeRun gives 3 steps and 30 points to export.
    RunWith(FakeRun);
    const std::string folder = m_dir / "out";
    std::filesystem::create_directory(folder);
    // This replaces the folder dialog with the test's own folder.
    m_sequence->m_fnChooseFolder = [folder] { return QString::fromStdString(folder); };
    {
        CModalScript none;
        none.ThenCloseBox();
        QTest::mouseClick(m_sequence->ExportButton(), Qt::LeftButton);
        // If a box did appear, its text is printed.
        EXPECT_TRUE(none.Boxes().empty()) << none.Boxes()[0].text.toStdString();
    }
    for (const char* name : {"steps.csv", "cycles.csv", "curves.csv", "curves.bdf.csv", "plot.svg", "plot.png"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + name)) << name;
    const std::string steps = ReadFile(folder + "/steps.csv");
    EXPECT_EQ(steps.substr(0, steps.find('\n')), battsim::kProtocolStepsHeader);
    EXPECT_NE(steps.find("0,2,Charge at C/2 for 1 minute,"), std::string::npos) << steps;
    // Four newlines are the header and the three steps.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), '\n'), 4);
    const std::string curves = ReadFile(folder + "/curves.csv");
    EXPECT_EQ(std::count(curves.begin(), curves.end(), '\n'), 31)
        << "every point of the run and the header";

    // Again into the same folder: Cancel writes nothing.
    WriteFile(folder + "/steps.csv", "mine\n");
    QString question;
    CModalScript cancel;
    cancel.Then(AnswerBox("cancel", &question));
    QString error;
    // On Cancel ExportInto returns false and the file keeps "mine".
    EXPECT_FALSE(m_sequence->ExportInto(QString::fromStdString(folder), &error));
    EXPECT_TRUE(question.contains(QStringLiteral("Replace them?"))) << question.toStdString();
    EXPECT_EQ(ReadFile(folder + "/steps.csv"), "mine\n");
    CModalScript replace;
    replace.Then(AnswerBox("replace", &question));
    EXPECT_TRUE(m_sequence->ExportInto(QString::fromStdString(folder), &error)) << error.toStdString();
    // The same run exported again gives the same steps.csv as the first export.
    EXPECT_EQ(ReadFile(folder + "/steps.csv"), steps);
}

// ---------------------------------------------------------------------------
// Keys, names and help

TEST_F(LoadSequence, EveryControlIsNamedAndKeyedAndTabGoesTopToBottom)
{
    // Each Alt key is mapped to the text that took it, so a second text with the same key fails
    // and both texts are named.
    std::map<QChar, QString> keys;
    const auto take = [&](const QString& text) {
        const QChar key = Mnemonic(text);
        EXPECT_FALSE(key.isNull()) << "no Alt key: " << text.toStdString();
        EXPECT_EQ(keys.count(key), 0u) << "Alt+" << QString(key).toStdString() << ": " << text.toStdString() << " and "
                                       << keys[key].toStdString();
        keys[key] = text;
    };
    for (QPushButton* button : m_sequence->findChildren<QPushButton*>())
        take(button->text());
    // Only labels with a buddy are checked, since their Alt key moves focus to that buddy.
    for (QLabel* label : m_sequence->findChildren<QLabel*>()) {
        if (label->buddy())
            take(label->text());
    }
    auto* tabs = m_sequence->findChild<QTabWidget*>(QStringLiteral("protocolTables"));
    ASSERT_NE(tabs, nullptr);
    // Tab titles need Alt keys of their own, distinct from the buttons and labels.
    for (int n = 0; n < tabs->count(); ++n)
        take(tabs->tabText(n));
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_sequence->ReadyList(), Editor().TextEdit(), Editor().ProblemList(), m_sequence->StepField(),
             m_sequence->Plot(), m_sequence->StepsTable(), m_sequence->CyclesTable()})
        EXPECT_FALSE(AccessibleText(control, QAccessible::Name).isEmpty()) << control->objectName().toStdString();
    EXPECT_FALSE(m_sequence->Plot()->accessibleDescription().isEmpty());

    // A run is made first so that Export is enabled before the tab order is checked; the expected
    // order includes it.
    Editor().SetText(kGood);
    m_sequence->m_run = FakeRun;
    m_sequence->RunButton()->click();
    ASSERT_TRUE(WaitUntil([this] { return !m_sequence->RunGoingOn(); }, 10000));
    // Only the steps table follows the tab bar in the expected order.
    ExpectTabOrder(m_sequence, {m_sequence->ReadyList(), m_sequence->findChild<QPushButton*>(QStringLiteral("fillEditor")),
                                Editor().TextEdit(), Editor().ProblemList(), m_sequence->StepField(),
                                m_sequence->findChild<QPushButton*>(QStringLiteral("openProtocol")),
                                m_sequence->findChild<QPushButton*>(QStringLiteral("saveProtocol")),
                                m_sequence->findChild<QPushButton*>(QStringLiteral("protocolGrammar")),
                                m_sequence->RunButton(), m_sequence->Plot(), tabs->tabBar(), m_sequence->StepsTable(),
                                m_sequence->ExportButton(),
                                m_sequence->findChild<QPushButton*>(QStringLiteral("closeLoadSequence"))});
}

// Standard > Charge on the Li-ion entry: the dialog proposes a CC-CV
// charge, refuses what makes no test and names the field; the test's text
// goes into the editor and runs, and its figures show in their own tab
// while the text is the test's.
TEST_F(LoadSequence, AStandardTestRunsItsTextAndShowsItsFiguresWhileTheTextIsUnchanged)
{
    // FakeRun is set so the test started from the dialog runs without the simulator.
    m_sequence->m_run = FakeRun;
    CModalScript script;
    script.Then([](QWidget* shown) {
        auto& dialog = *static_cast<CStandardTestDlg*>(shown);
        QComboBox* method = dialog.MethodBox();
        // For this Li-ion entry the dialog opens on method 0, the CC-CV charge.
        EXPECT_EQ(method->currentIndex(), 0) << "Li-ion is charged CC-CV";
        EXPECT_FALSE(dialog.Field(QStringLiteral("holdVolts"))->isHidden());
        EXPECT_TRUE(dialog.Field(QStringLiteral("chargeHours"))->isHidden());
        // Switching to method 1 swaps the hold-voltage field for the charge-hours field. Switching
        // back restores method 0 for the cases below.
        method->setCurrentIndex(1);
        EXPECT_TRUE(dialog.Field(QStringLiteral("holdVolts"))->isHidden());
        EXPECT_FALSE(dialog.Field(QStringLiteral("chargeHours"))->isHidden());
        method->setCurrentIndex(0);
        const struct
        {
            const char* field;
            const char* text;
            const char* refusal;
        } cases[] = {
            {"chargeAmps", "abc", "The charge current must be a number."},
            {"taperAmps", "1", "The taper current must be a number above 0 and below the charge current."},
            {"dischargeAmps", "-0.2", "The discharge current must be a number above 0."},
        };
        // Each bad value makes accept leave the dialog rejected, with the refusal as LastError and
        // focus on that field. The field's text is then put back for the next case.
        for (const auto& c : cases) {
            QLineEdit* field = dialog.Field(QString::fromLatin1(c.field));
            const QString kept = field->text();
            field->setText(QString::fromLatin1(c.text));
            dialog.accept();
            EXPECT_EQ(dialog.result(), QDialog::Rejected) << c.field;
            EXPECT_EQ(dialog.LastError(), QString::fromLatin1(c.refusal));
            EXPECT_EQ(dialog.focusWidget(), field) << c.field;
            field->setText(kept);
        }
        // With every field back to its proposed value, accept goes through and the test starts.
        dialog.accept();
    });
    // The action triggered here opens the dialog handled by the script. Done shows that the script
    // ran.
    m_window->Action(32782)->trigger();
    ASSERT_TRUE(script.Done());
    ASSERT_TRUE(WaitUntil([this] { return !m_sequence->RunGoingOn(); }, 10000));
    const battsim::StandardTestSettings proposed =
        battsim::ProposedStandardTest(battsim::StandardTestSettings::Kind::Charge, *m_window->SelectedModel());
    // The dialog's proposals were accepted unchanged, so the editor holds StandardTestText of
    // ProposedStandardTest for the selected model.
    EXPECT_EQ(Editor().TextEdit()->toPlainText().toStdString(), battsim::StandardTestText(proposed));
    QTabWidget* tabs = m_sequence->ResultTabs();
    ASSERT_EQ(tabs->currentWidget(), m_sequence->TestView());
    EXPECT_TRUE(m_sequence->TestView()->Summary()->text().startsWith(QStringLiteral("The charge put back ")))
        << m_sequence->TestView()->Summary()->text().toStdString();
    // This is a charge test, so the pulse table is hidden.
    EXPECT_TRUE(m_sequence->TestView()->PulseTable()->isHidden());
    // The tab's Alt key is no other control's.
    const QChar key = Mnemonic(tabs->tabText(tabs->currentIndex()));
    ASSERT_FALSE(key.isNull());
    QStringList others;
    for (QPushButton* button : m_sequence->findChildren<QPushButton*>())
        others << button->text();
    for (QLabel* label : m_sequence->findChildren<QLabel*>()) {
        if (label->buddy())
            others << label->text();
    }
    // The comparison covers every tab but the last.
    for (int n = 0; n + 1 < tabs->count(); ++n)
        others << tabs->tabText(n);
    for (const QString& other : others)
        EXPECT_NE(Mnemonic(other).toLower(), key.toLower()) << other.toStdString();

    // Changed, the text is a protocol like any other: no test figures.
    TypeLines(QStringLiteral("\nRest for 1 minute"));
    // CheckNow runs the check at once instead of after the pause, so Run is enabled for RunWith.
    Editor().CheckNow();
    RunWith(FakeRun);
    // The run was of a changed text, so it is no longer the test, and the test view's tab is gone.
    EXPECT_EQ(tabs->indexOf(m_sequence->TestView()), -1);
}

// A test asked for while a protocol runs would replace what runs: it is
// refused before its dialog, and the running protocol goes on.
TEST_F(LoadSequence, AStandardTestWaitsForTheRunningProtocol)
{
    Editor().SetText(kGood);
    m_sequence->m_run = RunUntilStopped;
    m_sequence->RunButton()->click();
    ASSERT_TRUE(m_sequence->RunGoingOn());
    CModalScript script;
    script.ThenCloseBox();
    // The action triggered while the protocol runs is refused with one box, and nothing in the
    // editor or the run changes.
    m_window->Action(32785)->trigger();
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].text.toStdString(),
              "A protocol is running in the Load sequence window: stop it before starting a test.");
    EXPECT_TRUE(m_sequence->RunGoingOn());
    EXPECT_EQ(Editor().TextEdit()->toPlainText(), kGood);
    // Stop ends RunUntilStopped. Without it the fake would go on waiting up to 10 s for its stop.
    m_sequence->Stop();
    ASSERT_TRUE(WaitUntil([this] { return !m_sequence->RunGoingOn(); }, 10000));
}

TEST_F(LoadSequence, F1ShowsHowProtocolsAreWritten)
{
    Editor().TextEdit()->setFocus();
    QApplication::processEvents();
    // F1 goes to the editor, which has focus, and opens the grammar dialog.
    QTest::keyClick(Editor().TextEdit(), Qt::Key_F1);
    QDialog* grammar = m_sequence->GrammarDialog();
    ASSERT_NE(grammar, nullptr);
    EXPECT_TRUE(grammar->isVisible());
    auto* text = grammar->findChild<QPlainTextEdit*>(QStringLiteral("grammarText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText().toStdString(), battsim::DescribeProtocolGrammar());

    // Its Help goes on to the window's section of the help file.
    const QString helpFile = CHelpWindow::HelpFilePath();
    // Any old copy is removed first, because QFile::copy does not overwrite an existing file.
    QFile::remove(helpFile);
    ASSERT_TRUE(QFile::copy(QStringLiteral(BATTSIM_HELP_FILE), helpFile));
    auto* help = grammar->findChild<QPushButton*>(QStringLiteral("grammarHelp"));
    ASSERT_NE(help, nullptr);
    help->click();
    auto* shown = m_sequence->findChild<CHelpWindow*>();
    ASSERT_NE(shown, nullptr);
    // The help window opens at the load-sequence fragment. The next line checks that the help file
    // holds that anchor.
    EXPECT_EQ(shown->Browser()->source().fragment(), QStringLiteral("load-sequence"));
    EXPECT_NE(ReadFile(BATTSIM_HELP_FILE).find("<a name=\"load-sequence\"></a>"), std::string::npos);
    QFile::remove(helpFile);
}

// ---------------------------------------------------------------------------
// The drawn curve's bound

TEST(GrowingBuckets, AnyLengthOfCurveKeepsABoundedCopyWithItsEndsAndExtremes)
{
    constexpr std::size_t kMost = 64;
    // The 64 is the bound the size checks below are built on: at most 4 × (64 + 1) = 260 points
    // kept.
    CGrowingBuckets buckets(1e-6, kMost);
    constexpr int kPoints = 200000;
    for (int i = 0; i < kPoints; ++i) {
        // Two spikes, 9 at point 123457 and -9 at point 4321, are placed in a sine wave to check
        // that extremes survive the thinning.
        const double y = i == 123457 ? 9.0 : i == 4321 ? -9.0 : std::sin(i * 0.001);
        buckets.Add({i * 0.5, y});
        // The bound is checked at points 0, 50000, 100000 and 150000 while the curve grows, not
        // only at the end.
        if (i % 50000 == 0) {
            EXPECT_LE(buckets.Points().size(), 4 * (kMost + 1)) << i;
        }
    }
    // A point with a NaN x is added last. The checks below show that it is not kept and not
    // counted: the last x stays 99999.5 and Count stays 200000.
    buckets.Add({std::nan(""), 100.0});
    const std::vector<battsim::PlotPoint> kept = buckets.Points();
    EXPECT_LE(kept.size(), 4 * (kMost + 1));
    EXPECT_GE(kept.size(), kMost) << "the copy is not thinned to a handful";
    EXPECT_EQ(kept.front().x, 0.0);
    // The last kept x is (200000 - 1) × 0.5 = 99999.5.
    EXPECT_EQ(kept.back().x, (kPoints - 1) * 0.5);
    const auto [low, high] = std::minmax_element(kept.begin(), kept.end(),
                                                 [](const auto& a, const auto& b) { return a.y < b.y; });
    EXPECT_EQ(high->y, 9.0);
    // The maximum is the spike itself, at x = 123457 × 0.5 = 61728.5.
    EXPECT_EQ(high->x, 123457 * 0.5);
    EXPECT_EQ(low->y, -9.0);
    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.x < b.x; }));
    EXPECT_EQ(buckets.Count(), static_cast<std::uint64_t>(kPoints));
}

} // namespace
