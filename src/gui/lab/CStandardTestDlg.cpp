/*
 * Lets the user adjust a standard test's settings before it runs, with fields chosen by the test
 * kind and the charge method. Each AddField binds a line edit to a double inside m_edited and
 * records it in m_fields. ShowMethodFields then hides the fields the chosen method does not use.
 * On Run, accept resets m_edited from m_settings, parses each visible field into it and asks
 * StandardTestRefusal for a reason. Only when there is none are the settings kept and the dialog
 * closed; otherwise the reason is shown beside the field its text names.
 */
#include "CStandardTestDlg.h"

#include "CHelpWindow.h"
#include "DialogNumbers.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using battsim::ChargeMethod;
using battsim::StandardTestSettings;

namespace {

// An unlisted kind gets an empty topic.
QString HelpTopic(StandardTestSettings::Kind kind)
{
    switch (kind) {
    case StandardTestSettings::Kind::Charge:
        return QStringLiteral("charge-test");
    case StandardTestSettings::Kind::Retention:
        return QStringLiteral("charge-retention");
    case StandardTestSettings::Kind::Power:
        return QStringLiteral("pulse-power");
    }
    return {};
}

} // namespace

CStandardTestDlg::CStandardTestDlg(const StandardTestSettings& proposed, const QString& modelName, QWidget* parent)
    : QDialog(parent)
    , m_settings(proposed)
    , m_edited(proposed)
{
    const QString name = QString::fromStdString(battsim::StandardTestName(proposed.kind));
    setWindowTitle(name);
    setObjectName(QStringLiteral("standardTestDialog"));
    CHelpWindow::BindHelpKey(this, HelpTopic(proposed.kind));
    m_grid = new QGridLayout(this);
    auto* about = new QLabel(QStringLiteral("%1 of %2, from EMIN %3 V and EMAX %4 V. The cell is emptied, rested "
                                            "and charged first: full is the end of this charge.")
                                 .arg(name, modelName, battsim::lab::Shown(proposed.emptyVolts),
                                      battsim::lab::Shown(proposed.fullVolts)));
    about->setWordWrap(true);
    m_grid->addWidget(about, 0, 0, 1, 2);

    m_method = new QComboBox;
    m_method->setObjectName(QStringLiteral("chargeMethod"));
    m_method->addItem(QStringLiteral("Constant current, then constant voltage"));
    m_method->addItem(QStringLiteral("Constant current for a time"));
    // Index 1 stands for the timed method and any other method shows as index 0; ShowMethodFields
    // and accept use the same mapping.
    m_method->setCurrentIndex(proposed.charge.method == ChargeMethod::CurrentForTime ? 1 : 0);
    auto* methodLabel = new QLabel(QStringLiteral("Charge &method"));
    methodLabel->setBuddy(m_method);
    m_method->setAccessibleName(QStringLiteral("Charge method"));
    m_grid->addWidget(methodLabel, 1, 0);
    m_grid->addWidget(m_method, 1, 1);

    // All four charge fields are always added; ShowMethodFields hides the voltage and taper fields
    // for the timed method, or the time field otherwise.
    AddField(QStringLiteral("Charge current (A)"), QStringLiteral("chargeAmps"), &m_edited.charge.amps,
             QStringLiteral("charge current"));
    AddField(QStringLiteral("Charge voltage (V)"), QStringLiteral("holdVolts"), &m_edited.charge.holdVolts,
             QStringLiteral("charge voltage"));
    AddField(QStringLiteral("Taper current (A)"), QStringLiteral("taperAmps"), &m_edited.charge.taperAmps,
             QStringLiteral("taper current"));
    AddField(QStringLiteral("Charge time (h)"), QStringLiteral("chargeHours"), &m_edited.charge.hours,
             QStringLiteral("charge time"));
    switch (proposed.kind) {
    case StandardTestSettings::Kind::Retention:
        AddField(QStringLiteral("Rest (days)"), QStringLiteral("restDays"), &m_edited.restDays,
                 QStringLiteral("rest"));
        // A retention test also gets the charge test's discharge field, after its rest field.
        [[fallthrough]];
    case StandardTestSettings::Kind::Charge:
        AddField(QStringLiteral("Discharge current (A)"), QStringLiteral("dischargeAmps"), &m_edited.dischargeAmps,
                 QStringLiteral("discharge current"));
        break;
    case StandardTestSettings::Kind::Power:
        AddField(QStringLiteral("Rated capacity (Ah)"), QStringLiteral("ratedAh"), &m_edited.ratedAh,
                 QStringLiteral("rated capacity"));
        AddField(QStringLiteral("State of charge step (%)"), QStringLiteral("socStep"), &m_edited.socStepPercent,
                 QStringLiteral("state of charge step"));
        AddField(QStringLiteral("Discharge pulse (A)"), QStringLiteral("dischargePulse"),
                 &m_edited.dischargePulseAmps, QStringLiteral("discharge pulse"));
        AddField(QStringLiteral("Charge pulse (A)"), QStringLiteral("chargePulse"), &m_edited.chargePulseAmps,
                 QStringLiteral("charge pulse"));
        AddField(QStringLiteral("Current between steps (A)"), QStringLiteral("betweenAmps"), &m_edited.betweenAmps,
                 QStringLiteral("current between steps"));
        break;
    }
    // The error line and the buttons go below however many rows the kind added.
    const int row = m_grid->rowCount();
    m_error = battsim::lab::NewFieldErrorLabel();
    m_grid->addWidget(m_error, row, 0, 1, 2);
    auto* buttons = new QDialogButtonBox;
    QPushButton* run = buttons->addButton(QStringLiteral("&Run"), QDialogButtonBox::AcceptRole);
    run->setObjectName(QStringLiteral("ok"));
    run->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CStandardTestDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CStandardTestDlg::reject);
    m_grid->addWidget(buttons, row + 1, 0, 1, 2);
    // Connected only after every field exists, then run once so the first view matches the
    // proposed method.
    connect(m_method, &QComboBox::currentIndexChanged, this, &CStandardTestDlg::ShowMethodFields);
    ShowMethodFields();
}

QLineEdit* CStandardTestDlg::AddField(const QString& label, const QString& name, double* value, const QString& what)
{
    // Each field takes the next free row of the grid.
    QLineEdit* edit = battsim::lab::AddLabelledField(m_grid, label, name, m_grid->rowCount());
    edit->setText(battsim::lab::Shown(*value));
    // The pointer targets a member of m_edited, so it stays valid as long as the dialog does;
    // accept writes through it.
    m_fields.push_back({edit, value, what});
    return edit;
}

QLineEdit* CStandardTestDlg::Field(const QString& name) const
{
    for (const NumberField& field : m_fields) {
        if (field.edit->objectName() == name)
            return field.edit;
    }
    return nullptr;
}

void CStandardTestDlg::ShowMethodFields()
{
    const bool timed = m_method->currentIndex() == 1;
    const auto show = [this](const QString& name, bool visible) {
        QLineEdit* edit = Field(name);
        edit->setVisible(visible);
        // A field's label is found by its buddy, so it is hidden or shown with the field.
        for (QLabel* label : findChildren<QLabel*>()) {
            if (label->buddy() == edit)
                label->setVisible(visible);
        }
    };
    show(QStringLiteral("holdVolts"), !timed);
    show(QStringLiteral("taperAmps"), !timed);
    show(QStringLiteral("chargeHours"), timed);
}

void CStandardTestDlg::Refuse(QLineEdit* field, const QString& why)
{
    // m_lastError keeps the last refusal's text; a successful accept clears it.
    m_lastError = why;
    battsim::lab::ShowFieldError(m_error, field, why);
}

void CStandardTestDlg::accept()
{
    // Resetting assigns into the same object, so the pointers in m_fields stay valid, and a hidden
    // field keeps its value from m_settings rather than from a refused earlier try.
    m_edited = m_settings;
    m_edited.charge.method =
        m_method->currentIndex() == 1 ? ChargeMethod::CurrentForTime : ChargeMethod::CurrentThenVoltage;
    for (const NumberField& field : m_fields) {
        // Hidden fields are neither read nor checked.
        if (field.edit->isHidden())
            continue;
        const std::optional<double> number = battsim::lab::ParseNumber(field.edit->text().toStdString());
        if (!number) {
            // The first field that is not a number stops the check; the fields after it keep the
            // values from m_settings.
            Refuse(field.edit, QStringLiteral("The %1 must be a number.").arg(field.what));
            return;
        }
        *field.value = *number;
    }
    // An empty reason from StandardTestRefusal means the settings may run.
    const QString refusal = QString::fromStdString(battsim::StandardTestRefusal(m_edited));
    if (!refusal.isEmpty()) {
        // The field the reason names, else the first.
        QLineEdit* named = m_fields.front().edit;
        for (const NumberField& field : m_fields) {
            // A reason that begins "The charge current " picks the visible field whose `what` is
            // "charge current".
            if (!field.edit->isHidden() && refusal.startsWith(QStringLiteral("The %1 ").arg(field.what))) {
                named = field.edit;
                break;
            }
        }
        Refuse(named, refusal);
        return;
    }
    m_settings = m_edited;
    m_lastError.clear();
    QDialog::accept();
}
