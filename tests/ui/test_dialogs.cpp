// The analysis dialogs, the model selection and the model editor, driven as
// a user drives them.

#include "CatalogPrompts.h"
#include "CConstCurrentDlg.h"
#include "CConstLoadDlg.h"
#include "CModelEditDlg.h"
#include "CModelSelectDlg.h"
#include "CSimulatorDlg.h"
#include "CVarCurrentDlg.h"
#include "ModelCatalog.h"
#include "TempDir.h"
#include "UiHelpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using battsim::CBatteryModel;
using battsim::CModelCatalog;

namespace {

// Drives the three analysis dialogs, the model selection dialog, the model editor, the catalogue
// save question and the main window's start-up warning through clicks, keys and typed text, and
// checks what each accepts, refuses and stores. Table-driven suites run one test per struct row,
// and each PrintTo lets GoogleTest print a row by its label. Modal boxes, editors and file dialogs
// are answered by a CModalScript whose steps are queued before the click that opens them, and
// whose Boxes() keeps the message boxes it met. File choosers are replaced through
// CModelEditDlg::SetFileChooser and reset to nullptr afterwards, which gives back the real
// QFileDialog. Catalogue tests write models.md text into a CTestDir and read the file back to
// compare its bytes.
enum class Kind { ConstantCurrent, ConstantLoad, VariableCurrent };

// Builds one analysis dialog with fixed proposal values, which become the texts its fields open
// with; a validation row changes only the fields it names, so every other field keeps these
// values, which the row with no entries shows to be accepted. The variable-current dialog gets no
// current here, so its profile fields keep the values the dialog starts with.
std::unique_ptr<CTemplateDialog> MakeDialog(Kind kind)
{
    switch (kind) {
    case Kind::ConstantCurrent: {
        auto dialog = std::make_unique<CConstCurrentDlg>();
        dialog->m_dVoltage = 4.1;
        dialog->m_dCurrent = 0.85;
        dialog->m_dDuration = 5.0;
        dialog->m_dTimeStep = 1.0;
        return dialog;
    }
    case Kind::ConstantLoad: {
        auto dialog = std::make_unique<CConstLoadDlg>();
        dialog->m_dVoltage = 4.1;
        dialog->m_dResistance = 100.0;
        dialog->m_dDuration = 5.0;
        dialog->m_dTimeStep = 1.0;
        return dialog;
    }
    case Kind::VariableCurrent: {
        auto dialog = std::make_unique<CVarCurrentDlg>();
        dialog->m_dVoltage = 4.1;
        dialog->m_dDuration = 5.0;
        dialog->m_dTimeStep = 1.0;
        return dialog;
    }
    }
    // Reached only for a value outside the three enumerators.
    return nullptr;
}

// One typed text: the control id of a line edit and the text SetText puts into it before OK is
// clicked.
struct Entry
{
    int id;
    const char* text;
};

// One row of the validation table: the dialog to build, the texts to type in order, and either
// nullptr for acceptance or the exact warning text plus the edit that must then hold the focus
// with all its text selected.
struct ValidationCase
{
    const char* label;
    Kind kind;
    std::vector<Entry> entries;
    const char* message; // nullptr: the dialog accepts
    int focusId;         // the edit that gets the focus after the message
};

// Makes GoogleTest print the row's label rather than its raw bytes when a case fails.
void PrintTo(const ValidationCase& c, std::ostream* out)
{
    *out << c.label;
}

// Boundary rows per dialog. Constant-current voltage 1000 is accepted and 1001 refused, while
// constant-load accepts 1001 and refuses only above 10000000. A zero duration passes in both; a
// zero time step is refused in all three dialogs. The whole text must parse: ".0" is refused as
// not a number, while " 1e3 " and "\t0.5" pass. Rows with two bad fields fix the checking order:
// voltage before current, the field at 1046 before duration, the step before the time at 1002.
std::vector<ValidationCase> ValidationCases()
{
    using K = Kind;
    return {
        {"cc_proposals_accepted", K::ConstantCurrent, {}, nullptr, 0},
        {"cc_voltage_1001_refused", K::ConstantCurrent, {{1005, "1001"}}, "Please enter a number between 0 and 1000.", 1005},
        {"cc_voltage_1000_accepted", K::ConstantCurrent, {{1005, "1000"}}, nullptr, 0},
        {"cc_empty_current", K::ConstantCurrent, {{1004, ""}}, "Please enter a number.", 1004},
        {"cc_current_range", K::ConstantCurrent, {{1004, "-1000001"}}, "Please enter a number between -1000000 and 1000000.", 1004},
        {"cc_zero_duration_accepted", K::ConstantCurrent, {{1006, "0"}}, nullptr, 0},
        {"cc_zero_step_refused", K::ConstantCurrent, {{1007, "0"}}, "Please enter a number between 1e-12 and 1000000.", 1007},
        {"cc_point_zero_refused", K::ConstantCurrent, {{1007, ".0"}}, "Please enter a number.", 1007},
        {"cc_exponent_and_blanks", K::ConstantCurrent, {{1006, " 1e3 "}, {1007, "\t0.5"}}, nullptr, 0},
        {"cc_voltage_reported_before_current", K::ConstantCurrent, {{1004, "x"}, {1005, "2000"}},
         "Please enter a number between 0 and 1000.", 1005},
        {"cl_voltage_1001_accepted", K::ConstantLoad, {{1005, "1001"}}, nullptr, 0},
        {"cl_voltage_above_1e7", K::ConstantLoad, {{1005, "10000001"}}, "Please enter a number between 0 and 10000000.", 1005},
        {"cl_zero_resistance", K::ConstantLoad, {{1014, "0"}}, "Please enter a number between 1e-09 and 100000000000.", 1014},
        {"cl_zero_step", K::ConstantLoad, {{1007, "0"}}, "Please enter a number between 1e-09 and 10000000.", 1007},
        {"cl_zero_duration_accepted", K::ConstantLoad, {{1006, "0"}}, nullptr, 0},
        {"vc_any_voltage_accepted", K::VariableCurrent, {{1005, "-5e9"}}, nullptr, 0},
        {"vc_empty_voltage", K::VariableCurrent, {{1005, ""}}, "Please enter a number.", 1005},
        {"vc_current_row_3", K::VariableCurrent, {{1032, "2e8"}}, "Please enter a number between -100000000 and 100000000.", 1032},
        {"vc_currents_before_duration", K::VariableCurrent, {{1006, "-1"}, {1046, "abc"}}, "Please enter a number.", 1046},
        {"vc_step_before_times", K::VariableCurrent, {{1002, "-1"}, {1007, "0"}},
         "Please enter a number between 1e-10 and 10000000000.", 1007},
        {"vc_first_time_negative", K::VariableCurrent, {{1002, "-1"}}, "Please enter a number between 0 and 1000000000.", 1002},
        {"vc_decreasing_times_accepted", K::VariableCurrent, {{1029, "500"}, {1031, "100"}}, nullptr, 0},
        {"vc_zero_step_refused", K::VariableCurrent, {{1007, "0"}}, "Please enter a number between 1e-10 and 10000000000.", 1007},
    };
}

class AnalysisValidation : public ::testing::TestWithParam<ValidationCase>
{
};

TEST_P(AnalysisValidation, AcceptsOrNamesTheFirstFailingField)
{
    const ValidationCase& c = GetParam();
    auto dialog = MakeDialog(c.kind);
    dialog->show();
    // The dialog opens with the focus on its default button.
    EXPECT_EQ(dialog->focusWidget(), dialog->Control(1));
    // Texts go in in table order; any field not listed keeps its proposal from MakeDialog.
    for (const Entry& entry : c.entries)
        SetText(*dialog, entry.id, QString::fromUtf8(entry.text));

    // The close step is queued before the click, so a warning that OK opens is answered instead of
    // blocking; for an accepting row Boxes() must stay empty.
    CModalScript script;
    script.ThenCloseBox();
    // Control 1 is the default button, "&Run Analysis"; clicking it runs the dialog's validation.
    Click(*dialog, 1);
    if (!c.message) {
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(script.Boxes().empty());
        return;
    }
    // A refusal must leave the dialog open and not accepted, with exactly one Warning box
    // captioned with the application name.
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].text.toStdString(), c.message);
    EXPECT_EQ(script.Boxes()[0].caption, QCoreApplication::applicationName());
    EXPECT_EQ(script.Boxes()[0].icon, static_cast<int>(QMessageBox::Warning));
    auto* failed = dialog->ControlAs<QLineEdit>(c.focusId);
    EXPECT_EQ(dialog->focusWidget(), failed);
    // Equal selected and full text means the whole field is selected, so the user's next keystroke
    // replaces the refused value.
    EXPECT_EQ(failed->selectedText(), failed->text());
    EXPECT_TRUE(dialog->isVisible());
}

// The generator turns each label into the test name, so labels must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, AnalysisValidation, ::testing::ValuesIn(ValidationCases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AnalysisDialogs, DrivenByKeysEnterAcceptsAndTheRefusedFieldIsRetyped)
{
    CConstCurrentDlg dialog;
    dialog.m_dVoltage = 4.1;
    dialog.m_dCurrent = 0.85;
    dialog.m_dDuration = 5.0;
    dialog.m_dTimeStep = 1.0;
    dialog.show();
    // Key events reach the focused widget only in the active window.
    dialog.activateWindow();
    // Tab from "Run Analysis" past Cancel to the current, then the voltage.
    QTest::keyClick(&dialog, Qt::Key_Tab);
    QTest::keyClick(&dialog, Qt::Key_Tab);
    QTest::keyClick(&dialog, Qt::Key_Tab);
    // The ASSERT stops the test if the tab order changed, since the typing would then go into
    // another field.
    QWidget* voltage = dialog.Control(1005);
    ASSERT_EQ(dialog.focusWidget(), voltage);
    auto* edit = static_cast<QLineEdit*>(voltage);
    // selectAll makes the typed "1001" replace the proposal 4.1 instead of being added to it.
    edit->selectAll();
    QTest::keyClicks(edit, "1001");
    CModalScript script;
    script.ThenCloseBox();
    // Return in the line edit triggers the default button, the same as clicking Run Analysis; 1001
    // is one above the limit of 1000.
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].text, "Please enter a number between 0 and 1000.");
    EXPECT_EQ(dialog.focusWidget(), voltage);
    // The text is selected, so typing replaces it.
    QTest::keyClicks(edit, "3.7");
    EXPECT_EQ(edit->text(), "3.7");
    // No close step is queued: 3.7 lies within 0 to 1000, so no box is expected.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // An exact comparison holds because "3.7" parses to the same double as the literal 3.7.
    EXPECT_EQ(dialog.m_dVoltage, 3.7);
}

TEST(AnalysisDialogs, ShowValuesWithFifteenDigitsAndOpenOnTheDefaultProfile)
{
    CVarCurrentDlg dialog;
    // One third has more digits than the field shows, so it checks rounding to fifteen significant
    // digits: "0.333333333333333".
    dialog.m_dVoltage = 1.0 / 3.0;
    dialog.m_dDuration = 5.0;
    // A small value keeps exponent form, shown as "1e-06".
    dialog.m_dTimeStep = 1e-6;
    dialog.show();
    EXPECT_EQ(Text(dialog, 1005), "0.333333333333333");
    EXPECT_EQ(Text(dialog, 1007), "1e-06");
    // The ids from 1029 to 1045 are never set by the test, so they show the profile the dialog
    // starts with.
    EXPECT_EQ(Text(dialog, 1029), "1");
    EXPECT_EQ(Text(dialog, 1030), "0.065");
    EXPECT_EQ(Text(dialog, 1037), "20001");
    EXPECT_EQ(Text(dialog, 1038), "-0.065");
    EXPECT_EQ(Text(dialog, 1045), "40001");
    EXPECT_EQ(dialog.windowTitle(), "Constant Puls Analysis");
    // Each pointer in m_pTime and m_pCurrent must address the same index of m_dTime and
    // m_dCurrent, for all kPoints entries.
    for (int i = 0; i < CVarCurrentDlg::kPoints; ++i) {
        EXPECT_EQ(dialog.m_pTime[i], &dialog.m_dTime[i]);
        EXPECT_EQ(dialog.m_pCurrent[i], &dialog.m_dCurrent[i]);
    }
}

TEST(AnalysisDialogs, TemplatesCarryTheirTextsAndTabOrder)
{
    CConstCurrentDlg dialog;
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Constant Current Analysis");
    EXPECT_EQ(dialog.ControlAs<QPushButton>(1)->text(), "&Run Analysis");
    EXPECT_TRUE(dialog.ControlAs<QPushButton>(1)->isDefault());
    QStringList labels;
    // Labels with empty text are skipped, so only the captions are compared.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            labels << label->text();
    }
    EXPECT_TRUE(labels.contains("Current's value (A)"));
    EXPECT_TRUE(labels.contains("Duration of analysis (hr)"));
    // Tab visits the controls in template order.
    QWidget* widget = dialog.Control(1);
    std::vector<QString> order;
    // Six steps cover the two buttons and the four edits: record the current widget's name, then
    // move along the focus chain past every widget that does not take Tab focus.
    for (int i = 0; i < 6; ++i) {
        order.push_back(widget->objectName());
        widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus))
            widget = widget->nextInFocusChain();
    }
    const std::vector<QString> expected{"id1", "id2", "id1004", "id1005", "id1006", "id1007"};
    EXPECT_EQ(order, expected);
}

// The selection dialog over a catalogue of named entries.
class ModelSelection : public ::testing::Test
{
protected:
    // Writes a catalogue of the given names and opens the dialog on it. Entry i gets EMAX i+1, so
    // Load({"a","b"}) writes
    // "[COMMON]\nNUMBER=2\n[MODEL_0]\nMODEL_NAME=a\nEMAX=1\n[MODEL_1]\nMODEL_NAME=b\nEMAX=2\n",
    // and entries differ in EMAX as well as in name.
    void Load(const std::vector<std::string>& names)
    {
        std::string file = "[COMMON]\nNUMBER=" + std::to_string(names.size()) + "\n";
        for (std::size_t i = 0; i < names.size(); ++i)
            file += "[MODEL_" + std::to_string(i) + "]\nMODEL_NAME=" + names[i] + "\nEMAX=" + std::to_string(i + 1) + "\n";
        WriteFile(dir / "models.md", file);
        Open();
    }
    // Opens the dialog on the catalogue file as it is.
    void Open()
    {
        // A new catalogue is built on each call, so Open() reads whatever models.md holds at that
        // moment.
        catalog = std::make_unique<CModelCatalog>(dir / "models.md");
        dialog = std::make_unique<CModelSelectDlg>(nullptr, catalog.get());
        dialog->show();
        // Control 1000 is the list; the pointer belongs to the dialog and is valid only while the
        // dialog lives.
        list = dialog->ControlAs<QListWidget>(1000);
    }
    QStringList Lines() const
    {
        QStringList lines;
        for (int i = 0; i < list->count(); ++i)
            lines << list->item(i)->text();
        return lines;
    }
    // Names taken from the catalogue itself, to compare the model side with the lines the list
    // shows.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < catalog->GetCount(); ++i)
            names.push_back(catalog->GetAt(i)->m_strName);
        return names;
    }
    void Select(int line) { list->setCurrentRow(line); }

    // Folder that holds models.md for the length of one test.
    CTestDir dir;
    // Declared before dialog, so it is destroyed after it: members are destroyed in reverse order,
    // and the dialog keeps catalog.get().
    std::unique_ptr<CModelCatalog> catalog;
    std::unique_ptr<CModelSelectDlg> dialog;
    QListWidget* list = nullptr;
};

TEST_F(ModelSelection, EmptyCatalogShowsNothingAndOnlyNewDoesSomething)
{
    Load({});
    EXPECT_EQ(list->count(), 0);
    // OK, Edit and Delete (1, 4, 5) with no line must not close the dialog; no step is queued for
    // them.
    Click(*dialog, 1);
    Click(*dialog, 4);
    Click(*dialog, 5);
    EXPECT_TRUE(dialog->isVisible());
    CModalScript script;
    // The editor step names the new entry and confirms it; New (3) must then add it to both the
    // list and the catalogue.
    script.Then([](QWidget* editor) {
        auto* edit = static_cast<CModelEditDlg*>(editor);
        SetText(*edit, 1003, "First cell");
        Click(*edit, 1);
    });
    Click(*dialog, 3);
    EXPECT_EQ(Lines(), QStringList{"First cell"});
    ASSERT_EQ(catalog->GetCount(), 1u);
    EXPECT_EQ(catalog->GetAt(0)->m_strName, "First cell");
}

TEST_F(ModelSelection, OkNeedsASelectedLineAndHandsOverThatEntry)
{
    Load({"a", "b", "c"});
    EXPECT_EQ(Lines(), (QStringList{"a", "b", "c"}));
    EXPECT_TRUE(list->selectedItems().isEmpty());
    Click(*dialog, 1);
    EXPECT_TRUE(dialog->isVisible());
    Select(2);
    Click(*dialog, 1);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // m_pSelected must be the catalogue's own entry pointer, not a copy.
    EXPECT_EQ(dialog->m_pSelected, catalog->GetAt(2));
}

// The list has the focus when the dialog opens: the arrow keys pick a line
// and Enter takes it.
TEST_F(ModelSelection, KeyboardPicksALineAndEnterTakesIt)
{
    Load({"a", "b", "c"});
    dialog->activateWindow();
    // Keys go to the focused widget only once the window is active, so the test waits for that
    // before sending any.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    QWidget* focused = QApplication::focusWidget();
    // When the list lacks the focus, the focused widget's object name is printed to show where it
    // went.
    ASSERT_EQ(focused, list) << (focused ? qPrintable(focused->objectName()) : "no focus");
    QTest::keyClick(focused, Qt::Key_Down);
    const int picked = list->currentRow();
    ASSERT_GE(picked, 0);
    QTest::keyClick(focused, Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->m_pSelected, catalog->GetAt(static_cast<std::size_t>(picked)));
}

// Keys pressed in the list of a freshly opened dialog, and the line whose entry must be taken.
struct ListKeysCase
{
    const char* label;
    std::vector<Qt::Key> keys; // Enter follows them
    int taken;                 // the entry that OK hands over; -1: the dialog stays open
};

void PrintTo(const ListKeysCase& c, std::ostream* out)
{
    *out << c.label;
}

// Reuses the ModelSelection fixture with the key table as its parameter.
class ModelSelectionKeys : public ModelSelection, public ::testing::WithParamInterface<ListKeysCase>
{
};

// With no line highlighted, the first key that moves in the list lands on
// the line it names as the user sees the list, and Enter takes that line.
TEST_P(ModelSelectionKeys, EnterTakesTheLineTheKeysHighlighted)
{
    const ListKeysCase& c = GetParam();
    Load({"a", "b", "c"});
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    ASSERT_EQ(QApplication::focusWidget(), list);
    for (const Qt::Key key : c.keys)
        QTest::keyClick(list, key);
    QTest::keyClick(list, Qt::Key_Return);
    // With no key pressed nothing is highlighted, so Return must leave the dialog open and no line
    // selected.
    if (c.taken < 0) {
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(list->selectedItems().isEmpty());
        return;
    }
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->m_pSelected, catalog->GetAt(static_cast<std::size_t>(c.taken)));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ModelSelectionKeys,
    ::testing::Values(ListKeysCase{"nothing", {}, -1}, ListKeysCase{"home", {Qt::Key_Home}, 0},
                      ListKeysCase{"down", {Qt::Key_Down}, 0}, ListKeysCase{"up", {Qt::Key_Up}, 0},
                      ListKeysCase{"down_down", {Qt::Key_Down, Qt::Key_Down}, 1},
                      ListKeysCase{"end", {Qt::Key_End}, 2}, ListKeysCase{"end_up", {Qt::Key_End, Qt::Key_Up}, 1}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ModelSelection, EditingLineZeroOfThreeChangesOnlyItAndSelectsNothing)
{
    Load({"a", "b", "c"});
    Select(0);
    CModalScript script;
    script.Then([](QWidget* editor) {
        auto* edit = static_cast<CModelEditDlg*>(editor);
        EXPECT_EQ(Text(*edit, 1003), "a");
        EXPECT_EQ(Text(*edit, 1021), "1");
        SetText(*edit, 1003, "renamed");
        SetText(*edit, 1004, "new description");
        Click(*edit, 1);
    });
    // Edit (4) opens the editor on the selected line.
    Click(*dialog, 4);
    EXPECT_EQ(Lines(), (QStringList{"renamed", "b", "c"}));
    EXPECT_EQ(catalog->GetAt(0)->m_strDescr, "new description");
    // EMAX, left alone, keeps its value 1.0 while name and description change.
    EXPECT_EQ(catalog->GetAt(0)->m_dEmax, 1.0);
    // After the edit no line is selected, so OK would need a new pick.
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

TEST_F(ModelSelection, DeleteRemovesTheLineAndEntryWithoutAsking)
{
    Load({"a", "b", "c", "b"});
    // Pointers are taken before the delete to show that the remaining entries keep their identity.
    const CBatteryModel* third = catalog->GetAt(2);
    std::vector<const CBatteryModel*> deleted;
    QObject::connect(dialog.get(), &CModelSelectDlg::entryDeleting, [&](const CBatteryModel* entry) { deleted.push_back(entry); });
    Select(1);
    const CBatteryModel* second = catalog->GetAt(1);
    CModalScript script;
    // No step is queued: Delete must ask nothing, which the empty Boxes() confirms.
    Click(*dialog, 5);
    EXPECT_TRUE(script.Boxes().empty());
    EXPECT_EQ(Lines(), (QStringList{"a", "c", "b"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(catalog->GetAt(1), third);
    EXPECT_EQ(deleted, std::vector<const CBatteryModel*>{second});
    EXPECT_TRUE(list->selectedItems().isEmpty());
}

TEST_F(ModelSelection, NewThenCancelKeepsTheEntryButNotTheFile)
{
    Load({"a"});
    // The file text before the New is kept to show that Cancel writes nothing.
    const std::string before = ReadFile(dir / "models.md");
    CModalScript script;
    // The editor is confirmed with every field as it opened, giving an entry with an empty name.
    script.Then([](QWidget* editor) { Click(*static_cast<CModelEditDlg*>(editor), 1); });
    Click(*dialog, 3);
    // Cancel (2) rejects the selection dialog but does not undo the entry added in memory.
    Click(*dialog, 2);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", ""}));
    // The new entry's model file is empty, while an entry read without MODEL_FILE holds "Default",
    // as the next test shows.
    EXPECT_EQ(catalog->GetAt(1)->m_strModelFile, "");
    EXPECT_EQ(ReadFile(dir / "models.md"), before);
    // A second dialog on the same catalogue shows both lines, so the entry lives in the catalogue,
    // not in the first dialog.
    CModelSelectDlg again(nullptr, catalog.get());
    again.show();
    EXPECT_EQ(again.ControlAs<QListWidget>(1000)->count(), 2);
}

TEST_F(ModelSelection, EditorCancelAfterABrowseLeavesTheEntry)
{
    Load({"a"});
    Select(0);
    // The stub checks the title and filter that the model file's browse button passes and returns
    // a fixed path.
    CModelEditDlg::SetFileChooser([](QWidget*, const QString& title, const QString& filter) {
        EXPECT_EQ(title, "Select a model circuit file");
        EXPECT_EQ(filter, "Circuit file (*.CIR);;All files (*.*)");
        return QStringLiteral("/models/chosen.CIR");
    });
    CModalScript script;
    script.Then([](QWidget* editor) {
        auto* edit = static_cast<CModelEditDlg*>(editor);
        // 1010 is the model file's browse button; its result goes into 1006.
        Click(*edit, 1010);
        EXPECT_EQ(Text(*edit, 1006), "/models/chosen.CIR");
        // Cancel (2) of the editor must discard the browsed path.
        Click(*edit, 2);
    });
    Click(*dialog, 4);
    // Reset so that later tests get the real chooser again.
    CModelEditDlg::SetFileChooser(nullptr);
    // "Default" is what the entry holds when the file gives no MODEL_FILE, as Load writes none.
    EXPECT_EQ(catalog->GetAt(0)->m_strModelFile, "Default");
}

// A browse button, the edit it fills, and the title and filter it must pass to the chooser.
struct BrowseCase
{
    int button;
    int edit;
    const char* title;
    const char* filter;
};

class EditorBrowse : public ::testing::TestWithParam<BrowseCase>
{
};

TEST_P(EditorBrowse, PutsTheChosenFullPathIntoItsField)
{
    const BrowseCase& c = GetParam();
    QString seenTitle;
    QString seenFilter;
    CModelEditDlg::SetFileChooser([&](QWidget*, const QString& title, const QString& filter) {
        seenTitle = title;
        seenFilter = filter;
        return QStringLiteral("/data/picked.file");
    });
    CModelEditDlg editor;
    editor.m_strModelFile = "old";
    editor.show();
    Click(editor, c.button);
    // A chooser that returns an empty string acts as a cancelled choice: the second click must
    // leave the first path in the field.
    CModelEditDlg::SetFileChooser([](QWidget*, const QString&, const QString&) { return QString(); });
    Click(editor, c.button);
    CModelEditDlg::SetFileChooser(nullptr);
    EXPECT_EQ(Text(editor, c.edit), "/data/picked.file");
    EXPECT_EQ(seenTitle.toStdString(), c.title);
    EXPECT_EQ(seenFilter.toStdString(), c.filter);
    Click(editor, 1);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
}

// One row per browse button: 1010 fills 1006, 1011 fills 1007, 1012 fills 1008.
INSTANTIATE_TEST_SUITE_P(
    Buttons, EditorBrowse,
    ::testing::Values(BrowseCase{1010, 1006, "Select a model circuit file", "Circuit file (*.CIR);;All files (*.*)"},
                      BrowseCase{1011, 1007, "Select a model parameter file", "Parameter file (*.CIR);;All files (*.*)"},
                      BrowseCase{1012, 1008, "Select a model output file", "Output file (*.FIG);;All files (*.*)"}));

// A new model's output file does not exist yet: its "..." takes a new name
// and fills in the full path, with the output files' suffix.
TEST(ModelEditor, OutputBrowseTakesAFileThatDoesNotExistYet)
{
    CTestDir dir;
    CModelEditDlg editor;
    editor.show();
    // The test folder plus the name typed below, before the suffix is added.
    const QString wanted = QString::fromStdString(dir / "new cell");
    CModalScript script;
    // No stub is set, so the real QFileDialog arrives as a modal window handled by this step.
    script.Then([&](QWidget* window) {
        auto* chooser = qobject_cast<QFileDialog*>(window);
        // Any other window is recorded as a failure and closed so the click can return.
        if (!chooser) {
            ADD_FAILURE() << "not a file dialog: " << window->windowTitle().toStdString();
            window->close();
            return;
        }
        EXPECT_EQ(chooser->windowTitle(), "Select a model output file");
        // Save mode with AnyFile is what lets the user name a file that does not exist.
        const bool takesNewNames = chooser->acceptMode() == QFileDialog::AcceptSave
            && chooser->fileMode() == QFileDialog::AnyFile;
        EXPECT_TRUE(takesNewNames);
        if (!takesNewNames) {
            chooser->reject();
            return;
        }
        // Typed as the user types it: a name in the folder shown.
        chooser->setDirectory(QString::fromStdString(dir / ""));
        // The widget-based dialog's name field, found by its object name.
        auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) {
            ADD_FAILURE() << "the file dialog has no name field";
            chooser->reject();
            return;
        }
        name->setText(QStringLiteral("new cell"));
        static_cast<QDialog*>(chooser)->accept(); // public as QDialog's
    });
    // 1012 is the output file's browse button.
    Click(editor, 1012);
    EXPECT_TRUE(script.Done());
    // ".FIG" is appended to the typed name.
    EXPECT_EQ(Text(editor, 1008), wanted + ".FIG");
    // Choosing the name must not create the file.
    EXPECT_FALSE(QFileInfo::exists(wanted + ".FIG"));
}

TEST(ModelEditor, NumberFieldsAreValidated)
{
    CModelEditDlg editor;
    editor.show();
    // A fresh editor shows 1 in 1020, Emax 4.2 in 1021 and Emin 3 in 1022.
    EXPECT_EQ(Text(editor, 1020), "1");
    EXPECT_EQ(Text(editor, 1021), "4.2");
    EXPECT_EQ(Text(editor, 1022), "3");
    // Emax 3 against Emin 3: equal values are refused too, with the focus on the minimum.
    SetText(editor, 1021, "3");
    CModalScript script;
    script.ThenCloseBox();
    Click(editor, 1);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].text, "The minimum voltage must be below the maximum voltage.");
    EXPECT_EQ(editor.focusWidget(), editor.Control(1022));
    // A second close step for the second box; Boxes() keeps the first one, so the count becomes 2.
    SetText(editor, 1022, "-1");
    script.ThenCloseBox();
    Click(editor, 1);
    ASSERT_EQ(script.Boxes().size(), 2u);
    EXPECT_EQ(script.Boxes()[1].text, "Please enter a number between 0 and 10000000.");
    // 2.5 lies below the maximum of 3, so no box comes and no step is queued.
    SetText(editor, 1022, "2.5");
    Click(editor, 1);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(editor.m_dEmax, 3.0);
    EXPECT_EQ(editor.m_dEmin, 2.5);
}

// The optional fields: empty is no value, a positive number is taken, and
// anything else is refused with the field named and focused.
struct OptionalFieldCase
{
    const char* label;
    // Texts typed into 1023, 1024 and 1025 in that order.
    const char* capacity;
    const char* mass;
    const char* compat;
    const char* refusal; // nullptr: accepted
    int focused;         // the field that keeps the focus when refused
};

void PrintTo(const OptionalFieldCase& c, std::ostream* out)
{
    *out << c.label;
}

class EditorOptionalFields : public ::testing::TestWithParam<OptionalFieldCase>
{
};

TEST_P(EditorOptionalFields, TakeEmptyOrValidValues)
{
    const OptionalFieldCase& c = GetParam();
    CModelEditDlg editor;
    // Stored values that are not empty let "all_cleared" show that a blank text clears a value
    // rather than leaving it.
    editor.m_extras.capacityAh = 9.0;
    editor.m_extras.massKg = 9.0;
    editor.m_extras.compat = "ps";
    editor.show();
    // A whole number is shown without a decimal point: 9.0 appears as "9".
    EXPECT_EQ(Text(editor, 1023), "9");
    EXPECT_EQ(Text(editor, 1025), "ps");
    SetText(editor, 1023, c.capacity);
    SetText(editor, 1024, c.mass);
    SetText(editor, 1025, c.compat);
    CModalScript script;
    // A close step is queued only for a row that expects a refusal.
    if (c.refusal)
        script.ThenCloseBox();
    Click(editor, 1);
    if (c.refusal) {
        ASSERT_EQ(script.Boxes().size(), 1u);
        // Only part of the message is checked: it must contain the row's refusal text.
        EXPECT_NE(script.Boxes()[0].text.indexOf(QString::fromUtf8(c.refusal)), -1) << script.Boxes()[0].text.toStdString();
        EXPECT_EQ(editor.focusWidget(), editor.Control(c.focused));
        EXPECT_NE(editor.result(), QDialog::Accepted);
        return;
    }
    EXPECT_TRUE(script.Boxes().empty());
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    // The expected stored value: nullopt for a blank text, else std::stod of it, so "0.0465" gives
    // 0.0465 and " " gives nullopt.
    const auto expected = [](const char* text) {
        return QString::fromUtf8(text).trimmed().isEmpty() ? std::nullopt : std::optional<double>(std::stod(text));
    };
    EXPECT_EQ(editor.m_extras.capacityAh, expected(c.capacity));
    EXPECT_EQ(editor.m_extras.massKg, expected(c.mass));
    // compat is stored trimmed: "  lt " becomes "lt".
    EXPECT_EQ(editor.m_extras.compat, QString::fromUtf8(c.compat).trimmed().toStdString());
}

// Limits the rows fix: capacity 100000 and mass 1000 are accepted, while 100001 and 1e6 are
// refused; zero, negative, "inf" and a trailing unit are refused; compat must be a single mode, so
// "lt ps" and "lt;quit" are refused.
INSTANTIATE_TEST_SUITE_P(
    Fields, EditorOptionalFields,
    ::testing::Values(OptionalFieldCase{"all_cleared", "", " ", "", nullptr, 0},
                      OptionalFieldCase{"all_set", "2.5", "0.0465", "lta", nullptr, 0},
                      OptionalFieldCase{"compat_trimmed", "1", "1", "  lt ", nullptr, 0},
                      OptionalFieldCase{"capacity_zero", "0", "1", "", "The capacity must be a positive", 1023},
                      OptionalFieldCase{"capacity_with_unit", "2 Ah", "1", "", "The capacity must be a positive", 1023},
                      OptionalFieldCase{"mass_negative", "1", "-0.1", "", "The mass must be a positive", 1024},
                      OptionalFieldCase{"largest_capacity_and_mass", "100000", "1000", "", nullptr, 0},
                      OptionalFieldCase{"capacity_too_large", "100001", "1", "", "at most 100000", 1023},
                      OptionalFieldCase{"mass_in_grams", "1", "1e6", "", "kilograms, at most 1000,", 1024},
                      OptionalFieldCase{"mass_infinite", "1", "inf", "", "The mass must be a positive", 1024},
                      OptionalFieldCase{"compat_two_words", "1", "1", "lt ps", "is not one of the simulator's modes", 1025},
                      OptionalFieldCase{"compat_command", "1", "1", "lt;quit", "is not one of the simulator's modes", 1025}),
    [](const ::testing::TestParamInfo<OptionalFieldCase>& info) { return std::string(info.param.label); });

TEST(ModelEditor, ShowsAnOptionalNumberItCannotReadAndTakesItOnlyCorrected)
{
    CModelEditDlg editor;
    // capacityUnread holds a text that is not a plain number; the editor shows it as it stands.
    editor.m_extras.capacityUnread = "0.85 Ah";
    editor.show();
    EXPECT_EQ(Text(editor, 1023), "0.85 Ah");
    CModalScript script;
    script.ThenCloseBox();
    // OK refuses that text and puts the focus on the capacity field.
    Click(editor, 1);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(editor.focusWidget(), editor.Control(1023));
    SetText(editor, 1023, "0.85");
    Click(editor, 1);
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(editor.m_extras.capacityAh, 0.85);
    // Once a number is taken, the unread text is cleared so it is not kept beside the number.
    EXPECT_EQ(editor.m_extras.capacityUnread, "");
}

TEST_F(ModelSelection, EditingKeepsOrChangesTheOptionalKeysOfThatEntry)
{
    Load({"a", "b"});
    // Extras are set in memory after loading; the editor must show them, and the unset mass shows
    // empty.
    catalog->GetAt(1)->m_extras.capacityAh = 1.5;
    catalog->GetAt(1)->m_extras.compat = "lt";
    Select(1);
    CModalScript script;
    script.Then([](QWidget* editor) {
        auto* edit = static_cast<CModelEditDlg*>(editor);
        EXPECT_EQ(Text(*edit, 1023), "1.5");
        EXPECT_EQ(Text(*edit, 1024), "");
        EXPECT_EQ(Text(*edit, 1025), "lt");
        SetText(*edit, 1024, "0.25");
        SetText(*edit, 1025, "");
        Click(*edit, 1);
    });
    Click(*dialog, 4);
    // Capacity, left alone, keeps 1.5; mass takes 0.25; the cleared compat becomes empty.
    EXPECT_EQ(catalog->GetAt(1)->m_extras.capacityAh, 1.5);
    EXPECT_EQ(catalog->GetAt(1)->m_extras.massKg, 0.25);
    EXPECT_EQ(catalog->GetAt(1)->m_extras.compat, "");
    // Entry 0 was not edited, so its extras still equal a default-constructed CModelExtras.
    EXPECT_EQ(catalog->GetAt(0)->m_extras, battsim::CModelExtras{});
}

TEST(ModelEditor, FilterTextsBecomeChooserFilters)
{
    // The text alternates description and pattern, each ended by '#', giving two pairs here.
    const auto filters = CModelEditDlg::PrepareFilter("Circuit file (*.CIR)#*.CIR#All files (*.*)#*.*#");
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0], (std::pair<std::string, std::string>{"Circuit file (*.CIR)", "*.CIR"}));
    EXPECT_EQ(filters[1], (std::pair<std::string, std::string>{"All files (*.*)", "*.*"}));
    // QtFilter turns one pair into the chooser's "description (pattern)" form.
    EXPECT_EQ(CModelEditDlg::QtFilter("Plain#*.x#"), "Plain (*.x)");
}

// A catalogue written in Latin-1 ("polymère", "résultat.FIG"): Edit, then OK,
// gives back the very bytes of every text the user left alone; a text the
// user typed is stored as UTF-8.
TEST_F(ModelSelection, EditorKeepsTheBytesOfTextsLeftAlone)
{
    const std::string name = "polym\xE8re";
    // The literal is split so that the escape ends at \xF6 rather than also taking the following
    // "de" as hex digits.
    const std::string circuit = "m\xF6" "dell.CIR";
    const std::string output = "r\xE9sultat.FIG";
    const std::string file = "[COMMON]\nNUMBER=1\n[MODEL_0]\nMODEL_NAME=" + name + "\nMODEL_DESCR=caf\xE9\nMODEL_FILE="
        + circuit + "\nPARAM_FILE=par.CIR\nOUTPUT_FILE=" + output + "\nIRAT=1.5\nEMAX=4.2\nEMIN=3\n";
    WriteFile(dir / "models.md", file);
    // Creates the output file so that FileExists can later show that the stored path still names
    // it.
    WriteFile(dir / output, "");
    Open();
    // The list shows the name as it was meant, not as replacement characters.
    EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("polym\u00E8re"));
    Select(0);
    CModalScript script;
    script.Then([](QWidget* editor) {
        auto* edit = static_cast<CModelEditDlg*>(editor);
        EXPECT_EQ(Text(*edit, 1003), QString::fromUtf8("polym\u00E8re"));
        EXPECT_EQ(Text(*edit, 1008), QString::fromUtf8("r\u00E9sultat.FIG"));
        // The description (1004) is replaced with a text whose characters all fit Latin-1.
        SetText(*edit, 1004, QString::fromUtf8("\u00DCberarbeitet"));
        // An edited Latin-1 path stays Latin-1: the part not touched still
        // names the same folder.
        SetText(*edit, 1006, QString::fromUtf8("m\u00F6dell2.CIR"));
        Click(*edit, 1);
    });
    Click(*dialog, 4);
    // Done() confirms that the editor step ran, so the checks below are about an edited entry.
    ASSERT_TRUE(script.Done());
    const CBatteryModel& entry = *catalog->GetAt(0);
    // Name and output file were not typed over, so their original bytes come back unchanged.
    EXPECT_EQ(entry.m_strName, name);
    EXPECT_EQ(entry.m_strModelFile, "m\xF6" "dell2.CIR");
    EXPECT_EQ(entry.m_strOutputFile, output);
    // Changed texts that were Latin-1 and still fit it stay Latin-1, as the
    // rest of the file is.
    EXPECT_EQ(entry.m_strDescr, "\xDC" "berarbeitet");
    // The output path still names the file it named.
    EXPECT_TRUE(FileExists(dir / entry.m_strOutputFile));

    // Save writes the catalogue back; the file may differ from the original only in the two edited
    // values.
    ASSERT_TRUE(catalog->Save());
    std::string expected = file;
    // 4 is the byte length of "caf\xE9", one byte per Latin-1 character.
    expected.replace(expected.find("caf\xE9"), 4, "\xDC" "berarbeitet");
    expected.replace(expected.find(circuit), circuit.size(), "m\xF6" "dell2.CIR");
    EXPECT_EQ(ReadFile(dir / "models.md"), expected);
}

// "Save model list" after another program saved the same file.
struct ChangedFileCase
{
    const char* label;
    // Whether a second catalogue adds "c" and saves the file after this one has read it.
    bool otherSaves;
    const char* button; // the question's button; nullptr: Escape
    int selectedLine;
    battsim::ModelListSave result;
    // Names held in memory after the call, then the names read back from the file.
    std::vector<std::string> namesAfter;
    std::vector<std::string> namesInFile;
    int selectedAfter; // line of the selected entry afterwards; -1: none
};

void PrintTo(const ChangedFileCase& c, std::ostream* out)
{
    *out << c.label;
}

class ChangedCatalogFile : public ::testing::TestWithParam<ChangedFileCase>
{
};

// Names of a catalogue's entries in order; takes any catalogue, including one freshly read from
// disk.
std::vector<std::string> NamesOf(const CModelCatalog& catalog)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < catalog.GetCount(); ++i)
        names.push_back(catalog.GetAt(i)->m_strName);
    return names;
}

TEST_P(ChangedCatalogFile, AsksAndDoesWhatTheUserChose)
{
    const ChangedFileCase& c = GetParam();
    CTestDir dir;
    const std::string path = dir / "models.md";
    WriteFile(path, "[COMMON]\nNUMBER=2\n[MODEL_0]\nMODEL_NAME=a\nEMAX=4\n[MODEL_1]\nMODEL_NAME=b\nEMAX=3\n");
    CModelCatalog catalog(path);
    // The selection is a pointer into the catalogue that SaveModelList may rewrite, so the
    // original is kept for comparison.
    CBatteryModel* selected = catalog.GetAt(static_cast<std::size_t>(c.selectedLine));
    CBatteryModel* const selectedBefore = selected;
    // A separate catalogue adds "c" and saves, so the file no longer matches what catalog read.
    if (c.otherSaves) {
        CModelCatalog other(path);
        auto added = std::make_unique<CBatteryModel>();
        added->m_strName = "c";
        other.AddTail(std::move(added));
        ASSERT_TRUE(other.Save());
    }
    // An unsaved local change: a reload drops it, a save writes it.
    catalog.GetAt(0)->m_strName = "a here";

    CModalScript script;
    // Checks the warning, then presses the row's button, found by object name, or Escape when the
    // row names none.
    script.Then([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_TRUE(box->text().contains("changed by another program")) << box->text().toStdString();
        if (c.button) {
            auto* button = box->findChild<QPushButton*>(c.button);
            ASSERT_TRUE(button) << c.button;
            button->click();
        } else {
            QTest::keyClick(box, Qt::Key_Escape);
        }
    });
    // Passing &selected lets the call move or clear the selection when it reloads.
    EXPECT_EQ(battsim::SaveModelList(nullptr, catalog, &selected), c.result);
    // Done() must match otherSaves: the question appears only when the file was changed behind
    // this catalogue.
    EXPECT_EQ(script.Done(), c.otherSaves);
    EXPECT_EQ(NamesOf(catalog), c.namesAfter);
    EXPECT_EQ(NamesOf(CModelCatalog(path)), c.namesInFile);
    if (c.selectedAfter < 0) {
        EXPECT_EQ(selected, nullptr);
    } else {
        EXPECT_EQ(selected, catalog.GetAt(static_cast<std::size_t>(c.selectedAfter)));
        // Outside a reload the selection must be the very same object; after a reload it points
        // into the reloaded entries.
        if (c.result != battsim::ModelListSave::Reloaded) {
            EXPECT_EQ(selected, selectedBefore);
        }
    }
}

// Without another save the list is written with no question; "reload" takes the file's a, b, c and
// keeps b selected, but drops a selection on the renamed "a here"; "saveAnyway" writes "a here"
// and b over the file, losing c; Escape leaves the file with three names and memory with two.
INSTANTIATE_TEST_SUITE_P(
    Choices, ChangedCatalogFile,
    ::testing::Values(
        ChangedFileCase{"unchanged_file_saves_without_a_question", false, nullptr, 1, battsim::ModelListSave::Saved,
                        {"a here", "b"}, {"a here", "b"}, 1},
        ChangedFileCase{"reload_keeps_the_selected_model", true, "reload", 1, battsim::ModelListSave::Reloaded,
                        {"a", "b", "c"}, {"a", "b", "c"}, 1},
        ChangedFileCase{"reload_drops_a_selection_it_cannot_find", true, "reload", 0,
                        battsim::ModelListSave::Reloaded, {"a", "b", "c"}, {"a", "b", "c"}, -1},
        ChangedFileCase{"save_anyway", true, "saveAnyway", 1, battsim::ModelListSave::Saved, {"a here", "b"},
                        {"a here", "b"}, 1},
        ChangedFileCase{"escape_cancels", true, nullptr, 1, battsim::ModelListSave::Cancelled, {"a here", "b"},
                        {"a", "b", "c"}, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// The main window says once, when it opens, that the catalogue file lists
// more models than it holds.
TEST(MainWindowStartUp, TellsWhenTheCatalogueListsModelsItLacks)
{
    CTestDir dir;
    // NUMBER claims far more models than the single section the file holds.
    WriteFile(dir / "models.md", "[COMMON]\nNUMBER=99999999999999\n[MODEL_0]\nMODEL_NAME=only\n");
    char here[4096];
    // The working directory is saved and switched to the test folder, where the window is expected
    // to find models.md.
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    CModalScript script;
    script.ThenCloseBox();
    {
        // The window lives in its own block so it is destroyed before the directory is changed
        // back.
        CSimulatorDlg window;
        window.show();
        // The warning may come after show() returns, so the test waits up to 5000 ms for the step
        // to run.
        EXPECT_TRUE(WaitUntil([&] { return script.Done(); }, 5000));
        // A short wait lets further events run, so a second box would be recorded and break the
        // count of one.
        QTest::qWait(100);
    }
    // Restored before the ASSERTs below, which would otherwise end the test in the wrong folder.
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(script.Boxes().size(), 1u);
    EXPECT_EQ(script.Boxes()[0].icon, static_cast<int>(QMessageBox::Warning));
    // The message quotes the NUMBER line as the file has it.
    EXPECT_TRUE(script.Boxes()[0].text.contains("NUMBER=99999999999999")) << script.Boxes()[0].text.toStdString();
    EXPECT_TRUE(script.Boxes()[0].text.contains("9999 of the 10000")) << script.Boxes()[0].text.toStdString();
}

} // namespace
