/*
 * Turns a cell's datasheet discharge-curve points into model constants and previews them. The
 * points come either from a chemistry preset, whose values are written into the eight fields, or
 * from the user's own typing. Every change to a field or to the chemistry runs Recompute, which
 * reads the fields and asks ExtractConstants for constants. It then either draws the model's curve
 * with the three datasheet points or clears the plot and says why. The result is kept in m_built
 * and announced by builtChanged on every pass, successful or not, and editing a preset's values by
 * hand moves the chemistry back to own values.
 */
#include "CDatasheetTab.h"

#include "BuilderPlot.h"
#include "BuilderTexts.h"
#include "CLegendPlacer.h"
#include "CPlotNavigator.h"
#include "CStatusLabel.h"
#include "DialogNumbers.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

using battsim::DatasheetPoints;
using battsim::GenericConstants;
using battsim::lab::FieldFigure;

namespace {

// One row of the fields column; kFields holds them in the order Values and FromValues use, so
// index k is the same quantity everywhere.
struct FieldText
{
    const char* label; // with its mnemonic
    const char* name;  // the field's object name
    // Fills the refusals of ReadPoints, "Enter %1." and "%1 is not a number.", so it is written to
    // sit inside a sentence.
    const char* what;  // the value, as a sentence names it
};

// Sized by Field::Count; the & in each label picks its mnemonic and is removed again for the
// edit's accessible name.
constexpr std::array<FieldText, static_cast<std::size_t>(CDatasheetTab::Field::Count)> kFields{{
    {"&Maximum capacity Q (Ah)", "q", "the maximum capacity Q (Ah)"},
    {"&Fully charged voltage Vfull (V)", "vfull", "the fully charged voltage Vfull (V)"},
    {"&End of exponential zone Vexp (V)", "vexp", "the voltage Vexp (V) at the end of the exponential zone"},
    {"End of exponential zone &Qexp (Ah)", "qexp", "the charge Qexp (Ah) at the end of the exponential zone"},
    {"End of nominal zone &Vnom (V)", "vnom", "the voltage Vnom (V) at the end of the nominal zone"},
    {"End of nominal zone Qn&om (Ah)", "qnom", "the charge Qnom (Ah) at the end of the nominal zone"},
    {"Internal re&sistance R (ohm)", "r", "the internal resistance R (ohm)"},
    {"Cu&rrent of the curve (A)", "current", "the current of the curve (A)"},
}};

// The points' values in the order of the fields.
std::array<double, kFields.size()> Values(const DatasheetPoints& p)
{
    return {p.q, p.vfull, p.vexp, p.qexp, p.vnom, p.qnom, p.r, p.i};
}

// FromValues initialises DatasheetPoints by position, so it gives back what Values read only while
// this order matches the order of the struct's members.
DatasheetPoints FromValues(const std::array<double, kFields.size()>& v)
{
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

const QColor kCurveColour(31, 119, 180);
const QColor kPointColour(214, 39, 40);
// The chemistry list's first entry, stored with an empty key.
const QString kOwnValues = QStringLiteral("Own values");

} // namespace

CDatasheetTab::CDatasheetTab(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("datasheetTab"));
    // The plot and m_misses must exist before BuildFields, because BuildFields ends by running
    // OnChemistryChosen, whose Recompute draws into or clears both.
    BuildPlot();
    m_misses = new QLabel;
    m_misses->setObjectName(QStringLiteral("datasheetMisses"));
    m_misses->setWordWrap(true);

    auto* right = new QVBoxLayout;
    right->addWidget(m_plot, 1);
    right->addWidget(m_misses);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(BuildFields());
    layout->addLayout(right, 1);
    // Down the fields, then the plot beside them.
    QWidget* previous = m_chemistry;
    for (QLineEdit* edit : m_edits) {
        setTabOrder(previous, edit);
        previous = edit;
    }
    setTabOrder(previous, m_plot);
    Recompute();
}

QWidget* CDatasheetTab::BuildFields()
{
    auto* column = new QWidget;
    column->setMaximumWidth(420);
    auto* grid = new QGridLayout(column);
    grid->setContentsMargins(0, 0, 0, 0);
    m_chemistry = new QComboBox;
    m_chemistry->setObjectName(QStringLiteral("chemistry"));
    m_chemistry->setAccessibleName(QStringLiteral("Chemistry"));
    // Own values carries an empty string as its data, which OnFieldEdited looks up with findData
    // to switch back to it.
    m_chemistry->addItem(kOwnValues, QString());
    for (const battsim::ChemistryPreset& preset : battsim::ChemistryPresets())
        m_chemistry->addItem(QString::fromUtf8(preset.name.data(), static_cast<qsizetype>(preset.name.size())),
                             QString::fromUtf8(preset.key.data(), static_cast<qsizetype>(preset.key.size())));
    auto* chemistryLabel = new QLabel(QStringLiteral("C&hemistry"));
    chemistryLabel->setBuddy(m_chemistry);
    grid->addWidget(chemistryLabel, 0, 0);
    grid->addWidget(m_chemistry, 0, 1);
    m_source = new QLabel;
    m_source->setObjectName(QStringLiteral("chemistrySource"));
    m_source->setWordWrap(true);
    m_source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(m_source, 1, 0, 1, 2);
    for (std::size_t k = 0; k < kFields.size(); ++k) {
        // Rows 0 and 1 hold the chemistry and its source, so field k sits in row k + 2; the
        // constants box follows in row Count + 2, and a stretching empty row below it keeps
        // everything at the top.
        const int row = static_cast<int>(k) + 2;
        auto* label = new QLabel(QString::fromUtf8(kFields[k].label));
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(kFields[k].name));
        edit->setAccessibleName(label->text().remove(QLatin1Char('&')));
        edit->setMaximumWidth(110);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        m_edits[k] = edit;
        // textChanged fires for setText as well as for typing; while OnChemistryChosen fills the
        // fields, m_bFilling holds it off, so the eight writes give one Recompute at the end
        // instead of eight over half-filled fields.
        connect(edit, &QLineEdit::textChanged, this, [this] {
            if (!m_bFilling)
                Recompute();
        });
        // textEdited fires only for the user's typing, so filling from a preset never reaches
        // OnFieldEdited.
        connect(edit, &QLineEdit::textEdited, this, &CDatasheetTab::OnFieldEdited);
    }
    auto* box = new QGroupBox(QStringLiteral("Constants"));
    auto* boxLayout = new QVBoxLayout(box);
    m_constants = new CStatusLabel(QStringLiteral("Constants"));
    m_constants->setObjectName(QStringLiteral("datasheetConstants"));
    m_constants->setWordWrap(true);
    m_constants->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Room for six lines keeps the column from jumping as the status text grows and shrinks.
    m_constants->setMinimumHeight(m_constants->fontMetrics().lineSpacing() * 6);
    m_constants->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    boxLayout->addWidget(m_constants);
    grid->addWidget(box, static_cast<int>(kFields.size()) + 2, 0, 1, 2);
    grid->setRowStretch(static_cast<int>(kFields.size()) + 3, 1);
    // Connected after the items are added, so the direct call for index 0 does the first showing
    // of the source text and the first Recompute.
    connect(m_chemistry, qOverload<int>(&QComboBox::currentIndexChanged), this, &CDatasheetTab::OnChemistryChosen);
    OnChemistryChosen(0);
    return column;
}

void CDatasheetTab::BuildPlot()
{
    m_plot = battsim::lab::NewChargePlot(QStringLiteral("datasheetPlot"), QStringLiteral("Preview plot"));
    m_plot->legend->setVisible(true);
    // Graph 0 is the model curve and graph 1 the datasheet points; ShowPreview and ClearPreview
    // reach them by these indices.
    QCPGraph* curve = m_plot->addGraph();
    curve->setPen(QPen(kCurveColour, 1.6));
    QCPGraph* points = m_plot->addGraph();
    points->setName(QStringLiteral("Datasheet points"));
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(kPointColour, 2), Qt::white, 9));
    // One label per entry of m_pointNames, in the order ShowPreview places them: Vfull, Vexp,
    // Vnom.
    const char* const names[] = {"Vfull", "Vexp", "Vnom"};
    for (std::size_t n = 0; n < m_pointNames.size(); ++n) {
        auto* text = new QCPItemText(m_plot);
        m_pointNames[n] = text;
        text->setText(QString::fromLatin1(names[n]));
        text->setColor(kPointColour);
        text->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
        text->setPadding(QMargins(6, 0, 0, 4));
        // Hidden until a preview has points to put them on.
        text->setVisible(false);
    }
    // The navigator is handed FitChargeAxes on this plot as its way to frame the curves.
    m_navigator = new CPlotNavigator(m_plot, [this] { battsim::lab::FitChargeAxes(m_plot, true); });
    m_legend = new CLegendPlacer(m_plot);
}

const battsim::ChemistryPreset* CDatasheetTab::ShownChemistry() const
{
    // The current entry's data is its key; the own-values entry's is empty.
    return battsim::FindChemistry(m_chemistry->currentData().toString().toStdString());
}

void CDatasheetTab::PickChemistry(std::string_view key)
{
    // A key that no entry carries leaves the choice as it is.
    const int index = m_chemistry->findData(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
    if (index >= 0)
        m_chemistry->setCurrentIndex(index);
}

void CDatasheetTab::OnChemistryChosen(int)
{
    const battsim::ChemistryPreset* preset = ShownChemistry();
    // Own values: the fields keep whatever they hold and are only recomputed.
    if (!preset) {
        m_source->setText(QStringLiteral("Own values: the points of your cell's datasheet discharge curve."));
        Recompute();
        return;
    }
    m_source->setText(QStringLiteral("Source: %1.")
                          .arg(QString::fromUtf8(preset->source.data(), static_cast<qsizetype>(preset->source.size()))));
    const auto values = Values(preset->points);
    m_bFilling = true;
    for (std::size_t k = 0; k < kFields.size(); ++k)
        m_edits[k]->setText(FieldFigure(values[k]));
    m_bFilling = false;
    // Runs once, with every field holding the preset's value.
    Recompute();
}

void CDatasheetTab::OnFieldEdited()
{
    // Points of the user's own are no longer the preset's cell.
    const battsim::ChemistryPreset* preset = ShownChemistry();
    // With own values already chosen there is nothing to switch.
    if (!preset)
        return;
    std::array<double, kFields.size()> typed{};
    for (std::size_t k = 0; k < kFields.size(); ++k)
        typed[k] = battsim::lab::ParseNumber(m_edits[k]->text().toStdString()).value_or(-1.0);
    if (typed == Values(preset->points))
        return;
    // Choosing own values runs OnChemistryChosen through the index signal, which leaves the typed
    // fields alone and recomputes.
    m_chemistry->setCurrentIndex(m_chemistry->findData(QString()));
}

std::optional<DatasheetPoints> CDatasheetTab::ReadPoints()
{
    std::array<double, kFields.size()> values{};
    // Stops at the first field, in kFields order, that is blank or not a number, with m_refusal
    // naming it: a blank Q gives "Enter the maximum capacity Q (Ah)."
    for (std::size_t k = 0; k < kFields.size(); ++k) {
        const QString text = m_edits[k]->text();
        const QString what = QString::fromUtf8(kFields[k].what);
        if (text.trimmed().isEmpty()) {
            m_refusal = QStringLiteral("Enter %1.").arg(what);
            return std::nullopt;
        }
        const auto value = battsim::lab::ParseNumber(text.toStdString());
        if (!value) {
            m_refusal = QStringLiteral("%1 is not a number.").arg(what);
            // `what` starts in lower case to fit inside "Enter %1."; here it opens the sentence,
            // so it becomes "The maximum capacity Q (Ah) is not a number."
            m_refusal[0] = m_refusal[0].toUpper();
            return std::nullopt;
        }
        values[k] = *value;
    }
    return FromValues(values);
}

void CDatasheetTab::Recompute()
{
    // Both are cleared first so a failing pass keeps no constants and no refusal from an earlier
    // one.
    m_refusal.clear();
    m_built.reset();
    // With every field blank the tab is waiting for input rather than refusing it: the hint goes
    // out unstyled instead of a refusal in red.
    const bool blank = std::all_of(std::begin(m_edits), std::end(m_edits),
                                   [](const QLineEdit* edit) { return edit->text().trimmed().isEmpty(); });
    const std::optional<DatasheetPoints> points = ReadPoints();
    std::optional<GenericConstants> constants;
    if (points) {
        std::string refusal;
        constants = battsim::ExtractConstants(*points, &refusal);
        // ExtractConstants' refusal replaces m_refusal whether or not it returns constants.
        m_refusal = QString::fromStdString(refusal);
    }
    // Reached when a field is missing or unreadable, or when ExtractConstants turns the points
    // down.
    if (!constants) {
        ClearPreview(blank ? QStringLiteral("Pick a chemistry, or type the points of your cell's datasheet "
                                            "discharge curve.")
                           : m_refusal);
        m_constants->setStyleSheet(blank ? QString() : QStringLiteral("color: #b00000"));
        // Sent on both paths, so listeners also learn when m_built has been emptied.
        emit builtChanged();
        return;
    }
    const battsim::ChemistryPreset* preset = ShownChemistry();
    // A shown preset proposes its chemistry's entry; own values propose one made from the points
    // and constants.
    m_built = BuiltConstants{*constants, battsim::DatasheetOrigin(*points, *constants),
                             preset ? battsim::ProposedChemistryEntry(*preset)
                                    : battsim::ProposedDatasheetEntry(*points, *constants)};
    m_constants->setStyleSheet(QString());
    m_constants->SetStatus(battsim::lab::ConstantsText(*constants));
    ShowPreview(*constants, *points);
    emit builtChanged();
}

void CDatasheetTab::ShowPreview(const GenericConstants& constants, const DatasheetPoints& points)
{
    const battsim::ChargeCurve curve = battsim::DischargeCurve(constants, points.i, battsim::ProposedEmin(points));
    QCPGraph* line = m_plot->graph(0);
    line->setName(QStringLiteral("Model at %1 A").arg(FieldFigure(points.i)));
    line->setData(QVector<double>(curve.chargeAh.begin(), curve.chargeAh.end()),
                  QVector<double>(curve.volts.begin(), curve.volts.end()), true);
    // Vfull is the voltage at zero charge taken, so the three points go at charges 0, Qexp and
    // Qnom.
    const QVector<double> charges{0.0, points.qexp, points.qnom};
    const QVector<double> volts{points.vfull, points.vexp, points.vnom};
    m_plot->graph(1)->setData(charges, volts, true);
    for (std::size_t n = 0; n < m_pointNames.size(); ++n) {
        // Left-bottom alignment with the padding puts each name just up and to the right of its
        // marker.
        m_pointNames[n]->position->setCoords(charges[static_cast<int>(n)], volts[static_cast<int>(n)]);
        m_pointNames[n]->setVisible(true);
    }
    // ClearPreview hid the graphs and the legend; they are shown again here.
    for (int n = 0; n < m_plot->graphCount(); ++n)
        m_plot->graph(n)->setVisible(true);
    m_plot->legend->setVisible(true);
    m_legend->Invalidate();
    m_navigator->Fit();
    m_misses->setText(QString::fromStdString(battsim::DescribeMisses(battsim::MissesOf(constants, points))));
    // The description gives the curve's first and last voltage and its last charge, so a screen
    // reader hears the span of what is drawn.
    m_plot->setAccessibleDescription(
        QStringLiteral("Shows the model's discharge curve at %1 A, from %2 V down to %3 V over %4 Ah of charge "
                       "taken, with the datasheet points Vfull, Vexp and Vnom on it.")
            .arg(FieldFigure(points.i), FieldFigure(curve.volts.front()), FieldFigure(curve.volts.back()),
                 FieldFigure(curve.chargeAh.back())));
}

void CDatasheetTab::ClearPreview(const QString& why)
{
    m_constants->SetStatus(why);
    // The data is dropped, not only hidden, so the plot holds no curve that no longer matches the
    // fields.
    for (int n = 0; n < m_plot->graphCount(); ++n) {
        m_plot->graph(n)->data()->clear();
        m_plot->graph(n)->setVisible(false);
    }
    for (QCPItemText* name : m_pointNames)
        name->setVisible(false);
    m_plot->legend->setVisible(false);
    // Redrawn here, as no Fit follows the way one does in ShowPreview.
    m_plot->replot();
    m_misses->clear();
    m_plot->setAccessibleDescription(QStringLiteral("Shows nothing: the points make no cell."));
}
