// Tool > Battery builder: the datasheet tab's constants, preview and
// refusals; the fit tab over measured curves written here from the model's
// equation; "Add to catalogue" with its files, its questions and what it
// takes back when the catalogue is not saved; keys, names and help.

#include "BuildOrigin.h"
#include "BuilderTexts.h"
#include "CBatteryBuilderDlg.h"
#include "CBuiltEntryFields.h"
#include "CCurveFitTab.h"
#include "CDatasheetTab.h"
#include "CHelpWindow.h"
#include "CLabAnalyses.h"
#include "CSimulatorDlg.h"
#include "CStatusLabel.h"
#include "GenericModel.h"
#include "ModelCatalog.h"
#include "Scrambler.h"
#include "TempDir.h"
#include "ModelText.h"
#include "UiHelpers.h"
#include "WindowInFolder.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

using battsim::ChemistryPreset;
using battsim::DatasheetPoints;
using battsim::GenericConstants;
using Field = CDatasheetTab::Field;
using Entry = CBuiltEntryFields::Field;

namespace {

// The model's terminal voltage, written out here as the papers give it:
// E0 - K*Q/(Q - it) + A*exp(-B*it) - R*i.
double ModelVolts(const GenericConstants& c, double chargeAh, double amps)
{
    // The denominator stays positive only while chargeAh is below c.q, and every caller keeps to
    // at most 93 % of Q. At chargeAh 0 the polarisation term is just K and the exponential term
    // just A, so a full cell reads E0 - K + A - R*i.
    return c.e0 - c.k * c.q / (c.q - chargeAh) + c.a * std::exp(-c.b * chargeAh) - c.r * amps;
}

// A NiMH D cell near the sample's, as the measured curves' truth.
const GenericConstants kTruth{1.298, 0.012, 0.11, 2.3077, 0.0046, 7.0};

// A discharge at `amps` from full to 93 % of Q in `count` points, as
// battsim's own CSV columns write it (a discharge current positive), the
// current times `sign`.
std::string CurveCsv(const GenericConstants& c, double amps, int count = 300, double sign = 1.0)
{
    // The same header as battsim's own output, so the fit tab reads these files as it reads real
    // runs.
    std::string text = "time_s,voltage_V,current_A\n";
    for (int n = 0; n < count; ++n) {
        // n runs from 0 to count - 1, so the charge goes from exactly 0 to exactly 0.93 Q; count
        // must be at least 2. The time is charge / amps in hours, times 3600: at 6.5 A, 0.65 Ah is
        // written at 360 s.
        const double charge = 0.93 * c.q * n / (count - 1);
        char line[96];
        // Nine decimals keep each written voltage within 5e-10 V of the equation, far below the
        // 1e-6 relative tolerance the fit test allows.
        std::snprintf(line, sizeof line, "%.6f,%.9f,%.6f\n", charge / amps * 3600.0, ModelVolts(c, charge, amps),
                      sign * amps);
        text += line;
    }
    return text;
}

// Only the middle of a discharge (from 30 % to 60 % of Q, the cell taken
// as full at the first line) with a 1 mV wobble: too little of the curve to
// fix the constants that shape its start and its end.
std::string MiddleCsv(const GenericConstants& c, double amps)
{
    std::string text = "time_s,voltage_V,current_A\n";
    const int count = 200;
    for (int n = 0; n < count; ++n) {
        // The charge goes from 0.3 Q to 0.6 Q, and time is counted from 0.3 Q so the first line is
        // at 0 s, as if the cell were full there.
        const double charge = (0.3 + 0.3 * n / (count - 1)) * c.q;
        char line[96];
        std::snprintf(line, sizeof line, "%.6f,%.9f,%.6f\n", (charge - 0.3 * c.q) / amps * 3600.0,
                      ModelVolts(c, charge, amps) + 0.001 * std::sin(2.3 * n), amps);
        text += line;
    }
    return text;
}

double LowestVolts(const GenericConstants& c, double amps)
{
    // The voltage at the last point CurveCsv writes, 0.93 Q; at the higher of two currents this is
    // the lowest voltage measured, which the fit proposes as EMIN.
    return ModelVolts(c, 0.93 * c.q, amps);
}

// The `.param NAME = VALUE` lines of a parameter file.
std::map<std::string, double> Params(const std::string& text)
{
    std::map<std::string, double> params;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        char name[32];
        double value = 0.0;
        // %31s fits name[32], and lines that do not start with .param are skipped; a name given
        // twice keeps its last value.
        if (std::sscanf(line.c_str(), ".param %31s = %lf", name, &value) == 2)
            params[name] = value;
    }
    return params;
}

void ExpectParamsHold(const std::map<std::string, double>& params, const GenericConstants& c)
{
    const std::pair<const char*, double> expected[] = {{"E0", c.e0},   {"KPOL", c.k}, {"AEXP", c.a},
                                                       {"BEXP", c.b}, {"RINT", c.r}, {"QMAX", c.q}};
    for (const auto& [name, value] : expected) {
        // The count is checked first so that at() cannot throw; the ASSERT returns from this
        // helper only.
        ASSERT_EQ(params.count(name), 1u) << name;
        // Equality within a few ULP: the written file must carry the constants at full precision.
        EXPECT_DOUBLE_EQ(params.at(name), value) << name;
    }
}

std::string Text(const QLabel* label)
{
    return label->text().toStdString();
}

double FieldValue(const QLineEdit* edit)
{
    // std::stod throws on empty or non-numeric text, so this is only used on fields that hold a
    // number.
    return std::stod(edit->text().toStdString());
}

const ChemistryPreset& Preset(const char* key)
{
    const ChemistryPreset* preset = battsim::FindChemistry(key);
    // A key FindChemistry does not know is reported with the key.
    EXPECT_NE(preset, nullptr) << key;
    return *preset;
}

// One entry named Cell A; StartWindowIn writes its a.CIR and a_par.CIR as placeholders. Its MASS
// of 0.25 is checked to survive a replace, and its EMAX of 4.1 to survive a cancelled one.
const char* const kCatalog =
    "[COMMON]\nNUMBER=1\n"
    "[MODEL_0]\nMODEL_NAME=Cell A\nMODEL_DESCR=first\nMODEL_FILE=a.CIR\nPARAM_FILE=a_par.CIR\nOUTPUT_FILE=a.FIG\n"
    "IRAT=0.85\nEMAX=4.1\nEMIN=3\nMASS=0.25\n";

// The main window in a folder of its own with a one-entry catalogue, and
// its battery builder opened from the Tool menu.
class BatteryBuilder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Failed ASSERTs in SetUp stop the test before its body runs.
        m_window = StartWindowIn(m_dir, kCatalog, &m_oldDir);
        ASSERT_NE(m_window, nullptr);
        m_lab = m_window->findChild<CLabAnalyses*>();
        ASSERT_NE(m_lab, nullptr);
        QAction* tool = m_window->Action(ILabHost::ID_BATTERY_BUILDER);
        ASSERT_NE(tool, nullptr);
        ASSERT_TRUE(tool->isEnabled());
        tool->trigger();
        m_builder = m_lab->BatteryBuilder();
        ASSERT_NE(m_builder, nullptr);
        // Makes the builder the active window, so focus checks and key clicks reach its controls.
        QApplication::setActiveWindow(m_builder);
    }
    void TearDown() override
    {
        // The window is destroyed while the working folder is still the test's, and only then does
        // the process go back.
        m_window.reset();
        ReturnToFolder(m_oldDir);
    }

    CDatasheetTab& Datasheet() { return *m_builder->DatasheetTab(); }
    CCurveFitTab& FitTab() { return *m_builder->FitTab(); }
    QLineEdit* EntryEdit(Entry field) { return m_builder->EntryFields()->Edit(field); }

    // Picks a chemistry in the list as a user does.
    void Pick(const char* key)
    {
        QComboBox* list = Datasheet().ChemistryList();
        // findData looks the item up by its data, the chemistry key, not by its shown text.
        const int index = list->findData(QString::fromLatin1(key));
        ASSERT_GE(index, 0) << key;
        list->setCurrentIndex(index);
    }

    // Types over a field as a user does (each key an edit).
    static void TypeOver(QLineEdit* edit, const QString& text)
    {
        // Select all, Delete, then one key per character, so the fields' per-edit reactions run as
        // for a user; empty text leaves the field empty.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // Presses Add to catalogue, closing every box that opens (recorded)
    // unless `script` answers them.
    std::vector<CModalScript::Box> PressAdd()
    {
        CModalScript script;
        // Up to two boxes are closed and recorded; the tests that call this expect none.
        script.ThenCloseBox().ThenCloseBox();
        m_builder->AddButton()->click();
        // Lets work queued by the click run before the boxes are read.
        QApplication::processEvents();
        return script.Boxes();
    }

    // The fit tab's file chooser answers `names` (files of the test folder).
    void ChooseFiles(const QStringList& names)
    {
        // Replaces the file dialog: the chosen names become full paths in the test folder.
        FitTab().m_fnChooseFiles = [this, names](const QString&, const QString&) {
            QStringList paths;
            for (const QString& name : names)
                paths << QString::fromStdString(m_dir / name.toStdString());
            return paths;
        };
    }

    std::string Status() const { return m_builder->StatusLabel()->text().toStdString(); }

    // Declared first, so the folder outlives the window that works in it.
    CTestDir m_dir;
    std::string m_oldDir;
    std::unique_ptr<CSimulatorDlg> m_window;
    CLabAnalyses* m_lab = nullptr;
    CBatteryBuilderDlg* m_builder = nullptr;
};

// ---------------------------------------------------------------------------
// The datasheet tab

TEST_F(BatteryBuilder, TheToolMenuOpensOneWindowThatFitsASmallScreen)
{
    EXPECT_EQ(m_builder->windowTitle(), QStringLiteral("Battery builder"));
    EXPECT_TRUE(m_builder->isVisible());
    m_window->Action(ILabHost::ID_BATTERY_BUILDER)->trigger();
    // Triggering the tool again must bring back the same window.
    EXPECT_EQ(m_lab->BatteryBuilder(), m_builder) << "a second window opened";
    // 1024 x 768 less a window frame and a panel.
    const QSize smallest = m_builder->minimumSizeHint();
    EXPECT_LE(smallest.width(), 1000);
    EXPECT_LE(smallest.height(), 700);
    EXPECT_FALSE(m_builder->AddButton()->isEnabled()) << "nothing is built before any input";
}

// Its inputs are no document: it closes with the main window, unasked, and
// leaves no window that would keep the program running.
TEST_F(BatteryBuilder, ClosesWithTheMainWindowWithoutAQuestion)
{
    Pick("nimh");
    TypeOver(EntryEdit(Entry::Name), QStringLiteral("Not added"));
    QPointer<CBatteryBuilderDlg> builder(m_builder);
    CModalScript script;
    script.ThenCloseBox();
    m_window->close();
    QApplication::processEvents();
    // Runs pending deleteLater deletions, so the QPointer is null if the builder was deleted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(script.Boxes().empty());
    EXPECT_FALSE(m_window->isVisible());
    // The builder is either gone or hidden; either way it keeps nothing running.
    EXPECT_TRUE(!builder || !builder->isVisible());
}

TEST_F(BatteryBuilder, EachChemistryFillsItsPointsAndShowsTheirConstantsAndPreview)
{
    // Self-discharge typical of each chemistry at 20 degC, % a month.
    const std::map<std::string, double> typicalSelfDischarge{
        {"lead-acid", 3.0}, {"li-ion", 2.0}, {"nimh", 20.0}, {"nicd", 15.0}};
    // Every preset in turn; SCOPED_TRACE tags each failure with the key.
    for (const ChemistryPreset& preset : battsim::ChemistryPresets()) {
        SCOPED_TRACE(std::string(preset.key));
        Pick(std::string(preset.key).c_str());
        const DatasheetPoints& p = preset.points;
        // Listed in Field order, Q, Vfull, Vexp, Qexp, Vnom, Qnom, R, I, so index k matches Field
        // k.
        const double typed[] = {p.q, p.vfull, p.vexp, p.qexp, p.vnom, p.qnom, p.r, p.i};
        for (int k = 0; k < static_cast<int>(Field::Count); ++k)
            EXPECT_EQ(FieldValue(Datasheet().Edit(static_cast<Field>(k))), typed[k]) << k;
        EXPECT_NE(Text(Datasheet().SourceLabel()).find(std::string(preset.source)), std::string::npos);

        std::string refusal;
        // Computed here independently of the builder and compared exactly with what it built.
        const auto expected = battsim::ExtractConstants(p, &refusal);
        ASSERT_TRUE(expected) << refusal;
        ASSERT_TRUE(Datasheet().Built());
        EXPECT_EQ(Datasheet().Built()->constants.Values(), expected->Values());
        const std::string shown = Text(Datasheet().ConstantsLabel());
        // Each of the six constants appears on its own line in the label.
        for (std::size_t k = 0; k < 6; ++k)
            EXPECT_NE(shown.find(battsim::lab::ConstantLine(k, expected->Values()[k]).toStdString()), std::string::npos)
                << shown;
        EXPECT_EQ(Datasheet().ConstantsLabel()->accessibleDescription().toStdString(), shown);

        // The catalogue values are the chemistry's.
        EXPECT_DOUBLE_EQ(FieldValue(EntryEdit(Entry::Emin)), preset.emin);
        EXPECT_DOUBLE_EQ(FieldValue(EntryEdit(Entry::Emax)), preset.emax);
        EXPECT_DOUBLE_EQ(FieldValue(EntryEdit(Entry::Irat)), preset.irat);
        EXPECT_DOUBLE_EQ(FieldValue(EntryEdit(Entry::Capacity)), preset.capacity);
        EXPECT_DOUBLE_EQ(FieldValue(EntryEdit(Entry::SelfDischarge)), typicalSelfDischarge.at(std::string(preset.key)));
        EXPECT_TRUE(m_builder->AddButton()->isEnabled());

        // The curve at the datasheet current, from full, and the three
        // points on it; the closed form meets Vfull and Vnom only.
        QCustomPlot* plot = Datasheet().Plot();
        // Graph 0 holds the preview curve; graph 1 holds the three datasheet points.
        const auto curve = plot->graph(0)->data();
        ASSERT_GT(curve->size(), 100);
        // The curve starts at zero charge, where the model gives E0 - K + A - R*i.
        EXPECT_DOUBLE_EQ(curve->begin()->key, 0.0);
        EXPECT_NEAR(curve->begin()->value, ModelVolts(*expected, 0.0, p.i), 1e-9);
        const auto last = curve->end() - 1;
        EXPECT_NEAR(last->value, ModelVolts(*expected, last->key, p.i), 1e-9);
        const auto points = plot->graph(1)->data();
        ASSERT_EQ(points->size(), 3);
        // The points are in the order full, Vexp, Vnom: the second lies at Qexp and the third at
        // Vnom.
        EXPECT_EQ((points->begin() + 1)->key, p.qexp);
        EXPECT_EQ((points->begin() + 2)->value, p.vnom);
        // The miss in mV decides the sentence. Example: a model voltage 0.5 mV above Vexp gives
        // "passes 0.50 mV above Vexp."
        const double missMv = (ModelVolts(*expected, p.qexp, p.i) - p.vexp) * 1e3;
        char expectedMiss[96];
        std::snprintf(expectedMiss, sizeof expectedMiss, "The curve meets Vfull and Vnom and passes %.2f mV %s Vexp.",
                      std::abs(missMv), missMv > 0 ? "above" : "below");
        EXPECT_EQ(Text(Datasheet().MissesLabel()), expectedMiss);
        // The plot's description names the curve's current as FieldFigure formats it.
        EXPECT_NE(plot->accessibleDescription().indexOf(QStringLiteral("%1 A").arg(battsim::lab::FieldFigure(p.i))), -1)
            << plot->accessibleDescription().toStdString();
    }
}

// Typing recomputes at once; points of one's own leave the chemistry, and
// the proposals become the datasheet's, except in the fields the user typed.
TEST_F(BatteryBuilder, TypingAPointRecomputesAndProposesForOwnPoints)
{
    Pick("li-ion");
    // Li-ion first proposes 2 %, so NiMH's 20 % shows the proposal changing with the chemistry.
    EXPECT_EQ(EntryEdit(Entry::SelfDischarge)->text(), QStringLiteral("2"));
    Pick("nimh");
    // EMAX is typed before a point is edited, to show that typed entry fields are kept.
    TypeOver(EntryEdit(Entry::Emax), QStringLiteral("1.5"));
    TypeOver(Datasheet().Edit(Field::Vnom), QStringLiteral("1.17"));
    EXPECT_EQ(Datasheet().ChemistryList()->currentText(), QStringLiteral("Own values"));
    EXPECT_NE(Text(Datasheet().SourceLabel()).find("Own values"), std::string::npos);
    DatasheetPoints points = Preset("nimh").points;
    points.vnom = 1.17;
    std::string refusal;
    const auto expected = battsim::ExtractConstants(points, &refusal);
    ASSERT_TRUE(expected && Datasheet().Built());
    EXPECT_EQ(Datasheet().Built()->constants.Values(), expected->Values());
    // 0.85 × 1.17 = 0.9945, which appears as 0.99.
    EXPECT_DOUBLE_EQ(FieldValue(EntryEdit(Entry::Emin)), 0.99) << "85 % of Vnom";
    EXPECT_DOUBLE_EQ(FieldValue(EntryEdit(Entry::Irat)), 1.3) << "the curve's current";
    // Own points give no capacity proposal.
    EXPECT_TRUE(EntryEdit(Entry::Capacity)->text().isEmpty());
    EXPECT_EQ(EntryEdit(Entry::Emax)->text(), QStringLiteral("1.5")) << "typed by the user";
    EXPECT_EQ(EntryEdit(Entry::SelfDischarge)->text(), QStringLiteral("20")) << "the NiMH sample's, whose circuit it has";
    // Typed, the self-discharge stays when a chemistry proposes its own.
    TypeOver(EntryEdit(Entry::SelfDischarge), QStringLiteral("7.5"));
    // Li-ion would propose 2 %, but the typed 7.5 stays.
    Pick("li-ion");
    EXPECT_EQ(EntryEdit(Entry::SelfDischarge)->text(), QStringLiteral("7.5"));
}

struct RefusedCase
{
    const char* label;
    Field field;
    const char* text;
    // Two cases carry a sentence: text that is empty or not a number never reaches
    // ExtractConstants.
    const char* reason; // nullptr: ExtractConstants' own sentence
};

// gtest prints the label instead of the struct's bytes.
void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.label;
}

// TEST_P gets the fixture's SetUp and TearDown through the fixture as a base class.
class BuilderRefusal : public BatteryBuilder, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(BuilderRefusal, ShowsTheReasonInPlaceOfTheConstantsAndDisablesAdd)
{
    const RefusedCase& c = GetParam();
    Pick("nimh");
    ASSERT_TRUE(m_builder->AddButton()->isEnabled());
    // Kept so the field can be restored at the end.
    const QString before = Datasheet().Edit(c.field)->text();
    TypeOver(Datasheet().Edit(c.field), QString::fromLatin1(c.text));
    std::string expected = c.reason ? c.reason : "";
    if (!c.reason) {
        DatasheetPoints points = Preset("nimh").points;
        // The array is in Field order, so static_cast<int>(c.field) picks the member the case
        // changes.
        double* values[] = {&points.q, &points.vfull, &points.vexp, &points.qexp,
                            &points.vnom, &points.qnom, &points.r, &points.i};
        *values[static_cast<int>(c.field)] = std::stod(c.text);
        // ExtractConstants writes its refusal into expected, which the label must then show word
        // for word.
        ASSERT_FALSE(battsim::ExtractConstants(points, &expected));
    }
    EXPECT_EQ(Text(Datasheet().ConstantsLabel()), expected);
    EXPECT_FALSE(Datasheet().Built());
    EXPECT_FALSE(m_builder->AddButton()->isEnabled());
    EXPECT_TRUE(Text(Datasheet().MissesLabel()).empty());
    // Every graph of the preview is empty, not just the curve.
    for (int n = 0; n < Datasheet().Plot()->graphCount(); ++n)
        EXPECT_TRUE(Datasheet().Plot()->graph(n)->data()->isEmpty()) << "the preview is cleared";
    // Corrected, the cell is back.
    TypeOver(Datasheet().Edit(c.field), before);
    EXPECT_TRUE(m_builder->AddButton()->isEnabled());
    EXPECT_FALSE(Datasheet().Plot()->graph(0)->data()->isEmpty());
}

// Each case makes the NiMH points inconsistent in one way: Vexp above Vfull, Qnom beyond Q, a zero
// current, Vnom above Vexp, or a field that is empty or has a decimal comma, which is not read as
// a number.
INSTANTIATE_TEST_SUITE_P(
    Points, BuilderRefusal,
    ::testing::Values(RefusedCase{"vexp_above_vfull", Field::Vexp, "1.4", nullptr},
                      RefusedCase{"qnom_beyond_q", Field::Qnom, "7.5", nullptr},
                      RefusedCase{"zero_current", Field::I, "0", nullptr},
                      RefusedCase{"vnom_above_vexp", Field::Vnom, "1.29", nullptr},
                      RefusedCase{"empty_field", Field::R, "", "Enter the internal resistance R (ohm)."},
                      RefusedCase{"decimal_comma", Field::Q, "7,5", "The maximum capacity Q (Ah) is not a number."}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Add to catalogue

TEST_F(BatteryBuilder, AddWritesBothFilesAndSavesTheEntryThatSelectBatteryLists)
{
    Pick("nimh");
    TypeOver(EntryEdit(Entry::Name), QStringLiteral("Bench NiMH"));
    // The file names come from the entry name, as these expectations show: upper case, spaces
    // dropped, at most eight characters, with P added for the parameter file.
    EXPECT_EQ(EntryEdit(Entry::CircuitFile)->text(), QStringLiteral("BENCHNIM.CIR"));
    EXPECT_EQ(EntryEdit(Entry::ParameterFile)->text(), QStringLiteral("BENCHNIMP.CIR"));
    // No box may open when no file or entry is overwritten.
    EXPECT_TRUE(PressAdd().empty()) << "asked where nothing is lost";

    std::string unused;
    const GenericConstants expected = *battsim::ExtractConstants(Preset("nimh").points, &unused);
    ExpectParamsHold(Params(UnscrambledFile(m_dir / "BENCHNIMP.CIR")), expected);
    // SDRATE is the proposed 20 % a month written as the fraction 0.2.
    EXPECT_EQ(Params(UnscrambledFile(m_dir / "BENCHNIMP.CIR")).at("SDRATE"), 0.2) << "20 % a month, proposed";
    const std::string sample = UnscrambledFile(std::string(BATTSIM_SAMPLE_DIR) + "/NIMH650D.CIR");
    // The circuit file must match the NiMH sample's line for line, with comments and blank lines
    // left out.
    EXPECT_EQ(CardLines(UnscrambledFile(m_dir / "BENCHNIM.CIR")), CardLines(sample));

    // Read back from disk, so the entry is known to be saved and not only held by the window.
    battsim::CModelCatalog saved(m_dir / "models.md");
    ASSERT_EQ(saved.GetCount(), 2u);
    EXPECT_EQ(saved.GetAt(0)->m_strName, "Cell A");
    const battsim::CBatteryModel& entry = *saved.GetAt(1);
    EXPECT_EQ(entry.m_strName, "Bench NiMH");
    EXPECT_EQ(entry.m_strModelFile, "BENCHNIM.CIR");
    EXPECT_EQ(entry.m_strParamFile, "BENCHNIMP.CIR");
    // IRAT, EMIN and EMAX are the NiMH proposals, taken as the builder left them.
    EXPECT_DOUBLE_EQ(entry.m_dIrat, 6.5);
    EXPECT_DOUBLE_EQ(entry.m_dEmin, 1.0);
    EXPECT_DOUBLE_EQ(entry.m_dEmax, 1.4);
    EXPECT_EQ(entry.m_extras.capacityAh, 6.5);
    EXPECT_EQ(entry.m_strDescr.rfind("Built by battsim from datasheet points (Q 7 Ah", 0), 0u) << entry.m_strDescr;
    EXPECT_NE(Status().find("\"Bench NiMH\" was added"), std::string::npos) << Status();

    // The window lists it and takes it.
    ASSERT_EQ(m_window->Catalog().GetCount(), 2u);
    // Drives the window's modal selection dialog, as a user would.
    SelectModelInWindow(*m_window, 1);
    ASSERT_NE(m_window->m_pSelectedModel, nullptr);
    EXPECT_EQ(m_window->m_pSelectedModel->m_strName, "Bench NiMH");
}

TEST_F(BatteryBuilder, EntryValuesThatAreNoNumbersOrRefusedAddNothing)
{
    Pick("nimh");
    // Snapshots taken before any attempt; after each refusal the catalogue and folder must equal
    // them.
    const std::string catalog = ReadFile(m_dir / "models.md");
    const auto files = FolderEntries(m_dir.Path());
    const struct
    {
        Entry field;
        const char* text;
        const char* status;
    } cases[] = {
        {Entry::Name, "", "The model was not added: The model needs a name."},
        {Entry::Irat, "fast", "The model was not added: The rated current IRAT is not a number."},
        {Entry::Emin, "1.5", nullptr}, // above EMAX: the catalogue's own sentence
        {Entry::SelfDischarge, "often",
         "The model was not added: The self-discharge is not a number: give the % a month, 0 for none."},
        {Entry::SelfDischarge, "-0.5",
         "The model was not added: The self-discharge is -0.5 % a month: it must be at least 0 % and below 100 %."},
        {Entry::SelfDischarge, "100",
         "The model was not added: The self-discharge is 100 % a month: it must be at least 0 % and below 100 %."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each round resets the four fields to valid values first, so only c.field is wrong.
        TypeOver(EntryEdit(Entry::Name), QStringLiteral("Refused"));
        TypeOver(EntryEdit(Entry::Irat), QStringLiteral("6.5"));
        TypeOver(EntryEdit(Entry::Emin), QStringLiteral("1"));
        TypeOver(EntryEdit(Entry::SelfDischarge), QStringLiteral("20"));
        TypeOver(EntryEdit(c.field), QString::fromLatin1(c.text));
        // Focus is moved away so the check below can see Add move it back to the refused field.
        EntryEdit(Entry::CircuitFile)->setFocus();
        EXPECT_TRUE(PressAdd().empty());
        if (c.status)
            EXPECT_EQ(Status(), c.status);
        else
            EXPECT_EQ(Status().rfind("The model was not added: ", 0), 0u) << Status();
        if (c.field == Entry::SelfDischarge) {
            EXPECT_TRUE(EntryEdit(c.field)->hasFocus()) << "the refused field is the one to mend";
        }
        // A refused add writes nothing: no catalogue change and no new file.
        EXPECT_EQ(ReadFile(m_dir / "models.md"), catalog);
        EXPECT_EQ(FolderEntries(m_dir.Path()), files);
        EXPECT_EQ(m_window->Catalog().GetCount(), 1u);
    }
}

// A name the catalogue has: Cancel leaves everything as it was; Replace
// puts the new model in that entry's place, its other keys kept.
TEST_F(BatteryBuilder, ANameTakenAsksAndCancelLeavesAllAsItWas)
{
    Pick("nimh");
    TypeOver(EntryEdit(Entry::Name), QStringLiteral("Cell A"));
    const std::string catalog = ReadFile(m_dir / "models.md");
    const auto files = FolderEntries(m_dir.Path());
    QString asked;
    CModalScript script;
    // Clicks the box's button whose object name is cancel, keeping the question's text.
    script.Then(AnswerBox("cancel", &asked));
    m_builder->AddButton()->click();
    // Done means the question was asked and answered.
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(asked.contains(QStringLiteral("already has a model named \"Cell A\""))) << asked.toStdString();
    EXPECT_EQ(ReadFile(m_dir / "models.md"), catalog);
    EXPECT_EQ(FolderEntries(m_dir.Path()), files);
    ASSERT_EQ(m_window->Catalog().GetCount(), 1u);
    // The entry still points at its old file and keeps its old EMAX of 4.1.
    EXPECT_EQ(m_window->Catalog().GetAt(0)->m_strModelFile, "a.CIR");
    EXPECT_DOUBLE_EQ(m_window->Catalog().GetAt(0)->m_dEmax, 4.1);
    EXPECT_NE(Status().find("Nothing was added"), std::string::npos) << Status();
}

TEST_F(BatteryBuilder, ReplacingATakenNameKeepsTheEntrysOtherKeys)
{
    Pick("nimh");
    TypeOver(EntryEdit(Entry::Name), QStringLiteral("Cell A"));
    QString asked;
    CModalScript script;
    script.Then(AnswerBox("replace", &asked));
    m_builder->AddButton()->click();
    EXPECT_TRUE(script.Done());
    battsim::CModelCatalog saved(m_dir / "models.md");
    ASSERT_EQ(saved.GetCount(), 1u);
    // CELLA.CIR comes from the name Cell A.
    EXPECT_EQ(saved.GetAt(0)->m_strModelFile, "CELLA.CIR");
    // EMAX comes from the new model, but MASS, a key the builder does not set, is kept from the
    // old entry.
    EXPECT_DOUBLE_EQ(saved.GetAt(0)->m_dEmax, 1.4);
    EXPECT_EQ(saved.GetAt(0)->m_extras.massKg, 0.25);
    EXPECT_TRUE(FileExists(m_dir / "CELLA.CIR"));
    // The replaced entry's old files are neither removed nor overwritten.
    EXPECT_EQ(ReadFile(m_dir / "a.CIR"), "* model\n") << "the old entry's files are left alone";
}

TEST_F(BatteryBuilder, ModelFilesOfAnotherEntryAreRefusedAndOthersReplacedOnlyWhenAgreed)
{
    Pick("nimh");
    TypeOver(EntryEdit(Entry::Name), QStringLiteral("New cell"));
    // a_par.CIR belongs to Cell A, so the add is refused outright, with no question.
    TypeOver(EntryEdit(Entry::ParameterFile), QStringLiteral("a_par.CIR"));
    EXPECT_TRUE(PressAdd().empty());
    EXPECT_NE(Status().find("is a model file of the entry \"Cell A\""), std::string::npos) << Status();
    EXPECT_EQ(ReadFile(m_dir / "a_par.CIR"), "* parameters\n");

    // A file that exists but belongs to no entry is asked about rather than refused.
    WriteFile(m_dir / "STRAY.CIR", "kept\n");
    TypeOver(EntryEdit(Entry::ParameterFile), QStringLiteral("STRAY.CIR"));
    QString asked;
    {
        CModalScript script;
        script.Then(AnswerBox("cancel", &asked));
        m_builder->AddButton()->click();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_TRUE(asked.contains(QStringLiteral("STRAY.CIR"))) << asked.toStdString();
    EXPECT_EQ(ReadFile(m_dir / "STRAY.CIR"), "kept\n");
    // Cancelling also leaves the circuit file unwritten.
    EXPECT_FALSE(FileExists(m_dir / EntryEdit(Entry::CircuitFile)->text().toStdString()));
    EXPECT_EQ(battsim::CModelCatalog(m_dir / "models.md").GetCount(), 1u);
    {
        CModalScript script;
        // Agreeing writes the new model over the stray file.
        script.Then(AnswerBox("replaceFiles", &asked));
        m_builder->AddButton()->click();
        EXPECT_TRUE(script.Done());
    }
    // After unscrambling, the file holds the model's parameters.
    EXPECT_NE(UnscrambledFile(m_dir / "STRAY.CIR").find(".param QMAX"), std::string::npos);
    EXPECT_EQ(battsim::CModelCatalog(m_dir / "models.md").GetCount(), 2u);
}

// When the catalogue is not saved (another program changed it and the user
// cancels), the entry leaves the window's list again, the files the model
// created go and the files it replaced get their bytes back.
TEST_F(BatteryBuilder, ACatalogueNotSavedTakesTheEntryAndTheFilesBack)
{
    const struct
    {
        const char* name;
        const char* circuit;
        const char* parameters;
    } cases[] = {{"New cell", nullptr, nullptr}, {"Cell A", "a.CIR", "a_par.CIR"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pick("nimh");
        TypeOver(EntryEdit(Entry::Name), QString::fromLatin1(c.name));
        if (c.circuit) {
            TypeOver(EntryEdit(Entry::CircuitFile), QString::fromLatin1(c.circuit));
            TypeOver(EntryEdit(Entry::ParameterFile), QString::fromLatin1(c.parameters));
        }
        // Another program saves the catalogue meanwhile.
        const std::string theirs = std::string(kCatalog) + "; saved elsewhere\n";
        // Changed on disk after the window loaded it, so saving finds the catalogue changed.
        WriteFile(m_dir / "models.md", theirs);
        // Taken after the catalogue is rewritten: this is the state the failed add must return to.
        const auto files = FolderEntries(m_dir.Path());
        const battsim::CBatteryModel before = *m_window->Catalog().GetAt(0);
        QString asked;
        CModalScript script;
        // Only the taken name asks first whether to replace it.
        if (std::string(c.name) == "Cell A")
            script.Then(AnswerBox("replace", &asked));
        // The question about the changed file: Escape cancels.
        script.Then([&asked](QWidget* window) {
            auto* box = qobject_cast<QMessageBox*>(window);
            ASSERT_NE(box, nullptr);
            asked = box->text();
            // Escape cancels, as a user might.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        m_builder->AddButton()->click();
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(asked.contains(QStringLiteral("changed by another program"))) << asked.toStdString();
        // No file the add created remains.
        EXPECT_EQ(FolderEntries(m_dir.Path()), files);
        EXPECT_EQ(ReadFile(m_dir / "a.CIR"), "* model\n");
        EXPECT_EQ(ReadFile(m_dir / "a_par.CIR"), "* parameters\n");
        // The other program's catalogue is left as it saved it.
        EXPECT_EQ(ReadFile(m_dir / "models.md"), theirs);
        ASSERT_EQ(m_window->Catalog().GetCount(), 1u);
        EXPECT_EQ(m_window->Catalog().GetAt(0)->m_strModelFile, before.m_strModelFile);
        EXPECT_DOUBLE_EQ(m_window->Catalog().GetAt(0)->m_dEmax, before.m_dEmax);
        EXPECT_NE(Status().find("the model files are as they were"), std::string::npos) << Status();
    }
}

// ---------------------------------------------------------------------------
// The fit tab

TEST_F(BatteryBuilder, AFitOverTwoCurrentsShowsEachCurvesRmsAndTheStandardErrors)
{
    // Curves at two currents; with one current R cannot be fixed, as the next test shows.
    WriteFile(m_dir / "low.csv", CurveCsv(kTruth, 1.3));
    WriteFile(m_dir / "high.csv", CurveCsv(kTruth, 6.5));
    m_builder->Tabs()->setCurrentWidget(&FitTab());
    ChooseFiles({QStringLiteral("low.csv"), QStringLiteral("high.csv")});
    FitTab().AddButton()->click();
    QTableWidget* table = FitTab().CurveTable();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, CCurveFitTab::kFile)->text(), QStringLiteral("low.csv"));
    // The current column shows the file's current as written.
    EXPECT_EQ(table->item(0, CCurveFitTab::kCurrent)->text(), QStringLiteral("1.3"));
    EXPECT_EQ(table->item(1, CCurveFitTab::kCurrent)->text(), QStringLiteral("6.5"));
    // 300 is CurveCsv's default count.
    EXPECT_EQ(table->item(1, CCurveFitTab::kPoints)->text(), QStringLiteral("300"));
    // There is no RMS until a fit has run.
    EXPECT_TRUE(table->item(0, CCurveFitTab::kRms)->text().isEmpty());
    EXPECT_FALSE(m_builder->AddButton()->isEnabled()) << "nothing fitted yet";

    FitTab().FitButton()->click();
    ASSERT_TRUE(FitTab().LastFit());
    ASSERT_EQ(FitTab().LastFit()->status, battsim::FitStatus::Fitted) << FitTab().LastFit()->message;
    const auto fitted = FitTab().LastFit()->constants.Values();
    const auto truth = kTruth.Values();
    for (std::size_t k = 0; k < 6; ++k) {
        // The data are exact to the model, so the fit must recover each constant to 1e-6 relative.
        EXPECT_NEAR(fitted[k], truth[k], 1e-6 * std::abs(truth[k])) << k;
        const QString shown = FitTab().FittedLabel(k)->text();
        // ± precedes the standard error shown with each fitted constant.
        EXPECT_TRUE(shown.contains(QStringLiteral("\u00b1"))) << k << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(battsim::lab::FieldFigure(fitted[k]))) << shown.toStdString();
    }
    for (int row = 0; row < 2; ++row) {
        bool number = false;
        const double rms = table->item(row, CCurveFitTab::kRms)->text().toDouble(&number);
        EXPECT_TRUE(number && rms < 0.01) << row;
    }
    EXPECT_NE(FitTab().StatusLabel()->text().indexOf(QStringLiteral("rms error")), -1);
    // Each curve with the model over it, dashed in its colour.
    QCustomPlot* plot = FitTab().Plot();
    // Two graphs per curve: the measured curve at 2k and the model at 2k + 1.
    ASSERT_EQ(plot->graphCount(), 4);
    for (int curve = 0; curve < 2; ++curve) {
        const QPen measured = plot->graph(2 * curve)->pen();
        const QPen model = plot->graph(2 * curve + 1)->pen();
        EXPECT_EQ(measured.style(), Qt::SolidLine);
        EXPECT_EQ(model.style(), Qt::DashLine);
        EXPECT_EQ(measured.color().rgb(), model.color().rgb());
        // The model is drawn at each of the 300 measured points.
        EXPECT_EQ(plot->graph(2 * curve + 1)->data()->size(), 300);
    }
    EXPECT_NE(plot->accessibleDescription().indexOf(QStringLiteral("fitted model")), -1);

    // The fit's proposals, as battsim-cli fit makes them without a chemistry:
    // the lowest voltage measured to 0.01 V.
    EXPECT_TRUE(m_builder->AddButton()->isEnabled());
    // The lowest voltage is at the end of the 6.5 A curve and is rounded to 0.01 V, so a lowest
    // value of 1.0437 V would give 1.04.
    EXPECT_NEAR(FieldValue(EntryEdit(Entry::Emin)), std::round(LowestVolts(kTruth, 6.5) * 100.0) / 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(FieldValue(EntryEdit(Entry::Irat)), 7.0);
    EXPECT_TRUE(EntryEdit(Entry::Capacity)->text().isEmpty());
    TypeOver(EntryEdit(Entry::Name), QStringLiteral("Fitted cell"));
    EXPECT_TRUE(PressAdd().empty());
    // The adjacent literals join into FITTEDCEP.CIR: the eight-character stem of Fitted cell, then
    // P.
    ExpectParamsHold(Params(UnscrambledFile(m_dir / "FITTEDCE" "P.CIR")), FitTab().LastFit()->constants);
    EXPECT_EQ(Params(UnscrambledFile(m_dir / "FITTEDCE" "P.CIR")).at("SDRATE"), 0.2) << "no chemistry: the sample's";
    battsim::CModelCatalog saved(m_dir / "models.md");
    ASSERT_EQ(saved.GetCount(), 2u);
    // The description names the first curve's file and current.
    EXPECT_EQ(saved.GetAt(1)->m_strDescr.rfind("Fitted by battsim to measured curves (low.csv at 1.3 A", 0), 0u)
        << saved.GetAt(1)->m_strDescr;

    // Another curve makes the fit old: nothing to add until fitted again.
    WriteFile(m_dir / "mid.csv", CurveCsv(kTruth, 3.25));
    ChooseFiles({QStringLiteral("mid.csv")});
    FitTab().AddButton()->click();
    EXPECT_FALSE(FitTab().Built());
    EXPECT_FALSE(m_builder->AddButton()->isEnabled());
    // Three curves and three graphs: no model line is left over them.
    EXPECT_EQ(plot->graphCount(), 3);
}

TEST_F(BatteryBuilder, CurvesAtOneCurrentAskForRAndFitOnceItIsGiven)
{
    WriteFile(m_dir / "low.csv", CurveCsv(kTruth, 1.3));
    m_builder->Tabs()->setCurrentWidget(&FitTab());
    ChooseFiles({QStringLiteral("low.csv")});
    FitTab().AddButton()->click();
    FitTab().FitButton()->click();
    ASSERT_TRUE(FitTab().LastFit());
    // Two curves at one current cannot separate R from E0.
    EXPECT_EQ(FitTab().LastFit()->status, battsim::FitStatus::SingleCurrent);
    const std::string said = FitTab().StatusLabel()->text().toStdString();
    EXPECT_NE(said.find("R cannot be determined from curves at one current"), std::string::npos) << said;
    EXPECT_NE(said.find("1.3 A"), std::string::npos) << said;
    // Index 4 is R, as the given[4] and constants.r checks below confirm.
    EXPECT_TRUE(FitTab().GivenBox(4)->isChecked());
    EXPECT_TRUE(FitTab().GivenValue(4)->isEnabled());
    // Focus goes to R's value field so the user can type it.
    EXPECT_EQ(QApplication::focusWidget(), FitTab().GivenValue(4));
    EXPECT_FALSE(m_builder->AddButton()->isEnabled());

    // R is marked as given but has no value, so the fit asks for one.
    FitTab().FitButton()->click();
    EXPECT_NE(FitTab().StatusLabel()->text().indexOf(QStringLiteral("Enter the value of R (ohm)")), -1)
        << "a given R needs its value";
    // 0.0046 is the resistance the curves were made with, so E0 must come out at the truth's
    // value.
    QTest::keyClicks(FitTab().GivenValue(4), QStringLiteral("0.0046"));
    FitTab().FitButton()->click();
    ASSERT_EQ(FitTab().LastFit()->status, battsim::FitStatus::Fitted) << FitTab().LastFit()->message;
    EXPECT_TRUE(FitTab().LastFit()->given[4]);
    EXPECT_DOUBLE_EQ(FitTab().LastFit()->constants.r, 0.0046);
    EXPECT_NEAR(FitTab().LastFit()->constants.e0, kTruth.e0, 1e-6);
    EXPECT_NE(FitTab().FittedLabel(4)->text().indexOf(QStringLiteral("given")), -1);
    EXPECT_TRUE(m_builder->AddButton()->isEnabled());
}

TEST_F(BatteryBuilder, ConstantsTheCurvesCannotFixAreNamedAndAskedFor)
{
    // Only the middle of two curves, with a wobble: too little to fix every constant.
    WriteFile(m_dir / "low.csv", MiddleCsv(kTruth, 1.3));
    WriteFile(m_dir / "high.csv", MiddleCsv(kTruth, 6.5));
    m_builder->Tabs()->setCurrentWidget(&FitTab());
    ChooseFiles({QStringLiteral("low.csv"), QStringLiteral("high.csv")});
    FitTab().AddButton()->click();
    FitTab().FitButton()->click();
    ASSERT_TRUE(FitTab().LastFit());
    const battsim::FitResult& fit = *FitTab().LastFit();
    ASSERT_EQ(fit.status, battsim::FitStatus::Undetermined) << fit.message;
    ASSERT_FALSE(fit.undetermined.empty());
    const QString said = FitTab().StatusLabel()->text();
    EXPECT_TRUE(said.startsWith(QStringLiteral("The curves cannot fix "))) << said.toStdString();
    // Each constant that cannot be fixed is named in the status and marked in red (#b00000).
    for (const int k : fit.undetermined) {
        EXPECT_TRUE(said.contains(QString::fromLatin1(battsim::kConstantNames[k].data()))) << k;
        EXPECT_TRUE(FitTab().FittedLabel(static_cast<std::size_t>(k))->styleSheet().contains(QStringLiteral("#b00000")))
            << "constant " << k << " is marked";
    }
    // Focus lands on the given-box of the first such constant.
    EXPECT_EQ(QApplication::focusWidget(), FitTab().GivenBox(static_cast<std::size_t>(fit.undetermined.front())));
    EXPECT_FALSE(FitTab().Built());
    EXPECT_FALSE(m_builder->AddButton()->isEnabled());
}

// A line the reader skips is said, with the file, and the curve is listed.
TEST_F(BatteryBuilder, LinesAFileSkipsAreSaidAndItsCurveIsListed)
{
    // 50 points, so the count below shows that the bad line was skipped and not counted.
    std::string text = CurveCsv(kTruth, 1.3, 50);
    std::size_t fourth = 0;
    // Finds the start of the fifth line: the header plus three data lines come before it.
    for (int line = 0; line < 4; ++line)
        fourth = text.find('\n', fourth) + 1;
    text.insert(fourth, "100,not a voltage,1.3\n"); // the file's line 5
    WriteFile(m_dir / "gaps.csv", text);
    m_builder->Tabs()->setCurrentWidget(&FitTab());
    ChooseFiles({QStringLiteral("gaps.csv")});
    CModalScript script;
    script.ThenCloseBox();
    FitTab().AddButton()->click();
    // A skipped line is reported in the status, not in a box.
    EXPECT_TRUE(script.Boxes().empty());
    ASSERT_EQ(FitTab().CurveTable()->rowCount(), 1);
    EXPECT_EQ(FitTab().CurveTable()->item(0, CCurveFitTab::kPoints)->text(), QStringLiteral("50"));
    const QString said = FitTab().StatusLabel()->text();
    EXPECT_TRUE(said.startsWith(QStringLiteral("gaps.csv: "))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Line 5"))) << said.toStdString();
}

TEST_F(BatteryBuilder, FlipTurnsTheCurrentRoundAndAFileNotReadIsNamed)
{
    WriteFile(m_dir / "charging.csv", CurveCsv(kTruth, 1.3, 50, -1.0));
    // One file without a current column and one that does not exist; both are reported in the
    // single box.
    WriteFile(m_dir / "nocurrent.csv", "time_s,voltage_V\n0,1.3\n1,1.29\n2,1.28\n");
    m_builder->Tabs()->setCurrentWidget(&FitTab());
    ChooseFiles({QStringLiteral("charging.csv"), QStringLiteral("nocurrent.csv"), QStringLiteral("missing.csv")});
    CModalScript script;
    script.ThenCloseBox();
    FitTab().AddButton()->click();
    ASSERT_TRUE(script.Done());
    ASSERT_EQ(script.Boxes().size(), 1u);
    const std::string said = script.Boxes()[0].text.toStdString();
    EXPECT_NE(said.find("nocurrent.csv could not be read: nocurrent.csv has no current column"), std::string::npos)
        << said;
    EXPECT_NE(said.find("missing.csv could not be read"), std::string::npos) << said;
    QTableWidget* table = FitTab().CurveTable();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, CCurveFitTab::kCurrent)->text(), QStringLiteral("-1.3"));
    // The flip box negates every curve's current.
    FitTab().FlipBox()->click();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, CCurveFitTab::kCurrent)->text(), QStringLiteral("1.3"));
    // Removed, the list is empty and nothing is fitted.
    table->selectRow(0);
    ASSERT_TRUE(FitTab().RemoveButton()->isEnabled());
    FitTab().RemoveButton()->click();
    EXPECT_EQ(table->rowCount(), 0);
    // Fit is disabled with no curve left.
    EXPECT_FALSE(FitTab().FitButton()->isEnabled());
}

// ---------------------------------------------------------------------------
// Keys, names and help

// Named for assistive tools, reached at its centre by the pointer (nothing
// laid over it), and no two controls on show answer the same Alt+letter.
TEST_F(BatteryBuilder, EveryControlIsNamedReachableAndNoTwoShownShareAKey)
{
    Pick("nimh");
    for (QWidget* tab : {static_cast<QWidget*>(&Datasheet()), static_cast<QWidget*>(&FitTab())}) {
        m_builder->Tabs()->setCurrentWidget(tab);
        QApplication::processEvents();
        std::map<QChar, QString> keys;
        // Records the mnemonic of each text; any key seen twice on the same tab is a failure.
        const auto take = [&](const QString& text) {
            const QChar key = Mnemonic(text);
            if (key.isNull())
                return;
            EXPECT_EQ(keys.count(key), 0u) << "Alt+" << QString(key).toStdString() << ": " << text.toStdString()
                                           << " and " << keys[key].toStdString();
            keys[key] = text;
        };
        // Tab texts are always shown, so all of them count.
        for (int n = 0; n < m_builder->Tabs()->count(); ++n)
            take(m_builder->Tabs()->tabText(n));
        for (QLabel* label : m_builder->findChildren<QLabel*>()) {
            // Only a label with a buddy acts on its mnemonic, so only those count.
            if (label->isVisibleTo(m_builder) && label->buddy())
                take(label->text());
        }
        for (QAbstractButton* button : m_builder->findChildren<QAbstractButton*>()) {
            if (button->isVisibleTo(m_builder))
                take(button->text());
        }
        const QList<QWidget*> controls = m_builder->findChildren<QWidget*>();
        for (QWidget* control : controls) {
            const bool named = qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control)
                || qobject_cast<QTableWidget*>(control) || qobject_cast<QCustomPlot*>(control);
            const bool reached = named || qobject_cast<QAbstractButton*>(control);
            // Skips Qt's own inner widgets: qt_-named children, children of buttons and of the tab
            // bar, and widgets inside item views.
            if (!reached || !control->isVisibleTo(m_builder) || control->objectName().startsWith(QStringLiteral("qt_"))
                || qobject_cast<QAbstractButton*>(control->parentWidget()) || qobject_cast<QTabBar*>(control->parentWidget())
                || qobject_cast<QAbstractItemView*>(control->parentWidget()->parentWidget()))
                continue;
            EXPECT_FALSE(AccessibleText(control, QAccessible::Name).isEmpty()) << control->objectName().toStdString();
            // childAt returns the topmost widget at the centre; a sibling laid over the control
            // would be returned instead.
            QWidget* hit = m_builder->childAt(control->mapTo(m_builder, control->rect().center()));
            EXPECT_TRUE(hit && (hit == control || control->isAncestorOf(hit)))
                << control->objectName().toStdString() << " is covered at its centre";
        }
        for (QCustomPlot* plot : tab->findChildren<QCustomPlot*>())
            EXPECT_FALSE(plot->accessibleDescription().isEmpty()) << plot->objectName().toStdString();
        // One name is checked word for word as a sample.
        EXPECT_EQ(AccessibleText(Datasheet().Edit(Field::Vexp), QAccessible::Name),
                  QStringLiteral("End of exponential zone Vexp (V)"));
    }
}

TEST_F(BatteryBuilder, TabGoesDownTheFieldsThenTheEntryThenTheButtons)
{
    // The datasheet tab's expected order: chemistry, the points in Field order, the plot, the
    // entry fields, then Add.
    std::vector<QWidget*> datasheet{Datasheet().ChemistryList()};
    for (int k = 0; k < static_cast<int>(Field::Count); ++k)
        datasheet.push_back(Datasheet().Edit(static_cast<Field>(k)));
    datasheet.push_back(Datasheet().Plot());
    for (Entry field : {Entry::Name, Entry::CircuitFile, Entry::ParameterFile, Entry::SelfDischarge, Entry::Emin,
                        Entry::Emax, Entry::Irat, Entry::Capacity})
        datasheet.push_back(EntryEdit(field));
    datasheet.push_back(m_builder->AddButton());
    ExpectTabOrder(m_builder, datasheet);

    WriteFile(m_dir / "low.csv", CurveCsv(kTruth, 1.3));
    m_builder->Tabs()->setCurrentWidget(&FitTab());
    ChooseFiles({QStringLiteral("low.csv")});
    FitTab().AddButton()->click();
    // Selecting a row enables Remove, which ExpectTabOrder would otherwise skip as disabled.
    FitTab().CurveTable()->selectRow(0);
    std::vector<QWidget*> fit{FitTab().AddButton(), FitTab().RemoveButton(), FitTab().CurveTable(),
                              FitTab().FlipBox(), FitTab().StartChoice(), FitTab().FitButton()};
    for (std::size_t k = 0; k < 6; ++k)
        fit.push_back(FitTab().GivenBox(k));
    fit.push_back(FitTab().Plot());
    // From the plot, Tab goes on to the entry fields below the tabs, starting at Name.
    fit.push_back(EntryEdit(Entry::Name));
    ExpectTabOrder(m_builder, fit);
}

TEST_F(BatteryBuilder, F1OpensTheHelpAtTheBuildersSection)
{
    // The help window reads this path; the build's help file is put there for the test.
    const QString helpFile = CHelpWindow::HelpFilePath();
    QFile::remove(helpFile);
    // QFile::copy does not overwrite, so the old file is removed first.
    ASSERT_TRUE(QFile::copy(QStringLiteral(BATTSIM_HELP_FILE), helpFile));
    Datasheet().Edit(Field::Q)->setFocus();
    QApplication::processEvents();
    QTest::keyClick(Datasheet().Edit(Field::Q), Qt::Key_F1);
    auto* shown = m_builder->findChild<CHelpWindow*>();
    ASSERT_NE(shown, nullptr);
    // The fragment is the anchor of the builder's section.
    EXPECT_EQ(shown->Browser()->source().fragment(), QStringLiteral("battery-builder"));
    // The anchor must exist in the help file itself, or the fragment would lead nowhere.
    EXPECT_NE(ReadFile(BATTSIM_HELP_FILE).find("<a name=\"battery-builder\"></a>"), std::string::npos);
    // Leaves no help file behind for other tests.
    QFile::remove(helpFile);
}

} // namespace
