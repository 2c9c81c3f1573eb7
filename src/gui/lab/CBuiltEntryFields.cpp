/*
 * Builds the catalogue entry group: eight line edits in a two-column grid, reached by Field
 * through m_edits. Propose, and ProposeFileNames (driven by the name), both write through
 * SetProposed, which writes a field only while it is absent from m_typed. A textEdited signal adds
 * its field to m_typed for good. Read parses the fields into a BuiltModel in a fixed order and
 * stops at the first refusal, putting the focus on that field.
 */
#include "CBuiltEntryFields.h"

#include "BuilderTexts.h"
#include "BuiltModel.h"
#include "DialogNumbers.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

std::size_t IndexOf(CBuiltEntryFields::Field field)
{
    // Relies on Field's enumerators running from 0 to kFieldCount - 1 in declaration order, as an
    // enum class without explicit values does.
    return static_cast<std::size_t>(field);
}

} // namespace

CBuiltEntryFields::CBuiltEntryFields(std::function<const battsim::CModelCatalog&()> catalog, QWidget* parent)
    : QGroupBox(QStringLiteral("Catalogue entry"), parent)
    , m_fnCatalog(std::move(catalog))
{
    setObjectName(QStringLiteral("entryFields"));
    auto* grid = new QGridLayout(this);
    // Fields are added in Field order. Name to SelfDischarge fill the left column and Emin to
    // Capacity the right one, so index order in m_edits is the tab order set below. Every Field
    // needs an AddField call here, or its m_edits slot stays null.
    AddField(Field::Name, QStringLiteral("&Name"), QStringLiteral("entryName"), 0, 0);
    AddField(Field::CircuitFile, QStringLiteral("&Circuit file"), QStringLiteral("circuitFile"), 1, 0);
    AddField(Field::ParameterFile, QStringLiteral("&Parameter file"), QStringLiteral("parameterFile"), 2, 0);
    AddField(Field::SelfDischarge, QStringLiteral("Self-discharge (% per &30 days)"), QStringLiteral("selfDischarge"),
             3, 0);
    AddField(Field::Emin, QStringLiteral("M&inimum voltage EMIN (V)"), QStringLiteral("emin"), 0, 2);
    AddField(Field::Emax, QStringLiteral("Ma&ximum voltage EMAX (V)"), QStringLiteral("emax"), 1, 2);
    AddField(Field::Irat, QStringLiteral("Rated curren&t IRAT (A)"), QStringLiteral("irat"), 2, 2);
    AddField(Field::Capacity, QStringLiteral("Rated capacit&y CAPACITY (Ah)"), QStringLiteral("capacity"), 3, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    Edit(Field::Name)->setToolTip(QStringLiteral("The model's name in the catalogue (MODEL_NAME)."));
    Edit(Field::CircuitFile)->setToolTip(QStringLiteral("The circuit file written into the catalogue's folder "
                                                        "(MODEL_FILE), proposed from the name."));
    Edit(Field::ParameterFile)->setToolTip(QStringLiteral("The parameter file written into the catalogue's "
                                                          "folder (PARAM_FILE), proposed from the name."));
    Edit(Field::SelfDischarge)
        ->setToolTip(QStringLiteral("The share of its present charge the cell loses per 30 days at rest, written "
                                    "into the parameter file as SDRATE: at least 0 (none) and below 100. Proposed "
                                    "from the chemistry started from (lead-acid 3, Li-ion 2, NiMH 20, NiCd 15), "
                                    "else the NiMH sample cell's 20. A rate: 20 % loses 18.1 % over the first 30 "
                                    "days, as the loss slows with the charge."));
    Edit(Field::Capacity)->setToolTip(QStringLiteral("Empty: the model has no rated capacity, and 1C is its rated "
                                                     "current."));
    // Down the left column, then down the right one.
    for (std::size_t k = 0; k + 1 < std::size(m_edits); ++k)
        setTabOrder(m_edits[k], m_edits[k + 1]);
    // textChanged, unlike textEdited, also fires on setText, so every change of the name, by any
    // means, proposes the file names again.
    connect(Edit(Field::Name), &QLineEdit::textChanged, this, &CBuiltEntryFields::ProposeFileNames);
}

QLineEdit* CBuiltEntryFields::AddField(Field field, const QString& label, const QString& name, int row, int column)
{
    // The grid created in the constructor is this group's layout, so the cast holds only because
    // AddField runs after it.
    auto* grid = static_cast<QGridLayout*>(layout());
    auto* text = new QLabel(label);
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    // The label without its mnemonic ampersand, so "&Name" becomes "Name".
    edit->setAccessibleName(QString(label).remove(QLatin1Char('&')));
    text->setBuddy(edit);
    grid->addWidget(text, row, column);
    grid->addWidget(edit, row, column + 1);
    // The connection that follows uses textEdited. Qt emits it for user edits but not for setText,
    // so proposals never mark a field as typed.
    m_edits[IndexOf(field)] = edit;
    // Typed by the user: the proposals leave the field alone from now on.
    connect(edit, &QLineEdit::textEdited, this, [this, field] { m_typed.insert(field); });
    return edit;
}

QLineEdit* CBuiltEntryFields::Edit(Field field) const
{
    return m_edits[IndexOf(field)];
}

QWidget* CBuiltEntryFields::FirstControl() const
{
    return m_edits[0];
}

QWidget* CBuiltEntryFields::LastControl() const
{
    return m_edits[std::size(m_edits) - 1];
}

void CBuiltEntryFields::SetProposed(Field field, const QString& text)
{
    // A field once typed into is never written by a proposal again, even if the user later clears
    // it.
    if (!m_typed.count(field))
        Edit(field)->setText(text);
}

void CBuiltEntryFields::Propose(const battsim::ProposedEntry& proposal)
{
    using battsim::lab::FieldFigure;
    SetProposed(Field::Emin, FieldFigure(proposal.emin));
    SetProposed(Field::Emax, FieldFigure(proposal.emax));
    SetProposed(Field::Irat, FieldFigure(proposal.irat));
    // When no capacity is proposed the field is cleared, and Read then takes an empty field as no
    // capacity.
    SetProposed(Field::Capacity, proposal.capacityAh ? FieldFigure(*proposal.capacityAh) : QString());
    // The proposal holds a fraction and the field shows percent, so 0.2 shows as 20.
    SetProposed(Field::SelfDischarge, FieldFigure(proposal.selfDischarge * 100.0));
}

void CBuiltEntryFields::PointAt(Field field) const
{
    QLineEdit* edit = Edit(field);
    edit->setFocus();
    edit->selectAll();
}

void CBuiltEntryFields::ProposeFileNames()
{
    const std::string name = Edit(Field::Name)->text().toStdString();
    // Computed again on every keystroke in the name, against the catalogue fetched at that moment.
    const battsim::ModelFileNames names = battsim::ProposeModelFileNames(m_fnCatalog(), name);
    SetProposed(Field::CircuitFile, QString::fromStdString(names.modelFile));
    SetProposed(Field::ParameterFile, QString::fromStdString(names.paramFile));
}

bool CBuiltEntryFields::Read(battsim::BuiltModel* model, QString* why) const
{
    // The three required numbers are checked in this order. The first failure stops the read, so
    // later fields are not parsed.
    const struct
    {
        Field field;
        double* value;
        const char* what;
    } numbers[] = {{Field::Emin, &model->emin, "The minimum voltage EMIN"},
                   {Field::Emax, &model->emax, "The maximum voltage EMAX"},
                   {Field::Irat, &model->irat, "The rated current IRAT"}};
    for (const auto& number : numbers) {
        QLineEdit* edit = Edit(number.field);
        const auto value = battsim::lab::ParseNumber(edit->text().toStdString());
        if (!value) {
            *why = QStringLiteral("%1 is not a number.").arg(QString::fromLatin1(number.what));
            PointAt(number.field);
            return false;
        }
        *number.value = *value;
    }
    QLineEdit* capacity = Edit(Field::Capacity);
    // Cleared first, so an empty field leaves the model with no capacity even if one came in set.
    model->capacityAh.reset();
    if (!capacity->text().trimmed().isEmpty()) {
        const auto value = battsim::lab::ParseNumber(capacity->text().toStdString());
        if (!value) {
            *why = QStringLiteral("The rated capacity CAPACITY is not a number: give one, or leave the field empty.");
            PointAt(Field::Capacity);
            return false;
        }
        model->capacityAh = *value;
    }
    const auto percent = battsim::lab::ParseNumber(Edit(Field::SelfDischarge)->text().toStdString());
    // The refusal check runs only on a parsed number. An empty refusal string means the value is
    // accepted.
    const std::string refusal = percent ? battsim::SelfDischargeRefusal(*percent / 100.0) : std::string();
    if (!percent || !refusal.empty()) {
        *why = percent ? QString::fromStdString(refusal)
                       : QStringLiteral("The self-discharge is not a number: give the % a month, 0 for none.");
        PointAt(Field::SelfDischarge);
        return false;
    }
    // Converted back to a fraction: 2 in the field is stored as 0.02.
    model->selfDischarge = *percent / 100.0;
    // The name and file names are taken as typed, with no checks here. Fields before a refusal may
    // already have been written into the model when Read returns false.
    model->name = Edit(Field::Name)->text().toStdString();
    model->modelFile = Edit(Field::CircuitFile)->text().toStdString();
    model->paramFile = Edit(Field::ParameterFile)->text().toStdString();
    return true;
}
