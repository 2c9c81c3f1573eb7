// Every control of every window can be reached the way a user reaches it:
// the pixel at its centre belongs to it (nothing drawn over it takes the
// click), and assistive technology can name it.

#include "CAboutDlg.h"
#include "CConstCurrentDlg.h"
#include "CConstPowerDlg.h"
#include "CConstLoadDlg.h"
#include "CModelEditDlg.h"
#include "CModelSelectDlg.h"
#include "CRunLimitsDlg.h"
#include "CSimulatorDlg.h"
#include "CStudyDlg.h"
#include "CStudyWindow.h"
#include "CVarCurrentDlg.h"
#include "ModelCatalog.h"
#include "TempDir.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// A catalogue of one model, enough for the model selection window to have an entry to list. Each
// test writes it into its own folder as models.md.
const char* const kCatalog =
    "[COMMON]\nNUMBER=1\n"
    "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\n"
    "IRAT=0.85\nEMAX=4.1\nEMIN=3\n";

// A window under test with what it needs to open: its own folder holding a
// one-entry catalogue, the working folder while it lives.
class WindowUnderTest
{
public:
    // The order matters. The catalogue file is written and the folder entered before the catalogue
    // object is built from the relative path "./models.md". If getcwd fails, "." is kept as the
    // folder to return to. If chdir fails, the test is marked failed but carries on.
    WindowUnderTest()
    {
        WriteFile(m_dir / "models.md", kCatalog);
        char directory[4096];
        m_oldDir = getcwd(directory, sizeof directory) ? directory : ".";
        if (chdir(m_dir.Path().c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << m_dir.Path();
        m_catalog = std::make_unique<battsim::CModelCatalog>("./models.md");
    }
    // The window is destroyed first, while the test folder is still the working folder, and only
    // then is the old folder restored. The remaining members go in reverse order of declaration,
    // so m_dir outlives the catalogue.
    ~WindowUnderTest()
    {
        m_window.reset();
        if (chdir(m_oldDir.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << m_oldDir;
    }
    // Copying is refused because two copies would each change back the working folder in their
    // destructors and would both hold the same window and catalogue.
    WindowUnderTest(const WindowUnderTest&) = delete;
    WindowUnderTest& operator=(const WindowUnderTest&) = delete;

    battsim::CModelCatalog* Catalog() const { return m_catalog.get(); }
    // Showing the window and then processing events lets it lay out and size its controls, so the
    // positions the tests read are the ones on screen. Any window opened earlier is destroyed when
    // this one replaces it.
    void Open(std::unique_ptr<CTemplateDialog> window)
    {
        m_window = std::move(window);
        m_window->show();
        QApplication::processEvents();
    }
    CTemplateDialog& Window() const { return *m_window; }

private:
    CTestDir m_dir;
    std::string m_oldDir;
    std::unique_ptr<battsim::CModelCatalog> m_catalog;
    std::unique_ptr<CTemplateDialog> m_window;
};

// One named way to build a window from the case's catalogue. The label also names the test
// instance, through PrintTo and the name generator.
struct WindowCase
{
    const char* label;
    std::function<std::unique_ptr<CTemplateDialog>(battsim::CModelCatalog*)> make;
};

void PrintTo(const WindowCase& c, std::ostream* out)
{
    *out << c.label;
}

// Only the model selection window uses the catalogue; the others ignore it. The order is fixed
// because NameCase::window indexes this array: 0 is the main window, 3 the model editor, 4
// constant current, 5 constant load and 6 variable current.
const WindowCase kWindows[] = {
    {"MainWindow", [](battsim::CModelCatalog*) { return std::make_unique<CSimulatorDlg>(); }},
    {"About", [](battsim::CModelCatalog*) { return std::make_unique<CAboutDlg>(); }},
    {"ModelSelection", [](battsim::CModelCatalog* catalog) { return std::make_unique<CModelSelectDlg>(nullptr, catalog); }},
    {"ModelEditor", [](battsim::CModelCatalog*) { return std::make_unique<CModelEditDlg>(); }},
    {"ConstantCurrent", [](battsim::CModelCatalog*) { return std::make_unique<CConstCurrentDlg>(); }},
    {"ConstantLoad", [](battsim::CModelCatalog*) { return std::make_unique<CConstLoadDlg>(); }},
    {"VariableCurrent", [](battsim::CModelCatalog*) { return std::make_unique<CVarCurrentDlg>(); }},
};

// The controls of a window: the widgets its template made, with those that
// only show while a run goes on shown as they are then.
QList<QWidget*> Controls(CTemplateDialog& window)
{
    // Only the direct children of the child named "client" count as controls. A window without one
    // yields an empty list, which SetUp then fails.
    QWidget* client = window.findChild<QWidget*>(QStringLiteral("client"), Qt::FindDirectChildrenOnly);
    if (!client)
        return {};
    QList<QWidget*> controls = client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Controls hidden until a run goes on are made visible here so they are checked too.
    // Processing events afterwards gives the newly shown ones their geometry.
    for (QWidget* control : controls)
        control->setVisible(true);
    QApplication::processEvents();
    return controls;
}

QString Describe(const QWidget* control)
{
    // Used only in failure messages. It gives the class name, the object name and, in brackets,
    // the accessible name.
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(control->metaObject()->className()), control->objectName(),
             QAccessible::queryAccessibleInterface(const_cast<QWidget*>(control))->text(QAccessible::Name));
}

// A frame without a title only draws a line around other controls: the
// pointer passes through it and it has nothing to say.
bool IsBareFrame(const QWidget* control)
{
    // qobject_cast gives null for anything that is not a group box, so only a group box with an
    // empty title is skipped.
    const auto* frame = qobject_cast<const QGroupBox*>(control);
    return frame && frame->title().isEmpty();
}

class Reachability : public ::testing::TestWithParam<WindowCase>
{
protected:
    // The window is built with the subject's catalogue while the test folder is the working
    // folder. An empty control list stops the test here, since neither test would check anything
    // then.
    void SetUp() override
    {
        m_subject.Open(GetParam().make(m_subject.Catalog()));
        m_controls = Controls(m_subject.Window());
        ASSERT_FALSE(m_controls.isEmpty());
    }

    WindowUnderTest m_subject;
    QList<QWidget*> m_controls;
};

TEST_P(Reachability, TheCentreOfEachControlBelongsToIt)
{
    CTemplateDialog& window = m_subject.Window();
    for (QWidget* control : m_controls) {
        if (IsBareFrame(control))
            continue;
        // The centre is mapped into window coordinates because childAt takes points relative to
        // the window. childAt returns the deepest visible widget there, so a hit on a child inside
        // the control still counts as reaching it. A sibling drawn over the control fails the
        // check.
        const QPoint centre = control->mapTo(&window, control->rect().center());
        QWidget* hit = window.childAt(centre);
        EXPECT_TRUE(hit && (hit == control || control->isAncestorOf(hit)))
            << Describe(control).toStdString() << " is covered at its centre by "
            << (hit ? Describe(hit).toStdString() : std::string("nothing"));
    }
}

TEST_P(Reachability, EachControlHasAnAccessibleName)
{
    for (QWidget* control : m_controls) {
        if (IsBareFrame(control))
            continue;
        // The name is trimmed first, so a name made only of spaces counts as none. The ASSERT
        // stops the test at the first control that has no accessible interface.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr) << Describe(control).toStdString();
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
            << Describe(control).toStdString() << " has no accessible name";
    }
}

// A button that shows a picture instead of its text is named by that text;
// an edit is named by the label that stands beside it.
struct NameCase
{
    const char* label;
    // window picks the window from kWindows, id is the number passed to the template's Control,
    // and name is the exact accessible name expected.
    std::size_t window; // index into kWindows
    int id;
    const char* name;
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.label;
}

class ControlName : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(ControlName, IsTheTextThatNamesItOnScreen)
{
    // Each case builds its own subject and folder, so no window or working folder carries over
    // from one name case to the next.
    WindowUnderTest subject;
    subject.Open(kWindows[GetParam().window].make(subject.Catalog()));
    QWidget* control = subject.Window().Control(GetParam().id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name).toStdString(),
              GetParam().name);
}

// The generator turns each window's label into the test's suffix, so the tests appear as, for
// example, Windows/Reachability.TheCentreOfEachControlBelongsToIt/About.
INSTANTIATE_TEST_SUITE_P(Windows, Reachability, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.label); });

// Two of the variable current window's edits, the first and the last, are expected to be named by
// their label's text followed by a number: 1 and 10.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlName,
    ::testing::Values(NameCase{"SimulatePictureButton", 0, 1013, "Simulate"},
                      NameCase{"SelectBatteryButton", 0, 1011, "Select battery"},
                      NameCase{"ResistorEdit", 5, 1014, "Resistor's value (Ohm)"},
                      NameCase{"CurrentEdit", 4, 1004, "Current's value (A)"},
                      NameCase{"FirstTimeEdit", 6, 1002, "Time (s) 1"},
                      NameCase{"LastCurrentEdit", 6, 1046, "Current (A) 10"},
                      NameCase{"ModelNameEdit", 3, 1003, "Name"},
                      NameCase{"MinimumVoltageEdit", 3, 1022, "Minimum voltage (V)"},
                      NameCase{"OutputFileChooser", 3, 1012, "Choose the output file"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// The windows of the studies, laid out by Qt's layouts rather than a
// template: their controls are the widgets a user clicks or reads.
struct LabWindowCase
{
    const char* label;
    std::function<std::unique_ptr<QWidget>()> make;
};

void PrintTo(const LabWindowCase& c, std::ostream* out)
{
    *out << c.label;
}

// Builds a results window for a planned rate capability study of four values without running it.
// The runs are planned against "/models" and handed to the window together with the setup.
std::unique_ptr<QWidget> MakeStudyWindow()
{
    battsim::lab::StudySetup setup;
    setup.kind = battsim::FindStudyKind("rate-capability");
    setup.title = "Rate capability";
    setup.model.m_strName = "Cell A";
    setup.model.m_dIrat = 0.85;
    setup.values = {0.2, 0.5, 1, 2};
    std::vector<battsim::PlannedRun> runs = battsim::lab::PlanSetupRuns(setup, "/models");
    return std::make_unique<CStudyWindow>(std::move(setup), std::move(runs));
}

// These windows need no catalogue or working folder, so they are built directly rather than
// through WindowUnderTest.
const LabWindowCase kLabWindows[] = {
    {"ConstantPower", [] { return std::make_unique<CConstPowerDlg>(); }},
    {"StudyValues",
     [] { return std::make_unique<CStudyDlg>(QStringLiteral("Rate capability"), QStringLiteral("C-rates"), false); }},
    {"StudyOneValue",
     [] { return std::make_unique<CStudyDlg>(QStringLiteral("Discharge"), QStringLiteral("Current (A)"), true); }},
    {"StudyResults", MakeStudyWindow},
    {"RunLimits", [] { return std::make_unique<CRunLimitsDlg>(); }},
};

// The kinds of widget a user clicks or reads. Labels, group boxes and layout containers match none
// of them, so they are neither hit-tested nor asked for a name.
bool IsLabControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)
        || qobject_cast<const QAbstractItemView*>(widget) || qobject_cast<const QProgressBar*>(widget)
        || qobject_cast<const QCustomPlot*>(widget);
}

// The visible controls of a window, leaving out the parts of a control
// (a table's headers and corner button).
QList<QWidget*> LabControls(QWidget& window)
{
    QList<QWidget*> controls;
    // findChildren searches the whole tree, so nested controls are found. isVisibleTo skips
    // widgets that would stay hidden even with the window shown.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&window) || !IsLabControl(widget))
            continue;
        bool part = false;
        // A widget with another control above it (not counting the window) is part of that control
        // and is dropped. A table's header views are item views, and its corner button is a
        // button, but all of them sit inside the table, so only the table itself is checked.
        for (QWidget* up = widget->parentWidget(); up && up != &window; up = up->parentWidget())
            part = part || IsLabControl(up);
        if (!part)
            controls << widget;
    }
    return controls;
}

class LabReachability : public ::testing::TestWithParam<LabWindowCase>
{
protected:
    // There is no template client here, so the controls come from the whole visible tree once the
    // window is shown and events are processed.
    void SetUp() override
    {
        m_window = GetParam().make();
        m_window->show();
        QApplication::processEvents();
        m_controls = LabControls(*m_window);
        ASSERT_FALSE(m_controls.isEmpty());
    }

    std::unique_ptr<QWidget> m_window;
    QList<QWidget*> m_controls;
};

// There is no bare-frame skip here, because LabControls never returns a group box.
TEST_P(LabReachability, TheCentreOfEachControlBelongsToIt)
{
    for (QWidget* control : m_controls) {
        const QPoint centre = control->mapTo(m_window.get(), control->rect().center());
        QWidget* hit = m_window->childAt(centre);
        EXPECT_TRUE(hit && (hit == control || control->isAncestorOf(hit)))
            << Describe(control).toStdString() << " is covered at its centre by "
            << (hit ? Describe(hit).toStdString() : std::string("nothing"));
    }
}

TEST_P(LabReachability, EachControlHasAnAccessibleName)
{
    for (QWidget* control : m_controls) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr) << Describe(control).toStdString();
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
            << Describe(control).toStdString() << " has no accessible name";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, LabReachability, ::testing::ValuesIn(kLabWindows),
                         [](const ::testing::TestParamInfo<LabWindowCase>& info) { return std::string(info.param.label); });

} // namespace
