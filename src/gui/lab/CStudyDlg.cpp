/*
 * Dialog asking for a study's values, its duration, time step and cut-off voltage, with an
 * optional list of catalogue entries to compare with. The public members carry the values both
 * ways: the caller sets them and calls Load to show them, and accept copies the parsed fields back
 * into them only when every field passes. The fields are checked in the order values, duration,
 * step, cut-off, and the first refusal stops the check. The grid rows are fixed: fields in rows 0
 * to 3, the error label in 4, the buttons in 5; OfferComparison moves the buttons to row 7 and
 * puts the compare list in 6.
 */
#include "CStudyDlg.h"

#include "CCompareList.h"
#include "CHelpWindow.h"
#include "DialogNumbers.h"
#include "StudySetup.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using battsim::lab::ReadPositive;
using battsim::lab::Shown;

CStudyDlg::CStudyDlg(const QString& title, const QString& valuesLabel, bool single, QWidget* parent)
    : QDialog(parent)
    , m_bSingle(single)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("studyDialog"));
    CHelpWindow::BindHelpKey(this, QStringLiteral("standard-studies"));
    // The grid becomes the dialog's layout here; AddField and OfferComparison find it again
    // through layout().
    auto* grid = new QGridLayout(this);
    // The row numbers fix each field's place; OfferComparison counts on the buttons sitting in row
    // 5.
    m_editValues = AddField(valuesLabel, QStringLiteral("values"), 0);
    m_editHours = AddField(QStringLiteral("Duration (h)"), QStringLiteral("hours"), 1);
    m_editStep = AddField(QStringLiteral("Time step (s)"), QStringLiteral("step"), 2);
    m_editStep->setToolTip(battsim::lab::TimeStepToolTip());
    m_editCutoff = AddField(QStringLiteral("Cut-off voltage (V)"), QStringLiteral("cutoff"), 3);
    // Only a list of values needs the separator hint.
    if (!single)
        m_editValues->setToolTip(QStringLiteral("Separate the values with commas"));
    m_error = battsim::lab::NewFieldErrorLabel();
    m_error->setObjectName(QStringLiteral("fieldError"));
    // Row 4, across both columns, under the last field.
    grid->addWidget(m_error, 4, 0, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ok"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancel"));
    // Connected to this class's accept, so OK goes through the field checks before the dialog
    // closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &CStudyDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CStudyDlg::reject);
    grid->addWidget(buttons, 5, 0, 1, 2);
    m_editValues->setMinimumWidth(220);
}

QLineEdit* CStudyDlg::AddField(const QString& label, const QString& name, int row)
{
    // The cast holds because the constructor made a QGridLayout the dialog's layout.
    return battsim::lab::AddLabelledField(static_cast<QGridLayout*>(layout()), label, name, row);
}

void CStudyDlg::OfferComparison(const QStringList& names)
{
    // Nothing to offer, or a list already offered: a second call changes nothing and the first
    // names stay.
    if (names.isEmpty() || m_compare)
        return;
    auto* grid = static_cast<QGridLayout*>(layout());
    m_compare = new CCompareList;
    m_compare->Offer(names);
    auto* label = new QLabel(QStringLiteral("Co&mpare with:"));
    label->setBuddy(m_compare);
    grid->addWidget(label, 6, 0, Qt::AlignTop);
    grid->addWidget(m_compare, 6, 1);
    // Under the fields, before the buttons.
    QWidget* buttons = grid->itemAtPosition(5, 0)->widget();
    grid->removeWidget(buttons);
    grid->addWidget(buttons, 7, 0, 1, 2);
    // The list follows the cut-off field when tabbing, instead of coming after the buttons.
    setTabOrder(m_editCutoff, m_compare);
}

void CStudyDlg::Load()
{
    // Shows the current members, so a caller can set them and reopen the dialog with earlier
    // values.
    m_editValues->setText(QString::fromStdString(battsim::lab::ValueListText(m_values)));
    m_editHours->setText(Shown(m_dHours));
    m_editStep->setText(Shown(m_dStep));
    m_editCutoff->setText(Shown(m_dCutoff));
    // The checked entries come back only when a list was offered.
    if (m_compare)
        m_compare->SetChecked(m_compared);
}

void CStudyDlg::accept()
{
    // Keeps the reason for LastError as well as showing it beside the field at fault.
    const auto refuse = [this](QLineEdit* field, const QString& why) {
        m_lastError = why;
        battsim::lab::ShowFieldError(m_error, field, why);
    };
    std::string why;
    const auto values = battsim::lab::ParseValueList(m_editValues->text().toStdString(), &why);
    // With `single`, a list that parses but does not hold exactly one value is refused too, e.g.
    // "1, 2"; that message does not carry the parser's reason.
    if (!values || (m_bSingle && values->size() != 1)) {
        refuse(m_editValues, m_bSingle ? QStringLiteral("Enter one positive number.")
                                       : QStringLiteral("Enter positive numbers separated by commas or semicolons: "
                                                        "%1.").arg(QString::fromStdString(why)));
        return;
    }
    double hours = 0.0;
    double step = 0.0;
    double cutoff = 0.0;
    // The duration is read before the step because ReadTimeStep takes the hours to bound the step.
    if (!ReadPositive(m_editHours->text(), &hours)) {
        refuse(m_editHours, QStringLiteral("The duration must be a positive number of hours."));
        return;
    }
    if (!battsim::lab::ReadTimeStep(m_editStep->text(), hours, &step)) {
        refuse(m_editStep, QStringLiteral("The time step must be a positive number of seconds, no longer than the duration."));
        return;
    }
    if (!ReadPositive(m_editCutoff->text(), &cutoff)) {
        refuse(m_editCutoff, QStringLiteral("The cut-off voltage must be a positive number."));
        return;
    }
    // Nothing is stored until every field has passed, so a refused OK leaves the members as they
    // were.
    m_values = *values;
    m_dHours = hours;
    m_dStep = step;
    m_dCutoff = cutoff;
    // Without a compare list, nothing counts as checked.
    m_compared = m_compare ? m_compare->Checked() : std::vector<int>{};
    // Cleared only on success, so LastError is empty once the fields held.
    m_lastError.clear();
    QDialog::accept();
}
